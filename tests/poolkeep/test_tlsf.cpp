/* The TLSF pool core: pool set-up and its refusals, the size mappings, splitting and
 * merging, the recorded largest block, and a long random sequence checked by the
 * integrity walk and a model of the live blocks. */
#include <sys/mman.h>

#include <random>

#include <gtest/gtest.h>

#include "test_alloc_support.h"

using alloctest::DebugCapture;
using alloctest::first_block_space;

namespace {

/* Pool memory on a 16-byte boundary (or `shift` bytes past one), filled with garbage. */
class PoolMemory {
public:
    explicit PoolMemory(ULONG size, ULONG shift = 0) : size_(size)
    {
        // aligned_alloc takes a size that is a multiple of the alignment, so the sum is rounded up
        // to 16: 3317 becomes 3328.
        raw_ = static_cast<UBYTE *>(aligned_alloc(16, (size + shift + 15) & ~size_t(15)));
        // The garbage keeps set-up from leaning on memory that happens to be zero.
        memset(raw_, 0xA5, size + shift);
        pool_ = raw_ + shift;
    }
    ~PoolMemory() { free(raw_); }
    // Copies are barred because both objects would free the same buffer.
    PoolMemory(const PoolMemory &) = delete;
    PoolMemory &operator=(const PoolMemory &) = delete;

    APTR pool() const { return pool_; }
    ULONG size() const { return size_; }
    TlsfControl *control() const { return reinterpret_cast<TlsfControl *>(pool_); }
    ULONG init() { return init_memory_pool(size_, pool_); }
    // `space` must point into this pool; nothing here checks it.
    ULONG offset(const void *space) const { return ULONG(static_cast<const UBYTE *>(space) - pool_); }
    // A block's header ends where its space starts, so it is found TLSF_HEADER_SIZE bytes below
    // the address pool_allocate returned.
    TlsfBlockHeader *header(const void *space) const
    {
        return reinterpret_cast<TlsfBlockHeader *>(pool_ + offset(space) - TLSF_HEADER_SIZE);
    }
    ::testing::AssertionResult sound() const
    {
        // The text from pool_check goes into the gtest failure, so a failed sound() says which
        // rule of the pool was broken.
        std::string problem;
        if (pool_check(pool_, size_, &problem))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << problem;
    }

private:
    ULONG size_;
    // Kept apart from pool_ because free() must get the address without the shift.
    UBYTE *raw_;
    UBYTE *pool_;
};

// The space is the pool size less 3200 bytes of bookkeeping, cut to a multiple of 8: 3317 - 3200 =
// 117 gives 112. fl and sl name the list: 384 lies in 256 to 511, the range of fl 2, whose 32
// lists are 8 bytes apart, so sl is (384 - 256) / 8 = 16.
TEST(TlsfInit, FreshPoolHoldsOneFreeBlockInTheListOfItsSize)
{
    struct Case {
        ULONG poolSize, space, fl, sl;
    } cases[] = {
        {3312, 112, 0, 28},
        {3317, 112, 0, 28}, /* 5 bytes of unused tail count as used */
        {3584, 384, 2, 16},
        {1052160, 1048960, 14, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.poolSize);
        PoolMemory memory(c.poolSize);
        ASSERT_EQ(memory.init(), c.space);
        EXPECT_EQ(first_block_space(c.poolSize), c.space);
        EXPECT_EQ(pool_used_bytes(memory.pool()), c.poolSize - c.space);
        EXPECT_EQ(pool_largest_free(memory.pool()), c.space);
        EXPECT_EQ(memory.control()->heads[c.fl][c.sl], TLSF_FIRST_BLOCK);
        // Comparing whole words, not just testing one bit, also shows that no other list is marked
        // there.
        EXPECT_EQ(memory.control()->flBitmap, 1u << c.fl);
        EXPECT_EQ(memory.control()->slBitmap[c.fl], 1u << c.sl);
        EXPECT_TRUE(memory.sound());
    }
}

TEST(TlsfInit, RefusesMissingSmallAndUnalignedPoolsWithTheirErrorLines)
{
    // The buffer starts on a 16-byte boundary, so pool() lies 2 bytes past one and `aligned` 4
    // bytes past: the first fails the word check, the second passes it.
    PoolMemory memory(4096, 2);
    UBYTE *aligned = static_cast<UBYTE *>(memory.pool()) + 2;
    struct Case {
        APTR pool;
        ULONG size;
        const char *message;
    } cases[] = {
        {NULL, 4096, "init_memory_pool (): memory_pool invalid\n"},
        {aligned, 0, "init_memory_pool (): memory_pool invalid\n"},
        {aligned, TLSF_MIN_POOL - 1, "init_memory_pool (): memory_pool invalid\n"},
        {memory.pool(), 4000, "init_memory_pool (): mem_pool must be aligned to a word\n"},
    };
    for (const Case &c : cases) {
        DebugCapture capture(DEBUG_ERROR);
        EXPECT_EQ(init_memory_pool(c.size, c.pool), TLSF_INIT_FAILED);
        /* The message's own line feed puts the location on a line of its own. */
        std::vector<std::string> lines = capture.lines();
        ASSERT_EQ(lines.size(), 2u) << capture.text();
        EXPECT_EQ(lines[0], std::string("[EE] poolkeep.library: ") + c.message);
        const std::string location = " [tlsf/init_memory_pool():";
        EXPECT_EQ(lines[1].substr(0, location.size()), location);
        std::string number = lines[1].substr(location.size());
        // Only the form of the line number is tested, as its value moves with edits to the source
        // above it.
        EXPECT_GT(strtoul(number.c_str(), NULL, 10), 0u);
        EXPECT_EQ(number.substr(number.find_first_not_of("0123456789")), "]\n");
    }
    // The smallest size passes at the same address that was refused with one byte less, so the
    // limit is inclusive.
    EXPECT_EQ(init_memory_pool(TLSF_MIN_POOL, aligned), 112u);
}

TEST(TlsfInit, PoolWhoseFirstBlockWouldReach2Pow30IsSignedAndZeroedButEmpty)
{
    // Taking off the part before the first block and two headers leaves exactly TLSF_MAX_BLOCK,
    // the 1073741824 bytes named in the message.
    const ULONG size = TLSF_MAX_BLOCK + TLSF_FIRST_BLOCK + 2 * TLSF_HEADER_SIZE;
    void *area = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED)
        GTEST_SKIP() << "no room for a 1 GiB pool";
    auto *bytes = static_cast<UBYTE *>(area);
    // An anonymous mapping starts out zeroed, so two bytes are dirtied, one inside the would-be
    // block and one at the very end, to show that the clearing reaches both.
    bytes[TLSF_FIRST_BLOCK + 100] = 0xFF;
    bytes[size - 1] = 0xFF;

    DebugCapture capture(DEBUG_ERROR);
    EXPECT_EQ(init_memory_pool(size, area), TLSF_INIT_FAILED);
    EXPECT_TRUE(capture.contains("init_memory_pool (): TLSF can't store a block of 1073741824 bytes.\n"));
    auto *control = static_cast<TlsfControl *>(area);
    // The refusal leaves a signed pool with no list marked, which is why the allocation below
    // finds nothing.
    EXPECT_EQ(control->signature, TLSF_SIGNATURE);
    EXPECT_EQ(control->flBitmap, 0u);
    EXPECT_EQ(bytes[TLSF_FIRST_BLOCK + 100], 0);
    EXPECT_EQ(bytes[size - 1], 0);
    EXPECT_EQ(pool_allocate(area, 8), nullptr);
    munmap(area, size);
}

TEST(TlsfInit, SignedPoolIsLeftAsItIs)
{
    PoolMemory memory(3584);
    memory.init();
    // 100 rounds up to 104, the figure the second init() gives back: for a signed pool it returns
    // the size of the first block and changes nothing.
    APTR block = pool_allocate(memory.pool(), 100);
    ULONG used = pool_used_bytes(memory.pool());

    EXPECT_EQ(memory.init(), 104u); /* the first block, in use */
    EXPECT_EQ(pool_used_bytes(memory.pool()), used);
    EXPECT_EQ(memory.header(block)->size & TLSF_BLOCK_FREE, 0u);

    // Without the signature init() starts afresh and all 384 bytes are free again, so `block` must
    // not be used from here on.
    pool_clear_signature(memory.pool());
    EXPECT_EQ(memory.init(), 384u);
    EXPECT_TRUE(memory.sound());
}

// Below 128, sl is the rounded size divided by 4: 112 gives 28. Above that each fl covers one
// doubling cut into 32 lists. 4100 lies in 4096 to 8191, where lists are 128 bytes apart, so it is
// raised to 4224 and sl 1; list 0 could hold a block of 4096, too small for it. A size on a list's
// lower edge, such as 128, stays as it is.
TEST(TlsfMapping, SearchRoundsUpToTheFirstListWhoseBlocksAllFit)
{
    struct Case {
        ULONG request, rounded, fl, sl;
    } cases[] = {
        {1000, 1008, 3, 31}, {4100, 4224, 6, 1}, {128, 128, 1, 0}, {70000, 71680, 10, 3},
        {112, 112, 0, 28},   {8, 8, 0, 2},       {1048577, 1081344, 14, 1},
    };
    for (const Case &c : cases) {
        ULONG size = c.request, fl, sl;
        // The rounded size is written back through the first argument, so a copy is passed and
        // c.request stays intact for the messages.
        mapping_search(&size, &fl, &sl);
        EXPECT_EQ(size, c.rounded) << c.request;
        EXPECT_EQ(fl, c.fl) << c.request;
        EXPECT_EQ(sl, c.sl) << c.request;
    }
}

// The one free block has 1048960 bytes and sits in list 0 of fl 14. A request for 1048577 is
// rounded to 1081344 and searched from list 1, so it fails although the block could hold it;
// 1048576 is the lower edge of list 0 and succeeds. Rounding the last two requests up to a
// multiple of 8 would pass 32 bits, and that too must end in a refusal.
TEST(TlsfAllocate, GoodFitRefusesRequestsAboveTheOnlyBlocksList)
{
    PoolMemory memory(1052160);
    memory.init();
    for (ULONG request : {1048577u, 1048960u, 0x40000000u, 0xFFFFFFF9u, 0xFFFFFFFFu})
        EXPECT_EQ(pool_allocate(memory.pool(), request), nullptr) << request;
    EXPECT_EQ(pool_used_bytes(memory.pool()), 3200u);
    EXPECT_NE(pool_allocate(memory.pool(), 1048576), nullptr);
    EXPECT_TRUE(memory.sound());
}

// A split needs 16 bytes left over, 8 for the new header and 8 for the smallest block. A request
// for 1 takes 8 of the 112 bytes and leaves 112 - 8 - 8 = 96 free.
TEST(TlsfAllocate, RemainderBelowSixteenBytesStaysWithTheBlock)
{
    struct Case {
        ULONG request, blockSize;
        bool split;
    } cases[] = {
        {104, 112, false}, /* 8 bytes left: the whole block */
        {105, 112, false}, /* rounds to 112 */
        {96, 96, true},    /* 16 left: a free block of 8 */
        {1, 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        PoolMemory memory(3312);
        memory.init();
        APTR block = pool_allocate(memory.pool(), c.request);
        ASSERT_NE(block, nullptr);
        TlsfBlockHeader *header = memory.header(block);
        EXPECT_EQ(header->size & TLSF_SIZE_MASK, c.blockSize);
        // The next header follows the space directly. Without a split it is the one that closes
        // the pool, and it is not marked free.
        auto *next = reinterpret_cast<TlsfBlockHeader *>(static_cast<UBYTE *>(block) + c.blockSize);
        EXPECT_EQ((next->size & TLSF_BLOCK_FREE) != 0, c.split);
        EXPECT_EQ(pool_largest_free(memory.pool()), c.split ? 112 - c.blockSize - TLSF_HEADER_SIZE : 0u);
        EXPECT_TRUE(memory.sound());
    }
}

TEST(TlsfAllocate, AfterTheLastFreeBlockGoesTheNextReleaseIsRecorded)
{
    PoolMemory memory(3312);
    memory.init();
    APTR block = pool_allocate(memory.pool(), 112);
    ASSERT_NE(block, nullptr);
    // `largest` is an offset from the pool's start, where the control block lies, so 0 can stand
    // for no free block.
    EXPECT_EQ(memory.control()->largest, 0u);
    EXPECT_EQ(pool_used_bytes(memory.pool()), 3312u);
    EXPECT_EQ(pool_allocate(memory.pool(), 8), nullptr);

    pool_release(memory.pool(), block);
    EXPECT_EQ(memory.control()->largest, TLSF_FIRST_BLOCK);
    EXPECT_EQ(pool_largest_free(memory.pool()), 112u);
    EXPECT_TRUE(memory.sound());
}

// Four blocks of 64 with their headers take 288 of the 384 bytes and leave 96 free at the end.
// Blocks 0 and 2 stay apart while block 1 is in use; releasing it joins three spaces and the two
// headers between them, 192 + 16 = 208, which then beats the 96.
TEST(TlsfRelease, BlockBetweenTwoFreeBlocksMergesIntoTheSumPlusTheirHeaders)
{
    PoolMemory memory(3584);
    memory.init();
    APTR blocks[4];
    for (APTR &block : blocks)
        block = pool_allocate(memory.pool(), 64);
    pool_release(memory.pool(), blocks[0]);
    pool_release(memory.pool(), blocks[2]);
    EXPECT_TRUE(memory.sound());
    pool_release(memory.pool(), blocks[1]);

    TlsfBlockHeader *merged = memory.header(blocks[0]);
    EXPECT_EQ(merged->size & TLSF_SIZE_MASK, 3 * 64 + 2 * TLSF_HEADER_SIZE);
    EXPECT_NE(merged->size & TLSF_BLOCK_FREE, 0u);
    EXPECT_EQ(pool_largest_free(memory.pool()), 3 * 64 + 2 * TLSF_HEADER_SIZE);
    EXPECT_TRUE(memory.sound());

    // This release joins on both sides at once: 208 + 8 + 64 + 8 + 96 = 384.
    pool_release(memory.pool(), blocks[3]);
    EXPECT_EQ(pool_largest_free(memory.pool()), 384u);
    EXPECT_EQ(pool_used_bytes(memory.pool()), 3200u);
    EXPECT_TRUE(memory.sound());
}

TEST(TlsfRandom, LongAllocateReleaseSequenceKeepsThePoolSound)
{
    const ULONG poolSize = 256 * 1024 + 3200;
    // A shift of 4 gives a pool on a word boundary only, and its blocks then lie 4 bytes past a
    // multiple of 8.
    for (ULONG shift : {0u, 4u}) {
        SCOPED_TRACE(shift);
        PoolMemory memory(poolSize, shift);
        ULONG space = memory.init();
        // A fixed seed for each shift lets a failing step be met again on the next run.
        std::mt19937 random(1234 + shift);
        struct Live {
            ULONG size;
            UBYTE fill;
        };
        std::map<UBYTE *, Live> live;
        auto intact = [](UBYTE *block, const Live &what) {
            for (ULONG i = 0; i < what.size; i++)
                if (block[i] != what.fill)
                    return false;
            return true;
        };

        for (int step = 0; step < 20000; step++) {
            // The test for an empty map comes first because the release branch takes a remainder
            // by live.size(). With 55 allocations in 100 the pool tends to fill, so a NULL from
            // pool_allocate is passed over and not counted as a failure.
            bool allocate = live.empty() || random() % 100 < 55;
            if (allocate) {
                ULONG size = 1 + random() % (random() % 8 == 0 ? 16384 : 256);
                auto *block = static_cast<UBYTE *>(pool_allocate(memory.pool(), size));
                if (block) {
                    ASSERT_GE(memory.header(block)->size & TLSF_SIZE_MASK, size);
                    ASSERT_EQ(reinterpret_cast<IPTR>(block) % 8, shift % 8);
                    Live what{size, UBYTE(random())};
                    memset(block, what.fill, size);
                    live[block] = what;
                }
            } else {
                auto victim = live.begin();
                std::advance(victim, random() % live.size());
                // The contents are compared before the release, while the test still owns the
                // block; a changed byte means something else wrote into it.
                ASSERT_TRUE(intact(victim->first, victim->second)) << "step " << step;
                pool_release(memory.pool(), victim->first);
                live.erase(victim);
            }
            ASSERT_TRUE(memory.sound()) << "step " << step;
            // Comparing every live block is slow, so it is done on 20 of the 20000 steps.
            if (step % 1000 == 0) {
                for (auto &entry : live)
                    ASSERT_TRUE(intact(entry.first, entry.second)) << "step " << step;
            }
        }
        for (auto &entry : live) {
            ASSERT_TRUE(intact(entry.first, entry.second));
            pool_release(memory.pool(), entry.first);
        }
        // With nothing live the merges must have rebuilt the single first block; one missed
        // neighbour would leave a smaller figure here.
        EXPECT_EQ(pool_largest_free(memory.pool()), space);
        EXPECT_EQ(pool_used_bytes(memory.pool()), poolSize - space);
        EXPECT_TRUE(memory.sound());
    }
}

} // namespace
