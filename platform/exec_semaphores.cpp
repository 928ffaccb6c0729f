/* Signal semaphores: one exclusive owner with nesting, or any number of shared holders.
 *
 * The host half, in the record's ss_Host area, is one atomic word: an exclusive bit, a
 * waiters mark and the number of shared holds. An uncontended obtain is one
 * compare-and-swap on it and a release one exchange or compare-and-swap; the owner's
 * nesting touches only the public fields, which only the owner writes. A task that has
 * to wait marks the word, gives up Forbid and sleeps on the word as a futex. The release
 * that lets the semaphore go clears the mark and wakes every sleeper; those that still
 * cannot have it mark the word again and go back to sleep.
 *
 * Shared obtains do not queue behind waiting exclusive ones: a task holding the
 * semaphore shared may obtain it shared again without deadlocking against a writer.
 *
 * ss_Owner and ss_NestCount follow the word for whoever reads them: the owner sets them
 * right after it takes the word and clears them right before it lets go; shared holders
 * count themselves in ss_NestCount after taking the word and before leaving it, so a
 * writer that takes the word next finds every shared count settled. */
#include <atomic>
#include <climits>
#include <new>

#include <hostos/prim.h>

#include "internal.h"

namespace {

enum : ULONG {
    kExclusive = 0x80000000u,  /* held by ss_Owner */
    kWaiters = 0x40000000u,    /* somebody sleeps, or is about to, on the word */
    kSharedMask = 0x3FFFFFFFu, /* shared holds (a holder that nests counts each time) */
};

struct SemaphoreHost {
    std::atomic<ULONG> word; /* kExclusive | kWaiters | shared holds */
};
static_assert(sizeof(SemaphoreHost) <= sizeof(((struct SignalSemaphore *)nullptr)->ss_Host),
              "the host half fits into the record");
static_assert(std::atomic<ULONG>::is_always_lock_free && sizeof(std::atomic<ULONG>) == sizeof(int),
              "the word is a futex word");

std::atomic<ULONG> &WordOf(struct SignalSemaphore *semaphore)
{
    return std::launder(reinterpret_cast<SemaphoreHost *>(semaphore->ss_Host))->word;
}

/* The calling task; a thread that never asked before gets its record made here. */
struct Task *Self()
{
    struct Task *task = HostCurrentTask;
    return task != nullptr ? task : &CurrentProcess()->pr_Task;
}

/* Only the owner stores itself in ss_Owner, so a task finds itself there only when it
 * holds the semaphore exclusively, whatever others are doing meanwhile. */
bool OwnedBy(struct SignalSemaphore *semaphore, struct Task *self)
{
    return __atomic_load_n(&semaphore->ss_Owner, __ATOMIC_RELAXED) == self;
}

WORD NestCount(struct SignalSemaphore *semaphore) { return __atomic_load_n(&semaphore->ss_NestCount, __ATOMIC_RELAXED); }
void SetNestCount(struct SignalSemaphore *semaphore, WORD count)
{
    __atomic_store_n(&semaphore->ss_NestCount, count, __ATOMIC_RELAXED);
}
void AddSharedHolder(struct SignalSemaphore *semaphore, WORD delta)
{
    __atomic_fetch_add(&semaphore->ss_NestCount, delta, __ATOMIC_RELAXED);
}

/* The word taken exclusively: the public fields follow. */
void BecomeOwner(struct SignalSemaphore *semaphore, struct Task *self)
{
    __atomic_store_n(&semaphore->ss_Owner, self, __ATOMIC_RELAXED);
    SetNestCount(semaphore, 1);
}

/* After the last hold left the word: wakes every sleeper when the word had the mark. */
void WakeIfMarked(std::atomic<ULONG> &word, ULONG before)
{
    if (before & kWaiters)
        FutexWake(&word, INT_MAX);
}

/* One try at the word. `take` gives the new word for a word it can take, 0 for one it
 * cannot; a taker keeps the waiters mark, which other sleepers may have set.
 *
 * ThreadSanitizer is told of every take as an attempt, which puts no lock-order edge
 * towards the semaphore: a task holding Forbid may obtain a semaphore, and when it has
 * to wait it gives Forbid up first, so that order is no deadlock. */
template <typename Take> bool TryTake(struct SignalSemaphore *semaphore, bool shared, Take take)
{
    std::atomic<ULONG> &word = WordOf(semaphore);
    HostTsanMutexPreAttempt(semaphore, shared);
    ULONG seen = word.load(std::memory_order_relaxed);
    bool taken = false;
    while (ULONG next = take(seen)) {
        if (word.compare_exchange_weak(seen, next, std::memory_order_acquire, std::memory_order_relaxed)) {
            taken = true;
            break;
        }
    }
    HostTsanMutexPostAttempt(semaphore, shared, taken);
    return taken;
}

/* The slow path of both obtains: until a try succeeds, mark the word and sleep on it,
 * with Forbid given up meanwhile and taken back, with its nesting, once the semaphore
 * is held. */
template <typename Take> void WaitToTake(struct SignalSemaphore *semaphore, struct Task *self, bool shared, Take take)
{
    std::atomic<ULONG> &word = WordOf(semaphore);
    int forbidDepth = 0;
    bool queued = false;
    while (!TryTake(semaphore, shared, take)) {
        ULONG seen = word.load(std::memory_order_relaxed);
        if (take(seen) != 0)
            continue; /* let go of meanwhile */
        if (!(seen & kWaiters) &&
            !word.compare_exchange_strong(seen, seen | kWaiters, std::memory_order_relaxed, std::memory_order_relaxed))
            continue;
        if (!queued) {
            queued = true;
            forbidDepth = ForbidReleaseAll();
            /* The count is public: others read it without any lock. */
            __atomic_fetch_add(&semaphore->ss_QueueCount, 1, __ATOMIC_RELAXED);
            TaskSetState(self, TS_WAIT);
            TaskCountSwitch(self);
        }
        FutexWait(&word, seen | kWaiters); /* returns at once when the word changed */
    }
    if (queued) {
        TaskSetState(self, TS_RUN);
        __atomic_fetch_sub(&semaphore->ss_QueueCount, 1, __ATOMIC_RELAXED);
        ForbidRestore(forbidDepth);
    }
}

/* The new word for one more shared hold, or 0 while the semaphore is held exclusively. */
ULONG WithSharedHold(ULONG word) { return word & kExclusive ? 0 : word + 1; }

/* The exclusive word, or 0 while anybody holds the semaphore. */
ULONG WithExclusiveHold(ULONG word) { return word & ~kWaiters ? 0 : word | kExclusive; }

/* The owner obtains again. */
void Nest(struct SignalSemaphore *semaphore) { SetNestCount(semaphore, (WORD)(NestCount(semaphore) + 1)); }

void ReportNotHeld(struct SignalSemaphore *semaphore, struct Task *self)
{
    DebugPrintf("ReleaseSemaphore: semaphore %p is not held by task \"%s\"\n", (void *)semaphore,
                self->tc_Node.ln_Name);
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
    new (sigSem->ss_Host) SemaphoreHost{{0}};
}

void ObtainSemaphore(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    if (OwnedBy(sigSem, self)) {
        Nest(sigSem);
        return;
    }
    if (!TryTake(sigSem, false, WithExclusiveHold))
        WaitToTake(sigSem, self, false, WithExclusiveHold);
    BecomeOwner(sigSem, self);
}

/* The exclusive owner nests; everyone else waits only for the owner to leave. */
void ObtainSemaphoreShared(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    if (OwnedBy(sigSem, self)) {
        Nest(sigSem);
        return;
    }
    if (!TryTake(sigSem, true, WithSharedHold))
        WaitToTake(sigSem, self, true, WithSharedHold);
    AddSharedHolder(sigSem, 1);
}

ULONG AttemptSemaphore(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    if (OwnedBy(sigSem, self)) {
        Nest(sigSem);
        return TRUE;
    }
    if (!TryTake(sigSem, false, WithExclusiveHold))
        return FALSE;
    BecomeOwner(sigSem, self);
    return TRUE;
}

ULONG AttemptSemaphoreShared(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    if (OwnedBy(sigSem, self)) {
        Nest(sigSem);
        return TRUE;
    }
    if (!TryTake(sigSem, true, WithSharedHold))
        return FALSE;
    AddSharedHolder(sigSem, 1);
    return TRUE;
}

void ReleaseSemaphore(struct SignalSemaphore *sigSem)
{
    struct Task *self = Self();
    std::atomic<ULONG> &word = WordOf(sigSem);
    if (OwnedBy(sigSem, self)) {
        WORD nesting = NestCount(sigSem);
        if (nesting > 1) {
            SetNestCount(sigSem, (WORD)(nesting - 1));
            return;
        }
        __atomic_store_n(&sigSem->ss_Owner, (struct Task *)nullptr, __ATOMIC_RELAXED);
        SetNestCount(sigSem, 0);
        HostTsanMutexPreUnlock(sigSem);
        ULONG before = word.exchange(0, std::memory_order_release);
        HostTsanMutexPostUnlock(sigSem);
        WakeIfMarked(word, before);
        return;
    }
    /* A shared hold: the count leaves ss_NestCount before the word, so that a writer
     * taking the word finds it settled. */
    ULONG seen = word.load(std::memory_order_relaxed);
    if ((seen & kExclusive) || (seen & kSharedMask) == 0) {
        ReportNotHeld(sigSem, self);
        return;
    }
    AddSharedHolder(sigSem, -1);
    HostTsanMutexPreUnlockShared(sigSem);
    for (;;) {
        if ((seen & kExclusive) || (seen & kSharedMask) == 0) { /* another task's release raced this one */
            HostTsanMutexPostUnlockShared(sigSem);
            AddSharedHolder(sigSem, 1);
            ReportNotHeld(sigSem, self);
            return;
        }
        /* The last shared hold takes the mark along: only writers can be asleep. */
        ULONG next = seen - 1;
        if ((next & kSharedMask) == 0)
            next &= ~kWaiters;
        if (word.compare_exchange_weak(seen, next, std::memory_order_release, std::memory_order_relaxed))
            break;
    }
    HostTsanMutexPostUnlockShared(sigSem);
    if ((seen & kSharedMask) == 1)
        WakeIfMarked(word, seen);
}

} // extern "C"
