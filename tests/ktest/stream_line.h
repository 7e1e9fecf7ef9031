// The numbered NMEA lines of the boot test's stream, made the same way by
// the host's receiver player and the guest's checker, so the guest can tell
// a lost, cut or changed line from the text alone.
#pragma once

#include <cstdio>
#include <string>

namespace ktest {

inline std::string nmea_framed(const std::string &body)
{
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X", sum);
    return "$" + body + tail;
}

// Lines of a few lengths, so their ends fall at every place in the
// module's 256-byte receive passes.
inline std::string stream_line(unsigned seq)
{
    char body[128];
    std::snprintf(body, sizeof(body), "GPTXT,01,01,02,SEQ %08u,%.*s", seq,
                  static_cast<int>(seq % 37), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    return nmea_framed(body);
}

inline std::string stream_end(unsigned count)
{
    return nmea_framed("PVXEND," + std::to_string(count));
}

}  // namespace ktest
