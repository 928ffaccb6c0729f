/* System memory: AllocMem/FreeMem, AllocVec/FreeVec, AvailMem, CopyMem, and the host
 * counters and failure switch that tests use.
 *
 * Every block carries a hidden 16-byte header in front of it (its size, a magic word
 * and how it was allocated), so FreeMem can check the size it is given and FreeVec can
 * find it. A wrong size or a block that is not ours is the caller's fault: it is
 * reported and the process stops, since going on would corrupt the heap. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "internal.h"

namespace {

enum : ULONG {
    kMagicLive = 0x4D454D21u,  /* "MEM!" */
    kMagicFreed = 0x46524545u, /* "FREE" */
};

enum : UWORD {
    kKindMem = 1, /* AllocMem: FreeMem with the same size */
    kKindVec = 2, /* AllocVec: FreeVec */
};

/* 16 bytes, so the block behind it keeps the host allocator's 16-byte alignment. */
struct BlockHeader {
    ULONG size;
    ULONG magic;
    UWORD kind;
    UWORD skew; /* bytes between the host allocation and this header */
    ULONG reserved;
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps blocks 16-byte aligned");

std::atomic<UQUAD> allocations{0}, frees{0}, bytesLive{0}, failures{0};
std::atomic<LONG> failCountdown{-1};
std::atomic<bool> countPooled{false};

/* Consumes one step of HostFailAllocationAfter: true when this allocation must fail. */
bool ShouldFail()
{
    LONG n = failCountdown.load(std::memory_order_relaxed);
    while (n >= 0) {
        LONG next = n == 0 ? -1 : n - 1;
        if (failCountdown.compare_exchange_weak(n, next, std::memory_order_relaxed))
            return n == 0;
    }
    return false;
}

APTR AllocateBlock(ULONG byteSize, ULONG attributes, UWORD kind, ULONG skew)
{
    if (byteSize == 0)
        return nullptr;
    if (ShouldFail()) {
        failures.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    size_t total = (size_t)skew + sizeof(BlockHeader) + byteSize;
    /* The host's malloc aligns to 16 where max_align_t asks for it, and is the quicker call. */
    void *raw = alignof(std::max_align_t) >= 16 ? malloc(total) : aligned_alloc(16, (total + 15) & ~(size_t)15);
    if (raw == nullptr) {
        failures.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    auto *header = reinterpret_cast<BlockHeader *>(static_cast<UBYTE *>(raw) + skew);
    header->size = byteSize;
    header->magic = kMagicLive;
    header->kind = kind;
    header->skew = (UWORD)skew;
    header->reserved = 0;
    APTR block = header + 1;
    if (attributes & MEMF_CLEAR)
        memset(block, 0, byteSize);
    allocations.fetch_add(1, std::memory_order_relaxed);
    bytesLive.fetch_add(byteSize, std::memory_order_relaxed);
    return block;
}

BlockHeader *CheckedHeader(APTR block, const char *caller)
{
    auto *header = static_cast<BlockHeader *>(block) - 1;
    if (header->magic == kMagicFreed)
        FatalError("%s: block %p freed twice\n", caller, block);
    if (header->magic != kMagicLive)
        FatalError("%s: %p is not a system memory block\n", caller, block);
    return header;
}

void ReleaseBlock(BlockHeader *header)
{
    ULONG size = header->size;
    header->magic = kMagicFreed;
    free(reinterpret_cast<UBYTE *>(header) - header->skew);
    frees.fetch_add(1, std::memory_order_release);
    bytesLive.fetch_sub(size, std::memory_order_relaxed);
}

ULONG CapToULong(UQUAD value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ULONG)value; }

} // namespace

bool PooledAllocationRefused(void)
{
    if (!countPooled.load(std::memory_order_relaxed) || !ShouldFail())
        return false;
    failures.fetch_add(1, std::memory_order_relaxed);
    return true;
}

APTR AllocMemSkewed(ULONG byteSize, ULONG attributes, ULONG skew)
{
    return AllocateBlock(byteSize, attributes, kKindMem, skew & 15);
}

extern "C" {

APTR AllocMem(ULONG byteSize, ULONG attributes) { return AllocateBlock(byteSize, attributes, kKindMem, 0); }

void FreeMem(APTR memoryBlock, ULONG byteSize)
{
    if (memoryBlock == nullptr)
        return;
    BlockHeader *header = CheckedHeader(memoryBlock, "FreeMem");
    if (header->kind != kKindMem)
        FatalError("FreeMem: block %p came from AllocVec\n", memoryBlock);
    if (header->size != byteSize)
        FatalError("FreeMem: block %p of %u bytes freed with size %u\n", memoryBlock, (unsigned)header->size,
                   (unsigned)byteSize);
    ReleaseBlock(header);
}

APTR AllocVec(ULONG byteSize, ULONG attributes) { return AllocateBlock(byteSize, attributes, kKindVec, 0); }

void FreeVec(APTR memoryBlock)
{
    if (memoryBlock == nullptr)
        return;
    BlockHeader *header = CheckedHeader(memoryBlock, "FreeVec");
    if (header->kind != kKindVec)
        FatalError("FreeVec: block %p came from AllocMem\n", memoryBlock);
    ReleaseBlock(header);
}

ULONG AvailMem(ULONG attributes)
{
    RefreshSystemCounters();
    long pageSize = sysconf(_SC_PAGESIZE);
    long pages = sysconf((attributes & MEMF_TOTAL) ? _SC_PHYS_PAGES : _SC_AVPHYS_PAGES);
    if (pageSize <= 0 || pages <= 0)
        return 0;
    return CapToULong((UQUAD)pages * (UQUAD)pageSize);
}

void CopyMem(const void *source, APTR dest, ULONG size)
{
    if (size != 0)
        memmove(dest, source, size);
}

void CopyMemQuick(const void *source, APTR dest, ULONG size)
{
    if (size != 0)
        memmove(dest, source, size);
}

void HostGetMemStats(struct HostMemStats *stats)
{
    /* Frees first: a free is never counted before its allocation, so live never
     * comes out negative while other tasks allocate. */
    stats->frees = frees.load(std::memory_order_acquire);
    stats->allocations = allocations.load(std::memory_order_acquire);
    stats->bytesLive = bytesLive.load(std::memory_order_relaxed);
    stats->blocksLive = stats->allocations - stats->frees;
    stats->failures = failures.load(std::memory_order_relaxed);
}

void HostFailAllocationAfter(LONG n) { failCountdown.store(n < 0 ? -1 : n, std::memory_order_relaxed); }

void HostCountPooledAllocations(BOOL on) { countPooled.store(on != FALSE, std::memory_order_relaxed); }

} // extern "C"
