/* The exec library base. */
#ifndef EXEC_EXECBASE_H
#define EXEC_EXECBASE_H

#include <exec/libraries.h>
#include <exec/tasks.h>

struct ExecBase {
    struct Library LibNode; /* lib_Version, lib_Revision: exec's version (tests may set them) */
    struct Task *ThisTask;  /* the task whose record was made last or that last asked the FindTask
                               function for itself; with tasks running at once it is one of
                               them, so code asks FindTask(NULL) for its own */
    ULONG IdleCount;        /* host counters, refreshed by the calls that read them */
    ULONG DispCount;
    UWORD Elapsed;
    UWORD ex_pad;
    struct List LibList; /* the system library list */
};

HOSTOS_EXTERN_C_BEGIN

/* The fixed exec base cell. */
extern struct ExecBase *SysBase;

HOSTOS_EXTERN_C_END

#endif
