/* System memory: AllocMem/AllocVec, the counters, forced failures and the size check. */
#include <gtest/gtest.h>

#include <string.h>

#include <hostos/hostos.h>

namespace {

// Checks the system allocator by comparing counter snapshots: a MemDelta records the counters when
// it is built, and Now reads them again. Tests compare differences because the counters carry on
// from whatever ran before. A MemDelta must therefore be built before the first allocation it is
// to measure. The forced-failure switch is shared state as well and has to be off again when a
// test ends.
struct MemDelta {
    HostMemStats before{};
    MemDelta() { HostGetMemStats(&before); }
    HostMemStats Now() const
    {
        HostMemStats now;
        HostGetMemStats(&now);
        return now;
    }
};

TEST(Memory, BlocksAreSixteenByteAlignedAndClearedOnRequest)
{
    // The sizes sit on both sides of the 16-byte step, and 1, 3, 17 and 4095 are no multiples of
    // it.
    for (ULONG size : {1u, 3u, 16u, 17u, 4095u, 100000u}) {
        auto *mem = static_cast<UBYTE *>(AllocMem(size, MEMF_PUBLIC | MEMF_CLEAR));
        auto *vec = static_cast<UBYTE *>(AllocVec(size, MEMF_CLEAR));
        ASSERT_NE(mem, nullptr);
        ASSERT_NE(vec, nullptr);
        EXPECT_EQ((IPTR)mem % 16, 0u) << size;
        EXPECT_EQ((IPTR)vec % 16, 0u) << size;
        for (ULONG i = 0; i < size; ++i)
            ASSERT_EQ(mem[i] | vec[i], 0) << "byte " << i << " of " << size;
        FreeMem(mem, size);
        FreeVec(vec);
    }
}

TEST(Memory, ZeroBytesAndNullFreesAreNoOps)
{
    MemDelta delta;
    EXPECT_EQ(AllocMem(0, MEMF_ANY), nullptr);
    EXPECT_EQ(AllocVec(0, MEMF_ANY), nullptr);
    FreeMem(nullptr, 10);
    FreeVec(nullptr);
    EXPECT_EQ(delta.Now().allocations, delta.before.allocations);
    // A request for zero bytes returns null without counting as a failure, so null alone does not
    // mean memory ran out.
    EXPECT_EQ(delta.Now().failures, delta.before.failures);
}

TEST(Memory, CountersFollowLiveBlocksAndBytes)
{
    MemDelta delta;
    APTR a = AllocMem(100, MEMF_ANY);
    APTR b = AllocVec(28, MEMF_ANY);
    HostMemStats live = delta.Now();
    EXPECT_EQ(live.allocations - delta.before.allocations, 2u);
    EXPECT_EQ(live.blocksLive - delta.before.blocksLive, 2u);
    // 100 + 28 = 128: the counter holds the bytes asked for, without rounding or the size AllocVec
    // has to remember.
    EXPECT_EQ(live.bytesLive - delta.before.bytesLive, 128u);
    FreeMem(a, 100);
    FreeVec(b);
    HostMemStats after = delta.Now();
    EXPECT_EQ(after.frees - delta.before.frees, 2u);
    EXPECT_EQ(after.blocksLive, delta.before.blocksLive);
    EXPECT_EQ(after.bytesLive, delta.before.bytesLive);
}

TEST(Memory, FailAfterNSucceedsNTimesThenFailsOnce)
{
    MemDelta delta;
    // With 2, the first and second requests pass, the third is refused and the fourth passes
    // again. AllocMem and AllocVec draw on the same count.
    HostFailAllocationAfter(2);
    APTR first = AllocMem(8, MEMF_ANY);
    APTR second = AllocVec(8, MEMF_ANY);
    APTR refused = AllocMem(8, MEMF_ANY);
    APTR later = AllocMem(8, MEMF_ANY);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(later, nullptr) << "the switch fails one allocation only";
    EXPECT_EQ(delta.Now().failures - delta.before.failures, 1u);
    FreeMem(first, 8);
    FreeVec(second);
    FreeMem(later, 8);

    HostFailAllocationAfter(0);
    EXPECT_EQ(AllocVec(8, MEMF_ANY), nullptr);
    HostFailAllocationAfter(0);
    // Replaces the armed 0 before any allocation meets it; otherwise the next AllocMem would be
    // refused.
    HostFailAllocationAfter(-1);
    APTR kept = AllocMem(8, MEMF_ANY);
    EXPECT_NE(kept, nullptr) << "a negative count switches failures off";
    FreeMem(kept, 8);
}

TEST(MemoryDeathTest, FreeMemWithAnotherSizeStopsTheProgram)
{
    APTR block = AllocMem(64, MEMF_ANY);
    // The death test runs its statement in a child process, so the block is still allocated here
    // and the last FreeMem is its one real release.
    EXPECT_DEATH(FreeMem(block, 32), "FreeMem: block .* of 64 bytes freed with size 32");
    EXPECT_DEATH(FreeVec(block), "FreeVec: block .* came from AllocMem");
    FreeMem(block, 64);
}

TEST(Memory, AvailMemReportsHostFigures)
{
    ULONG free = AvailMem(MEMF_ANY);
    ULONG largest = AvailMem(MEMF_ANY | MEMF_LARGEST);
    ULONG total = AvailMem(MEMF_TOTAL);
    EXPECT_GT(free, 0u);
    EXPECT_GT(largest, 0u);
    EXPECT_GE(total, free);
}

TEST(Memory, CopyMemCopiesExactlyTheGivenBytes)
{
    UBYTE source[32], dest[34];
    for (int i = 0; i < 32; ++i)
        source[i] = (UBYTE)(i + 1);
    memset(dest, 0xEE, sizeof dest);
    // Fills dest[1] to dest[31], leaving dest[0] and dest[32] as guards. The source bytes run from
    // 1 to 32, so none can pass for the 0xEE filler.
    CopyMem(source, dest + 1, 31);
    EXPECT_EQ(dest[0], 0xEE);
    EXPECT_EQ(memcmp(dest + 1, source, 31), 0);
    EXPECT_EQ(dest[32], 0xEE);
    memset(dest, 0, sizeof dest);
    CopyMemQuick(source, dest, 32);
    EXPECT_EQ(memcmp(dest, source, 32), 0);
    CopyMem(source, dest, 0);
}

} // namespace
