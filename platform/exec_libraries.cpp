/* The system library list, OpenLibrary/CloseLibrary/RemLibrary, and the building of
 * library bases from function arrays (MakeLibrary, NewCreateLibrary).
 *
 * The standard vectors of a library are called one at a time: OpenLibrary, CloseLibrary
 * and RemLibrary call them with Forbid held, so a library's own Open, Close and Expunge
 * need no lock of their own. Forbid nests, so an Open that opens another library works. */
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>

#include <utility/utility.h>

#include "internal.h"

namespace {

enum : ULONG {
    // The cap keeps negSize in MakeLibrary from being truncated when it is stored in lib_NegSize,
    // the field LibVectorFunction later checks against.
    kMaxVectors = 0xFFFFu / sizeof(struct LibVector), /* lib_NegSize is 16 bits */
};

/* Names OpenLibrary refuses, compared case-insensitively. */
struct RefusedNames {
    // Guards names: OpenLibrary reads the set before it takes Forbid, so Forbid does not protect
    // it.
    std::mutex lock;
    std::set<std::string> names; /* stored in lower case */
};

Immortal<RefusedNames> refusedNames HOSTOS_EARLY;

RefusedNames &Refused() { return *refusedNames; }

std::string LowerCase(const char *name)
{
    std::string lower(name);
    // Only ASCII letters are folded, so the result does not depend on the locale; other bytes must
    // match exactly.
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return lower;
}

// Expects a non-null name, which OpenLibrary checks first. The lock is released on return, so it
// is not held while libraries are loaded or opened.
bool IsRefused(CONST_STRPTR name)
{
    RefusedNames &refused = Refused();
    std::lock_guard<std::mutex> hold(refused.lock);
    // With nothing refused, the empty test saves building a lower-case copy on every open.
    return !refused.names.empty() && refused.names.count(LowerCase(name)) != 0;
}

// Compares node addresses, not names, so another library of the same name does not count. The walk
// needs a stable list; OpenLibrary calls it under Forbid.
bool InSystemList(struct Library *library)
{
    for (struct Node *node = SysBase->LibList.lh_Head; node->ln_Succ != nullptr; node = node->ln_Succ)
        if (node == &library->lib_Node)
            return true;
    return false;
}

/* The file goes when a vector hands its segment list back. */
void UnloadIfReturned(BPTR segList)
{
    if (segList != 0)
        UnloadSegList(segList);
}

} // namespace

void StartLibraries(void)
{
    const char *list = getenv("HOSTOS_REFUSE");
    if (list == nullptr)
        return;
    std::string names(list);
    size_t start = 0;
    // For "a,b" the passes start at 0 and 2, and the next start of 4 ends the loop. A trailing
    // comma gives one last empty name, which is skipped like the one in "a,,b". Blanks around a
    // name are kept as part of it.
    while (start <= names.size()) {
        size_t comma = names.find(',', start);
        if (comma == std::string::npos)
            comma = names.size();
        std::string name = names.substr(start, comma - start);
        if (!name.empty())
            HostRefuseLibrary(name.c_str(), TRUE);
        start = comma + 1;
    }
}

// Writes downwards from the base: the first function lands directly below it, the second below
// that. Group markers take no slot. Nothing is bounds-checked here, so the array must have passed
// CountFunctionArray and the space below base must hold that many vectors.
void FillLibraryVectors(struct Library *base, const IPTR *funcArray)
{
    auto *slot = reinterpret_cast<struct LibVector *>(base);
    for (const IPTR *word = funcArray + 1; *word != FUNCARRAY_END; ++word) {
        if (*word == FUNCARRAY_32BIT_68K || *word == FUNCARRAY_32BIT_NATIVE || *word == FUNCARRAY_GROUP_END)
            continue;
        (--slot)->lv_Function = reinterpret_cast<APTR>(*word);
    }
}

extern "C" {

// Validates as it counts, and returns 0 for a malformed array as well as for one without
// functions. BEGIN, 32BIT_NATIVE, f, g, GROUP_END, END gives 2; a function outside a group, a
// nested group or an END inside an open group gives 0.
ULONG CountFunctionArray(const IPTR *funcArray)
{
    if (funcArray == nullptr || funcArray[0] != FUNCARRAY_BEGIN)
        return 0;
    ULONG count = 0;
    bool inGroup = false;
    for (const IPTR *word = funcArray + 1;; ++word) {
        switch (*word) {
        case FUNCARRAY_32BIT_68K:
        case FUNCARRAY_32BIT_NATIVE:
            if (inGroup)
                return 0;
            inGroup = true;
            break;
        case FUNCARRAY_GROUP_END:
            if (!inGroup)
                return 0;
            inGroup = false;
            break;
        case FUNCARRAY_END:
            return inGroup ? 0 : count;
        case FUNCARRAY_BEGIN:
            return 0;
        default:
            // Markers are handled by the cases above, so any other word counts as a function
            // pointer, null included.
            if (!inGroup || ++count > kMaxVectors)
                return 0;
            break;
        }
    }
}

APTR LibVectorFunction(const struct Library *library, LONG lvo)
{
    // Vectors lie at negative offsets in whole steps; zero would name the base itself.
    if (library == nullptr || lvo >= 0 || -lvo % LIB_LVO_STEP != 0)
        return nullptr;
    LONG index = -lvo / LIB_LVO_STEP;
    // Index 1 is the vector next to the base, so the last valid index is the one whose vector ends
    // exactly at lib_NegSize.
    if ((ULONG)index * sizeof(struct LibVector) > library->lib_NegSize)
        return nullptr;
    return (reinterpret_cast<const struct LibVector *>(library) - index)->lv_Function;
}

struct Library *MakeLibrary(const IPTR *funcArray, APTR structInit, LibInitFunc libInit, ULONG dataSize,
                            BPTR segList)
{
    ULONG vectors = CountFunctionArray(funcArray);
    if (vectors == 0) {
        DebugPrintf("MakeLibrary: function array %p is malformed\n", (const void *)funcArray);
        return nullptr;
    }
    if (structInit != nullptr) {
        DebugPrintf("MakeLibrary: data tables are not supported\n");
        return nullptr;
    }
    // A smaller size would put the library header's own fields outside the block; a larger one
    // would not fit lib_PosSize.
    if (dataSize < sizeof(struct Library) || dataSize > 0xFFFFu)
        return nullptr;
    // For a negSize of 40 the skew is 8: the block starts 8 past a 16-byte boundary and the base,
    // 40 further on, is 48 past it, again a multiple of 16.
    ULONG negSize = vectors * (ULONG)sizeof(struct LibVector);
    /* Skewed so the base itself, behind the vectors, lands on a 16-byte boundary. */
    auto *block = static_cast<UBYTE *>(AllocMemSkewed(negSize + dataSize, MEMF_PUBLIC | MEMF_CLEAR, (16 - negSize % 16) % 16));
    if (block == nullptr)
        return nullptr;
    auto *base = reinterpret_cast<struct Library *>(block + negSize);
    FillLibraryVectors(base, funcArray);
    // The two sizes are also what freeing needs: the block starts lib_NegSize below the base, and
    // FreeMem insists on the sum of both.
    base->lib_NegSize = (UWORD)negSize;
    base->lib_PosSize = (UWORD)dataSize;
    // The init routine's result replaces the base, so it may return another one, or null for
    // failure; nothing is freed here in that case.
    if (libInit != nullptr)
        return libInit(base, segList, SysBase);
    return base;
}

struct Library *NewCreateLibrary(const struct TagItem *tags)
{
    const auto *funcArray = reinterpret_cast<const IPTR *>(GetTagData(LIBTAG_FUNCTIONINIT, 0, tags));
    APTR structInit = reinterpret_cast<APTR>(GetTagData(LIBTAG_STRUCTINIT, 0, tags));
    auto libInit = reinterpret_cast<LibInitFunc>(GetTagData(LIBTAG_LIBRARYINIT, 0, tags));
    ULONG baseSize = (ULONG)GetTagData(LIBTAG_BASESIZE, sizeof(struct Library), tags);
    BPTR segList = (BPTR)GetTagData(LIBTAG_SEGLIST, 0, tags);

    // Init is held back from MakeLibrary so that it runs below, once the node, version and flags
    // are filled in.
    struct Library *base = MakeLibrary(funcArray, structInit, nullptr, baseSize, segList);
    if (base == nullptr)
        return nullptr;
    base->lib_Node.ln_Type = (UBYTE)GetTagData(LIBTAG_TYPE, NT_LIBRARY, tags);
    base->lib_Node.ln_Pri = (BYTE)GetTagData(LIBTAG_PRI, 0, tags);
    // The pointer is stored, not the text, so the name must live as long as the base; the same
    // goes for lib_IdString.
    base->lib_Node.ln_Name = reinterpret_cast<char *>(GetTagData(LIBTAG_NAME, 0, tags));
    base->lib_Flags = (UBYTE)GetTagData(LIBTAG_FLAGS, 0, tags);
    base->lib_Version = (UWORD)GetTagData(LIBTAG_VERSION, 0, tags);
    base->lib_Revision = (UWORD)GetTagData(LIBTAG_REVISION, 0, tags);
    base->lib_IdString = reinterpret_cast<APTR>(GetTagData(LIBTAG_IDSTRING, 0, tags));
    /* A failing init routine frees the base itself. */
    if (libInit != nullptr && (base = libInit(base, segList, SysBase)) == nullptr)
        return nullptr;
    // Listing comes after init, so OpenLibrary cannot find a half-initialised base through this
    // call.
    if (GetTagData(LIBTAG_PUBLIC, 0, tags) != 0)
        AddLibrary(base);
    return base;
}

// ln_Pri must be set beforehand, because it decides the place in the list.
void AddLibrary(struct Library *library)
{
    Forbid();
    library->lib_Flags |= LIBF_CHANGED;
    Enqueue(&SysBase->LibList, &library->lib_Node);
    Permit();
}

struct Library *OpenLibrary(CONST_STRPTR name, ULONG version)
{
    // Refusal ignores case, whereas the FindName lookup below is case-sensitive.
    if (name == nullptr || IsRefused(name))
        return nullptr;
    // Held from the lookup through the Open vector, so the library found cannot be removed in
    // between.
    Forbid();
    auto *library = reinterpret_cast<struct Library *>(FindName(&SysBase->LibList, name));
    if (library == nullptr) {
        library = LoadLibraryFile(name);
        // Enqueueing a node that is already listed would corrupt the list's links.
        if (library != nullptr && !InSystemList(library))
            AddLibrary(library); /* an init routine that did not make its base public */
    }
    struct Library *opened = nullptr;
    // A library that is too old stays listed, even if just loaded; its Open vector is not called.
    if (library != nullptr && library->lib_Version >= version)
        opened = LibCallOpen(library, version);
    Permit();
    return opened;
}

void CloseLibrary(struct Library *library)
{
    if (library == nullptr)
        return;
    Forbid();
    // The segment list is unloaded only after the vector has returned, and still under Forbid; a
    // zero result leaves the file loaded.
    UnloadIfReturned(LibCallClose(library));
    Permit();
}

void RemLibrary(struct Library *library)
{
    if (library == nullptr)
        return;
    Forbid();
    UnloadIfReturned(LibCallExpunge(library));
    Permit();
}

// Refusals are not counted: one call with FALSE undoes any number with TRUE. Bases already open
// are unaffected.
void HostRefuseLibrary(CONST_STRPTR name, BOOL refuse)
{
    if (name == nullptr)
        return;
    RefusedNames &refused = Refused();
    std::lock_guard<std::mutex> hold(refused.lock);
    if (refuse)
        refused.names.insert(LowerCase(name));
    else
        refused.names.erase(LowerCase(name));
}

} // extern "C"
