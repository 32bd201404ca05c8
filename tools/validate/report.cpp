/*
 * Carries check results as tab-separated lines from a child to its parent. The writing side
 * flattens free text and sends each line with its own write, so the lines before a crash have
 * already left the child. The reading side splits the text again, adds each line to the shared
 * results and keeps a few totals for that one child. Lines it cannot place become a single failure
 * of the crash check.
 */
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <sstream>
#include <vector>

namespace vtool::validate {

namespace {

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    // A pipe may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// A newline ends a record and a tab ends a field, so either one inside free text would break the
// line up for the reader.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

}  // namespace

void Report::Check(CheckId id, bool ok, const std::string& detail) {
    WriteAll(fd_, std::string("C\t") + Info(id).key + "\t" + (ok ? "1" : "0") + "\t" +
                      OneLine(detail) + "\n");
}

void Report::Skip(CheckId id, const std::string& reason) {
    WriteAll(fd_, std::string("S\t") + Info(id).key + "\t" + OneLine(reason) + "\n");
}

void Report::Fact(const std::string& key, const std::string& text) {
    WriteAll(fd_, "I\t" + key + "\t" + OneLine(text) + "\n");
}

void Report::Figure(const std::string& id, long value) {
    WriteAll(fd_, "N\t" + id + "\t" + std::to_string(value) + "\n");
}

namespace {

// The check of a key in a child's report line, if there is one.
std::optional<CheckId> CheckOf(const std::string& key) {
    for (const CheckInfo& c : kChecks) {
        if (key == c.key) return c.id;
    }
    // An unknown key leaves a C or S line unmatched, and the reader then counts it as garbled.
    return std::nullopt;
}

}  // namespace

Child ReadReport(const std::string& text, const std::string& what, Results& results) {
    Child child;
    std::string garbled;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        const std::optional<CheckId> id = f.size() >= 2 ? CheckOf(f[1]) : std::nullopt;
        if (f.size() >= 3 && f[0] == "C" && id) {
            const bool ok = f[2] == "1";
            // A passing check usually has an empty detail. Its line ends in a tab, which
            // std::getline turns into three fields and not four, hence the size test before f[3].
            results.Add(*id, ok, what + (f.size() > 3 && !f[3].empty() ? ": " + f[3] : ""));
            if (!ok) ++child.failed;
        } else if (f.size() == 3 && f[0] == "S" && id) {
            results.Skip(*id, f[2]);
        } else if (f.size() == 3 && f[0] == "I") {
            // emplace keeps the value already there, so the first child to report a fact wins.
            results.facts.emplace(f[1], f[2]);
        } else if (f.size() == 3 && f[0] == "N") {
            long value = 0;
            const auto [end, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), value);
            // The number must fill the whole field: "12x" parses as 12 but stops early, and is
            // refused.
            if (ec == std::errc() && end == f[2].data() + f[2].size()) {
                child.figures[f[1]] += value;
                results.figures[f[1]] += value;
            } else {
                garbled = line;
            }
        } else if (f.size() == 1 && f[0] == "D") {
            child.done = true;
        } else if (garbled.empty()) {
            garbled = line;
        }
    }
    if (!garbled.empty()) {
        // Something in the child wrote into the results: count it against it.
        results.Add(CheckId::Crash, false,
                    what + ": a line of its results not understood: " + garbled.substr(0, 200));
        // However many lines were garbled, the child gets one failure for them.
        ++child.failed;
    }
    return child;
}

}  // namespace vtool::validate
