/* What a task's instance of curl.library costs: its first open (the copy made,
 * relocated and started), its last close (torn down and unmapped), and the private memory
 * of its copy, for 1, 16 and 64 tasks holding an instance at once.
 *
 * Baselines of the same run: a copy of the initial image's size with memcpy (the floor
 * of any copying instance) for the two times, and the image's own size for the memory.
 * Every figure is printed with its ratio to its baseline. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <exec/exec.h>
#include <hostos/hostos.h>

#include "instance.h"
#include "library.h"

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

/* Private kB of the mappings inside the address ranges, and of those of them that are
 * executable (code a copy would have of its own if the host did not share it). */
void SpanKilobytes(const std::vector<std::pair<IPTR, IPTR>> &spans, long *privately, long *code)
{
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false, executable = false;
    *privately = *code = 0;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long start, end;
        char permissions[5];
        if (sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) == 3) {
            inside = std::any_of(spans.begin(), spans.end(), [&](const std::pair<IPTR, IPTR> &span) {
                return start >= span.first && end <= span.second;
            });
            executable = permissions[2] == 'x';
            continue;
        }
        if (inside && (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)) {
            const long kb = std::stol(line.substr(line.find(':') + 1));
            *privately += kb;
            if (executable)
                *code += kb;
        }
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/* The tasks open, wait until all have and the memory is read, then close. */
struct Round {
    std::mutex lock;
    std::condition_variable changed;
    int opened = 0, tasks = 0;
    bool release = false;
    std::vector<double> openTimes, closeTimes;
    std::vector<struct Library *> bases;
    bool failed = false;
};

void TaskBody(void *data)
{
    auto *round = static_cast<Round *>(data);
    const auto start = Clock::now();
    struct Library *base = OpenLibrary("curl.library", 0);
    const double opened = Microseconds(Clock::now() - start);
    std::unique_lock<std::mutex> hold(round->lock);
    round->failed |= base == nullptr;
    round->openTimes.push_back(opened);
    round->bases.push_back(base);
    ++round->opened;
    round->changed.notify_all();
    round->changed.wait(hold, [&] { return round->release; });
    hold.unlock();
    const auto closing = Clock::now();
    CloseLibrary(base);
    const double closed = Microseconds(Clock::now() - closing);
    hold.lock();
    round->closeTimes.push_back(closed);
}

double CopyFloorMicroseconds(ULONG size)
{
    std::vector<char> from(size, 1), to(size);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        memcpy(to.data(), from.data(), size);
        asm volatile("" ::"r"(to.data()) : "memory");
        times.push_back(Microseconds(Clock::now() - start));
    }
    return Median(times);
}

} // namespace

int main()
{
    struct Library *warm = OpenLibrary("curl.library", 0); /* loads the file and poolkeep.library */
    if (warm == nullptr) {
        fprintf(stderr, "curl.library does not open\n");
        return 1;
    }
    CloseLibrary(warm);
    Forbid();
    auto *shared = reinterpret_cast<struct Library *>(FindName(&SysBase->LibList, "curl.library"));
    Permit();
    const ULONG imageSize = reinterpret_cast<struct LibBase *>(shared)->DataSize;
    struct InitialImage layout;
    const char *why = nullptr;
    if (!image_take(reinterpret_cast<struct LibBase *>(shared)->SegList, &layout, &why)) {
        fprintf(stderr, "curl.library: %s\n", why);
        return 1;
    }
    const double floor = CopyFloorMicroseconds(imageSize);
    printf("curl.library instances: initial image %lu kB; baseline copy of it %.1f us\n",
           (unsigned long)imageSize / 1024, floor);
    printf("%6s %14s %7s %14s %7s %14s %7s %14s\n", "tasks", "first open us", "x copy", "last close us", "x copy",
           "copy kB/inst", "x image", "code kB/inst");
    for (int tasks : {1, 16, 64}) {
        std::vector<double> openTimes, closeTimes, copyKb, codeKb;
        for (int repeat = 0; repeat < std::max(3, 64 / tasks); ++repeat) {
        Round round;
        round.tasks = tasks;
        std::vector<struct Task *> started;
        for (int i = 0; i < tasks; ++i)
            started.push_back(HostStartTask("instance", 0, TaskBody, &round));
        long copyPrivate = 0, codePrivate = 0;
        {
            std::unique_lock<std::mutex> hold(round.lock);
            round.changed.wait(hold, [&] { return round.opened == tasks; });
            std::vector<std::pair<IPTR, IPTR>> spans;
            for (struct Library *base : round.bases) {
                const IPTR bias =
                    (IPTR)reinterpret_cast<struct LibBase *>(base)->DataSeg - DATA_BASE_BIAS - layout.layout.dataStart;
                spans.emplace_back(bias + layout.layout.spanStart, bias + layout.layout.spanEnd + 4096);
            }
            SpanKilobytes(spans, &copyPrivate, &codePrivate);
            round.release = true;
            round.changed.notify_all();
        }
        for (struct Task *task : started)
            HostJoinTask(task);
        if (round.failed) {
            fprintf(stderr, "an open failed\n");
            return 1;
        }
        openTimes.insert(openTimes.end(), round.openTimes.begin(), round.openTimes.end());
        closeTimes.insert(closeTimes.end(), round.closeTimes.begin(), round.closeTimes.end());
        copyKb.push_back(double(copyPrivate) / tasks);
        codeKb.push_back(double(codePrivate) / tasks);
        }
        const double open = Median(openTimes), close = Median(closeTimes), copy = Median(copyKb);
        printf("%6d %14.1f %7.1f %14.1f %7.1f %14.1f %7.2f %14.1f\n", tasks, open, open / floor, close,
               close / floor, copy, copy / (imageSize / 1024.0), Median(codeKb));
    }
    printf("(times: medians per task, waits for the other tasks' opens and closes included; copy: the private\n"
           " pages of an instance's address range, from smaps; code: those of them that are code. The\n"
           " allocator record's first pool, 1 MiB cleared at creation, comes on top of the copy.)\n");
    image_release(&layout);
    return 0;
}
