/* Allocator records: tags and their defaults and rounding, creation failures, flush,
 * deletion, the statistics dump, and the lock with several tasks on one record. */
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "task_support.h"
#include "test_alloc_support.h"

using namespace alloctest;

namespace {

const ULONG DefaultPoolSize = POOL_DEFAULT_SIZE + POOL_SIZE_EXTRA;
const ULONG SmallPoolSize = POOL_SIZE_EXTRA; /* PKA_Size 0: a first block of 384 bytes */

/* The Barier a record computes: the first block's space less a reserve and the total of
 * a zero-byte request. */
ULONG computed_barier(ULONG poolSize, ULONG wall, bool altivec)
{
    // The arithmetic is unsigned, so this holds only while the space covers both deductions. Wall
    // 48 in a 384-byte first block would wrap to a huge number; that case is left to the creation
    // failure test.
    return first_block_space(poolSize) - BARIER_RESERVE - ULONG(block_total(0, wall, altivec));
}

// The right-hand sides are written out as plain sums, so the helpers that build expected values in
// the other tests are themselves pinned here. The 64 in the walled cases is 8 wall words at 8
// bytes each.
TEST(RecordCreate, FormulasGiveTheWorkedExamplesWithTheHostHeader)
{
    /* Default pool: 1048960 bytes of first block; T of a zero-byte request is the header
     * plus the most pad words, plus 8 bytes per wall word. */
    EXPECT_EQ(DefaultPoolSize, 1052160u);
    EXPECT_EQ(first_block_space(DefaultPoolSize), 1048960u);
    EXPECT_EQ(block_overhead(false), BLOCK_HEADER_SIZE + 4);
    EXPECT_EQ(block_overhead(true), BLOCK_HEADER_SIZE + 12);
    EXPECT_EQ(computed_barier(DefaultPoolSize, 0, false), 1048960u - 12 - BLOCK_HEADER_SIZE - 4);
    EXPECT_EQ(computed_barier(DefaultPoolSize, 0, true), 1048960u - 12 - BLOCK_HEADER_SIZE - 12);
    EXPECT_EQ(computed_barier(DefaultPoolSize, 8, false), 1048960u - 12 - 64 - BLOCK_HEADER_SIZE - 4);
    EXPECT_EQ(block_total(1, 8, false), 1 + 64 + BLOCK_HEADER_SIZE + 4);
}

// Walls round up to an even number of words, or to a multiple of 4 with Altivec: 5 becomes 6 or 8.
// Full is the tag's value plus 8 bytes per wall word plus the block overhead, so Full 100 with
// Wall 8 gives 100 + 64 + overhead. Bit 0x100000 in the attributes switches TS on unless PKA_TS is
// given. Flags keep 16 bits, so 0x10000 reads as 0 and turns off Check, which defaults to 1.
TEST(RecordCreate, TagsGiveTheirDefaultsRoundingAndLowSixteenBits)
{
    struct Case {
        const char *name;
        Tags tags;
        ULONG size, barier;
        LONG full, wall, keep;
        ULONG attrs;
        UWORD quiet, check, sysDebug, altivec, ts, poolOnly;
    };
    const ULONG S = DefaultPoolSize;
    const Case cases[] = {
        {"defaults", {}, S, computed_barier(S, 0, false), LONG(block_overhead(false)), 0, 1, 1, 0, 1, 0, 0, 0, 0},
        {"wall 1 to 2", {{PKA_Wall, 1}}, S, computed_barier(S, 2, false), LONG(16 + block_overhead(false)), 2, 1, 1,
         0, 1, 0, 0, 0, 0},
        {"wall 3 to 4", {{PKA_Wall, 3}}, S, computed_barier(S, 4, false), LONG(32 + block_overhead(false)), 4, 1, 1,
         0, 1, 0, 0, 0, 0},
        {"wall 5 to 6", {{PKA_Wall, 5}}, S, computed_barier(S, 6, false), LONG(48 + block_overhead(false)), 6, 1, 1,
         0, 1, 0, 0, 0, 0},
        {"wall 8, full 100", {{PKA_Wall, 8}, {PKA_Full, 100}}, S, computed_barier(S, 8, false),
         LONG(100 + 64 + block_overhead(false)), 8, 1, 1, 0, 1, 0, 0, 0, 0},
        {"altivec", {{PKA_Altivec, 1}}, S, computed_barier(S, 0, true), LONG(block_overhead(true)), 0, 1, 1, 0, 1, 0,
         1, 0, 0},
        {"altivec wall 1 to 4", {{PKA_Altivec, 1}, {PKA_Wall, 1}}, S, computed_barier(S, 4, true),
         LONG(32 + block_overhead(true)), 4, 1, 1, 0, 1, 0, 1, 0, 0},
        {"altivec wall 2 to 4", {{PKA_Altivec, 1}, {PKA_Wall, 2}}, S, computed_barier(S, 4, true),
         LONG(32 + block_overhead(true)), 4, 1, 1, 0, 1, 0, 1, 0, 0},
        {"altivec wall 3 to 4", {{PKA_Altivec, 1}, {PKA_Wall, 3}}, S, computed_barier(S, 4, true),
         LONG(32 + block_overhead(true)), 4, 1, 1, 0, 1, 0, 1, 0, 0},
        {"altivec wall 5 to 8", {{PKA_Altivec, 1}, {PKA_Wall, 5}}, S, computed_barier(S, 8, true),
         LONG(64 + block_overhead(true)), 8, 1, 1, 0, 1, 0, 1, 0, 0},
        {"semaphore attribute switches TS on", {{PKA_Attrs, 0x100001}}, S, computed_barier(S, 0, false),
         LONG(block_overhead(false)), 0, 1, 0x100001, 0, 1, 0, 0, 1, 0},
        {"TS tag wins over the attribute", {{PKA_Attrs, 0x100001}, {PKA_TS, 0}}, S, computed_barier(S, 0, false),
         LONG(block_overhead(false)), 0, 1, 0x100001, 0, 1, 0, 0, 0, 0},
        {"only the low 16 bits count", {{PKA_Quiet, 0x10000}, {PKA_Check, 0x10000}, {PKA_TS, 0x10001}}, S,
         computed_barier(S, 0, false), LONG(block_overhead(false)), 0, 1, 1, 0, 0, 0, 0, 1, 0},
        {"barier from the tags is kept", {{PKA_Barier, 5000}}, S, 5000, LONG(block_overhead(false)), 0, 1, 1, 0, 1,
         0, 0, 0, 0},
        {"size 0", {{PKA_Size, 0}}, SmallPoolSize, computed_barier(SmallPoolSize, 0, false),
         LONG(block_overhead(false)), 0, 1, 1, 0, 1, 0, 0, 0, 0},
        {"the rest", {{PKA_Keep, 5}, {PKA_SysDebug, 1}, {PKA_PoolOnly, 1}, {PKA_Quiet, 1}}, S,
         computed_barier(S, 0, false), LONG(block_overhead(false)), 0, 5, 1, 1, 1, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record record(c.tags);
        ASSERT_EQ(record.result, 0u);
        const AllocatorData &data = record.data;
        EXPECT_EQ(data.Size, c.size);
        EXPECT_EQ(data.Barier, c.barier);
        EXPECT_EQ(data.Full, c.full);
        EXPECT_EQ(data.Wall, c.wall);
        EXPECT_EQ(data.Keep, c.keep);
        EXPECT_EQ(data.Attrs, c.attrs);
        EXPECT_EQ(data.Quiet, c.quiet);
        EXPECT_EQ(data.Check, c.check);
        EXPECT_EQ(data.SysDebug, c.sysDebug);
        EXPECT_EQ(data.Altivec, c.altivec);
        EXPECT_EQ(data.TS, c.ts);
        EXPECT_EQ(data.PoolOnly, c.poolOnly);
        EXPECT_EQ(data.Lock, 0u);
        EXPECT_EQ(data.Base, test_base());
        // A record created without memory functions of its own falls back on the internal pair and
        // has itself as their user data.
        EXPECT_EQ(data.AllocFunc, &AllocMemInternal);
        EXPECT_EQ(data.FreeFunc, &FreeMemInternal);
        EXPECT_EQ(data.UserData, &record.data);
        EXPECT_EQ(record.pools(AHID_Empty).size(), 1u);
        EXPECT_EQ(data.Counts[AHID_Empty], 1);
        EXPECT_EQ(data.Counts[AHID_Partial] + data.Counts[AHID_Full], 0);
    }
}

// Bits 0x110000 of the attributes are masked off, so 0x110005 reaches the allocator as 5. The
// handle is requested first, with attributes 0, and the pool's memory second.
TEST(RecordCreate, PoolsAreAskedForWithoutTheRecordsOwnAttributes)
{
    SystemMemory memory;
    Record record(memory, {{PKA_Attrs, 0x110005}});
    ASSERT_EQ(record.result, 0u);
    EXPECT_EQ(memory.sizesAsked, (std::vector<ULONG>{sizeof(PoolHandle), DefaultPoolSize}));
    EXPECT_EQ(memory.attributesSeen, (std::vector<ULONG>{0, 5}));
    EXPECT_EQ(record.data.UserData, &memory);
}

TEST(RecordCreate, PrintsTheAttemptAndTheConfiguration)
{
    DebugCapture capture(DEBUG_INFO);
    Record record({{PKA_Wall, 8}});
    ASSERT_EQ(record.result, 0u);
    PoolHandle *pool = record.pools(AHID_Empty).at(0);
    std::vector<std::string> lines = capture.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[II] poolkeep.library: - Atempt to initialize AllocatorData 0x" + hex(&record.data) + "\n");
    // Barier prints as 0 because the line comes out before the value is computed; the finished
    // record has a computed one. The 32 bytes are 8 words of 4, while Full contains 64, twice
    // that.
    EXPECT_EQ(lines[1], "[II] poolkeep.library: - [Size: 1052160 Barier: 0 Full: " +
                            std::to_string(64 + block_overhead(false)) +
                            " Wall: 8 (32 bytes) Keep: 1 Attrs: 0x1 Quiet: False Check: True SysDebug: False "
                            "Altivec: False TS: False]\n");
    EXPECT_EQ(lines[2], "[II] poolkeep.library: - Create PoolHandle 0x" + hex(pool) + " [1048960 available]\n");
}

TEST(RecordCreate, FailuresReturnTheirErrorNumberAndLeaveTheRecordCleared)
{
    struct Case {
        const char *name;
        Tags tags;
        ULONG failSize;
        std::vector<std::string> errors;
    } cases[] = {
        {"no pool", {}, DefaultPoolSize, {"- Failed to create PoolHandle [1052160 bytes] [poolkeep/create_handle():"}},
        {"no pool handle", {}, sizeof(PoolHandle), {"- Failed to create PoolHandle [1052160 bytes] [poolkeep/create_handle():"}},
        {"negative barier", {{PKA_Size, 0}, {PKA_Wall, 48}}, 0, {"- Invalid pool size/barier [poolkeep/PK_CreateHandleA():"}},
        /* sizes past 32 bits once the pools' extra or the rounding is added, never wrapped */
        {"size past 32 bits", {{PKA_Size, 0xFFFFFFFF}}, 0, {"- Invalid pool size/barier [poolkeep/PK_CreateHandleA():"}},
        {"size that would wrap to 0", {{PKA_Size, 0xFFFFF200}}, 0,
         {"- Invalid pool size/barier [poolkeep/PK_CreateHandleA():"}},
        {"wall rounded past 32 bits", {{PKA_Wall, 0xFFFFFFFF}}, 0,
         {"- Invalid pool size/barier [poolkeep/PK_CreateHandleA():"}},
        {"altivec wall rounded past 32 bits", {{PKA_Altivec, 1}, {PKA_Wall, 0xFFFFFFFD}}, 0,
         {"- Invalid pool size/barier [poolkeep/PK_CreateHandleA():"}},
        {"the largest size that fits is asked for", {{PKA_Size, 0xFFFFF1FF}}, 0xFFFFFFFF,
         {"- Failed to create PoolHandle [-1 bytes] [poolkeep/create_handle():"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DebugCapture capture(DEBUG_ERROR);
        SystemMemory memory;
        memory.failSize = c.failSize;
        Record record(memory, c.tags);
        EXPECT_EQ(record.result, 103u);
        EXPECT_TRUE(record.is_cleared());
        EXPECT_EQ(memory.liveCount(), 0u);
        EXPECT_EQ(memory.sizeMismatches, 0);
        for (const std::string &error : c.errors)
            EXPECT_TRUE(capture.contains("[EE] poolkeep.library: " + error)) << capture.text();
        EXPECT_TRUE(capture.contains("[EE] poolkeep.library: - AllocatorData 0x" + hex(&record.data) +
                                     " initialize failed with errorcode 103 [poolkeep/PK_CreateHandleA():"));
    }
}

// A null record gives 116 from creation, a number apart from the 103 of a failed set-up; the other
// three calls return FALSE.
TEST(RecordCalls, WithoutARecordReportFailure)
{
    DebugCapture capture(DEBUG_ERROR);
    EXPECT_EQ(PK_CreateHandleA(NULL, NULL, test_base()), 116u);
    EXPECT_TRUE(capture.contains(
        "[EE] poolkeep.library: - PK_CreateHandleA() called with NULL AllocatorData [poolkeep/PK_CreateHandleA():"));
    EXPECT_FALSE(PK_DeleteHandle(NULL, test_base()));
    EXPECT_FALSE(PK_FlushHandle(NULL, test_base()));
    EXPECT_FALSE(PK_Dump(NULL, test_base()));
}

/* Small pools (a first block of 384 bytes) whose largest free block is "full" at or below
 * 100 bytes of request: a 300-byte block fills a pool, an 8-byte block leaves it partial. */
Tags small_pools(LONG keep)
{
    // After 300 bytes at most 84 of the 384 remain, which is below the limit, so the pool counts
    // as full.
    return {{PKA_Size, 0}, {PKA_Full, 100}, {PKA_Keep, IPTR(keep)}};
}

// Each builder returns the pool that must survive the flush. Blocks it leaves allocated are not
// released afterwards: the flush empties the surviving pool as well, so their pointers are dead.
TEST(RecordFlush, KeepsOnePoolPreferringEmptyThenPartialThenFull)
{
    struct Case {
        const char *name;
        LONG keep;
        /* builds the lists and returns the pool expected to be kept */
        PoolHandle *(*build)(Record &);
    } cases[] = {
        {"empty before full", 1,
         [](Record &r) {
             // Pool A has no room for a second 300-byte block, which forces pool B. With Keep 1
             // the emptied B stays on its list.
             r.allocate(300);                    /* pool A, full */
             APTR inB = r.allocate(300);         /* pool B, full */
             PoolHandle *b = r.header(inB)->Owner;
             r.release(inB);                     /* B back to empty */
             return b;
         }},
        {"partial before full", 0,
         [](Record &r) {
             // Pool A is on the full list, so the 8-byte request opens a pool of its own.
             r.allocate(300);                            /* pool A, full */
             return r.header(r.allocate(8))->Owner;       /* pool B, partial */
         }},
        {"full alone", 0,
         [](Record &r) {
             APTR inA = r.allocate(300);
             r.release(r.allocate(300)); /* B disposed of with Keep 0 */
             return r.header(inA)->Owner;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record record(small_pools(c.keep));
        ASSERT_EQ(record.result, 0u);
        PoolHandle *kept = c.build(record);
        size_t poolsBefore = record.all_pools().size();
        ASSERT_GE(poolsBefore, 1u);

        // Capturing starts after the builder, so the text is the flush's own. Pools with live
        // blocks are discarded without a warning here, unlike in PK_DeleteHandle.
        DebugCapture capture(DEBUG_INFO | DEBUG_WARNING);
        EXPECT_TRUE(PK_FlushHandle(&record.data, test_base()));
        EXPECT_FALSE(capture.contains("[WW]")) << capture.text();
        EXPECT_TRUE(capture.contains("- Atempt to flush AllocatorData 0x" + hex(&record.data) + "\n"));
        // Whichever list it came from, the kept pool must end up alone on the empty list with its
        // live blocks forgotten: counter 0 and the full 384 bytes free in one piece.
        EXPECT_EQ(record.pools(AHID_Empty), std::vector<PoolHandle *>{kept});
        EXPECT_TRUE(record.pools(AHID_Partial).empty());
        EXPECT_TRUE(record.pools(AHID_Full).empty());
        EXPECT_EQ(record.data.Counts[AHID_Empty], 1);
        EXPECT_EQ(record.data.Counts[AHID_Partial] + record.data.Counts[AHID_Full], 0);
        EXPECT_EQ(kept->Count, 0);
        EXPECT_EQ(kept->ListId, ULONG(AHID_Empty));
        EXPECT_EQ(pool_largest_free(kept->Pool), first_block_space(SmallPoolSize));
        EXPECT_TRUE(pool_check(kept->Pool, SmallPoolSize));
    }
}

TEST(RecordFlush, WithAllListsEmptyReportsAndKeepsNothing)
{
    Record record(small_pools(0));
    record.release(record.allocate(8)); /* the only pool goes with Keep 0 */
    ASSERT_TRUE(record.all_pools().empty());

    DebugCapture capture(DEBUG_ERROR);
    // Finding nothing to keep is logged as an error, yet the call still returns TRUE.
    EXPECT_TRUE(PK_FlushHandle(&record.data, test_base()));
    EXPECT_TRUE(capture.contains("[EE] poolkeep.library: - All lists in 0x" + hex(&record.data) +
                                 " empty on flush [poolkeep/PK_FlushHandle():"));
    EXPECT_TRUE(record.all_pools().empty());
    APTR block = record.allocate(8);
    EXPECT_NE(block, nullptr);
    record.release(block);
}

// Each 300-byte block fills its own pool, so both pools stand on list 2 and each is disposed of
// with a counter of 1. The 1000-byte block is too big for a small pool, comes from the system and
// has no Owner, so no pool accounts for it and it outlives the record.
TEST(RecordDelete, WarnsOncePerPoolWithLiveBlocksUnlessQuietAndKeepsSystemBlocks)
{
    for (UWORD quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        SystemMemory memory;
        Tags tags = small_pools(1);
        tags.push_back({PKA_Quiet, quiet});
        Record record(memory, tags);
        APTR inA = record.allocate(300);
        APTR inB = record.allocate(300);
        PoolHandle *a = record.header(inA)->Owner, *b = record.header(inB)->Owner;
        APTR system = record.allocate(1000); /* above Barier */
        BlockHeader *systemHeader = record.header(system);
        ASSERT_EQ(systemHeader->Owner, nullptr);
        // Read before the deletion, because the block must later be returned with this exact size
        // and the record will no longer be there to do it.
        ULONG systemSize = systemHeader->Size;

        DebugCapture capture(DEBUG_INFO | DEBUG_WARNING);
        EXPECT_TRUE(PK_DeleteHandle(&record.data, test_base()));
        EXPECT_TRUE(record.is_cleared());
        std::string text = capture.text();
        EXPECT_TRUE(capture.contains("- Atempt to dispose AllocatorData 0x" + hex(&record.data) + "\n"));
        EXPECT_TRUE(capture.contains("- 0[0]\n") && capture.contains("- 1[0]\n") && capture.contains("- 2[2]\n"));
        for (PoolHandle *pool : {a, b}) {
            std::string warning = "[WW] poolkeep.library: - Allocations counter 1 on 0x" + hex(pool) + " dispose\n";
            EXPECT_EQ(capture.contains(warning), quiet == 0) << text;
        }
        EXPECT_EQ(memory.liveCount(), 1u); /* the system block only */
        EXPECT_EQ(memory.sizeMismatches, 0);
        SystemMemory::release(systemHeader, systemSize, &memory);
    }
}

// Capturing with level 0 shows that the dump does not depend on the debug levels. Unlike the line
// printed at creation, this one has the computed Barier.
TEST(RecordDump, PrintsTheStatisticsWhateverTheTraceLevel)
{
    Record record({{PKA_Wall, 8}});
    APTR block = record.allocate(1);
    PoolHandle *pool = record.header(block)->Owner;
    // With a single block out, what remains is one piece, so Free and Largest are equal.
    ULONG space = first_block_space(DefaultPoolSize);
    ULONG taken = 88 + TLSF_HEADER_SIZE; /* T = 81 rounded to the grain, and its header */

    DebugCapture capture(0);
    EXPECT_TRUE(PK_Dump(&record.data, test_base()));
    std::string data = hex(&record.data);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "* Dump <0x" + data + "> [Size: 1052160 Barier: " + std::to_string(computed_barier(DefaultPoolSize, 8, false)) +
                      " Full: " + std::to_string(64 + block_overhead(false)) +
                      " Wall: 8 (32 bytes) Keep: 1 Attrs: 0x1 Quiet: False Check: True SysDebug: False Altivec: False]\n",
                  "- 0[0]\n",
                  "- 1[1]\n",
                  "| <0x" + hex(pool) + "> [Allocations: 1 Free: " + std::to_string(space - taken) +
                      " Largest: " + std::to_string(space - taken) + "]\n",
                  "- 2[0]\n",
                  "* End <0x" + data + ">\n",
              }));
    record.release(block);
}

/* ---- The lock ---- */

struct Waiter {
    AllocatorData *data;
    std::atomic<bool> done{false};
    APTR block = nullptr;
    BYTE priorityAfter = 0;
};

void allocate_once(void *argument)
{
    auto *waiter = static_cast<Waiter *>(argument);
    waiter->block = PK_Allocate(waiter->data, 64, test_base());
    waiter->priorityAfter = FindTask(NULL)->tc_Node.ln_Pri;
    waiter->done = true;
}

// The test holds the lock itself, so the waiter cannot get through PK_Allocate. A held lock reads
// 0xFFFFFFFF and a free one 0. The waiter starts at priority 5, falls to -99 while it spins and
// must be back at 5 afterwards.
TEST(RecordLock, WaiterSpinsAtLowestPriorityUntilReleasedThenRestoresIt)
{
    Record record({{PKA_TS, 1}});
    PK_LockHandle(&record.data, TRUE, test_base());
    EXPECT_EQ(record.data.Lock, 0xFFFFFFFFu);

    Waiter waiter;
    waiter.data = &record.data;
    struct Task *task = HostStartTask("lock waiter", 5, allocate_once, &waiter);
    ASSERT_NE(task, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The waiter's task changes its priority while this thread reads it, hence the atomic load.
    // After 20 seconds the loop gives up, so a waiter that never lowers it fails the next check
    // instead of hanging the test.
    while (__atomic_load_n(&task->tc_Node.ln_Pri, __ATOMIC_RELAXED) != -99 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(__atomic_load_n(&task->tc_Node.ln_Pri, __ATOMIC_RELAXED), -99);
    EXPECT_FALSE(waiter.done);

    // The release must come before the join, since the waiter finishes only once it gets the lock.
    PK_LockHandle(&record.data, FALSE, test_base());
    HostJoinTask(task);
    EXPECT_TRUE(waiter.done);
    EXPECT_NE(waiter.block, nullptr);
    EXPECT_EQ(waiter.priorityAfter, 5);
    EXPECT_EQ(record.data.Lock, 0u);
    record.release(waiter.block);
}

struct Worker {
    AllocatorData *data;
    unsigned seed;
    int corrupted = 0;
};

void allocate_and_free(void *argument)
{
    auto *worker = static_cast<Worker *>(argument);
    std::mt19937 random(worker->seed);
    std::vector<std::pair<UBYTE *, ULONG>> live;
    for (int step = 0; step < 4000; step++) {
        // An empty list forces an allocation, which also keeps the modulo below from dividing by
        // zero, and 64 live blocks force a release; in between the choice is even.
        if (live.size() < 64 && (live.empty() || random() % 2)) {
            // About one size in sixteen is drawn from up to 40000 bytes, more than the 32768 asked
            // for as pool size, so requests too big for a pool mix with small ones. The leading 1
            // rules out size 0.
            ULONG size = 1 + random() % (random() % 16 == 0 ? 40000 : 2000);
            auto *block = static_cast<UBYTE *>(PK_Allocate(worker->data, size, test_base()));
            if (block) {
                // Each byte holds the worker's seed, 1 to 8, so a block handed to two tasks at
                // once, or overwritten by another task, shows a foreign value.
                memset(block, UBYTE(worker->seed), size);
                live.emplace_back(block, size);
            }
        } else {
            size_t index = random() % live.size();
            auto [block, size] = live[index];
            // Checked before the release, since the memory is no longer this task's afterwards.
            for (ULONG i = 0; i < size; i++)
                worker->corrupted += block[i] != UBYTE(worker->seed);
            PK_Free(worker->data, block, test_base());
            live.erase(live.begin() + long(index));
        }
    }
    for (auto [block, size] : live)
        PK_Free(worker->data, block, test_base());
}

TEST(RecordLock, SeveralTasksAllocateAndFreeConcurrentlyOnOneRecord)
{
    DebugCapture capture(DEBUG_WARNING | DEBUG_ERROR);
    Record record({{PKA_TS, 1}, {PKA_Wall, 8}, {PKA_Size, 32768}, {PKA_Keep, 2}});
    ASSERT_EQ(record.result, 0u);
    std::vector<Worker> workers(8);
    for (size_t i = 0; i < workers.size(); i++) {
        workers[i].data = &record.data;
        workers[i].seed = unsigned(i + 1);
    }
    RunTasksAtOnce("allocator worker", (int)workers.size(), [&](int i) { allocate_and_free(&workers[i]); });

    for (const Worker &worker : workers)
        EXPECT_EQ(worker.corrupted, 0);
    EXPECT_EQ(capture.text(), "");
    for (PoolHandle *pool : record.all_pools()) {
        EXPECT_EQ(pool->Count, 0);
        EXPECT_EQ(pool->ListId, ULONG(AHID_Empty));
        std::string problem;
        EXPECT_TRUE(pool_check(pool->Pool, record.data.Size, &problem)) << problem;
    }
    EXPECT_LE(record.data.Counts[AHID_Empty], 2);
    EXPECT_EQ(record.data.Lock, 0u);
}

} // namespace
