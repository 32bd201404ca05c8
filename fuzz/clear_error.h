// What a rejection of bad input must look like: "FILE:LINE: message" (a
// column may follow the line), with the line inside the input, or
// "FILE: message" for a fault of the whole file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

inline bool IsClearError(const std::string& message, const std::string& file,
                         std::string_view text) {
    if (message.compare(0, file.size() + 1, file + ":") != 0) return false;
    std::size_t at = file.size() + 1;
    auto number = [&](long& out) {
        const std::size_t start = at;
        out = 0;
        while (at < message.size() && message[at] >= '0' && message[at] <= '9' && at - start < 10) {
            out = out * 10 + (message[at++] - '0');
        }
        return at > start;
    };
    long line = 0;
    if (number(line)) {
        long lines = 1;
        for (char c : text) lines += c == '\n';
        if (line < 1 || line > lines) return false;
        long column = 0;
        if (at < message.size() && message[at] == ':' && at + 1 < message.size() &&
            message[at + 1] != ' ') {
            ++at;
            if (!number(column) || column < 1) return false;
        }
        if (message.compare(at, 2, ": ") != 0) return false;
        at += 2;
    } else {
        if (message.compare(at, 1, " ") != 0) return false;
        at += 1;
    }
    return message.find_first_not_of(' ', at) != std::string::npos;
}

[[noreturn]] inline void Reject(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}
