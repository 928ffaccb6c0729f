/* What the files of the platform layer share among themselves and show nobody else:
 * the debug channel's raw writer, the fatal-error path, the task records behind
 * FindTask, the Forbid lock's release and restore for sleeping calls, the loader and
 * the start-up of each concern. */
#ifndef HOSTOS_INTERNAL_H
#define HOSTOS_INTERNAL_H

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>

#include <dos/dos.h>
#include <exec/libcall.h>
#include <hostos/hostos.h>

#pragma GCC visibility push(hidden)

/* Kept state that must outlive every static destructor (programs' and libraries' run
 * after ours and still call in) and must never be built lazily on a call path, where its
 * guard would be a host lock: declared at namespace scope with HOSTOS_EARLY, it is built
 * when the platform is loaded, before any constructor of ours runs, and never destroyed. */
#define HOSTOS_EARLY __attribute__((init_priority(200)))
template <typename T> class Immortal {
public:
    Immortal() { new (storage_) T; }
    T &operator*() { return *std::launder(reinterpret_cast<T *>(storage_)); }
    T *operator->() { return &**this; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

/* True when the address holds an EmulLibEntry rather than the first bytes of a function.
 * Read bytewise: a function's address need not be aligned like the record. */
static inline bool IsEmulLibEntry(const void *address)
{
    UWORD trap;
    memcpy(&trap, address, sizeof trap);
    return trap == TRAP_LIB;
}

/* dos has no SIGPIPE: a write to a host descriptor that may be a pipe or socket whose
 * reader has gone (the standard streams, the debug channel's sink) fails instead, and
 * the dispositions, which belong to every task, stay as they are. SigpipeHeldOff keeps
 * SIGPIPE blocked in the calling thread while it lives. A SIGPIPE that a write raised
 * meanwhile is taken off the thread again with Absorb, unless one was pending for the
 * thread before: signals of one kind do not queue, so the write's joined that one, which
 * stays for the program. */
class SigpipeHeldOff {
  public:
    SigpipeHeldOff()
    {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &before);
        blockedBefore_ = sigismember(&before, SIGPIPE) == 1;
        if (blockedBefore_) { /* else none can be pending: it would have been delivered */
            sigset_t pending;
            pendingBefore_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~SigpipeHeldOff()
    {
        if (!blockedBefore_)
            pthread_sigmask(SIG_UNBLOCK, &pipeOnly_, nullptr);
    }
    SigpipeHeldOff(const SigpipeHeldOff &) = delete;
    SigpipeHeldOff &operator=(const SigpipeHeldOff &) = delete;

    /* After a write that failed with EPIPE. */
    void Absorb()
    {
        if (pendingBefore_)
            return;
        const struct timespec now = {0, 0};
        while (sigtimedwait(&pipeOnly_, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

  private:
    sigset_t pipeOnly_;
    bool blockedBefore_ = false;
    bool pendingBefore_ = false;
};

/* Debug channel (exec_format.cpp): one piece of text to the sink. */
void DebugChannelWrite(const char *text, size_t length);
/* Formats onto the debug channel as one piece. */
void DebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A caller's fault the process cannot survive: the message goes to the debug channel
 * and to standard error (the debug channel may be discarding), then abort(). */
[[noreturn]] void FatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Forbid (exec_tasks.cpp). A call that sleeps gives the lock up completely and takes it
 * back with the same nesting afterwards. */
int ForbidReleaseAll(void);      /* returns the caller's nesting depth (0: not held) */
void ForbidRestore(int depth);   /* depth 0 does nothing */

/* Futex words of the platform's own locks (exec_tasks.cpp): FutexWait sleeps while the
 * 32-bit word at `word` still holds `expected` (or until woken); FutexWake wakes up to
 * `count` sleepers. */
void FutexWait(const void *word, ULONG expected);
void FutexWake(const void *word, int count);

/* Tasks (exec_tasks.cpp). */
struct Process *CurrentProcess(void); /* FindTask(NULL) as a Process */
void SetIoErr(LONG code);             /* the calling task's secondary result */
void TaskSetState(struct Task *task, UBYTE state);
void TaskCountSwitch(struct Task *task);

/* System (exec_system.cpp). */
void RefreshSystemCounters(void); /* IdleCount, DispCount, Elapsed from host figures */
UQUAD HostMillisecondsSinceStart(void);

/* Memory (exec_memory.cpp): an AllocMem block whose address is `skew` bytes past a
 * 16-byte boundary (0 or 8), freed with FreeMem like any other. Library bases use it so
 * that the base, not the vector area in front of it, lands on the boundary. */
APTR AllocMemSkewed(ULONG byteSize, ULONG attributes, ULONG skew);
/* Memory (exec_memory.cpp): true, and counted as a failure, when HostFailAllocationAfter
 * refuses an allocation that takes no system block of its own (a pool's, while
 * HostCountPooledAllocations is on). */
bool PooledAllocationRefused(void);

/* dos (dos_files.cpp): the handles of the standard streams, shared by every task. */
BPTR StandardStream(int fd);
/* dos (dos_assigns.cpp): like HostResolvePath, with the reason for a failure as an
 * IoErr code; forCreate accepts a name that does not exist yet when its folder does. */
BOOL ResolveAssignedPath(CONST_STRPTR name, BOOL forCreate, std::string *hostPath, LONG *error);

/* Loader (loader.cpp). */
struct Library *LoadLibraryFile(CONST_STRPTR name); /* "LIBS:<name>": the new base, or NULL */
void UnloadSegList(BPTR segList);

/* Start-up of each concern, called once, in this order, before main. */
void StartSystem(void);
void StartTasks(void);
void StartAssigns(void);
void StartLibraries(void);
void StartStubLibraries(void);
void StartRandomLibrary(void);
void StartNetLibraries(void);

/* Libraries (exec_libraries.cpp): fills the vector slots below a base from a function
 * array that CountFunctionArray accepted. */
void FillLibraryVectors(struct Library *base, const IPTR *funcArray);
/* The function array of the stand-in libraries and of exec itself (stub_libraries.cpp):
 * Open and Close count, Expunge never lets go, Reserved answers 0. */
extern const IPTR StandInFunctionArray[];

#pragma GCC visibility pop

#endif
