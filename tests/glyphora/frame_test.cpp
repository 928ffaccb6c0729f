/* glyphora2.library through the platform loader: the records the loader reads, the first
 * open and its failures, the delayed expunge, the one-tag forms and the reserved entries,
 * the memory of a whole open/measure/close cycle, and a second opener that comes while
 * the first open is still setting up. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <exec/libcall.h>
#include <cybergraphx/cybergraphics.h>
#include <exec/semaphores.h>
#include <graphics/rastport.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

#include "debug_capture.h"
#include "glyphora_support.h"
#include "library.h"
#include "library_support.h"
#include "pool_support.h"
#include "render_support.h"

namespace {

using namespace glyphora2;

// Serves the test that refuses each library in turn and also TearDown, which lifts the refusals. A
// library that becomes required belongs in this list so that both cover it.
const char *const RequiredNames[] = {"dos.library", "utility.library", "graphics.library", "layers.library",
                                     "cybergraphics.library"};

// The loaded library and the refusals belong to the whole process, not to one test, so each test
// has to begin and end with the library out of memory.
class GlyphoraFrame : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(LibraryIsLoaded(GLYPHORA_NAME)); }
    void TearDown() override
    {
        // Lifted here rather than in the tests, since a failed assertion leaves a test early and
        // the refusal would then spoil the following ones.
        for (const char *name : RequiredNames)
            HostRefuseLibrary(name, FALSE);
        HostRefuseLibrary("locale.library", FALSE);
        // An expunge removes the library only when nobody has it open, so a test that forgets a
        // CloseLibrary fails at the check below.
        ExpungeGlyphora();
        EXPECT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
    }
};

TEST_F(GlyphoraFrame, TheBaseAndTheResidentHoldTheLibrarysValues)
{
    // The version asked for is a minimum, and this library's own version is 0, so any higher
    // request would be turned down.
    struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->lib_Node.ln_Name, GLYPHORA_NAME);
    EXPECT_EQ(base->lib_Node.ln_Type, NT_LIBRARY);
    EXPECT_EQ(base->lib_Version, 0);
    EXPECT_EQ(base->lib_Revision, 17);
    EXPECT_EQ(base->lib_Flags & (LIBF_SUMUSED | LIBF_CHANGED), LIBF_SUMUSED | LIBF_CHANGED);
    // The negative size is the jump table in front of the base, one vector for each of 17 entries.
    // Adding an entry changes this number.
    EXPECT_EQ(base->lib_NegSize, 17 * LIB_VECTSIZE);
    EXPECT_EQ(base->lib_PosSize, sizeof(struct GlrBase));
    EXPECT_EQ(base->lib_OpenCnt, 1);
    const std::string id = static_cast<const char *>(base->lib_IdString);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. It stops at the opening quote and leaves the quoted words free.
    EXPECT_EQ(id.rfind("$VER: glyphora2.library 0.17 (12.11.2006) \"", 0), 0u) << id;
    EXPECT_NE(id.find("[MorphOS, 603e]"), std::string::npos) << id;
    EXPECT_EQ(id.substr(id.size() - 2), "\r\n");

    // The library's own base begins with the plain Library node, which is what lets the same
    // address be read as either type.
    auto *glr = reinterpret_cast<struct GlrBase *>(base);
    EXPECT_NE(glr->initialised, 0);
    EXPECT_NE(glr->engine, nullptr);
    struct HostSegmentInfo info;
    ASSERT_TRUE(HostGetSegmentInfo(glr->segList, &info));
    const struct Resident *resident = info.resident;
    EXPECT_EQ(resident->rt_MatchWord, RTC_MATCHWORD);
    // The resident points at itself; together with the match word, this is how a scan of memory
    // tells a real resident from chance data.
    EXPECT_EQ(resident->rt_MatchTag, resident);
    EXPECT_EQ(resident->rt_EndSkip, resident + 1);
    EXPECT_EQ(resident->rt_Flags, 0x48);
    EXPECT_EQ(resident->rt_Version, 0);
    EXPECT_EQ(resident->rt_Type, NT_LIBRARY);
    EXPECT_EQ(resident->rt_Pri, 0);
    EXPECT_STREQ(resident->rt_Name, GLYPHORA_NAME);
    // Compares addresses, not text: base and resident must share one string.
    EXPECT_EQ(resident->rt_IdString, base->lib_IdString);
    EXPECT_EQ(resident->rt_Revision, 17);
    EXPECT_EQ(resident->rt_Tags, nullptr);
    CloseLibrary(base);
}

/* Each required library in turn: its message alone, no base, every library opened
 * before it closed again, and the next open, with the library back, succeeds. */
TEST_F(GlyphoraFrame, AFirstOpenWithoutARequiredLibraryFailsAndTheNextOneStartsOver)
{
    for (const char *name : RequiredNames) {
        SCOPED_TRACE(name);
        struct Library *dos = LibraryInSystemList("dos.library");
        ASSERT_NE(dos, nullptr);
        // Taken before the attempt. The count must be the same afterwards, which shows that the
        // failed set-up closed dos.library again when a different library was the one refused.
        const UWORD dosOpens = dos->lib_OpenCnt;
        HostRefuseLibrary(name, TRUE);
        {
            // The capture lives only in this block, so the text compared is that of the failing
            // open alone.
            DebugCapture capture;
            EXPECT_EQ(OpenLibrary(GLYPHORA_NAME, 0), nullptr);
            // The message names the lowest version accepted: 39 for layers.library and 50 for the
            // other four.
            const std::string version = strcmp(name, "layers.library") == 0 ? "39" : "50";
            EXPECT_EQ(capture.Text(),
                      "GLR2/InitResources(): Can't open " + std::string(name) + " v" + version + "+.\n");
        }
        EXPECT_EQ(dos->lib_OpenCnt, dosOpens);
        struct Library *loaded = LibraryInSystemList(GLYPHORA_NAME);
        // A failed open does not unload the library. It stays in the system list with nobody
        // holding it and with its set-up marked as not done, which is what lets the next open
        // begin again.
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->lib_OpenCnt, 0);
        EXPECT_EQ(reinterpret_cast<struct GlrBase *>(loaded)->initialised, 0);
        EXPECT_EQ(reinterpret_cast<struct GlrBase *>(loaded)->engine, nullptr);

        HostRefuseLibrary(name, FALSE);
        struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
        // The same base as the failed attempt left behind: the library was set up anew, not loaded
        // a second time.
        ASSERT_EQ(base, loaded);
        EXPECT_NE(reinterpret_cast<struct GlrBase *>(base)->engine, nullptr);
        CloseLibrary(base);
        // Puts the library out of memory, so the next name is also tried on a freshly loaded one.
        ExpungeGlyphora();
    }
}

/* A failed open keeps nothing: attempt after attempt, the live memory stays the same. */
TEST_F(GlyphoraFrame, FailedOpensReleaseWhatTheySetUp)
{
    HostRefuseLibrary("cybergraphics.library", TRUE);
    DebugCapture quiet;
    // The first attempt also loads the library, which then stays in memory. The counts are taken
    // only after it, so that the load is not mistaken for a leak.
    EXPECT_EQ(OpenLibrary(GLYPHORA_NAME, 0), nullptr);
    const UQUAD blocks = LiveSystemBlocks(), bytes = LiveSystemBytes();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(OpenLibrary(GLYPHORA_NAME, 0), nullptr);
    EXPECT_EQ(LiveSystemBlocks(), blocks);
    EXPECT_EQ(LiveSystemBytes(), bytes);
}

TEST_F(GlyphoraFrame, LocaleLibraryIsNotRequired)
{
    HostRefuseLibrary("locale.library", TRUE);
    DebugCapture capture;
    struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(base, nullptr);
    // Doing without locale.library is no failure, so not even a message may come out.
    EXPECT_EQ(capture.Text(), "");
    CloseLibrary(base);
}

TEST_F(GlyphoraFrame, AnExpungeWhileTwoHaveItOpenWaitsForTheSecondClose)
{
    // Taken before the first open, so the final comparison covers the loaded library as well as
    // what it set up.
    const UQUAD blocks = LiveSystemBlocks(), bytes = LiveSystemBytes();
    struct Library *first = OpenLibrary(GLYPHORA_NAME, 0);
    struct Library *second = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(second, first);
    EXPECT_EQ(first->lib_OpenCnt, 2);

    // With two openers this can only mark the library for removal; the base has to stay valid for
    // both of them.
    RemLibrary(first);
    EXPECT_EQ(LibraryInSystemList(GLYPHORA_NAME), first);
    EXPECT_NE(first->lib_Flags & LIBF_DELEXP, 0);
    CloseLibrary(first);
    EXPECT_EQ(LibraryInSystemList(GLYPHORA_NAME), first);
    // Still readable, since one opener is left. The count went from 2 to 1 and the expunge goes on
    // waiting.
    EXPECT_EQ(first->lib_OpenCnt, 1);
    EXPECT_TRUE(LibraryIsLoaded(GLYPHORA_NAME));

    // This close takes the count to 0 and carries out the pending expunge. Neither pointer may be
    // followed from here on, so the checks below ask by name.
    CloseLibrary(second);
    EXPECT_EQ(LibraryInSystemList(GLYPHORA_NAME), nullptr);
    EXPECT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
    EXPECT_EQ(LiveSystemBlocks(), blocks);
    EXPECT_EQ(LiveSystemBytes(), bytes);
}

/* The last close without a pending expunge keeps everything set up for the next open,
 * which clears a pending expunge again. */
TEST_F(GlyphoraFrame, ALaterOpenFindsTheResourcesAndClearsAPendingExpunge)
{
    struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(base, nullptr);
    EngineContext *engine = reinterpret_cast<struct GlrBase *>(base)->engine;
    RemLibrary(base);
    ASSERT_NE(base->lib_Flags & LIBF_DELEXP, 0);
    ASSERT_EQ(OpenLibrary(GLYPHORA_NAME, 0), base);
    EXPECT_EQ(base->lib_Flags & LIBF_DELEXP, 0);
    // Two closes for the two opens. Had the second open not cleared the mark, the last of them
    // would unload the library and the base would be gone from the list.
    CloseLibrary(base);
    CloseLibrary(base);
    ASSERT_EQ(LibraryInSystemList(GLYPHORA_NAME), base);
    EXPECT_EQ(base->lib_OpenCnt, 0);

    ASSERT_EQ(OpenLibrary(GLYPHORA_NAME, 0), base);
    // The same engine address shows that the resources were kept over the time with no opener.
    EXPECT_EQ(reinterpret_cast<struct GlrBase *>(base)->engine, engine);
    CloseLibrary(base);
}

TEST_F(GlyphoraFrame, TheReservedEntriesAnswerNothing)
{
    struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(base, nullptr);
    // A pattern that no answer would leave by chance: the reserved entry must return 0 and must
    // not store anything through the pointer either.
    IPTR cell = 0x5A5A;
    EXPECT_EQ(LibCallReserved(base, GLRA_Height, &cell), 0u);
    EXPECT_EQ(cell, 0x5A5Au);
    EXPECT_EQ(LibCall<ULONG (*)(void)>(base, LVO_GLR_Reserved1)(), 0u);
    // Returns nothing, so the check is only that the call comes back.
    LibCall<void (*)(void)>(base, LVO_GLR_Reserved2)();
    EXPECT_EQ(LibCall<ULONG (*)(void)>(base, LVO_GLR_Reserved3)(), 0u);
    CloseLibrary(base);
}

// Adds an open library and a size 20 font to the clean start of its parent. The tests call the
// library through its entries with this base and font, and the bounds of 20 in them rest on the
// size chosen here.
class GlyphoraEntries : public GlyphoraFrame {
  protected:
    void SetUp() override
    {
        GlyphoraFrame::SetUp();
        base = OpenLibrary(GLYPHORA_NAME, 0);
        ASSERT_NE(base, nullptr);
        struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)SansFamily}, {GLRA_Size, 20}, {TAG_DONE, 0}};
        font = GLR_OpenFont(base, tags);
        ASSERT_NE(font, nullptr);
    }
    void TearDown() override
    {
        // The font goes first, since closing it is a call through the base, then the library, and
        // last the parent's expunge, which needs the open count back at 0.
        GLR_CloseFont(base, font);
        CloseLibrary(base);
        GlyphoraFrame::TearDown();
    }

    struct Library *base = nullptr;
    struct FontHandle *font = nullptr;
};

TEST_F(GlyphoraEntries, TheOneTagQueriesAnswerAsTheListFormsDo)
{
    ULONG height = 0, color = 0xC0FFEE;
    struct TagItem query[] = {{GLRA_Color, (IPTR)&color}, {GLRA_Height, (IPTR)&height}, {TAG_DONE, 0}};
    // Two tags are asked and one is answered: the colour can be set but not read, so its variable
    // keeps 0xC0FFEE and only the height counts.
    EXPECT_EQ(GLR_GetAttrs(base, font, query), 1u);
    EXPECT_EQ(color, 0xC0FFEEu);
    EXPECT_GT(height, 20u);
    EXPECT_EQ(GLR_GetAttr(base, font, GLRA_Height), height);
    EXPECT_EQ(GLR_GetAttr(base, font, GLRA_Color), 0u); /* not answered */
    // In the one-tag form 0 also stands for a tag that is not answered. A caller who must tell
    // that from a value of 0 needs the list form with its count.
    EXPECT_EQ(GLR_GetAttr(base, font, GLRA_Kerning), 0u);

    IPTR names = 0;
    struct TagItem engineQuery[] = {{GLRA_FamilyList, (IPTR)&names}, {TAG_DONE, 0}};
    EXPECT_EQ(GLR_GetEngineAttrs(base, engineQuery), 1u);
    EXPECT_NE(names, 0u);
    // Both forms give the same address, so asking again does not build another list.
    EXPECT_EQ(GLR_GetEngineAttr(base, GLRA_FamilyList), names);
    EXPECT_EQ(GLR_GetEngineAttr(base, GLRA_Height), 0u);
}

/* Addresses travel as whole host words both ways, whatever their upper half. */
TEST_F(GlyphoraEntries, TheLayoutHookComesBackAsTheWholeAddress)
{
    // Only its address is used; no text is measured or drawn while it is set, so the empty hook is
    // never called.
    static struct Hook hook;
    EXPECT_EQ(GLR_SetAttr(base, font, GLRA_LayoutHook, (IPTR)&hook), (IPTR)&hook);
    EXPECT_EQ(GLR_GetAttr(base, font, GLRA_LayoutHook), (IPTR)&hook);
    // Starts with all bits set, so an answer that stored only half of the word would leave ones in
    // the other half.
    IPTR word = ~(IPTR)0;
    struct TagItem query[] = {{GLRA_LayoutHook, (IPTR)&word}, {TAG_DONE, 0}};
    EXPECT_EQ(GLR_GetAttrs(base, font, query), 1u);
    EXPECT_EQ(word, (IPTR)&hook);
    // Taken out again, which also shows that 0 clears the hook.
    GLR_SetAttr(base, font, GLRA_LayoutHook, 0);
    EXPECT_EQ(GLR_GetAttr(base, font, GLRA_LayoutHook), 0u);
}

// The value comes back in every case, so the result of GLR_SetAttr cannot tell a caller whether
// the tag had any effect.
TEST_F(GlyphoraEntries, SetAttrGivesItsValueBackAppliedOrNot)
{
    EXPECT_EQ(GLR_SetAttr(base, font, GLRA_Color, 0xFF8040), 0xFF8040u);
    EXPECT_EQ(GLR_SetAttr(base, font, GLRA_Size, 99), 99u);         /* only read at the open */
    EXPECT_EQ(GLR_SetAttr(base, font, 0x12345678, 7), 7u);          /* no tag of the library */
    EXPECT_EQ(GLR_SetAttr(base, nullptr, GLRA_Color, 0x10), 0x10u); /* no font */
}

/* The one-tag forms take a tag, not a list: a control tag there is a tag the library does
 * not know. It neither ends, chains nor skips anything, so the caller's value is never
 * followed as a list (the chained layout hook stays unset) nor counted past. */
TEST_F(GlyphoraEntries, ControlTagsInTheOneTagFormsAreUnknownTags)
{
    static struct Hook hook;
    // A list that would set the layout hook if TAG_MORE were followed; the check after the loop
    // would then find the hook's address instead of 0.
    struct TagItem chained[] = {{GLRA_LayoutHook, (IPTR)&hook}, {TAG_DONE, 0}};
    const struct {
        Tag tag;
        IPTR value;
    } cases[] = {
        {TAG_DONE, 0x1234}, {TAG_IGNORE, 0x1234},   {TAG_MORE, (IPTR)chained}, {TAG_MORE, 0x10},
        {TAG_SKIP, 1},      {TAG_SKIP, 0x7FFFFFFF}, {TAG_SKIP, ~(IPTR)0},
    };
    // Each tag goes through all three one-tag calls. Followed as lists, the value 0x10 would be
    // read as an address and the large skips would run far past any array, so a wrong reading
    // tends to crash here rather than pass.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " value 0x" << std::hex << c.value);
        EXPECT_EQ(GLR_SetAttr(base, font, c.tag, c.value), c.value);
        EXPECT_EQ(GLR_GetAttr(base, font, c.tag), 0u);
        EXPECT_EQ(GLR_GetEngineAttr(base, c.tag), 0u);
    }
    EXPECT_EQ(GLR_GetAttr(base, font, GLRA_LayoutHook), 0u);
    EXPECT_GT(GLR_GetAttr(base, font, GLRA_Height), 20u) << "the font is as it was";
}

/* The RastPort comes first at the entry: the text is drawn at its pen, in the colour. */
TEST_F(GlyphoraEntries, TextDrawsIntoTheRastPortGivenFirst)
{
    struct BitMap *bitMap = HostAllocChunkyBitMap(80, 40, PIXFMT_ARGB32, 0);
    ASSERT_NE(bitMap, nullptr);
    // The pen starts at x 5 on the baseline y 30, which leaves room above and to the right for the
    // ink.
    RastPortOn port(bitMap, 5, 30);
    struct RastPort &rp = port.rp;
    GLR_SetAttr(base, font, GLRA_Color, 0x00FF8040);
    // The count of 0 takes the text up to its end, as the ink found below shows.
    EXPECT_EQ(GLR_Text(base, &rp, font, (CONST_STRPTR) "Hi", 0), 1u);
    // Drawing leaves the pen where it was; a caller who wants to go on after the text has to move
    // it.
    EXPECT_EQ(rp.cp_x, 5);
    EXPECT_EQ(rp.cp_y, 30);

    int ink = 0;
    for (ULONG y = 0; y < 40; y++)
        for (ULONG x = 0; x < 80; x++) {
            // Four bytes a pixel in the order alpha, red, green, blue. Alpha is not looked at, and
            // a pixel in any other shade is not counted as ink.
            const UBYTE *pixel = bitMap->Planes[0] + y * bitMap->BytesPerRow + x * 4;
            if (pixel[1] == 0xFF && pixel[2] == 0x80 && pixel[3] == 0x40) {
                ++ink;
                // The ink has to lie at or right of the pen and above the baseline. The second
                // bound holds because neither letter of the text goes below it.
                EXPECT_GE(x, 5u);
                EXPECT_LT(y, 30u);
            }
        }
    // The place checks run only for pixels that match, so without this lower limit an empty
    // picture would pass.
    EXPECT_GT(ink, 20);
    HostFreeBitMap(bitMap);
}

struct HostMemStats MemStats()
{
    struct HostMemStats stats;
    HostGetMemStats(&stats);
    return stats;
}

/* The whole cycle takes its memory from the library's pool: what fonts and texts add are
 * puddle-sized blocks, warm measuring and drawing calls give back every block they take
 * (a puddle they empty goes back to the system at once), and after the expunge every
 * byte is back. */
TEST_F(GlyphoraFrame, AnOpenMeasureCloseCycleLeavesNoMemoryBehind)
{
    // Taken before the bitmap and the library exist, so both must be gone again before the last
    // comparison.
    const UQUAD blocks = LiveSystemBlocks(), bytes = LiveSystemBytes();
    struct BitMap *bitMap = HostAllocChunkyBitMap(400, 40, PIXFMT_RGB16, 0);
    ASSERT_NE(bitMap, nullptr);
    RastPortOn port(bitMap, 0, 30);
    struct RastPort &rp = port.rp;
    struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(base, nullptr);
    const UQUAD openedBlocks = LiveSystemBlocks(), openedBytes = LiveSystemBytes();
    // Mixes characters of one, two and three UTF-8 bytes, so decoding beyond ASCII is part of the
    // cycle.
    const CONST_STRPTR text = (CONST_STRPTR) "Quick brown fox \xC3\xA9t\xC3\xA9 \xE2\x82\xAC 123";
    for (int round = 0; round < 3; round++) {
        // Each round opens another size, 12, 21 and 30, so glyphs kept from the round before
        // cannot serve the new one.
        struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)SansFamily},
                                 {GLRA_Size, 12 + (IPTR)round * 9},
                                 {GLRA_Encoding, 106},
                                 {TAG_DONE, 0}};
        struct FontHandle *font = GLR_OpenFont(base, tags);
        ASSERT_NE(font, nullptr);
        struct TextExtentRecord extent = {};
        GLR_TextExtent(base, font, &extent, text, 0);
        EXPECT_EQ(GLR_Text(base, &rp, font, text, 0), 1u);
        // Taken after one measuring and one drawing call, which may keep memory for later use.
        // Only the repeated calls have to come out even.
        const struct HostMemStats warm = MemStats();
        for (int call = 0; call < 50; call++) {
            GLR_TextExtent(base, font, &extent, text, 0);
            GLR_Text(base, &rp, font, text, 0);
        }
        const struct HostMemStats after = MemStats();
        // Two checks, as equal numbers of allocations and frees could still hide blocks of
        // different sizes; the live bytes settle that.
        EXPECT_EQ(after.allocations - warm.allocations, after.frees - warm.frees);
        EXPECT_EQ(after.bytesLive, warm.bytesLive);
        EXPECT_GT(extent.advanceX, 0);
        GLR_CloseFont(base, font);
    }
    const UQUAD usedBlocks = LiveSystemBlocks(), usedBytes = LiveSystemBytes();
    // Must come before the division: the counts are unsigned, and no growth at all would mean
    // dividing by 0.
    ASSERT_GT(usedBlocks, openedBlocks);
    // An average over all blocks added since the open. Small blocks taken straight from the system
    // instead of the pool would pull it below one puddle.
    EXPECT_GE((usedBytes - openedBytes) / (usedBlocks - openedBlocks), (UQUAD)GLOBAL_POOL_PUDDLE_SIZE);
    CloseLibrary(base);
    ExpungeGlyphora();
    // Belongs to the test and not to the library, but it was allocated after the first counts and
    // so has to go before the last ones.
    HostFreeBitMap(bitMap);
    EXPECT_EQ(LiveSystemBlocks(), blocks);
    EXPECT_EQ(LiveSystemBytes(), bytes);
}

/* A second task opening while the first task's set-up waits (here inside the debug
 * channel, on a semaphore that the test holds) waits for that set-up to end; the first
 * set-up fails, and the second starts over and succeeds. Runs in a process of its own
 * with a watchdog, since a fault here hangs. */
struct SecondOpener {
    // Held by the test while the first opener is to stay in its set-up; letting it go is what
    // allows that set-up to end.
    struct SignalSemaphore gate;
    // Atomic like the two flags, since several tasks read and write them without a lock. The two
    // results are plain pointers and may be read only after both tasks were joined.
    std::atomic<struct Task *> firstTask{nullptr};
    std::atomic<bool> firstInSetUp{false};
    std::atomic<bool> secondDone{false};
    struct Library *firstResult = nullptr;
    struct Library *secondResult = nullptr;
};
// Global because the debug sink and the task functions capture nothing and get no data pointer. It
// is never freed, as the process ends with the scenario.
SecondOpener *opener;

void HoldTheFirstSetUp(const char *, size_t, void *)
{
    // The sink may run on any task. Only the first opener is held, so a message from another task
    // passes through and cannot block it.
    if (FindTask(NULL) != opener->firstTask.load())
        return;
    // Set before the wait, since the scenario loops on this flag and would otherwise never start
    // the second opener.
    opener->firstInSetUp = true;
    // Taken and given back at once: the semaphore guards nothing here and serves only as a place
    // to wait.
    ObtainSemaphore(&opener->gate);
    ReleaseSemaphore(&opener->gate);
}

void SecondOpenerScenario()
{
    // If a task hangs, the alarm signal ends the process after 20 seconds. That is not an exit
    // with code 0, so the test fails instead of blocking the run.
    alarm(20);
    opener = new SecondOpener;
    InitSemaphore(&opener->gate);
    // Obtained before any task starts, so the first opener cannot slip through the gate.
    ObtainSemaphore(&opener->gate);
    // Makes the first set-up fail and so print its message; that message is what brings the first
    // opener into the sink.
    HostRefuseLibrary("cybergraphics.library", TRUE);
    HostSetDebugSink(HoldTheFirstSetUp, nullptr);

    struct Task *first = HostStartTask(
        "first opener", 0,
        [](void *) {
            // Stored before the open, since the sink compares against it while OpenLibrary is
            // still running.
            opener->firstTask = FindTask(NULL);
            opener->firstResult = OpenLibrary(GLYPHORA_NAME, 0);
        },
        nullptr);
    while (!opener->firstInSetUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Lifted while the first opener is stuck in its message, with its failure already settled. The
    // second one, which sets up later, then finds the library.
    HostRefuseLibrary("cybergraphics.library", FALSE);
    struct Task *second = HostStartTask(
        "second opener", 0,
        [](void *) {
            opener->secondResult = OpenLibrary(GLYPHORA_NAME, 0);
            opener->secondDone = true;
        },
        nullptr);
    // Time enough for the second opener to finish if it did not wait; a wait shows only by its not
    // being done yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Read before the gate opens, as the second opener may finish at any moment after that.
    const bool secondWaited = !opener->secondDone;
    ReleaseSemaphore(&opener->gate);
    // Both joins come before the results are read and before the sink is removed, so no task still
    // uses either.
    HostJoinTask(first);
    HostJoinTask(second);
    HostSetDebugSink(nullptr, nullptr);

    if (!secondWaited || opener->firstResult != nullptr || opener->secondResult == nullptr)
        _exit(1);
    struct Library *base = opener->secondResult;
    // Only the second open succeeded, so the count has to be 1; a 2 would mean that the failed
    // open was counted too.
    if (reinterpret_cast<struct GlrBase *>(base)->engine == nullptr || base->lib_OpenCnt != 1)
        _exit(2);
    CloseLibrary(base);
    ExpungeGlyphora();
    // Each exit code names its step: 1 for the waiting or the results, 2 for the base, 3 for a
    // library still loaded at the end. The process leaves at once, without running exit handlers.
    _exit(LibraryIsLoaded(GLYPHORA_NAME) ? 3 : 0);
}

TEST(GlyphoraFirstOpen, ASecondOpenerWaitsForTheFirstSetUp)
{
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, which matters because the scenario starts threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SecondOpenerScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace
