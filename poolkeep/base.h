/* The library base of poolkeep.library, shared by the frame and the allocator: every
 * PK_ entry receives it as its last argument and reaches exec and utility through it. */
#ifndef POOLKEEP_BASE_H
#define POOLKEEP_BASE_H

#include <exec/execbase.h>
#include <exec/libraries.h>

struct PoolkeepBase {
    struct Library LibNode;
    BPTR SegList;
    struct ExecBase *SysBase;
    struct Library *DOSBase;
    struct Library *IntuitionBase;
    struct Library *UtilityBase;
    ULONG Unused;
};

#endif
