/* Allocator records and their pools, blocks with guard walls, and the allocation calls.
 *
 * A record keeps its pools in three lists by how much room they have left: AHID_Empty
 * (no live block), AHID_Partial and AHID_Full. Requests up to the record's Barier come
 * from the TLSF pools; larger ones, or all of them with SysDebug, are system blocks from
 * the record's allocation function. Pools follow their blocks from list to list, and a
 * pool that becomes empty is kept (up to Keep of them) or disposed of.
 *
 * On this host exec and utility are plain functions; the library base stored in the
 * record is what the system would reach them through. */
#include "poolkeep.h"

#include <stddef.h>
#include <string.h>

#include <dos/dos.h>
#include <exec/exec.h>
#include <hostos/prim.h>
#include <utility/tagitem.h>

#include "debug.h"
#include "tlsf.h"

#define PK_FILE "poolkeep"

#define ENTRY(function, ...) PK_TRACE_ENTRY(PK_TAG_POOLKEEP, PK_FILE, function, __VA_ARGS__)
#define EXIT_APTR(function, result) PK_TRACE_EXIT_APTR(PK_TAG_POOLKEEP, PK_FILE, function, result)
#define EXIT_ULONG(function, result) PK_TRACE_EXIT_ULONG(PK_TAG_POOLKEEP, PK_FILE, function, result)
#define EXIT_BOOL(function, result) PK_TRACE_EXIT_BOOL(PK_TAG_POOLKEEP, PK_FILE, function, result)
#define EXIT_VOID(function) PK_TRACE_EXIT_VOID(PK_TAG_POOLKEEP, PK_FILE, function)
#define INFO(function, ...) PK_INFO(PK_TAG_POOLKEEP, PK_FILE, function, __VA_ARGS__)
#define WARNING(function, ...) PK_WARNING(PK_TAG_POOLKEEP, PK_FILE, function, __VA_ARGS__)
#define ERROR(function, ...) PK_ERROR(PK_TAG_POOLKEEP, PK_FILE, function, __VA_ARGS__)

enum : ULONG { LOCK_HELD = 0xFFFFFFFF };

namespace {

/* ---- Record configuration ---- */

ULONG record_wall(const AllocatorData *data)
{
    return static_cast<ULONG>(data->Wall);
}

bool walls_filled(const AllocatorData *data)
{
    return data->Check && data->Wall;
}

ULONG wall_bytes(const AllocatorData *data)
{
    return BLOCK_WORD * record_wall(data);
}

ULONG max_pad_words(const AllocatorData *data)
{
    return data->Altivec ? BLOCK_PAD_WORDS_ALTIVEC : BLOCK_PAD_WORDS;
}

/* The n of a block from its recorded total. */
ULONG block_user_size(const AllocatorData *data, ULONG total)
{
    return total - block_overhead(data->Altivec) - 2 * wall_bytes(data);
}

/* ---- The record's lock ---- */

void lock_record(AllocatorData *data)
{
    HostTsanMutexPreLock(&data->Lock);
    while (__atomic_exchange_n(&data->Lock, LOCK_HELD, __ATOMIC_ACQUIRE) != 0) {
        /* Spin at the lowest priority, so the holder gets the processor to finish. */
        BYTE priority = SetTaskPri(FindTask(NULL), -99);
        while (__atomic_load_n(&data->Lock, __ATOMIC_RELAXED) != 0)
            HostCpuPause();
        SetTaskPri(FindTask(NULL), priority);
    }
    HostTsanMutexPostLock(&data->Lock);
}

/* A release store: what the holder wrote must be seen before the lock is seen free. */
void unlock_record(AllocatorData *data)
{
    HostTsanMutexPreUnlock(&data->Lock);
    __atomic_store_n(&data->Lock, 0, __ATOMIC_RELEASE);
    HostTsanMutexPostUnlock(&data->Lock);
}

/* ---- Pool lists ---- */

struct List *record_list(AllocatorData *data, ULONG listId)
{
    return reinterpret_cast<struct List *>(&data->Lists[listId]);
}

/* NULL for an empty list (also the all-zero list of a deleted record). */
PoolHandle *list_head(AllocatorData *data, ULONG listId)
{
    struct MinNode *node = data->Lists[listId].mlh_Head;
    return node && node->mln_Succ ? reinterpret_cast<PoolHandle *>(node) : NULL;
}

PoolHandle *handle_next(PoolHandle *handle)
{
    struct MinNode *node = handle->Node.mln_Succ;
    return node->mln_Succ ? reinterpret_cast<PoolHandle *>(node) : NULL;
}

void unlink_handle(AllocatorData *data, PoolHandle *handle)
{
    Remove(reinterpret_cast<struct Node *>(handle));
    data->Counts[handle->ListId]--;
}

PoolHandle *take_head(AllocatorData *data, ULONG listId)
{
    PoolHandle *handle = list_head(data, listId);
    if (handle)
        Remove(reinterpret_cast<struct Node *>(handle));
    return handle;
}

void move_handle(AllocatorData *data, PoolHandle *handle, ULONG listId)
{
    unlink_handle(data, handle);
    AddHead(record_list(data, listId), reinterpret_cast<struct Node *>(handle));
    data->Counts[listId]++;
    handle->ListId = listId;
}

void append_empty(AllocatorData *data, PoolHandle *handle)
{
    AddTail(record_list(data, AHID_Empty), reinterpret_cast<struct Node *>(handle));
    handle->ListId = AHID_Empty;
    data->Counts[AHID_Empty]++;
}

void clear_lists(AllocatorData *data)
{
    for (ULONG listId = 0; listId < AHID_Count; listId++) {
        NewMinList(&data->Lists[listId]);
        data->Counts[listId] = 0;
    }
}

/* Free bytes and largest free block of a pool, as the messages print them. */
LONG pool_free_bytes(const AllocatorData *data, const PoolHandle *handle)
{
    return static_cast<LONG>(data->Size - pool_used_bytes(handle->Pool));
}

LONG pool_largest(const PoolHandle *handle)
{
    return static_cast<LONG>(pool_largest_free(handle->Pool));
}

/* ---- Pool handles ---- */

BOOL delete_handle(AllocatorData *data, PoolHandle *handle)
{
    if (!handle)
        return FALSE;
    INFO("delete_handle", "- Atempt to delete PoolHandle 0x%p", handle);
    if (handle->Count != 0 && !data->Quiet)
        WARNING("delete_handle", "- Allocations counter %ld on 0x%p dispose", handle->Count, handle);
    if (handle->Pool) {
        /* A pool too small to set up was never signed (and may be too small to hold one). */
        if (data->Size >= TLSF_MIN_POOL)
            pool_clear_signature(handle->Pool);
        data->FreeFunc(handle->Pool, data->Size, data->UserData);
        handle->Pool = NULL;
    }
    data->FreeFunc(handle, sizeof(PoolHandle), data->UserData);
    return TRUE;
}

/* Deletes every handle of the three lists, each list announced with its id and count as
 * they stand; the caller resets the lists and counts afterwards. */
void delete_listed_handles(AllocatorData *data, const char *function, bool forgetBlocks)
{
    for (ULONG listId = 0; listId < AHID_Count; listId++) {
        INFO(function, "- %d[%d]", static_cast<LONG>(listId), static_cast<LONG>(data->Counts[listId]));
        while (PoolHandle *handle = take_head(data, listId)) {
            if (forgetBlocks)
                handle->Count = 0;
            delete_handle(data, handle);
        }
    }
}

/* A new pool of Size bytes; the caller puts it into a list. */
PoolHandle *create_handle(AllocatorData *data)
{
    auto *handle = static_cast<PoolHandle *>(data->AllocFunc(sizeof(PoolHandle), 0, data->UserData));
    if (handle) {
        handle->Pool = data->AllocFunc(data->Size, data->Attrs & ~RECORD_ATTRS, data->UserData);
        handle->Count = 0;
        ULONG space = handle->Pool ? init_memory_pool(data->Size, handle->Pool) : TLSF_INIT_FAILED;
        if (space != 0 && space != TLSF_INIT_FAILED) {
            INFO("create_handle", "- Create PoolHandle 0x%p [%lu available]", handle,
                 data->Size - pool_used_bytes(handle->Pool));
            return handle;
        }
        delete_handle(data, handle);
    }
    ERROR("create_handle", "- Failed to create PoolHandle [%ld bytes]", static_cast<LONG>(data->Size));
    return NULL;
}

/* ---- Blocks ---- */

ULONG read_word(const UBYTE *address)
{
    ULONG word;
    memcpy(&word, address, sizeof(word));
    return word;
}

void write_word(UBYTE *address, ULONG word)
{
    memcpy(address, &word, sizeof(word));
}

/* Walls are filled and compared eight bytes at a time, sixteen a step: the rounded Wall
 * is an even number of words (a multiple of four with Altivec), so a wall is whole
 * pairs of fill words. Both halves of a pair are the fill word, so it reads the same in
 * either byte order. */
constexpr UQUAD WALL_FILL_PAIR = UQUAD(WALL_FILL) << 32 | WALL_FILL;
enum : ULONG { WALL_STEP = 2 * sizeof(UQUAD) };

/* The back wall follows the user data directly and need not be word aligned. */
inline void fill_wall(UBYTE *wall, ULONG bytes)
{
    INFO("fill_wall", "- Wall fill[0x%lx] at 0x%p (%ld bytes)", WALL_FILL, wall, static_cast<LONG>(bytes));
    ULONG left = bytes;
    for (; left >= WALL_STEP; left -= WALL_STEP, wall += WALL_STEP) {
        memcpy(wall, &WALL_FILL_PAIR, sizeof(UQUAD));
        memcpy(wall + sizeof(UQUAD), &WALL_FILL_PAIR, sizeof(UQUAD));
    }
    if (left)
        memcpy(wall, &WALL_FILL_PAIR, sizeof(UQUAD));
}

inline bool check_wall(const UBYTE *wall, ULONG bytes)
{
    INFO("check_wall", "- Checking %ld bytes wall at 0x%p", static_cast<LONG>(bytes), wall);
    UQUAD differs = 0, first, second;
    ULONG left = bytes;
    for (; left >= WALL_STEP; left -= WALL_STEP, wall += WALL_STEP) {
        memcpy(&first, wall, sizeof(UQUAD));
        memcpy(&second, wall + sizeof(UQUAD), sizeof(UQUAD));
        differs |= (first ^ WALL_FILL_PAIR) | (second ^ WALL_FILL_PAIR);
    }
    if (left) {
        memcpy(&first, wall, sizeof(UQUAD));
        differs |= first ^ WALL_FILL_PAIR;
    }
    return differs == 0;
}

/* Four words a line, each line led by the byte offset of its first word in the wall. */
void dump_wall(const AllocatorData *data, const UBYTE *wall)
{
    enum : ULONG { WORDS_PER_LINE = 4 };
    ULONG words = record_wall(data);
    for (ULONG first = 0; first < words; first += WORDS_PER_LINE) {
        _DDPrintf("0x%08lx: ", BLOCK_WORD * first);
        for (ULONG word = first; word < words && word < first + WORDS_PER_LINE; word++)
            _DDPrintf("0x%08lx ", read_word(wall + BLOCK_WORD * word));
        _DDPrintf("\n");
    }
}

/* Writes header, pad words and walls into a block of total bytes at start (a pool
 * block's space or a system block) and gives the user address. */
inline __attribute__((always_inline)) APTR write_block(const AllocatorData *data, UBYTE *start, PoolHandle *owner,
                                                       ULONG total, ULONG size)
{
    /* The record is read before the block is written: the compiler must assume that the
     * stores may reach it, and would read it again after each. */
    const ULONG align = data->Altivec ? BLOCK_ALIGN_ALTIVEC : BLOCK_ALIGN;
    const ULONG maxPads = max_pad_words(data);
    const ULONG wallBytes = wall_bytes(data);
    const bool filled = walls_filled(data);

    auto *header = reinterpret_cast<BlockHeader *>(start);
    header->Owner = owner;
    header->Size = total;
    /* Zero words up to the alignment; from an address off the word grain the alignment
     * is never reached, and all the pad words there may be are written. */
    UBYTE *wall = start + BLOCK_HEADER_SIZE;
    const ULONG gap = static_cast<ULONG>(-reinterpret_cast<IPTR>(wall)) & (align - 1);
    for (ULONG pads = gap % BLOCK_WORD ? maxPads : gap / BLOCK_WORD; pads; pads--) {
        write_word(wall, 0);
        wall += BLOCK_WORD;
    }
    UBYTE *user = wall + wallBytes;
    if (filled) {
        fill_wall(wall, wallBytes);
        fill_wall(user + size, wallBytes);
    }
    return user;
}

/* The header of the block at user address, and how many pad words lie between them. */
BlockHeader *find_header(const AllocatorData *data, APTR block, ULONG *padWords)
{
    UBYTE *word = static_cast<UBYTE *>(block) - wall_bytes(data) - BLOCK_WORD;
    const ULONG maxPads = max_pad_words(data);
    ULONG pads = 0;
    while (pads < maxPads && read_word(word) == 0) {
        word -= BLOCK_WORD;
        pads++;
    }
    if (padWords)
        *padWords = pads;
    return reinterpret_cast<BlockHeader *>(word - offsetof(BlockHeader, Size));
}

/* Inlined, like write_block, so that the pool path of an allocation is one function that
 * saves its registers once. */
inline __attribute__((always_inline)) APTR handle_alloc(AllocatorData *data, PoolHandle *handle, ULONG size)
{
    ULONG total = static_cast<ULONG>(block_total(size, record_wall(data), data->Altivec));
    auto *space = static_cast<UBYTE *>(pool_allocate(handle->Pool, total));
    if (!space)
        return NULL;
    APTR user = write_block(data, space, handle, total, size);
    handle->Count++;

    if (handle->ListId != AHID_Full) {
        LONG largest = pool_largest(handle);
        if (largest <= data->Full) {
            INFO("handle_alloc", "- Move PoolHandle 0x%p to AHID_Full [%ld free, %ld largest]", handle,
                 pool_free_bytes(data, handle), largest);
            move_handle(data, handle, AHID_Full);
        } else if (handle->ListId == AHID_Empty) {
            INFO("handle_alloc", "- Move PoolHandle 0x%p to AHID_Partial [%ld free, %ld largest]", handle,
                 pool_free_bytes(data, handle), largest);
            move_handle(data, handle, AHID_Partial);
        }
    }
    return user;
}

/* Partial pools that may hold the request, then the head of AHID_Empty or a new pool. */
APTR pool_block(AllocatorData *data, ULONG size, ULONG total)
{
    for (PoolHandle *handle = list_head(data, AHID_Partial); handle; handle = handle_next(handle)) {
        if (pool_largest_free(handle->Pool) >= total) {
            APTR block = handle_alloc(data, handle, size);
            if (block)
                return block;
        }
    }
    PoolHandle *handle = list_head(data, AHID_Empty);
    if (!handle) {
        handle = create_handle(data);
        if (!handle)
            return NULL;
        append_empty(data, handle);
    }
    return handle_alloc(data, handle, size);
}

APTR system_block(AllocatorData *data, ULONG size, ULONG total)
{
    auto *memory = static_cast<UBYTE *>(data->AllocFunc(total, data->Attrs & ~RECORD_ATTRS, data->UserData));
    return memory ? write_block(data, memory, NULL, total, size) : NULL;
}

/* Checks both walls when they are filled, reporting each damaged one with a dump of it and
 * the task state once after them, then gives the block back: a system block to the free
 * function (kept, with an error, in a pool-only record), a pool block to its pool. */
void smart_free(AllocatorData *data, BlockHeader *header, ULONG padWords, UBYTE *user)
{
    if (walls_filled(data)) {
        Forbid();
        const ULONG wallBytes = wall_bytes(data);
        bool damaged = false;

        UBYTE *front = user - wallBytes;
        if (!check_wall(front, wallBytes)) {
            WARNING("smart_free", "- Front wall 0x%p [Fill: 0x%lx Size: %ld] of 0x%p [Size: %ld] was damaged", front,
                    WALL_FILL, static_cast<LONG>(wallBytes), user,
                    static_cast<LONG>(block_user_size(data, header->Size)));
            dump_wall(data, front);
            damaged = true;
        }
        /* Found from the recorded size, so right after the user data while that is intact. */
        UBYTE *back = reinterpret_cast<UBYTE *>(header) + header->Size - wallBytes -
                      BLOCK_WORD * (max_pad_words(data) - padWords);
        if (!check_wall(back, wallBytes)) {
            WARNING("smart_free", "- Back wall 0x%p [Fill: 0x%lx Size: %ld] of 0x%p [Size: %ld] was damaged", back,
                    WALL_FILL, static_cast<LONG>(wallBytes), user,
                    static_cast<LONG>(block_user_size(data, header->Size)));
            dump_wall(data, back);
            damaged = true;
        }
        if (damaged)
            DumpTaskState(FindTask(NULL));
        Permit();
    }

    PoolHandle *owner = header->Owner;
    if (!owner) {
        if (data->PoolOnly)
            ERROR("smart_free", "- Internal poolkeep.library error");
        else
            data->FreeFunc(header, header->Size, data->UserData);
    } else {
        pool_release(owner->Pool, header);
        owner->Count--;
    }
}

/* Pool-list bookkeeping after a block of handle was released. */
void handle_free(AllocatorData *data, PoolHandle *handle)
{
    if (handle->Count == 0) {
        if (static_cast<LONG>(data->Counts[AHID_Empty]) < data->Keep) {
            INFO("handle_free", "- Move PoolHandle 0x%p to AHID_Empty [%ld free, %ld largest]", handle,
                 pool_free_bytes(data, handle), pool_largest(handle));
            move_handle(data, handle, AHID_Empty);
        } else {
            INFO("handle_free", "- Dispose PoolHandle 0x%p [%ld free, %ld largest]", handle,
                 pool_free_bytes(data, handle), pool_largest(handle));
            unlink_handle(data, handle);
            delete_handle(data, handle);
        }
    } else if (handle->ListId == AHID_Full && pool_largest(handle) > data->Full) {
        INFO("handle_free", "- Move PoolHandle 0x%p to AHID_Partial [%ld free, %ld largest]", handle,
             pool_free_bytes(data, handle), pool_largest(handle));
        move_handle(data, handle, AHID_Partial);
    }
}

/* PK_Free of a live block. Kept out of line: programs free NULL often, and that path
 * should not pay for the registers this one needs. */
__attribute__((noinline)) void release_block(AllocatorData *data, APTR block)
{
    if (data->TS)
        lock_record(data);

    ULONG padWords;
    BlockHeader *header = find_header(data, block, &padWords);
    PoolHandle *owner = header->Owner;
    smart_free(data, header, padWords, static_cast<UBYTE *>(block));
    if (owner)
        handle_free(data, owner);

    if (data->TS)
        unlock_record(data);
}

void clear_words(UBYTE *address, ULONG length)
{
    for (ULONG word = 0; word < length / 4; word++)
        write_word(address + 4 * word, 0);
    for (ULONG byte = length & ~3u; byte < length; byte++)
        address[byte] = 0;
}

} // namespace

/* ---- Default allocation functions ---- */

APTR AllocMemInternal(ULONG size, ULONG attributes, APTR userData)
{
    (void)userData; /* the record, whose library base leads to exec */
    return AllocMem(size, attributes);
}

void FreeMemInternal(APTR memory, ULONG size, APTR userData)
{
    (void)userData;
    FreeMem(memory, size);
}

/* ---- Zero fill ---- */

APTR memclr(APTR address, ULONG length)
{
    enum : ULONG { LINE = 32, SMALL = 64 };
    auto *at = static_cast<UBYTE *>(address);
    if (length == 0)
        return address;
    if (length >= SMALL) {
        if (reinterpret_cast<IPTR>(at) % LINE == 0) {
            const UQUAD zero = 0;
            for (ULONG line = length / LINE; line; line--, at += LINE) {
                __builtin_prefetch(at, 1);
                for (ULONG store = 0; store < LINE; store += sizeof(zero))
                    memcpy(at + store, &zero, sizeof(zero));
            }
        } else {
            ULONG head = LINE - reinterpret_cast<IPTR>(at) % LINE;
            clear_words(at, head);
            at += head;
            length -= head;
            for (ULONG line = length / LINE; line; line--, at += LINE) {
                __builtin_prefetch(at, 1);
                for (ULONG store = 0; store < LINE; store += BLOCK_WORD)
                    write_word(at + store, 0);
            }
        }
        length %= LINE;
    }
    __builtin_prefetch(at, 1);
    clear_words(at, length);
    return address;
}

/* ---- Records ---- */

ULONG PK_CreateHandleA(AllocatorData *data, TagItem *tags, PoolkeepBase *base)
{
    ENTRY("PK_CreateHandleA", "0x%p, 0x%p", data, tags);
    if (!data) {
        ERROR("PK_CreateHandleA", "- PK_CreateHandleA() called with NULL AllocatorData");
        EXIT_ULONG("PK_CreateHandleA", ERROR_REQUIRED_ARG_MISSING);
        return ERROR_REQUIRED_ARG_MISSING;
    }

    /* The tags in their order; 16-bit settings keep the low 16 bits. */
    ULONG size = GetTagData(PKA_Size, POOL_DEFAULT_SIZE, tags);
    data->Barier = GetTagData(PKA_Barier, 0, tags);
    ULONG full = GetTagData(PKA_Full, 0, tags);
    data->Attrs = GetTagData(PKA_Attrs, MEMF_PUBLIC, tags);
    data->Quiet = static_cast<UWORD>(GetTagData(PKA_Quiet, 0, tags));
    ULONG wall = GetTagData(PKA_Wall, 0, tags);
    data->Check = static_cast<UWORD>(GetTagData(PKA_Check, 1, tags));
    data->SysDebug = static_cast<UWORD>(GetTagData(PKA_SysDebug, 0, tags));
    data->Altivec = static_cast<UWORD>(GetTagData(PKA_Altivec, 0, tags));
    data->Keep = static_cast<LONG>(GetTagData(PKA_Keep, 1, tags));
    data->TS = static_cast<UWORD>(GetTagData(PKA_TS, (data->Attrs & MEMF_SEM_PROTECTED) ? 1 : 0, tags));
    data->PoolOnly = static_cast<UWORD>(GetTagData(PKA_PoolOnly, 0, tags));
    data->AllocFunc =
        reinterpret_cast<AllocatorAllocFunc>(GetTagData(PKA_AllocFunc, reinterpret_cast<IPTR>(AllocMemInternal), tags));
    data->FreeFunc =
        reinterpret_cast<AllocatorFreeFunc>(GetTagData(PKA_FreeFunc, reinterpret_cast<IPTR>(FreeMemInternal), tags));
    data->UserData = reinterpret_cast<APTR>(GetTagData(PKA_UserData, reinterpret_cast<IPTR>(data), tags));
    data->Base = base;

    /* Walls keep the blocks' alignment: an even number of words, a multiple of 4 with
     * Altivec. A wall or pool size that no longer fits 32 bits after the rounding or the
     * pools' extra is refused below, never wrapped (it is stored as 0). */
    UQUAD roundedWall = wall;
    if (wall) {
        ULONG grain = data->Altivec ? BLOCK_ALIGN_ALTIVEC / BLOCK_WORD : BLOCK_ALIGN / BLOCK_WORD;
        roundedWall = (roundedWall + grain - 1) & ~UQUAD(grain - 1);
    }
    const UQUAD poolSize = UQUAD(size) + POOL_SIZE_EXTRA;
    const bool fits = roundedWall <= 0xFFFFFFFFu && poolSize <= 0xFFFFFFFFu;
    wall = roundedWall <= 0xFFFFFFFFu ? static_cast<ULONG>(roundedWall) : 0;
    data->Wall = static_cast<LONG>(wall);
    data->Lock = 0;
    data->Size = poolSize <= 0xFFFFFFFFu ? static_cast<ULONG>(poolSize) : 0;
    data->Full = static_cast<LONG>(full + 2 * BLOCK_WORD * wall + block_overhead(data->Altivec));

    INFO("PK_CreateHandleA", "- Atempt to initialize AllocatorData 0x%p", data);
    INFO("PK_CreateHandleA",
         "- [Size: %ld Barier: %ld Full: %ld Wall: %ld (%ld bytes) Keep: %ld Attrs: 0x%lx Quiet: %s Check: %s "
         "SysDebug: %s Altivec: %s TS: %s]",
         static_cast<LONG>(data->Size), static_cast<LONG>(data->Barier), data->Full, data->Wall,
         static_cast<LONG>(wall_bytes(data)), data->Keep, data->Attrs, PK_BOOLSTR(data->Quiet),
         PK_BOOLSTR(data->Check), PK_BOOLSTR(data->SysDebug), PK_BOOLSTR(data->Altivec), PK_BOOLSTR(data->TS));

    clear_lists(data);
    ULONG result = ERROR_NO_FREE_STORE;
    PoolHandle *handle = NULL;
    if (fits)
        handle = create_handle(data);
    else
        ERROR("PK_CreateHandleA", "- Invalid pool size/barier");
    if (handle) {
        append_empty(data, handle);
        if (data->Barier == 0) {
            /* The first block's space less the total of a zero-byte request and a reserve. */
            QUAD barier = QUAD(data->Size - pool_used_bytes(handle->Pool)) - BARIER_RESERVE -
                          QUAD(block_total(0, wall, data->Altivec));
            if (barier > 0)
                data->Barier = static_cast<ULONG>(barier);
            else
                ERROR("PK_CreateHandleA", "- Invalid pool size/barier");
        }
        if (data->Barier != 0)
            result = 0;
    }
    if (result != 0) {
        ERROR("PK_CreateHandleA", "- AllocatorData 0x%p initialize failed with errorcode %lu", data, result);
        PK_DeleteHandle(data, base);
    }
    EXIT_ULONG("PK_CreateHandleA", result);
    return result;
}

BOOL PK_DeleteHandle(AllocatorData *data, PoolkeepBase *base)
{
    (void)base;
    ENTRY("PK_DeleteHandle", "0x%p", data);
    if (!data) {
        EXIT_BOOL("PK_DeleteHandle", FALSE);
        return FALSE;
    }
    INFO("PK_DeleteHandle", "- Atempt to dispose AllocatorData 0x%p", data);
    if (data->TS)
        lock_record(data);
    delete_listed_handles(data, "PK_DeleteHandle", false);
    /* Clearing the record also frees its lock. */
    if (data->TS) {
        HostTsanMutexPreUnlock(&data->Lock);
        HostTsanMutexPostUnlock(&data->Lock);
    }
    memclr(data, sizeof(*data));
    EXIT_BOOL("PK_DeleteHandle", TRUE);
    return TRUE;
}

BOOL PK_FlushHandle(AllocatorData *data, PoolkeepBase *base)
{
    (void)base;
    ENTRY("PK_FlushHandle", "0x%p", data);
    if (!data) {
        EXIT_BOOL("PK_FlushHandle", FALSE);
        return FALSE;
    }
    INFO("PK_FlushHandle", "- Atempt to flush AllocatorData 0x%p", data);
    if (data->TS)
        lock_record(data);

    /* An empty pool is kept rather than one with blocks in it. */
    PoolHandle *kept = NULL;
    for (ULONG listId = 0; listId < AHID_Count && !kept; listId++)
        kept = take_head(data, listId);
    if (!kept)
        ERROR("PK_FlushHandle", "- All lists in 0x%p empty on flush", data);

    delete_listed_handles(data, "PK_FlushHandle", true); /* its blocks go with the flush: no warning */
    clear_lists(data);

    if (kept) {
        pool_clear_signature(kept->Pool);
        init_memory_pool(data->Size, kept->Pool);
        kept->Count = 0;
        append_empty(data, kept);
    }
    if (data->TS)
        unlock_record(data);
    EXIT_BOOL("PK_FlushHandle", TRUE);
    return TRUE;
}

void PK_LockHandle(AllocatorData *data, BOOL lock, PoolkeepBase *base)
{
    (void)base;
    ENTRY("PK_LockHandle", "0x%p, %s", data, PK_BOOLSTR(lock));
    if (lock)
        lock_record(data);
    else
        unlock_record(data);
    EXIT_VOID("PK_LockHandle");
}

BOOL PK_Dump(AllocatorData *data, PoolkeepBase *base)
{
    (void)base;
    ENTRY("PK_Dump", "0x%p", data);
    if (!data) {
        EXIT_BOOL("PK_Dump", FALSE);
        return FALSE;
    }
    if (data->TS)
        lock_record(data);
    _DDPrintf("* Dump <0x%p> [Size: %ld Barier: %ld Full: %ld Wall: %ld (%ld bytes) Keep: %ld Attrs: 0x%lx Quiet: %s "
              "Check: %s SysDebug: %s Altivec: %s]\n",
              data, static_cast<LONG>(data->Size), static_cast<LONG>(data->Barier), data->Full, data->Wall,
              static_cast<LONG>(wall_bytes(data)), data->Keep, data->Attrs, PK_BOOLSTR(data->Quiet),
              PK_BOOLSTR(data->Check), PK_BOOLSTR(data->SysDebug), PK_BOOLSTR(data->Altivec));
    for (ULONG listId = 0; listId < AHID_Count; listId++) {
        _DDPrintf("- %d[%d]\n", static_cast<LONG>(listId), static_cast<LONG>(data->Counts[listId]));
        for (PoolHandle *handle = list_head(data, listId); handle; handle = handle_next(handle))
            _DDPrintf("| <0x%p> [Allocations: %ld Free: %ld Largest: %ld]\n", handle, handle->Count,
                      pool_free_bytes(data, handle), pool_largest(handle));
    }
    _DDPrintf("* End <0x%p>\n", data);
    if (data->TS)
        unlock_record(data);
    EXIT_BOOL("PK_Dump", TRUE);
    return TRUE;
}

/* ---- Allocation calls ---- */

APTR PK_Allocate(AllocatorData *data, ULONG size, PoolkeepBase *base)
{
    (void)base;
    ENTRY("PK_Allocate", "0x%p, %ld", data, static_cast<LONG>(size));
    UQUAD total = block_total(size, record_wall(data), data->Altivec);
    /* A block of the full size or none: a total beyond 32 bits cannot be asked for. */
    if (size == 0 || total > 0xFFFFFFFFu) {
        EXIT_APTR("PK_Allocate", NULL);
        return NULL;
    }

    if (data->TS)
        lock_record(data);
    APTR block = NULL;
    if (total <= data->Barier && !data->SysDebug)
        block = pool_block(data, size, static_cast<ULONG>(total));
    if (!block && !data->PoolOnly)
        block = system_block(data, size, static_cast<ULONG>(total));
    if (data->TS)
        unlock_record(data);

    if (block && !data->PoolOnly && (data->Attrs & MEMF_CLEAR))
        memclr(block, size);
    EXIT_APTR("PK_Allocate", block);
    return block;
}

APTR PK_Callocate(AllocatorData *data, ULONG count, ULONG size, PoolkeepBase *base)
{
    ENTRY("PK_Callocate", "0x%p, %ld, %ld", data, static_cast<LONG>(count), static_cast<LONG>(size));
    UQUAD bytes = UQUAD(count) * size;
    APTR block = NULL;
    if (bytes <= 0xFFFFFFFFu) {
        block = PK_Allocate(data, static_cast<ULONG>(bytes), base);
        bool clearedAlready = !data->PoolOnly && (data->Attrs & MEMF_CLEAR);
        if (block && !clearedAlready)
            memclr(block, static_cast<ULONG>(bytes));
    }
    EXIT_APTR("PK_Callocate", block);
    return block;
}

BlockHeader *PK_Mem2Header(AllocatorData *data, APTR block, PoolkeepBase *base)
{
    (void)base;
    ENTRY("PK_Mem2Header", "0x%p, 0x%p", data, block);
    BlockHeader *header = block ? find_header(data, block, NULL) : NULL;
    EXIT_APTR("PK_Mem2Header", header);
    return header;
}

APTR PK_Reallocate(AllocatorData *data, APTR block, ULONG size, PoolkeepBase *base)
{
    ENTRY("PK_Reallocate", "0x%p, 0x%p, %ld", data, block, static_cast<LONG>(size));
    APTR result = NULL;
    if (!block) {
        result = PK_Allocate(data, size, base);
    } else if (size == 0) {
        PK_Free(data, block, base);
    } else {
        ULONG oldSize = block_user_size(data, find_header(data, block, NULL)->Size);
        if (oldSize == size) {
            result = block;
        } else {
            result = PK_Allocate(data, size, base);
            if (result) {
                memcpy(result, block, oldSize < size ? oldSize : size);
                PK_Free(data, block, base);
            }
        }
    }
    EXIT_APTR("PK_Reallocate", result);
    return result;
}

namespace {

/* PK_Free with its entry and exit lines; the printing calls stay off the untraced path,
 * so that freeing NULL, which programs do often, saves no registers. */
__attribute__((noinline, cold)) void traced_free(AllocatorData *data, APTR block)
{
    ENTRY("PK_Free", "0x%p, 0x%p", data, block);
    if (block)
        release_block(data, block);
    EXIT_VOID("PK_Free");
}

} // namespace

void PK_Free(AllocatorData *data, APTR block, PoolkeepBase *base)
{
    (void)base;
    if (CheckDebugLevel(DEBUG_CALLS)) {
        traced_free(data, block);
        return;
    }
    if (block)
        release_block(data, block);
}
