/* dos: assigns, the paths they allow, and file streams. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <dos/dos.h>
#include <hostos/hostos.h>

#include "child_process.h"

namespace {

// Checks that volume names reach host files only inside their assign, and that handles opened on
// those files read, write, seek and report errors as expected. The fixture builds a fresh
// temporary tree for each test and points the assign TestVol at its vol folder, while a file
// beside that folder stands for what must stay out of reach. Tests open names through the assign
// and compare results with the host's own view of the same tree. DosBuffered, further down, reuses
// the tree for buffered reads. The tests outside the fixture cover standard streams, default
// assigns and object allocation, and need no tree.
class Dos : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/hostos-dos-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(mkdir((root + "/vol").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/vol/sub").c_str(), 0755), 0);
        // The temporary stream is closed at the end of the statement, so the contents are in the
        // file before a test opens it.
        std::ofstream(root + "/vol/hello.txt") << "hello, world";
        std::ofstream(root + "/secret.txt") << "outside";
        // Three links with different outcomes: escape is a file link out of the assign, inner is a
        // relative link that stays within it, and sub/up is a folder link back to the root, so
        // that a path can leave through a middle component.
        ASSERT_EQ(symlink((root + "/secret.txt").c_str(), (root + "/vol/escape").c_str()), 0);
        ASSERT_EQ(symlink("hello.txt", (root + "/vol/inner").c_str()), 0);
        ASSERT_EQ(symlink(root.c_str(), (root + "/vol/sub/up").c_str()), 0);
        HostSetAssign("TestVol", (root + "/vol").c_str());
    }
    void TearDown() override
    {
        HostSetAssign("TestVol", nullptr);
        // rm removes symbolic links without following them, so sub/up, which points back at the
        // root, causes no loop.
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // Gives the host's canonical form of a path, or an empty string if it can't be resolved.
    // Expected paths go through it because the temporary folder may itself be reached through a
    // link.
    std::string Real(const std::string &path)
    {
        char buffer[PATH_MAX];
        return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
    }
    std::string root;
};

TEST_F(Dos, NamesMapIntoTheAssignCaseInsensitively)
{
    char path[PATH_MAX];
    ASSERT_TRUE(HostResolvePath("testvol:hello.txt", path, sizeof path));
    EXPECT_EQ(std::string(path), Real(root + "/vol/hello.txt"));
    ASSERT_TRUE(HostResolvePath("TESTVOL:sub/../hello.txt", path, sizeof path)) << "'..' that stays inside is fine";
    EXPECT_EQ(std::string(path), Real(root + "/vol/hello.txt"));
    ASSERT_TRUE(HostResolvePath("TestVol:inner", path, sizeof path)) << "a link that stays inside is fine";
    ASSERT_TRUE(HostResolvePath("TestVol:new.txt", path, sizeof path)) << "a file that does not exist yet";
    // realpath fails on a file that does not exist, so only the folder is resolved and the new
    // name is appended.
    EXPECT_EQ(std::string(path), Real(root + "/vol") + "/new.txt");
    EXPECT_FALSE(HostResolvePath("TestVol:hello.txt", path, 8)) << "too small a buffer";
}

TEST_F(Dos, NamesThatLeaveTheAssignOrHaveNoVolumeFail)
{
    // The escaping MODE_OLDFILE names lead to files that exist on the host, so a missing check
    // would show up as a successful open and not as another kind of failure. For example
    // sub/../../secret.txt goes down one level and up two, ending beside vol.
    struct Case {
        const char *name;
        LONG mode;
        LONG error;
    } cases[] = {
        {"NoSuchVolume:hello.txt", MODE_OLDFILE, ERROR_DEVICE_NOT_MOUNTED},
        {"TestVol:/etc/passwd", MODE_OLDFILE, ERROR_INVALID_COMPONENT_NAME},
        {"TestVol:../secret.txt", MODE_OLDFILE, ERROR_INVALID_COMPONENT_NAME},
        {"TestVol:sub/../../secret.txt", MODE_OLDFILE, ERROR_INVALID_COMPONENT_NAME},
        {"TestVol:escape", MODE_OLDFILE, ERROR_INVALID_COMPONENT_NAME},
        {"TestVol:sub/up/secret.txt", MODE_OLDFILE, ERROR_INVALID_COMPONENT_NAME},
        {"TestVol:../created.txt", MODE_NEWFILE, ERROR_INVALID_COMPONENT_NAME},
        {"TestVol:sub/up/created.txt", MODE_NEWFILE, ERROR_INVALID_COMPONENT_NAME},
        {"TestVol:missing.txt", MODE_OLDFILE, ERROR_OBJECT_NOT_FOUND},
        {"TestVol:nofolder/new.txt", MODE_NEWFILE, ERROR_OBJECT_NOT_FOUND},
        {"TestVol:sub", MODE_OLDFILE, ERROR_OBJECT_WRONG_TYPE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Open(c.name, c.mode), 0u) << c.name;
        // IoErr is read straight after the Open it belongs to, before another call can replace the
        // error.
        EXPECT_EQ(IoErr(), c.error) << c.name;
    }
    // Both MODE_NEWFILE escapes, through .. and through sub/up, would create this same file, so
    // one check covers the two.
    EXPECT_NE(access((root + "/created.txt").c_str(), F_OK), 0) << "nothing was created outside";
    char path[PATH_MAX];
    EXPECT_FALSE(HostResolvePath("TestVol:../secret.txt", path, sizeof path));
}

TEST_F(Dos, ReadWriteAndSeekOnAFile)
{
    BPTR file = Open("TestVol:data.bin", MODE_NEWFILE);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(Write(file, "0123456789", 10), 10);
    // The position runs on from here: the write left it at 10, this seek sets 2, reading three
    // bytes gives 5, two before the end is 8, and reading the last two bytes gives 10 again.
    EXPECT_EQ(Seek(file, 2, OFFSET_BEGINNING), 10) << "Seek returns the old position";
    char buffer[16] = {};
    EXPECT_EQ(Read(file, buffer, 3), 3);
    EXPECT_STREQ(buffer, "234");
    EXPECT_EQ(Seek(file, -2, OFFSET_END), 5);
    EXPECT_EQ(Read(file, buffer, 16), 2);
    // Only two bytes are new; the third still holds the 4 of the earlier read, so the comparison
    // is limited to two characters.
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(Read(file, buffer, 16), 0) << "end of file";
    EXPECT_EQ(Seek(file, -4, OFFSET_CURRENT), 10);
    EXPECT_EQ(Seek(file, 0, OFFSET_CURRENT), 6);

    // The file is 10 bytes long and the position is 6 at this point; both bad seeks, beyond the
    // end and before the start, must leave it there.
    EXPECT_EQ(Seek(file, 11, OFFSET_BEGINNING), -1) << "past the end";
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(Seek(file, -1, OFFSET_BEGINNING), -1);
    EXPECT_EQ(Seek(file, 0, OFFSET_CURRENT), 6) << "a failed seek leaves the position";
    EXPECT_TRUE(Close(file));

    BPTR again = Open("testvol:data.bin", MODE_OLDFILE);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(Read(again, buffer, 16), 10);
    Close(again);
    BPTR truncated = Open("TestVol:data.bin", MODE_NEWFILE);
    // A result of 0 and not -1 also shows that a handle opened with MODE_NEWFILE can be read.
    EXPECT_EQ(Read(truncated, buffer, 16), 0) << "MODE_NEWFILE truncates";
    Close(truncated);
    BPTR kept = Open("TestVol:hello.txt", MODE_READWRITE);
    EXPECT_EQ(Read(kept, buffer, 5), 5) << "MODE_READWRITE keeps the contents";
    Close(kept);
    EXPECT_TRUE(Close(0));
}

TEST_F(Dos, ReadOnlyFilesOpenForReading)
{
    ASSERT_EQ(chmod((root + "/vol/hello.txt").c_str(), 0444), 0);
    // A privileged user passes the write check in spite of mode 0444, and the test would then
    // prove nothing about files that can't be written.
    if (access((root + "/vol/hello.txt").c_str(), W_OK) == 0)
        GTEST_SKIP() << "running as a user who may write anything";
    BPTR file = Open("TestVol:hello.txt", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    char buffer[5];
    EXPECT_EQ(Read(file, buffer, 5), 5);
    Close(file);
}

TEST(DosStreams, StandardStreamsPerTaskAndSelect)
{
    BPTR input = Input(), output = Output(), error = ErrorOutput();
    EXPECT_NE(input, 0u);
    EXPECT_NE(output, 0u);
    EXPECT_NE(error, 0u);
    EXPECT_TRUE(Close(output)) << "closing a standard stream is harmless";
    EXPECT_EQ(Write(output, "", 0), 0) << "and it still works";

    // Each Select call returns the stream it replaces. Error is selected and then output is put
    // back, so the test ends with the selection it began with; the last two calls select what is
    // already selected.
    EXPECT_EQ(SelectOutput(error), output);
    EXPECT_EQ(Output(), error);
    EXPECT_EQ(SelectOutput(output), error);
    EXPECT_EQ(SelectInput(input), input);
    EXPECT_EQ(SelectErrorOutput(error), error);
}

/* The host's descriptors 1 and 2 on a pipe whose reader has gone, as under a shell whose
 * next program in the pipeline ended: a Write to the standard streams or to the terminal
 * ("*") fails and the process lives, whether the thread had SIGPIPE blocked or not, and
 * whether one was already pending for it; its mask, pending signals and SIGPIPE's
 * disposition are as they were. */
TEST(DosStreams, WritesToAPipeWithoutReaderFailWithoutSigpipe)
{
    // The lambda gives up descriptors 1 and 2, where test messages would normally go, so it
    // collects its findings in a string and returns them. An empty string means that all nine
    // combinations of three writers and three signal states passed.
    const std::string complaints = ComplaintsOfAChild([]() -> std::string {
        int ends[2];
        // With the read end closed, a write to either descriptor fails with EPIPE and raises
        // SIGPIPE, whose default action ends the process.
        if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0 ||
            dup2(ends[1], STDERR_FILENO) < 0)
            return "no pipe on descriptors 1 and 2";
        close(ends[1]);
        struct sigaction dispositionBefore;
        // A null new action only reads the current disposition, which is kept for comparison after
        // each Write.
        sigaction(SIGPIPE, nullptr, &dispositionBefore);
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        const BPTR terminal = Open("*", MODE_NEWFILE);
        const struct {
            const char *name;
            BPTR file;
        } writers[] = {{"Output()", Output()}, {"ErrorOutput()", ErrorOutput()}, {"\"*\"", terminal}};
        enum Before { kUnblocked, kBlocked, kBlockedAndPending };
        std::string complaints;
        for (const auto &writer : writers)
            for (Before before : {kUnblocked, kBlocked, kBlockedAndPending}) {
                const std::string where = std::string(writer.name) + " with SIGPIPE " +
                                          (before == kUnblocked ? "unblocked"
                                           : before == kBlocked ? "blocked"
                                                                : "pending") +
                                          ": ";
                // Blocking has to come before the signal is raised below; an unblocked SIGPIPE
                // with its default action would end the process at once.
                if (before != kUnblocked)
                    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
                if (before == kBlockedAndPending)
                    pthread_kill(pthread_self(), SIGPIPE);
                if (Write(writer.file, "lost\n", 5) != -1)
                    complaints += where + "the Write did not fail\n";
                if (IoErr() != ERROR_OBJECT_NOT_FOUND)
                    complaints += where + "IoErr " + std::to_string(IoErr()) + "\n";
                sigset_t mask, pending;
                // With a null set this call changes nothing and only fetches the mask.
                pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                sigpending(&pending);
                if ((sigismember(&mask, SIGPIPE) == 1) != (before != kUnblocked))
                    complaints += where + "the thread's mask changed\n";
                // A SIGPIPE may be pending only where the test raised it. One in the other two
                // states was left by the Write; none in the third means the Write consumed a
                // signal that was not its own.
                if ((sigismember(&pending, SIGPIPE) == 1) != (before == kBlockedAndPending))
                    complaints += where + "a SIGPIPE was left pending or the program's own was taken\n";
                struct sigaction disposition;
                sigaction(SIGPIPE, nullptr, &disposition);
                if (disposition.sa_handler != dispositionBefore.sa_handler ||
                    disposition.sa_flags != dispositionBefore.sa_flags)
                    complaints += where + "SIGPIPE's disposition changed\n";
                const struct timespec now = {0, 0};
                // Takes any pending SIGPIPE without waiting, as the timeout is zero. This must
                // happen before the unblocking below, which would otherwise deliver the signal and
                // end the process. It also gives the next round a clean start.
                while (sigtimedwait(&pipeOnly, nullptr, &now) == SIGPIPE) {
                }
                pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
            }
        Close(terminal);
        return complaints;
    });
    EXPECT_EQ(complaints, "");
}

TEST(DosAssigns, DefaultsAndOverrides)
{
    /* Under ctest HOSTOS_LIBS names the build's library folder; run by hand the program
     * finds that folder itself. Either way volume names compare without case. */
    ASSERT_NE(HostGetAssign("LIBS"), nullptr);
    EXPECT_STREQ(HostGetAssign("libs"), HostGetAssign("LIBS"));
    // The exact value can be compared only when the variable is set; otherwise the folder depends
    // on where the program was built.
    if (const char *libs = getenv("HOSTOS_LIBS")) {
        EXPECT_STREQ(HostGetAssign("LIBS"), libs);
    }
    ASSERT_NE(HostGetAssign("PROGDIR"), nullptr);
    char program[PATH_MAX];
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(length, 0);
    program[length] = '\0';
    // Relies on the test executable being called platform_tests; renaming it breaks this check.
    // PROGDIR is expected without a trailing slash.
    EXPECT_EQ(std::string(HostGetAssign("PROGDIR")) + "/platform_tests", program);
    // The default below PROGDIR is checked only when the environment does not set this folder; the
    // same goes for the fonts.
    if (getenv("HOSTOS_ENV") == nullptr) {
        EXPECT_EQ(std::string(HostGetAssign("ENV")), std::string(HostGetAssign("PROGDIR")) + "/env");
    }
    if (getenv("HOSTOS_FONTS") == nullptr) {
        EXPECT_EQ(std::string(HostGetAssign("Fonts")), std::string(HostGetAssign("PROGDIR")) + "/fonts");
    }
    EXPECT_EQ(HostGetAssign("Nothing"), nullptr);
}

} // namespace

namespace {

class DosBuffered : public Dos {
  protected:
    // Writes the file and opens it for the test. The writing stream is closed before Open runs, so
    // the handle sees the full contents.
    BPTR OpenWith(const std::string &contents)
    {
        std::ofstream(root + "/vol/text.txt", std::ios::binary) << contents;
        return Open("TestVol:text.txt", MODE_OLDFILE);
    }
};

TEST_F(DosBuffered, FGetsReadsLinesAndSplitsLongOnes)
{
    BPTR file = OpenWith("one\n\nlong line here\nlast");
    ASSERT_NE(file, 0u);
    char line[8];
    // Eight bytes hold seven characters and the terminator, so the 15 characters of the long line,
    // newline included, arrive as 7, 7 and 1. The last line has no newline and is still returned.
    const char *expected[] = {"one\n", "\n", "long li", "ne here", "\n", "last"};
    for (const char *want : expected) {
        ASSERT_EQ(FGets(file, line, sizeof line), line) << want;
        EXPECT_STREQ(line, want);
    }
    EXPECT_EQ(FGets(file, line, sizeof line), nullptr) << "end of file";
    EXPECT_EQ(FGets(file, line, 1), nullptr) << "no room for a character";
    Close(file);
}

TEST_F(DosBuffered, BufferedReadsKeepThePositionForReadSeekAndWrite)
{
    BPTR file = OpenWith("first\nsecond\nthird\n");
    ASSERT_NE(file, 0u);
    char line[64];
    ASSERT_NE(FGets(file, line, sizeof line), nullptr);
    // FGets took the six bytes of the first line, so the handle must report 6 however much was
    // read into the buffer. The checks that follow mix buffered and direct calls, which must all
    // share this one position.
    EXPECT_EQ(Seek(file, 0, OFFSET_CURRENT), 6) << "the buffer read ahead; the handle did not";
    char bytes[7] = {};
    EXPECT_EQ(Read(file, bytes, 6), 6);
    EXPECT_STREQ(bytes, "second");
    EXPECT_EQ(Seek(file, 1, OFFSET_BEGINNING), 12);
    EXPECT_EQ(FRead(file, bytes, 1, 5), 5);
    EXPECT_EQ(std::string(bytes, 5), "irst\n");
    EXPECT_EQ(Seek(file, -5, OFFSET_CURRENT), 6) << "inside the buffer";
    EXPECT_EQ(FRead(file, bytes, 1, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "irst");
    EXPECT_EQ(Seek(file, 100, OFFSET_BEGINNING), -1) << "past the end";
    EXPECT_EQ(FRead(file, bytes, 1, 2), 2) << "the failed seek left the position";
    EXPECT_EQ(std::string(bytes, 2), "\ns");
    // The position is 7 here, after the newline and the s, so the S replaces the e of second and
    // leaves the handle at 8. The file keeps its 19 bytes.
    EXPECT_EQ(Write(file, "S", 1), 1) << "a write lands where the handle is";
    EXPECT_EQ(Seek(file, 0, OFFSET_BEGINNING), 8);
    char all[32] = {};
    EXPECT_EQ(FRead(file, all, 1, sizeof all), 19);
    EXPECT_STREQ(all, "first\nsScond\nthird\n");
    Close(file);
}

/* A pipe cannot be wound back: what FGets and FRead read ahead is what comes next, for
 * Read too; a Seek fails and a Write goes out, both leaving those bytes to be read. */
TEST_F(DosBuffered, APipeGivesEveryByteInOrderAfterBufferedReads)
{
    const std::string fifo = root + "/vol/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No writer exists yet, and Open must still return. The handle also writes to the pipe further
    // down. Being open for reading, it lets the write-only open that follows succeed without
    // waiting.
    BPTR file = Open("TestVol:pipe", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::string data; /* more than one buffer's worth */
    for (int i = 0; data.size() < 6000; i++)
        data += "line " + std::to_string(i) + "\n";
    // One thread both fills and drains the pipe, so everything written has to fit in it or the
    // test would block. Data, tail and guard come to about 22 KB, below the usual Linux capacity
    // of 64 KB.
    ASSERT_EQ(write(writer, data.data(), data.size()), (ssize_t)data.size());

    std::string got;
    char line[64], bytes[8];
    ASSERT_NE(FGets(file, line, sizeof line), nullptr);
    got += line;
    EXPECT_EQ(Read(file, bytes, 3), 3);
    got.append(bytes, 3);
    EXPECT_EQ(Seek(file, 0, OFFSET_CURRENT), -1);
    EXPECT_EQ(IoErr(), ERROR_SEEK_ERROR);
    EXPECT_EQ(Seek(file, 0, OFFSET_BEGINNING), -1);
    ASSERT_NE(FGets(file, line, sizeof line), nullptr);
    got += line;
    EXPECT_EQ(FRead(file, bytes, 1, 5), 5);
    got.append(bytes, 5);
    EXPECT_EQ(Write(file, "tail\n", 5), 5) << "into the pipe, behind what it holds";
    /* A handle that lost bytes would wait for more than the pipe holds: bytes behind the
     * tail let it read on and fail instead of hanging. */
    const std::string guard(16384, '#');
    ASSERT_EQ(write(writer, guard.data(), guard.size()), (ssize_t)guard.size());

    // Sized to exactly what is still owed, the data plus the five tail bytes less what was already
    // taken, so a correct handle never reaches the guard bytes.
    std::string rest(data.size() + 5 - got.size(), '\0');
    for (size_t at = 0; at < rest.size();) {
        // A Read may return fewer bytes than asked, for example just what is left in the buffer,
        // so the loop goes on until the string is full.
        const LONG n = Read(file, &rest[at], (LONG)(rest.size() - at));
        ASSERT_GT(n, 0) << "at " << got.size() + at;
        at += (size_t)n;
    }
    const std::string all = got + rest, want = data + "tail\n";
    // Both strings have the same length because of how rest was sized, so mismatch can't run past
    // the end of want. The result is the index of the first wrong byte, or the full length if
    // there is none.
    const size_t right = (size_t)(std::mismatch(all.begin(), all.end(), want.begin()).first - all.begin());
    EXPECT_EQ(right, want.size()) << "read from there: " << all.substr(right, 16);
    close(writer);
    Close(file);
}

TEST_F(DosBuffered, SeekSeesAFileThatAnotherHandleMadeLonger)
{
    BPTR reader = OpenWith("0123");
    BPTR writer = Open("TestVol:text.txt", MODE_READWRITE);
    ASSERT_NE(reader, 0u);
    ASSERT_NE(writer, 0u);
    EXPECT_EQ(Seek(reader, 6, OFFSET_BEGINNING), -1) << "past the end";
    EXPECT_EQ(Seek(writer, 0, OFFSET_END), 0);
    EXPECT_EQ(Write(writer, "456789", 6), 6);
    // The file has grown from 4 to 10 bytes through the other handle, so the reader must check
    // against the current length and not the one at its own Open. The old position is 0 because
    // the first seek failed.
    EXPECT_EQ(Seek(reader, 6, OFFSET_BEGINNING), 0) << "the longer file allows it now";
    char bytes[4] = {};
    EXPECT_EQ(FRead(reader, bytes, 1, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "6789");
    Close(writer);
    Close(reader);
}

TEST_F(DosBuffered, FReadCountsWholeBlocksAndReadsLargeRequestsDirectly)
{
    std::string data;
    for (int i = 0; i < 10000; i++)
        data += (char)('a' + i % 26);
    BPTR file = OpenWith(data);
    ASSERT_NE(file, 0u);
    char head[3];
    EXPECT_EQ(FRead(file, head, 3, 1), 1);
    std::string rest(data.size(), '\0');
    // Asks for 10000 bytes when 9997 are left. The count is 2499 blocks, or 9996 bytes, but the
    // odd last byte is stored as well, which is why the next line compares 9997 and the read after
    // it finds the end of the file.
    EXPECT_EQ(FRead(file, &rest[0], 4, 2500), 2499) << "9997 bytes are 2499 whole blocks";
    EXPECT_EQ(rest.substr(0, 9997), data.substr(3));
    EXPECT_EQ(FRead(file, head, 1, 3), 0) << "end of file";
    EXPECT_EQ(FRead(file, head, 0, 3), 0);
    Close(file);
}

TEST_F(DosBuffered, ExamineFHDescribesTheOpenFile)
{
    BPTR file = OpenWith(std::string(1234, 'x'));
    ASSERT_NE(file, 0u);
    auto *fib = static_cast<FileInfoBlock *>(AllocDosObject(DOS_FIB, nullptr));
    ASSERT_NE(fib, nullptr);
    EXPECT_EQ(fib->fib_Size, 0) << "a new block is cleared";
    ASSERT_TRUE(ExamineFH(file, fib));
    EXPECT_EQ(fib->fib_Size, 1234);
    // 1234 bytes fill two blocks of 512 and part of a third, which counts as a whole one.
    EXPECT_EQ(fib->fib_NumBlocks, 3);
    EXPECT_EQ(fib->fib_DirEntryType, ST_FILE);
    EXPECT_STREQ(fib->fib_FileName, "text.txt");
    // The protection bit works in reverse: a set bit denies reading, a clear one allows it.
    EXPECT_EQ(fib->fib_Protection & 0x8, 0) << "readable";
    /* Written just now: the date is today in days since 1978. */
    EXPECT_EQ(fib->fib_Date.ds_Days, (LONG)((time(nullptr) - 252460800) / 86400));
    FreeDosObject(DOS_FIB, fib);
    Close(file);
}

TEST_F(DosBuffered, ExamineFHRefusesAFileTooLargeForFibSize)
{
    // The size is one more than 2147483647, the largest value a signed 32-bit field can hold. Open
    // still succeeds; only ExamineFH has to refuse.
    ASSERT_EQ(truncate((root + "/vol/hello.txt").c_str(), 0x80000000LL), 0) << "a sparse file of 2 GiB";
    BPTR file = Open("TestVol:hello.txt", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    FileInfoBlock fib;
    EXPECT_FALSE(ExamineFH(file, &fib));
    EXPECT_EQ(IoErr(), ERROR_OBJECT_TOO_LARGE);
    Close(file);
}

TEST(DosObjects, AllocDosObjectKnowsItsTypesAndFailsCleanly)
{
    void *rdargs = AllocDosObject(DOS_RDARGS, nullptr);
    EXPECT_NE(rdargs, nullptr);
    FreeDosObject(DOS_RDARGS, rdargs);
    FreeDosObject(DOS_FIB, nullptr);
    EXPECT_EQ(AllocDosObject(99, nullptr), nullptr);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_WRONG_TYPE);
    // Makes the next allocation fail. The setting is undone right after the one call under test,
    // so it can't affect later allocations, and the error must still be readable afterwards.
    HostFailAllocationAfter(0);
    EXPECT_EQ(AllocDosObject(DOS_FIB, nullptr), nullptr);
    HostFailAllocationAfter(-1);
    EXPECT_EQ(IoErr(), ERROR_NO_FREE_STORE);
}

} // namespace
