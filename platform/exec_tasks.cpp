/* Tasks, signals and Forbid, and the order of every lock of the platform.
 *
 * Every host thread gets a Process record the first time it asks for its own task. A
 * thread that the host started on its own frees its record when it ends; a task started
 * with HostStartTask belongs to whoever joins it. The main thread's record lives as long
 * as the process.
 *
 * Forbid is one process-wide recursive lock. Calls that sleep (Wait, semaphore waits,
 * HostJoinTask) give it up completely while they sleep and take it back, with the same
 * nesting, when they wake, as task switching would on the real system.
 *
 * Lock order. A thread holding one of these waits only for those further down:
 *   1. signal semaphores (held long, around whole operations of a library);
 *   2. the host loader's lock (dlopen and dlclose, and the library constructors and
 *      destructors that run under it and may take what follows);
 *   3. an allocator record's lock (records made to be shared between tasks);
 *   4. Forbid (the wall check of a walled release takes it inside a record's lock);
 *   5. the platform's leaf mutexes (the task registry, a task's signals, the debug
 *      channel, the assigns, the loader's records) and host malloc, under which nothing
 *      else is taken. A semaphore's host half is a futex word, which nobody holds.
 * A bitmap's lock (LockBitMapTagList to UnLockBitMap) and a layer list's lock (held
 * while DoHookClipRects calls its hook, which may lock the bitmap) sit with 1: they are
 * held across drawing, and a task holding Forbid must not wait for them.
 * So Forbid's holder never waits for 1 to 3: a sleeping call (Wait, a semaphore wait,
 * HostJoinTask) gives Forbid up first; OpenLibrary, CloseLibrary and RemLibrary give it
 * up while the host loader maps or unmaps a file (loader.cpp); and the code that runs
 * under Forbid, the libraries' standard vectors among it, allocates only from records
 * of its own, which have no lock. Taking Forbid itself never allocates, registers a
 * thread destructor or asks the host loader.
 */
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <hostos/prim.h>

#include "internal.h"

extern "C" char *program_invocation_short_name; /* glibc: the program's name */

namespace {

/* ---- Forbid ----------------------------------------------------------------------
 *
 * A futex word with an owner and a nesting depth. Taking Forbid uncontended is one
 * compare-and-swap, nesting is a compare of the owner with the caller's thread mark, and
 * giving it up is one exchange; a contender spins briefly, then sleeps on the futex. The
 * record is constant-initialised, so it is ready before any constructor runs and never
 * destroyed, and nothing on these paths registers per-thread destructors or allocates:
 * a thread that ends inside Forbid gives it up from the thread-end key below. */

enum : int {
    kForbidFree = 0,
    kForbidHeld = 1,
    kForbidHeldWithSleepers = 2,
    kForbidSpins = 40, /* looks, with growing pauses between them, before a contender sleeps */
};

struct ForbidLock {
    std::atomic<int> word{kForbidFree};
    std::atomic<const void *> owner{nullptr}; /* thread mark of the holder */
    int depth = 0;                            /* written by the holder only */
};
ForbidLock forbidLock;

/* One byte per thread whose address tells threads apart. No destructor, and the
 * initial-exec model reaches it without calling into the host loader. */
__thread char threadMark __attribute__((tls_model("initial-exec")));
__thread bool threadEndArmed __attribute__((tls_model("initial-exec")));

inline const void *ThreadMark() { return &threadMark; }

void ForbidLockSlow(ForbidLock &f)
{
    /* Back off between looks, so that the contenders do not take the lock's cache line
     * from its holder over and over. */
    for (int spin = 0, pauses = 1; spin < kForbidSpins; ++spin, pauses = pauses < 64 ? pauses * 2 : pauses) {
        for (int i = 0; i < pauses; ++i)
            HostCpuPause();
        int expected = kForbidFree;
        if (f.word.load(std::memory_order_relaxed) == kForbidFree &&
            f.word.compare_exchange_weak(expected, kForbidHeld, std::memory_order_acquire))
            return;
    }
    while (f.word.exchange(kForbidHeldWithSleepers, std::memory_order_acquire) != kForbidFree)
        FutexWait(&f.word, kForbidHeldWithSleepers);
}

void ArmThreadEnd();

/* Takes Forbid from depth 0 with the given nesting. */
void ForbidAcquire(int depth)
{
    ForbidLock &f = forbidLock;
    if (!threadEndArmed)
        ArmThreadEnd();
    HostTsanMutexPreLock(&f);
    int expected = kForbidFree;
    if (!f.word.compare_exchange_strong(expected, kForbidHeld, std::memory_order_acquire))
        ForbidLockSlow(f);
    HostTsanMutexPostLock(&f);
    f.owner.store(ThreadMark(), std::memory_order_relaxed);
    f.depth = depth;
}

/* Gives Forbid up completely; the caller holds it. */
void ForbidRelease()
{
    ForbidLock &f = forbidLock;
    f.depth = 0;
    f.owner.store(nullptr, std::memory_order_relaxed);
    HostTsanMutexPreUnlock(&f);
    if (f.word.exchange(kForbidFree, std::memory_order_release) == kForbidHeldWithSleepers)
        FutexWake(&f.word, 1);
    HostTsanMutexPostUnlock(&f);
}

inline bool ForbidHeldByCaller() { return forbidLock.owner.load(std::memory_order_relaxed) == ThreadMark(); }

/* ---- Task records ---------------------------------------------------------------- */

enum : ULONG {
    kSystemSignals = 0x0000FFFFu, /* signals 0-15 are the system's, always allocated */
};

struct TaskRecord {
    struct Process process; /* first: a Task pointer is the record's address */
    struct ETask etask;
    std::string name;
    std::mutex signalLock;
    std::condition_variable signalled;
    std::thread thread;       /* HostStartTask's thread */
    bool ownedByStarter = false;
    TaskRecord *next = nullptr; /* registry links */
    TaskRecord *prev = nullptr;
};

TaskRecord *RecordOf(struct Task *task) { return reinterpret_cast<TaskRecord *>(task); }

std::mutex registryLock;
TaskRecord *registryHead = nullptr;
std::atomic<ULONG> nextUniqueId{1};

TaskRecord *CurrentRecordOrNull() { return reinterpret_cast<TaskRecord *>(HostCurrentTask); }

/* The thread-end key: its value is the thread's record, or kNoRecord for a thread that
 * took Forbid before it ever asked for its task. The key is made at start-up, so arming
 * it later is a store into the thread's own key slots (no allocation, no loader lock),
 * unlike a C++ thread_local with a destructor, whose registration waits for the host
 * loader's lock. */
pthread_key_t threadEndKey;
char kNoRecordMark;
void *const kNoRecord = &kNoRecordMark;

void Register(TaskRecord *record)
{
    std::lock_guard<std::mutex> hold(registryLock);
    record->next = registryHead;
    if (registryHead != nullptr)
        registryHead->prev = record;
    registryHead = record;
}

void Unregister(TaskRecord *record)
{
    std::lock_guard<std::mutex> hold(registryLock);
    if (record->prev != nullptr)
        record->prev->next = record->next;
    else
        registryHead = record->next;
    if (record->next != nullptr)
        record->next->prev = record->prev;
    record->next = record->prev = nullptr;
}

void DestroyRecord(TaskRecord *record)
{
    Unregister(record);
    struct Task *task = &record->process.pr_Task;
    __atomic_compare_exchange_n(&SysBase->ThisTask, &task, (struct Task *)nullptr, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
    delete record;
}

/* A thread ends. Forbid belongs to the task: one that ends inside it does not keep the
 * others out for ever, as the next task would run with its own nesting on the real
 * system. Its record goes with it, unless HostStartTask made it (then HostJoinTask frees
 * it). */
void OnThreadEnd(void *value)
{
    if (int depth = ForbidReleaseAll())
        DebugPrintf("Forbid: a task ended with Forbid nested %d deep\n", depth);
    threadEndArmed = false; /* a later destructor that takes Forbid arms the key again */
    if (value == kNoRecord)
        return;
    auto *record = static_cast<TaskRecord *>(value);
    HostCurrentTask = nullptr; /* a later destructor that asks gets a fresh record */
    if (!record->ownedByStarter)
        DestroyRecord(record);
}

void ArmThreadEnd()
{
    threadEndArmed = true;
    if (pthread_getspecific(threadEndKey) == nullptr)
        pthread_setspecific(threadEndKey, kNoRecord);
}

TaskRecord *NewRecord(const char *name, LONG priority, struct Task *parent)
{
    auto *record = new TaskRecord;
    struct Task *task = &record->process.pr_Task;
    *task = {};
    record->name = name != nullptr ? name : "";
    task->tc_Node.ln_Type = NT_PROCESS;
    task->tc_Node.ln_Pri = (BYTE)priority;
    task->tc_Node.ln_Name = const_cast<char *>(record->name.c_str());
    task->tc_State = TS_RUN;
    task->tc_SigAlloc = kSystemSignals;
    task->tc_ETask = &record->etask;
    record->etask = {};
    record->etask.et_Task = task;
    record->etask.et_Parent = parent;
    record->etask.et_UniqueID = nextUniqueId.fetch_add(1);
    record->etask.et_Created = (ULONG)HostMillisecondsSinceStart();
    record->process.pr_CIS = StandardStream(STDIN_FILENO);
    record->process.pr_COS = StandardStream(STDOUT_FILENO);
    record->process.pr_CES = StandardStream(STDERR_FILENO);
    record->process.pr_Result2 = 0;
    record->process.pr_ConsoleTask = nullptr;
    Register(record);
    return record;
}

/* The part of a record only its own thread can fill: host ids and stack bounds. */
void AdoptRecord(TaskRecord *record)
{
    struct Task *task = &record->process.pr_Task;
    record->etask.et_HostTid = (ULONG)syscall(SYS_gettid);
    record->etask.et_HostThread = (UQUAD)pthread_self();
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void *lower = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attributes, &lower, &size) == 0) {
            task->tc_SPLower = lower;
            task->tc_SPUpper = static_cast<UBYTE *>(lower) + size;
        }
        pthread_attr_destroy(&attributes);
    }
    HostCurrentTask = task;
    __atomic_store_n(&SysBase->ThisTask, task, __ATOMIC_RELAXED);
    threadEndArmed = true;
    pthread_setspecific(threadEndKey, record);
}

__attribute__((noinline)) TaskRecord *CurrentRecord()
{
    if (HostCurrentTask == nullptr) {
        bool mainThread = syscall(SYS_gettid) == getpid();
        const char *name = mainThread ? program_invocation_short_name : "host thread";
        AdoptRecord(NewRecord(name, 0, nullptr));
    }
    return CurrentRecordOrNull();
}

__attribute__((noinline)) struct Task *FindTaskByName(CONST_STRPTR name)
{
    RefreshSystemCounters();
    std::lock_guard<std::mutex> hold(registryLock);
    for (TaskRecord *record = registryHead; record != nullptr; record = record->next)
        if (record->name == name)
            return &record->process.pr_Task;
    return nullptr;
}

} // namespace

void FutexWait(const void *word, ULONG expected)
{
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, (int)expected, nullptr, nullptr, 0);
}

void FutexWake(const void *word, int count)
{
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void StartTasks(void) { pthread_key_create(&threadEndKey, OnThreadEnd); }

int ForbidReleaseAll(void)
{
    if (!ForbidHeldByCaller())
        return 0;
    int depth = forbidLock.depth;
    ForbidRelease();
    return depth;
}

void ForbidRestore(int depth)
{
    if (depth > 0)
        ForbidAcquire(depth);
}

struct Process *CurrentProcess(void) { return &CurrentRecord()->process; }

/* The initial-exec model, like the thread mark's: every entry of a curl.library instance
 * asks for this cell twice, and the general model made each ask a call into the host
 * loader. */
static __thread APTR currentDataBase __attribute__((tls_model("initial-exec"))) = nullptr;

APTR *HostCurrentDataBase(void) { return &currentDataBase; }

void SetIoErr(LONG code) { CurrentRecord()->process.pr_Result2 = code; }

void TaskSetState(struct Task *task, UBYTE state) { __atomic_store_n(&task->tc_State, state, __ATOMIC_RELAXED); }

void TaskCountSwitch(struct Task *task)
{
    __atomic_fetch_add(&task->tc_ETask->et_Switches, 1u, __ATOMIC_RELAXED);
}

extern "C" {

__thread struct Task *HostCurrentTask __attribute__((tls_model("initial-exec"))) = nullptr;

void Forbid(void)
{
    if (ForbidHeldByCaller())
        ++forbidLock.depth;
    else
        ForbidAcquire(1);
}

void Permit(void)
{
    if (!ForbidHeldByCaller()) {
        DebugPrintf("Permit: task \"%s\" holds no Forbid\n", CurrentRecord()->name.c_str());
        return;
    }
    if (--forbidLock.depth == 0)
        ForbidRelease();
}

struct Task *(FindTask)(CONST_STRPTR name)
{
    if (name != nullptr)
        return FindTaskByName(name);
    /* ThisTask is written only when it changes, so tasks asking at once do not fight
     * over its cache line. */
    struct Task *self = &CurrentRecord()->process.pr_Task;
    if (__atomic_load_n(&SysBase->ThisTask, __ATOMIC_RELAXED) != self)
        __atomic_store_n(&SysBase->ThisTask, self, __ATOMIC_RELAXED);
    return self;
}

BYTE SetTaskPri(struct Task *task, LONG priority)
{
    if (task == nullptr)
        task = FindTask(nullptr);
    return __atomic_exchange_n(&task->tc_Node.ln_Pri, (BYTE)priority, __ATOMIC_RELAXED);
}

void Signal(struct Task *task, ULONG signalSet)
{
    if (task == nullptr)
        return;
    TaskRecord *record = RecordOf(task);
    std::lock_guard<std::mutex> hold(record->signalLock);
    task->tc_SigRecvd |= signalSet;
    if (task->tc_SigRecvd & task->tc_SigWait)
        record->signalled.notify_all();
}

ULONG SetSignal(ULONG newSignals, ULONG signalSet)
{
    TaskRecord *record = CurrentRecord();
    struct Task *task = &record->process.pr_Task;
    std::lock_guard<std::mutex> hold(record->signalLock);
    ULONG old = task->tc_SigRecvd;
    task->tc_SigRecvd = (old & ~signalSet) | (newSignals & signalSet);
    return old;
}

ULONG Wait(ULONG signalSet)
{
    RefreshSystemCounters();
    TaskRecord *record = CurrentRecord();
    struct Task *task = &record->process.pr_Task;
    std::unique_lock<std::mutex> hold(record->signalLock);
    int forbidDepth = 0;
    if ((task->tc_SigRecvd & signalSet) == 0) {
        /* An empty set never comes true: the task sleeps for good. */
        forbidDepth = ForbidReleaseAll();
        task->tc_SigWait = signalSet;
        TaskSetState(task, TS_WAIT);
        TaskCountSwitch(task);
        record->signalled.wait(hold, [&] { return (task->tc_SigRecvd & signalSet) != 0; });
        task->tc_SigWait = 0;
        TaskSetState(task, TS_RUN);
    }
    ULONG received = task->tc_SigRecvd & signalSet;
    task->tc_SigRecvd &= ~received;
    hold.unlock();
    ForbidRestore(forbidDepth);
    return received;
}

BYTE AllocSignal(BYTE signalNum)
{
    TaskRecord *record = CurrentRecord();
    struct Task *task = &record->process.pr_Task;
    std::lock_guard<std::mutex> hold(record->signalLock);
    int chosen = -1;
    if (signalNum < 0) {
        for (int bit = 31; bit >= 0 && chosen < 0; --bit)
            if ((task->tc_SigAlloc & (1u << bit)) == 0)
                chosen = bit;
    } else if (signalNum < 32 && (task->tc_SigAlloc & (1u << signalNum)) == 0) {
        chosen = signalNum;
    }
    if (chosen < 0)
        return -1;
    task->tc_SigAlloc |= 1u << chosen;
    task->tc_SigRecvd &= ~(1u << chosen);
    return (BYTE)chosen;
}

void FreeSignal(BYTE signalNum)
{
    if (signalNum < 16 || signalNum > 31)
        return; /* -1 (a failed AllocSignal) and the system's own signals */
    TaskRecord *record = CurrentRecord();
    std::lock_guard<std::mutex> hold(record->signalLock);
    record->process.pr_Task.tc_SigAlloc &= ~(1u << signalNum);
}

void DumpTaskState(struct Task *task)
{
    if (task == nullptr)
        task = FindTask(nullptr);
    NewRawDoFmt("Task 0x%p <%s> Pri %ld State %ld Stack 0x%p-0x%p\n", RAWFMTFUNC_SERIAL, nullptr, (void *)task,
                task->tc_Node.ln_Name, (int)task->tc_Node.ln_Pri, (int)task->tc_State, task->tc_SPLower,
                task->tc_SPUpper);
}

struct Task *HostStartTask(CONST_STRPTR name, LONG priority, HostTaskEntry entry, void *data)
{
    TaskRecord *record = NewRecord(name, priority, FindTask(nullptr));
    record->ownedByStarter = true;
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    record->thread = std::thread([record, entry, data, started = std::move(started)]() mutable {
        AdoptRecord(record);
        started.set_value();
        entry(data);
        TaskSetState(&record->process.pr_Task, TS_REMOVED);
    });
    /* The caller may look at the record at once: wait until the thread has filled in
     * its host half. */
    ready.wait();
    return &record->process.pr_Task;
}

void HostJoinTask(struct Task *task)
{
    if (task == nullptr)
        return;
    TaskRecord *record = RecordOf(task);
    if (!record->ownedByStarter || !record->thread.joinable()) {
        DebugPrintf("HostJoinTask: task \"%s\" was not started by HostStartTask\n", record->name.c_str());
        return;
    }
    int forbidDepth = ForbidReleaseAll();
    record->thread.join();
    ForbidRestore(forbidDepth);
    DestroyRecord(record);
}

} // extern "C"
