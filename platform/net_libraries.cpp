/* The stand-ins of bsdsocket.library and usergroup.library, and the requester.
 *
 * bsdsocket.library gives every open a base of its own (struct SocketBase), as programs
 * keep their error variables in it; the base in the system list only counts them. The
 * sockets themselves are the host's. usergroup.library is a counting stand-in like
 * dos.library. */
#include <stdarg.h>

#include <utility/utility.h>

#include <atomic>
#include <string>

#include <intuition/intuition.h>
#include <libraries/bsdsocket.h>

#include "internal.h"

namespace {

enum : UWORD {
    kSocketVersion = 4,
};

// Read and written relaxed, as no other data is published through it. While it is set, a list with
// at least one non-control item is refused at item 1 and changes nothing in the base.
std::atomic<bool> failSocketTags{false};

struct SocketBase *socket_base(void) { return reinterpret_cast<struct SocketBase *>(REG_A6); }

// Items are applied as they are met, so a refusal leaves the earlier ones in force: an errno tag,
// a log tag and then an unknown tag answer 3, with the first two stored. Control tags are skipped
// by NextTagItem and not counted; an empty list answers 0.
ULONG SocketTagList(struct TagItem *tags, struct Library *library)
{
    auto *base = reinterpret_cast<struct SocketBase *>(library);
    struct TagItem *state = tags;
    ULONG number = 0;
    while (struct TagItem *item = NextTagItem(&state)) {
        ++number;
        if (failSocketTags.load(std::memory_order_relaxed))
            return number;
        switch (item->ti_Tag) {
        case SBTC_ERRNOLONGPTR:
            base->ErrnoPtr = reinterpret_cast<LONG *>(item->ti_Data);
            break;
        case SBTC_HERRNOLONGPTR:
            base->HErrnoPtr = reinterpret_cast<LONG *>(item->ti_Data);
            break;
        case SBTC_LOGTAGPTR:
            base->LogTag = reinterpret_cast<STRPTR>(item->ti_Data);
            break;
        default:
            return number;
        }
    }
    return 0;
}

IPTR SocketOpen(void);
IPTR SocketClose(void);
IPTR SocketExpunge(void) { return 0; }
IPTR SocketReserved(void) { return 0; }

// The first group is entered by the register convention, so its functions take the base from A6;
// the second gets plain C arguments. SocketTagList is the fifth vector, and at 6 bytes each that
// puts it at -30, the value of LVO_SocketBaseTagList.
const IPTR SocketFunctionArray[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    (IPTR)SocketOpen,
    (IPTR)SocketClose,
    (IPTR)SocketExpunge,
    (IPTR)SocketReserved,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_32BIT_NATIVE,
    (IPTR)SocketTagList,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};

/* An open through the system's base makes the opener's base; one through an opener's
 * base is refused. */
IPTR SocketOpen(void)
{
    struct SocketBase *master = socket_base();
    if (master->Master != nullptr)
        return 0;
    struct Library *made = MakeLibrary(SocketFunctionArray, nullptr, nullptr, sizeof(struct SocketBase), 0);
    if (made == nullptr)
        return 0;
    auto *base = reinterpret_cast<struct SocketBase *>(made);
    base->LibNode.lib_Node = master->LibNode.lib_Node;
    // The copied node carries the master's list links; this base is in no list, so they are
    // cleared.
    base->LibNode.lib_Node.ln_Succ = base->LibNode.lib_Node.ln_Pred = nullptr;
    base->LibNode.lib_Version = master->LibNode.lib_Version;
    base->LibNode.lib_IdString = master->LibNode.lib_IdString;
    base->LibNode.lib_OpenCnt = 1;
    base->Master = master;
    ++master->LibNode.lib_OpenCnt;
    return (IPTR)base;
}

IPTR SocketClose(void)
{
    struct SocketBase *base = socket_base();
    // The system's base has no Master, so a close on it changes no count and frees nothing.
    if (base->Master == nullptr)
        return 0;
    --base->Master->LibNode.lib_OpenCnt;
    // The vectors lie below the base, so the block starts lib_NegSize bytes before it and spans
    // both sizes. The master's count is lowered first, while base can still be read.
    FreeMem(reinterpret_cast<UBYTE *>(base) - base->LibNode.lib_NegSize,
            (ULONG)base->LibNode.lib_NegSize + base->LibNode.lib_PosSize);
    return 0;
}

const char kSocketName[] = "bsdsocket.library";

} // namespace

void StartNetLibraries(void)
{
    // Master is not set here: its NULL, from the cleared memory MakeLibrary returns, is how
    // SocketOpen and SocketClose recognise this base.
    struct Library *base = MakeLibrary(SocketFunctionArray, nullptr, nullptr, sizeof(struct SocketBase), 0);
    if (base != nullptr) {
        base->lib_Node.ln_Type = NT_LIBRARY;
        base->lib_Node.ln_Name = const_cast<char *>(kSocketName);
        base->lib_Flags = LIBF_SUMUSED | LIBF_CHANGED;
        base->lib_Version = kSocketVersion;
        base->lib_IdString = const_cast<char *>(kSocketName);
        AddLibrary(base);
    }
}

extern "C" {

void HostFailSocketBaseTags(BOOL fail) { failSocketTags.store(fail != FALSE, std::memory_order_relaxed); }

LONG EasyRequest(APTR, const struct EasyStruct *easyStruct, ULONG *idcmp, ...)
{
    (void)idcmp;
    if (easyStruct == nullptr)
        return 0;
    va_list arguments, again;
    va_start(arguments, idcmp);
    // The text is formatted twice, once to count and once to store; the first pass uses up its
    // argument list, so the second needs a copy.
    va_copy(again, arguments);
    ULONG length = 0; /* with the terminating NUL */
    VNewRawDoFmt(easyStruct->es_TextFormat, RAWFMTFUNC_COUNT, &length, arguments);
    std::string text(length, '\0');
    VNewRawDoFmt(easyStruct->es_TextFormat, RAWFMTFUNC_STRING, &text[0], again);
    va_end(again);
    va_end(arguments);
    // Drops the counted NUL: "Disk 5" counts 7 and leaves 6 characters.
    text.resize(length > 0 ? length - 1 : 0);
    DebugPrintf("Requester \"%s\": %s [%s]\n", easyStruct->es_Title != nullptr ? easyStruct->es_Title : "",
                text.c_str(), easyStruct->es_GadgetFormat != nullptr ? easyStruct->es_GadgetFormat : "");
    return 0;
}

} // extern "C"
