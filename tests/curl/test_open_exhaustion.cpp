/* A task's first open when memory runs out: each allocation of the open refused in turn,
 * every one of them, in a forked child each (several at a time). The open either
 * returns NULL, leaving exec's memory and the mappings of the library file as they were,
 * or returns a base that works: libcurl starts, a file is fetched, and the instance's
 * OpenSSL makes a TLS client hello (its generator seeded, its keys made); its last
 * close then leaves the same figures. No child may crash or hang. */
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <libraries/poolkeep.h>

#include "curl_support.h"
#include "library_support.h"

namespace {

/* ---- Refusing one allocation of the instance ----
 *
 * Every malloc, calloc and realloc of an instance is one call through poolkeep.library's
 * table; the child puts counting forms into those slots. */

typedef APTR (*AllocateFunc)(struct AllocatorData *, ULONG, struct PoolkeepBase *);
typedef APTR (*CallocateFunc)(struct AllocatorData *, ULONG, ULONG, struct PoolkeepBase *);
typedef APTR (*ReallocateFunc)(struct AllocatorData *, APTR, ULONG, struct PoolkeepBase *);

AllocateFunc realAllocate;
CallocateFunc realCallocate;
ReallocateFunc realReallocate;
long allocationsSeen;   /* counted allocations so far */
long refuseAllocation = -1; /* the one to refuse (-1: none) */

bool Refused()
{
    return allocationsSeen++ == refuseAllocation;
}

APTR CountingAllocate(struct AllocatorData *data, ULONG size, struct PoolkeepBase *base)
{
    return Refused() ? nullptr : realAllocate(data, size, base);
}

APTR CountingCallocate(struct AllocatorData *data, ULONG count, ULONG size, struct PoolkeepBase *base)
{
    return Refused() ? nullptr : realCallocate(data, count, size, base);
}

APTR CountingReallocate(struct AllocatorData *data, APTR block, ULONG size, struct PoolkeepBase *base)
{
    /* a resize to nothing is a free, which cannot fail */
    return size != 0 && Refused() ? nullptr : realReallocate(data, block, size, base);
}

APTR *Slot(struct Library *library, LONG lvo)
{
    return &reinterpret_cast<struct LibVector *>(library)[lvo / LIB_LVO_STEP].lv_Function;
}

void CountAllocations(struct Library *poolkeep)
{
    realAllocate = reinterpret_cast<AllocateFunc>(*Slot(poolkeep, LVO_PK_Allocate));
    realCallocate = reinterpret_cast<CallocateFunc>(*Slot(poolkeep, LVO_PK_Callocate));
    realReallocate = reinterpret_cast<ReallocateFunc>(*Slot(poolkeep, LVO_PK_Reallocate));
    *Slot(poolkeep, LVO_PK_Allocate) = reinterpret_cast<APTR>(&CountingAllocate);
    *Slot(poolkeep, LVO_PK_Callocate) = reinterpret_cast<APTR>(&CountingCallocate);
    *Slot(poolkeep, LVO_PK_Reallocate) = reinterpret_cast<APTR>(&CountingReallocate);
}

/* ---- What a base that opened must do ---- */

/* The instance's OpenSSL sends a client hello to a listener on the loopback that reads
 * the first bytes and hangs up. */
bool MakesAClientHello(struct Library *base)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<struct sockaddr *>(&address), &length) != 0)
        return false;
    unsigned char hello[5] = {};
    std::thread peer([&] {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0) {
            (void)!recv(connection, hello, sizeof hello, MSG_WAITALL);
            close(connection);
        }
    });
    CURL *handle = curllib::curl_easy_init(base);
    CURLcode result = CURLE_FAILED_INIT;
    if (handle != nullptr) {
        const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
        curllib::curl_easy_setopt(base, handle, CURLOPT_URL, url.c_str());
        curllib::curl_easy_setopt(base, handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curllib::curl_easy_setopt(base, handle, CURLOPT_NOSIGNAL, 1L);
        curllib::curl_easy_setopt(base, handle, CURLOPT_TIMEOUT, 10L);
        result = curllib::curl_easy_perform(base, handle);
        curllib::curl_easy_cleanup(base, handle);
    }
    shutdown(listener, SHUT_RDWR); /* a peer still waiting in accept gives up */
    peer.join();
    close(listener);
    /* a handshake record, then a failed handshake (the peer only hung up) */
    return hello[0] == 0x16 && hello[1] == 0x03 && result == CURLE_SSL_CONNECT_ERROR;
}

/* ---- One child ---- */

enum ChildResult : int {
    OPENED_AND_WORKED = 0,
    REFUSED_CLEANLY = 1,
    LEFT_SOMETHING = 2,
    OPENED_BUT_BROKEN = 3,
};

struct Refusal {
    bool exec; /* an exec allocation rather than one of the instance's */
    long index;
};

/* The first open of this process's task with the allocation refused; the figures of
 * the host before and after. */
int OpenWithRefusal(const Refusal &refusal, const std::string &url, long *allocations)
{
    struct Library *poolkeep = OpenLibrary("poolkeep.library", 0);
    CountAllocations(poolkeep);
    const HostFigures before = TakeHostFigures();
    if (refusal.exec)
        HostFailAllocationAfter(refusal.index);
    else
        refuseAllocation = refusal.index;
    struct Library *base = OpenLibrary("curl.library", 0);
    HostFailAllocationAfter(-1);
    refuseAllocation = -1;
    *allocations = allocationsSeen;
    int result = REFUSED_CLEANLY;
    if (base != nullptr) {
        std::string body;
        const bool works = curllib::curl_global_init(base, CURL_GLOBAL_ALL) == CURLE_OK &&
                           FetchFile(base, url, &body) == CURLE_OK && body == "still here" &&
                           MakesAClientHello(base);
        curllib::curl_global_cleanup(base);
        CloseLibrary(base);
        result = works ? OPENED_AND_WORKED : OPENED_BUT_BROKEN;
    }
    if (result != OPENED_BUT_BROKEN && !(TakeHostFigures() == before))
        result = LEFT_SOMETHING;
    CloseLibrary(poolkeep);
    return result;
}

struct Outcome {
    int status; /* from waitpid */
};

/* Runs the refusals, each in a child of its own, a few children at a time. */
std::map<long, Outcome> Sweep(bool exec, const std::vector<long> &indexes, const std::string &url)
{
    const long parallel = std::max(2L, std::min(8L, sysconf(_SC_NPROCESSORS_ONLN) / 2));
    std::map<pid_t, long> running;
    std::map<long, Outcome> outcomes;
    auto reap = [&] {
        int status = 0;
        const pid_t done = wait(&status);
        if (done <= 0)
            return;
        outcomes[running[done]] = {status};
        running.erase(done);
    };
    for (long index : indexes) {
        while ((long)running.size() >= parallel)
            reap();
        const pid_t child = fork();
        if (child == 0) {
            alarm(60); /* a hang ends as SIGALRM */
            long allocations = 0;
            _exit(OpenWithRefusal({exec, index}, url, &allocations));
        }
        if (child < 0)
            break;
        running[child] = index;
    }
    while (!running.empty())
        reap();
    return outcomes;
}

std::string Describe(const Outcome &outcome)
{
    if (WIFSIGNALED(outcome.status))
        return std::string("killed by ") + strsignal(WTERMSIG(outcome.status));
    switch (WEXITSTATUS(outcome.status)) {
    case OPENED_AND_WORKED: return "opened and worked";
    case REFUSED_CLEANLY: return "refused cleanly";
    case LEFT_SOMETHING: return "left memory or a mapping behind";
    case OPENED_BUT_BROKEN: return "opened but did not work";
    default: return "exit " + std::to_string(WEXITSTATUS(outcome.status));
    }
}

void ExpectEveryRefusalHandled(const std::map<long, Outcome> &outcomes, size_t expected, const char *kind)
{
    EXPECT_EQ(outcomes.size(), expected);
    std::map<std::string, long> counts;
    std::string bad;
    int shown = 0;
    for (const auto &[index, outcome] : outcomes) {
        const std::string what = Describe(outcome);
        ++counts[what];
        const bool good = WIFEXITED(outcome.status) &&
                          (WEXITSTATUS(outcome.status) == OPENED_AND_WORKED || WEXITSTATUS(outcome.status) == REFUSED_CLEANLY);
        if (!good && shown++ < 40)
            bad += "  " + std::string(kind) + " allocation " + std::to_string(index) + ": " + what + "\n";
    }
    std::string summary;
    for (const auto &[what, count] : counts)
        summary += "  " + what + ": " + std::to_string(count) + "\n";
    EXPECT_TRUE(bad.empty()) << bad << "of " << outcomes.size() << ":\n" << summary;
}

class CurlOpenExhaustion : public ::testing::Test {
  protected:
    void SetUp() override
    {
        /* the library and poolkeep.library loaded, no instance: each child's open is its
         * task's first */
        struct Library *warm = OpenLibrary("curl.library", 0);
        ASSERT_NE(warm, nullptr);
        CloseLibrary(warm);
        url_ = FileUrl(MakeTestFile("exhaustion", "still here"));
    }
    std::string url_;
};

TEST_F(CurlOpenExhaustion, EveryRefusedAllocationOfTheInstanceGivesNullOrAWorkingBase)
{
    /* how many allocations a first open makes, in a child with none refused */
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        long allocations = 0;
        const int result = OpenWithRefusal({false, -1}, url_, &allocations);
        (void)!write(ends[1], &allocations, sizeof allocations);
        _exit(result);
    }
    long total = 0;
    ASSERT_EQ(read(ends[0], &total, sizeof total), (ssize_t)sizeof total);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == OPENED_AND_WORKED) << Describe({status});
    close(ends[0]);
    close(ends[1]);
    ASSERT_GT(total, 50);
    RecordProperty("allocations", (int)total);
    std::vector<long> indexes;
    for (long i = 0; i < total; ++i)
        indexes.push_back(i);
    ExpectEveryRefusalHandled(Sweep(false, indexes, url_), indexes.size(), "instance");
}

TEST_F(CurlOpenExhaustion, EveryRefusedExecAllocationGivesNullOrAWorkingBase)
{
    struct HostMemStats before, after;
    HostGetMemStats(&before);
    struct Library *base = OpenLibrary("curl.library", 0);
    HostGetMemStats(&after);
    ASSERT_NE(base, nullptr);
    CloseLibrary(base);
    const long total = (long)(after.allocations - before.allocations);
    ASSERT_GT(total, 0);
    std::vector<long> indexes;
    for (long i = 0; i <= total; ++i) /* one past the last: nothing refused */
        indexes.push_back(i);
    ExpectEveryRefusalHandled(Sweep(true, indexes, url_), indexes.size(), "exec");
}

} // namespace
