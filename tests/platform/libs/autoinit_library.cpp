/* testauto.library: an auto-init resident tag; the loader builds the base from the init
 * table. Built in variants (see CMakeLists.txt) whose init routine fails, whose object
 * lacks the native mark, or that carries no resident tag at all. */
#include "test_frame.h"

#ifndef TEST_LIBRARY_NAME
#define TEST_LIBRARY_NAME "testauto.library"
#endif

#ifdef TEST_NO_MARK
extern "C" HOSTOS_EXPORT const ULONG __abox__ = 0;
#else
extern "C" HOSTOS_EXPORT const ULONG __abox__ = 1;
#endif

namespace {

char libraryName[] = TEST_LIBRARY_NAME;
char idString[] = TEST_LIBRARY_NAME " 3.7 (21.12.2026)\r\n";

const IPTR functionArray[] = TEST_FUNCTION_ARRAY;

struct Library *InitBase(struct Library *library, BPTR segList, struct ExecBase *)
{
    auto *base = reinterpret_cast<struct TestBase *>(library);
#ifdef TEST_INIT_FAILS
    (void)segList;
    FreeMem(reinterpret_cast<UBYTE *>(base) - library->lib_NegSize, library->lib_NegSize + library->lib_PosSize);
    return nullptr;
#else
    base->segList = segList;
    return library;
#endif
}

const struct LibInitTable initTable = {sizeof(struct TestBase), functionArray, nullptr, InitBase};

#ifndef TEST_NO_RESIDENT
__attribute__((used)) struct Resident resident = {
    RTC_MATCHWORD, &resident, &resident + 1, RTF_AUTOINIT | RTF_EXTENDED | RTF_PPC, 3, NT_LIBRARY, 0,
    libraryName,   idString,  (APTR)&initTable, 7, nullptr,
};
#else
__attribute__((used)) const void *keepWithoutTag[] = {&initTable, libraryName, idString};
#endif

} // namespace
