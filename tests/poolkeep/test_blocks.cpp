/* Blocks, walls and the allocation calls: block layout and alignment, refused sizes,
 * system blocks, pool list moves, wall damage reports, reallocation, zero filling, and a
 * long random sequence checked against a model. */
#include <random>

#include <gtest/gtest.h>

#include "test_alloc_support.h"

using namespace alloctest;

namespace {

const ULONG SmallPoolSize = POOL_SIZE_EXTRA; /* PKA_Size 0: a first block of 384 bytes */

// Reads through memcpy because the address may have any alignment: the back wall of a 5-byte block
// starts at user + 5, where a direct ULONG load would be misaligned.
ULONG word_at(const UBYTE *address)
{
    ULONG word;
    memcpy(&word, address, sizeof(word));
    return word;
}

/* The TLSF block size of a pool block, from the size word in front of its space. */
ULONG pool_block_size(const BlockHeader *header)
{
    // The word also carries bits that are not part of the size, so the mask must be applied before
    // comparing it with a byte count.
    return word_at(reinterpret_cast<const UBYTE *>(header) - 4) & TLSF_SIZE_MASK;
}

// With 0 words the loop does not run and the wall counts as intact, so cases without walls can use
// the same checks.
bool wall_intact(const UBYTE *wall, ULONG words)
{
    for (ULONG i = 0; i < words; i++)
        if (word_at(wall + 4 * i) != WALL_FILL)
            return false;
    return true;
}

// The trailing space is part of the expected text, also after the last word of a line. The result
// takes 11 characters and a terminator, which fits the 16-byte buffer.
std::string word_text(ULONG value)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08x ", unsigned(value));
    return text;
}

/* Expected hex dump of a wall: four words a line. */
std::string wall_dump(const UBYTE *wall, ULONG words)
{
    std::string dump;
    // first counts words while the printed offset counts bytes. Eight words give two lines, at
    // 0x00000000 and 0x00000010; six words give a second line with only two words on it.
    for (ULONG first = 0; first < words; first += 4) {
        char offset[16];
        snprintf(offset, sizeof(offset), "0x%08x: ", unsigned(4 * first));
        dump += offset;
        // The second condition ends a short last line, so a six-word wall is not read past its
        // end.
        for (ULONG i = first; i < words && i < first + 4; i++)
            dump += word_text(word_at(wall + 4 * i));
        dump += "\n";
    }
    return dump;
}

TEST(BlockLayout, OneByteWithEightWordWallsRecordsItsTotalAndAsksThePoolForTheRoundedTotal)
{
    // Shifting the pools moves the block start by a word relative to 8-byte alignment. At 0 mod 8,
    // start + 12 is 4 mod 8 and one pad word is needed; at 4 mod 8, start + 12 is already aligned
    // and none is.
    struct Case {
        bool shiftPools;
        ULONG padWords; /* the word after the 12-byte header is 4 mod 8 in an 8-aligned pool */
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shiftPools);
        SystemMemory memory;
        memory.shiftPools = c.shiftPools;
        Record record(memory, {{PKA_Wall, 8}, {PKA_Check, 1}});
        auto *user = static_cast<UBYTE *>(record.allocate(1));
        BlockHeader *header = record.header(user);
        auto *start = reinterpret_cast<UBYTE *>(header);

        // The recorded size is the exact total, 1 + 64 + 16 = 81. It includes room for a pad word
        // even in the shifted case, which does not use it.
        EXPECT_EQ(header->Size, 1 + 8 * 8 + block_overhead(false));
        // The pool works in steps of 8 bytes, so a total of 81 occupies a block of 88.
        EXPECT_EQ(pool_block_size(header), (header->Size + 7) & ~7u);
        // The distance is 12 + 4 + 32 = 48 bytes with the pad word and 12 + 0 + 32 = 44 without
        // it.
        EXPECT_EQ(ULONG(user - start), BLOCK_HEADER_SIZE + 4 * c.padWords + 32);
        EXPECT_EQ(reinterpret_cast<IPTR>(user) % BLOCK_ALIGN, 0u);
        EXPECT_TRUE(wall_intact(user - 32, 8));
        EXPECT_TRUE(wall_intact(user + 1, 8)); /* the back wall starts right after the byte */
        record.release(user);
    }
}

TEST(BlockLayout, EveryBlockIsAlignedAndFoundAgainOverItsZeroPadWords)
{
    // The cases cross both alignments with walls of different lengths. Lengths such as 6 or 4
    // words matter because the front wall sits between the header and the aligned user address.
    struct Case {
        bool altivec;
        ULONG wall;
        bool shiftPools;
    } cases[] = {
        {false, 0, false}, {false, 8, false}, {false, 8, true}, {false, 6, false},
        {true, 0, false},  {true, 4, true},   {true, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "altivec " << c.altivec << " wall " << c.wall << " shift " << c.shiftPools);
        SystemMemory memory;
        memory.shiftPools = c.shiftPools;
        Record record(memory, {{PKA_Wall, c.wall}, {PKA_Altivec, c.altivec}, {PKA_Size, 65536}});
        ASSERT_EQ(record.result, 0u);
        ULONG align = c.altivec ? BLOCK_ALIGN_ALTIVEC : BLOCK_ALIGN;
        std::vector<APTR> blocks;
        // Odd sizes put the back wall on unaligned addresses. The last size is larger than the
        // 65536-byte pools, so it cannot come from one and must have no Owner.
        for (ULONG size : {1u, 3u, 8u, 13u, 100u, 1000u, 4097u, 200000u /* system block */}) {
            auto *user = static_cast<UBYTE *>(record.allocate(size));
            ASSERT_NE(user, nullptr);
            blocks.push_back(user);
            BlockHeader *header = record.header(user);
            auto *start = reinterpret_cast<UBYTE *>(header);
            EXPECT_EQ(reinterpret_cast<IPTR>(user) % align, 0u) << size;
            EXPECT_EQ(header->Size, block_total(size, c.wall, c.altivec)) << size;
            EXPECT_EQ(header->Owner == nullptr, size == 200000u) << size;
            // The front wall ends exactly at the user address, so any padding lies between the
            // header and this point. With no walls, front is the user address itself.
            UBYTE *front = user - 4 * c.wall;
            ULONG pads = ULONG(front - start - BLOCK_HEADER_SIZE) / 4;
            // The outer remainder turns a full step of padding into none when the address is
            // already aligned. With 16-byte alignment and start + 12 at 4 mod 16, this gives (16 -
            // 4) / 4 = 3 words; at 0 mod 16 it gives 0.
            EXPECT_EQ(pads, ((align - reinterpret_cast<IPTR>(start + BLOCK_HEADER_SIZE) % align) % align) / 4) << size;
            // The pad words have to be zero because the header is found from the user address by
            // going back over them. A leftover value there could be taken for part of the header.
            for (ULONG i = 0; i < pads; i++)
                EXPECT_EQ(word_at(start + BLOCK_HEADER_SIZE + 4 * i), 0u) << size;
            EXPECT_TRUE(wall_intact(front, c.wall)) << size;
            EXPECT_TRUE(wall_intact(user + size, c.wall)) << size;
        }
        for (APTR block : blocks)
            record.release(block);
        // Blocks are released with the size recorded in their header, so a wrong Size would show
        // up here as a mismatch with what was allocated.
        EXPECT_EQ(memory.sizeMismatches, 0);
        for (PoolHandle *pool : record.all_pools())
            EXPECT_TRUE(pool_check(pool->Pool, record.data.Size));
    }
    // A null block has no header, and releasing it must be accepted without effect.
    Record record;
    EXPECT_EQ(record.header(NULL), nullptr);
    record.release(NULL);
}

TEST(BlockSizes, ZeroAndUnrepresentableRequestsGetNoBlock)
{
    // The call is a plain function pointer, which works because none of the lambdas captures
    // anything. The products show two different overflows: 0x10000 * 0x10000 exceeds 32 bits by
    // itself, while 0x10001 * 0xFFFF is exactly 0xFFFFFFFF and overflows only once the overhead is
    // added.
    struct Case {
        const char *name;
        Tags tags;
        APTR (*call)(Record &);
        ULONG asked; /* the size the allocation function is asked for, 0 for none */
    } cases[] = {
        {"allocate 0", {}, [](Record &r) { return r.allocate(0); }, 0},
        {"callocate count 0", {}, [](Record &r) { return PK_Callocate(&r.data, 0, 5, test_base()); }, 0},
        {"callocate size 0", {}, [](Record &r) { return PK_Callocate(&r.data, 5, 0, test_base()); }, 0},
        {"callocate product beyond 32 bits", {},
         [](Record &r) { return PK_Callocate(&r.data, 0x10000, 0x10000, test_base()); }, 0},
        {"callocate product of all bits", {},
         [](Record &r) { return PK_Callocate(&r.data, 0x10001, 0xFFFF, test_base()); }, 0},
        {"total one beyond 32 bits", {},
         [](Record &r) { return r.allocate(ULONG(0x100000000ull - block_overhead(false))); }, 0},
        {"largest total still fits", {},
         [](Record &r) { return r.allocate(ULONG(0xFFFFFFFFull - block_overhead(false))); }, 0xFFFFFFFF},
        {"walls push the total beyond 32 bits", {{PKA_Wall, 8}},
         [](Record &r) { return r.allocate(ULONG(0x100000000ull - 64 - block_overhead(false))); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SystemMemory memory;
        // The one total that still fits reaches the allocation function and is refused there, so
        // the test sees the request without needing 4 GB of memory.
        memory.failSize = 0xFFFFFFFF;
        Record record(memory, c.tags);
        // Creating the record may already have asked for memory, so only the entries after this
        // point belong to the call under test.
        size_t askedBefore = memory.sizesAsked.size();
        EXPECT_EQ(c.call(record), nullptr);
        std::vector<ULONG> asked(memory.sizesAsked.begin() + long(askedBefore), memory.sizesAsked.end());
        // A null result alone would not tell a size rejected beforehand from one refused by the
        // allocation function. The list of sizes does: it must be empty for every case but the
        // largest total, which is passed on as 0xFFFFFFFF and not wrapped.
        EXPECT_EQ(asked, c.asked ? std::vector<ULONG>{c.asked} : std::vector<ULONG>{});
    }
}

TEST(SystemBlocks, RequestsAboveBarierOrWithSysDebugComeFromTheAllocationFunction)
{
    struct Case {
        const char *name;
        Tags tags;
        ULONG size;
    } cases[] = {
        {"above barier", {{PKA_Size, 0}, {PKA_Attrs, 0x110005}, {PKA_TS, 0}}, 1000},
        {"sys debug", {{PKA_SysDebug, 1}, {PKA_Wall, 8}}, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SystemMemory memory;
        Record record(memory, c.tags);
        ULONG total = ULONG(block_total(c.size, ULONG(record.data.Wall), false));
        // Confirms that the case really has a reason to bypass the pools. Without this, a changed
        // default for Barier could let the test pass or fail for the wrong reason.
        ASSERT_TRUE(total > record.data.Barier || record.data.SysDebug);
        auto *user = static_cast<UBYTE *>(record.allocate(c.size));
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(memory.sizesAsked.back(), total);
        // The mask removes the bits 0x110000 and keeps the rest, so Attrs 0x110005 arrives at the
        // allocation function as 0x5.
        EXPECT_EQ(memory.attributesSeen.back(), record.data.Attrs & 0xFFEEFFFFu);
        BlockHeader *header = record.header(user);
        EXPECT_EQ(header->Owner, nullptr);
        // The header is the very start of a system block, so its address is also the one that must
        // later be given back.
        EXPECT_TRUE(memory.live.count(header));
        memset(user, 1, c.size);
        record.release(user);
        // The size freed must be the full total, overhead and walls included, not the size the
        // caller asked for.
        EXPECT_EQ(memory.freed.back(), (std::pair<void *, ULONG>(header, total)));
        EXPECT_EQ(memory.sizeMismatches, 0);
    }
}

TEST(SystemBlocks, PoolOnlyRecordsGetNoneWhenNoPoolServes)
{
    SystemMemory memory;
    Record record(memory, {{PKA_Size, 0}, {PKA_PoolOnly, 1}});
    // A total of 1016 bytes does not fit a pool with a first block of 384. With PoolOnly set, the
    // request must end there, without any call to the allocation function.
    size_t asked = memory.sizesAsked.size();
    EXPECT_EQ(record.allocate(1000), nullptr);
    EXPECT_EQ(memory.sizesAsked.size(), asked);
}

TEST(SystemBlocks, AFailedNewPoolFallsBackToASystemBlock)
{
    SystemMemory memory;
    Record record(memory, {{PKA_Size, 0}, {PKA_Keep, 0}});
    // Keep 0 disposes of the pool as soon as its last block goes, so the next request has no pool
    // to use and must try to create one.
    record.release(record.allocate(8)); /* the only pool goes */
    ASSERT_TRUE(record.all_pools().empty());
    // Only requests of exactly this size are refused. Creating a pool fails, while the much
    // smaller system block for the 8-byte request can still be had.
    memory.failSize = SmallPoolSize;

    DebugCapture capture(DEBUG_ERROR);
    APTR block = record.allocate(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(record.header(block)->Owner, nullptr);
    EXPECT_TRUE(capture.contains("- Failed to create PoolHandle [3584 bytes] [poolkeep/create_handle():"));
    record.release(block);
    EXPECT_EQ(memory.liveCount(), 0u);
}

TEST(SystemBlocks, ReleasedInAPoolOnlyRecordIsKeptAndReported)
{
    SystemMemory memory;
    Record record(memory, {{PKA_Size, 0}});
    APTR block = record.allocate(1000);
    BlockHeader *header = record.header(block);
    ULONG total = header->Size;
    // The flag is set only after the allocation, because a record that was PoolOnly from the start
    // would not have given out a system block at all.
    record.data.PoolOnly = 1;

    DebugCapture capture(DEBUG_ERROR);
    record.release(block);
    EXPECT_TRUE(capture.contains("[EE] poolkeep.library: - Internal poolkeep.library error [poolkeep/smart_free():"));
    EXPECT_TRUE(memory.live.count(header));
    // The record has kept the block, so the test gives it back itself, with the total it read from
    // the header earlier.
    SystemMemory::release(header, total, &memory);
}

/* ---- Pool lists ---- */

class PoolMoves : public ::testing::Test {
protected:
    /* Small pools; a pool is full once its largest free block holds no 100-byte request. */
    explicit PoolMoves() : record_({{PKA_Size, 0}, {PKA_Full, 100}}) {}

    /* The info lines since the last call. */
    std::vector<std::string> lines()
    {
        // Clearing after each call means a comparison covers only the messages since the previous
        // one, so an empty result proves that no pool changed its list.
        std::vector<std::string> result = capture_.lines();
        capture_.clear();
        return result;
    }
    // The two numbers are the pool's state after the operation that caused the move, so callers
    // pass the free bytes left once the block has been taken or returned.
    static std::string move(PoolHandle *pool, const char *list, LONG freeBytes, LONG largest)
    {
        return "[II] poolkeep.library: - Move PoolHandle 0x" + hex(pool) + " to " + list + " [" +
               std::to_string(freeBytes) + " free, " + std::to_string(largest) + " largest]\n";
    }
    PoolHandle *owner(APTR block) { return record_.header(block)->Owner; }

    // The record is declared before the capture, so it is constructed first and destroyed last.
    // Messages from its creation and its deletion therefore fall outside the capture.
    Record record_;
    DebugCapture capture_{DEBUG_INFO};
};

TEST_F(PoolMoves, FollowTheLiveBlocksAndTheLargestFreeBlock)
{
    lines();
    // The total is 8 + 16 = 24 bytes, and with the 8-byte TLSF header 384 - 32 = 352 remain free.
    APTR a = record_.allocate(8); /* 24 bytes + 8 of header taken from 384 */
    PoolHandle *pool = owner(a);
    EXPECT_EQ(lines(), std::vector<std::string>{move(pool, "AHID_Partial", 352, 352)});

    APTR b = record_.allocate(200); /* 216 of the 352 leave 128: still partial */
    EXPECT_EQ(owner(b), pool);
    EXPECT_TRUE(lines().empty());

    APTR c = record_.allocate(100); /* 120 of 128: the whole block, nothing free */
    EXPECT_EQ(owner(c), pool);
    EXPECT_EQ(lines(), std::vector<std::string>{move(pool, "AHID_Full", 0, 0)});
    EXPECT_EQ(record_.list_of(pool), AHID_Full);

    // A gap of 216 holds the 120 bytes a 100-byte request needs, so the pool leaves AHID_Full. It
    // cannot merge with anything yet, since a and c are still in use on either side.
    record_.release(b); /* 216 free between two used blocks */
    EXPECT_EQ(lines(), std::vector<std::string>{move(pool, "AHID_Partial", 216, 216)});
    // The freed space joins the 216-byte gap, but the pool was partial before and stays so; a list
    // move is logged only when the list changes.
    record_.release(a);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(record_.list_of(pool), AHID_Partial);

    // Releasing the last block merges all the space again, which is why both numbers return to
    // 384.
    record_.release(c); /* the last block: back to empty with Keep 1 */
    EXPECT_EQ(lines(), std::vector<std::string>{move(pool, "AHID_Empty", 384, 384)});
    EXPECT_EQ(record_.list_of(pool), AHID_Empty);
    EXPECT_EQ(pool->Count, 0);
}

TEST_F(PoolMoves, FullPoolsAreNotTriedAndAnEmptiedPoolBeyondKeepIsDisposedOf)
{
    // The block takes 320 + 8 of the 384 bytes and leaves 56, too little for the 120 that a
    // 100-byte request needs, so the pool is full at once.
    APTR x = record_.allocate(300);
    PoolHandle *first = owner(x);
    lines();
    APTR y = record_.allocate(300); /* the first pool is full: a new one */
    PoolHandle *second = owner(y);
    ASSERT_NE(second, first);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[II] poolkeep.library: - Create PoolHandle 0x" + hex(second) + " [384 available]\n",
                           move(second, "AHID_Full", 56, 56),
                       }));

    // A pool whose only block goes moves from full straight to empty, without passing through
    // AHID_Partial.
    record_.release(x);
    EXPECT_EQ(lines(), std::vector<std::string>{move(first, "AHID_Empty", 384, 384)});
    record_.release(y); /* one pool already waits in AHID_Empty */
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[II] poolkeep.library: - Dispose PoolHandle 0x" + hex(second) + " [384 free, 384 largest]\n",
                           "[II] poolkeep.library: - Atempt to delete PoolHandle 0x" + hex(second) + "\n",
                       }));
    EXPECT_EQ(record_.all_pools(), std::vector<PoolHandle *>{first});
}

// The first round uses the pool made with the record, so no creation is logged; from the second
// round on, each request has to create one.
TEST(PoolKeep, KeepZeroDisposesOfEveryEmptiedPoolAndTheNextRequestCreatesOne)
{
    Record record({{PKA_Size, 0}, {PKA_Keep, 0}});
    DebugCapture capture(DEBUG_INFO);
    for (int round = 0; round < 3; round++) {
        capture.clear();
        APTR block = record.allocate(8);
        // The Owner is read before the release, which disposes of the pool. Afterwards the pointer
        // serves only as a number in the expected message.
        PoolHandle *pool = record.header(block)->Owner;
        record.release(block);
        EXPECT_TRUE(record.all_pools().empty());
        EXPECT_TRUE(capture.contains("- Dispose PoolHandle 0x" + hex(pool)));
        EXPECT_EQ(capture.contains("- Create PoolHandle"), round > 0);
    }
}

/* ---- Walls ---- */

TEST(Walls, AreFilledAtAllocationAndCheckedAtRelease)
{
    Record record({{PKA_Wall, 8}});
    PoolHandle *pool = record.pools(AHID_Empty).at(0);
    ULONG space = first_block_space(record.data.Size);
    // For 5 bytes the total is 5 + 64 + 16 = 85, rounded to 88, and the 8-byte TLSF header brings
    // it to 96 bytes taken from the pool.
    ULONG taken = ((5 + 64 + block_overhead(false) + 7) & ~7u) + TLSF_HEADER_SIZE;
    DebugCapture capture(DEBUG_INFO);
    auto *user = static_cast<UBYTE *>(record.allocate(5));
    record.release(user);
    const std::string info = "[II] poolkeep.library: ";
    // The comparison fixes the order as well as the text: both walls are filled before the pool
    // moves to partial, and both are checked before the block goes back and the pool becomes
    // empty.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   info + "- Wall fill[0x44454144] at 0x" + hex(user - 32) + " (32 bytes)\n",
                                   info + "- Wall fill[0x44454144] at 0x" + hex(user + 5) + " (32 bytes)\n",
                                   info + "- Move PoolHandle 0x" + hex(pool) + " to AHID_Partial [" +
                                       std::to_string(space - taken) + " free, " + std::to_string(space - taken) +
                                       " largest]\n",
                                   info + "- Checking 32 bytes wall at 0x" + hex(user - 32) + "\n",
                                   info + "- Checking 32 bytes wall at 0x" + hex(user + 5) + "\n",
                                   info + "- Move PoolHandle 0x" + hex(pool) + " to AHID_Empty [" +
                                       std::to_string(space) + " free, " + std::to_string(space) + " largest]\n",
                               }));

    Record unchecked({{PKA_Wall, 8}, {PKA_Check, 0}});
    capture.clear();
    user = static_cast<UBYTE *>(unchecked.allocate(5));
    EXPECT_FALSE(wall_intact(user + 5, 8));
    // The same write in the checked record would damage the first byte of the back wall and bring
    // a warning at release.
    user[5] = 0; /* nobody looks */
    unchecked.release(user);
    EXPECT_FALSE(capture.contains("Wall fill") || capture.contains("Checking") || capture.contains("[WW]"));
}

TEST(Walls, DamageIsReportedWithAHexDumpAndTheTaskStateAndTheBlockStillGoes)
{
    // Both markers are negative because 0 and above are real byte positions in a wall.
    enum : int { NONE = -1, LAST = -2 }; /* no damage; the wall's last byte */
    struct Case {
        const char *name;
        ULONG wall;
        bool altivec;
        ULONG size;
        int front, back; /* byte of each wall that is overwritten */
    } cases[] = {
        {"byte after the data", 8, false, 1, NONE, 0},
        {"byte before the data", 8, false, 1, LAST, NONE},
        {"both walls", 8, false, 24, LAST, 0},
        {"far ends of both walls", 8, false, 9, 0, LAST},
        {"six-word wall", 6, false, 3, NONE, 0},
        {"six-word wall's last word", 6, false, 3, NONE, LAST},
        {"altivec", 4, true, 13, LAST, 0},
        {"intact", 8, false, 7, NONE, NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record record({{PKA_Wall, c.wall}, {PKA_Altivec, c.altivec}, {PKA_Keep, 1}});
        auto *user = static_cast<UBYTE *>(record.allocate(c.size));
        PoolHandle *pool = record.header(user)->Owner;
        UBYTE *front = user - 4 * c.wall, *back = user + c.size;
        const int last = int(4 * c.wall) - 1;
        // Flipping bits with a nonzero mask changes the byte whatever it held, so the damage is
        // certain; storing a fixed value could happen to match the fill.
        if (c.front != NONE)
            front[c.front == LAST ? last : c.front] ^= 0xFF;
        if (c.back != NONE)
            back[c.back == LAST ? last : c.back] ^= 0x5A;
        std::string bytes = std::to_string(4 * c.wall);
        // The expected report is built before the release because the dump reads the damaged
        // walls, which must not be touched once the block is free. The front wall comes first, as
        // in the report.
        std::string expected;
        if (c.front != NONE)
            expected += "[WW] poolkeep.library: - Front wall 0x" + hex(front) + " [Fill: 0x44454144 Size: " + bytes +
                        "] of 0x" + hex(user) + " [Size: " + std::to_string(c.size) + "] was damaged\n" +
                        wall_dump(front, c.wall);
        if (c.back != NONE)
            expected += "[WW] poolkeep.library: - Back wall 0x" + hex(back) + " [Fill: 0x44454144 Size: " + bytes +
                        "] of 0x" + hex(user) + " [Size: " + std::to_string(c.size) + "] was damaged\n" +
                        wall_dump(back, c.wall);

        DebugCapture capture(DEBUG_WARNING);
        record.release(user);
        std::string text = capture.text();
        // For the intact case expected is empty and this comparison holds for any text; the size
        // check below is what proves that nothing was reported.
        ASSERT_EQ(text.substr(0, expected.size()), expected);
        bool damaged = c.front != NONE || c.back != NONE;
        EXPECT_EQ(text.size() > expected.size(), damaged) << "task-state dump follows a damage report";
        // A task may have no name, so the dump is searched for one only if it exists. The search
        // starts after the wall report, so a match must come from the task state.
        if (damaged && FindTask(NULL)->tc_Node.ln_Name) {
            EXPECT_NE(text.find(FindTask(NULL)->tc_Node.ln_Name, expected.size()), std::string::npos);
        }
        EXPECT_EQ(pool->Count, 0);
        EXPECT_EQ(record.list_of(pool), AHID_Empty);
        // Damage must not keep the block from being freed: the largest free block is again the
        // whole first block of the pool.
        EXPECT_EQ(pool_largest_free(pool->Pool), first_block_space(record.data.Size));
    }
}

/* ---- Reallocation ---- */

TEST(Reallocate, TakesThePathItsArgumentsSay)
{
    // The refused size 0xFFFFFFF0 needs 80 more bytes for walls and overhead, which passes 32 bits
    // and would wrap to 0x40. The 2000000-byte case leaves the pool for a system block.
    enum Expect { NewBlock, Freed, SameBlock, Moved, Refused };
    struct Case {
        const char *name;
        ULONG oldSize, newSize;
        Expect expect;
    } cases[] = {
        {"no block allocates", 0, 40, NewBlock},
        {"size 0 frees", 40, 0, Freed},
        {"same size stays", 40, 40, SameBlock},
        {"larger copies the old contents", 40, 400, Moved},
        {"smaller copies what fits", 400, 40, Moved},
        {"into a system block", 40, 2000000, Moved},
        {"impossible size keeps the old block", 40, 0xFFFFFFF0, Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SystemMemory memory;
        Record record(memory, {{PKA_Wall, 8}});
        UBYTE *old = NULL;
        if (c.oldSize) {
            old = static_cast<UBYTE *>(record.allocate(c.oldSize));
            // The factor 7 is odd, so the pattern repeats only after 256 bytes. A copy that is
            // shifted by a few bytes therefore fails the comparison, which a constant fill would
            // not show.
            for (ULONG i = 0; i < c.oldSize; i++)
                old[i] = UBYTE(i * 7 + 1);
        }
        PoolHandle *pool = record.all_pools().at(0);
        DebugCapture capture(DEBUG_WARNING);
        auto *result = static_cast<UBYTE *>(PK_Reallocate(&record.data, old, c.newSize, test_base()));
        EXPECT_EQ(capture.text(), "");

        switch (c.expect) {
        case NewBlock:
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(record.header(result)->Size, block_total(c.newSize, 8, false));
            break;
        case Freed:
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(pool->Count, 0);
            break;
        case SameBlock:
            EXPECT_EQ(result, old);
            break;
        case Moved: {
            ASSERT_NE(result, nullptr);
            EXPECT_NE(result, old);
            EXPECT_EQ(record.header(result)->Size, block_total(c.newSize, 8, false));
            // Contents are kept up to the smaller size: 40 bytes in both directions between 40 and
            // 400. Bytes beyond the old size have no expected value.
            ULONG kept = std::min(c.oldSize, c.newSize);
            for (ULONG i = 0; i < kept; i++)
                ASSERT_EQ(result[i], UBYTE(i * 7 + 1)) << i;
            EXPECT_TRUE(wall_intact(result + c.newSize, 8));
            // The old block must be gone in either case. If the new one is in the same pool the
            // count is 1, and if it is a system block or in another pool the count is 0.
            EXPECT_EQ(pool->Count, record.header(result)->Owner == pool ? 1 : 0);
            break;
        }
        case Refused:
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(pool->Count, 1);
            for (ULONG i = 0; i < c.oldSize; i++)
                ASSERT_EQ(old[i], UBYTE(i * 7 + 1)) << i;
            // A refused reallocation leaves the caller owning the old block, so it is passed to
            // the common release below.
            result = old;
            break;
        }
        if (result)
            record.release(result);
        EXPECT_EQ(capture.text(), "");
    }
}

/* ---- Zero filling ---- */

TEST(Callocate, GivesZeroedMemoryInEveryConfiguration)
{
    struct Case {
        ULONG attrs;
        UWORD poolOnly;
        ULONG wall;
    } cases[] = {{1, 0, 0}, {1, 0, 8}, {0x10001, 0, 0}, {0x10001, 1, 8}, {1, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "attrs " << c.attrs << " pool only " << c.poolOnly << " wall " << c.wall);
        Record record({{PKA_Attrs, c.attrs}, {PKA_PoolOnly, c.poolOnly}, {PKA_Wall, c.wall}});
        for (ULONG size : {200u, 4000u}) {
            auto *dirty = static_cast<UBYTE *>(record.allocate(size));
            // The dirty block is filled and released first, so the following request of the same
            // size can be given this space again and has to clear it.
            memset(dirty, 0xFF, size);
            record.release(dirty);
            auto *clean = static_cast<UBYTE *>(PK_Callocate(&record.data, size / 4, 4, test_base()));
            ASSERT_NE(clean, nullptr);
            for (ULONG i = 0; i < size; i++)
                ASSERT_EQ(clean[i], 0) << i;
            record.release(clean);
        }
    }
}

TEST(Allocate, ClearAttributeZeroesPoolAndSystemBlocks)
{
    SystemMemory memory;
    Record record(memory, {{PKA_Attrs, 0x10001}, {PKA_Size, 0}});
    // With 384-byte pools, 100 bytes come from a pool and 5000 from the allocation function, so
    // both paths must honour the attribute.
    for (ULONG size : {100u, 5000u}) {
        auto *block = static_cast<UBYTE *>(record.allocate(size));
        ASSERT_NE(block, nullptr);
        for (ULONG i = 0; i < size; i++)
            ASSERT_EQ(block[i], 0) << size << " at " << i;
        record.release(block);
    }
}

TEST(Memclr, ClearsExactlyTheRangeAtEveryAlignment)
{
    // The buffer is aligned to 64 bytes, so offset is also the true misalignment of the start
    // address.
    alignas(64) UBYTE buffer[512];
    for (ULONG offset = 0; offset < 40; offset++) {
        // The lengths lie on and around 4 and 64, where a clear by words or larger chunks changes
        // its path. The furthest end is 39 + 300 = 339, so there are always untouched bytes behind
        // the range to check.
        for (ULONG length : {0u, 1u, 3u, 4u, 31u, 63u, 64u, 65u, 100u, 257u, 300u}) {
            memset(buffer, 0xEE, sizeof(buffer));
            EXPECT_EQ(memclr(buffer + offset, length), buffer + offset);
            for (ULONG i = 0; i < sizeof(buffer); i++) {
                bool inside = i >= offset && i < offset + length;
                ASSERT_EQ(buffer[i], inside ? 0 : 0xEE) << "offset " << offset << " length " << length << " at " << i;
            }
        }
    }
}

/* ---- A long random sequence against a model ---- */

TEST(RandomSequence, AllocateFreeReallocateKeepsPoolsListsAndContentsSound)
{
    struct Case {
        const char *name;
        Tags tags;
    } cases[] = {
        {"walls and checking", {{PKA_Wall, 8}, {PKA_Check, 1}, {PKA_Size, 16384}}},
        {"no walls, altivec", {{PKA_Altivec, 1}, {PKA_Size, 16384}, {PKA_Keep, 0}}},
        {"altivec walls, TS, keep 2", {{PKA_Altivec, 1}, {PKA_Wall, 2}, {PKA_TS, 1}, {PKA_Size, 40000}, {PKA_Keep, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DebugCapture capture(DEBUG_WARNING | DEBUG_ERROR);
        SystemMemory memory;
        Record record(memory, c.tags);
        ASSERT_EQ(record.result, 0u);
        ULONG align = record.data.Altivec ? BLOCK_ALIGN_ALTIVEC : BLOCK_ALIGN;
        struct Live {
            ULONG size;
            UBYTE fill;
        };
        std::map<UBYTE *, Live> live;
        // A fixed seed repeats the same sequence on each run of a build, so a step number in a
        // failure message can be reached again.
        std::mt19937 random(77);
        auto intact = [](UBYTE *block, const Live &what) {
            for (ULONG i = 0; i < what.size; i++)
                if (block[i] != what.fill)
                    return false;
            return true;
        };
        // About one request in ten may be as large as 30000 bytes, beyond a 16384-byte pool, and
        // the rest stay within 600. Adding 1 avoids size 0, which would yield no block.
        auto random_size = [&] { return 1 + ULONG(random() % (random() % 10 == 0 ? 30000 : 600)); };
        // The model must not be empty here, as the remainder by size() would divide by zero. The
        // choice of action ensures it by forcing an allocation when nothing is live.
        auto pick = [&] {
            auto entry = live.begin();
            std::advance(entry, random() % live.size());
            return entry;
        };

        for (int step = 0; step < 6000; step++) {
            // Of the ten values, 0 to 2 allocate, 3 allocates zeroed memory, 4 to 6 release and 7
            // to 9 reallocate.
            unsigned action = live.empty() ? 0 : random() % 10;
            if (action < 4) {
                ULONG size = random_size();
                bool zeroed = action == 3;
                auto *block = static_cast<UBYTE *>(zeroed ? PK_Callocate(&record.data, 1, size, test_base())
                                                          : record.allocate(size));
                ASSERT_NE(block, nullptr);
                ASSERT_EQ(live.count(block), 0u);
                if (zeroed) {
                    ASSERT_TRUE(intact(block, Live{size, 0}));
                }
                Live what{size, UBYTE(random())};
                memset(block, what.fill, size);
                live[block] = what;
            } else if (action < 7) {
                auto victim = pick();
                // Each block holds one fill byte throughout, so a write into it by any earlier
                // operation on another block is noticed here at the latest.
                ASSERT_TRUE(intact(victim->first, victim->second)) << "step " << step;
                record.release(victim->first);
                live.erase(victim);
            } else {
                auto victim = pick();
                Live what = victim->second;
                ULONG size = random_size();
                auto *block = static_cast<UBYTE *>(PK_Reallocate(&record.data, victim->first, size, test_base()));
                ASSERT_NE(block, nullptr);
                // The old entry is erased before the new one is stored, because an unchanged size
                // can return the same address. Erasing afterwards would remove the entry just
                // written. The values needed later are in the copy what.
                live.erase(victim);
                ASSERT_TRUE(intact(block, Live{std::min(size, what.size), what.fill})) << "step " << step;
                what.size = size;
                memset(block, what.fill, size);
                live[block] = what;
            }

            /* Every pool sound, in the list its id names, with as many live blocks as the
             * model holds in it. */
            std::map<PoolHandle *, LONG> owned;
            for (auto &entry : live) {
                ASSERT_EQ(reinterpret_cast<IPTR>(entry.first) % align, 0u);
                // System blocks have no Owner and are left out, so the totals match the pools' own
                // counts.
                if (PoolHandle *owner = record.header(entry.first)->Owner)
                    owned[owner]++;
            }
            for (ULONG listId = 0; listId < AHID_Count; listId++) {
                std::vector<PoolHandle *> pools = record.pools(listId);
                ASSERT_EQ(pools.size(), record.data.Counts[listId]) << "step " << step;
                for (PoolHandle *pool : pools) {
                    ASSERT_EQ(pool->ListId, listId);
                    // A pool without live blocks is not yet in the map; the lookup adds it with 0,
                    // which is then the count it must have.
                    ASSERT_EQ(pool->Count, owned[pool]) << "step " << step;
                    ASSERT_EQ(pool->Count == 0, listId == AHID_Empty) << "step " << step;
                    std::string problem;
                    ASSERT_TRUE(pool_check(pool->Pool, record.data.Size, &problem)) << "step " << step << ": " << problem;
                }
            }
            // One empty pool is allowed even with Keep 0, since the pool made with the record
            // stays empty until a first block is taken from it.
            ASSERT_LE(LONG(record.data.Counts[AHID_Empty]), std::max(record.data.Keep, LONG(1)));
        }
        for (auto &entry : live) {
            ASSERT_TRUE(intact(entry.first, entry.second));
            record.release(entry.first);
        }
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(memory.sizeMismatches, 0);
        EXPECT_EQ(memory.unknownFrees, 0);
        // Each pool that remains accounts for two live allocations. Anything above that would be a
        // system block or a disposed pool that was not given back.
        EXPECT_EQ(memory.liveCount(), 2 * record.all_pools().size());
    }
}

} // namespace
