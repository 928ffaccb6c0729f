/* hello.library: the smallest library of its kind. An auto-init resident tag, one base
 * for every opener, the four standard vectors with delayed expunge, and two native
 * vectors: a greeting and an addition. */
#include <exec/exec.h>

extern "C" HOSTOS_EXPORT const ULONG __abox__ = 1;

namespace {

struct HelloBase {
    struct Library lib;
    BPTR segList;
};

char libraryName[] = "hello.library";
char idString[] = "hello.library 1.2 (21.12.2026)\r\n";

BPTR Expunge(struct HelloBase *base)
{
    if (base->lib.lib_OpenCnt != 0) {
        base->lib.lib_Flags |= LIBF_DELEXP; /* removed at the last close */
        return 0;
    }
    BPTR segList = base->segList;
    Forbid();
    Remove(&base->lib.lib_Node);
    Permit();
    UWORD negSize = base->lib.lib_NegSize;
    FreeMem(reinterpret_cast<UBYTE *>(base) - negSize, negSize + base->lib.lib_PosSize);
    return segList;
}

/* Standard vectors: register convention, the base in a6. */
IPTR HelloOpen(void)
{
    auto *base = reinterpret_cast<struct HelloBase *>(REG_A6);
    base->lib.lib_Flags &= (UBYTE)~LIBF_DELEXP;
    ++base->lib.lib_OpenCnt;
    return (IPTR)base;
}

IPTR HelloClose(void)
{
    auto *base = reinterpret_cast<struct HelloBase *>(REG_A6);
    if (--base->lib.lib_OpenCnt == 0 && (base->lib.lib_Flags & LIBF_DELEXP))
        return Expunge(base);
    return 0;
}

IPTR HelloExpunge(void) { return Expunge(reinterpret_cast<struct HelloBase *>(REG_A6)); }

IPTR HelloReserved(void) { return 0; }

/* Native vectors: plain C calls, the base first. */
CONST_STRPTR HelloGreeting(struct HelloBase *) { return "Hello from hello.library"; }

LONG HelloAdd(struct HelloBase *, LONG a, LONG b) { return a + b; }

const IPTR functionArray[] = {
    FUNCARRAY_BEGIN,
    FUNCARRAY_32BIT_68K,
    (IPTR)HelloOpen,
    (IPTR)HelloClose,
    (IPTR)HelloExpunge,
    (IPTR)HelloReserved,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_32BIT_NATIVE,
    (IPTR)HelloGreeting,
    (IPTR)HelloAdd,
    FUNCARRAY_GROUP_END,
    FUNCARRAY_END,
};

struct Library *HelloInit(struct Library *library, BPTR segList, struct ExecBase *)
{
    reinterpret_cast<struct HelloBase *>(library)->segList = segList;
    return library;
}

const struct LibInitTable initTable = {sizeof(struct HelloBase), functionArray, nullptr, HelloInit};

__attribute__((used)) struct Resident resident = {
    RTC_MATCHWORD, &resident, &resident + 1, RTF_AUTOINIT | RTF_EXTENDED | RTF_PPC, 1, NT_LIBRARY, 0,
    libraryName,   idString,  (APTR)&initTable, 2, nullptr,
};

} // namespace
