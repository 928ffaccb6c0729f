/* Memory pools: puddles, the threshold rule, reuse, clearing and release at delete. */
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <thread>
#include <vector>

#include <hostos/hostos.h>

namespace {

// Exercises memory pools through their public calls and judges them by the host's live block and
// byte counts, by the addresses handed out and by block contents. Stats takes a snapshot of the
// counters, and the tests compare snapshots around a step, so a puddle that comes or goes shows as
// a difference of one block. Tests that arm HostFailAllocationAfter must disarm it with -1,
// because the setting belongs to no pool and would otherwise outlive the test.
HostMemStats Stats()
{
    HostMemStats stats;
    HostGetMemStats(&stats);
    return stats;
}

TEST(Pools, SmallBlocksShareAPuddleAndLargeOnesGetTheirOwn)
{
    HostMemStats start = Stats();
    APTR pool = CreatePool(MEMF_ANY, 4096, 1024);
    ASSERT_NE(pool, nullptr);
    // Taken after CreatePool, so that whatever the pool itself occupies is in the baseline and the
    // later +1 and +2 count puddles alone.
    UQUAD withHeader = Stats().blocksLive;

    std::vector<APTR> small;
    for (int i = 0; i < 10; ++i) {
        small.push_back(AllocPooled(pool, 100));
        ASSERT_NE(small.back(), nullptr);
        EXPECT_EQ((IPTR)small.back() % 16, 0u);
    }
    EXPECT_EQ(Stats().blocksLive, withHeader + 1) << "ten small blocks live in one puddle";

    // 5000 bytes exceed the threshold of 1024 and also the puddle size of 4096, so no ordinary
    // puddle could hold this block.
    APTR large = AllocPooled(pool, 5000);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(Stats().blocksLive, withHeader + 2) << "above the threshold: a puddle of its own";
    FreePooled(pool, large, 5000);
    EXPECT_EQ(Stats().blocksLive, withHeader + 1) << "and it goes with its block";

    for (APTR block : small)
        FreePooled(pool, block, 100);
    EXPECT_EQ(Stats().blocksLive, withHeader) << "an empty puddle is given back";

    DeletePool(pool);
    EXPECT_EQ(Stats().blocksLive, start.blocksLive);
    EXPECT_EQ(Stats().bytesLive, start.bytesLive);
}

TEST(Pools, DeletePoolReleasesEveryPuddle)
{
    HostMemStats start = Stats();
    APTR pool = CreatePool(MEMF_PUBLIC, 1000, 500);
    // The remainder is taken before 1 is added, so sizes lie between 1 and 600: i = 85 gives 596,
    // i = 86 gives 3. Some therefore exceed the threshold of 500, and both kinds of puddle are
    // left for DeletePool to release.
    for (int i = 0; i < 200; ++i)
        ASSERT_NE(AllocPooled(pool, 1 + i * 7 % 600), nullptr);
    ASSERT_NE(AllocVecPooled(pool, 100000), nullptr);
    EXPECT_GT(Stats().blocksLive, start.blocksLive + 10);
    DeletePool(pool);
    EXPECT_EQ(Stats().blocksLive, start.blocksLive);
    EXPECT_EQ(Stats().bytesLive, start.bytesLive);
    DeletePool(nullptr);
}

TEST(Pools, FreedSpaceIsMergedAndReused)
{
    APTR pool = CreatePool(MEMF_ANY, 4096, 4096);
    APTR keep = AllocPooled(pool, 16); /* keeps the puddle alive */
    APTR a = AllocPooled(pool, 64);
    APTR b = AllocPooled(pool, 64);
    APTR c = AllocPooled(pool, 64);
    UQUAD puddles = Stats().blocksLive;
    // The middle block goes last, so freeing it has to join free space on both sides of it.
    FreePooled(pool, a, 64);
    FreePooled(pool, c, 64);
    FreePooled(pool, b, 64);
    // That is 224 bytes: the three blocks plus the 16 bytes between each pair of neighbours. It
    // can start at a only if the space of all three, gaps included, has become one chunk.
    APTR merged = AllocPooled(pool, 3 * 64 + 2 * 16);
    EXPECT_EQ(merged, a) << "the three freed neighbours became one free chunk";
    EXPECT_EQ(Stats().blocksLive, puddles);
    FreePooled(pool, merged, 3 * 64 + 2 * 16);
    FreePooled(pool, keep, 16);
    DeletePool(pool);
}

TEST(Pools, ContentsSurviveAMixOfAllocationsAndFrees)
{
    APTR pool = CreatePool(MEMF_ANY, 8192, 2048);
    // The fixed seed repeats the same sequence of steps on every run, so a failure can be
    // reproduced.
    std::mt19937 random(7);
    struct Block {
        UBYTE *memory;
        ULONG size;
        UBYTE fill;
        bool vec;
    };
    std::vector<Block> live;
    for (int step = 0; step < 4000; ++step) {
        // About two steps in three allocate, so the set of live blocks keeps growing. An empty set
        // forces an allocation, which also keeps the modulo by live.size() below from dividing by
        // zero.
        if (live.empty() || random() % 3 != 0) {
            // Sizes run from 1 to 3000 and so fall on both sides of the threshold of 2048.
            ULONG size = 1 + random() % 3000;
            bool vec = random() % 2 == 0;
            auto *memory = static_cast<UBYTE *>(vec ? AllocVecPooled(pool, size) : AllocPooled(pool, size));
            ASSERT_NE(memory, nullptr);
            UBYTE fill = (UBYTE)random();
            memset(memory, fill, size);
            live.push_back({memory, size, fill, vec});
        } else {
            size_t index = random() % live.size();
            Block block = live[index];
            for (ULONG i = 0; i < block.size; ++i)
                ASSERT_EQ(block.memory[i], block.fill) << "block of " << block.size << " damaged at " << i;
            // The two kinds must not be mixed: a plain block is freed with the size it was asked
            // for, a vec block without one.
            if (block.vec)
                FreeVecPooled(pool, block.memory);
            else
                FreePooled(pool, block.memory, block.size);
            // The last entry fills the gap, which avoids shifting the rest; the order of live does
            // not matter.
            live[index] = live.back();
            live.pop_back();
        }
    }
    DeletePool(pool);
}

TEST(Pools, ClearRequirementClearsEveryBlock)
{
    APTR pool = CreatePool(MEMF_CLEAR, 2048, 512);
    auto *first = static_cast<UBYTE *>(AllocPooled(pool, 256));
    memset(first, 0xAB, 256);
    // Without this block the puddle would be empty once first is freed and would be given back,
    // and the dirtied bytes might never be reused.
    AllocPooled(pool, 16); /* keeps the puddle while first is freed */
    FreePooled(pool, first, 256);
    auto *again = static_cast<UBYTE *>(AllocPooled(pool, 256));
    // The zero check below proves clearing only if this is the memory that was filled with 0xAB,
    // hence an assertion on the address.
    ASSERT_EQ(again, first) << "the same space comes back";
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(again[i], 0);
    auto *large = static_cast<UBYTE *>(AllocVecPooled(pool, 4000));
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(large[i], 0);
    DeletePool(pool);
}

TEST(Pools, InvalidParametersAndFailures)
{
    EXPECT_EQ(CreatePool(MEMF_ANY, 0, 0), nullptr);
    EXPECT_EQ(CreatePool(MEMF_ANY, 100, 200), nullptr) << "threshold above the puddle size";
    APTR pool = CreatePool(MEMF_ANY, 1024, 256);
    EXPECT_EQ(AllocPooled(pool, 0), nullptr);
    // The pool has no puddle yet, as the request for 0 bytes returned nothing, so the next block
    // needs system memory and meets the refusal.
    HostFailAllocationAfter(0);
    EXPECT_EQ(AllocPooled(pool, 100), nullptr) << "no puddle, no block";
    HostFailAllocationAfter(-1);
    FreePooled(pool, nullptr, 10);
    FreeVecPooled(pool, nullptr);
    DeletePool(pool);
    HostFailAllocationAfter(0);
    EXPECT_EQ(CreatePool(MEMF_ANY, 1024, 256), nullptr);
    HostFailAllocationAfter(-1);
}

TEST(Pools, CountedPooledAllocationsAreRefusedOneAtATime)
{
    APTR pool = CreatePool(MEMF_ANY, 4096, 1024);
    // Must come before the counting starts, so that the later calls find a puddle and need no
    // system block.
    APTR keep = AllocPooled(pool, 16); /* the puddle has room for the rest */
    struct HostMemStats before, after;
    HostGetMemStats(&before);
    HostCountPooledAllocations(TRUE);
    // One counted call passes and the next is refused: first succeeds, the vec call after it
    // fails, and third succeeds again.
    HostFailAllocationAfter(1);
    APTR first = AllocPooled(pool, 32);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(AllocVecPooled(pool, 32), nullptr) << "the second call is refused though the puddle has room";
    APTR third = AllocVecPooled(pool, 32);
    EXPECT_NE(third, nullptr) << "one refusal only";
    HostCountPooledAllocations(FALSE);
    HostGetMemStats(&after);
    EXPECT_EQ(after.failures, before.failures + 1);
    EXPECT_EQ(after.allocations, before.allocations) << "pool calls served from a puddle take no system block";
    HostFailAllocationAfter(0);
    APTR uncounted = AllocPooled(pool, 32);
    EXPECT_NE(uncounted, nullptr) << "switched off, only system allocations count";
    HostFailAllocationAfter(-1);
    FreePooled(pool, uncounted, 32);
    FreeVecPooled(pool, third);
    FreePooled(pool, first, 32);
    FreePooled(pool, keep, 16);
    DeletePool(pool);
}

TEST(PoolsDeathTest, FreePooledWithAnotherSizeStopsTheProgram)
{
    APTR pool = CreatePool(MEMF_ANY, 1024, 256);
    APTR block = AllocPooled(pool, 40);
    // The death check runs its statement in a child process, so block is still allocated here
    // afterwards. 40 and 48 are equal once rounded up to 16 bytes, so the size must be compared
    // exactly as asked.
    EXPECT_DEATH(FreePooled(pool, block, 48), "FreePooled: block .* of 40 bytes freed with size 48");
    APTR other = CreatePool(MEMF_ANY, 1024, 256);
    EXPECT_DEATH(FreePooled(other, block, 40), "belongs to another pool");
    DeletePool(other);
    DeletePool(pool);
}

TEST(Pools, SemaphoreProtectedPoolsServeSeveralTasksAtOnce)
{
    APTR pool = CreatePool(MEMF_SEM_PROTECTED, 4096, 1024);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([pool, t] {
            std::vector<UBYTE *> mine;
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 8 to 1507, so the tasks compete for shared puddles and for ones
                // above the threshold of 1024.
                auto *block = static_cast<UBYTE *>(AllocVecPooled(pool, 8 + (i * 13 + t) % 1500));
                ASSERT_NE(block, nullptr);
                // Each task marks its blocks with its own number; a block handed to two tasks
                // could show the wrong mark when it is freed.
                block[0] = (UBYTE)t;
                mine.push_back(block);
                // Every third round frees the oldest block, so frees mix with allocations and mine
                // is never empty here.
                if (i % 3 == 2) {
                    EXPECT_EQ(mine.front()[0], (UBYTE)t);
                    FreeVecPooled(pool, mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (UBYTE *block : mine)
                FreeVecPooled(pool, block);
        });
    for (std::thread &thread : threads)
        thread.join();
    DeletePool(pool);
}

} // namespace
