/* The library frame: what the loader finds in the file (the native-object mark, the
 * resident tag, the init table and the function table), initialisation, the standard
 * vectors Open, Close, Expunge and Query, and the delayed expunge.
 *
 * One base serves every opener. The platform calls the standard vectors one at a time,
 * so the open count and the flags need no lock here; only unlinking the base from the
 * system list is done with task switching disabled. The standard vectors follow the
 * register convention: they take their arguments from the calling thread's register
 * block (a6 the base; Query also d0 the tag and a0 the result cell) at entry. */
#include <exec/exec.h>
#include <hostos/prim.h>
#include <utility/tagitem.h>

#include "debug.h"
#include "library.h"
#include "poolkeep.h"

#define FRAME_FILE "library"

/* ---- Started as a program, the file does nothing ----
 *
 * The object carries a program interpreter and NoExecute___ as its entry point, so
 * running the file ends at once with the status -1 (255). */
HOSTOS_NO_EXECUTE(NoExecute___)

/* The platform's mark of a native library object. */
extern "C" HOSTOS_EXPORT const ULONG __abox__ = 1;

/* ---- What the loader reads ---- */

static const char LibName[] = "poolkeep.library";
static const char LibIdString[] = "poolkeep.library (MorphOS) 0.10 (06.09.2007)\n\r";
static const char LibDescription[] = "Orvane - Support Module";
static const char LibAuthor[] = "Orvane";

enum : UWORD { LIB_REVISION = 10 };
enum : UBYTE { LIB_VERSION = 0 };

static IPTR LIB_Open(void);
static IPTR LIB_Close(void);
static IPTR LIB_Expunge(void);
static IPTR LIB_Query(void);
static struct Library *LIB_Init(struct Library *library, BPTR segList, struct ExecBase *sysBase);

__attribute__((used)) const struct TagItem SupportLib_QueryTags[] = {
    {0x81001000, (IPTR)LibName},
    {0x81001002, (IPTR)LibDescription},
    {0x81001004, (IPTR)LibAuthor},
    {TAG_DONE, 0},
};

__attribute__((used)) const struct TagItem __QueryTags[] = {
    {0x8100100A, 1},
    {0x8100100E, 1},
    {0x8100100F, 2},
    {TAG_MORE, (IPTR)SupportLib_QueryTags},
};

__attribute__((used)) const IPTR LibraryFuncTable[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    (IPTR)LIB_Open,
    (IPTR)LIB_Close,
    (IPTR)LIB_Expunge,
    (IPTR)LIB_Query,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_32BIT_NATIVE,
    (IPTR)LIB_QueryA,
    (IPTR)LIB_SetA,
    (IPTR)PK_CreateHandleA,
    (IPTR)PK_DeleteHandle,
    (IPTR)PK_FlushHandle,
    (IPTR)PK_LockHandle,
    (IPTR)PK_Allocate,
    (IPTR)PK_Callocate,
    (IPTR)PK_Reallocate,
    (IPTR)PK_Free,
    (IPTR)PK_Mem2Header,
    (IPTR)PK_Dump,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};
static_assert(sizeof(LibraryFuncTable) / sizeof(LibraryFuncTable[0]) == 22, "4 standard and 12 native vectors");

__attribute__((used)) const struct LibInitTable LibInitStruct = {
    sizeof(struct PoolkeepBase),
    LibraryFuncTable,
    NULL,
    LIB_Init,
};

__attribute__((used)) const struct Resident LibResident = {
    RTC_MATCHWORD,
    const_cast<struct Resident *>(&LibResident),
    (APTR)(&LibResident + 1),
    RTF_AUTOINIT | RTF_EXTENDED | RTF_PPC,
    LIB_VERSION,
    NT_LIBRARY,
    0,
    const_cast<char *>(LibName),
    const_cast<char *>(LibIdString),
    (APTR)&LibInitStruct,
    LIB_REVISION,
    const_cast<struct TagItem *>(__QueryTags),
};

/* ---- Initialisation, open, close, expunge ---- */

static struct PoolkeepBase *frame_base(void) { return reinterpret_cast<struct PoolkeepBase *>(REG_A6); }

static LONG open_count(const struct PoolkeepBase *base) { return base->LibNode.lib_OpenCnt; }

/* The base block as the loader made it: the vectors below the base, the record above. */
static void free_base(struct PoolkeepBase *base)
{
    const UWORD negative = base->LibNode.lib_NegSize, positive = base->LibNode.lib_PosSize;
    FreeMem(reinterpret_cast<UBYTE *>(base) - negative, (ULONG)negative + positive);
}

/* All three are opened whatever the earlier results; what did open stays open. */
static BOOL LIB_OpenLibraries(struct PoolkeepBase *base)
{
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_OpenLibraries", "0x%p", base);
    base->DOSBase = OpenLibrary("dos.library", 40);
    base->IntuitionBase = OpenLibrary("intuition.library", 40);
    base->UtilityBase = OpenLibrary("utility.library", 40);
    if (base->DOSBase == NULL || base->IntuitionBase == NULL || base->UtilityBase == NULL) {
        PK_ERROR(PK_TAG_FRAME, FRAME_FILE, "LIB_OpenLibraries", "- DOSBase(0x%p) IntuitionBase(0x%p) UtilityBase(0x%p)",
                 base->DOSBase, base->IntuitionBase, base->UtilityBase);
        PK_TRACE_EXIT_BOOL(PK_TAG_FRAME, FRAME_FILE, "LIB_OpenLibraries", FALSE);
        return FALSE;
    }
    PK_TRACE_EXIT_BOOL(PK_TAG_FRAME, FRAME_FILE, "LIB_OpenLibraries", TRUE);
    return TRUE;
}

/* CloseLibrary ignores NULL, so the fields go as they are; they are not cleared. */
static void LIB_CloseLibraries(struct PoolkeepBase *base)
{
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_CloseLibraries", "0x%p", base);
    CloseLibrary(base->UtilityBase);
    CloseLibrary(base->IntuitionBase);
    CloseLibrary(base->DOSBase);
    PK_TRACE_EXIT_VOID(PK_TAG_FRAME, FRAME_FILE, "LIB_CloseLibraries");
}

/* The loader has filled the header from the resident tag; a failure frees the base. */
static struct Library *LIB_Init(struct Library *library, BPTR segList, struct ExecBase *sysBase)
{
    auto *base = reinterpret_cast<struct PoolkeepBase *>(library);
    SetDebugLevel(__DefDebugLevel__);
    base->SegList = segList;
    base->SysBase = sysBase;
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_Init", "0x%p, 0x%p, 0x%p", base, (void *)segList, sysBase);
    if (LIB_OpenLibraries(base) && LIB_Create(base)) {
        PK_TRACE_EXIT_APTR(PK_TAG_FRAME, FRAME_FILE, "LIB_Init", base);
        return library;
    }
    /* The dispose hook runs even when the create hook never did. */
    LIB_Dispose(base);
    LIB_CloseLibraries(base);
    free_base(base);
    PK_TRACE_EXIT_APTR(PK_TAG_FRAME, FRAME_FILE, "LIB_Init", (void *)NULL);
    return NULL;
}

/* The dispose hook comes first, before the open count is looked at, on every attempt. */
static BPTR LibExpunge(struct PoolkeepBase *base)
{
    const BOOL disposed = LIB_Dispose(base);
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", "0x%p", base);
    PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", "- <%s> OpenCount %d", base->LibNode.lib_Node.ln_Name,
            open_count(base));
    if (open_count(base) != 0 || !disposed) {
        PK_ERROR(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", "- Failed <Cnt: '%d' Dispose: '%s'>", open_count(base),
                 PK_BOOLSTR(disposed));
        PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", "- Set LIBF_DELEXP");
        base->LibNode.lib_Flags |= LIBF_DELEXP;
        PK_TRACE_EXIT_APTR(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", (void *)NULL);
        return 0;
    }
    LIB_CloseLibraries(base);
    PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", "- Remove the library");
    Forbid();
    Remove(&base->LibNode.lib_Node);
    Permit();
    PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", "- Free the library");
    const BPTR segList = base->SegList;
    free_base(base);
    PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", "- Return segment 0x%p to ramlib", (void *)segList);
    PK_TRACE_EXIT_APTR(PK_TAG_FRAME, FRAME_FILE, "LibExpunge", (void *)segList);
    return segList;
}

/* Open never fails and does not look at the version asked for (d0). */
static IPTR LIB_Open(void)
{
    struct PoolkeepBase *base = frame_base();
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_Open", "0x%p", base);
    base->LibNode.lib_Flags &= (UBYTE)~LIBF_DELEXP;
    base->LibNode.lib_OpenCnt++;
    PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_Open", "- <%s> OpenCount %d", base->LibNode.lib_Node.ln_Name,
            open_count(base));
    PK_TRACE_EXIT_APTR(PK_TAG_FRAME, FRAME_FILE, "LIB_Open", base);
    return (IPTR)base;
}

/* The last close expunges when an expunge was asked for; the base may be gone after it. */
static IPTR LIB_Close(void)
{
    struct PoolkeepBase *base = frame_base();
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_Close", "0x%p", base);
    base->LibNode.lib_OpenCnt--;
    if (open_count(base) > 0) {
        PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_Close", "- Close() done");
    } else if (base->LibNode.lib_Flags & LIBF_DELEXP) {
        PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_Close", "- Set LIBF_DELEXP");
        const BPTR segList = LibExpunge(base);
        PK_TRACE_EXIT_ULONG(PK_TAG_FRAME, FRAME_FILE, "LIB_Close", segList);
        return segList;
    }
    PK_INFO(PK_TAG_FRAME, FRAME_FILE, "LIB_Close", "- <%s> OpenCount %d", base->LibNode.lib_Node.ln_Name,
            open_count(base));
    PK_TRACE_EXIT_ULONG(PK_TAG_FRAME, FRAME_FILE, "LIB_Close", 0);
    return 0;
}

static IPTR LIB_Expunge(void) { return LibExpunge(frame_base()); }

/* Looks a resident query tag up (following TAG_MORE); the cell is a host word, since
 * some values are addresses. An unknown tag leaves the cell alone. */
static IPTR LIB_Query(void)
{
    struct PoolkeepBase *base = frame_base();
    const Tag tag = (Tag)REG_D0;
    IPTR *cell = reinterpret_cast<IPTR *>(REG_A0);
    PK_TRACE_ENTRY(PK_TAG_FRAME, FRAME_FILE, "LIB_Query", "0x%p, 0x%lx", cell, tag);
    BOOL found = FALSE;
    if (base->UtilityBase != NULL) {
        const struct TagItem *item = FindTagItem(tag, __QueryTags);
        if (item != NULL) {
            *cell = item->ti_Data;
            found = TRUE;
        }
    }
    PK_TRACE_EXIT_BOOL(PK_TAG_FRAME, FRAME_FILE, "LIB_Query", found);
    return found;
}
