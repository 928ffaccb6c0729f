/* dos.library objects made by AllocDosObject: file information blocks and argument
 * parsers, cleared exec memory each. */
#include <dos/rdargs.h>

#include "internal.h"

extern "C" {

APTR AllocDosObject(ULONG type, const struct TagItem *tags)
{
    (void)tags;
    ULONG size;
    switch (type) {
    case DOS_FIB:
        size = sizeof(struct FileInfoBlock);
        break;
    case DOS_RDARGS:
        size = sizeof(struct RDArgs);
        break;
    default:
        SetIoErr(ERROR_OBJECT_WRONG_TYPE);
        return nullptr;
    }
    APTR object = AllocVec(size, MEMF_ANY | MEMF_CLEAR);
    if (object == nullptr)
        SetIoErr(ERROR_NO_FREE_STORE);
    return object;
}

void FreeDosObject(ULONG type, APTR ptr)
{
    if (ptr == nullptr)
        return;
    if (type != DOS_FIB && type != DOS_RDARGS)
        FatalError("FreeDosObject: %p is of unknown type %u\n", ptr, (unsigned)type);
    FreeVec(ptr);
}

} // extern "C"
