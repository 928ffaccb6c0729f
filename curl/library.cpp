/* The library frame of curl.library: what the loader finds in the file (the native-
 * object mark, the resident tag, the init table), the shared base that LibInit
 * completes, the per-task bases that LIB_Open makes on a task's first open (a copy of
 * the vectors and the base, and the task's instance: a relocated copy of the object's
 * initial image), initdata and uninitdata, which start and end an instance inside its
 * own copy, LIB_Close with the teardown and the delayed expunge.
 *
 * The standard vectors always run on the shared load's code, so a close never unmaps the
 * code it runs in; the native entries of a per-task base lead into the task's copy.
 * Bases, counts and the list of per-task bases change with task switching disabled. */
#include <stdlib.h>

#include <dos/dos.h>
#include <hostos/prim.h>

#include "ctors.h"
#include "entries.h"
#include "instance.h"
#include "library.h"

/* Started as a program, the file ends at once with the status -1. */
HOSTOS_NO_EXECUTE(NoExecute)

/* The platform's mark of a native library object. */
extern "C" HOSTOS_EXPORT const ULONG __abox__ = 1;

/* ---- Instance variables ---- */

CURL_HIDDEN struct ExecBase *SysBase;
CURL_HIDDEN struct Library *DOSBase;

/* ---- What the loader reads ---- */

static const char LibName[] = "curl.library";
static const char LibIdString[] = "curl.library 1.0 (12.02.08)\r\n";

enum : UBYTE { LIB_VERSION = 1 };
enum : UWORD { LIB_REVISION = 0 };

static struct Library *LibInit(struct Library *library, BPTR segList, struct ExecBase *sysBase);

/* The allocator record of every instance: guard walls of 8 longwords, checked at every
 * free, and 16-byte aligned blocks, as malloc must give them on this host. */
static struct TagItem PoolTags[] = {
    {PKA_Wall, 8},
    {PKA_Check, 1},
    {PKA_Altivec, 1},
    {TAG_DONE, 0},
};

__attribute__((used)) const struct LibInitTable CurlLibInitStruct = {
    sizeof(struct LibBase),
    CurlLibFuncTable,
    NULL,
    LibInit,
};

__attribute__((used)) const struct Resident CurlLibResident = {
    RTC_MATCHWORD,
    const_cast<struct Resident *>(&CurlLibResident),
    (APTR)(&CurlLibResident + 1),
    RTF_AUTOINIT | RTF_EXTENDED | RTF_PPC,
    LIB_VERSION,
    NT_LIBRARY,
    0,
    const_cast<char *>(LibName),
    const_cast<char *>(LibIdString),
    (APTR)&CurlLibInitStruct,
    LIB_REVISION,
    NULL,
};

/* ---- The shared load's own state ----
 *
 * Filled by LibInit while it takes the initial image, so every copy holds the shared
 * load's values in it; only the shared load's code (the standard vectors) ever reads it. */
static struct InitialImage SharedImage;

#define TRACE(...) NewRawDoFmt(__VA_ARGS__)

static LONG open_count(const struct LibBase *base) { return base->LibNode.lib_OpenCnt; }

static ULONG vectors_and_base(const struct LibBase *base)
{
    return (ULONG)base->LibNode.lib_NegSize + base->LibNode.lib_PosSize;
}

static UBYTE *vectors_start(struct LibBase *base) { return reinterpret_cast<UBYTE *>(base) - base->LibNode.lib_NegSize; }

/* The load bias of a per-task base's copy, from its data base. */
static IPTR copy_bias(const struct LibBase *base)
{
    return (IPTR)base->DataSeg - DATA_BASE_BIAS - SharedImage.layout.dataStart;
}

/* A function of the shell as it is in a copy. */
template <typename F>
static F in_copy(IPTR bias, F function)
{
    return reinterpret_cast<F>(copy_address(&SharedImage, bias, reinterpret_cast<const void *>(function)));
}

/* The native entries of a per-task base lead into its copy; the four standard vectors
 * stay on the shared load. */
static void point_native_vectors(struct LibBase *base, IPTR bias)
{
    auto *slot = reinterpret_cast<struct LibVector *>(base);
    const ULONG vectors = base->LibNode.lib_NegSize / sizeof(struct LibVector);
    for (ULONG k = -LIB_USERDEF / LIB_LVO_STEP; k <= vectors; ++k)
        if (image_contains(&SharedImage, (IPTR)slot[-(LONG)k].lv_Function))
            slot[-(LONG)k].lv_Function = copy_address(&SharedImage, bias, slot[-(LONG)k].lv_Function);
}

/* What follows uninitdata: the copy's own finalisers, as an unload would run them, then
 * the copy and the block go. */
static void discard_instance(struct LibBase *base)
{
    const IPTR bias = copy_bias(base);
    copy_run_finalisers(&SharedImage, bias);
    copy_destroy(&SharedImage, bias);
    FreeVec(vectors_start(base));
}

static struct Library *LibInit(struct Library *library, BPTR segList, struct ExecBase *sysBase)
{
    auto *base = reinterpret_cast<struct LibBase *>(library);
    TRACE("LibInit: LibBase 0x%p SegList 0x%p SBase 0x%p\n", RAWFMTFUNC_SERIAL, NULL, base, (void *)segList, sysBase);
    const char *why = NULL;
    if (!image_take(segList, &SharedImage, &why)) {
        TRACE("LibInit: no instances can be made: %s\n", RAWFMTFUNC_SERIAL, NULL, why);
        FreeMem(vectors_start(base), vectors_and_base(base));
        return NULL;
    }
    base->SegList = segList;
    base->SBase = sysBase;
    base->DataSeg = SharedImage.image;
    base->DataSize = SharedImage.size;
    base->Parent = NULL;
    NewMinList(&base->ChildList);
    return library;
}

extern "C" ULONG initdata(struct LibBase *base)
{
    const APTR saved = get_opener_data();
    set_opener_data_of(base);
    TaskBase = base;
    SysBase = base->SBase;
    ULONG result = 0;
    DOSBase = OpenLibrary("dos.library", 36);
    if (DOSBase != NULL)
        PoolkeepBase = OpenLibrary("poolkeep.library", 0);
    if (PoolkeepBase != NULL) {
        typedef ULONG (*CreateFunc)(struct AllocatorData *, struct TagItem *, struct PoolkeepBase *);
        if (pk_vector<CreateFunc>(LVO_PK_CreateHandleA)(&OpenerPool, PoolTags, pk_base()) != 0) {
            CloseLibrary(PoolkeepBase);
            PoolkeepBase = NULL;
        } else {
            result = run_constructors() && runtime_start_openssl();
        }
    }
    restore_opener_data(saved);
    return result;
}

extern "C" void uninitdata(struct LibBase *base)
{
    const APTR saved = get_opener_data();
    set_opener_data_of(base);
    TRACE("uninitdata\n", RAWFMTFUNC_SERIAL, NULL);
    run_destructors();
    runtime_cleanup();
    if (DOSBase != NULL) {
        CloseLibrary(DOSBase);
        DOSBase = NULL;
    }
    if (PoolkeepBase != NULL) {
        typedef BOOL (*DeleteFunc)(struct AllocatorData *, struct PoolkeepBase *);
        pk_vector<DeleteFunc>(LVO_PK_DeleteHandle)(&OpenerPool, pk_base());
        CloseLibrary(PoolkeepBase);
        PoolkeepBase = NULL;
    }
    restore_opener_data(saved);
}

static BPTR ExpungeLibBase(struct LibBase *base)
{
    TRACE("LIB_Expunge: LibBase 0x%p <%s> OpenCount %ld Parent %p\n", RAWFMTFUNC_SERIAL, NULL, base,
          base->LibNode.lib_Node.ln_Name, open_count(base), base->Parent);
    Forbid();
    if (base->Parent != NULL) {
        if (open_count(base) != 0) {
            base->LibNode.lib_Flags |= LIBF_DELEXP;
            Permit();
            return 0;
        }
        Remove(reinterpret_cast<struct Node *>(&base->Child.ChildNode));
        Permit();
        in_copy(copy_bias(base), uninitdata)(base);
        discard_instance(base);
        return 0;
    }
    if (open_count(base) != 0) {
        TRACE("LIB_Expunge: set LIBF_DELEXP\n", RAWFMTFUNC_SERIAL, NULL);
        base->LibNode.lib_Flags |= LIBF_DELEXP;
        Permit();
        return 0;
    }
    TRACE("LIB_Expunge: remove the library\n", RAWFMTFUNC_SERIAL, NULL);
    Remove(&base->LibNode.lib_Node);
    Permit();
    TRACE("LIB_Expunge: free the library\n", RAWFMTFUNC_SERIAL, NULL);
    const BPTR segList = base->SegList;
    image_release(&SharedImage);
    FreeMem(vectors_start(base), vectors_and_base(base));
    TRACE("LIB_Expunge: return Segment 0x%p to ramlib\n", RAWFMTFUNC_SERIAL, NULL, (void *)segList);
    return segList;
}

/* A task's first open makes its per-task base and instance; later opens only count. */
IPTR LIB_Open(void)
{
    auto *base = reinterpret_cast<struct LibBase *>(REG_A6);
    struct Task *task = FindTask(NULL);
    TRACE("LIB_Open: 0x%p <%s> OpenCount %ld Parent %p DataSeg %p DataSize %lu\n", RAWFMTFUNC_SERIAL, NULL, base,
          base->LibNode.lib_Node.ln_Name, open_count(base), base->Parent, base->DataSeg, base->DataSize);
    if (base->Parent != NULL)
        return 0;
    Forbid();
    for (auto *node = reinterpret_cast<struct MinNode *>(base->ChildList.mlh_Head); node->mln_Succ != NULL;
         node = node->mln_Succ) {
        auto *child = reinterpret_cast<struct LibBase *>(reinterpret_cast<UBYTE *>(node) -
                                                         offsetof(struct LibBase, Child.ChildNode));
        if (child->Child.OwnerTask == task && child->Child.OwnerID == task->tc_ETask->et_UniqueID) {
            child->LibNode.lib_Flags &= (UBYTE)~LIBF_DELEXP;
            child->LibNode.lib_OpenCnt++;
            Permit();
            return (IPTR)child;
        }
    }
    base->LibNode.lib_OpenCnt++;
    auto *block = static_cast<UBYTE *>(AllocVec(vectors_and_base(base), MEMF_PUBLIC));
    const IPTR bias = block != NULL ? copy_create(&SharedImage) : 0;
    if (bias == 0) {
        FreeVec(block);
        base->LibNode.lib_OpenCnt--;
        Permit();
        return 0;
    }
    base->LibNode.lib_Flags &= (UBYTE)~LIBF_DELEXP;
    CopyMem(vectors_start(base), block, vectors_and_base(base));
    auto *child = reinterpret_cast<struct LibBase *>(block + base->LibNode.lib_NegSize);
    child->DataSeg = reinterpret_cast<APTR>(bias + SharedImage.layout.dataStart + DATA_BASE_BIAS);
    point_native_vectors(child, bias);
    copy_run_initialisers(&SharedImage, bias);
    if (!in_copy(bias, initdata)(child)) {
        in_copy(bias, uninitdata)(child);
        discard_instance(child);
        base->LibNode.lib_OpenCnt--;
        Permit();
        return 0;
    }
    child->Child.OwnerTask = task;
    child->Child.OwnerID = task->tc_ETask->et_UniqueID;
    child->LibNode.lib_OpenCnt = 1;
    child->Parent = base;
    AddTail(reinterpret_cast<struct List *>(&base->ChildList), reinterpret_cast<struct Node *>(&child->Child.ChildNode));
    Permit();
    return (IPTR)child;
}

/* A task's last close tears its instance down at once; the shared base then counts one
 * task less and goes if an expunge was asked for. */
IPTR LIB_Close(void)
{
    auto *base = reinterpret_cast<struct LibBase *>(REG_A6);
    TRACE("LIB_Close: 0x%p <%s> OpenCount %ld Parent %p\n", RAWFMTFUNC_SERIAL, NULL, base,
          base->LibNode.lib_Node.ln_Name, open_count(base), base->Parent);
    BPTR result = 0;
    if (base->Parent != NULL) {
        Forbid();
        if (--base->LibNode.lib_OpenCnt > 0) {
            Permit();
            return 0;
        }
        struct LibBase *shared = base->Parent;
        ExpungeLibBase(base);
        Permit();
        base = shared;
    }
    Forbid();
    if (--base->LibNode.lib_OpenCnt == 0 && (base->LibNode.lib_Flags & LIBF_DELEXP)) {
        TRACE("LIB_Close: LIBF_DELEXP set\n", RAWFMTFUNC_SERIAL, NULL);
        result = ExpungeLibBase(base);
    }
    Permit();
    TRACE("LIB_Close: done\n", RAWFMTFUNC_SERIAL, NULL);
    return result;
}

IPTR LIB_Expunge(void)
{
    auto *base = reinterpret_cast<struct LibBase *>(REG_A6);
    TRACE("LIB_Expunge:\n", RAWFMTFUNC_SERIAL, NULL);
    return ExpungeLibBase(base);
}

IPTR LIB_Reserved(void)
{
    TRACE("LIB_Reserved:\n", RAWFMTFUNC_SERIAL, NULL);
    return 0;
}
