// The peak memory of a run, measured in a child process of its own so that
// nothing the benchmark itself holds counts.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The peak resident size of `run` in bytes, or -1 when it returned false or
// the child failed otherwise. The child inherits what the benchmark's process
// holds: measure before anything large is made.
inline double PeakInChild(const std::function<bool()>& run) {
    const pid_t pid = fork();
    if (pid == 0) _exit(run() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return static_cast<double>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}
