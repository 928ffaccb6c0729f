/* The frame the test libraries share: one base for every opener, Open and Close
 * counting, delayed expunge (an expunge while open only marks the library; the last
 * close then removes it and hands the segment list back), and a reserved vector that
 * answers a query through its result cell. */
#ifndef TESTS_PLATFORM_LIBS_TEST_FRAME_H
#define TESTS_PLATFORM_LIBS_TEST_FRAME_H

#include <exec/exec.h>

struct TestBase {
    struct Library lib;
    BPTR segList;
    ULONG lastVersionAsked; /* d0 of the last Open */
    ULONG expungeCalls;
};

/* Reserved-vector query tags. */
enum : ULONG {
    kQueryExpungeCalls = 1,
    kQueryLastVersion = 2,
};

static inline BPTR TestExpunge(struct TestBase *base)
{
    ++base->expungeCalls;
    if (base->lib.lib_OpenCnt != 0) {
        base->lib.lib_Flags |= LIBF_DELEXP;
        return 0;
    }
    BPTR segList = base->segList;
    Forbid();
    Remove(&base->lib.lib_Node);
    Permit();
    FreeMem(reinterpret_cast<UBYTE *>(base) - base->lib.lib_NegSize, base->lib.lib_NegSize + base->lib.lib_PosSize);
    return segList;
}

static inline IPTR TestOpen(void)
{
    auto *base = reinterpret_cast<struct TestBase *>(REG_A6);
    base->lastVersionAsked = (ULONG)REG_D0;
    base->lib.lib_Flags &= (UBYTE)~LIBF_DELEXP;
    ++base->lib.lib_OpenCnt;
    return (IPTR)base;
}

static inline IPTR TestClose(void)
{
    auto *base = reinterpret_cast<struct TestBase *>(REG_A6);
    if (--base->lib.lib_OpenCnt == 0 && (base->lib.lib_Flags & LIBF_DELEXP))
        return TestExpunge(base);
    return 0;
}

static inline IPTR TestExpungeVector(void) { return TestExpunge(reinterpret_cast<struct TestBase *>(REG_A6)); }

static inline IPTR TestReserved(void)
{
    auto *base = reinterpret_cast<struct TestBase *>(REG_A6);
    ULONG tag = (ULONG)REG_D0;
    auto *cell = reinterpret_cast<ULONG *>(REG_A0);
    switch (tag) {
    case kQueryExpungeCalls:
        *cell = base->expungeCalls;
        return TRUE;
    case kQueryLastVersion:
        *cell = base->lastVersionAsked;
        return TRUE;
    default:
        return FALSE;
    }
}

/* Native vectors at -30 and -36. */
static inline LONG TestAdd(struct TestBase *, LONG a, LONG b) { return a + b; }
static inline CONST_STRPTR TestName(struct TestBase *base) { return base->lib.lib_Node.ln_Name; }

#define TEST_FUNCTION_ARRAY                                                                          \
    {                                                                                                \
        FUNCARRAY_BEGIN, FUNCARRAY_32BIT_68K, (IPTR)TestOpen, (IPTR)TestClose, (IPTR)TestExpungeVector, \
            (IPTR)TestReserved, FUNCARRAY_GROUP_END, FUNCARRAY_32BIT_NATIVE, (IPTR)TestAdd,          \
            (IPTR)TestName, FUNCARRAY_GROUP_END, FUNCARRAY_END                                       \
    }

#endif
