/* Running test bodies as tasks of their own, all at once. */
#ifndef TESTS_SUPPORT_TASK_SUPPORT_H
#define TESTS_SUPPORT_TASK_SUPPORT_H

#include <functional>
#include <vector>

#include <hostos/hostos.h>

/* Runs body(0) to body(count - 1), each in a task of its own named name, all at once, and
 * waits for every one of them. */
inline void RunTasksAtOnce(const char *name, int count, const std::function<void(int)> &body)
{
    struct Job {
        const std::function<void(int)> *body;
        int index;
    };
    std::vector<Job> jobs(count);
    std::vector<struct Task *> tasks;
    for (int i = 0; i < count; ++i) {
        jobs[i] = {&body, i};
        tasks.push_back(HostStartTask(
            name, 0, [](void *data) { (*static_cast<Job *>(data)->body)(static_cast<Job *>(data)->index); }, &jobs[i]));
    }
    for (struct Task *task : tasks)
        HostJoinTask(task);
}

#endif
