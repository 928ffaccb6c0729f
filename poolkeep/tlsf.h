/* TLSF pool core: one contiguous area per pool, managed by Two-Level Segregated Fit.
 *
 * Everything inside a pool (links, list heads, the recorded largest free block) is a
 * 32-bit offset from the pool's start, 0 for none, so the layout is the same whatever
 * the size of a host pointer:
 *
 *     0      TlsfControl (3184 bytes)
 *     3184   header of the first block (8 bytes)
 *     3192   space of the first block, d bytes (a multiple of 8)
 *     3192+d end sentinel (a block header of size 0, used)
 *
 * One task at a time may use a pool; only the bitmap updates are atomic. */
#ifndef POOLKEEP_TLSF_H
#define POOLKEEP_TLSF_H

#include <string>

#include <exec/types.h>

enum : ULONG {
    TLSF_SIGNATURE = 0x2A59FA59,
    TLSF_FL_COUNT = 24,             /* first levels 0 to 23 */
    TLSF_SL_COUNT = 32,             /* second levels per first level */
    TLSF_SL_SHIFT = 5,              /* log2 of the second-level count */
    TLSF_FL_OFFSET = 6,             /* first level = floor(log2 size) - 6 for sizes of 128 on */
    TLSF_SMALL_BLOCK = 128,         /* sizes below 128 share first level 0, 4 bytes per list */
    TLSF_GRAIN = 8,                 /* every block size is a multiple of 8 */
    TLSF_MIN_BLOCK = 8,             /* smallest space of a block */
    TLSF_HEADER_SIZE = 8,           /* previous physical block, size word */
    TLSF_SPLIT_THRESHOLD = 16,      /* a remainder this large becomes a free block of its own */
    TLSF_MAX_BLOCK = 0x40000000,    /* no block reaches 2^30 bytes */
    TLSF_CONTROL_SIZE = 3184,       /* 4 words, 24 second-level words, 24 x 32 heads */
    TLSF_FIRST_BLOCK = TLSF_CONTROL_SIZE,
    TLSF_MIN_POOL = 3312,           /* management of 3200 bytes and a first block of 112 */
    TLSF_INIT_FAILED = 0xFFFFFFFF,
};

/* Size word bits. */
enum : ULONG {
    TLSF_BLOCK_FREE = 1u << 0,
    TLSF_PREV_FREE = 1u << 1,
    TLSF_SIZE_MASK = ~(TLSF_BLOCK_FREE | TLSF_PREV_FREE),
};

struct TlsfControl {
    ULONG signature;   /* TLSF_SIGNATURE while initialised */
    ULONG usedBytes;   /* pool size less the space of its free blocks */
    ULONG largest;     /* a block of the largest occupied size class, or 0 */
    ULONG flBitmap;
    ULONG slBitmap[TLSF_FL_COUNT];
    ULONG heads[TLSF_FL_COUNT][TLSF_SL_COUNT];
};

struct TlsfBlockHeader {
    ULONG prevPhysical; /* valid only while TLSF_PREV_FREE is set */
    ULONG size;         /* space in bytes, plus the two flag bits */
    /* while free, the first 8 bytes of the space hold the list links */
    ULONG prevFree;
    ULONG nextFree;
};

static_assert(sizeof(TlsfControl) == TLSF_CONTROL_SIZE, "control block layout");
static_assert(TLSF_SMALL_BLOCK == 1u << (TLSF_FL_OFFSET + 1), "sizes below 128 share first level 0");
static_assert(TLSF_SL_COUNT == 1u << TLSF_SL_SHIFT, "second levels");
static_assert(TLSF_MAX_BLOCK == 1u << (TLSF_FL_COUNT + TLSF_FL_OFFSET), "largest class");
static_assert(TLSF_MIN_POOL == TLSF_CONTROL_SIZE + 2 * TLSF_HEADER_SIZE + 112,
              "smallest pool: control block, first header, sentinel and a 112-byte first block");

/* Signs and sets up a pool of size bytes at pool; a pool still signed is left as it is.
 * Returns the space of the first block, or TLSF_INIT_FAILED. */
ULONG init_memory_pool(ULONG size, APTR pool);

/* The allocation step: the space of a block of at least size bytes, or NULL. */
APTR pool_allocate(APTR pool, ULONG size);
/* The release step: space must be a block this pool handed out. */
void pool_release(APTR pool, APTR space);

/* The two readings the record code takes on every allocation and release, inline. */
inline ULONG pool_used_bytes(const void *pool)
{
    return static_cast<const TlsfControl *>(pool)->usedBytes;
}
/* Space of the recorded largest free block, 0 when none is recorded. */
inline ULONG pool_largest_free(const void *pool)
{
    ULONG largest = static_cast<const TlsfControl *>(pool)->largest;
    if (!largest)
        return 0;
    return reinterpret_cast<const TlsfBlockHeader *>(static_cast<const UBYTE *>(pool) + largest)->size & TLSF_SIZE_MASK;
}
/* Makes the next init_memory_pool set the pool up afresh; also done before the memory
 * goes back, so freed memory is never taken for a live pool. */
void pool_clear_signature(APTR pool);

/* The two size mappings, (first level, second level). The search form also rounds the
 * request up to the smallest size that every block of the list found holds. */
void mapping_insert(ULONG size, ULONG *fl, ULONG *sl);
void mapping_search(ULONG *size, ULONG *fl, ULONG *sl);

/* Integrity walk for tests: block sizes and flags, physical neighbours, free lists and
 * bitmaps, used bytes and the recorded largest block. Returns true when all agree; else
 * false with the first disagreement described in problem. */
bool pool_check(const void *pool, ULONG size, std::string *problem = nullptr);

#endif
