/* Signal semaphores: exclusive or shared, nesting for the exclusive owner. */
#ifndef EXEC_SEMAPHORES_H
#define EXEC_SEMAPHORES_H

#include <exec/tasks.h>

struct SignalSemaphore {
    struct Node ss_Link;
    WORD ss_NestCount;   /* exclusive nesting of the owner, or number of shared holders */
    WORD ss_QueueCount;  /* tasks waiting */
    struct Task *ss_Owner; /* exclusive owner, NULL when free or shared */
    /* Host synchronisation state, set up by InitSemaphore. */
    UBYTE ss_Host[128] __attribute__((aligned(16)));
};

#endif
