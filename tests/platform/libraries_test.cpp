/* The loader and the library calls: bases built from both resident forms, the system
 * list, version refusal, delayed expunge and unloading, refusal switches and the files
 * that are not libraries. */
#include <gtest/gtest.h>


#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <exec/libcall.h>
#include <hostos/hostos.h>

#include "libs/test_frame.h"
#include "library_support.h"

namespace {


// Reads one of the test library's own counters through its reserved vector. The cell starts with a
// value no test expects, so an answer that was never written fails the comparison.
ULONG Query(struct Library *base, ULONG tag)
{
    ULONG cell = 0xEEEEEEEEu;
    EXPECT_TRUE(LibCallReserved(base, tag, &cell));
    return cell;
}

/* Leaves the library removed and its file unloaded, whatever a test did. */
void ExpungeFully(const char *name)
{
    // RemLibrary unloads at once if nobody has the library open. A test that leaves an opener
    // behind gets it merely marked, and the two checks below then fail.
    if (struct Library *base = LibraryInSystemList(name))
        RemLibrary(base);
    ASSERT_EQ(LibraryInSystemList(name), nullptr);
    ASSERT_FALSE(LibraryIsLoaded(name));
}

struct ResidentForm {
    const char *name;
    UWORD version;
    UWORD revision;
    const char *idString;
};

// Runs each test once per resident form. TearDown also runs after a failed assertion, so the next
// test normally starts with the file unloaded.
class LoadedLibrary : public ::testing::TestWithParam<ResidentForm> {
  protected:
    void TearDown() override { ExpungeFully(GetParam().name); }
};

TEST_P(LoadedLibrary, BaseHeaderVectorsAndSystemListComeFromTheResidentTag)
{
    const ResidentForm &form = GetParam();
    // The test is about a first load, so a library left over from an earlier test would make its
    // checks meaningless.
    ASSERT_FALSE(LibraryIsLoaded(form.name));
    struct Library *base = OpenLibrary(form.name, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(LibraryIsLoaded(form.name));
    EXPECT_EQ(LibraryInSystemList(form.name), base);

    EXPECT_STREQ(base->lib_Node.ln_Name, form.name);
    EXPECT_EQ(base->lib_Node.ln_Type, NT_LIBRARY);
    EXPECT_EQ(base->lib_Version, form.version);
    EXPECT_EQ(base->lib_Revision, form.revision);
    EXPECT_STREQ(static_cast<const char *>(base->lib_IdString), form.idString);
    EXPECT_EQ(base->lib_Flags & (LIBF_SUMUSED | LIBF_CHANGED), LIBF_SUMUSED | LIBF_CHANGED);
    EXPECT_EQ(base->lib_OpenCnt, 1);
    EXPECT_EQ(base->lib_NegSize, 6 * sizeof(struct LibVector)) << "four standard and two native vectors";
    EXPECT_EQ(base->lib_PosSize, sizeof(struct TestBase));
    EXPECT_EQ((IPTR)base % 16, 0u);

    /* Slots count down from -6 in steps of 6 over both groups. */
    EXPECT_NE(LibVectorFunction(base, LIB_OPEN), nullptr);
    // Six vectors fill the slots -6 to -36, which makes -42 the first one beyond.
    EXPECT_EQ(LibVectorFunction(base, -42), nullptr) << "no slot beyond the last vector";
    // An offset that is no multiple of 6 falls between two slots and gives null too.
    EXPECT_EQ(LibVectorFunction(base, -31), nullptr);
    // The four standard vectors end at -24, so -30 and -36 are the library's own functions, here
    // called through the vector table with the base as first argument.
    EXPECT_EQ(LibCall<LONG (*)(struct Library *, LONG, LONG)>(base, -30)(base, 40, 2), 42);
    EXPECT_STREQ(LibCall<CONST_STRPTR (*)(struct Library *)>(base, -36)(base), form.name);

    auto *testBase = reinterpret_cast<struct TestBase *>(base);
    struct HostSegmentInfo info;
    // The init routine has stored its segment list argument in the base, which is how the test can
    // compare it with what the loader knows about the file.
    ASSERT_TRUE(HostGetSegmentInfo(testBase->segList, &info)) << "the init routine got the loader's segment list";
    EXPECT_EQ(std::string(info.path), LibraryPath(form.name));
    EXPECT_NE(info.dlHandle, nullptr);
    EXPECT_GT(info.programHeaderCount, 0);
    ASSERT_NE(info.resident, nullptr);
    // A resident tag is recognised by holding its own address, so a copy of it elsewhere would not
    // match.
    EXPECT_EQ(info.resident->rt_MatchTag, info.resident);

    CloseLibrary(base);
    // Reading the base after the close is allowed here, since no expunge was requested and the
    // library stays in memory.
    EXPECT_EQ(base->lib_OpenCnt, 0);
    EXPECT_TRUE(LibraryIsLoaded(form.name)) << "without an expunge request the library stays";
    EXPECT_EQ(LibraryInSystemList(form.name), base);
}

TEST_P(LoadedLibrary, OpenPassesTheVersionInD0AndTheSystemListFindsTheSameBase)
{
    const ResidentForm &form = GetParam();
    // Asking for exactly the library's version must work; the limit is inclusive.
    struct Library *first = OpenLibrary(form.name, form.version);
    ASSERT_NE(first, nullptr);
    struct Library *second = OpenLibrary(form.name, 1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->lib_OpenCnt, 2);
    // The library notes the version it was last asked for, so 1 shows that the second open reached
    // its Open vector although the base was already there.
    EXPECT_EQ(Query(first, kQueryLastVersion), 1u);
    CloseLibrary(second);
    CloseLibrary(first);
}

TEST_P(LoadedLibrary, TooOldIsRefusedAndStaysLoadedWithItsCountUnchanged)
{
    const ResidentForm &form = GetParam();
    // The version is known after loading, so this refusal comes from a library that has just been
    // loaded and listed. The second try below takes the other path, through the system list.
    EXPECT_EQ(OpenLibrary(form.name, form.version + 1u), nullptr);
    struct Library *base = LibraryInSystemList(form.name);
    ASSERT_NE(base, nullptr) << "loaded by the refused open";
    EXPECT_EQ(base->lib_OpenCnt, 0);
    EXPECT_EQ(OpenLibrary(form.name, form.version + 1u), nullptr) << "found in the list, still too old";
    EXPECT_EQ(base->lib_OpenCnt, 0);
}

TEST_P(LoadedLibrary, ExpungeWhileOpenOnlyMarksAndTheLastCloseUnloads)
{
    const ResidentForm &form = GetParam();
    struct Library *a = OpenLibrary(form.name, 0);
    struct Library *b = OpenLibrary(form.name, 0);
    ASSERT_NE(a, nullptr);
    // With two openers the expunge vector is called once and may do no more than set the flag.
    RemLibrary(a);
    EXPECT_NE(a->lib_Flags & LIBF_DELEXP, 0) << "marked, not removed";
    EXPECT_EQ(Query(a, kQueryExpungeCalls), 1u);
    EXPECT_EQ(LibraryInSystemList(form.name), a);

    // a and b are the same base, so it does not matter which pointer is closed first; this brings
    // the count from 2 to 1.
    CloseLibrary(a);
    EXPECT_TRUE(LibraryIsLoaded(form.name)) << "one opener left";
    EXPECT_EQ(LibraryInSystemList(form.name), b);
    // The count reaches 0 with the mark set, and that triggers the unload. Neither pointer may be
    // used after this line.
    CloseLibrary(b);
    EXPECT_EQ(LibraryInSystemList(form.name), nullptr);
    EXPECT_FALSE(LibraryIsLoaded(form.name)) << "the segment list came back and the file went";

    /* Loads afresh, with a new base. */
    struct Library *again = OpenLibrary(form.name, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->lib_OpenCnt, 1);
    // A counter back at 0 proves the base was built anew; the old one had already seen an expunge
    // call.
    EXPECT_EQ(Query(again, kQueryExpungeCalls), 0u);
    CloseLibrary(again);
}

TEST_P(LoadedLibrary, OpenAfterAnExpungeRequestKeepsTheLibrary)
{
    const ResidentForm &form = GetParam();
    struct Library *a = OpenLibrary(form.name, 0);
    ASSERT_NE(a, nullptr);
    RemLibrary(a);
    // The count goes from 1 to 2 and the mark is cleared, so the last close below finds no request
    // left and keeps the library.
    struct Library *b = OpenLibrary(form.name, 0);
    EXPECT_EQ(b->lib_Flags & LIBF_DELEXP, 0) << "Open clears the request";
    CloseLibrary(a);
    CloseLibrary(b);
    EXPECT_TRUE(LibraryIsLoaded(form.name));
}

TEST_P(LoadedLibrary, ExpungeAtCountZeroUnloadsAtOnce)
{
    const ResidentForm &form = GetParam();
    // Opening and closing once leaves the library loaded with a count of 0, the state this test
    // starts from.
    CloseLibrary(OpenLibrary(form.name, 0));
    struct Library *base = LibraryInSystemList(form.name);
    ASSERT_NE(base, nullptr);
    RemLibrary(base);
    EXPECT_EQ(LibraryInSystemList(form.name), nullptr);
    EXPECT_FALSE(LibraryIsLoaded(form.name));
}

TEST_P(LoadedLibrary, TasksOpeningAtOnceShareOneLoadAndTheVectorsRunOneAtATime)
{
    /* The test frame counts without a lock of its own, as library frames do. */
    const ResidentForm &form = GetParam();
    std::vector<std::thread> tasks;
    std::atomic<int> differentBases{0};
    // Held open during the whole run, so the count cannot fall to 0 and each thread has a fixed
    // base to compare with.
    struct Library *first = OpenLibrary(form.name, 0);
    for (int t = 0; t < 8; ++t)
        tasks.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                struct Library *base = OpenLibrary(form.name, 0);
                if (base != first)
                    ++differentBases;
                CloseLibrary(base);
            }
        });
    for (std::thread &task : tasks)
        task.join();
    EXPECT_EQ(differentBases, 0);
    // Eight threads make 2400 pairs of open and close. One lost update in the count would leave
    // something other than the 1 of the first open. It is read after the joins, when no other
    // thread touches it.
    EXPECT_EQ(first->lib_OpenCnt, 1);
    CloseLibrary(first);
}

INSTANTIATE_TEST_SUITE_P(BothResidentForms, LoadedLibrary,
                         ::testing::Values(ResidentForm{"testauto.library", 3, 7, "testauto.library 3.7 (21.12.2026)\r\n"},
                                           ResidentForm{"testtags.library", 2, 5,
                                                        "testtags.library 2.5 (21.12.2026)\r\n"}),
                         [](const ::testing::TestParamInfo<ResidentForm> &info) {
                             // The fifth letter tells the two apart, 'a' in testauto and 't' in
                             // testtags. The library names themselves contain a dot, which a test
                             // name may not.
                             return info.param.name[4] == 'a' ? std::string("AutoInit") : std::string("CreateFromTags");
                         });

TEST(Libraries, FilesThatAreNoLibrariesDoNotOpen)
{
    const char *names[] = {
        "nosuchfile.library", /* missing */
        "nomark.library",     /* __abox__ is not 1 */
        "noresident.library", /* no resident tag */
        "failinit.library",   /* its init routine fails */
        "../bin/platform_tests", /* outside the LIBS: folder */
        "/etc/passwd",
    };
    HostMemStats before, after;
    // Taken before the first attempt and compared after the last, so memory left behind by any of
    // the names shows up.
    HostGetMemStats(&before);
    for (const char *name : names) {
        EXPECT_EQ(OpenLibrary(name, 0), nullptr) << name;
        EXPECT_EQ(LibraryInSystemList(name), nullptr) << name;
    }
    HostGetMemStats(&after);
    EXPECT_EQ(after.bytesLive, before.bytesLive) << "a failed init leaves nothing allocated";
    for (const char *name : {"nomark.library", "noresident.library", "failinit.library"})
        EXPECT_FALSE(LibraryIsLoaded(name)) << name << " was unloaded again";
    EXPECT_EQ(OpenLibrary(nullptr, 0), nullptr);
}

TEST(Libraries, StandInsOpenCountAndNeverExpunge)
{
    for (const char *name : {"exec.library", "dos.library", "utility.library", "intuition.library", "locale.library"}) {
        struct Library *base = OpenLibrary(name, 40);
        ASSERT_NE(base, nullptr) << name;
        EXPECT_GE(base->lib_Version, 51) << name;
        // Read after the first open, because others may hold these libraries too. The checks are
        // relative to it: the second open adds one, and the two closes end one below.
        UWORD count = base->lib_OpenCnt;
        EXPECT_EQ(OpenLibrary(name, 0), base);
        EXPECT_EQ(base->lib_OpenCnt, count + 1);
        RemLibrary(base);
        CloseLibrary(base);
        CloseLibrary(base);
        EXPECT_EQ(base->lib_OpenCnt, count - 1);
        EXPECT_EQ(LibraryInSystemList(name), base) << name;
    }
    EXPECT_EQ(OpenLibrary("exec.library", 0), &SysBase->LibNode);
    // Gives back the open made in the comparison above.
    CloseLibrary(&SysBase->LibNode);
    EXPECT_EQ(OpenLibrary("dos.library", 52), nullptr);
    CloseLibrary(nullptr);
}

TEST(Libraries, RefusalSwitchMakesOpenLibraryFailByName)
{
    // The three spellings of this name differ in case on purpose: refusing, opening and lifting
    // must all find the same entry.
    HostRefuseLibrary("Intuition.Library", TRUE);
    EXPECT_EQ(OpenLibrary("intuition.library", 0), nullptr);
    HostRefuseLibrary("testauto.library", TRUE);
    EXPECT_EQ(OpenLibrary("testauto.library", 0), nullptr);
    EXPECT_FALSE(LibraryIsLoaded("testauto.library")) << "a refused library is not loaded";
    HostRefuseLibrary("INTUITION.library", FALSE);
    HostRefuseLibrary("testauto.library", FALSE);
    struct Library *base = OpenLibrary("intuition.library", 0);
    EXPECT_NE(base, nullptr);
    CloseLibrary(base);
}

TEST(Libraries, FunctionArraysMustBeWellFormed)
{
    // One function serves for every slot, as the test is about the count and layout of the arrays.
    auto fn = (IPTR)TestAdd;
    // Two entries in the 68k group and one in the native group make three slots; the markers
    // themselves do not count.
    const IPTR good[] = {FUNCARRAY_BEGIN, FUNCARRAY_32BIT_68K, fn, fn, FUNCARRAY_GROUP_END,
                         FUNCARRAY_32BIT_NATIVE, fn, FUNCARRAY_GROUP_END, FUNCARRAY_END};
    // Each bad array breaks one rule: no begin marker, a function outside a group, a group never
    // closed, a group inside another, and no function at all. All of them count as 0, and
    // MakeLibrary then builds nothing.
    const IPTR noBegin[] = {FUNCARRAY_32BIT_68K, fn, FUNCARRAY_GROUP_END, FUNCARRAY_END};
    const IPTR outsideGroup[] = {FUNCARRAY_BEGIN, fn, FUNCARRAY_END};
    const IPTR openGroup[] = {FUNCARRAY_BEGIN, FUNCARRAY_32BIT_NATIVE, fn, FUNCARRAY_END};
    const IPTR nested[] = {FUNCARRAY_BEGIN, FUNCARRAY_32BIT_68K, FUNCARRAY_32BIT_NATIVE, fn, FUNCARRAY_GROUP_END,
                           FUNCARRAY_GROUP_END, FUNCARRAY_END};
    const IPTR empty[] = {FUNCARRAY_BEGIN, FUNCARRAY_END};
    EXPECT_EQ(CountFunctionArray(good), 3u);
    for (const IPTR *bad : {noBegin, outsideGroup, openGroup, nested, empty}) {
        EXPECT_EQ(CountFunctionArray(bad), 0u);
        EXPECT_EQ(MakeLibrary(bad, nullptr, nullptr, sizeof(struct Library), 0), nullptr);
    }
    EXPECT_EQ(CountFunctionArray(nullptr), 0u);

    struct Library *base = MakeLibrary(good, nullptr, nullptr, 100, 0);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->lib_NegSize, 3 * sizeof(struct LibVector));
    EXPECT_EQ(base->lib_PosSize, 100);
    EXPECT_EQ((IPTR)base % 16, 0u) << "an odd number of slots still leaves the base aligned";
    // The third slot, -18, holds the native group's function, so numbering runs on from one group
    // to the next.
    EXPECT_EQ(LibVectorFunction(base, -18), (APTR)fn);
    // The vectors lie below the base in the same allocation, so the block starts lib_NegSize bytes
    // before it and both sizes add up to its length.
    FreeMem(reinterpret_cast<UBYTE *>(base) - base->lib_NegSize, base->lib_NegSize + base->lib_PosSize);
}

} // namespace
