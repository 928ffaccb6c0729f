/* Memory pools: puddles taken from AllocMem, each with an allocator of its own.
 *
 * A puddle holds blocks carved from a free list kept in address order, so a freed block
 * merges with free neighbours; a puddle whose last block is freed goes back to the
 * system at once. Requests above the pool's threshold get a puddle of their own, freed
 * with the block. Each block has a 16-byte header (its chunk size, the size asked for,
 * where its puddle starts), so blocks stay 16-byte aligned and FreePooled can check the
 * size it is given, as FreeMem does. */
#include <string.h>

#include "internal.h"

namespace {

enum : ULONG {
    kPoolMagic = 0x504F4F4Cu,      /* "POOL" */
    kChunkPooled = 0x504C4421u,    /* "PLD!": AllocPooled, FreePooled with its size */
    kChunkVec = 0x50564321u,       /* "PVC!": AllocVecPooled, FreeVecPooled */
    kChunkFree = 0x70667265u,      /* free, on its puddle's free list */
    kGranule = 16,                 /* chunk sizes are multiples of this */
    kMinChunk = 2 * kGranule,      /* smaller remainders stay with the block they came from */
    kLargestRequest = 0xFFFF0000u, /* keeps chunk and puddle sizes inside 32 bits */
};

struct ChunkHeader {
    ULONG chunkSize;     /* bytes of the chunk, header included */
    ULONG magic;         /* kChunkPooled, kChunkVec or kChunkFree */
    ULONG requested;     /* size the caller asked for */
    ULONG puddleOffset;  /* bytes from the puddle's start to this header */
};

struct FreeChunk {
    ULONG chunkSize;
    ULONG magic;
    FreeChunk *next; /* next free chunk at a higher address */
};

struct Pool;

struct Puddle {
    struct MinNode link;
    Pool *pool;
    FreeChunk *freeList;
    ULONG areaSize;   /* bytes behind the header */
    ULONG liveBlocks;
    ULONG large;      /* one block above the threshold */
    ULONG reserved;
};

struct Pool {
    ULONG magic;
    ULONG requirements;
    ULONG puddleSize;
    ULONG threshSize;
    struct MinList puddles;
    struct SignalSemaphore guard; /* used with MEMF_SEM_PROTECTED */
};

static_assert(sizeof(ChunkHeader) == kGranule, "blocks stay 16-byte aligned");
static_assert(sizeof(FreeChunk) <= kMinChunk, "a free chunk fits in the smallest chunk");
static_assert(sizeof(Puddle) % kGranule == 0, "a puddle's area starts 16-byte aligned");

ULONG RoundUp(ULONG size) { return (size + kGranule - 1) & ~(ULONG)(kGranule - 1); }

UBYTE *AreaOf(Puddle *puddle) { return reinterpret_cast<UBYTE *>(puddle + 1); }

ULONG SystemAttributes(const Pool *pool) { return pool->requirements & ~(ULONG)(MEMF_CLEAR | MEMF_SEM_PROTECTED); }

/* Holds the pool's semaphore for the length of a call when the pool asked for it. */
class PoolGuard {
  public:
    explicit PoolGuard(Pool *pool) : pool_(pool->requirements & MEMF_SEM_PROTECTED ? pool : nullptr)
    {
        if (pool_ != nullptr)
            ObtainSemaphore(&pool_->guard);
    }
    ~PoolGuard()
    {
        if (pool_ != nullptr)
            ReleaseSemaphore(&pool_->guard);
    }
    PoolGuard(const PoolGuard &) = delete;
    PoolGuard &operator=(const PoolGuard &) = delete;

  private:
    Pool *pool_;
};

Pool *CheckedPool(APTR poolHeader, const char *caller)
{
    auto *pool = static_cast<Pool *>(poolHeader);
    if (pool->magic != kPoolMagic)
        FatalError("%s: %p is not a memory pool\n", caller, poolHeader);
    return pool;
}

Puddle *NewPuddle(Pool *pool, ULONG areaSize, bool large)
{
    auto *puddle = static_cast<Puddle *>(AllocMem((ULONG)sizeof(Puddle) + areaSize, SystemAttributes(pool)));
    if (puddle == nullptr)
        return nullptr;
    puddle->pool = pool;
    puddle->areaSize = areaSize;
    puddle->liveBlocks = 0;
    puddle->large = large;
    auto *whole = reinterpret_cast<FreeChunk *>(AreaOf(puddle));
    whole->chunkSize = areaSize;
    whole->magic = kChunkFree;
    whole->next = nullptr;
    puddle->freeList = whole;
    AddHead(reinterpret_cast<struct List *>(&pool->puddles), reinterpret_cast<struct Node *>(&puddle->link));
    return puddle;
}

void DropPuddle(Puddle *puddle)
{
    Remove(reinterpret_cast<struct Node *>(&puddle->link));
    FreeMem(puddle, (ULONG)sizeof(Puddle) + puddle->areaSize);
}

/* First fit in one puddle; splits off the rest when it can stand as a chunk. */
ChunkHeader *TakeChunk(Puddle *puddle, ULONG chunkSize)
{
    for (FreeChunk **link = &puddle->freeList; *link != nullptr; link = &(*link)->next) {
        FreeChunk *free = *link;
        if (free->chunkSize < chunkSize)
            continue;
        if (free->chunkSize - chunkSize >= kMinChunk) {
            auto *rest = reinterpret_cast<FreeChunk *>(reinterpret_cast<UBYTE *>(free) + chunkSize);
            rest->chunkSize = free->chunkSize - chunkSize;
            rest->magic = kChunkFree;
            rest->next = free->next;
            *link = rest;
        } else {
            chunkSize = free->chunkSize;
            *link = free->next;
        }
        auto *chunk = reinterpret_cast<ChunkHeader *>(free);
        chunk->chunkSize = chunkSize;
        chunk->puddleOffset = (ULONG)(reinterpret_cast<UBYTE *>(chunk) - reinterpret_cast<UBYTE *>(puddle));
        ++puddle->liveBlocks;
        return chunk;
    }
    return nullptr;
}

/* Back onto the free list in address order, merged with the neighbours it touches. */
void GiveChunk(Puddle *puddle, ChunkHeader *chunk)
{
    auto *freed = reinterpret_cast<FreeChunk *>(chunk);
    freed->magic = kChunkFree;
    FreeChunk *before = nullptr;
    FreeChunk *after = puddle->freeList;
    while (after != nullptr && after < freed) {
        before = after;
        after = after->next;
    }
    freed->next = after;
    if (after != nullptr && reinterpret_cast<UBYTE *>(freed) + freed->chunkSize == reinterpret_cast<UBYTE *>(after)) {
        freed->chunkSize += after->chunkSize;
        freed->next = after->next;
    }
    if (before == nullptr) {
        puddle->freeList = freed;
    } else if (reinterpret_cast<UBYTE *>(before) + before->chunkSize == reinterpret_cast<UBYTE *>(freed)) {
        before->chunkSize += freed->chunkSize;
        before->next = freed->next;
    } else {
        before->next = freed;
    }
    --puddle->liveBlocks;
}

APTR Allocate(Pool *pool, ULONG memSize, ULONG kind)
{
    if (memSize == 0 || memSize > kLargestRequest || PooledAllocationRefused())
        return nullptr;
    ULONG chunkSize = (ULONG)sizeof(ChunkHeader) + RoundUp(memSize);
    ChunkHeader *chunk = nullptr;
    if (memSize > pool->threshSize) {
        Puddle *own = NewPuddle(pool, chunkSize, true);
        if (own != nullptr)
            chunk = TakeChunk(own, chunkSize);
    } else {
        for (auto *node = pool->puddles.mlh_Head; node->mln_Succ != nullptr && chunk == nullptr;
             node = node->mln_Succ) {
            auto *puddle = reinterpret_cast<Puddle *>(node);
            if (!puddle->large)
                chunk = TakeChunk(puddle, chunkSize);
        }
        if (chunk == nullptr) {
            ULONG areaSize = RoundUp(pool->puddleSize);
            Puddle *fresh = NewPuddle(pool, areaSize > chunkSize ? areaSize : chunkSize, false);
            if (fresh != nullptr)
                chunk = TakeChunk(fresh, chunkSize);
        }
    }
    if (chunk == nullptr)
        return nullptr;
    chunk->magic = kind;
    chunk->requested = memSize;
    APTR block = chunk + 1;
    if (pool->requirements & MEMF_CLEAR)
        memset(block, 0, memSize);
    return block;
}

void Release(Pool *pool, APTR memory, const char *caller, ULONG kind, const ULONG *expectedSize)
{
    auto *chunk = static_cast<ChunkHeader *>(memory) - 1;
    if (chunk->magic == kChunkFree)
        FatalError("%s: block %p freed twice\n", caller, memory);
    if (chunk->magic != kind)
        FatalError("%s: %p is not a block of %s\n", caller, memory,
                   kind == kChunkPooled ? "AllocPooled" : "AllocVecPooled");
    auto *puddle = reinterpret_cast<Puddle *>(reinterpret_cast<UBYTE *>(chunk) - chunk->puddleOffset);
    if (puddle->pool != pool)
        FatalError("%s: block %p belongs to another pool\n", caller, memory);
    if (expectedSize != nullptr && chunk->requested != *expectedSize)
        FatalError("%s: block %p of %u bytes freed with size %u\n", caller, memory, (unsigned)chunk->requested,
                   (unsigned)*expectedSize);
    GiveChunk(puddle, chunk);
    if (puddle->liveBlocks == 0)
        DropPuddle(puddle);
}

} // namespace

extern "C" {

APTR CreatePool(ULONG requirements, ULONG puddleSize, ULONG threshSize)
{
    if (puddleSize == 0 || threshSize > puddleSize || puddleSize > kLargestRequest)
        return nullptr;
    auto *pool = static_cast<Pool *>(AllocMem(sizeof(Pool), MEMF_PUBLIC | MEMF_CLEAR));
    if (pool == nullptr)
        return nullptr;
    pool->magic = kPoolMagic;
    pool->requirements = requirements;
    pool->puddleSize = puddleSize;
    pool->threshSize = threshSize;
    NewMinList(&pool->puddles);
    InitSemaphore(&pool->guard);
    return pool;
}

void DeletePool(APTR poolHeader)
{
    if (poolHeader == nullptr)
        return;
    Pool *pool = CheckedPool(poolHeader, "DeletePool");
    while (auto *node = RemHead(reinterpret_cast<struct List *>(&pool->puddles))) {
        auto *puddle = reinterpret_cast<Puddle *>(node);
        FreeMem(puddle, (ULONG)sizeof(Puddle) + puddle->areaSize);
    }
    pool->magic = 0;
    FreeMem(pool, sizeof(Pool));
}

APTR AllocPooled(APTR poolHeader, ULONG memSize)
{
    Pool *pool = CheckedPool(poolHeader, "AllocPooled");
    PoolGuard guard(pool);
    return Allocate(pool, memSize, kChunkPooled);
}

void FreePooled(APTR poolHeader, APTR memory, ULONG memSize)
{
    if (memory == nullptr)
        return;
    Pool *pool = CheckedPool(poolHeader, "FreePooled");
    PoolGuard guard(pool);
    Release(pool, memory, "FreePooled", kChunkPooled, &memSize);
}

APTR AllocVecPooled(APTR poolHeader, ULONG memSize)
{
    Pool *pool = CheckedPool(poolHeader, "AllocVecPooled");
    PoolGuard guard(pool);
    return Allocate(pool, memSize, kChunkVec);
}

void FreeVecPooled(APTR poolHeader, APTR memory)
{
    if (memory == nullptr)
        return;
    Pool *pool = CheckedPool(poolHeader, "FreeVecPooled");
    PoolGuard guard(pool);
    Release(pool, memory, "FreeVecPooled", kChunkVec, nullptr);
}

} // extern "C"
