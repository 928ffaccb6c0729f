/* Hooks: a callback with its data, called with (hook, object, message). */
#ifndef UTILITY_HOOKS_H
#define UTILITY_HOOKS_H

#include <exec/lists.h>

struct Hook;
/* A native hook function. */
typedef IPTR (*HOOKFUNC)(struct Hook *hook, APTR object, APTR message);

struct Hook {
    struct MinNode h_MinNode;
    /* Either a native HOOKFUNC or, for callers of the register convention, the address of
     * an EmulLibEntry (exec/emul.h) whose function reads a0 = hook, a2 = object,
     * a1 = message from the register block. */
    APTR h_Entry;
    APTR h_SubEntry;
    APTR h_Data;
};

HOSTOS_EXTERN_C_BEGIN

IPTR CallHookPkt(struct Hook *hook, APTR object, APTR message);

HOSTOS_EXTERN_C_END

#endif
