#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace vtool::validate {

namespace {

std::string Ended(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended abnormally";
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0.
int Left(Clock::time_point deadline) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// More than a child's results ever take; the rest of a flood is dropped.
constexpr std::size_t kMaxText = std::size_t{16} << 20;

// Appends what can be read now without waiting; false at end of file or error.
bool ReadReady(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (text.size() < kMaxText) text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// How a child's run ended, as the parent saw it.
struct Outcome {
    std::string text;       // what the child wrote
    int status = 0;         // from waitpid
    bool hung = false;      // killed at the deadline
    bool leftover = false;  // a process of its group outlived it
    bool escaped = false;   // one outside its group holds the pipe
};

// Reads the child's results until it exits or the deadline passes, then kills
// whatever is left of its process group: the child itself when it hung, and
// any process it started, which might hold the pipe open for as long as it
// lives. Never waits past the deadline, whatever the child does with its
// signals.
Outcome Collect(pid_t pid, int fd, int timeout) {
    Outcome out;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    bool open = true, exited = false;
    while (!exited) {
        const pid_t r = waitpid(pid, &out.status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            exited = true;
            break;
        }
        const int left = Left(deadline);
        if (left == 0) break;
        if (open) {
            // The pipe ends when the child exits, unless another process holds
            // it: look at the child now and then all the same.
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, std::min(left, 100));
            if (ready > 0) open = ReadReady(fd, out.text);
        } else {
            usleep(static_cast<useconds_t>(std::min(left, 1) * 1000));
        }
    }
    if (!exited) {
        out.hung = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &out.status, 0) < 0 && errno == EINTR) {
        }
    }
    // The child's own ends of the pipe are closed once it is reaped: the pipe
    // still open means another process holds it.
    if (open) open = ReadReady(fd, out.text);
    // The group outlives its leader while any member lives.
    if (kill(-pid, 0) == 0) {
        out.leftover = true;
        kill(-pid, SIGKILL);
    } else if (open) {
        out.escaped = true;
    }
    return out;
}

}  // namespace

Child InChild(const std::function<void(Report&)>& body, const std::string& what, int timeout,
              Results& results) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        results.Add(CheckId::Crash, false, what + ": cannot make a pipe: " + std::strerror(errno));
        return {{}, 1};
    }
    std::fflush(nullptr);
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, so that the parent can end it with
        // everything it starts.
        setpgid(0, 0);
        close(fds[0]);
        Report report(fds[1]);
        try {
            body(report);
            report.Check(CheckId::Exceptions, true);
        } catch (const std::exception& e) {
            report.Check(CheckId::Exceptions, false, std::string("exception: ") + e.what());
        } catch (...) {
            report.Check(CheckId::Exceptions, false, "an exception of unknown type");
        }
        const char done[] = "D\n";
        if (write(fds[1], done, sizeof done - 1) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        results.Add(CheckId::Crash, false, what + ": cannot fork: " + std::strerror(errno));
        return {{}, 1};
    }
    setpgid(pid, pid);  // as the child does, whichever runs first
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const Outcome out = Collect(pid, fds[0], timeout);
    close(fds[0]);
    const std::string& text = out.text;
    const int status = out.status;

    Child child = ReadReport(text, what, results);
    const bool clean = !out.hung && child.done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    results.Add(CheckId::Crash, clean,
                what + ": " +
                    (out.hung ? "no answer within " + std::to_string(timeout) + " s, killed"
                              : Ended(status)));
    if (!clean) ++child.failed;
    results.Add(
        CheckId::Processes, !out.leftover && !out.escaped,
        what + (out.leftover ? ": a process it started outlived it, killed with its process group"
                             : ": a process it started left its process group and holds its "
                               "results pipe"));
    if (out.leftover || out.escaped) ++child.failed;
    return child;
}

}  // namespace vtool::validate
