/* Refusing allocations one at a time. A sweep runs a scenario once for every allocation
 * point it reaches, each run in a forked child of its own: the child refuses its point
 * (the n-th allocation, system or pool, counted by the platform), runs the scenario's
 * steps under that refusal, gives the memory back and runs its checks. The sweep ends at
 * the first point that the scenario no longer reaches.
 *
 * A child reports a failed expectation as text; a crash, a sanitizer's report or a hang
 * (a child that outlives its alarm) counts as a failure of its point too. */
#ifndef TESTS_GLYPHORA_REFUSAL_SUPPORT_H
#define TESTS_GLYPHORA_REFUSAL_SUPPORT_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include <hostos/hostos.h>

/* Children run one after the other: they share the files the parent has open, and with
 * them each file's position, so two children reading one font file at once would read
 * at each other's places. A point takes a few milliseconds. */
enum { REFUSAL_CHILD_SECONDS = 60 };
/* A scenario that still refuses an allocation this far in never ends. */
enum { REFUSAL_MOST_POINTS = 100000 };

/* What a child's steps note down: the first failed expectation wins. */
class RefusalChild {
  public:
    bool Expect(bool ok, const std::string &what)
    {
        if (!ok && failure_.empty())
            failure_ = what;
        return ok;
    }
    bool Failed() const { return !failure_.empty(); }
    const std::string &Failure() const { return failure_; }

  private:
    std::string failure_;
};

struct RefusalScenario {
    std::function<void(RefusalChild &)> underRefusal; /* runs with one allocation refused */
    std::function<void(RefusalChild &)> withMemory;   /* runs afterwards with every allocation served */
};

struct RefusalSweep {
    unsigned points = 0;                      /* allocation points the scenario reaches */
    std::map<unsigned, std::string> failures; /* by point */
};

namespace refusal_detail {

enum { CHILD_PASSED = 0, CHILD_FAILED = 1, CHILD_PAST_LAST_POINT = 2 };

[[noreturn]] inline void RunChild(const RefusalScenario &scenario, unsigned point, int reportFd)
{
    alarm(REFUSAL_CHILD_SECONDS);
    RefusalChild child;
    struct HostMemStats before, after;
    HostCountPooledAllocations(TRUE);
    HostGetMemStats(&before);
    HostFailAllocationAfter((LONG)point);
    scenario.underRefusal(child);
    HostFailAllocationAfter(-1);
    HostGetMemStats(&after);
    if (!child.Failed() && after.failures == before.failures)
        _exit(CHILD_PAST_LAST_POINT);
    if (!child.Failed())
        scenario.withMemory(child);
    if (child.Failed()) {
        const std::string &text = child.Failure();
        ssize_t written = write(reportFd, text.data(), text.size());
        (void)written;
        _exit(CHILD_FAILED);
    }
    _exit(CHILD_PASSED);
}

inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)got);
    close(fd);
    return text;
}

} // namespace refusal_detail

/* Every point from 0 until the first one the scenario does not reach. */
inline RefusalSweep SweepRefusals(const RefusalScenario &scenario)
{
    using namespace refusal_detail;
    RefusalSweep sweep;
    for (unsigned point = 0;; ++point) {
        int fds[2];
        if (point == REFUSAL_MOST_POINTS || pipe(fds) != 0) {
            sweep.failures[point] = "no end to the allocation points, or no pipe";
            sweep.points = point;
            return sweep;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            RunChild(scenario, point, fds[1]);
        }
        close(fds[1]);
        const std::string report = ReadAll(fds[0]);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            sweep.failures[point] = "no child";
            sweep.points = point;
            return sweep;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_PAST_LAST_POINT) {
            sweep.points = point;
            return sweep;
        }
        if (WIFSIGNALED(status))
            sweep.failures[point] = "killed by signal " + std::to_string(WTERMSIG(status));
        else if (WEXITSTATUS(status) != CHILD_PASSED)
            sweep.failures[point] = report.empty() ? "exit status " + std::to_string(WEXITSTATUS(status)) : report;
    }
}

inline std::string DescribeFailures(const RefusalSweep &sweep)
{
    std::string text;
    for (const auto &failure : sweep.failures)
        text += "  allocation " + std::to_string(failure.first) + " refused: " + failure.second + "\n";
    return text;
}

#endif
