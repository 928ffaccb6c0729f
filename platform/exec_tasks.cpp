/* Tasks, signals and Forbid.
 *
 * Every host thread gets a Process record the first time it asks for its own task. A
 * thread that the host started on its own frees its record when it ends; a task started
 * with HostStartTask belongs to whoever joins it. The main thread's record lives as long
 * as the process.
 *
 * Forbid is one process-wide recursive lock. Calls that sleep (Wait, semaphore waits,
 * HostJoinTask) give it up completely while they sleep and take it back, with the same
 * nesting, when they wake, as task switching would on the real system. */
#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "internal.h"

extern "C" char *program_invocation_short_name; /* glibc: the program's name */

namespace {

/* ---- Forbid ---------------------------------------------------------------------- */

struct ForbidLock {
    std::mutex lock;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
};

ForbidLock &Forbidden()
{
    static ForbidLock *forbid = new ForbidLock; /* usable until the very end of the process */
    return *forbid;
}

/* Forbid belongs to the task: one that ends inside it does not keep the others out
 * for ever, as the next task would run with its own nesting on the real system. */
struct ForbidAtThreadEnd {
    ~ForbidAtThreadEnd()
    {
        if (int depth = ForbidReleaseAll())
            DebugPrintf("Forbid: a task ended with Forbid nested %d deep\n", depth);
    }
};

void ForbidTake(int depth)
{
    static thread_local ForbidAtThreadEnd releaseAtEnd;
    (void)releaseAtEnd;
    ForbidLock &f = Forbidden();
    std::unique_lock<std::mutex> hold(f.lock);
    std::thread::id self = std::this_thread::get_id();
    if (f.owner == self) {
        f.depth += depth;
        return;
    }
    f.released.wait(hold, [&] { return f.depth == 0; });
    f.owner = self;
    f.depth = depth;
}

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

thread_local TaskRecord *currentRecord = nullptr;
pthread_key_t threadEndKey;
pthread_once_t threadEndOnce = PTHREAD_ONCE_INIT;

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

/* A thread the host started ends: its record goes with it, unless HostStartTask made it
 * (then HostJoinTask frees it). */
void OnThreadEnd(void *value)
{
    auto *record = static_cast<TaskRecord *>(value);
    currentRecord = nullptr; /* a later destructor that asks gets a fresh record */
    if (record != nullptr && !record->ownedByStarter)
        DestroyRecord(record);
}

void MakeThreadEndKey() { pthread_key_create(&threadEndKey, OnThreadEnd); }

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
    currentRecord = record;
    pthread_once(&threadEndOnce, MakeThreadEndKey);
    pthread_setspecific(threadEndKey, record);
}

TaskRecord *CurrentRecord()
{
    if (currentRecord == nullptr) {
        bool mainThread = syscall(SYS_gettid) == getpid();
        const char *name = mainThread ? program_invocation_short_name : "host thread";
        AdoptRecord(NewRecord(name, 0, nullptr));
    }
    return currentRecord;
}

} // namespace

int ForbidReleaseAll(void)
{
    ForbidLock &f = Forbidden();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.owner != std::this_thread::get_id() || f.depth == 0)
        return 0;
    int depth = f.depth;
    f.depth = 0;
    f.owner = std::thread::id();
    f.released.notify_one();
    return depth;
}

void ForbidRestore(int depth)
{
    if (depth > 0)
        ForbidTake(depth);
}

struct Process *CurrentProcess(void) { return &CurrentRecord()->process; }

APTR *HostCurrentDataBase(void)
{
    static thread_local APTR current = nullptr;
    return &current;
}

void SetIoErr(LONG code) { CurrentRecord()->process.pr_Result2 = code; }

void TaskSetState(struct Task *task, UBYTE state) { __atomic_store_n(&task->tc_State, state, __ATOMIC_RELAXED); }

void TaskCountSwitch(struct Task *task)
{
    __atomic_fetch_add(&task->tc_ETask->et_Switches, 1u, __ATOMIC_RELAXED);
}

extern "C" {

void Forbid(void) { ForbidTake(1); }

void Permit(void)
{
    ForbidLock &f = Forbidden();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.owner != std::this_thread::get_id() || f.depth == 0) {
        DebugPrintf("Permit: task \"%s\" holds no Forbid\n", CurrentRecord()->name.c_str());
        return;
    }
    if (--f.depth == 0) {
        f.owner = std::thread::id();
        f.released.notify_one();
    }
}

struct Task *FindTask(CONST_STRPTR name)
{
    RefreshSystemCounters();
    if (name == nullptr) {
        struct Task *self = &CurrentRecord()->process.pr_Task;
        __atomic_store_n(&SysBase->ThisTask, self, __ATOMIC_RELAXED);
        return self;
    }
    std::lock_guard<std::mutex> hold(registryLock);
    for (TaskRecord *record = registryHead; record != nullptr; record = record->next)
        if (record->name == name)
            return &record->process.pr_Task;
    return nullptr;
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
