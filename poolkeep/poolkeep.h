/* The allocator of poolkeep.library: allocator records and their pools, blocks with
 * guard walls, and the PK_ entries of the function table.
 *
 * Block layout, all in 32-bit words (n the size asked for, W the record's Wall):
 *
 *     BlockHeader   owner, total size T        BLOCK_HEADER_SIZE bytes
 *     pad words     zero, up to the alignment  0 or 1 words (0 to 3 with Altivec)
 *     front wall    WALL_FILL x W
 *     user data     n bytes                    the address the caller gets
 *     back wall     WALL_FILL x W              right after the n bytes, maybe unaligned
 *
 * T = n + 8 x W + block_overhead(): the header plus room for the most pad words. The
 * recorded size is never 0 and pad words always are, so the header is found from a user
 * address by stepping back over the front wall and then over zero words.
 *
 * User addresses are aligned to BLOCK_ALIGN (8) in plain records and to
 * BLOCK_ALIGN_ALTIVEC (16, what malloc gives on x86-64) in PKA_Altivec records, as long
 * as the memory of the allocation function is at least 4-byte aligned. */
#ifndef POOLKEEP_POOLKEEP_H
#define POOLKEEP_POOLKEEP_H

#include <exec/memory.h>
#include <libraries/poolkeep.h>

#include "base.h"

enum : ULONG {
    WALL_FILL = 0x44454144,
    BLOCK_WORD = 4,
    BLOCK_HEADER_SIZE = sizeof(struct BlockHeader),
    BLOCK_ALIGN = 8,
    BLOCK_ALIGN_ALTIVEC = 16,
    /* pad words needed at most to bring the word after the header to the alignment */
    BLOCK_PAD_WORDS = (BLOCK_ALIGN - BLOCK_WORD) / BLOCK_WORD,
    BLOCK_PAD_WORDS_ALTIVEC = (BLOCK_ALIGN_ALTIVEC - BLOCK_WORD) / BLOCK_WORD,
    /* A computed Barier stays this far below the first block's space. */
    BARIER_RESERVE = 12,
    /* Pools are PKA_Size plus this: the pool management and a margin. */
    POOL_SIZE_EXTRA = 3584,
    POOL_DEFAULT_SIZE = 0x100000,
    /* Attributes the record keeps to itself, removed before memory is asked for. */
    RECORD_ATTRS = MEMF_CLEAR | MEMF_SEM_PROTECTED,
};

static_assert(BLOCK_HEADER_SIZE == sizeof(void *) + sizeof(ULONG), "header: owner and recorded size");
static_assert(BLOCK_HEADER_SIZE % BLOCK_WORD == 0, "header keeps the word grain of the block");

/* The header size plus room for the largest number of pad words. */
constexpr ULONG block_overhead(bool altivec)
{
    return BLOCK_HEADER_SIZE + BLOCK_WORD * (altivec ? BLOCK_PAD_WORDS_ALTIVEC : BLOCK_PAD_WORDS);
}

/* T for a request of n bytes; above 0xFFFFFFFF when it does not fit 32 bits. */
constexpr UQUAD block_total(ULONG n, ULONG wall, bool altivec)
{
    return UQUAD(n) + UQUAD(2) * BLOCK_WORD * wall + block_overhead(altivec);
}

/* Record creation, deletion and use. */
ULONG PK_CreateHandleA(struct AllocatorData *data, struct TagItem *tags, struct PoolkeepBase *base);
BOOL PK_DeleteHandle(struct AllocatorData *data, struct PoolkeepBase *base);
BOOL PK_FlushHandle(struct AllocatorData *data, struct PoolkeepBase *base);
void PK_LockHandle(struct AllocatorData *data, BOOL lock, struct PoolkeepBase *base);
BOOL PK_Dump(struct AllocatorData *data, struct PoolkeepBase *base);

/* Blocks. */
APTR PK_Allocate(struct AllocatorData *data, ULONG size, struct PoolkeepBase *base);
APTR PK_Callocate(struct AllocatorData *data, ULONG count, ULONG size, struct PoolkeepBase *base);
APTR PK_Reallocate(struct AllocatorData *data, APTR block, ULONG size, struct PoolkeepBase *base);
void PK_Free(struct AllocatorData *data, APTR block, struct PoolkeepBase *base);
struct BlockHeader *PK_Mem2Header(struct AllocatorData *data, APTR block, struct PoolkeepBase *base);

/* Zero fill in 32-byte blocks with a store-touch hint; returns address. */
APTR memclr(APTR address, ULONG length);

/* The default allocation functions: exec AllocMem and FreeMem. Their user data must be
 * the record itself. */
APTR AllocMemInternal(ULONG size, ULONG attributes, APTR userData);
void FreeMemInternal(APTR memory, ULONG size, APTR userData);

#endif
