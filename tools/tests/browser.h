// A real browser for the tests of the replay page: Debian's headless
// Chromium, driven through its DevTools protocol on a pipe
// (--remote-debugging-pipe), so that one start serves several pages, each
// page's script can be asked what it shows, and its window can be resized.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace browser_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Chromium from the test command's packages, or the one the CHROMIUM
// variable names; empty when there is none.
inline std::string Chromium() {
    if (const char* set = std::getenv("CHROMIUM"); set && *set) return set;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path p = fs::path(d) / name;
            if (access(p.c_str(), X_OK) == 0) return p.string();
        }
    }
    return {};
}

// What every start of Chromium in the tests takes: no network of its own, a
// fresh profile, and no sandbox only where there can be none (as root).
inline std::vector<std::string> Flags(const fs::path& profile, int width, int height) {
    std::vector<std::string> flags = {
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--hide-scrollbars",
        "--window-size=" + std::to_string(width) + "," + std::to_string(height),
        "--user-data-dir=" + profile.string()};
    if (geteuid() == 0) flags.push_back("--no-sandbox");
    return flags;
}

class Browser {
  public:
    // Starts Chromium with a window of width x height and its profile in
    // `dir`/profile, its own output in `dir`/chromium.log; throws when it
    // cannot be started or does not answer.
    Browser(const std::string& chromium, const fs::path& dir, int width, int height)
        : log_(dir / "chromium.log") {
        // A browser that has gone makes a failed write, not a signal.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];  // to Chromium, from Chromium
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        // Kept away from 3 and 4, which Chromium's ends are moved onto.
        for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) {
            const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 10);
            close(*fd);
            *fd = moved;
        }
        toBrowser_ = in[1];
        fromBrowser_ = out[0];
        std::vector<std::string> args = {chromium};
        for (std::string& f : Flags(dir / "profile", width, height)) args.push_back(std::move(f));
        args.push_back("--remote-debugging-pipe");
        args.push_back("about:blank");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, in[0], 3);
        posix_spawn_file_actions_adddup2(&actions, out[1], 4);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own, so that its helper processes end with it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int failed =
            posix_spawn(&pid_, chromium.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(in[0]);
        close(out[1]);
        if (failed) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + chromium);
        }
        try {
            const Json targets = Call("Target.getTargets", Json::object(), false);
            for (const Json& t : targets["targetInfos"]) {
                if (t["type"] == "page") target_ = t["targetId"];
            }
            if (target_.empty()) throw Failure("no page to drive");
            session_ = Call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}},
                            false)["sessionId"];
            Call("Page.enable", Json::object());
        } catch (...) {
            Stop();
            throw;
        }
    }

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    ~Browser() { Stop(); }

    // Opens `url` in the page and waits for its load event.
    void Open(const std::string& url) {
        events_.clear();
        const Json r = Call("Page.navigate", {{"url", url}});
        if (r.contains("errorText")) throw Failure("cannot open " + url + ": " + r.dump());
        WaitFor("Page.loadEventFired");
    }

    // The value of a script expression in the page; a promise is awaited.
    // Throws with the script's message when it throws.
    Json Evaluate(const std::string& expression) {
        const Json r =
            Call("Runtime.evaluate",
                 {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
        if (r.contains("exceptionDetails")) throw Failure("the script failed: " + r.dump());
        return r["result"].value("value", Json());
    }

    // Resizes the browser's window.
    void Resize(int width, int height) {
        const Json w = Call("Browser.getWindowForTarget", {{"targetId", target_}}, false);
        Call("Browser.setWindowBounds",
             {{"windowId", w["windowId"]}, {"bounds", {{"width", width}, {"height", height}}}},
             false);
    }

  private:
    // Closes the browser, and ends its group of processes if it does not go
    // within 10 s.
    void Stop() {
        if (pid_ > 0) {
            try {
                Send("Browser.close", Json::object(), false);
            } catch (const std::exception&) {
            }
            close(toBrowser_);
            toBrowser_ = -1;
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    kill(-pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                usleep(20000);
            }
            pid_ = -1;
        }
        for (int* fd : {&toBrowser_, &fromBrowser_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    // An error that says what went wrong, with the end of Chromium's own
    // output.
    std::runtime_error Failure(const std::string& what) const {
        std::ifstream in(log_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string log = text.str();
        if (log.size() > 2000) log = "..." + log.substr(log.size() - 2000);
        return std::runtime_error("chromium: " + what + "; its output:\n" + log);
    }

    int Send(const std::string& method, const Json& params, bool inPage) {
        Json message = {{"id", ++id_}, {"method", method}, {"params", params}};
        if (inPage) message["sessionId"] = session_;
        std::string text = message.dump();
        text.push_back('\0');
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = write(toBrowser_, text.data() + at, text.size() - at);
            if (n <= 0) throw Failure("the pipe to it is closed");
            at += static_cast<std::size_t>(n);
        }
        return id_;
    }

    // The next message from the browser, waiting at most a minute.
    Json Next() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (true) {
            if (const auto zero = buffer_.find('\0'); zero != std::string::npos) {
                Json message = Json::parse(buffer_.substr(0, zero));
                buffer_.erase(0, zero + 1);
                return message;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) throw Failure("no answer within a minute");
            pollfd p{fromBrowser_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(fromBrowser_, chunk, sizeof chunk);
            if (n <= 0) throw Failure("it has ended");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends a command and returns its result, keeping the events that come
    // before it.
    Json Call(const std::string& method, const Json& params, bool inPage = true) {
        const int id = Send(method, params, inPage);
        while (true) {
            Json m = Next();
            if (m.contains("id") && m["id"] == id) {
                if (m.contains("error")) throw Failure(method + ": " + m["error"].dump());
                return m["result"];
            }
            if (m.contains("method")) events_.push_back(std::move(m));
        }
    }

    void WaitFor(const std::string& event) {
        while (true) {
            for (const Json& e : events_) {
                if (e["method"] == event) return;
            }
            events_.push_back(Next());
        }
    }

    fs::path log_;
    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    int id_ = 0;
    std::string buffer_;
    std::deque<Json> events_;
    std::string target_, session_;
};

}  // namespace browser_test
