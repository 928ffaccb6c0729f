/* Consoles, the socket library's per-opener bases and the requester. */
#include <gtest/gtest.h>

#include <string>

#include <dos/dos.h>
#include <hostos/hostos.h>
#include <intuition/intuition.h>
#include <libraries/bsdsocket.h>

#include "debug_capture.h"

namespace {

// Checks consoles, the socket library's bases and the requester mainly through the text they leave
// on the debug channel, which a DebugCapture collects while it is in scope. The console tests
// follow handles from Open to Close, including a window that outlives its own handle. The refusal
// and failure switches are state shared beyond one call, so each test that sets one also clears
// it.
TEST(Consoles, AWindowOpensOnFirstUseAndShowsItsOutputOnTheDebugChannel)
{
    DebugCapture capture;
    BPTR window = Open("CON:10/20/300/100/Title/AUTO/CLOSE", MODE_NEWFILE);
    ASSERT_NE(window, 0u);
    // Opening the handle alone announces nothing. The first Write produces both the opening line
    // and its own output, while the Read and Seek that follow add no text.
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(Write(window, "hi\n", 3), 3);
    char byte;
    EXPECT_EQ(Read(window, &byte, 1), 0);
    EXPECT_EQ(Seek(window, 0, OFFSET_BEGINNING), -1);
    EXPECT_EQ(capture.Text(), "Console window \"Title\" opens at 10/20/300/100\nConsole \"Title\": hi\n");
    EXPECT_TRUE(Close(window));
}

TEST(Consoles, StarIsTheTasksConsoleWindowWhileItIsSetAndNilSwallowsEverything)
{
    BPTR window = Open("CON:0/0/100/50/Mine", MODE_NEWFILE);
    ASSERT_NE(ConsoleOf(window), nullptr);
    EXPECT_EQ(SetConsoleTask(ConsoleOf(window)), nullptr);
    BPTR star = Open("*", MODE_NEWFILE);
    EXPECT_EQ(ConsoleOf(star), ConsoleOf(window));
    // SetConsoleTask hands back the previous setting, here the window that was set above. The star
    // handle was opened before this, so it stays on the window.
    EXPECT_EQ(SetConsoleTask(nullptr), ConsoleOf(window));
    EXPECT_TRUE(Close(window));
    {
        DebugCapture capture; /* the window lives on with the handle on it */
        EXPECT_EQ(Write(star, "x", 1), 1);
        EXPECT_NE(capture.Text().find("Console \"Mine\": x"), std::string::npos);
    }
    EXPECT_TRUE(Close(star));
    // With no console task set, "*" still opens, but the handle has no console window behind it.
    BPTR terminal = Open("*", MODE_NEWFILE);
    EXPECT_NE(terminal, 0u);
    EXPECT_EQ(ConsoleOf(terminal), nullptr);
    EXPECT_TRUE(Close(terminal));
    BPTR nil = Open("NIL:", MODE_NEWFILE);
    EXPECT_EQ(Write(nil, "gone", 4), 4);
    // The handle variable itself serves as the buffer. A read of 0 bytes leaves it untouched, so
    // Close below still gets the right handle.
    EXPECT_EQ(Read(nil, &nil, 1), 0);
    EXPECT_TRUE(Close(nil));
}

TEST(Consoles, RefusedPrefixesFailTheirOpens)
{
    // Set as "con:" and lifted as "CON:", the refusal ignores case. It stays in force until it is
    // lifted.
    HostRefuseOpen("con:", TRUE);
    HostRefuseOpen("*", TRUE);
    EXPECT_EQ(Open("CON:0/0/1/1/x", MODE_NEWFILE), 0u);
    EXPECT_EQ(Open("*", MODE_NEWFILE), 0u);
    HostRefuseOpen("CON:", FALSE);
    HostRefuseOpen("*", FALSE);
    BPTR window = Open("CON:0/0/1/1/x", MODE_NEWFILE);
    EXPECT_NE(window, 0u);
    Close(window);
}

TEST(SocketLibrary, EveryOpenGetsABaseOfItsOwnThatTakesTheErrorVariablesAndTheLogTag)
{
    struct Library *first = OpenLibrary("bsdsocket.library", 0);
    struct Library *second = OpenLibrary("bsdsocket.library", 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    struct SocketBase *master = reinterpret_cast<struct SocketBase *>(first)->Master;
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(reinterpret_cast<struct SocketBase *>(second)->Master, master);
    EXPECT_EQ(master->LibNode.lib_OpenCnt, 2);
    // A base handed to an opener cannot itself be opened. The count reaching 0 after two closes
    // shows that this attempt was not counted.
    EXPECT_EQ(LibCallOpen(first, 0), nullptr);
    LONG error = 0, hostError = 0;
    char tag[] = "tag";
    struct TagItem tags[] = {{SBTC_ERRNOLONGPTR, (IPTR)&error},
                             {SBTC_HERRNOLONGPTR, (IPTR)&hostError},
                             {SBTC_LOGTAGPTR, (IPTR)tag},
                             {TAG_DONE, 0}};
    EXPECT_EQ(SocketBaseTagList(first, tags), 0u);
    auto *mine = reinterpret_cast<struct SocketBase *>(first);
    EXPECT_EQ(mine->ErrnoPtr, &error);
    EXPECT_EQ(mine->HErrnoPtr, &hostError);
    EXPECT_EQ(mine->LogTag, tag);
    EXPECT_EQ(reinterpret_cast<struct SocketBase *>(second)->ErrnoPtr, nullptr);
    struct TagItem unknown[] = {{SBTC_LOGTAGPTR, (IPTR)tag}, {TAG_USER + 7, 0}, {TAG_DONE, 0}};
    // A result above 0 is the position, counted from 1, of the tag that failed: the unknown one is
    // second. The forced failure below reports 1, the first tag.
    EXPECT_EQ(SocketBaseTagList(second, unknown), 2u);
    HostFailSocketBaseTags(TRUE);
    EXPECT_EQ(SocketBaseTagList(second, tags), 1u);
    HostFailSocketBaseTags(FALSE);
    CloseLibrary(second);
    CloseLibrary(first);
    EXPECT_EQ(master->LibNode.lib_OpenCnt, 0);
}

TEST(Requester, ShowsItsTitleTextAndButtonsOnTheDebugChannelAndAnswersTheLastButton)
{
    DebugCapture capture;
    const struct EasyStruct request = {sizeof(struct EasyStruct), 0, "startup message", "Need version %.10ld of %.32s",
                                       "Abort"};
    // 0 stands for the last button, here the only one. The LONG cast matches the 32 bits that %ld
    // reads, and the precision of 10 does not pad the number, so 4 prints as "4".
    EXPECT_EQ(EasyRequest(nullptr, &request, nullptr, (LONG)4, "bsdsocket.library"), 0);
    EXPECT_EQ(capture.Text(), "Requester \"startup message\": Need version 4 of bsdsocket.library [Abort]\n");
}

} // namespace
