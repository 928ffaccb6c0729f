/* The levelled debug trace: the level word, the exact pieces of every kind of line, and
 * call sites that evaluate nothing for a line that is not printed. */
#include <gtest/gtest.h>

#include "test_alloc_support.h"

using alloctest::DebugCapture;
using alloctest::hex;

namespace {

// The first check holds only while no earlier test in the process has left a level set. The last
// call hands back the default word and leaves 0 behind for the tests that follow.
TEST(DebugLevel, IsZeroUntilSetAndSetReturnsThePreviousWord)
{
    EXPECT_EQ(GetDebugLevel(), 0u);
    EXPECT_EQ(SetDebugLevel(__DefDebugLevel__), 0u);
    EXPECT_EQ(GetDebugLevel(), 0x002A0006u);
    EXPECT_EQ(SetDebugLevel(0), 0x002A0006u);
}

// The result is 1 or 0, not the masked bits. A mask of 0 gives 0 even with every level bit on, and
// for DEBUG_INFO | DEBUG_ERROR one matching bit is enough.
TEST(DebugLevel, CheckIsOneWhenAnyBitOfTheMaskIsOn)
{
    struct Case {
        ULONG level, mask, expected;
    } cases[] = {
        {0x002A0006, 0, 0},          {0xFFFFFFFF, 0, 0},          {0x002A0006, DEBUG_ERROR, 1},
        {0x002A0006, DEBUG_WARNING, 1}, {0x002A0006, DEBUG_INFO, 0}, {0x002A0006, DEBUG_CALLS, 0},
        {0x002A0006, DEBUG_SETUP, 0}, {0x002A0006, DEBUG_INFO | DEBUG_ERROR, 1}, {0, 0xFFFFFFFF, 0},
    };
    for (const Case &c : cases) {
        DebugCapture capture(c.level);
        EXPECT_EQ(CheckDebugLevel(c.mask), c.expected) << std::hex << c.level << " & " << c.mask;
    }
}

// The level is 0 and the line still appears: DebugFunctionCall does not look at the level, so
// filtering is left to its callers. The caller's format makes up a piece of its own between the
// opening and the closing bracket.
TEST(DebugTrace, EntryLineIsFourPiecesWithTheCallersFormatUnchanged)
{
    DebugCapture capture(0);
    int object = 0;
    DebugFunctionCall("[CC] poolkeep.library", "poolkeep", "PK_Allocate", "0x%p, %ld", &object, LONG(-5));
    EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"[CC] poolkeep.library: ", "Entering poolkeep/PK_Allocate(",
                                                          "0x" + hex(&object) + ", -5", ");\n"}));
}

// The unsigned case would show -1 if the value were printed as signed, and the Bool case passes 2
// to show that any nonzero value, not just 1, reads as 'True'.
TEST(DebugTrace, ExitLinesPerKindOfResult)
{
    int object = 0;
    struct Case {
        // A lambda without captures converts to this plain function pointer, so the object's
        // address has to come in as an argument.
        void (*print)(const void *);
        std::string line;
    } cases[] = {
        {[](const void *p) { DebugFunctionExitAPTR("[RR] poolkeep.library", "poolkeep", "PK_Allocate", p); },
         "Exiting poolkeep/PK_Allocate() with '0x" + hex(&object) + "'\n"},
        {[](const void *) { DebugFunctionExitUnsignedLong("[RR] poolkeep.library", "poolkeep", "PK_CreateHandleA", 0xFFFFFFFF); },
         "Exiting poolkeep/PK_CreateHandleA() with '4294967295'\n"},
        {[](const void *) { DebugFunctionExitBool("[RR] poolkeep.library", "poolkeep", "PK_Dump", 2); },
         "Exiting poolkeep/PK_Dump() with 'True'\n"},
        {[](const void *) { DebugFunctionExitBool("[RR] poolkeep.library", "poolkeep", "PK_Dump", 0); },
         "Exiting poolkeep/PK_Dump() with 'False'\n"},
        {[](const void *) { DebugFunctionExitVoid("[RR] poolkeep.library", "poolkeep", "PK_Free"); },
         "Exiting poolkeep/PK_Free()\n"},
    };
    for (const Case &c : cases) {
        DebugCapture capture(0);
        c.print(&object);
        EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"[RR] poolkeep.library: ", c.line}));
    }
}

// The location is built from the names and the number passed in, hence the fixed 1234. A level of
// 0x100 gets it just as DEBUG_ERROR does; the information, warning and set-up levels end with a
// bare line feed.
TEST(DebugTrace, OnlyErrorLevelMessagesEndWithTheSourceLocation)
{
    struct Case {
        ULONG level;
        const char *tag;
        std::string ending;
    } cases[] = {
        {DEBUG_ERROR, "[EE] poolkeep.library", " [poolkeep/PK_CreateHandleA():1234]\n"},
        {0x100, "[EE] poolkeep.library", " [poolkeep/PK_CreateHandleA():1234]\n"},
        {DEBUG_INFO, "[II] poolkeep.library", "\n"},
        {DEBUG_WARNING, "[WW] poolkeep.library", "\n"},
        {DEBUG_SETUP, "[SS] libpmx.a", "\n"},
    };
    for (const Case &c : cases) {
        DebugCapture capture(0);
        DebugMessage(c.level, c.tag, "poolkeep", "PK_CreateHandleA", 1234, "- Invalid pool size/barier");
        EXPECT_EQ(capture.pieces(),
                  (std::vector<std::string>{std::string(c.tag) + ": ", "- Invalid pool size/barier", c.ending}))
            << c.level;
    }
}

// Raw output has neither a tag nor a location: the formatted text is all that arrives.
TEST(DebugTrace, RawOutputPrintsWhateverTheLevel)
{
    DebugCapture capture(0);
    _DDPrintf("- %d[%d]\n", LONG(2), LONG(7));
    EXPECT_EQ(capture.text(), "- 2[7]\n");
}

// Shared by counted() and the test below, which must set it back to 0 for each case.
int evaluations = 0;
LONG counted(LONG value)
{
    evaluations++;
    return value;
}

// Each call site has one counted() argument, so evaluations must equal printed lines. DEBUG_CALLS
// gives 2, the entry and the exit; a macro that used its argument twice, or formatted before
// checking the level, would push the count above the lines.
TEST(DebugTrace, CallSitesPrintOnlyTheirClassAndEvaluateNothingOtherwise)
{
    struct Case {
        ULONG level;
        int expectedLines;
    } cases[] = {{0, 0}, {DEBUG_WARNING | DEBUG_ERROR, 1}, {DEBUG_INFO, 1}, {DEBUG_CALLS, 2}, {0xFFFFFFFF, 4}};
    for (const Case &c : cases) {
        DebugCapture capture(c.level);
        evaluations = 0;
        PK_TRACE_ENTRY(PK_TAG_POOLKEEP, "poolkeep", "PK_Allocate", "0x%p, %ld", (void *)NULL, counted(1));
        PK_INFO(PK_TAG_POOLKEEP, "poolkeep", "handle_alloc", "- Move %ld", counted(2));
        PK_ERROR(PK_TAG_POOLKEEP, "poolkeep", "smart_free", "- Internal %ld", counted(3));
        // The comma expression counts one evaluation and then yields the NULL to be printed.
        PK_TRACE_EXIT_APTR(PK_TAG_POOLKEEP, "poolkeep", "PK_Allocate", (counted(4), (void *)NULL));
        EXPECT_EQ(int(capture.lines().size()), c.expectedLines) << std::hex << c.level;
        EXPECT_EQ(evaluations, c.expectedLines) << std::hex << c.level;
    }
}

// With only DEBUG_CALLS on, other classes of message stay out of the expected lines.
TEST(DebugTrace, AllocatorCallsTraceEntryAndExitUnderTheirOwnNames)
{
    DebugCapture capture(DEBUG_CALLS);
    alloctest::Record record;
    ASSERT_EQ(record.result, 0u);
    // The record is created while the capture is already running, so whatever its set-up traced is
    // dropped before the two calls under test.
    capture.clear();
    APTR block = record.allocate(24);
    record.release(block);
    std::string data = hex(&record.data);
    // The block has been released by now, so only its address is used, never its contents.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "[CC] poolkeep.library: Entering poolkeep/PK_Allocate(0x" + data + ", 24);\n",
                                   "[RR] poolkeep.library: Exiting poolkeep/PK_Allocate() with '0x" + hex(block) + "'\n",
                                   "[CC] poolkeep.library: Entering poolkeep/PK_Free(0x" + data + ", 0x" + hex(block) + ");\n",
                                   "[RR] poolkeep.library: Exiting poolkeep/PK_Free()\n",
                               }));
}

} // namespace
