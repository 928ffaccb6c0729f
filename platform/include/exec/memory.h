/* Memory attributes and memory pools. */
#ifndef EXEC_MEMORY_H
#define EXEC_MEMORY_H

#include <exec/types.h>

enum {
    MEMF_ANY = 0,
    MEMF_PUBLIC = 1 << 0,
    MEMF_CHIP = 1 << 1,
    MEMF_FAST = 1 << 2,
    MEMF_CLEAR = 1 << 16,
    MEMF_LARGEST = 1 << 17,
    MEMF_REVERSE = 1 << 18,
    MEMF_TOTAL = 1 << 19,
    MEMF_SEM_PROTECTED = 1 << 20, /* pools: guard every call with a semaphore */
};

#endif
