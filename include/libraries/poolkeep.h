/* poolkeep.library: what programs need to create and use allocator records.
 *
 * An allocator record (AllocatorData) belongs to the caller; the library fills it in
 * PK_CreateHandleA from a tag list and keeps its pools in three lists. Blocks handed out
 * start after a BlockHeader, optional zero pad words and the front guard wall.
 *
 * Alignment of user addresses on this host: a record created with PKA_Altivec gives
 * 16-byte aligned blocks (what malloc must give on x86-64); a plain record gives 8-byte
 * aligned blocks. */
#ifndef LIBRARIES_POOLKEEP_H
#define LIBRARIES_POOLKEEP_H

#include <exec/lists.h>
#include <exec/types.h>
#include <utility/tagitem.h>

/* Tags of PK_CreateHandleA. */
#define PKA_Size 0x80000001u     /* pool size less its management; default 0x100000 */
#define PKA_Barier 0x80000002u   /* largest total request served from pools; 0 = computed */
#define PKA_Full 0x80000003u     /* a pool whose largest free block is at or below the total of such a request is full */
#define PKA_Attrs 0x80000004u    /* exec memory attributes; default MEMF_PUBLIC */
#define PKA_Quiet 0x80000005u    /* no warning about live blocks when a pool goes */
#define PKA_Wall 0x80000006u     /* guard wall size in longwords */
#define PKA_Check 0x80000007u    /* fill walls at allocation and test them at release; default on */
#define PKA_SysDebug 0x80000008u /* every block from the allocation function */
#define PKA_Altivec 0x80000009u  /* 16-byte aligned blocks */
#define PKA_Keep 0x8000000Au     /* empty pools kept before an emptied one is disposed of; default 1 */
#define PKA_TS 0x8000000Bu       /* guard every call with the record's lock; default MEMF_SEM_PROTECTED of Attrs */
#define PKA_AllocFunc 0x800003E8u
#define PKA_FreeFunc 0x800003E9u
#define PKA_UserData 0x800003EAu /* last argument of both functions; default the record */
#define PKA_PoolOnly 0x800003EBu /* never fall back to the allocation function for a block */

/* Library tags of LIB_QueryA and LIB_SetA. */
#define LIBA_DebugLevel 0x00080001u
#define LIBA_PMX 0x00080002u

/* List ids of the pool lists of a record. */
enum {
    AHID_Empty = 0,   /* pools without live blocks */
    AHID_Partial = 1, /* pools whose largest free block is above the Full threshold */
    AHID_Full = 2,    /* pools whose largest free block was at or below it */
    AHID_Count = 3,
};

/* How a record obtains and gives back pools, pool handles and large blocks. */
typedef APTR (*AllocatorAllocFunc)(ULONG size, ULONG attributes, APTR userData);
typedef void (*AllocatorFreeFunc)(APTR memory, ULONG size, APTR userData);

struct PoolkeepBase;

struct AllocatorData {
    struct MinList Lists[AHID_Count]; /* indexed by list id */
    UWORD Counts[AHID_Count];         /* pool handles in each list */
    ULONG Size;                       /* bytes of every pool: PKA_Size + 3584 */
    ULONG Barier;                     /* largest total request served from pools (unsigned) */
    LONG Full;                        /* Full threshold: the total of a PKA_Full request */
    ULONG Attrs;
    LONG Wall;                        /* guard wall in longwords, after rounding */
    LONG Keep;
    UWORD Quiet;
    UWORD Check;
    UWORD SysDebug;
    UWORD Altivec;
    UWORD PoolOnly;
    UWORD TS;
    ULONG Lock;                       /* 0 free, all bits set held */
    struct PoolkeepBase *Base;
    AllocatorAllocFunc AllocFunc;
    AllocatorFreeFunc FreeFunc;
    APTR UserData;
};

/* One pool of a record, in one of its three lists. */
struct PoolHandle {
    struct MinNode Node;
    ULONG ListId;
    LONG Count; /* live blocks taken from this pool */
    APTR Pool;  /* the pool's memory, Size bytes */
};

/* In front of every block: the pool it came from (NULL for a block of the allocation
 * function) and its total size. The record is packed to the 4-byte grain of the block
 * layout, so the size is the word right below the zero pad words and the front wall. */
struct BlockHeader {
    struct PoolHandle *Owner;
    ULONG Size;
} __attribute__((packed, aligned(4)));

/* ---- Call helpers of the library's vectors: below this line ---- */

/* Vector offsets: the four standard vectors (-6 to -24), then the native entries. */
enum {
    LVO_LIB_QueryA = -30,
    LVO_LIB_SetA = -36,
    LVO_PK_CreateHandleA = -42,
    LVO_PK_DeleteHandle = -48,
    LVO_PK_FlushHandle = -54,
    LVO_PK_LockHandle = -60,
    LVO_PK_Allocate = -66,
    LVO_PK_Callocate = -72,
    LVO_PK_Reallocate = -78,
    LVO_PK_Free = -84,
    LVO_PK_Mem2Header = -90,
    LVO_PK_Dump = -96,
};

#ifdef __cplusplus
#include <exec/libcall.h>

/* Calls through an opened base: poolkeep::PK_Allocate(base, data, size) and so on. Each
 * entry gets its own arguments and then the base, as the library expects. */
namespace poolkeep {

inline struct PoolkeepBase *as_base(struct Library *base) { return reinterpret_cast<struct PoolkeepBase *>(base); }

/* The query vector in the register convention. The cell is a host word: some of the
 * values are addresses. TRUE when the tag is known; an unknown tag leaves the cell. */
inline BOOL LIB_Query(struct Library *base, ULONG tag, IPTR *cell)
{
    return (BOOL)LibCallReserved(base, tag, cell);
}
inline void LIB_QueryA(struct Library *base, struct TagItem *tags)
{
    LibCall<void (*)(struct PoolkeepBase *, struct TagItem *)>(base, LVO_LIB_QueryA)(as_base(base), tags);
}
inline void LIB_SetA(struct Library *base, struct TagItem *tags)
{
    LibCall<void (*)(struct PoolkeepBase *, struct TagItem *)>(base, LVO_LIB_SetA)(as_base(base), tags);
}
inline ULONG PK_CreateHandleA(struct Library *base, struct AllocatorData *data, struct TagItem *tags)
{
    return LibCall<ULONG (*)(struct AllocatorData *, struct TagItem *, struct PoolkeepBase *)>(
        base, LVO_PK_CreateHandleA)(data, tags, as_base(base));
}
inline BOOL PK_DeleteHandle(struct Library *base, struct AllocatorData *data)
{
    return LibCall<BOOL (*)(struct AllocatorData *, struct PoolkeepBase *)>(base, LVO_PK_DeleteHandle)(data,
                                                                                                   as_base(base));
}
inline BOOL PK_FlushHandle(struct Library *base, struct AllocatorData *data)
{
    return LibCall<BOOL (*)(struct AllocatorData *, struct PoolkeepBase *)>(base, LVO_PK_FlushHandle)(data,
                                                                                                  as_base(base));
}
inline void PK_LockHandle(struct Library *base, struct AllocatorData *data, BOOL lock)
{
    LibCall<void (*)(struct AllocatorData *, BOOL, struct PoolkeepBase *)>(base, LVO_PK_LockHandle)(data, lock,
                                                                                                as_base(base));
}
inline APTR PK_Allocate(struct Library *base, struct AllocatorData *data, ULONG size)
{
    return LibCall<APTR (*)(struct AllocatorData *, ULONG, struct PoolkeepBase *)>(base, LVO_PK_Allocate)(
        data, size, as_base(base));
}
inline APTR PK_Callocate(struct Library *base, struct AllocatorData *data, ULONG count, ULONG size)
{
    return LibCall<APTR (*)(struct AllocatorData *, ULONG, ULONG, struct PoolkeepBase *)>(base, LVO_PK_Callocate)(
        data, count, size, as_base(base));
}
inline APTR PK_Reallocate(struct Library *base, struct AllocatorData *data, APTR block, ULONG size)
{
    return LibCall<APTR (*)(struct AllocatorData *, APTR, ULONG, struct PoolkeepBase *)>(base, LVO_PK_Reallocate)(
        data, block, size, as_base(base));
}
inline void PK_Free(struct Library *base, struct AllocatorData *data, APTR block)
{
    LibCall<void (*)(struct AllocatorData *, APTR, struct PoolkeepBase *)>(base, LVO_PK_Free)(data, block,
                                                                                          as_base(base));
}
inline struct BlockHeader *PK_Mem2Header(struct Library *base, struct AllocatorData *data, APTR block)
{
    return LibCall<struct BlockHeader *(*)(struct AllocatorData *, APTR, struct PoolkeepBase *)>(
        base, LVO_PK_Mem2Header)(data, block, as_base(base));
}
inline BOOL PK_Dump(struct Library *base, struct AllocatorData *data)
{
    return LibCall<BOOL (*)(struct AllocatorData *, struct PoolkeepBase *)>(base, LVO_PK_Dump)(data, as_base(base));
}

} // namespace poolkeep
#endif

#endif
