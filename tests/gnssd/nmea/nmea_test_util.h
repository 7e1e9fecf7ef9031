// Helpers shared by the NMEA library tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Runs f and returns what it printed on standard output.
template <class F> std::string stdout_of(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

inline std::string scan_failure_line(int number)
{
    return "Reached nmea_parser.cpp: nmea_scan: " + std::to_string(number) + "\n";
}

// Frames payload (without '$') with its checksum, computed independently of the library.
inline std::string framed(const std::string &payload, const std::string &line_end = "\r\n")
{
    unsigned sum = 0;
    for (unsigned char c : payload)
        sum ^= c;
    static const char hex[] = "0123456789ABCDEF";
    return "$" + payload + "*" + hex[sum >> 4] + hex[sum & 15] + line_end;
}
