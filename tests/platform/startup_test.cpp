/* What the environment chooses at start-up: refused libraries and the debug sink. Runs
 * only in the test entry that sets the variables (see CMakeLists.txt). */
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <hostos/hostos.h>

#include "child_process.h"

namespace {

// Checks the effect of HOSTOS_REFUSE and HOSTOS_DEBUG, and skips each test unless both are set.
// The first test tries to open libraries and reads debug output back from the chosen file. The
// second finds the descriptor that is open on this file and puts a pipe without a reader in its
// place, then looks at what the write did to SIGPIPE.
TEST(StartUp, VariablesRefuseLibrariesAndChooseTheDebugFile)
{
    const char *debugFile = getenv("HOSTOS_DEBUG");
    if (getenv("HOSTOS_REFUSE") == nullptr || debugFile == nullptr || *debugFile == '\0')
        GTEST_SKIP() << "runs in the platform_startup_variables entry";

    EXPECT_EQ(OpenLibrary("locale.library", 0), nullptr);
    EXPECT_EQ(OpenLibrary("testauto.library", 0), nullptr) << "names compare without case";
    struct Library *dos = OpenLibrary("dos.library", 0);
    EXPECT_NE(dos, nullptr) << "only the listed names are refused";
    CloseLibrary(dos);
    HostRefuseLibrary("locale.library", FALSE);
    struct Library *locale = OpenLibrary("locale.library", 0);
    EXPECT_NE(locale, nullptr);
    CloseLibrary(locale);

    // Empties the file first, so that the comparison below sees this one line only.
    std::ofstream(debugFile, std::ios::trunc).close();
    NewRawDoFmt("to the file %ld\n", RAWFMTFUNC_SERIAL, nullptr, 7);
    std::stringstream contents;
    contents << std::ifstream(debugFile).rdbuf();
    EXPECT_EQ(contents.str(), "to the file 7\n");
}

/* The descriptor of this process that is open on path, or -1. */
int DescriptorOpenOn(const char *path)
{
    char wanted[PATH_MAX];
    // The links under /proc/self/fd hold resolved absolute names, so path must be resolved the
    // same way before comparing. A file that does not exist gives -1.
    if (realpath(path, wanted) == nullptr)
        return -1;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        // readlink adds no terminator; the spare byte kept in target takes it before strcmp runs.
        if (n > 0 && (target[n] = '\0', strcmp(target, wanted) == 0))
            return fd;
    }
    return -1;
}

TEST(StartUp, ADebugSinkWithoutReaderLosesThePieceNotTheProgram)
{
    const char *debugFile = getenv("HOSTOS_DEBUG");
    if (getenv("HOSTOS_REFUSE") == nullptr || debugFile == nullptr || *debugFile == '\0')
        GTEST_SKIP() << "runs in the platform_startup_variables entry";
    NewRawDoFmt("%s", RAWFMTFUNC_SERIAL, nullptr, ""); /* the sink is open */
    const int sink = DescriptorOpenOn(debugFile);
    ASSERT_GE(sink, 0);
    EXPECT_EQ(ComplaintsOfAChild([sink]() -> std::string {
                  int ends[2];
                  // Puts the pipe's write end under the sink's descriptor number, so later debug
                  // output goes into the pipe.
                  if (pipe(ends) != 0 || dup2(ends[1], sink) < 0)
                      return "no pipe";
                  close(ends[0]); /* the sink's reader has gone */
                  NewRawDoFmt("into a closed pipe %ld\n", RAWFMTFUNC_SERIAL, nullptr, 1);
                  sigset_t pending;
                  sigpending(&pending);
                  // A write to a pipe without a reader raises SIGPIPE; if it were blocked and not
                  // consumed, it would stay pending.
                  if (sigismember(&pending, SIGPIPE))
                      return "a SIGPIPE was left pending";
                  struct sigaction disposition;
                  sigaction(SIGPIPE, nullptr, &disposition);
                  return disposition.sa_handler == SIG_DFL ? "" : "SIGPIPE's disposition changed";
              }),
              "");
}

} // namespace
