#include "platform/Allocator.h"

#include <QtGlobal>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Allocator {

void configure()
{
#ifdef __GLIBC__
    // glibc gives threads up to eight allocator arenas per core; each of the analysis workers'
    // arenas then keeps the free memory of its own decoding. A few arenas shared by all threads
    // reuse it (the per-thread caches still serve small blocks without a lock).
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 4);
    // Blocks of half a megabyte and more are mapped on their own and go back to the system when
    // freed: a list or table over every record of a large library, the search texts, and the
    // 535 KiB of decoder state FFmpeg sets up, aligned, for each AAC file it opens. By default
    // that size rises to the largest block freed so far, and such blocks then come from the
    // arenas, where each one freed leaves a hole that later smaller blocks keep resident. An
    // aligned block is worse: glibc before 2.38 cuts it from a free block larger than itself by
    // the alignment, so the hole one leaves never takes the next, and a pass over many AAC
    // files grew the arenas by one hole per file.
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, int(kMappedBlockBytes));
#endif
}

void releaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

namespace {
int g_decodingScopes = 0;

void setTopPad(long pad, long trimThreshold)
{
#ifdef __GLIBC__
    if (!qEnvironmentVariableIsSet("MALLOC_TOP_PAD_"))
        mallopt(M_TOP_PAD, int(pad));
    if (!qEnvironmentVariableIsSet("MALLOC_TRIM_THRESHOLD_"))
        mallopt(M_TRIM_THRESHOLD, int(trimThreshold));
#else
    Q_UNUSED(pad);
    Q_UNUSED(trimThreshold);
#endif
}
} // namespace

DecodingScope::DecodingScope()
{
    if (g_decodingScopes++ == 0)
        setTopPad(kDecodingTopPadBytes, 2 * kDecodingTopPadBytes);
}

DecodingScope::~DecodingScope()
{
    if (--g_decodingScopes == 0)
        setTopPad(128L << 10, 128L << 10); // glibc's defaults
}

} // namespace Allocator
