/* Tasks: records per thread, priorities, signals, Forbid, task threads and the dump. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <hostos/hostos.h>

#include "debug_capture.h"

namespace {

// Checks task records, priorities, signals, Forbid nesting, started tasks and the state dump
// against real host threads. Signal bits and priorities belong to the calling thread's record,
// which outlives a single test, so the tests free or restore what they take. Waiting threads are
// coordinated by atomics and joins, and sleeps only give a blocked thread the time to show that it
// stays blocked.
TEST(Tasks, EveryThreadGetsItsOwnProcessRecord)
{
    struct Task *self = FindTask(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(FindTask(nullptr), self) << "made once per thread";
    // The parentheses keep a function-like macro from expanding, so this calls the function
    // itself.
    EXPECT_EQ((FindTask)(nullptr), self) << "the header's answer is the function's";
    EXPECT_EQ(SysBase->ThisTask, self) << "the function keeps ThisTask";
    EXPECT_EQ(self->tc_Node.ln_Type, NT_PROCESS);
    EXPECT_STREQ(self->tc_Node.ln_Name, program_invocation_short_name) << "the main thread has the program's name";
    ASSERT_NE(self->tc_ETask, nullptr);
    EXPECT_EQ(self->tc_ETask->et_Task, self);
    EXPECT_EQ(self->tc_State, TS_RUN);

    // A variable on this thread's stack has to lie between the recorded bounds.
    int local = 0;
    EXPECT_LT((void *)self->tc_SPLower, (void *)&local);
    EXPECT_GT((void *)self->tc_SPUpper, (void *)&local);

    auto *process = reinterpret_cast<struct Process *>(self);
    EXPECT_NE(process->pr_CIS, 0u);
    EXPECT_NE(process->pr_COS, 0u);
    EXPECT_NE(process->pr_CES, 0u);

    struct Task *other = nullptr;
    // The thread has ended by the time its record's address is compared, so that address is not
    // followed.
    std::thread([&] { other = FindTask(nullptr); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, self);
    EXPECT_EQ(FindTask(nullptr), self);
}

TEST(Tasks, SetTaskPriRecordsAndReturnsTheOldPriority)
{
    struct Task *self = FindTask(nullptr);
    BYTE original = SetTaskPri(self, -5);
    EXPECT_EQ(self->tc_Node.ln_Pri, -5);
    EXPECT_EQ(SetTaskPri(self, 3), -5);
    // Each call returns what the one before had set, and this last one restores the original
    // priority.
    EXPECT_EQ(SetTaskPri(self, original), 3);
}

TEST(Tasks, SignalWakesWaitWithTheSignalsThatArrived)
{
    BYTE bit = AllocSignal(-1);
    ASSERT_GE(bit, 16) << "signals 0-15 are the system's";
    ULONG mask = 1u << bit;
    struct Task *self = FindTask(nullptr);
    std::thread sender([&] {
        // The delay gives the main thread time to be asleep in Wait before the signal comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Signal(self, mask | SIGBREAKF_CTRL_C);
    });
    EXPECT_EQ(Wait(mask), mask);
    sender.join();
    // SetSignal returns the old signals and clears those in its mask, so this call finds the break
    // signal and the next finds it gone.
    EXPECT_EQ(SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C)
        << "signals outside the set stay received";
    EXPECT_EQ(SetSignal(0, 0) & SIGBREAKF_CTRL_C, 0u);

    Signal(self, mask);
    EXPECT_EQ(Wait(mask), mask) << "a signal that arrived before the Wait returns at once";
    FreeSignal(bit);
}

TEST(Tasks, AllocSignalRefusesTakenSignals)
{
    // 12 is among the system's signals 0-15, so it counts as taken.
    EXPECT_EQ(AllocSignal(12), -1);
    BYTE bit = AllocSignal(20);
    EXPECT_EQ(bit, 20);
    EXPECT_EQ(AllocSignal(20), -1);
    FreeSignal(20);
    EXPECT_EQ(AllocSignal(20), 20);
    FreeSignal(20);
}

TEST(Tasks, ForbidIsOneRecursiveLockThatWaitReleases)
{
    std::atomic<bool> entered{false};
    Forbid();
    Forbid();
    std::thread other([&] {
        Forbid();
        entered = true;
        Permit();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered) << "Forbid keeps other tasks out";
    // Two Forbids less one Permit leave a nesting of one, which is what Wait has to give up and
    // restore below.
    Permit();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(entered) << "nesting: one Permit is not enough";

    /* Wait gives Forbid up while it sleeps and takes it back with its nesting. */
    BYTE bit = AllocSignal(-1);
    struct Task *self = FindTask(nullptr);
    std::thread waker([&] {
        // The signal is sent only after the other thread got in. If Wait kept Forbid, that thread
        // would stay blocked and the Wait would not return.
        while (!entered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Signal(self, 1u << bit);
    });
    Wait(1u << bit);
    EXPECT_TRUE(entered);
    other.join();
    waker.join();
    FreeSignal(bit);

    std::atomic<bool> enteredAgain{false};
    std::thread again([&] {
        Forbid();
        enteredAgain = true;
        Permit();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(enteredAgain) << "the Forbid is back after the Wait";
    // A single Permit is enough here, since the nesting was one when Wait began.
    Permit();
    again.join();
    EXPECT_TRUE(enteredAgain);
}

TEST(Tasks, AThreadThatEndsInsideForbidLetsTheOthersIn)
{
    std::thread([] {
        Forbid();
        Forbid();
    }).join();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        Forbid();
        entered = true;
        Permit();
    });
    // This join would not return if the ended thread's two Forbids were still held.
    other.join();
    EXPECT_TRUE(entered);
}

TEST(Tasks, HostStartTaskRunsANamedTaskUntilJoined)
{
    // Filled by the task and read here only after HostJoinTask, so the fields need no lock.
    struct Seen {
        struct Task *task = nullptr;
        struct Task *parent = nullptr;
        std::string name;
        BYTE priority = 0;
    } seen;
    struct Task *task = HostStartTask(
        "worker", 4,
        [](void *data) {
            auto *s = static_cast<Seen *>(data);
            s->task = FindTask(nullptr);
            s->name = s->task->tc_Node.ln_Name;
            s->priority = s->task->tc_Node.ln_Pri;
            s->parent = s->task->tc_ETask->et_Parent;
        },
        &seen);
    ASSERT_NE(task, nullptr);
    EXPECT_NE(task->tc_SPUpper, nullptr) << "the record is complete when HostStartTask returns";
    HostJoinTask(task);
    EXPECT_EQ(seen.task, task);
    EXPECT_EQ(seen.name, "worker");
    EXPECT_EQ(seen.priority, 4);
    EXPECT_EQ(seen.parent, FindTask(nullptr));
}

TEST(Tasks, FindTaskByName)
{
    std::atomic<bool> done{false};
    struct Task *task = HostStartTask(
        "findable", 0,
        [](void *data) {
            // Keeps the task alive while it is looked up by name. The flag has to outlive the
            // task, hence the join before the test ends.
            while (!*static_cast<std::atomic<bool> *>(data))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        &done);
    EXPECT_EQ(FindTask("findable"), task);
    EXPECT_EQ(FindTask("no such task"), nullptr);
    done = true;
    HostJoinTask(task);
}

TEST(Tasks, DumpTaskStateWritesNamePriorityStateAndStack)
{
    struct Task *self = FindTask(nullptr);
    BYTE old = SetTaskPri(self, -2);
    DebugCapture capture;
    DumpTaskState(nullptr);
    // Restored before the assertions, so a failure does not leave the changed priority behind.
    SetTaskPri(self, old);
    char expected[256];
    snprintf(expected, sizeof expected, "Task 0x%lx <%s> Pri -2 State 2 Stack 0x%lx-0x%lx\n",
             (unsigned long)(IPTR)self, self->tc_Node.ln_Name, (unsigned long)(IPTR)self->tc_SPLower,
             (unsigned long)(IPTR)self->tc_SPUpper);
    // The dump has to reach the sink as one piece, so that output of other threads cannot split
    // the line.
    ASSERT_EQ(capture.Pieces().size(), 1u);
    EXPECT_EQ(capture.Text(), expected);
}

} // namespace
