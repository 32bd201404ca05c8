#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <vector>

namespace vtool::validate {

namespace {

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

// A secret of 16 hex digits from the kernel's random source.
std::string NewSecret() {
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto t = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            bytes[i] =
                static_cast<unsigned char>((t ^ static_cast<std::uint64_t>(getpid())) >> (8 * i));
        }
    }
    static const char* const hex = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) s += {hex[b >> 4], hex[b & 15]};
    return s;
}

// The secret pipe of the running child: what it reads its secret from.
int g_secretFd = -1;

// The processes whose parent this process is.
std::vector<pid_t> Children() {
    std::vector<pid_t> kids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (long pid; in >> pid;) kids.push_back(static_cast<pid_t>(pid));
    }
    return kids;
}

// The fields of /proc/PID/stat after the command: state, parent, group, session.
struct Stat {
    char state = '?';
    long group = 0, session = 0;
};

Stat StatOf(pid_t pid) {
    Stat s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return s;
    std::istringstream rest(text.substr(close + 1));
    long parent = 0;
    rest >> s.state >> parent >> s.group >> s.session;
    return s;
}

// "pid 123 (vessel-host validate ...)", and whether it left this process's
// group or session.
std::string Describe(pid_t pid, const Stat& stat) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    std::string command;
    for (unsigned char c : raw) {
        if (c == '\0') {
            command += ' ';
        } else if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            command += hex;
        } else {
            command += static_cast<char>(c);
        }
    }
    if (command.size() > 100) command = command.substr(0, 97) + "...";
    std::string text = "pid " + std::to_string(pid) + " (" + command + ")";
    if (stat.session != getsid(0)) {
        text += ", which left its session,";
    } else if (stat.group != getpgrp()) {
        text += ", which left its process group,";
    }
    return text;
}

// Kills and reaps every process below this one (each comes to it as its
// parent ends: it is their reaper) and names the ones that were alive.
std::vector<std::string> Sweep() {
    std::vector<std::string> alive;
    std::set<pid_t> named;
    for (int round = 0; round < 10000; ++round) {
        const std::vector<pid_t> kids = Children();
        if (kids.empty()) break;
        for (pid_t pid : kids) {
            const Stat s = StatOf(pid);
            if (s.state != 'Z' && s.state != 'X' && named.insert(pid).second) {
                alive.push_back(Describe(pid, s));
            }
            kill(pid, SIGKILL);
        }
        for (pid_t pid : kids) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    return alive;
}

// Whether the library file is mapped into the process.
bool Mapped(pid_t pid, const std::string& library) {
    struct stat file;
    if (library.empty() || stat(library.c_str(), &file) != 0) return false;
    std::error_code ec;
    const std::string real = std::filesystem::canonical(library, ec).string();
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);) {
        unsigned int major = 0, minor = 0;
        unsigned long inode = 0;
        int path = 0;
        if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %lu %n", &major, &minor, &inode, &path) <
            3) {
            continue;
        }
        if ((inode == file.st_ino && major == major(file.st_dev) && minor == minor(file.st_dev)) ||
            (!real.empty() && path > 0 &&
             line.compare(static_cast<std::size_t>(path), std::string::npos, real) == 0)) {
            return true;
        }
    }
    return false;
}

// Reads the child's report until it exits or its deadline passes, answers
// its request for its secret, then kills whatever is left of its process
// group: the child itself when it hung, and any process it started. Never
// waits past the deadline, whatever the child does with its signals. With
// `relays`, each grandchild relayed renews the deadline.
Outcome Collect(pid_t pid, int fd, int secretFd, int timeout, const std::string& module,
                const std::string& secret, bool relays) {
    Outcome out;
    out.timeout = timeout;
    out.secret = secret;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    bool open = true, exited = false, answered = false;
    std::size_t scanned = 0;
    // Readable once the child has ended: waited on with the pipe, so that
    // neither a child that holds its pipe open nor one whose pipe has ended
    // before it is looked at only now and then.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    while (!exited) {
        const pid_t r = waitpid(pid, &out.status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            exited = true;
            break;
        }
        const int left = Left(deadline);
        if (left == 0) break;
        pollfd p[2] = {{open ? fd : -1, POLLIN, 0}, {ended, POLLIN, 0}};
        // Without a descriptor of the child's end, the child is looked at
        // now and then.
        const int wait = ended >= 0 ? left : std::min(left, open ? 100 : 1);
        if (poll(p, 2, wait) > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            open = ReadReady(fd, out.text);
        }
        for (std::size_t end; (end = out.text.find('\n', scanned)) != std::string::npos;) {
            const std::string_view line(out.text.data() + scanned, end - scanned);
            scanned = end + 1;
            if (line == "U" && !answered) {
                // The secret goes only to a child whose module is gone.
                answered = true;
                const bool mapped = Mapped(pid, module);
                if (mapped) {
                    out.distrust =
                        "it said it was done while the module's library was still in its process";
                }
                WriteAll(secretFd, (mapped ? std::string(1, '-') : secret) + "\n");
            } else if (relays && line.substr(0, 2) == "X\t") {
                deadline = Clock::now() + std::chrono::seconds(timeout);
            }
        }
    }
    if (ended >= 0) close(ended);
    if (!exited) {
        out.hung = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &out.status, 0) < 0 && errno == EINTR) {
        }
    }
    if (open) ReadReady(fd, out.text);
    // What is left of its group (it is this process's to end).
    kill(-pid, SIGKILL);
    return out;
}

// The end of every child and grandchild: what it started killed and named,
// then its secret asked for and its last line written.
[[noreturn]] void Close(Report& report) {
    for (const std::string& p : Sweep()) report.LeftBehind(p);
    report.Line("U");
    report.Flush();
    std::string secret;
    char c;
    while (secret.size() < 64) {
        const ssize_t n = read(g_secretFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        secret += c;
    }
    report.Line("D\t" + secret);
    report.Flush();
    _exit(0);
}

// Adds what a child's report gave and the verdicts on how it ended to the
// results, and then its grandchildren's, each in turn.
void Add(Child& child, Results& results) {
    auto failed = [&child](CheckId id, bool own) {
        ++child.failed;
        for (auto* ids : {&child.failedChecks, own ? &child.ownFailed : nullptr}) {
            if (ids && std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
        }
    };
    for (const auto& [id, v] : child.verdicts) {
        results.Add(id, v);
        if (v.failed()) failed(id, !v.cause);
    }
    for (const auto& [key, text] : child.facts) results.facts.emplace(key, text);
    for (const auto& [name, value] : child.figures) results.figures[name] += value;
    for (const CheckInfo& c : kChecks) {
        if (!c.judge.child) continue;
        if (const std::optional<Verdict> v = c.judge.child(child)) {
            results.Add(c.id, *v);
            if (v->failed()) failed(c.id, !v->cause);
        }
    }
    for (Child& f : child.forks) Add(f, results);
}

}  // namespace

void Settle(const Evidence& evidence, Report& report) {
    for (CheckId id : report.checks()) {
        if (report.Gave(id)) continue;
        // A check judged on each load cycle has its verdict over them.
        std::optional<Verdict> v;
        if (evidence.overCycles) v = (*evidence.overCycles)[IndexOf(id)];
        if (!v && Info(id).judge.run) v = Info(id).judge.run(evidence);
        if (v) report.Give(id, *v);
    }
}

void BecomeReaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A child that ends before it reads its secret must not end its parent.
    signal(SIGPIPE, SIG_IGN);
}

Child InChild(const std::function<void(Evidence&, Report&)>& body, const std::string& what,
              const Expect& expect, const std::string& module, int timeout, Results& results) {
    int fds[2], secretFds[2];
    auto failed = [&](const char* how) {
        Child child;
        child.what = what;
        child.seen = false;
        child.ended = std::string("cannot ") + how + ": " + std::strerror(errno);
        Add(child, results);
        return child;
    };
    if (pipe2(fds, O_CLOEXEC) != 0) return failed("make a pipe");
    if (pipe2(secretFds, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return failed("make a pipe");
    }
    const std::string secret = NewSecret();
    std::fflush(nullptr);
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, so that the parent can end it with
        // everything it starts.
        setpgid(0, 0);
        BecomeReaper();
        close(fds[0]);
        close(secretFds[1]);
        g_secretFd = secretFds[0];
        Report report(fds[1], expect.checks);
        Evidence evidence;
        try {
            body(evidence, report);
            if (!evidence.thrown) evidence.thrown = "";
        } catch (const std::exception& e) {
            evidence.thrown = std::string("exception: ") + e.what();
        } catch (...) {
            evidence.thrown = "an exception of unknown type";
        }
        Settle(evidence, report);
        Close(report);
    }
    close(fds[1]);
    close(secretFds[0]);
    if (pid < 0) {
        close(fds[0]);
        close(secretFds[1]);
        return failed("fork");
    }
    setpgid(pid, pid);  // as the child does, whichever runs first
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    // A child that relays grandchildren is given the time of a run and of a
    // grandchild between two of them.
    const int window = expect.forks.empty() ? timeout : 2 * timeout;
    Outcome out = Collect(pid, fds[0], secretFds[1], window, module, secret, !expect.forks.empty());
    close(fds[0]);
    close(secretFds[1]);
    // Whatever the child left, however it ended, has come to this process.
    out.leftovers = Sweep();
    Child child = Judge(out, what, expect);
    Add(child, results);
    return child;
}

bool ForkHere(Report& report, const Evidence& evidence, long index, const std::string& module,
              int timeout) {
    int fds[2], secretFds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    if (pipe2(secretFds, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    const std::string secret = NewSecret();
    Settle(evidence, report);
    report.Flush();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        BecomeReaper();
        close(fds[0]);
        close(secretFds[1]);
        // The child's pipes are not this one's.
        close(report.fd());
        close(g_secretFd);
        report.Redirect(fds[1]);
        g_secretFd = secretFds[0];
        return true;
    }
    close(fds[1]);
    close(secretFds[0]);
    if (pid < 0) {
        close(fds[0]);
        close(secretFds[1]);
        return false;
    }
    setpgid(pid, pid);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    Outcome out = Collect(pid, fds[0], secretFds[1], timeout, module, secret, false);
    close(fds[0]);
    close(secretFds[1]);
    out.leftovers = Sweep();
    const std::string k = std::to_string(index);
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) report.Line("G\t" + k + "\t" + line);
    for (std::string left : out.leftovers) {
        std::replace(left.begin(), left.end(), '\t', ' ');
        report.Line("L\t" + k + "\t" + left);
    }
    std::string distrust = out.distrust;
    std::replace(distrust.begin(), distrust.end(), '\t', ' ');
    report.Line("X\t" + k + "\t" + std::to_string(out.status) + "\t" + (out.hung ? "1" : "0") +
                "\t" + std::to_string(timeout) + "\t" + secret + "\t" + distrust);
    // The parent hears of each grandchild as it ends.
    report.Flush();
    return false;
}

}  // namespace vtool::validate
