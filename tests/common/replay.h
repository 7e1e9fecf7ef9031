// The command that runs the current test again under one interleaving seed,
// given in `var` (VX_SEED for a race test's seed, VX_INTERLEAVE for a
// suite run interleaved).
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vxtest {

inline std::string replay_command(uint64_t seed, const char *var = "VX_SEED")
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(var) + "=" + std::to_string(seed) + " " +
           (n > 0 ? std::string(exe, size_t(n)) : std::string("<test program>")) +
           " --gtest_filter=" +
           (info ? std::string(info->test_suite_name()) + "." + info->name() : "*");
}

}  // namespace vxtest
