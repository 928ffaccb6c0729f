/* The stand-in libraries: dos.library, utility.library, intuition.library,
 * locale.library, usergroup.library, graphics.library, layers.library and
 * cybergraphics.library. Their calls are plain C functions of this layer; the bases exist
 * so that libraries can open and close them like any other, and so that a refusal switch
 * can make an open fail. Their standard vectors (and exec's) count opens and never let
 * the library go. */
#include "internal.h"

namespace {

enum : UWORD {
    kStandInVersion = 51,
};

IPTR StandInOpen(void)
{
    auto *base = reinterpret_cast<struct Library *>(REG_A6);
    base->lib_Flags &= (UBYTE)~LIBF_DELEXP;
    ++base->lib_OpenCnt;
    return (IPTR)base;
}

IPTR StandInClose(void)
{
    auto *base = reinterpret_cast<struct Library *>(REG_A6);
    if (base->lib_OpenCnt > 0)
        --base->lib_OpenCnt;
    return 0;
}

IPTR StandInExpunge(void) { return 0; }

IPTR StandInReserved(void) { return 0; }

const char *const kStandInNames[] = {"dos.library",      "utility.library", "intuition.library",
                                     "locale.library",   "usergroup.library", "graphics.library",
                                     "layers.library",   "cybergraphics.library"};

} // namespace

const IPTR StandInFunctionArray[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    (IPTR)StandInOpen,
    (IPTR)StandInClose,
    (IPTR)StandInExpunge,
    (IPTR)StandInReserved,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};

void StartStubLibraries(void)
{
    for (const char *name : kStandInNames) {
        struct Library *base = MakeLibrary(StandInFunctionArray, nullptr, nullptr, sizeof(struct Library), 0);
        if (base == nullptr)
            continue;
        base->lib_Node.ln_Type = NT_LIBRARY;
        base->lib_Node.ln_Name = const_cast<char *>(name);
        base->lib_Flags = LIBF_SUMUSED | LIBF_CHANGED;
        base->lib_Version = kStandInVersion;
        base->lib_Revision = 0;
        base->lib_IdString = const_cast<char *>(name);
        AddLibrary(base);
    }
}
