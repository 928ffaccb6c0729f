/* Signal semaphores: exclusive nesting, sharing, exclusion between tasks. */
#include <gtest/gtest.h>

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
    std::this_thread::sleep_for(milliseconds(30));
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

TEST_F(Semaphores, WaitingForASemaphoreGivesUpForbid)
{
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
