/* The library frame of glyphora2.library: the resident tag, the creation of the one
 * shared base, the standard vectors Open, Close, Expunge and Reserved with the delayed
 * expunge, the set-up of every resource at the first open and its release, and the
 * thirteen native entries, which hand the engine context to the implementations.
 *
 * The platform calls the standard vectors one at a time, with task switching disabled.
 * The first open reads files and may wait inside its set-up, and a wait gives up that
 * exclusion; FrameLock keeps the vectors apart across such a wait, so a second opener
 * waits until the first set-up has finished or failed, and an expunge never releases
 * resources that a set-up is still building. */
#include <exec/exec.h>
#include <exec/semaphores.h>
#include <hostos/prim.h>
#include <utility/tagitem.h>

#include "engine.h"
#include "font.h"
#include "layout.h"
#include "library.h"
#include "pool.h"
#include "render.h"

/* Started as a program, the file does nothing. */
HOSTOS_NO_EXECUTE(GlrNoExecute)

/* The platform's mark of a native library object. */
extern "C" HOSTOS_EXPORT const ULONG __abox__ = 1;

struct GlrBase *GlrLibBase;

namespace {

const char LibName[] = "glyphora2.library";
const char LibIdString[] =
    "$VER: glyphora2.library 0.17 (12.11.2006) \"Glyphora\" [MorphOS, 603e] by the Glyphora developers\r\n";

enum : UWORD { LIB_REVISION = 17 };
enum : UBYTE { LIB_VERSION = 0 };

struct SignalSemaphore FrameLock;

/* The system libraries the engine needs, each NULL while not open. */
struct Library *DOSBase;
struct Library *UtilityBase;
struct Library *GfxBase;
struct Library *LayersBase;
struct Library *CyberGfxBase;
struct Library *LocaleBase;

struct RequiredLibrary {
    struct Library **base;
    CONST_STRPTR name;
    ULONG version;
    CONST_STRPTR failure;
};

/* Opened in this order; closed in the reverse order, after locale.library. */
const RequiredLibrary RequiredLibraries[] = {
    {&DOSBase, "dos.library", 50, "GLR2/InitResources(): Can't open dos.library v50+.\n"},
    {&UtilityBase, "utility.library", 50, "GLR2/InitResources(): Can't open utility.library v50+.\n"},
    {&GfxBase, "graphics.library", 50, "GLR2/InitResources(): Can't open graphics.library v50+.\n"},
    {&LayersBase, "layers.library", 39, "GLR2/InitResources(): Can't open layers.library v39+.\n"},
    {&CyberGfxBase, "cybergraphics.library", 50, "GLR2/InitResources(): Can't open cybergraphics.library v50+.\n"},
};

/* ---- Resources ---- */

BOOL InitResources(struct GlrBase *base)
{
    GlrLibBase = base;
    GlobalPoolSetup(TRUE);
    for (const RequiredLibrary &required : RequiredLibraries) {
        *required.base = OpenLibrary(required.name, required.version);
        if (*required.base == NULL) {
            NewRawDoFmt(required.failure, RAWFMTFUNC_SERIAL, NULL);
            return FALSE;
        }
    }
    /* Opened for the system's sake only; its failure is no error. */
    LocaleBase = OpenLibrary("locale.library", 39);
    base->engine = new EngineContext;
    if (base->engine == NULL)
        return FALSE;
    return EngineSetup(base->engine);
}

/* Releases what is held and forgets it, so it can run again without releasing twice. */
void FreeResources(struct GlrBase *base)
{
    if (base->engine != NULL) {
        delete base->engine;
        base->engine = NULL;
    }
    CloseLibrary(LocaleBase);
    LocaleBase = NULL;
    for (size_t i = sizeof RequiredLibraries / sizeof RequiredLibraries[0]; i-- > 0;) {
        CloseLibrary(*RequiredLibraries[i].base);
        *RequiredLibraries[i].base = NULL;
    }
    GlobalPoolSetup(FALSE);
}

/* ---- Standard vectors ---- */

struct GlrBase *VectorBase(void) { return reinterpret_cast<struct GlrBase *>(REG_A6); }

/* The segment list when the library was removed, else 0 (the removal waits for the
 * last close). */
BPTR GlrExpungeNow(struct GlrBase *base)
{
    if (base->libNode.lib_OpenCnt != 0) {
        base->libNode.lib_Flags |= LIBF_DELEXP;
        return 0;
    }
    Forbid();
    Remove(&base->libNode.lib_Node);
    Permit();
    FreeResources(base);
    GlrLibBase = NULL;
    const BPTR segList = base->segList;
    const UWORD negative = base->libNode.lib_NegSize, positive = base->libNode.lib_PosSize;
    FreeMem(reinterpret_cast<UBYTE *>(base) - negative, (ULONG)negative + positive);
    return segList;
}

/* The version asked for is not looked at. A failed set-up is released again, and the
 * next open starts it from the beginning. */
IPTR GlrLibOpen(void)
{
    struct GlrBase *base = VectorBase();
    ObtainSemaphore(&FrameLock);
    if (base->initialised == 0) {
        base->initialised = InitResources(base) ? 1 : 0;
        if (base->initialised == 0) {
            FreeResources(base);
            ReleaseSemaphore(&FrameLock);
            return 0;
        }
    }
    base->libNode.lib_Flags &= (UBYTE)~LIBF_DELEXP;
    base->libNode.lib_OpenCnt++;
    ReleaseSemaphore(&FrameLock);
    return (IPTR)base;
}

IPTR GlrLibClose(void)
{
    struct GlrBase *base = VectorBase();
    ObtainSemaphore(&FrameLock);
    BPTR segList = 0;
    if (--base->libNode.lib_OpenCnt == 0 && (base->libNode.lib_Flags & LIBF_DELEXP))
        segList = GlrExpungeNow(base);
    ReleaseSemaphore(&FrameLock);
    return segList;
}

IPTR GlrLibExpunge(void)
{
    struct GlrBase *base = VectorBase();
    ObtainSemaphore(&FrameLock);
    const BPTR segList = GlrExpungeNow(base);
    ReleaseSemaphore(&FrameLock);
    return segList;
}

IPTR GlrLibReserved(void) { return 0; }

/* ---- Native entries: the base first, then the implementation's arguments ---- */

/* A one-tag form takes a tag, not a list: in its two-item list a control tag would end,
 * chain to or skip past whatever the caller's value points at. Such a tag is one the
 * library does not know. */
bool IsListControlTag(Tag tag) { return tag == TAG_DONE || tag == TAG_IGNORE || tag == TAG_MORE || tag == TAG_SKIP; }

/* The result word of a one-tag query: addresses take a whole host word. */
template <typename Query> IPTR AnswerOneTag(Tag tag, Query query)
{
    if (IsListControlTag(tag))
        return 0;
    if (tag == GLRA_LayoutHook || tag == GLRA_FamilyList) {
        IPTR word = 0;
        struct TagItem item[] = {{tag, (IPTR)&word}, {TAG_DONE, 0}};
        query(item);
        return word;
    }
    ULONG word = 0;
    struct TagItem item[] = {{tag, (IPTR)&word}, {TAG_DONE, 0}};
    query(item);
    return word;
}

FontHandle *GLR_OpenFont(struct GlrBase *base, struct TagItem *tags) { return Engine_OpenFont(base->engine, tags); }

void GLR_CloseFont(struct GlrBase *base, FontHandle *font) { Engine_CloseFont(base->engine, font); }

void GLR_TextExtent(struct GlrBase *base, FontHandle *font, struct TextExtentRecord *extent, CONST_STRPTR string,
                    ULONG count)
{
    Engine_TextExtent(base->engine, font, extent, string, count);
}

/* The RastPort comes first here and second in the engine. */
ULONG GLR_Text(struct GlrBase *base, struct RastPort *rastPort, FontHandle *font, CONST_STRPTR string, ULONG count)
{
    return Engine_Text(base->engine, font, rastPort, string, count);
}

ULONG GLR_SetAttrs(struct GlrBase *base, FontHandle *font, struct TagItem *tags)
{
    return Engine_SetAttrs(base->engine, font, tags);
}

/* The value comes back whether or not the tag was applied. */
IPTR GLR_SetAttr(struct GlrBase *base, FontHandle *font, Tag tag, IPTR value)
{
    if (IsListControlTag(tag))
        return value;
    struct TagItem item[] = {{tag, value}, {TAG_DONE, 0}};
    Engine_SetAttrs(base->engine, font, item);
    return value;
}

ULONG GLR_GetAttrs(struct GlrBase *base, FontHandle *font, struct TagItem *tags)
{
    return Engine_GetAttrs(base->engine, font, tags);
}

IPTR GLR_GetAttr(struct GlrBase *base, FontHandle *font, Tag tag)
{
    return AnswerOneTag(tag, [&](struct TagItem *item) { Engine_GetAttrs(base->engine, font, item); });
}

ULONG GLR_Reserved1(void) { return 0; }

void GLR_Reserved2(void) {}

ULONG GLR_Reserved3(void) { return 0; }

ULONG GLR_GetEngineAttrs(struct GlrBase *base, struct TagItem *tags)
{
    return Engine_GetEngineAttrs(base->engine, tags);
}

IPTR GLR_GetEngineAttr(struct GlrBase *base, Tag tag)
{
    return AnswerOneTag(tag, [&](struct TagItem *item) { Engine_GetEngineAttrs(base->engine, item); });
}

/* ---- What the loader reads ---- */

struct Library *GlrLibInitBase(struct Library *library, BPTR segList, struct ExecBase *)
{
    auto *base = reinterpret_cast<struct GlrBase *>(library);
    base->segList = segList;
    base->initialised = 0;
    base->engine = NULL;
    InitSemaphore(&FrameLock);
    return library;
}

} // namespace

// clang-format off
__attribute__((used)) const IPTR GlrLibFuncTable[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    (IPTR)GlrLibOpen,
    (IPTR)GlrLibClose,
    (IPTR)GlrLibExpunge,
    (IPTR)GlrLibReserved,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_32BIT_NATIVE,
    (IPTR)GLR_OpenFont,
    (IPTR)GLR_CloseFont,
    (IPTR)GLR_TextExtent,
    (IPTR)GLR_Text,
    (IPTR)GLR_SetAttrs,
    (IPTR)GLR_SetAttr,
    (IPTR)GLR_GetAttrs,
    (IPTR)GLR_GetAttr,
    (IPTR)GLR_Reserved1,
    (IPTR)GLR_Reserved2,
    (IPTR)GLR_Reserved3,
    (IPTR)GLR_GetEngineAttrs,
    (IPTR)GLR_GetEngineAttr,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};
// clang-format on
static_assert(sizeof(GlrLibFuncTable) / sizeof(GlrLibFuncTable[0]) == 23, "4 standard and 13 native vectors");

/* The resident's initialisation: a new base from the platform's library creation. */
static struct Library *GlrLibInit(struct Library *, BPTR segList, struct ExecBase *)
{
    const struct TagItem tags[] = {
        {LIBTAG_FUNCTIONINIT, (IPTR)GlrLibFuncTable},
        {LIBTAG_LIBRARYINIT, (IPTR)GlrLibInitBase},
        {LIBTAG_MACHINE, 1},
        {LIBTAG_BASESIZE, sizeof(struct GlrBase)},
        {LIBTAG_SEGLIST, segList},
        {LIBTAG_TYPE, NT_LIBRARY},
        {LIBTAG_NAME, (IPTR)LibName},
        {LIBTAG_IDSTRING, (IPTR)LibIdString},
        {LIBTAG_FLAGS, LIBF_SUMUSED | LIBF_CHANGED},
        {LIBTAG_VERSION, LIB_VERSION},
        {LIBTAG_REVISION, LIB_REVISION},
        {LIBTAG_PUBLIC, 1},
        {TAG_DONE, 0},
    };
    return NewCreateLibrary(tags);
}

__attribute__((used)) const struct Resident GlrResident = {
    RTC_MATCHWORD,
    const_cast<struct Resident *>(&GlrResident),
    (APTR)(&GlrResident + 1),
    RTF_EXTENDED | RTF_PPC,
    LIB_VERSION,
    NT_LIBRARY,
    0,
    const_cast<char *>(LibName),
    const_cast<char *>(LibIdString),
    (APTR)GlrLibInit,
    LIB_REVISION,
    NULL,
};
