/* testtags.library: a resident tag without auto-init whose init routine builds the base
 * with NewCreateLibrary from a tag list. */
#include <utility/tagitem.h>

#include "test_frame.h"

extern "C" HOSTOS_EXPORT const ULONG __abox__ = 1;

namespace {

char libraryName[] = "testtags.library";
char idString[] = "testtags.library 2.5 (21.12.2026)\r\n";

const IPTR functionArray[] = TEST_FUNCTION_ARRAY;

// Reached through LIBTAG_LIBRARYINIT once the base exists. It keeps the segment list in the base,
// where the tests read it.
struct Library *InitBase(struct Library *library, BPTR segList, struct ExecBase *)
{
    reinterpret_cast<struct TestBase *>(library)->segList = segList;
    return library;
}

// The first argument is ignored, as the base is built here and not by the loader. The segment list
// goes on to InitBase by way of LIBTAG_SEGLIST.
struct Library *InitLibrary(struct Library *, BPTR segList, struct ExecBase *)
{
    const struct TagItem tags[] = {
        {LIBTAG_FUNCTIONINIT, (IPTR)functionArray},
        {LIBTAG_LIBRARYINIT, (IPTR)InitBase},
        {LIBTAG_MACHINE, 1},
        {LIBTAG_BASESIZE, sizeof(struct TestBase)},
        {LIBTAG_SEGLIST, segList},
        {LIBTAG_TYPE, NT_LIBRARY},
        {LIBTAG_NAME, (IPTR)libraryName},
        {LIBTAG_IDSTRING, (IPTR)idString},
        {LIBTAG_FLAGS, LIBF_SUMUSED | LIBF_CHANGED},
        {LIBTAG_VERSION, 2},
        {LIBTAG_REVISION, 5},
        {LIBTAG_PUBLIC, 1},
        {TAG_DONE, 0},
    };
    return NewCreateLibrary(tags);
}

// Without RTF_AUTOINIT the init field is a function to call, not a table. Version 2 and revision 5
// repeat the tags above and must agree with them.
__attribute__((used)) struct Resident resident = {
    RTC_MATCHWORD, &resident, &resident + 1, RTF_EXTENDED | RTF_PPC, 2, NT_LIBRARY, 0,
    libraryName,   idString,  (APTR)InitLibrary, 5, nullptr,
};

} // namespace
