/* The allocator against glibc malloc and mimalloc: allocate/free pairs of one size and a
 * mixed random workload (sizes 8 B to 64 KiB, 1e6 operations), poolkeep with walls off
 * and with 8-word walls and checking.
 *
 * Time per iteration (and the per_op counter of the mixed workload) comes from the
 * benchmark loop; the latency counters (p50, p99, p99.99, max, in ns) come from one more
 * pass afterwards that times every single operation with the cycle counter, whose own
 * median cost is given as timer_ns (the figures include it).
 *
 * mimalloc's shared object exports malloc and free itself, so it is opened with
 * RTLD_LOCAL and called as mi_malloc/mi_free: linking it would replace glibc's malloc
 * for the whole process. */
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <benchmark/benchmark.h>

#include <exec/exec.h>

#include "poolkeep.h"

namespace {

/* ---- Timing of single operations ---- */

inline uint64_t ticks()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned aux;
    uint64_t now = __rdtscp(&aux);
    _mm_lfence();
    return now;
#else
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

double ns_per_tick()
{
    static const double value = [] {
        auto start = std::chrono::steady_clock::now();
        uint64_t first = ticks();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        uint64_t last = ticks();
        double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        return ns / double(last - first);
    }();
    return value;
}

/* The median cost of the timing itself, included in every single-operation figure. */
double timer_floor_ns()
{
    static const double value = [] {
        std::vector<uint64_t> empty(100000);
        for (uint64_t &latency : empty) {
            uint64_t start = ticks();
            latency = ticks() - start;
        }
        std::nth_element(empty.begin(), empty.begin() + long(empty.size() / 2), empty.end());
        return double(empty[empty.size() / 2]) * ns_per_tick();
    }();
    return value;
}

void report_latencies(benchmark::State &state, std::vector<uint64_t> &latencies)
{
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double fraction) {
        size_t index = std::min(latencies.size() - 1, size_t(fraction * double(latencies.size())));
        return double(latencies[index]) * ns_per_tick();
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
    state.counters["p9999_ns"] = at(0.9999);
    state.counters["max_ns"] = double(latencies.back()) * ns_per_tick();
    state.counters["timer_ns"] = timer_floor_ns();
}

/* ---- The allocators ---- */

struct Glibc {
    static constexpr const char *name = "glibc";
    void *allocate(size_t size) { return malloc(size); }
    void release(void *block) { free(block); }
};

class Mimalloc {
public:
    static constexpr const char *name = "mimalloc";
    Mimalloc()
    {
        static void *library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library) {
            allocate_ = reinterpret_cast<void *(*)(size_t)>(dlsym(library, "mi_malloc"));
            release_ = reinterpret_cast<void (*)(void *)>(dlsym(library, "mi_free"));
        }
    }
    bool available() const { return allocate_ && release_; }
    void *allocate(size_t size) { return allocate_(size); }
    void release(void *block) { release_(block); }

private:
    void *(*allocate_)(size_t) = nullptr;
    void (*release_)(void *) = nullptr;
};

template <ULONG Wall>
class Poolkeep {
public:
    static constexpr const char *name = Wall ? "poolkeep_walls8" : "poolkeep";
    Poolkeep()
    {
        base_.SysBase = ::SysBase;
        base_.UtilityBase = &base_.LibNode;
        TagItem tags[] = {{PKA_Wall, Wall}, {PKA_Check, Wall ? 1u : 0u}, {TAG_DONE, 0}};
        created_ = PK_CreateHandleA(&data_, tags, &base_) == 0;
    }
    ~Poolkeep()
    {
        if (created_)
            PK_DeleteHandle(&data_, &base_);
    }
    bool available() const { return created_; }
    void *allocate(size_t size) { return PK_Allocate(&data_, ULONG(size), &base_); }
    void release(void *block) { PK_Free(&data_, block, &base_); }

private:
    AllocatorData data_{};
    PoolkeepBase base_{};
    bool created_ = false;
};

template <class A>
bool usable(A &allocator, benchmark::State &state)
{
    if constexpr (std::is_same_v<A, Glibc>) {
        (void)allocator;
        (void)state;
        return true;
    } else {
        if (!allocator.available())
            state.SkipWithError("allocator not available");
        return allocator.available();
    }
}

/* ---- Allocate/free pairs ---- */

template <class A>
void allocate_free_pairs(benchmark::State &state)
{
    A allocator;
    if (!usable(allocator, state))
        return;
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void *block = allocator.allocate(size);
        benchmark::DoNotOptimize(block);
        allocator.release(block);
    }

    const size_t pairs = 200000;
    std::vector<uint64_t> latencies;
    latencies.reserve(2 * pairs);
    for (size_t i = 0; i < pairs; i++) {
        uint64_t start = ticks();
        void *block = allocator.allocate(size);
        uint64_t allocated = ticks();
        benchmark::DoNotOptimize(block);
        allocator.release(block);
        uint64_t released = ticks();
        latencies.push_back(allocated - start);
        latencies.push_back(released - allocated);
    }
    report_latencies(state, latencies);
}

/* ---- Mixed random workload ---- */

/* One operation on a slot: allocate size bytes into it when it is empty, free it when it
 * is full. Sizes are log-uniform from 8 B to 64 KiB. */
struct Operation {
    uint32_t slot;
    uint32_t size; /* 0: free */
};

constexpr size_t MixedOperations = 1000000;
constexpr size_t MixedSlots = 4096;

const std::vector<Operation> &mixed_workload()
{
    static const std::vector<Operation> operations = [] {
        std::mt19937_64 random(20240601);
        std::uniform_real_distribution<double> logSize(std::log(8.0), std::log(65536.0));
        std::vector<bool> full(MixedSlots);
        std::vector<Operation> made;
        made.reserve(MixedOperations);
        for (size_t i = 0; i < MixedOperations; i++) {
            uint32_t slot = uint32_t(random() % MixedSlots);
            uint32_t size = full[slot] ? 0 : uint32_t(std::exp(logSize(random)));
            full[slot] = !full[slot];
            made.push_back(Operation{slot, size});
        }
        return made;
    }();
    return operations;
}

template <class A, bool Timed>
void run_mixed(A &allocator, std::vector<void *> &slots, uint64_t *latencies)
{
    for (const Operation &operation : mixed_workload()) {
        void *&slot = slots[operation.slot];
        uint64_t start = Timed ? ticks() : 0;
        if (operation.size) {
            slot = allocator.allocate(operation.size);
            static_cast<volatile char *>(slot)[0] = 1; /* a program touches what it gets */
        } else {
            allocator.release(slot);
            slot = nullptr;
        }
        if (Timed)
            *latencies++ = ticks() - start;
    }
    for (void *&slot : slots) {
        if (slot)
            allocator.release(slot);
        slot = nullptr;
    }
}

template <class A>
void mixed_workload_run(benchmark::State &state)
{
    A allocator;
    if (!usable(allocator, state))
        return;
    std::vector<void *> slots(MixedSlots);
    for (auto _ : state)
        run_mixed<A, false>(allocator, slots, nullptr);
    /* seconds per operation, shown with its SI prefix (n) */
    state.counters["per_op"] = benchmark::Counter(double(MixedOperations), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);

    std::vector<uint64_t> latencies(MixedOperations);
    run_mixed<A, true>(allocator, slots, latencies.data());
    report_latencies(state, latencies);
}

template <class A>
void register_allocator()
{
    benchmark::RegisterBenchmark((std::string("AllocFree/") + A::name).c_str(), allocate_free_pairs<A>)
        ->Arg(8)
        ->Arg(256)
        ->Arg(4096)
        ->Arg(65536)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("Mixed/") + A::name).c_str(), mixed_workload_run<A>)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char **argv)
{
    ns_per_tick();
    timer_floor_ns();
    mixed_workload();
    register_allocator<Glibc>();
    register_allocator<Mimalloc>();
    register_allocator<Poolkeep<0>>();
    register_allocator<Poolkeep<8>>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
