/* Tasks and processes. Every host thread that calls FindTask(NULL) gets a Process record,
 * made on first use. */
#ifndef EXEC_TASKS_H
#define EXEC_TASKS_H

#include <exec/lists.h>

enum {
    TS_INVALID = 0,
    TS_ADDED = 1,
    TS_RUN = 2,
    TS_READY = 3,
    TS_WAIT = 4,
    TS_EXCEPT = 5,
    TS_REMOVED = 6,
};

/* Signals 0-15 are the system's; SIGBREAKF_CTRL_C is bit 12. */
#define SIGF_ABORT (1u << 0)
#define SIGF_SINGLE (1u << 4)
#define SIGBREAKF_CTRL_C (1u << 12)

/* The extended task record. */
struct ETask {
    struct Task *et_Task;   /* back link */
    struct Task *et_Parent; /* the task that started this one, or NULL */
    ULONG et_UniqueID;      /* unique per task of the process */
    ULONG et_HostTid;       /* the host thread id */
    ULONG et_Created;       /* low word of the host clock when the record was made */
    ULONG et_Switches;      /* how often the task waited */
    UQUAD et_HostThread;    /* pthread_t of the thread */
};

struct Task {
    struct Node tc_Node; /* ln_Name: the task's name, ln_Pri: its priority */
    UBYTE tc_Flags;
    UBYTE tc_State;
    ULONG tc_SigAlloc;
    ULONG tc_SigWait;
    ULONG tc_SigRecvd;
    APTR tc_SPLower; /* stack bounds of the host thread */
    APTR tc_SPUpper;
    APTR tc_UserData;
    struct ETask *tc_ETask;
};

struct Process {
    struct Task pr_Task;
    BPTR pr_CIS; /* input stream */
    BPTR pr_COS; /* output stream */
    BPTR pr_CES; /* error stream */
    LONG pr_Result2; /* secondary result (IoErr) */
    APTR pr_ConsoleTask; /* the console "*" opens (SetConsoleTask), NULL: the host's terminal */
};

#endif
