/* What the runtime of an instance gives its task: the task's own streams as stdin,
 * stdout and stderr, a console window when the task has no output, and I/O that a break
 * signal does not interrupt. */
#include <gtest/gtest.h>

#include <dos/dos.h>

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
