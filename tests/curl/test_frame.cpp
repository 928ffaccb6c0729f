/* The frame of curl.library through the platform loader: per-task bases and their
 * counts, the delayed expunge and its traces, and the failure paths of a first open. */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include <dos/dos.h>
#include <libraries/bsdsocket.h>

#include "curl_support.h"
#include "debug_capture.h"
#include "library_support.h"

namespace {

// The shared base is looked up by name at each call instead of being kept, because an expunge
// frees it and a later open may make a new one at another address.
struct LibBase *SharedBase() { return AsLibBase(LibraryInSystemList("curl.library")); }

/* Loads curl.library (and poolkeep.library, which stays loaded) and leaves it loaded
 * with no instance, so that a test's figures see no first load. */
void LoadOnce()
{
    // ASSERT_NE() can stand only in a function that returns void, so this helper hands no base
    // back; callers get the shared one from SharedBase().
    struct Library *base = OpenLibrary("curl.library", 0);
    ASSERT_NE(base, nullptr);
    CloseLibrary(base);
}

// Two counts are at work. The task's own base counts that task's opens, and the shared base counts
// the tasks that hold a base. Two opens by one task give 2 and 1, the first close gives 1 and 1,
// and only the last close brings the shared count to 0.
TEST(CurlFrame, ATaskThatOpensTwiceGetsOneBaseAndKeepsItsInstanceUntilTheLastClose)
{
    struct Library *first = OpenLibrary("curl.library", 0);
    ASSERT_NE(first, nullptr);
    struct Library *second = OpenLibrary("curl.library", 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->lib_OpenCnt, 2);
    struct LibBase *shared = AsLibBase(first)->Parent;
    ASSERT_EQ(shared, SharedBase());
    EXPECT_EQ(shared->LibNode.lib_OpenCnt, 1);
    EXPECT_EQ(AsLibBase(first)->Child.OwnerTask, FindTask(nullptr));
    const std::string url = FileUrl(MakeTestFile("twice", "first close keeps the instance"));
    // An unchanged DataSeg after the first close shows that the instance was kept and not made
    // anew; the fetch that follows shows that it still works.
    const APTR dataSeg = AsLibBase(first)->DataSeg;
    CloseLibrary(second);
    EXPECT_EQ(first->lib_OpenCnt, 1);
    EXPECT_EQ(AsLibBase(first)->DataSeg, dataSeg);
    std::string body;
    EXPECT_EQ(FetchFile(first, url, &body), CURLE_OK);
    EXPECT_EQ(body, "first close keeps the instance");
    CloseLibrary(first);
    // Reading the shared base after the last close is possible because no expunge was asked for:
    // with LIBF_DELEXP set, that close would have freed it.
    EXPECT_EQ(shared->LibNode.lib_OpenCnt, 0);
}

TEST(CurlFrame, TwoTasksGetBasesAndInstancesOfTheirOwn)
{
    const std::string url = FileUrl(MakeTestFile("two", "each task its own"));
    OpenTask other;
    other.Start("other task");
    // get() waits until the other task's open has returned, so both opens are complete when the
    // shared count is compared with 2.
    struct Library *theirs = other.opened.get_future().get();
    struct Library *mine = OpenLibrary("curl.library", 0);
    ASSERT_NE(theirs, nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, theirs);
    EXPECT_NE(AsLibBase(mine)->DataSeg, AsLibBase(theirs)->DataSeg);
    EXPECT_EQ(SharedBase()->LibNode.lib_OpenCnt, 2);
    EXPECT_EQ(mine->lib_OpenCnt, 1);
    EXPECT_EQ(theirs->lib_OpenCnt, 1);
    /* libcurl's version texts, OpenSSL's among them, live in each instance's data */
    EXPECT_NE(curllib::curl_version(mine), curllib::curl_version(theirs));
    EXPECT_STREQ(curllib::curl_version(mine), curllib::curl_version(theirs));
    const curl_version_info_data *myInfo = curllib::curl_version_info(mine, CURLVERSION_NOW), *theirInfo = curllib::curl_version_info(theirs, CURLVERSION_NOW);
    EXPECT_NE(myInfo, theirInfo);
    EXPECT_NE(myInfo->ssl_version, theirInfo->ssl_version);
    // rfind() from position 0 can match only at the very start, so a result of 0 means "begins
    // with"; the tests below use the same form on trace lines.
    EXPECT_EQ(std::string(myInfo->ssl_version).rfind("OpenSSL/", 0), 0u) << myInfo->ssl_version;
    EXPECT_TRUE(myInfo->features & CURL_VERSION_NTLM);
    EXPECT_TRUE(myInfo->features & CURL_VERSION_LIBZ);
    EXPECT_FALSE(myInfo->features & CURL_VERSION_IPV6);
    EXPECT_TRUE(myInfo->features & CURL_VERSION_ASYNCHDNS);
    std::set<std::string> protocols;
    for (const char *const *protocol = myInfo->protocols; *protocol != nullptr; ++protocol)
        protocols.insert(*protocol);
    // Comparing whole sets makes an extra protocol fail the test as much as a missing one,
    // whatever order libcurl lists them in.
    EXPECT_EQ(protocols, (std::set<std::string>{"file", "ftp", "ftps", "http", "https"}));
    /* the vectors of both lead to code of their own copies, the standard ones excepted */
    EXPECT_NE(LibVectorFunction(mine, LVO_curl_easy_perform),
              LibVectorFunction(theirs, LVO_curl_easy_perform));
    EXPECT_EQ(LibVectorFunction(mine, LIB_CLOSE), LibVectorFunction(theirs, LIB_CLOSE));

    // Both instances are initialised but only the other task's is cleaned up before the fetch
    // here. If libcurl's global state were shared, that cleanup would reach this instance too. The
    // fetch is repeated after the other task has closed its base, when its whole instance is gone.
    EXPECT_EQ(curllib::curl_global_init(mine, CURL_GLOBAL_ALL), CURLE_OK);
    EXPECT_EQ(curllib::curl_global_init(theirs, CURL_GLOBAL_ALL), CURLE_OK);
    curllib::curl_global_cleanup(theirs);
    std::string body;
    EXPECT_EQ(FetchFile(mine, url, &body), CURLE_OK);
    EXPECT_EQ(body, "each task its own");
    other.Finish();
    EXPECT_EQ(SharedBase()->LibNode.lib_OpenCnt, 1);
    // Emptied so that the second comparison cannot pass on the text of the first fetch.
    body.clear();
    EXPECT_EQ(FetchFile(mine, url, &body), CURLE_OK);
    EXPECT_EQ(body, "each task its own");
    curllib::curl_global_cleanup(mine);
    CloseLibrary(mine);
    EXPECT_EQ(SharedBase()->LibNode.lib_OpenCnt, 0);
}

/* A task that ends with the library open leaves its base behind; a later task whose
 * record the host puts at the same address is another task and gets a base of its own. */
TEST(CurlFrame, ALaterTaskAtAnEarlierTasksAddressGetsABaseOfItsOwn)
{
    struct Task *earlierTask = nullptr;
    struct Library *earlier = nullptr, *later = nullptr;
    ULONG laterCount = 0;
    RunInTask("leaves it open", [&] {
        earlierTask = FindTask(nullptr);
        earlier = OpenLibrary("curl.library", 0);
    });
    ASSERT_NE(earlier, nullptr);
    RunInTask("comes later", [&] {
        struct Task *laterTask = FindTask(nullptr);
        if (laterTask != earlierTask) {
            /* The host put this record elsewhere (a sanitizer's allocator holds freed
             * memory back): the earlier base names this address as a reused record would. */
            Forbid();
            // Forbid() holds off task switching, so no other task can be in the middle of an open
            // while the owner changes.
            AsLibBase(earlier)->Child.OwnerTask = laterTask;
            Permit();
        }
        later = OpenLibrary("curl.library", 0);
        if (later != nullptr) {
            // The count has to be read before the close. Had this open been given the earlier
            // base, the count would be 2 here and back at 1 after the close, so the later check on
            // the earlier base alone would not tell the difference.
            laterCount = later->lib_OpenCnt;
            CloseLibrary(later);
        }
    });
    EXPECT_EQ(earlier->lib_OpenCnt, 1);
    // Closed before the assertion, which would leave the test on failure and keep the shared count
    // at 1 for the tests that follow. From here on both pointers are only compared, not followed.
    CloseLibrary(earlier);
    ASSERT_NE(later, nullptr);
    EXPECT_NE(later, earlier);
    EXPECT_EQ(laterCount, 1u);
}

TEST(CurlFrame, AnOpenThroughAPerTaskBaseIsRefusedAndChangesNoCount)
{
    struct Library *base = OpenLibrary("curl.library", 0);
    ASSERT_NE(base, nullptr);
    {
        DebugCapture capture;
        EXPECT_EQ(LibCallOpen(base, 0), nullptr);
        EXPECT_EQ(capture.Pieces().size(), 1u);
        EXPECT_EQ(capture.Text().rfind("LIB_Open: 0x", 0), 0u);
    }
    // A refused open returns NULL and adds to neither count, so the single close below balances
    // the single successful open.
    EXPECT_EQ(base->lib_OpenCnt, 1);
    EXPECT_EQ(SharedBase()->LibNode.lib_OpenCnt, 1);
    CloseLibrary(base);
}

TEST(CurlFrame, AnExpungeWhileOpenWaitsForTheLastCloseWhichHandsTheSegmentBack)
{
    struct Library *base = OpenLibrary("curl.library", 0);
    ASSERT_NE(base, nullptr);
    struct LibBase *shared = SharedBase();
    {
        DebugCapture capture;
        // With the shared count at 1 the expunge frees nothing: it sets LIBF_DELEXP and returns,
        // and the library stays in the system's list.
        RemLibrary(&shared->LibNode);
        std::vector<std::string> pieces = capture.Pieces();
        ASSERT_EQ(pieces.size(), 3u);
        EXPECT_EQ(pieces[0], "LIB_Expunge:\n");
        EXPECT_EQ(pieces[1].rfind("LIB_Expunge: LibBase 0x", 0), 0u);
        // The base's address differs from run to run, so only the text before and after it is
        // compared. "Parent 0" marks the shared base, as a task's own base has the shared one as
        // its parent.
        EXPECT_NE(pieces[1].find(" <curl.library> OpenCount 1 Parent 0\n"), std::string::npos);
        EXPECT_EQ(pieces[2], "LIB_Expunge: set LIBF_DELEXP\n");
    }
    EXPECT_TRUE(shared->LibNode.lib_Flags & LIBF_DELEXP);
    EXPECT_TRUE(LibraryIsLoaded("curl.library"));
    DebugCapture capture;
    CloseLibrary(base);
    // The shared base has been freed by now, so the check goes by name and not through the pointer
    // taken earlier.
    EXPECT_FALSE(LibraryIsLoaded("curl.library"));
    /* the close's steps, in order */
    const char *steps[] = {"LIB_Close: 0x", "LIB_Expunge: LibBase 0x", "uninitdata\n", "LIB_Close: LIBF_DELEXP set\n",
                           "LIB_Expunge: LibBase 0x", "LIB_Expunge: remove the library\n",
                           "LIB_Expunge: free the library\n", "LIB_Expunge: return Segment 0x", "LIB_Close: done\n"};
    // The expunge's LibBase line comes twice: once before uninitdata, with the open count at 0,
    // and again after the close has found LIBF_DELEXP set, which leads on to the removal.
    std::vector<std::string> pieces = capture.Pieces();
    // The sizes must agree before the loop, which indexes the expected steps by the number of
    // captured pieces.
    ASSERT_EQ(pieces.size(), sizeof steps / sizeof steps[0]);
    for (size_t i = 0; i < pieces.size(); ++i)
        EXPECT_EQ(pieces[i].rfind(steps[i], 0), 0u) << pieces[i];
    EXPECT_NE(pieces[1].find("OpenCount 0"), std::string::npos);
}

TEST(CurlFrame, WithoutAnExpungeTheLastCloseLeavesTheLibraryLoaded)
{
    LoadOnce();
    EXPECT_TRUE(LibraryIsLoaded("curl.library"));
    EXPECT_EQ(SharedBase()->LibNode.lib_OpenCnt, 0);
}

TEST(CurlFrame, ANewTaskClearsTheExpungeRequestAndAReopenDoesNot)
{
    struct Library *base = OpenLibrary("curl.library", 0);
    ASSERT_NE(base, nullptr);
    struct LibBase *shared = SharedBase();
    RemLibrary(&shared->LibNode);
    EXPECT_TRUE(shared->LibNode.lib_Flags & LIBF_DELEXP);
    // A second open by the same task only raises the count of the base it already has, so the
    // pending expunge stands. The open by a new task further down is what withdraws it.
    struct Library *again = OpenLibrary("curl.library", 0);
    EXPECT_TRUE(shared->LibNode.lib_Flags & LIBF_DELEXP);
    OpenTask other;
    other.Start("newcomer");
    struct Library *theirs = other.opened.get_future().get();
    ASSERT_NE(theirs, nullptr);
    EXPECT_FALSE(shared->LibNode.lib_Flags & LIBF_DELEXP);
    other.Finish();
    CloseLibrary(again);
    CloseLibrary(base);
    // Both closes are needed to bring this task's count from 2 to 0. As the flag was cleared, the
    // last one leaves the library loaded.
    EXPECT_TRUE(LibraryIsLoaded("curl.library"));
}

/* Each way a first open can fail: NULL, the shared count and the host's memory and
 * mappings as before, and the trace that tells the path. */
struct OpenFailure {
    const char *name;
    std::function<void()> arrange;
    std::function<void()> undo;
    // False only for the row where the base itself cannot be allocated, since there is then no
    // instance to undo.
    bool uninitdata; /* the path runs uninitdata */
    // Text that must appear somewhere in the trace, or nullptr where the row asks for none.
    const char *trace;
};

TEST(CurlFrame, EveryFailedFirstOpenLeavesNothingBehind)
{
    // HostFailAllocationAfter(0) fails the very first allocation, the base's; with 1 that one
    // succeeds and the next, the allocator record's, fails; -1 ends the failing.
    const OpenFailure failures[] = {
        {"no memory for the base", [] { HostFailAllocationAfter(0); }, [] { HostFailAllocationAfter(-1); }, false,
         nullptr},
        {"no dos.library", [] { HostRefuseLibrary("dos.library", TRUE); },
         [] { HostRefuseLibrary("dos.library", FALSE); }, true, nullptr},
        {"no poolkeep.library", [] { HostRefuseLibrary("poolkeep.library", TRUE); },
         [] { HostRefuseLibrary("poolkeep.library", FALSE); }, true, nullptr},
        {"the allocator record fails", [] { HostFailAllocationAfter(1); }, [] { HostFailAllocationAfter(-1); }, true,
         nullptr},
        {"no bsdsocket.library", [] { HostRefuseLibrary("bsdsocket.library", TRUE); },
         [] { HostRefuseLibrary("bsdsocket.library", FALSE); }, true,
         "Requester \"startup message\": Need version 0 of bsdsocket.library [Abort]\n"},
        {"SocketBaseTagList fails", [] { HostFailSocketBaseTags(TRUE); }, [] { HostFailSocketBaseTags(FALSE); }, true,
         nullptr},
        {"no usergroup.library", [] { HostRefuseLibrary("usergroup.library", TRUE); },
         [] { HostRefuseLibrary("usergroup.library", FALSE); }, true,
         "Requester \"startup message\": Need version 0 of usergroup.library [Abort]\n"},
    };
    LoadOnce();
    for (const OpenFailure &failure : failures) {
        SCOPED_TRACE(failure.name);
        // Taken anew for each row, so that something left behind is reported under the row that
        // caused it and not under all later ones.
        const HostFigures before = TakeHostFigures();
        DebugCapture capture;
        failure.arrange();
        struct Library *base = OpenLibrary("curl.library", 0);
        // Undone straight after the open, before the checks ask the host for anything more.
        failure.undo();
        EXPECT_EQ(base, nullptr);
        EXPECT_EQ(SharedBase()->LibNode.lib_OpenCnt, 0);
        EXPECT_TRUE(TakeHostFigures() == before);
        const std::string text = capture.Text();
        EXPECT_EQ(text.find("uninitdata\n") != std::string::npos, failure.uninitdata) << text;
        if (failure.trace != nullptr) {
            EXPECT_NE(text.find(failure.trace), std::string::npos) << text;
        }
    }
    // With every refusal lifted an open must succeed again, which shows that no failed one left
    // the shared base unusable.
    struct Library *base = OpenLibrary("curl.library", 0);
    EXPECT_NE(base, nullptr);
    CloseLibrary(base);
}

/* Without an output stream and with neither a console window nor NIL: to be had, the
 * descriptors' constructor fails, the streams' is never called, and every destructor
 * runs on the half-made set-up. */
TEST(CurlFrame, AFailingDescriptorConstructorFailsTheOpenAndLeavesNothingBehind)
{
    LoadOnce();
    const HostFigures before = TakeHostFigures();
    // Starts as a value that is neither NULL nor a real base, so that NULL afterwards proves that
    // the open ran and failed.
    struct Library *base = reinterpret_cast<struct Library *>(1);
    RunInTask("no output", [&] {
        // The selected output belongs to the running task, so a task made for this purpose can
        // lose its stream without touching the test's own.
        SelectOutput(0);
        HostRefuseOpen("CON:", TRUE);
        HostRefuseOpen("NIL:", TRUE);
        base = OpenLibrary("curl.library", 0);
        HostRefuseOpen("CON:", FALSE);
        HostRefuseOpen("NIL:", FALSE);
        EXPECT_EQ(GetConsoleTask(), nullptr);
    });
    EXPECT_EQ(base, nullptr);
    EXPECT_TRUE(TakeHostFigures() == before);
    EXPECT_EQ(SharedBase()->LibNode.lib_OpenCnt, 0);
}

TEST(CurlFrame, EveryTaskOpensBsdsocketLibraryForItself)
{
    struct Library *socketBase = OpenLibrary("bsdsocket.library", 0);
    ASSERT_NE(socketBase, nullptr);
    struct Library *master = &reinterpret_cast<struct SocketBase *>(socketBase)->Master->LibNode;
    CloseLibrary(socketBase);
    // The count is read once this test's own open is closed, and the figures below are relative to
    // it: two tasks with curl.library open give idle + 2, one gives idle + 1. Other holders of
    // bsdsocket.library therefore do not disturb the result.
    const UWORD idle = master->lib_OpenCnt;
    OpenTask other;
    other.Start("sockets");
    ASSERT_NE(other.opened.get_future().get(), nullptr);
    struct Library *mine = OpenLibrary("curl.library", 0);
    EXPECT_EQ(master->lib_OpenCnt, idle + 2);
    other.Finish();
    EXPECT_EQ(master->lib_OpenCnt, idle + 1);
    CloseLibrary(mine);
    EXPECT_EQ(master->lib_OpenCnt, idle);
}

} // namespace
