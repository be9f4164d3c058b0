#pragma once
// How the C allocator is set up for this process: call once, first thing in main, before any
// thread starts. Settings given in the environment (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_)
// are left to rule.

namespace Allocator {
void configure();
// Blocks of this many bytes and more are mapped on their own (glibc).
constexpr long kMappedBlockBytes = 512L << 10;
}
