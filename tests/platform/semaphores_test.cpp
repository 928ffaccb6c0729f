/* Signal semaphores: exclusive nesting, sharing, exclusion between tasks, and the
 * uncontended fast paths racing tasks that sleep. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <hostos/hostos.h>

namespace {

using std::chrono::milliseconds;

class Semaphores : public ::testing::Test {
  protected:
    void SetUp() override { InitSemaphore(&semaphore); }
    struct SignalSemaphore semaphore;
};

/* A lost wake-up hangs: the alarm ends the test's process instead. */
class Watchdog {
  public:
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

void WaitUntilQueued(struct SignalSemaphore *semaphore, int tasks)
{
    while (__atomic_load_n(&semaphore->ss_QueueCount, __ATOMIC_RELAXED) < tasks)
        std::this_thread::sleep_for(milliseconds(1));
}

TEST_F(Semaphores, TheOwnerNestsAndReleasesAsOftenAsItObtained)
{
    ObtainSemaphore(&semaphore);
    ObtainSemaphore(&semaphore);
    EXPECT_TRUE(AttemptSemaphore(&semaphore));
    ObtainSemaphoreShared(&semaphore); /* the owner may ask for it shared too */
    EXPECT_EQ(semaphore.ss_Owner, FindTask(nullptr));
    EXPECT_EQ(semaphore.ss_NestCount, 4);

    std::atomic<bool> got{false};
    std::thread other([&] { got = AttemptSemaphoreShared(&semaphore) != 0; });
    other.join();
    EXPECT_FALSE(got) << "held exclusively";

    for (int i = 0; i < 3; ++i)
        ReleaseSemaphore(&semaphore);
    EXPECT_EQ(semaphore.ss_Owner, FindTask(nullptr));
    ReleaseSemaphore(&semaphore);
    EXPECT_EQ(semaphore.ss_Owner, nullptr);
    EXPECT_EQ(semaphore.ss_NestCount, 0);
}

TEST_F(Semaphores, SharedHoldersCoexistAndKeepWritersOut)
{
    Watchdog watchdog(60);
    ObtainSemaphoreShared(&semaphore);
    std::atomic<bool> sharedToo{false};
    std::thread reader([&] {
        ObtainSemaphoreShared(&semaphore);
        ObtainSemaphoreShared(&semaphore); /* a shared holder nests */
        sharedToo = true;
        ReleaseSemaphore(&semaphore);
        ReleaseSemaphore(&semaphore);
    });
    reader.join();
    EXPECT_TRUE(sharedToo);

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        EXPECT_FALSE(AttemptSemaphore(&semaphore));
        ObtainSemaphore(&semaphore);
        writerIn = true;
        ReleaseSemaphore(&semaphore);
    });
    WaitUntilQueued(&semaphore, 1);
    EXPECT_FALSE(writerIn) << "a shared holder keeps the writer waiting";
    EXPECT_EQ(__atomic_load_n(&semaphore.ss_QueueCount, __ATOMIC_RELAXED), 1);
    ReleaseSemaphore(&semaphore);
    writer.join();
    EXPECT_TRUE(writerIn);
    EXPECT_EQ(__atomic_load_n(&semaphore.ss_QueueCount, __ATOMIC_RELAXED), 0);
}

TEST_F(Semaphores, ExclusiveHoldersExcludeEachOther)
{
    int counter = 0; /* guarded by the semaphore only */
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                ObtainSemaphore(&semaphore);
                int seen = counter;
                counter = seen + 1;
                ReleaseSemaphore(&semaphore);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 20000);
}

TEST_F(Semaphores, SharedObtainsPassAWaitingWriter)
{
    Watchdog watchdog(60);
    ObtainSemaphoreShared(&semaphore);
    std::thread writer([&] {
        ObtainSemaphore(&semaphore);
        ReleaseSemaphore(&semaphore);
    });
    WaitUntilQueued(&semaphore, 1);
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        ObtainSemaphoreShared(&semaphore); /* does not queue behind the writer */
        readerIn = true;
        EXPECT_TRUE(AttemptSemaphoreShared(&semaphore));
        EXPECT_EQ(semaphore.ss_NestCount, 3);
        ReleaseSemaphore(&semaphore);
        ReleaseSemaphore(&semaphore);
    });
    reader.join();
    EXPECT_TRUE(readerIn);
    EXPECT_EQ(__atomic_load_n(&semaphore.ss_QueueCount, __ATOMIC_RELAXED), 1) << "the writer still waits";
    ReleaseSemaphore(&semaphore);
    writer.join();
    EXPECT_EQ(semaphore.ss_NestCount, 0);
    EXPECT_EQ(semaphore.ss_Owner, nullptr);
}

/* The release that lets the semaphore go wakes every sleeper, writers and readers, and
 * those that lose the race for it sleep again until their turn. */
TEST_F(Semaphores, EverySleeperGetsItsTurnAfterTheRelease)
{
    Watchdog watchdog(60);
    ObtainSemaphore(&semaphore);
    std::atomic<int> inside{0}, through{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const bool shared = t % 2 == 0;
            if (shared)
                ObtainSemaphoreShared(&semaphore);
            else
                ObtainSemaphore(&semaphore);
            if (!shared) {
                EXPECT_EQ(inside.fetch_add(1), 0) << "a writer is alone";
            }
            std::this_thread::sleep_for(milliseconds(2));
            if (!shared)
                inside.fetch_sub(1);
            ReleaseSemaphore(&semaphore);
            through.fetch_add(1);
        });
    WaitUntilQueued(&semaphore, 6);
    EXPECT_EQ(through, 0);
    ReleaseSemaphore(&semaphore);
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(through, 6);
    EXPECT_EQ(semaphore.ss_NestCount, 0);
    EXPECT_EQ(semaphore.ss_QueueCount, 0);
}

/* Writers and readers on the fast paths, nesting and attempting, racing each other and
 * the sleepers: writers are alone, readers meet no writer, the public fields say who
 * holds the semaphore, and nobody sleeps for ever. */
TEST_F(Semaphores, FastPathsRacingSleepersKeepExclusionAndTheFields)
{
    Watchdog watchdog(120);
    constexpr int kRounds = 3000;
    std::atomic<int> writers{0}, readers{0};
    std::atomic<bool> failed{false};
    auto check = [&](bool condition) {
        if (!condition)
            failed = true;
    };
    std::atomic<int> ready{0};
    auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 8)
            std::this_thread::yield();
    };
    /* Task 0 of each kind attempts every third round (and skips it when that fails); the
     * others obtain. */
    auto take = [&](int t, int i, bool shared) {
        if (t == 0 && i % 3 == 0)
            return (shared ? AttemptSemaphoreShared : AttemptSemaphore)(&semaphore) != 0;
        (shared ? ObtainSemaphoreShared : ObtainSemaphore)(&semaphore);
        return true;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            struct Task *self = FindTask(nullptr);
            startTogether();
            for (int i = 0; i < kRounds; ++i) {
                if (!take(t, i, false))
                    continue;
                check(writers.fetch_add(1) == 0 && readers.load() == 0);
                ObtainSemaphoreShared(&semaphore); /* the owner nests, also shared */
                check(semaphore.ss_Owner == self && semaphore.ss_NestCount == 2);
                std::this_thread::yield(); /* others arrive meanwhile, and sleep */
                writers.fetch_sub(1);
                ReleaseSemaphore(&semaphore);
                ReleaseSemaphore(&semaphore);
            }
        });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            startTogether();
            for (int i = 0; i < kRounds; ++i) {
                if (!take(t, i, true))
                    continue;
                readers.fetch_add(1);
                check(writers.load() == 0 && __atomic_load_n(&semaphore.ss_Owner, __ATOMIC_RELAXED) == nullptr &&
                      __atomic_load_n(&semaphore.ss_NestCount, __ATOMIC_RELAXED) >= 1);
                readers.fetch_sub(1);
                ReleaseSemaphore(&semaphore);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(semaphore.ss_Owner, nullptr);
    EXPECT_EQ(semaphore.ss_NestCount, 0);
    EXPECT_EQ(semaphore.ss_QueueCount, 0);
    EXPECT_TRUE(AttemptSemaphore(&semaphore)) << "free again";
    ReleaseSemaphore(&semaphore);
}

TEST_F(Semaphores, WaitingForASemaphoreGivesUpForbid)
{
    Watchdog watchdog(60);
    ObtainSemaphore(&semaphore);
    std::atomic<bool> waiting{false}, done{false};
    std::thread other([&] {
        Forbid();
        waiting = true;
        ObtainSemaphore(&semaphore); /* sleeps, and must let the owner into Forbid */
        ReleaseSemaphore(&semaphore);
        Permit();
        done = true;
    });
    while (!waiting)
        std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(10));
    Forbid(); /* would deadlock if the waiter kept Forbid */
    ReleaseSemaphore(&semaphore);
    Permit();
    other.join();
    EXPECT_TRUE(done);
}

} // namespace
