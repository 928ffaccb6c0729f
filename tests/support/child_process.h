/* Running a check in a forked child, so that a fault that ends the process (a signal, a
 * hang) shows as the check's failure instead of ending the test program. */
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H
#define TESTS_SUPPORT_CHILD_PROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

/* Runs body in a forked child, which the alarm ends after watchdogSeconds. Returns what
 * the body complained of ("" when it had nothing to say), followed by how the child
 * ended if it did not return from the body. */
inline std::string ComplaintsOfAChild(const std::function<std::string()> &body, unsigned watchdogSeconds = 60)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return "no pipe to the child";
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return "no child";
    }
    if (child == 0) {
        close(ends[0]);
        alarm(watchdogSeconds);
        const std::string complaint = body();
        (void)!write(ends[1], complaint.data(), complaint.size());
        _exit(0);
    }
    close(ends[1]);
    std::string complaint;
    char piece[512];
    for (ssize_t n; (n = read(ends[0], piece, sizeof piece)) != 0;) {
        if (n > 0)
            complaint.append(piece, (size_t)n);
        else if (errno != EINTR)
            break;
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        complaint += std::string(complaint.empty() ? "" : "; ") + "the child died of " + strsignal(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        complaint +=
            std::string(complaint.empty() ? "" : "; ") + "the child exited with " + std::to_string(WEXITSTATUS(status));
    return complaint;
}

#endif
