/* The global pool: set-up and tear-down, failed allocations, the pooled object
 * operators, and several tasks allocating at once. */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pool_support.h"

namespace {

int probeConstructions;

struct Probe : PooledObject {
    Probe() : value(0x1234) { ++probeConstructions; }
    LONG value;
};

struct Base : PooledObject {
    Base() : small(1) {}
    virtual ~Base() {}
    LONG small;
};

struct Larger : Base {
    Larger() { memset(extra, 0x5A, sizeof(extra)); }
    UBYTE extra[200];
};

TEST(GlobalPoolLife, NoPoolGivesNullWithoutCallingThePool)
{
    ASSERT_EQ(GlobalPool.pool, nullptr);
    UQUAD blocks = LiveSystemBlocks();
    EXPECT_EQ(PoolAlloc(16), nullptr);
    EXPECT_EQ(PoolAllocVec(16), nullptr);
    probeConstructions = 0;
    EXPECT_EQ(new Probe, nullptr);
    EXPECT_EQ(probeConstructions, 0);
    EXPECT_EQ(LiveSystemBlocks(), blocks);
}

TEST(GlobalPoolLife, FailedCreatePoolLeavesNoPool)
{
    HostFailAllocationAfter(0);
    GlobalPoolSetup(TRUE);
    HostFailAllocationAfter(-1);
    EXPECT_EQ(GlobalPool.pool, nullptr);
    EXPECT_EQ(PoolAlloc(16), nullptr);
    GlobalPoolSetup(FALSE); /* nothing to delete */
}

/* Objects, names and large blocks left in the pool all go with DeletePool; a second
 * tear-down deletes nothing twice and a second set-up keeps the live pool. */
TEST(GlobalPoolLife, DeletingThePoolReleasesEveryBlock)
{
    UQUAD bytes = LiveSystemBytes();
    UQUAD blocks = LiveSystemBlocks();
    InitGlobalPool();
    APTR pool = GlobalPool.pool;
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < 500; i++) {
        ASSERT_NE(PoolAlloc(24 + i % 100), nullptr);
        ASSERT_NE(PoolAllocVec(10 + i % 37), nullptr);
        ASSERT_NE(new Larger, nullptr);
    }
    ASSERT_NE(PoolAlloc(GLOBAL_POOL_THRESHOLD * 3), nullptr);
    ASSERT_NE(PoolAllocVec(GLOBAL_POOL_THRESHOLD + 1), nullptr);
    EXPECT_GT(LiveSystemBytes(), bytes + 3 * GLOBAL_POOL_THRESHOLD);

    GlobalPoolSetup(TRUE);
    EXPECT_EQ(GlobalPool.pool, pool);

    FreeGlobalPool();
    EXPECT_EQ(GlobalPool.pool, nullptr);
    EXPECT_EQ(LiveSystemBytes(), bytes);
    EXPECT_EQ(LiveSystemBlocks(), blocks);
    FreeGlobalPool();
    EXPECT_EQ(LiveSystemBlocks(), blocks);
}

TEST_F(GlobalPoolTest, FailedObjectAllocationRunsNoConstructor)
{
    probeConstructions = 0;
    HostFailAllocationAfter(0); /* the first block needs a puddle, which is refused */
    EXPECT_EQ(new Probe, nullptr);
    EXPECT_EQ(probeConstructions, 0);
    HostFailAllocationAfter(0);
    EXPECT_EQ(PoolAlloc(40), nullptr);
    HostFailAllocationAfter(0);
    EXPECT_EQ(PoolAllocVec(40), nullptr);

    HostFailAllocationAfter(-1);
    Probe *probe = new Probe;
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probeConstructions, 1);
    EXPECT_EQ(probe->value, 0x1234);
    delete probe;
}

/* The pool checks the size that FreePooled is given, and hands a puddle back to the
 * system when its last block goes: so a wrong size aborts, and a leak shows. */
TEST_F(GlobalPoolTest, DeleteThroughBaseFreesTheSizeOfTheObjectsOwnClass)
{
    UQUAD blocks = LiveSystemBlocks();
    Base *objects[3] = {new Larger, new Base, new Larger};
    for (Base *object : objects)
        ASSERT_NE(object, nullptr);
    EXPECT_GT(LiveSystemBlocks(), blocks);
    for (Base *object : objects)
        delete object;
    EXPECT_EQ(LiveSystemBlocks(), blocks);
}

TEST_F(GlobalPoolTest, BlocksKeepTheirContentsUntilFreed)
{
    UQUAD blocks = LiveSystemBlocks();
    auto *vec = static_cast<UBYTE *>(PoolAllocVec(GLOBAL_POOL_THRESHOLD * 2));
    auto *sized = static_cast<UBYTE *>(PoolAlloc(300));
    ASSERT_NE(vec, nullptr);
    ASSERT_NE(sized, nullptr);
    memset(vec, 0xA1, GLOBAL_POOL_THRESHOLD * 2);
    memset(sized, 0xB2, 300);
    EXPECT_EQ(vec[GLOBAL_POOL_THRESHOLD * 2 - 1], 0xA1);
    EXPECT_EQ(sized[0], 0xB2);
    PoolFreeVec(vec);
    PoolFree(sized, 300);
    EXPECT_EQ(LiveSystemBlocks(), blocks);
}

/* Aborts the test program when a threaded case does not finish in time. */
class Watchdog {
  public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
              while (!done_.load()) {
                  if (std::chrono::steady_clock::now() > deadline) {
                      fprintf(stderr, "watchdog: the test did not finish in %d s\n", seconds);
                      std::abort();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct Allocator {
    std::atomic<bool> allocated{false};
    APTR block = nullptr;
};

void AllocateOnce(void *data)
{
    auto *allocator = static_cast<Allocator *>(data);
    allocator->block = PoolAlloc(64);
    allocator->allocated = true;
}

/* A task whose pool call arrives while another task holds the pool lock waits for it. */
TEST_F(GlobalPoolTest, APoolCallWaitsForTheTaskInsideThePool)
{
    Watchdog watchdog(30);
    Allocator allocator;
    ObtainSemaphore(&GlobalPool.lock);
    struct Task *task = HostStartTask("allocator", 0, AllocateOnce, &allocator);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(allocator.allocated.load());
    ReleaseSemaphore(&GlobalPool.lock);
    HostJoinTask(task);
    EXPECT_TRUE(allocator.allocated.load());
    ASSERT_NE(allocator.block, nullptr);
    PoolFree(allocator.block, 64);
}

/* One task's share of the churn: odd slots use the size-remembering pair, even ones the
 * sized pair; about one block in a hundred is above the threshold. */
struct Churn {
    enum { Slots = 64, Rounds = 20000 };
    UBYTE pattern;
    int damaged = 0;
    UBYTE *held[Slots] = {};
    ULONG sizes[Slots] = {};

    void Take(int slot, ULONG size)
    {
        sizes[slot] = size;
        held[slot] = static_cast<UBYTE *>(slot & 1 ? PoolAllocVec(size) : PoolAlloc(size));
        if (held[slot] == nullptr)
            damaged++;
        else
            memset(held[slot], pattern, size);
    }
    void Give(int slot)
    {
        for (ULONG i = 0; i < sizes[slot]; i++)
            if (held[slot][i] != pattern) {
                damaged++;
                break;
            }
        if (slot & 1)
            PoolFreeVec(held[slot]);
        else
            PoolFree(held[slot], sizes[slot]);
        held[slot] = nullptr;
    }
};

void ChurnTask(void *data)
{
    auto *churn = static_cast<Churn *>(data);
    ULONG seed = churn->pattern;
    for (int round = 0; round < Churn::Rounds; round++) {
        seed = seed * 1103515245u + 12345u;
        int slot = int((seed >> 8) % Churn::Slots);
        if (churn->held[slot] != nullptr)
            churn->Give(slot);
        else if ((seed >> 20) % 97 == 0)
            churn->Take(slot, GLOBAL_POOL_THRESHOLD + 1 + (seed >> 16) % 4096);
        else
            churn->Take(slot, 8 + (seed >> 16) % 700);
    }
    for (int slot = 0; slot < Churn::Slots; slot++)
        if (churn->held[slot] != nullptr)
            churn->Give(slot);
}

/* Tasks allocate, fill, check and free at once. The exec pool has no lock of its own:
 * only the pool lock keeps its lists whole. */
TEST_F(GlobalPoolTest, TasksAllocatingAtOnceKeepThePoolWhole)
{
    Watchdog watchdog(60);
    UQUAD blocks = LiveSystemBlocks();
    enum { Tasks = 4 };
    Churn churns[Tasks];
    struct Task *tasks[Tasks];
    for (int t = 0; t < Tasks; t++) {
        churns[t].pattern = UBYTE(0x11 * (t + 1));
        tasks[t] = HostStartTask("churn", 0, ChurnTask, &churns[t]);
    }
    for (struct Task *task : tasks)
        HostJoinTask(task);
    for (const Churn &churn : churns)
        EXPECT_EQ(churn.damaged, 0);
    EXPECT_EQ(LiveSystemBlocks(), blocks);
}

} // namespace
