/* What the runtime of an instance gives its task: the task's own streams as stdin,
 * stdout and stderr, a console window when the task has no output, I/O that a break
 * signal does not interrupt, and a write error, not SIGPIPE, from an output whose reader
 * has gone. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <dos/dos.h>

#include "child_process.h"
#include "curl_support.h"
#include "debug_capture.h"

namespace {

const char kContent[] = "written by libcurl's own writer\n";

/* A task whose output stream is a file fetches with libcurl's default writer (the
 * instance's stdout); what the file holds afterwards. beforeFetch runs in the task. */
std::string FetchToTaskOutput(const char *name, const std::function<void()> &beforeFetch)
{
    const std::string url = FileUrl(MakeTestFile(name, kContent));
    const std::string target = MakeTestFile(std::string(name) + "_output", "");
    RunInTask(name, [&] {
        BPTR file = Open(target.c_str(), MODE_NEWFILE);
        ASSERT_NE(file, 0u);
        SelectOutput(file);
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        beforeFetch();
        EXPECT_EQ(FetchFile(base, url, nullptr), CURLE_OK);
        CloseLibrary(base); /* the last close flushes and closes the instance's streams */
        SelectOutput(0);
        Close(file);
    });
    return ReadHostFile(target);
}

TEST(CurlRuntime, LibcurlsDefaultWriterWritesToTheTasksOwnOutputStream)
{
    EXPECT_EQ(FetchToTaskOutput("writer", [] {}), kContent);
}

TEST(CurlRuntime, ATaskWithoutOutputGetsAConsoleWindowOnFirstUseAndItsConsoleBack)
{
    const std::string url = FileUrl(MakeTestFile("console", kContent));
    RunInTask("no output", [&] {
        SelectOutput(0);
        SelectErrorOutput(0);
        DebugCapture capture;
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        EXPECT_NE(GetConsoleTask(), nullptr);
        EXPECT_EQ(capture.Text().find("Console window"), std::string::npos);
        EXPECT_EQ(FetchFile(base, url, nullptr), CURLE_OK);
        CloseLibrary(base);
        EXPECT_EQ(GetConsoleTask(), nullptr);
        const std::string text = capture.Text();
        EXPECT_NE(text.find("Console window \"Output\" opens at 10/10/320/80\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("Console \"Output\": ") + kContent), std::string::npos) << text;
    });
}

TEST(CurlRuntime, APendingBreakSignalDoesNotInterruptTheStreams)
{
    EXPECT_EQ(FetchToTaskOutput("break", [] { Signal(FindTask(nullptr), SIGBREAKF_CTRL_C); }), kContent);
}

/* A task whose output is the host's descriptor 1, a pipe whose reader has gone: libcurl's
 * default writer fails the transfer with its write error, and the process lives on. */
TEST(CurlRuntime, TheDefaultWriterIntoAPipeWithoutReaderFailsTheTransfer)
{
    std::string lines; /* more than the stream's buffer, in lines that each flush it */
    while (lines.size() < 64 * 1024)
        lines += kContent;
    const std::string url = FileUrl(MakeTestFile("closed_pipe", lines));
    const std::string complaints = ComplaintsOfAChild([&]() -> std::string {
        int ends[2];
        if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
            return "no pipe on descriptor 1";
        close(ends[1]);
        CURLcode result = CURLE_OK;
        RunInTask("closed pipe", [&] {
            struct Library *base = OpenLibrary("curl.library", 0);
            if (base == nullptr)
                return;
            result = FetchFile(base, url, nullptr);
            CloseLibrary(base);
        });
        return result == CURLE_WRITE_ERROR ? "" : std::string("the transfer gave ") + std::to_string(result);
    });
    EXPECT_EQ(complaints, "");
}

/* libcurl reads a cookie file and writes its jar through files it opens itself, which
 * join the instance's stream list and leave it again when libcurl closes them. */
TEST(CurlRuntime, FilesThatLibcurlOpensItselfReadAndWriteAsUsual)
{
    const std::string url = FileUrl(MakeTestFile("cookies_source", kContent));
    const std::string cookies =
        MakeTestFile("cookies_in", "# Netscape HTTP Cookie File\nexample.com\tFALSE\t/\tFALSE\t0\tflavour\toat\n");
    const std::string jar = MakeTestFile("cookies_jar", "");
    RunInTask("cookies", [&] {
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        CURL *handle = curllib::curl_easy_init(base);
        ASSERT_NE(handle, nullptr);
        curllib::curl_easy_setopt(base, handle, CURLOPT_URL, url.c_str());
        curllib::curl_easy_setopt(base, handle, CURLOPT_COOKIEFILE, cookies.c_str());
        curllib::curl_easy_setopt(base, handle, CURLOPT_COOKIEJAR, jar.c_str());
        std::string body;
        curllib::curl_easy_setopt(base, handle, CURLOPT_WRITEFUNCTION, &KeepBody);
        curllib::curl_easy_setopt(base, handle, CURLOPT_WRITEDATA, static_cast<void *>(&body));
        EXPECT_EQ(curllib::curl_easy_perform(base, handle), CURLE_OK);
        curllib::curl_easy_cleanup(base, handle);
        EXPECT_EQ(body, kContent);
        CloseLibrary(base);
    });
    EXPECT_NE(ReadHostFile(jar).find("example.com\tFALSE\t/\tFALSE\t0\tflavour\toat"), std::string::npos);
}

} // namespace
