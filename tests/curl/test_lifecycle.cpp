/* Instances under load and at the edges of a process's life: many tasks at once, a long
 * run of cycles in one task, a thread exit and a fork after an instance is gone, and a
 * process that ends with instances still open. Each test runs in a process of its own
 * (ctest) under an alarm, so a hang fails instead of stalling the run. */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define UNDER_ADDRESS_SANITIZER 1
/* What instances left open at the exit hold stays theirs: not a leak (per thread). */
#define KEEP_WHAT_FOLLOWS() __lsan_disable()
#else
#define UNDER_ADDRESS_SANITIZER 0
#define KEEP_WHAT_FOLLOWS() ((void)0)
#endif

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "curl_support.h"
#include "library_support.h"
#include "task_support.h"

namespace {

class CurlLifecycle : public ::testing::Test {
  protected:
    void SetUp() override { alarm(120); }
    void TearDown() override { alarm(0); }
};

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void OpenFetchClose(const std::string &url, const std::string &expected, std::atomic<int> *good)
{
    struct Library *base = OpenLibrary("curl.library", 0);
    if (base == nullptr)
        return;
    std::string body;
    if (FetchFile(base, url, &body) == CURLE_OK && body == expected && good != nullptr)
        ++*good;
    CloseLibrary(base);
}

TEST_F(CurlLifecycle, SixtyFourTasksOpenTransferAndCloseAtOnce)
{
    const std::string content(20000, 's');
    const std::string url = FileUrl(MakeTestFile("many", content));
    std::atomic<int> good{0};
    OpenFetchClose(url, content, &good); /* loads both libraries */
    const HostFigures before = TakeHostFigures();
    RunTasksAtOnce("transfer", 64, [&](int) { OpenFetchClose(url, content, &good); });
    EXPECT_EQ(good.load(), 65);
    EXPECT_EQ(AsLibBase(LibraryInSystemList("curl.library"))->LibNode.lib_OpenCnt, 0);
    EXPECT_TRUE(TakeHostFigures() == before);
}

TEST_F(CurlLifecycle, AThousandCyclesInOneTaskKeepMemoryFlat)
{
    const std::string url = FileUrl(MakeTestFile("cycles", "cycle"));
    RunInTask("cycles", [&] {
        std::atomic<int> good{0};
        for (int i = 0; i < 50; ++i)
            OpenFetchClose(url, "cycle", &good);
        const HostFigures before = TakeHostFigures();
        const long resident = ResidentKilobytes();
        for (int i = 0; i < 1000; ++i)
            OpenFetchClose(url, "cycle", &good);
        EXPECT_EQ(good.load(), 1050);
        EXPECT_TRUE(TakeHostFigures() == before);
        /* (the address sanitizer keeps freed host memory in quarantine) */
        if (!UNDER_ADDRESS_SANITIZER) {
            EXPECT_LT(ResidentKilobytes() - resident, 4096) << "kB more resident after 1000 cycles";
        }
    });
}

TEST_F(CurlLifecycle, AThreadExitAndAForkAfterAnInstanceIsGoneRunClean)
{
    const std::string url = FileUrl(MakeTestFile("gone", "gone"));
    std::atomic<int> good{0};
    std::thread user([&] {
        struct Library *base = OpenLibrary("curl.library", 0);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(curllib::curl_global_init(base, CURL_GLOBAL_ALL), CURLE_OK);
        std::string body;
        if (FetchFile(base, url, &body) == CURLE_OK)
            ++good;
        CloseLibrary(base); /* libcurl left initialised: the teardown cleans it up */
    });
    user.join();
    EXPECT_EQ(good.load(), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(good.load() == 1 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    /* and the library still works in a new instance */
    OpenFetchClose(url, "gone", &good);
    EXPECT_EQ(good.load(), 2);
}

TEST_F(CurlLifecycle, AProcessEndsCleanlyWithInstancesStillOpen)
{
    const std::string url = FileUrl(MakeTestFile("open", "open"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KEEP_WHAT_FOLLOWS();
        struct Library *mine = OpenLibrary("curl.library", 0);
        std::string body;
        bool fine = mine != nullptr && curllib::curl_global_init(mine, CURL_GLOBAL_ALL) == CURLE_OK &&
                    FetchFile(mine, url, &body) == CURLE_OK;
        for (int i = 0; i < 3; ++i)
            RunInTask("left open", [&] {
                KEEP_WHAT_FOLLOWS();
                fine = fine && OpenLibrary("curl.library", 0) != nullptr;
            });
        exit(fine ? 0 : 1); /* the exit handlers and the host loader's finalisers run */
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

/* How many thread keys the host can still hand out. */
int FreeHostKeys()
{
    std::vector<pthread_key_t> keys;
    pthread_key_t key;
    while (pthread_key_create(&key, nullptr) == 0)
        keys.push_back(key);
    for (pthread_key_t made : keys)
        pthread_key_delete(made);
    return (int)keys.size();
}

/* OpenSSL makes several thread keys in every instance; the instance holds them in one
 * host key of its own, which goes with it. */
TEST_F(CurlLifecycle, EveryInstanceTakesOneHostThreadKeyAndGivesItBack)
{
    OpenFetchClose(FileUrl(MakeTestFile("keys", "k")), "k", nullptr);
    const int free = FreeHostKeys();
    std::vector<OpenTask *> tasks;
    for (int i = 0; i < 16; ++i) {
        tasks.push_back(new OpenTask);
        tasks.back()->Start("keys");
        struct Library *base = tasks.back()->opened.get_future().get();
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(curllib::curl_global_init(base, CURL_GLOBAL_ALL), CURLE_OK);
    }
    const int taken = free - FreeHostKeys();
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 16);
    for (OpenTask *task : tasks) {
        task->Finish();
        delete task;
    }
    EXPECT_EQ(FreeHostKeys(), free);
}

} // namespace
