#include "markup.h"

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace vtool {

namespace {

// The length of the UTF-8 sequence at the start of `s` that markup may hold:
// valid UTF-8 other than the two non-characters XML excludes (U+FFFE and
// U+FFFF, EF BF BE and EF BF BF), or 0.
std::size_t Utf8Length(std::string_view s) {
    const std::size_t n = vhost::Utf8Length(s);
    if (n == 3 && s.substr(0, 2) == "\xEF\xBF" && (s[2] == '\xBE' || s[2] == '\xBF')) return 0;
    return n;
}

}  // namespace

std::string MarkupText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text[0]);
        const std::size_t n = Utf8Length(text);
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

std::string DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = vhost::Utf8Length(text, i);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (n == 0 || c < 0x20 || c == 0x7F || c1) {
            for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
                out += hex;
            }
            i += std::max<std::size_t>(n, 1);
        } else if (c == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace vtool
