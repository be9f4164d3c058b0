#pragma once
// How the C allocator is set up for this process: call once, first thing in main, before any
// thread starts. Settings given in the environment (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_,
// MALLOC_TOP_PAD_, MALLOC_TRIM_THRESHOLD_) are left to rule.

namespace Allocator {
void configure();
// Blocks of this many bytes and more are mapped on their own (glibc).
constexpr long kMappedBlockBytes = 512L << 10;
// Gives the free pages of every arena back to the system now. Any thread; it locks each arena
// in turn, so it belongs where work has just ended, not in a loop.
void releaseFreeMemory();

// While one lives, each arena keeps this much free at its top, and is trimmed only once it has
// twice as much: for the passes that decode file after file on several threads. FFmpeg's AAC
// decoder state, set up twice per file, can then come from memory the process holds rather than
// from pages mapped and faulted in anew each time, which made a pass over a large library take
// a seventh more processor time. At rest the arenas keep no more than glibc's default. Main
// thread only; scopes nest.
constexpr long kDecodingTopPadBytes = 1L << 20;
class DecodingScope {
public:
    DecodingScope();
    ~DecodingScope();
    DecodingScope(const DecodingScope &) = delete;
    DecodingScope &operator=(const DecodingScope &) = delete;
};
}
