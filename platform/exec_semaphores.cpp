/* Signal semaphores: one exclusive owner with nesting, or any number of shared holders.
 *
 * The host half (a mutex and a condition variable) lives in the record's ss_Host area.
 * A task that has to wait gives up Forbid while it sleeps, like Wait. Shared obtains do
 * not queue behind waiting exclusive ones: a task holding the semaphore shared may
 * obtain it shared again without deadlocking against a writer. */
#include <condition_variable>
#include <mutex>
#include <new>

#include "internal.h"

namespace {

struct SemaphoreHost {
    std::mutex lock;
    std::condition_variable released;
};
static_assert(sizeof(SemaphoreHost) <= sizeof(((struct SignalSemaphore *)nullptr)->ss_Host),
              "the host half fits into the record");
static_assert(alignof(SemaphoreHost) <= 16, "ss_Host is 16-byte aligned");

SemaphoreHost &HostOf(struct SignalSemaphore *semaphore)
{
    return *std::launder(reinterpret_cast<SemaphoreHost *>(semaphore->ss_Host));
}

struct Task *Self() { return &CurrentProcess()->pr_Task; }

/* Sleeps until ready() holds, with Forbid given up meanwhile; returns with the lock held. */
template <typename Ready>
void WaitFor(struct SignalSemaphore *semaphore, std::unique_lock<std::mutex> &hold, struct Task *self,
             int *forbidDepth, Ready ready)
{
    if (ready())
        return;
    *forbidDepth = ForbidReleaseAll();
    /* The count is public: others read it without the host half's lock. */
    __atomic_fetch_add(&semaphore->ss_QueueCount, 1, __ATOMIC_RELAXED);
    TaskSetState(self, TS_WAIT);
    TaskCountSwitch(self);
    HostOf(semaphore).released.wait(hold, ready);
    TaskSetState(self, TS_RUN);
    __atomic_fetch_sub(&semaphore->ss_QueueCount, 1, __ATOMIC_RELAXED);
}

} // namespace

extern "C" {

void InitSemaphore(struct SignalSemaphore *sigSem)
{
    sigSem->ss_Link = {};
    sigSem->ss_Link.ln_Type = NT_SIGNALSEM;
    sigSem->ss_NestCount = 0;
    sigSem->ss_QueueCount = 0;
    sigSem->ss_Owner = nullptr;
    new (sigSem->ss_Host) SemaphoreHost;
}

void ObtainSemaphore(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    int forbidDepth = 0;
    {
        std::unique_lock<std::mutex> hold(HostOf(sigSem).lock);
        if (sigSem->ss_Owner == self) {
            ++sigSem->ss_NestCount;
            return;
        }
        WaitFor(sigSem, hold, self, &forbidDepth,
                [sigSem] { return sigSem->ss_Owner == nullptr && sigSem->ss_NestCount == 0; });
        sigSem->ss_Owner = self;
        sigSem->ss_NestCount = 1;
    }
    ForbidRestore(forbidDepth);
}

void ObtainSemaphoreShared(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    int forbidDepth = 0;
    {
        std::unique_lock<std::mutex> hold(HostOf(sigSem).lock);
        /* The exclusive owner nests; everyone else waits for the owner to leave. */
        if (sigSem->ss_Owner != self)
            WaitFor(sigSem, hold, self, &forbidDepth, [sigSem] { return sigSem->ss_Owner == nullptr; });
        ++sigSem->ss_NestCount;
    }
    ForbidRestore(forbidDepth);
}

ULONG AttemptSemaphore(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    std::lock_guard<std::mutex> hold(HostOf(sigSem).lock);
    if (sigSem->ss_Owner == self) {
        ++sigSem->ss_NestCount;
        return TRUE;
    }
    if (sigSem->ss_Owner != nullptr || sigSem->ss_NestCount != 0)
        return FALSE;
    sigSem->ss_Owner = self;
    sigSem->ss_NestCount = 1;
    return TRUE;
}

ULONG AttemptSemaphoreShared(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    std::lock_guard<std::mutex> hold(HostOf(sigSem).lock);
    if (sigSem->ss_Owner != nullptr && sigSem->ss_Owner != self)
        return FALSE;
    ++sigSem->ss_NestCount;
    return TRUE;
}

void ReleaseSemaphore(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    SemaphoreHost &host = HostOf(sigSem);
    std::lock_guard<std::mutex> hold(host.lock);
    if (sigSem->ss_NestCount == 0 || (sigSem->ss_Owner != nullptr && sigSem->ss_Owner != self)) {
        DebugPrintf("ReleaseSemaphore: semaphore %p is not held by task \"%s\"\n", (void *)sigSem,
                    self->tc_Node.ln_Name);
        return;
    }
    if (--sigSem->ss_NestCount == 0) {
        sigSem->ss_Owner = nullptr;
        host.released.notify_all();
    }
}

} // extern "C"
