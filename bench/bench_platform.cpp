/* Costs of the platform calls the libraries make on their hot paths. */
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <stdlib.h>

#include <vector>

#include <exec/libcall.h>
#include <hostos/hostos.h>
#include <utility/tagitem.h>

#include "base.h"
#include "poolkeep.h"

namespace {

void BM_MallocFree(benchmark::State &state)
{
    for (auto _ : state) {
        void *block = malloc(64);
        benchmark::DoNotOptimize(block);
        free(block);
    }
}
BENCHMARK(BM_MallocFree);

void BM_AllocMemFreeMem(benchmark::State &state)
{
    for (auto _ : state) {
        APTR block = AllocMem(64, MEMF_ANY);
        benchmark::DoNotOptimize(block);
        FreeMem(block, 64);
    }
}
BENCHMARK(BM_AllocMemFreeMem);

/* A pool with many live blocks, one block allocated and freed per iteration. */
void BM_AllocPooledFreePooled(benchmark::State &state)
{
    ULONG flags = state.range(0) ? MEMF_SEM_PROTECTED : MEMF_ANY;
    APTR pool = CreatePool(flags, 65536, 4096);
    std::vector<APTR> live;
    for (int i = 0; i < 1000; ++i)
        live.push_back(AllocPooled(pool, 16 + i % 200));
    for (auto _ : state) {
        APTR block = AllocPooled(pool, 64);
        benchmark::DoNotOptimize(block);
        FreePooled(pool, block, 64);
    }
    DeletePool(pool);
}
BENCHMARK(BM_AllocPooledFreePooled)->Arg(0)->Arg(1)->ArgName("protected");

/* Baselines of the host for the two calls below: the thread's own handle, and an
 * uncontended host mutex. */
void BM_HostPthreadSelf(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(pthread_self());
}
BENCHMARK(BM_HostPthreadSelf);

void BM_HostMutexLockUnlock(benchmark::State &state)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
}
BENCHMARK(BM_HostMutexLockUnlock);

/* What callers get from the header: the thread's task in line. */
void BM_FindTaskSelf(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FindTask(nullptr));
}
BENCHMARK(BM_FindTaskSelf);

/* The function itself, as a call through a function pointer would reach it. */
void BM_FindTaskSelfCall(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize((FindTask)(nullptr));
}
BENCHMARK(BM_FindTaskSelfCall);

void BM_ForbidPermit(benchmark::State &state)
{
    for (auto _ : state) {
        Forbid();
        Permit();
    }
}
BENCHMARK(BM_ForbidPermit);

void BM_ForbidPermitNested(benchmark::State &state)
{
    Forbid();
    for (auto _ : state) {
        Forbid();
        Permit();
    }
    Permit();
}
BENCHMARK(BM_ForbidPermitNested);

/* Each thread allocates and frees 64-byte blocks in a walled, checked record of its own:
 * every free checks the walls with Forbid held, so the threads meet only in Forbid.
 * Compare items_per_second of threads:8 with threads:1. */
void BM_WalledRecordsContended(benchmark::State &state)
{
    PoolkeepBase base{};
    base.SysBase = ::SysBase;
    base.UtilityBase = &base.LibNode;
    AllocatorData data{};
    struct TagItem tags[] = {{PKA_Wall, 8}, {PKA_Check, 1}, {TAG_DONE, 0}};
    if (PK_CreateHandleA(&data, tags, &base) != 0) {
        state.SkipWithError("no record");
        return;
    }
    for (auto _ : state) {
        void *block = PK_Allocate(&data, 64, &base);
        benchmark::DoNotOptimize(block);
        PK_Free(&data, block, &base);
    }
    state.SetItemsProcessed(state.iterations());
    PK_DeleteHandle(&data, &base);
}
BENCHMARK(BM_WalledRecordsContended)->Threads(1)->Threads(8)->UseRealTime();

void BM_SemaphoreUncontended(benchmark::State &state)
{
    struct SignalSemaphore semaphore;
    InitSemaphore(&semaphore);
    for (auto _ : state) {
        ObtainSemaphore(&semaphore);
        ReleaseSemaphore(&semaphore);
    }
}
BENCHMARK(BM_SemaphoreUncontended);

/* A standard vector through the gate, against a stand-in library's Open and Close. */
void BM_GateOpenClose(benchmark::State &state)
{
    struct Library *base = OpenLibrary("utility.library", 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LibCallOpen(base, 0));
        LibCallClose(base);
    }
    CloseLibrary(base);
}
BENCHMARK(BM_GateOpenClose);

void BM_FormatToString(benchmark::State &state)
{
    char buffer[128];
    for (auto _ : state)
        NewRawDoFmt("%s: Entering %s/%s(0x%p, %ld);\n", RAWFMTFUNC_STRING, buffer, "[CC] poolkeep.library",
                    "poolkeep", "PK_Allocate", (void *)buffer, 64);
    benchmark::DoNotOptimize(buffer);
}
BENCHMARK(BM_FormatToString);

} // namespace

BENCHMARK_MAIN();
