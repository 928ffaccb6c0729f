/* TLSF pool core: the pool layout, its set-up, the allocation and release steps, and the
 * integrity walk the tests run.
 *
 * Free blocks sit in 24 x 32 segregated lists; a two-level bitmap says which lists are
 * non-empty, so choosing a list is a couple of bit searches. A released block merges at
 * once with both free physical neighbours. Instead of a maximum-usage statistic the pool
 * records one block of its largest occupied size class, which the record code takes as
 * the pool's largest free block when it chooses and moves pools.
 *
 * Used bytes are kept exactly as the pool size less the space of its free blocks: a
 * merge frees the header between the merged blocks, and a block taken whole takes no
 * header with it. Bitmap bits change only by atomic read-modify-writes; nothing else in
 * a pool is shared, so the record's lock serialises the rest. */
#include "tlsf.h"

#include <string.h>

#include <set>

#include "debug.h"

#define TLSF_FILE "tlsf"

namespace {

/* ---- Access to the pool by offsets ---- */

UBYTE *pool_base(APTR pool)
{
    return static_cast<UBYTE *>(pool);
}

TlsfControl *pool_control(APTR pool)
{
    return static_cast<TlsfControl *>(pool);
}

const TlsfControl *pool_control(const void *pool)
{
    return static_cast<const TlsfControl *>(pool);
}

TlsfBlockHeader *block_at(APTR pool, ULONG offset)
{
    return reinterpret_cast<TlsfBlockHeader *>(pool_base(pool) + offset);
}

const TlsfBlockHeader *block_at(const void *pool, ULONG offset)
{
    return reinterpret_cast<const TlsfBlockHeader *>(static_cast<const UBYTE *>(pool) + offset);
}

ULONG block_size(const TlsfBlockHeader *block)
{
    return block->size & TLSF_SIZE_MASK;
}

bool block_is_free(const TlsfBlockHeader *block)
{
    return (block->size & TLSF_BLOCK_FREE) != 0;
}

bool block_prev_is_free(const TlsfBlockHeader *block)
{
    return (block->size & TLSF_PREV_FREE) != 0;
}

/* Offset of the physical neighbour above the block at offset. */
ULONG block_next(const TlsfBlockHeader *block, ULONG offset)
{
    return offset + TLSF_HEADER_SIZE + block_size(block);
}

ULONG highest_bit(ULONG word) /* word != 0 */
{
    return 31 - static_cast<ULONG>(__builtin_clz(word));
}

ULONG lowest_bit(ULONG word) /* word != 0 */
{
    return static_cast<ULONG>(__builtin_ctz(word));
}

/* Bitmap words are only ever changed by one atomic read-modify-write each: flipping the
 * bits of mask, which the caller has found to differ from what the lists say. Gives the
 * word as it was. One task at a time uses a pool, so that is the word as read just
 * before; reading it apart leaves the change a single locked instruction, where asking
 * the read-modify-write for the old value would make it a compare-and-swap loop. */
inline ULONG bitmap_flip(ULONG *word, ULONG mask)
{
    ULONG before = __atomic_load_n(word, __ATOMIC_RELAXED);
    __atomic_fetch_xor(word, mask, __ATOMIC_RELAXED);
    return before;
}

/* ---- Size mappings, inlined into the steps ---- */

inline void map_insert(ULONG size, ULONG *fl, ULONG *sl)
{
    if (size < TLSF_SMALL_BLOCK) {
        *fl = 0;
        *sl = size / (TLSF_SMALL_BLOCK / TLSF_SL_COUNT);
    } else {
        ULONG top = highest_bit(size);
        *fl = top - TLSF_FL_OFFSET;
        *sl = (size >> (top - TLSF_SL_SHIFT)) - TLSF_SL_COUNT;
    }
}

inline void map_search(ULONG *size, ULONG *fl, ULONG *sl)
{
    if (*size >= TLSF_SMALL_BLOCK) {
        /* Round up to the next list boundary so every block of the list found is large
         * enough. Requests reach here below 2^30, so the sum cannot wrap. */
        ULONG round = (1u << (highest_bit(*size) - TLSF_SL_SHIFT)) - 1;
        *size += round;
        map_insert(*size, fl, sl);
        *size &= ~round;
    } else {
        map_insert(*size, fl, sl);
    }
}

/* ---- Free lists ---- */

/* The bitmap changes one allocation or release step owes. A list that becomes empty or
 * non-empty flips its bit here, so a list that the step empties and fills again (the
 * split-off rest, a merged block) flips it back and costs nothing. They are applied once
 * the step has done all its linking, and every bitmap word whose bits change takes one
 * atomic read-modify-write (a block moving between two first levels flips both of their
 * bits at once). */
class BitmapChanges {
public:
    /* The words are named, not indexed, so that the changes stay in registers once the
     * step that owes them is inlined. */
    void flip(ULONG fl, ULONG sl)
    {
        const ULONG bit = 1u << sl;
        if (count_ > 0 && first_.fl == fl)
            first_.slFlips ^= bit;
        else if (count_ > 1 && second_.fl == fl)
            second_.slFlips ^= bit;
        else if (count_ == 0)
            first_ = {fl, bit}, count_ = 1;
        else if (count_ == 1)
            second_ = {fl, bit}, count_ = 2;
        else
            third_ = {fl, bit}, count_ = 3;
    }

    void apply(TlsfControl *control) const
    {
        ULONG flFlips = 0;
        if (count_ > 0)
            flFlips |= apply_word(control, first_);
        if (count_ > 1)
            flFlips |= apply_word(control, second_);
        if (count_ > 2)
            flFlips |= apply_word(control, third_);
        if (flFlips)
            bitmap_flip(&control->flBitmap, flFlips);
    }

private:
    struct Word {
        ULONG fl, slFlips;
    };

    /* Flips one second-level word; gives its first-level bit when the word became zero or
     * stopped being zero. */
    static ULONG apply_word(TlsfControl *control, const Word &word)
    {
        if (!word.slFlips)
            return 0;
        ULONG before = bitmap_flip(&control->slBitmap[word.fl], word.slFlips);
        return (before == 0) != ((before ^ word.slFlips) == 0) ? 1u << word.fl : 0;
    }

    /* a release changes at most three lists: both neighbours' and the merged block's */
    Word first_{}, second_{}, third_{};
    ULONG count_ = 0;
};

inline __attribute__((always_inline)) void insert_block(APTR pool, ULONG offset, ULONG fl, ULONG sl,
                                                        BitmapChanges &changes)
{
    TlsfControl *control = pool_control(pool);
    TlsfBlockHeader *block = block_at(pool, offset);
    ULONG head = control->heads[fl][sl];

    block->prevFree = 0;
    block->nextFree = head;
    if (head)
        block_at(pool, head)->prevFree = offset;
    else
        changes.flip(fl, sl);
    control->heads[fl][sl] = offset;
}

inline __attribute__((always_inline)) void insert_free_block(APTR pool, ULONG offset, BitmapChanges &changes)
{
    ULONG fl, sl;
    map_insert(block_size(block_at(pool, offset)), &fl, &sl);
    insert_block(pool, offset, fl, sl, changes);
}

inline __attribute__((always_inline)) void remove_block(APTR pool, ULONG offset, ULONG fl, ULONG sl,
                                                        BitmapChanges &changes)
{
    TlsfControl *control = pool_control(pool);
    TlsfBlockHeader *block = block_at(pool, offset);
    ULONG next = block->nextFree;
    ULONG prev = block->prevFree;

    if (next)
        block_at(pool, next)->prevFree = prev;
    if (prev)
        block_at(pool, prev)->nextFree = next;
    if (control->heads[fl][sl] == offset) {
        control->heads[fl][sl] = next;
        if (!next)
            changes.flip(fl, sl);
    }
    block->prevFree = 0;
    block->nextFree = 0;
}

inline __attribute__((always_inline)) void remove_free_block(APTR pool, ULONG offset, BitmapChanges &changes)
{
    ULONG fl, sl;
    map_insert(block_size(block_at(pool, offset)), &fl, &sl);
    remove_block(pool, offset, fl, sl, changes);
}

/* Records the first block of the lowest non-empty list of the highest non-empty first
 * level: a block of the largest occupied class, not necessarily the largest block. The
 * bitmaps mirror the lists, so the highest first-level bit names that level. */
void rescan_largest(APTR pool)
{
    TlsfControl *control = pool_control(pool);
    if (!control->flBitmap) {
        control->largest = 0;
        return;
    }
    ULONG fl = highest_bit(control->flBitmap);
    control->largest = control->heads[fl][lowest_bit(control->slBitmap[fl])];
}

} // namespace

/* ---- Size mappings ---- */

void mapping_insert(ULONG size, ULONG *fl, ULONG *sl)
{
    map_insert(size, fl, sl);
}

void mapping_search(ULONG *size, ULONG *fl, ULONG *sl)
{
    map_search(size, fl, sl);
}

/* ---- Pool set-up ---- */

ULONG init_memory_pool(ULONG size, APTR pool)
{
    if (!pool || size == 0 || size < TLSF_MIN_POOL) {
        PK_ERROR(PK_TAG_POOLKEEP, TLSF_FILE, "init_memory_pool", "init_memory_pool (): memory_pool invalid\n");
        return TLSF_INIT_FAILED;
    }
    if (reinterpret_cast<IPTR>(pool) % 4) {
        PK_ERROR(PK_TAG_POOLKEEP, TLSF_FILE, "init_memory_pool",
                 "init_memory_pool (): mem_pool must be aligned to a word\n");
        return TLSF_INIT_FAILED;
    }

    TlsfControl *control = pool_control(pool);
    if (control->signature == TLSF_SIGNATURE) {
        rescan_largest(pool);
        return block_size(block_at(pool, TLSF_FIRST_BLOCK));
    }

    control->signature = TLSF_SIGNATURE;
    memset(pool_base(pool) + sizeof(control->signature), 0, size - sizeof(control->signature));

    ULONG space = (size - TLSF_FIRST_BLOCK - 2 * TLSF_HEADER_SIZE) & ~(TLSF_GRAIN - 1);
    TlsfBlockHeader *first = block_at(pool, TLSF_FIRST_BLOCK);
    first->prevFree = 0;
    first->nextFree = 0;
    first->size = space | TLSF_BLOCK_FREE;
    if (space >= TLSF_MAX_BLOCK) {
        PK_ERROR(PK_TAG_POOLKEEP, TLSF_FILE, "init_memory_pool",
                 "init_memory_pool (): TLSF can't store a block of %u bytes.\n", space);
        return TLSF_INIT_FAILED;
    }
    BitmapChanges changes;
    insert_free_block(pool, TLSF_FIRST_BLOCK, changes);
    changes.apply(control);

    TlsfBlockHeader *sentinel = block_at(pool, block_next(first, TLSF_FIRST_BLOCK));
    sentinel->prevPhysical = TLSF_FIRST_BLOCK;
    sentinel->size = TLSF_PREV_FREE;

    control->usedBytes = size - space;
    rescan_largest(pool);
    return space;
}

/* ---- Allocation and release ---- */

APTR pool_allocate(APTR pool, ULONG size)
{
    /* No list holds a block of 2^30 bytes or more; refusing here also keeps the rounding
     * below from wrapping. */
    if (size >= TLSF_MAX_BLOCK)
        return NULL;
    size = size < TLSF_MIN_BLOCK ? TLSF_MIN_BLOCK : (size + TLSF_GRAIN - 1) & ~(TLSF_GRAIN - 1);

    ULONG fl, sl;
    map_search(&size, &fl, &sl);
    if (fl >= TLSF_FL_COUNT)
        return NULL;

    TlsfControl *control = pool_control(pool);
    ULONG candidates = control->slBitmap[fl] & (~0u << sl);
    if (candidates) {
        sl = lowest_bit(candidates);
    } else {
        candidates = control->flBitmap & (~0u << (fl + 1));
        if (!candidates)
            return NULL;
        fl = lowest_bit(candidates);
        sl = lowest_bit(control->slBitmap[fl]);
    }

    ULONG offset = control->heads[fl][sl];
    if (!offset)
        return NULL;
    BitmapChanges changes;
    remove_block(pool, offset, fl, sl, changes);

    TlsfBlockHeader *block = block_at(pool, offset);
    ULONG taken = block_size(block);
    if (block_size(block) - size >= TLSF_SPLIT_THRESHOLD) {
        ULONG restOffset = offset + TLSF_HEADER_SIZE + size;
        TlsfBlockHeader *rest = block_at(pool, restOffset);
        rest->size = (block_size(block) - size - TLSF_HEADER_SIZE) | TLSF_BLOCK_FREE;
        block_at(pool, block_next(rest, restOffset))->prevPhysical = restOffset;
        insert_free_block(pool, restOffset, changes);
        block->size = size | (block->size & TLSF_PREV_FREE);
        taken -= block_size(rest);
    } else {
        block->size &= ~TLSF_BLOCK_FREE;
        block_at(pool, block_next(block, offset))->size &= ~TLSF_PREV_FREE;
    }
    control->usedBytes += taken;
    changes.apply(control);

    if (control->largest == offset)
        rescan_largest(pool);
    return pool_base(pool) + offset + TLSF_HEADER_SIZE;
}

void pool_release(APTR pool, APTR space)
{
    TlsfControl *control = pool_control(pool);
    ULONG offset = static_cast<ULONG>(static_cast<UBYTE *>(space) - pool_base(pool)) - TLSF_HEADER_SIZE;
    TlsfBlockHeader *block = block_at(pool, offset);

    block->size |= TLSF_BLOCK_FREE;
    block->prevFree = 0;
    block->nextFree = 0;
    control->usedBytes -= block_size(block);

    /* A merge also frees the header between the two blocks. */
    BitmapChanges changes;
    ULONG nextOffset = block_next(block, offset);
    TlsfBlockHeader *next = block_at(pool, nextOffset);
    if (block_is_free(next)) {
        remove_free_block(pool, nextOffset, changes);
        block->size += block_size(next) + TLSF_HEADER_SIZE;
        control->usedBytes -= TLSF_HEADER_SIZE;
    }
    if (block_prev_is_free(block)) {
        ULONG prevOffset = block->prevPhysical;
        TlsfBlockHeader *prev = block_at(pool, prevOffset);
        remove_free_block(pool, prevOffset, changes);
        prev->size += block_size(block) + TLSF_HEADER_SIZE;
        control->usedBytes -= TLSF_HEADER_SIZE;
        block = prev;
        offset = prevOffset;
    }

    if (!control->largest || block_size(block) > block_size(block_at(pool, control->largest)))
        control->largest = offset;
    insert_free_block(pool, offset, changes);
    changes.apply(control);

    next = block_at(pool, block_next(block, offset));
    next->prevPhysical = offset;
    next->size |= TLSF_PREV_FREE;
}

void pool_clear_signature(APTR pool)
{
    pool_control(pool)->signature = 0;
}

/* ---- Integrity walk ---- */

namespace {

bool check_failed(std::string *problem, const std::string &text)
{
    if (problem)
        *problem = text;
    return false;
}

std::string at(ULONG offset)
{
    return " (block at offset " + std::to_string(offset) + ")";
}

} // namespace

bool pool_check(const void *pool, ULONG size, std::string *problem)
{
    const TlsfControl *control = pool_control(pool);
    if (control->signature != TLSF_SIGNATURE)
        return check_failed(problem, "signature missing");
    if (size < TLSF_MIN_POOL)
        return check_failed(problem, "pool smaller than the smallest pool");

    ULONG space = (size - TLSF_FIRST_BLOCK - 2 * TLSF_HEADER_SIZE) & ~(TLSF_GRAIN - 1);
    ULONG sentinelOffset = TLSF_FIRST_BLOCK + TLSF_HEADER_SIZE + space;

    /* Physical walk. */
    std::set<ULONG> freeBlocks;
    ULONG freeSpace = 0;
    ULONG offset = TLSF_FIRST_BLOCK;
    ULONG prevOffset = 0;
    bool prevFree = false;
    for (;;) {
        const TlsfBlockHeader *block = block_at(pool, offset);
        if (block_prev_is_free(block) != prevFree)
            return check_failed(problem, "previous-free bit disagrees with the block below" + at(offset));
        if (prevFree && block->prevPhysical != prevOffset)
            return check_failed(problem, "previous physical link is wrong" + at(offset));
        if (offset == sentinelOffset) {
            if (block_size(block) != 0 || block_is_free(block))
                return check_failed(problem, "sentinel is not a used block of size 0");
            break;
        }
        ULONG blockSize = block_size(block);
        if (blockSize < TLSF_MIN_BLOCK || blockSize % TLSF_GRAIN)
            return check_failed(problem, "size " + std::to_string(blockSize) + " off the grain" + at(offset));
        if (blockSize > sentinelOffset - offset - TLSF_HEADER_SIZE)
            return check_failed(problem, "block runs past the sentinel" + at(offset));
        if (block_is_free(block)) {
            if (prevFree)
                return check_failed(problem, "two free physical neighbours left unmerged" + at(offset));
            freeBlocks.insert(offset);
            freeSpace += blockSize;
        }
        prevFree = block_is_free(block);
        prevOffset = offset;
        offset = block_next(block, offset);
    }

    /* Free lists and bitmaps. */
    ULONG listed = 0;
    if (control->flBitmap >> TLSF_FL_COUNT)
        return check_failed(problem, "first-level bitmap has bits above the last level");
    for (ULONG fl = 0; fl < TLSF_FL_COUNT; fl++) {
        bool levelUsed = false;
        for (ULONG sl = 0; sl < TLSF_SL_COUNT; sl++) {
            auto list = [fl, sl] { return " in list (" + std::to_string(fl) + ", " + std::to_string(sl) + ")"; };
            ULONG head = control->heads[fl][sl];
            bool bit = (control->slBitmap[fl] >> sl) & 1;
            if (bit != (head != 0))
                return check_failed(problem, "second-level bit disagrees with the list" + list());
            levelUsed |= head != 0;
            ULONG prev = 0;
            for (ULONG node = head; node; node = block_at(pool, node)->nextFree) {
                if (!freeBlocks.count(node))
                    return check_failed(problem, "listed block is not a free block" + list() + at(node));
                if (++listed > freeBlocks.size())
                    return check_failed(problem, "free lists hold more entries than free blocks" + list());
                const TlsfBlockHeader *block = block_at(pool, node);
                if (block->prevFree != prev)
                    return check_failed(problem, "previous free link is wrong" + list() + at(node));
                ULONG blockFl, blockSl;
                mapping_insert(block_size(block), &blockFl, &blockSl);
                if (blockFl != fl || blockSl != sl)
                    return check_failed(problem, "block in the wrong list" + list() + at(node));
                prev = node;
            }
        }
        if (levelUsed != (((control->flBitmap >> fl) & 1) != 0))
            return check_failed(problem, "first-level bit disagrees with level " + std::to_string(fl));
    }
    if (listed != freeBlocks.size())
        return check_failed(problem, "a free block is in no list");

    if (control->usedBytes != size - freeSpace)
        return check_failed(problem, "used bytes " + std::to_string(control->usedBytes) + ", expected " +
                                         std::to_string(size - freeSpace));
    if (freeBlocks.empty() ? control->largest != 0 : !freeBlocks.count(control->largest))
        return check_failed(problem, "recorded largest block is not a free block" + at(control->largest));
    return true;
}
