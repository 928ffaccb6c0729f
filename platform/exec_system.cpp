/* The exec base, the start-up of the platform layer, exec's version, the system
 * attribute query and the host counters behind IdleCount, DispCount and Elapsed. */
#include <sys/resource.h>
#include <time.h>

#include <atomic>

#include "internal.h"

namespace {

enum : UWORD {
    kDefaultExecVersion = 51,
    kDefaultExecRevision = 0,
};

/* The exec base with its four vector slots in front of it, as a loaded library's would
 * be; aligned so the base itself sits on a 16-byte boundary. */
struct alignas(16) ExecStorage {
    struct LibVector vectors[4];
    struct ExecBase base;
};
static_assert(sizeof(struct LibVector) * 4 % 16 == 0, "the base follows the vectors on a 16-byte boundary");

ExecStorage execStorage;

std::atomic<LONG> vectorUnitOverride{-1};
std::atomic<LONG> vectorLevelCap{-1};

ULONG ProcessorVectorLevel(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return HOST_VECTOR_AVX512;
    if (__builtin_cpu_supports("avx2"))
        return HOST_VECTOR_AVX2;
#endif
    return HostHasVectorUnit() ? HOST_VECTOR_BASE : HOST_VECTOR_NONE;
}

UQUAD MonotonicMilliseconds(clockid_t clock)
{
    struct timespec now;
    clock_gettime(clock, &now);
    return (UQUAD)now.tv_sec * 1000u + (UQUAD)now.tv_nsec / 1000000u;
}

std::atomic<UQUAD> startMilliseconds{0};
std::atomic<UQUAD> lastRefresh{0};

} // namespace

extern "C" {
struct ExecBase *SysBase = &execStorage.base;
}

UQUAD HostMillisecondsSinceStart(void)
{
    UQUAD start = startMilliseconds.load(std::memory_order_relaxed);
    return MonotonicMilliseconds(CLOCK_MONOTONIC) - start;
}

/* Host figures in place of the scheduler's: voluntary context switches (the times the
 * process went idle waiting), all context switches, and milliseconds since start-up.
 * Refreshed at most once a millisecond, so the calls that refresh stay cheap. */
void RefreshSystemCounters(void)
{
    UQUAD now = MonotonicMilliseconds(CLOCK_MONOTONIC_COARSE);
    UQUAD last = lastRefresh.load(std::memory_order_relaxed);
    if (now == last || !lastRefresh.compare_exchange_strong(last, now, std::memory_order_relaxed))
        return;
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        __atomic_store_n(&SysBase->IdleCount, (ULONG)usage.ru_nvcsw, __ATOMIC_RELAXED);
        __atomic_store_n(&SysBase->DispCount, (ULONG)(usage.ru_nvcsw + usage.ru_nivcsw), __ATOMIC_RELAXED);
    }
    __atomic_store_n(&SysBase->Elapsed, (UWORD)HostMillisecondsSinceStart(), __ATOMIC_RELAXED);
}

void StartSystem(void)
{
    startMilliseconds.store(MonotonicMilliseconds(CLOCK_MONOTONIC), std::memory_order_relaxed);
    struct ExecBase *exec = &execStorage.base;
    struct Library *library = &exec->LibNode;
    library->lib_Node.ln_Type = NT_LIBRARY;
    library->lib_Node.ln_Name = const_cast<char *>("exec.library");
    library->lib_Flags = LIBF_SUMUSED | LIBF_CHANGED;
    library->lib_NegSize = sizeof execStorage.vectors;
    library->lib_PosSize = sizeof(struct ExecBase);
    library->lib_Version = kDefaultExecVersion;
    library->lib_Revision = kDefaultExecRevision;
    library->lib_IdString = const_cast<char *>("exec.library 51.0 (host)\r\n");
    library->lib_OpenCnt = 1; /* exec is always in use */
    FillLibraryVectors(library, StandInFunctionArray);
    NewList(&exec->LibList);
    exec->LibList.lh_Type = NT_LIBRARY;
    AddTail(&exec->LibList, &library->lib_Node);
    RefreshSystemCounters();
}

/* Everything that has state is set up here, before main and before any library that
 * links this one runs its own constructors. */
__attribute__((constructor)) static void StartPlatform(void)
{
    StartSystem();
    StartTasks();
    StartAssigns();
    StartLibraries();
    StartStubLibraries();
    StartRandomLibrary();
    StartNetLibraries();
}

extern "C" {

void HostSetExecVersion(UWORD version, UWORD revision)
{
    Forbid();
    SysBase->LibNode.lib_Version = version;
    SysBase->LibNode.lib_Revision = revision;
    Permit();
}

void HostSetVectorUnit(LONG present) { vectorUnitOverride.store(present < 0 ? -1 : (present != 0)); }

BOOL HostHasVectorUnit(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? TRUE : FALSE;
#elif defined(__aarch64__)
    return TRUE; /* NEON is part of the base architecture */
#else
    return FALSE;
#endif
}

ULONG HostVectorLevel(void)
{
    static const ULONG processor = ProcessorVectorLevel();
    LONG cap = vectorLevelCap.load(std::memory_order_relaxed);
    return cap >= 0 && (ULONG)cap < processor ? (ULONG)cap : processor;
}

void HostCapVectorLevel(LONG level) { vectorLevelCap.store(level < 0 ? -1 : level, std::memory_order_relaxed); }

ULONG NewGetSystemAttrsA(APTR data, ULONG size, ULONG type, const struct TagItem *tags)
{
    (void)tags;
    switch (type) {
    case SYSTEMINFOTYPE_VECTORUNIT: {
        LONG override = vectorUnitOverride.load();
        ULONG present = override >= 0 ? (ULONG)override : (ULONG)HostHasVectorUnit();
        if (data != nullptr)
            CopyMem(&present, data, size < sizeof present ? size : (ULONG)sizeof present);
        return sizeof present;
    }
    default:
        return 0;
    }
}

} // extern "C"
