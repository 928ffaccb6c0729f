/* exec.library: tasks, memory, semaphores, formatting and system attributes. */
#ifndef EXEC_EXEC_H
#define EXEC_EXEC_H

#include <stdarg.h>

#include <exec/emul.h>
#include <exec/execbase.h>
#include <exec/libraries.h>
#include <exec/lists.h>
#include <exec/memory.h>
#include <exec/semaphores.h>
#include <exec/tasks.h>

/* PutChProc values of VNewRawDoFmt. */
#define RAWFMTFUNC_STRING ((APTR)0) /* PutChData is a buffer; the text is stored there */
#define RAWFMTFUNC_SERIAL ((APTR)1) /* the debug channel */
#define RAWFMTFUNC_COUNT ((APTR)2)  /* PutChData points to a ULONG that counts characters */

/* System attribute types. */
#define SYSTEMINFOTYPE_VECTORUNIT 81 /* ULONG: non-zero when the vector unit is present */

typedef void (*PUTCHPROC)(char c, APTR data);

HOSTOS_EXTERN_C_BEGIN

/* Tasks */
struct Task *FindTask(CONST_STRPTR name); /* NULL: the caller's own task */
BYTE SetTaskPri(struct Task *task, LONG priority); /* returns the old priority */
ULONG Wait(ULONG signalSet);  /* 0 sleeps for good */
void Signal(struct Task *task, ULONG signalSet);
ULONG SetSignal(ULONG newSignals, ULONG signalSet);
BYTE AllocSignal(BYTE signalNum); /* -1: any free signal; -1 back on failure */
void FreeSignal(BYTE signalNum);
/* One process-wide recursive lock; Wait and semaphore waits release it while they sleep. */
void Forbid(void);
void Permit(void);
/* Writes the task's name, priority, stack bounds and state to the debug channel. */
void DumpTaskState(struct Task *task);

/* Memory */
APTR AllocMem(ULONG byteSize, ULONG attributes);
void FreeMem(APTR memoryBlock, ULONG byteSize);
APTR AllocVec(ULONG byteSize, ULONG attributes);
void FreeVec(APTR memoryBlock); /* NULL is ignored */
ULONG AvailMem(ULONG attributes);
void CopyMem(const void *source, APTR dest, ULONG size);
void CopyMemQuick(const void *source, APTR dest, ULONG size); /* all three multiples of 4 */

/* Memory pools: puddles of puddleSize; requests above threshSize get a puddle of their own. */
APTR CreatePool(ULONG requirements, ULONG puddleSize, ULONG threshSize);
void DeletePool(APTR poolHeader); /* frees every puddle; NULL is ignored */
APTR AllocPooled(APTR poolHeader, ULONG memSize);
void FreePooled(APTR poolHeader, APTR memory, ULONG memSize);
APTR AllocVecPooled(APTR poolHeader, ULONG memSize);
void FreeVecPooled(APTR poolHeader, APTR memory);

/* Semaphores */
void InitSemaphore(struct SignalSemaphore *sigSem);
void ObtainSemaphore(struct SignalSemaphore *sigSem);
void ObtainSemaphoreShared(struct SignalSemaphore *sigSem);
ULONG AttemptSemaphore(struct SignalSemaphore *sigSem);
ULONG AttemptSemaphoreShared(struct SignalSemaphore *sigSem);
void ReleaseSemaphore(struct SignalSemaphore *sigSem);

/* Formatting: conversions %s %c %d %u %x and their l forms, %p and %%, with the flags
 * '-' and '0', a width, and a precision for %s. %d/%u/%x and the l forms each read a
 * 32-bit value, %p a native pointer written in hex digits without a prefix; anything
 * else after a '%' is copied as it stands. putChProc is a PUTCHPROC or one of
 * RAWFMTFUNC_*; every destination but the debug channel also receives the terminating
 * NUL (so RAWFMTFUNC_COUNT counts it). Each call reaches the debug channel as one piece.
 * Returns putChData. */
APTR VNewRawDoFmt(CONST_STRPTR formatString, APTR putChProc, APTR putChData, va_list dataStream);
APTR NewRawDoFmt(CONST_STRPTR formatString, APTR putChProc, APTR putChData, ...);

/* System attributes: writes up to size bytes of the attribute into data; returns the
 * number of bytes the attribute has, 0 for an unknown type. */
ULONG NewGetSystemAttrsA(APTR data, ULONG size, ULONG type, const struct TagItem *tags);

/* The calling thread's task once it has one (NULL before): what FindTask(NULL) answers.
 * The platform's own startup-time library holds it in the initial thread-local block,
 * so reading it is one load. */
extern __thread struct Task *HostCurrentTask __attribute__((tls_model("initial-exec")));

/* FindTask(NULL) is asked on every hot path (allocator locks, library entries), so the
 * header answers it in line when the thread has its task, and calls FindTask itself
 * otherwise. (FindTask) and &FindTask still name the function. */
static inline struct Task *HostFindTaskInline(CONST_STRPTR name)
{
    struct Task *self;
    if (name == NULL && (self = HostCurrentTask) != NULL)
        return self;
    return (FindTask)(name);
}
#define FindTask(name) HostFindTaskInline(name)

HOSTOS_EXTERN_C_END

#endif
