// Nothing that holds Forbid or a record's lock waits for the host loader, whose lock a
// library constructor may hold while it allocates or takes Forbid: a walled release in
// a shared record while another thread's dlopen runs a constructor that allocates from
// it, and an OpenLibrary under Forbid while a constructor takes Forbid. Each runs in a
// child process with a watchdog, so that a deadlock fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <exec/exec.h>
#include <libraries/poolkeep.h>
#include <utility/tagitem.h>

#include "base.h"
#include "poolkeep.h"

namespace {

enum class Hook { AllocateFromTheSharedRecord, TakeForbid };
Hook hook = Hook::AllocateFromTheSharedRecord;

PoolkeepBase base;
AllocatorData shared;
std::atomic<bool> constructorRunning{false};
std::atomic<bool> freed{false};
std::atomic<bool> constructorAllocated{false};
std::atomic<bool> opening{false};
std::atomic<bool> constructorForbade{false};

bool WaitUntil(const std::atomic<bool> &flag, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* The scenario; returns the child's exit status. */
int LoadWhileAnotherThreadFrees()
{
    base.SysBase = ::SysBase;
    base.UtilityBase = &base.LibNode;
    struct TagItem tags[] = {{PKA_Wall, 8}, {PKA_Check, 1}, {PKA_TS, 1}, {TAG_DONE, 0}};
    if (PK_CreateHandleA(&shared, tags, &base) != 0)
        return 2;
    APTR block = PK_Allocate(&shared, 100, &base);
    if (block == nullptr)
        return 3;
    /* A fresh thread, which has never taken Forbid, frees while the constructor runs. */
    std::thread freer([block] {
        if (!WaitUntil(constructorRunning, std::chrono::seconds(5)))
            return;
        PK_Free(&shared, block, &base);
        freed = true;
    });
    void *object = dlopen(CONSTRUCTOR_ALLOCATES_OBJECT, RTLD_NOW | RTLD_LOCAL);
    freer.join();
    if (object == nullptr)
        return 4;
    dlclose(object);
    PK_DeleteHandle(&shared, &base);
    return freed && constructorAllocated ? 0 : 5;
}

/* A task holding Forbid opens a library that is not loaded yet, while a constructor
 * run by another thread's dlopen takes Forbid. */
int OpenUnderForbidWhileAConstructorForbids()
{
    hook = Hook::TakeForbid;
    std::thread opener([] {
        if (!WaitUntil(constructorRunning, std::chrono::seconds(5)))
            return;
        Forbid();
        opening = true;
        struct Library *library = OpenLibrary("poolkeep.library", 0);
        Permit();
        CloseLibrary(library);
    });
    void *object = dlopen(CONSTRUCTOR_ALLOCATES_OBJECT, RTLD_NOW | RTLD_LOCAL);
    opener.join();
    if (object == nullptr)
        return 4;
    dlclose(object);
    return constructorForbade ? 0 : 5;
}

/* Runs the scenario in a child; fails on a deadlock or a bad exit status. */
void RunInAChild(int (*scenario)())
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(scenario());
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "deadlock: the two threads wait for each other";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 no record, 3 no block, 4 dlopen failed, 5 a side did not finish";
}

} // namespace

/* Runs inside dlopen, with the host loader's lock held. */
extern "C" __attribute__((visibility("default"))) void LoaderLockConstructorHook(void)
{
    constructorRunning = true;
    if (hook == Hook::TakeForbid) {
        /* Let the other task take Forbid and reach the loader first. */
        WaitUntil(opening, std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Forbid();
        constructorForbade = true;
        Permit();
        return;
    }
    /* Give the freer time to reach the wall check; it must not need the loader. */
    WaitUntil(freed, std::chrono::milliseconds(500));
    APTR block = PK_Allocate(&shared, 64, &base);
    if (block != nullptr) {
        PK_Free(&shared, block, &base);
        constructorAllocated = true;
    }
}

TEST(LoaderLock, AWalledReleaseInASharedRecordNeverWaitsForTheLoader)
{
    RunInAChild(LoadWhileAnotherThreadFrees);
}

TEST(LoaderLock, OpenLibraryUnderForbidLetsAConstructorTakeForbid)
{
    RunInAChild(OpenUnderForbidWhileAConstructorForbids);
}
