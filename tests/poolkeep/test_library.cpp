// poolkeep.library through the platform loader: the file as a program, the records the
// loader reads, open/close with delayed expunge, the query vector, LIB_QueryA/LIB_SetA
// and the PK_ entries called at their vector offsets.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <exec/libcall.h>
#include <hostos/hostos.h>
#include <libraries/poolkeep.h>

#include "debug_capture.h"
#include "library_support.h"
#include "base.h"

namespace {

// Loads poolkeep.library through the loader and checks it from outside: its exported records, open
// counts, expunge, tag queries and settings, and the allocator entries. Most tests open the
// library, set a debug level, start a DebugCapture and compare the printed lines in order, so
// message texts and their sequence are part of what is fixed here. The LibraryFrame fixture
// requires the file to be unloaded before and after each of its tests, because debug level, open
// count and pending expunge live in the loaded library and would otherwise carry over. Base fields
// needed after an expunge are read beforehand, since the expunge frees the base.
const char *const Name = "poolkeep.library";
const ULONG DEBUG_CALLS_LEVEL = 0x8; // entry and exit traces only


// Splits captured output after each newline and keeps the newline in the piece, so a missing line
// end shows up in the comparison. "a\nb" gives "a\n" and "b"; empty text gives no lines.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Formats a pointer with exec's own formatter, so that it can be compared with addresses in the
// library's debug lines. The callers put the "0x" in front themselves.
std::string hex(const void *pointer)
{
    char buffer[64] = {0};
    NewRawDoFmt("%p", RAWFMTFUNC_STRING, buffer, pointer);
    return buffer;
}

bool starts_with(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Goes through LIB_SetA, which may print a line of its own when the old level has information
// lines on. Call it before starting a capture that expects an exact list of lines.
void set_debug_level(struct Library *base, ULONG level)
{
    struct TagItem tags[] = {{LIBA_DebugLevel, level}, {TAG_DONE, 0}};
    poolkeep::LIB_SetA(base, tags);
}

IPTR query_one(struct Library *base, ULONG tag)
{
    // The cell starts with 0xDEAD because the query leaves an unknown item alone; an unanswered
    // tag is then visible as 0xDEAD and not mistaken for a plain 0.
    struct TagItem tags[] = {{tag, 0xDEAD}, {TAG_DONE, 0}};
    poolkeep::LIB_QueryA(base, tags);
    return tags[0].ti_Data;
}

// Every test starts with the file unloaded and leaves it so, whatever it did.
class LibraryFrame : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(LibraryIsLoaded(Name)); }
    void TearDown() override
    {
        // The refusals are lifted first so that none of them reaches the next test, where it would
        // make the library fail to open for no visible reason.
        HostRefuseLibrary("dos.library", FALSE);
        HostRefuseLibrary("intuition.library", FALSE);
        HostRefuseLibrary("utility.library", FALSE);
        if (struct Library *base = LibraryInSystemList(Name)) {
            while (base->lib_OpenCnt > 0)
                CloseLibrary(base);
            if ((base = LibraryInSystemList(Name)) != nullptr)
                RemLibrary(base);
        }
        EXPECT_EQ(LibraryInSystemList(Name), nullptr);
        EXPECT_FALSE(LibraryIsLoaded(Name));
    }
};

TEST(LibraryFile, RunAsAProgramItExitsWith255AndPrintsNothing)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const std::string path = LibraryPath(Name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Both standard output and standard error go into the pipe, so the check for silence
        // covers them both.
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(output[0]);
        execl(path.c_str(), path.c_str(), "an-argument", (char *)nullptr);
        // Reached only if execl fails. The code 99 keeps that apart from the expected 255, and
        // _exit leaves without running the exit handlers inherited from the test program.
        _exit(99);
    }
    // The parent must give up its write end before reading; otherwise read would never report the
    // end of the data and the loop would hang.
    close(output[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, n);
    close(output[0]);
    int status = 0;
    // The child is waited for only after the pipe is drained, so it can never be stuck writing to
    // a full pipe while the parent waits.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(printed, "");
}

TEST_F(LibraryFrame, LoaderRecordsHoldTheLibrarysValues)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    auto *base = reinterpret_cast<struct PoolkeepBase *>(library);
    struct HostSegmentInfo info;
    // The segment list kept in the base leads back to the loaded file, from which the exported
    // symbols and the resident record are read.
    ASSERT_TRUE(HostGetSegmentInfo(base->SegList, &info));

    const auto *mark = static_cast<const ULONG *>(dlsym(info.dlHandle, "__abox__"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(*mark, 1u);
    // LibResident must stay hidden: the test reaches the resident through the segment info and not
    // through a symbol.
    EXPECT_EQ(dlsym(info.dlHandle, "LibResident"), nullptr) << "only __abox__ is exported";

    const struct Resident *resident = info.resident;
    EXPECT_EQ(resident->rt_MatchWord, 0x4AFC);
    // The record must point to itself and end directly behind itself; the match tag is how a scan
    // tells a real resident from a chance match word.
    EXPECT_EQ(resident->rt_MatchTag, resident);
    EXPECT_EQ(resident->rt_EndSkip, resident + 1);
    EXPECT_EQ(resident->rt_Flags, 0xC8);
    EXPECT_EQ(resident->rt_Version, 0);
    EXPECT_EQ(resident->rt_Type, NT_LIBRARY);
    EXPECT_EQ(resident->rt_Pri, 0);
    EXPECT_STREQ(resident->rt_Name, Name);
    const std::string id = resident->rt_IdString;
    EXPECT_TRUE(starts_with(id, "poolkeep.library (MorphOS) 0.10 (06.09.2007)")) << id;
    EXPECT_EQ(id.substr(id.size() - 2), "\n\r");
    EXPECT_EQ(resident->rt_Revision, 10);

    const auto *init = static_cast<const struct LibInitTable *>(resident->rt_Init);
    EXPECT_EQ(init->lit_BaseSize, sizeof(struct PoolkeepBase));
    EXPECT_EQ(init->lit_DataTable, nullptr);
    EXPECT_NE(init->lit_InitRoutine, nullptr);
    const IPTR *table = init->lit_FuncTable;
    EXPECT_EQ(CountFunctionArray(table), 16u);
    // The function table is two groups between marker words: words 2 to 5 hold the four entries of
    // the 68K group, words 8 to 19 the twelve of the native group. That makes the 16 functions
    // counted above, in 22 words.
    const IPTR markers[][2] = {{0, FUNCARRAY_BEGIN},   {1, FUNCARRAY_32BIT_68K}, {6, FUNCARRAY_GROUP_END},
                               {7, FUNCARRAY_32BIT_NATIVE}, {20, FUNCARRAY_GROUP_END}, {21, FUNCARRAY_END}};
    for (const auto &marker : markers)
        EXPECT_EQ(table[marker[0]], marker[1]) << "word " << marker[0];
    // Vectors count down from -6 over both groups, skipping the group words.
    for (LONG k = 0; k < 16; k++)
        EXPECT_EQ((IPTR)LibVectorFunction(library, -6 * (k + 1)), table[k < 4 ? 2 + k : 4 + k]) << "LVO " << -6 * (k + 1);

    const struct TagItem *tags = resident->rt_Tags;
    const IPTR expected[][2] = {{0x8100100A, 1}, {0x8100100E, 1}, {0x8100100F, 2}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tags[i].ti_Tag, expected[i][0]);
        EXPECT_EQ(tags[i].ti_Data, expected[i][1]);
    }
    // The fourth item chains to a second list, so the resident's tags continue elsewhere and must
    // be followed through TAG_MORE.
    ASSERT_EQ(tags[3].ti_Tag, (Tag)TAG_MORE);
    const auto *support = reinterpret_cast<const struct TagItem *>(tags[3].ti_Data);
    EXPECT_EQ(support[0].ti_Tag, 0x81001000u);
    EXPECT_STREQ(reinterpret_cast<const char *>(support[0].ti_Data), Name);
    EXPECT_EQ(support[1].ti_Tag, 0x81001002u);
    EXPECT_STREQ(reinterpret_cast<const char *>(support[1].ti_Data), "Orvane - Support Module");
    EXPECT_EQ(support[2].ti_Tag, 0x81001004u);
    EXPECT_NE(support[2].ti_Data, 0u);
    EXPECT_EQ(support[3].ti_Tag, (Tag)TAG_DONE);

    EXPECT_STREQ(library->lib_Node.ln_Name, Name);
    EXPECT_EQ(library->lib_Version, 0);
    EXPECT_EQ(library->lib_Revision, 10);
    EXPECT_EQ(library->lib_PosSize, sizeof(struct PoolkeepBase));
    // One LibVector per function lies in front of the base, so this size has to grow together with
    // the function table.
    EXPECT_EQ(library->lib_NegSize, 16 * sizeof(struct LibVector));
    EXPECT_EQ(base->SysBase, SysBase);
    // The stored bases must be the very ones in the system list, which shows that the library
    // opened them itself while it was being initialised.
    EXPECT_EQ(base->DOSBase, LibraryInSystemList("dos.library"));
    EXPECT_EQ(base->IntuitionBase, LibraryInSystemList("intuition.library"));
    EXPECT_EQ(base->UtilityBase, LibraryInSystemList("utility.library"));
    CloseLibrary(library);
}

TEST_F(LibraryFrame, OpenTwiceCloseOnceKeepsTheLibraryWithCountOne)
{
    struct Library *first = OpenLibrary(Name, 0);
    ASSERT_NE(first, nullptr);
    // Level 7 turns information lines on but leaves out bit 8, so no entry and exit traces mix
    // into the expected list.
    set_debug_level(first, 0x002A0007);
    DebugCapture capture;
    struct Library *second = OpenLibrary(Name, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->lib_OpenCnt, 2);
    CloseLibrary(second);
    EXPECT_EQ(first->lib_OpenCnt, 1);
    EXPECT_EQ(LibraryInSystemList(Name), first);
    // The first line comes from the second open, the other two from the close, which reports that
    // it is done before it prints the new count.
    EXPECT_EQ(lines_of(capture.Text()), (std::vector<std::string>{
                                            "[II] LibraryTemplate.o: - <poolkeep.library> OpenCount 2\n",
                                            "[II] LibraryTemplate.o: - Close() done\n",
                                            "[II] LibraryTemplate.o: - <poolkeep.library> OpenCount 1\n",
                                        }));
    CloseLibrary(first);
    EXPECT_TRUE(LibraryIsLoaded(Name)) << "no expunge was asked for";
}

// The dispose hook runs first; the refusal is an error line with its location, then the
// request is noted, and the last close carries the expunge out.
TEST_F(LibraryFrame, ExpungeWhileOpenIsRefusedAndTheLastCloseExpunges)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    // This level has the trace bit 8 as well as the lower three, so the nested calls of the
    // dispose hooks can be checked in order.
    set_debug_level(library, 0x002A000F);
    DebugCapture capture;
    RemLibrary(library);
    EXPECT_TRUE(library->lib_Flags & LIBF_DELEXP);
    EXPECT_EQ(LibraryInSystemList(Name), library);
    const std::vector<std::string> lines = lines_of(capture.Text());
    // Asserted before the indexing below, which would otherwise read past the end of the vector
    // when lines are missing.
    ASSERT_GE(lines.size(), 9u);
    const std::string at = hex(library);
    EXPECT_EQ(lines[0], "[CC] LibraryTemplate.o: Entering functions/LIB_Dispose(0x" + at + ");\n");
    EXPECT_EQ(lines[1], "[CC] poolkeep.library: Entering functions/OrvaneLib_Dispose(0x" + at + ");\n");
    EXPECT_EQ(lines[2], "[RR] poolkeep.library: Exiting functions/OrvaneLib_Dispose() with 'True'\n");
    EXPECT_EQ(lines[3], "[RR] LibraryTemplate.o: Exiting functions/LIB_Dispose() with 'True'\n");
    EXPECT_EQ(lines[4], "[CC] LibraryTemplate.o: Entering library/LibExpunge(0x" + at + ");\n");
    EXPECT_EQ(lines[5], "[II] LibraryTemplate.o: - <poolkeep.library> OpenCount 1\n");
    // Only the start of the line is compared, because the source location that follows in the
    // brackets changes whenever the library's code moves.
    EXPECT_TRUE(starts_with(lines[6], "[EE] LibraryTemplate.o: - Failed <Cnt: '1' Dispose: 'True'> [library/LibExpunge():"))
        << lines[6];
    EXPECT_EQ(lines[7], "[II] LibraryTemplate.o: - Set LIBF_DELEXP\n");
    // The refused expunge returns null, which tells the caller that there is no segment list to
    // unload yet.
    EXPECT_EQ(lines[8], "[RR] LibraryTemplate.o: Exiting library/LibExpunge() with '0x" + hex(nullptr) + "'\n");

    // Read now because the close below frees the base; from then on the library pointer must not
    // be dereferenced.
    const BPTR segList = reinterpret_cast<struct PoolkeepBase *>(library)->SegList;
    // Back to information lines only, so that the list for the last close holds no traces.
    set_debug_level(library, 0x002A0001);
    DebugCapture lastClose;
    CloseLibrary(library);
    EXPECT_EQ(LibraryInSystemList(Name), nullptr);
    EXPECT_FALSE(LibraryIsLoaded(Name));
    // The pending request is reported before the count drops to 0, and the rest is the same
    // sequence as an expunge at count 0. The "Close() done" line of a close that leaves the
    // library open does not appear.
    EXPECT_EQ(lines_of(lastClose.Text()), (std::vector<std::string>{
                                              "[II] LibraryTemplate.o: - Set LIBF_DELEXP\n",
                                              "[II] LibraryTemplate.o: - <poolkeep.library> OpenCount 0\n",
                                              "[II] LibraryTemplate.o: - Remove the library\n",
                                              "[II] LibraryTemplate.o: - Free the library\n",
                                              "[II] LibraryTemplate.o: - Return segment 0x" + hex((void *)segList) +
                                                  " to ramlib\n",
                                          }));
}

TEST_F(LibraryFrame, OpenClearsAPendingExpunge)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    set_debug_level(library, 0); // the refusal's error line is not the point here
    RemLibrary(library);
    ASSERT_TRUE(library->lib_Flags & LIBF_DELEXP);
    // This second open has to succeed on the same base and drop the pending request, which the
    // flag check below confirms.
    EXPECT_EQ(OpenLibrary(Name, 0), library);
    EXPECT_FALSE(library->lib_Flags & LIBF_DELEXP);
    CloseLibrary(library);
    // Two opens need two closes. The count can still be read afterwards only because no expunge is
    // pending; otherwise this close would have freed the base.
    CloseLibrary(library);
    EXPECT_EQ(library->lib_OpenCnt, 0);
    EXPECT_EQ(LibraryInSystemList(Name), library) << "closed, but no expunge is pending";
}

// At count 0 the expunge closes the system libraries, unlinks and frees the base and
// hands back the segment list the loader gave to LIB_Init.
TEST_F(LibraryFrame, ExpungeAtCountZeroReturnsTheSegmentListAndFreesTheBase)
{
    // Taken before the open, so the comparison at the end covers everything the library allocated
    // from loading to expunge.
    struct HostMemStats before;
    HostGetMemStats(&before);
    const UWORD dosOpens = LibraryInSystemList("dos.library")->lib_OpenCnt;
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    const BPTR segList = reinterpret_cast<struct PoolkeepBase *>(library)->SegList;
    set_debug_level(library, 0x002A0001);
    // Closing first brings the count to 0, and the capture starts only afterwards, so the lines of
    // the close stay out of the list and the expunge happens entirely in RemLibrary.
    CloseLibrary(library);
    ASSERT_EQ(LibraryInSystemList(Name), library);
    DebugCapture capture;
    RemLibrary(library);
    EXPECT_EQ(LibraryInSystemList(Name), nullptr);
    EXPECT_FALSE(LibraryIsLoaded(Name));
    EXPECT_EQ(lines_of(capture.Text()), (std::vector<std::string>{
                                            "[II] LibraryTemplate.o: - <poolkeep.library> OpenCount 0\n",
                                            "[II] LibraryTemplate.o: - Remove the library\n",
                                            "[II] LibraryTemplate.o: - Free the library\n",
                                            "[II] LibraryTemplate.o: - Return segment 0x" + hex((void *)segList) +
                                                " to ramlib\n",
                                        }));
    struct HostMemStats after;
    HostGetMemStats(&after);
    EXPECT_EQ(after.blocksLive, before.blocksLive);
    EXPECT_EQ(after.bytesLive, before.bytesLive);
    // An open of dos.library that was not matched by a close would leave this count one higher
    // than before.
    EXPECT_EQ(LibraryInSystemList("dos.library")->lib_OpenCnt, dosOpens);
}

TEST_F(LibraryFrame, StandardVectorsTraceTheirEntryAndExit)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    set_debug_level(library, DEBUG_CALLS_LEVEL);
    DebugCapture capture;
    // The library is already open, so this open and the close after it take the count from 1 to 2
    // and back. The base stays in place for the query and for the last close.
    ASSERT_EQ(OpenLibrary(Name, 0), library);
    CloseLibrary(library);
    IPTR cell = 0;
    EXPECT_TRUE(poolkeep::LIB_Query(library, 0x8100100F, &cell));
    const std::string at = hex(library);
    // Each call gives one entry and one exit line. The close exits with 0 because nothing was
    // expunged, and the query prints the address of the cell and the tag, in lower-case hex.
    EXPECT_EQ(lines_of(capture.Text()), (std::vector<std::string>{
                                            "[CC] LibraryTemplate.o: Entering library/LIB_Open(0x" + at + ");\n",
                                            "[RR] LibraryTemplate.o: Exiting library/LIB_Open() with '0x" + at + "'\n",
                                            "[CC] LibraryTemplate.o: Entering library/LIB_Close(0x" + at + ");\n",
                                            "[RR] LibraryTemplate.o: Exiting library/LIB_Close() with '0'\n",
                                            "[CC] LibraryTemplate.o: Entering library/LIB_Query(0x" + hex(&cell) +
                                                ", 0x8100100f);\n",
                                            "[RR] LibraryTemplate.o: Exiting library/LIB_Query() with 'True'\n",
                                        }));
    CloseLibrary(library);
}

TEST_F(LibraryFrame, QueryVectorAnswersTheResidentTagsFollowingTagMore)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    struct Case {
        ULONG tag;
        BOOL known;
        IPTR value;
    } cases[] = {{0x8100100A, TRUE, 1}, {0x8100100E, TRUE, 1}, {0x8100100F, TRUE, 2}, {0x80000001, FALSE, 0}};
    for (const Case &c : cases) {
        // The starting value 0xEEEE proves that an unknown tag returns FALSE without writing to
        // the cell.
        IPTR cell = 0xEEEE;
        EXPECT_EQ(poolkeep::LIB_Query(library, c.tag, &cell), c.known) << std::hex << c.tag;
        EXPECT_EQ(cell, c.known ? c.value : 0xEEEE) << std::hex << c.tag;
    }
    IPTR cell = 0;
    // This tag and the next are in the second list of the resident, so they are found only if the
    // search follows TAG_MORE.
    ASSERT_TRUE(poolkeep::LIB_Query(library, 0x81001000, &cell));
    EXPECT_STREQ(reinterpret_cast<const char *>(cell), Name);
    ASSERT_TRUE(poolkeep::LIB_Query(library, 0x81001002, &cell));
    EXPECT_STREQ(reinterpret_cast<const char *>(cell), "Orvane - Support Module");
    CloseLibrary(library);
}

TEST_F(LibraryFrame, QueryReportsTheDefaultLevelAndTheCapabilityOfAFreshLoad)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    const UWORD version = SysBase->LibNode.lib_Version, revision = SysBase->LibNode.lib_Revision;
    // Expected only with a vector unit and an exec newer than 50.60: 50.61 and 51.0 qualify, 50.60
    // itself does not.
    const bool vectorsExpected = HostHasVectorUnit() && (version > 50 || (version == 50 && revision > 60));
    struct TagItem more[] = {{LIBA_DebugLevel, 0}, {TAG_DONE, 0}};
    // The level is asked for twice, once in each list, to show that the query follows TAG_MORE and
    // fills in items behind it too.
    struct TagItem tags[] = {{LIBA_DebugLevel, 0xDEAD}, {LIBA_PMX, 0xDEAD}, {TAG_MORE, (IPTR)more}};
    poolkeep::LIB_QueryA(library, tags);
    EXPECT_EQ(tags[0].ti_Data, 0x002A0006u);
    EXPECT_EQ(tags[1].ti_Data, vectorsExpected ? 1u : 0u);
    EXPECT_EQ(more[0].ti_Data, 0x002A0006u);
    CloseLibrary(library);
}

TEST_F(LibraryFrame, SetPmxSelectsTheVariantsAndTheQueryReportsIt)
{
    // The vector unit is forced on before the library is loaded, so the expected capability
    // depends on the exec version alone.
    HostSetVectorUnit(1);
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    const UWORD version = SysBase->LibNode.lib_Version, revision = SysBase->LibNode.lib_Revision;
    const IPTR probed = (version > 50 || (version == 50 && revision > 60)) ? 1 : 0;
    struct Case {
        ULONG mask;
        IPTR capability;
    } cases[] = {{0, 0}, {1, probed}, {0xFFFFFFFE, 0}, {0xFFFFFFFF, probed}};
    // Only bit 0 of the mask matters: 0xFFFFFFFE switches the capability off although all other
    // bits are set. Setting the bit is a request, not a force; on exec 50.60 a mask of 1 still
    // reports 0. The rows also show that switching off can be undone.
    for (const Case &c : cases) {
        struct TagItem set[] = {{LIBA_PMX, c.mask}, {TAG_DONE, 0}};
        poolkeep::LIB_SetA(library, set);
        EXPECT_EQ(query_one(library, LIBA_PMX), c.capability) << std::hex << c.mask;
    }
    HostSetVectorUnit(-1);
    CloseLibrary(library);
}

// Items take effect in list order: a level set by an earlier item decides whether a
// later item's line is printed. The set line itself is tested against the old level.
TEST_F(LibraryFrame, SetItemsTakeEffectInListOrder)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    {
        DebugCapture capture;
        // The default level has no information lines, so the first item changes the level silently
        // and only the second one is printed.
        struct TagItem tags[] = {{LIBA_DebugLevel, 0x002A0007}, {LIBA_PMX, 0}, {TAG_DONE, 0}};
        poolkeep::LIB_SetA(library, tags);
        EXPECT_EQ(capture.Text(), "[II] LibraryTemplate.o: \t* Set PMX <0x0>\n");
    }
    {
        DebugCapture capture;
        // The level is 7 on entry, so the change to 0 still prints its own line. The PMX item and
        // the unknown tag after it are silent, as level 0 is then in force.
        struct TagItem tags[] = {{LIBA_DebugLevel, 0}, {LIBA_PMX, 0}, {0x80000001, 5}, {TAG_DONE, 0}};
        poolkeep::LIB_SetA(library, tags);
        EXPECT_EQ(capture.Text(), "[II] LibraryTemplate.o: \t* Set debug level to <0x0>\n");
        EXPECT_EQ(query_one(library, LIBA_DebugLevel), 0u);
        poolkeep::LIB_QueryA(library, nullptr);
        RemLibrary(library); // refused: the library is open, and silent at level 0
        // The text is the same as before, so neither the null list nor the refused expunge added a
        // line.
        EXPECT_EQ(capture.Text(), "[II] LibraryTemplate.o: \t* Set debug level to <0x0>\n");
    }
    CloseLibrary(library);
}

TEST_F(LibraryFrame, UnknownTagsAndMissingListsGiveWarnings)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    // No level is set here because the default one already prints warnings.
    DebugCapture capture;
    struct TagItem set[] = {{0x80000001, 5}, {TAG_DONE, 0}};
    poolkeep::LIB_SetA(library, set);
    // TAG_IGNORE is skipped without a warning, so the query gives a single line, for 0x80000002
    // with its data 7.
    struct TagItem query[] = {{TAG_IGNORE, 0}, {0x80000002, 7}, {TAG_DONE, 0}};
    poolkeep::LIB_QueryA(library, query);
    poolkeep::LIB_SetA(library, nullptr);
    poolkeep::LIB_QueryA(library, nullptr);
    EXPECT_EQ(lines_of(capture.Text()), (std::vector<std::string>{
                                            "[WW] LibraryTemplate.o: \t* Unknown tag type 0x80000001 [0x5]\n",
                                            "[WW] LibraryTemplate.o: \t* Unknown tag type 0x80000002 [0x7]\n",
                                            "[WW] LibraryTemplate.o: \t* <NULL>\n",
                                            "[WW] LibraryTemplate.o: \t* <NULL>\n",
                                        }));
    EXPECT_EQ(query[1].ti_Data, 7u) << "an unknown item is left alone";
    CloseLibrary(library);
}

TEST_F(LibraryFrame, QueryOfAnEmptyListPrintsOnlyItsTraces)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    // With every level bit on, the two traces are still all that an empty list prints; it is not
    // reported like a missing one.
    set_debug_level(library, 0xFFFFFFFF);
    DebugCapture capture;
    struct TagItem tags[] = {{TAG_DONE, 0}};
    poolkeep::LIB_QueryA(library, tags);
    EXPECT_EQ(lines_of(capture.Text()), (std::vector<std::string>{
                                            "[CC] LibraryTemplate.o: Entering functions/LIB_QueryA(0x" + hex(tags) + ");\n",
                                            "[RR] LibraryTemplate.o: Exiting functions/LIB_QueryA()\n",
                                        }));
    CloseLibrary(library);
}

// A system library that does not open makes LIB_Init dispose, close what did open and
// free the base; the loader then unloads the file.
TEST_F(LibraryFrame, FailingSystemLibraryOpenFreesTheBaseAndClosesTheOthers)
{
    for (const char *refused : {"dos.library", "intuition.library", "utility.library"}) {
        // The counts and memory figures are taken anew in each round, before the refusal. They
        // must be unchanged afterwards, whether a library was the refused one or was opened and
        // had to be closed again.
        const UWORD dosOpens = LibraryInSystemList("dos.library")->lib_OpenCnt;
        const UWORD utilityOpens = LibraryInSystemList("utility.library")->lib_OpenCnt;
        struct HostMemStats before;
        HostGetMemStats(&before);
        HostRefuseLibrary(refused, TRUE);
        DebugCapture capture;
        EXPECT_EQ(OpenLibrary(Name, 0), nullptr) << refused;
        // Lifted straight after the attempt, so that the next round refuses one library only.
        HostRefuseLibrary(refused, FALSE);
        struct HostMemStats after;
        HostGetMemStats(&after);
        EXPECT_EQ(after.blocksLive, before.blocksLive) << refused;
        EXPECT_EQ(after.bytesLive, before.bytesLive) << refused;
        EXPECT_EQ(LibraryInSystemList("dos.library")->lib_OpenCnt, dosOpens) << refused;
        EXPECT_EQ(LibraryInSystemList("utility.library")->lib_OpenCnt, utilityOpens) << refused;
        EXPECT_EQ(LibraryInSystemList(Name), nullptr);
        EXPECT_FALSE(LibraryIsLoaded(Name));
        // The default level prints the error line with the three bases, NULL for the refused one.
        const std::string text = capture.Text();
        // The error must be visible at the default level, since a library that fails to load gives
        // no base through which the level could be raised.
        EXPECT_NE(text.find("[EE] LibraryTemplate.o: - DOSBase(0x"), std::string::npos) << text;
        EXPECT_NE(text.find("[library/LIB_OpenLibraries():"), std::string::npos) << text;
    }
}

TEST_F(LibraryFrame, AllocatorEntriesWorkThroughTheirVectorOffsets)
{
    struct Library *library = OpenLibrary(Name, 0);
    ASSERT_NE(library, nullptr);
    // The caller provides the handle's storage and passes it to each PK_ call, so it has to
    // outlive the blocks. PK_CreateHandleA sets it up and returns 0 on success.
    struct AllocatorData data;
    struct TagItem tags[] = {{TAG_DONE, 0}};
    ASSERT_EQ(poolkeep::PK_CreateHandleA(library, &data, tags), 0u);
    auto *block = static_cast<unsigned char *>(poolkeep::PK_Allocate(library, &data, 100));
    ASSERT_NE(block, nullptr);
    memset(block, 0x11, 100);
    auto *zeroed = static_cast<unsigned char *>(poolkeep::PK_Callocate(library, &data, 10, 10));
    ASSERT_NE(zeroed, nullptr);
    // Ten elements of ten bytes make 100 bytes; the OR of the first and the last is 0 only if both
    // are 0.
    EXPECT_EQ(zeroed[0] | zeroed[99], 0);
    // The block may move, so the returned pointer replaces the old one, which must not be used
    // again.
    block = static_cast<unsigned char *>(poolkeep::PK_Reallocate(library, &data, block, 300));
    ASSERT_NE(block, nullptr);
    // Byte 99 is the last of the original 100, so it shows that the old content was kept to its
    // end when the block grew to 300 bytes.
    EXPECT_EQ(block[99], 0x11);
    EXPECT_NE(poolkeep::PK_Mem2Header(library, &data, block), nullptr);
    // The lock is taken and released as a pair before the handle is used again.
    poolkeep::PK_LockHandle(library, &data, TRUE);
    poolkeep::PK_LockHandle(library, &data, FALSE);
    poolkeep::PK_Free(library, &data, block);
    poolkeep::PK_Free(library, &data, zeroed);
    poolkeep::PK_FlushHandle(library, &data);
    // Deleted after both blocks are freed and while the library is still open, because this call
    // too goes through the library's vectors.
    EXPECT_TRUE(poolkeep::PK_DeleteHandle(library, &data));
    CloseLibrary(library);
}

} // namespace
