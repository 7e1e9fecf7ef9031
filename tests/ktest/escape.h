// One text form for arbitrary bytes, shared by the boot test's guest helper
// and the host's receiver player: printable ASCII as is, "\n", "\\", and
// "\xHH" for every other byte, so a line can carry CR, NUL or 0xFF and a
// missing or extra byte shows.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ktest {

inline std::string escape(const char *p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string escape(const std::string &s)
{
    return escape(s.data(), s.size());
}

// Also takes "\r" and "\t", which are handier to write than their hex.
inline std::string unescape(const char *s)
{
    std::string out;
    for (; *s; s++) {
        if (*s != '\\' || !s[1]) {
            out += *s;
            continue;
        }
        s++;
        if (*s == 'n') {
            out += '\n';
        } else if (*s == 'r') {
            out += '\r';
        } else if (*s == 't') {
            out += '\t';
        } else if (*s == 'x' && s[1] && s[2]) {
            char hex[3] = {s[1], s[2], 0};
            out += static_cast<char>(std::strtoul(hex, nullptr, 16));
            s += 2;
        } else {
            out += *s;
        }
    }
    return out;
}

}  // namespace ktest
