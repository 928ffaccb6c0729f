/* The frame's tag-list calls LIB_QueryA and LIB_SetA (the library-wide debug level and
 * the primitive capability), its create and dispose steps, and this product's hooks. */
#include <libraries/poolkeep.h>

#include "debug.h"
#include "library.h"
#include "pmx/pmx.h"

#define FRAME_FILE "functions"

BOOL OrvaneLib_Create(struct PoolkeepBase *base)
{
    PK_TRACE_ENTRY(PK_TAG_POOLKEEP, FRAME_FILE, "OrvaneLib_Create", "0x%p", base);
    PK_TRACE_EXIT_BOOL(PK_TAG_POOLKEEP, FRAME_FILE, "OrvaneLib_Create", TRUE);
    return TRUE;
}

/* Runs on every expunge attempt, refused ones and a failed initialisation included, so
 * it must hold whatever state the base is in. */
BOOL OrvaneLib_Dispose(struct PoolkeepBase *base)
{
    PK_TRACE_ENTRY(PK_TAG_POOLKEEP, FRAME_FILE, "OrvaneLib_Dispose", "0x%p", base);
    PK_TRACE_EXIT_BOOL(PK_TAG_POOLKEEP, FRAME_FILE, "OrvaneLib_Dispose", TRUE);
    return TRUE;
}

ULONG OrvaneLib_HandleQueryTagItem(struct PoolkeepBase *, struct TagItem *) { return 0; }

ULONG OrvaneLib_HandleSetTagItem(struct PoolkeepBase *, struct TagItem *) { return 0; }

BOOL LIB_Create(struct PoolkeepBase *base)
{
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_Create", "0x%p", base);
    LIB_SetupPMX(FRAME_MODULE_NAME, 0xFFFFFFFF);
    const BOOL created = OrvaneLib_Create(base);
    PK_TRACE_EXIT_BOOL(PK_TAG_FRAME, FRAME_FILE, "LIB_Create", created);
    return created;
}

BOOL LIB_Dispose(struct PoolkeepBase *base)
{
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_Dispose", "0x%p", base);
    const BOOL disposed = OrvaneLib_Dispose(base);
    PK_TRACE_EXIT_BOOL(PK_TAG_FRAME, FRAME_FILE, "LIB_Dispose", disposed);
    return disposed;
}

/* Walks a tag list of LIB_QueryA or LIB_SetA between its entry and exit traces. Items
 * are handled in list order, so an item sees what earlier items of the same list did;
 * TAG_MORE, TAG_SKIP and TAG_IGNORE are followed as utility.library defines them. An
 * item that `handle` does not know goes to `hook`, and is reported if that does not
 * take it either. */
template <typename Handle>
static void walk_library_tags(struct PoolkeepBase *base, CONST_STRPTR function, struct TagItem *tags, Handle handle,
                              ULONG (*hook)(struct PoolkeepBase *, struct TagItem *))
{
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, function, "0x%p", tags);
    if (tags == NULL) {
        PK_WARNING(PK_TAG_FRAME, FRAME_FILE, function, "\t* <NULL>");
        PK_TRACE_EXIT_VOID(PK_TAG_FRAME, FRAME_FILE, function);
        return;
    }
    struct TagItem *state = tags, *item;
    while ((item = NextTagItem(&state)) != NULL) {
        if (!handle(item) && !hook(base, item))
            PK_WARNING(PK_TAG_FRAME, FRAME_FILE, function, "\t* Unknown tag type 0x%lx [0x%lx]", item->ti_Tag,
                       (ULONG)item->ti_Data);
    }
    PK_TRACE_EXIT_VOID(PK_TAG_FRAME, FRAME_FILE, function);
}

/* The value fields are written in the caller's list. */
void LIB_QueryA(struct PoolkeepBase *base, struct TagItem *tags)
{
    walk_library_tags(
        base, "LIB_QueryA", tags,
        [](struct TagItem *item) {
            switch (item->ti_Tag) {
            case LIBA_DebugLevel:
                item->ti_Data = GetDebugLevel();
                PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_QueryA", "\t* Query debug level <0x%lx>", (ULONG)item->ti_Data);
                return true;
            case LIBA_PMX:
                item->ti_Data = LIB_QueryPMX();
                PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_QueryA", "\t* Query PMX <0x%lx>", (ULONG)item->ti_Data);
                return true;
            }
            return false;
        },
        OrvaneLib_HandleQueryTagItem);
}

void LIB_SetA(struct PoolkeepBase *base, struct TagItem *tags)
{
    walk_library_tags(
        base, "LIB_SetA", tags,
        [](struct TagItem *item) {
            switch (item->ti_Tag) {
            case LIBA_DebugLevel:
                /* Announced under the old level, which the new one then replaces. */
                PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_SetA", "\t* Set debug level to <0x%lx>", (ULONG)item->ti_Data);
                SetDebugLevel((ULONG)item->ti_Data);
                return true;
            case LIBA_PMX:
                PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_SetA", "\t* Set PMX <0x%lx>", (ULONG)item->ti_Data);
                LIB_SetupPMX(FRAME_MODULE_NAME, (ULONG)item->ti_Data);
                return true;
            }
            return false;
        },
        OrvaneLib_HandleSetTagItem);
}
