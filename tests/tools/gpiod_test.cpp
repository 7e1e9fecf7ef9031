// SPDX-License-Identifier: GPL-2.0
// The libgpiod v2 layer against the emulated GPIO v2 character device.

#include "tool_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace vxtest;

namespace {

// Runs the gpiod_ops driver against an emulated GPIO chip and checks both what the driver prints
// and what the device receives. Each gpiod_case carries a command line, a fault setting, the
// expected stdout and the expected device events. The one parameterised test applies the fault to
// a fresh device_bench, runs the driver, then flattens the recorded events to strings and compares
// them in order.
struct gpiod_case {
    const char *name;
    std::vector<std::string> args;
    const char *fault;  // "absent" removes the chip
    std::string out;
    std::vector<std::string> device;  // GPIO events after the chip's open
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const gpiod_case &c, std::ostream *os)
{
    *os << c.name;
}

class GpiodLayer : public testing::TestWithParam<gpiod_case> {};

TEST_P(GpiodLayer, ReachesTheDeviceAsRequested)
{
    const auto &c = GetParam();
    device_bench bench;
    // The fault has to be set before run, which builds the child's environment from it.
    if (std::string(c.fault) == "absent")
        bench.absent("/dev/gpiochip0");
    else if (*c.fault)
        bench.fail(c.fault);
    const auto r = bench.run(VX_GPIOD_OPS, c.args);
    // The driver exits with 0 even when a step fails, so a failed step shows only in its stdout.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> device;
    for (const auto &ev : r.events) {
        // Opens and sleeps are skipped, and the time stamp and path are dropped below, which
        // leaves strings such as "gpio-set 3=0".
        if (ev.name == "open" || ev.name == "sleep")
            continue;
        std::string s = ev.name;
        for (const auto &arg : ev.args)
            s += " " + arg;
        device.push_back(s);
    }
    EXPECT_EQ(device, c.device);
}

// Nine characters longer than the 31 that the expected request keeps.
const std::string long_name(40, 'c');

// The close precedes each gpio-set, which shows that a request outlives the chip handle it came
// from. Offset 4 was never requested, so its set fails with no gpio-set event. A refused request
// leaves nothing to release, so LineBusy ends with the close. Case names become test names, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, GpiodLayer,
    testing::Values(gpiod_case{"OneOutputLineHeldAfterChipClose",
                               {"gps_reset", "3:out=1", "set", "3", "0", "set", "3", "1"},
                               "",
                               "chip ok\nadd ok\nrequest ok\nset ok\nset ok\n",
                               {"gpio-request consumer=gps_reset 3:out=1", "close", "gpio-set 3=0",
                                "gpio-set 3=1", "gpio-release 3"}},
                    gpiod_case{"MixedLinesInOneRequest",
                               {"mixed", "3:out=1", "5:in", "7:out=0", "9:as-is", "set", "7", "1"},
                               "",
                               "chip ok\nadd ok\nadd ok\nadd ok\nadd ok\nrequest ok\nset ok\n",
                               {"gpio-request consumer=mixed 3:out=1 5:in 7:out=0 9:as-is", "close",
                                "gpio-set 7=1", "gpio-release 3 5 7 9"}},
                    gpiod_case{"SameOffsetTwiceLastSettingsWin",
                               {"twice", "3:out=1", "3:out=0"},
                               "",
                               "chip ok\nadd ok\nadd ok\nrequest ok\n",
                               {"gpio-request consumer=twice 3:out=0", "close", "gpio-release 3"}},
                    gpiod_case{"UnrequestedOffsetRefusedBeforeTheDevice",
                               {"one", "3:out=1", "set", "4", "1"},
                               "",
                               "chip ok\nadd ok\nrequest ok\nset failed Invalid argument\n",
                               {"gpio-request consumer=one 3:out=1", "close", "gpio-release 3"}},
                    gpiod_case{"ConsumerCutToKernelLimit",
                               {long_name, "3:out=1"},
                               "",
                               "chip ok\nadd ok\nrequest ok\n",
                               {"gpio-request consumer=" + long_name.substr(0, 31) + " 3:out=1",
                                "close", "gpio-release 3"}},
                    gpiod_case{"MissingChip",
                               {"x", "3:out=1"},
                               "absent",
                               "chip failed No such file or directory\n",
                               {}},
                    gpiod_case{"LineBusy",
                               {"x", "3:out=1"},
                               "gpio-request",
                               "chip ok\nadd ok\nrequest failed Device or resource busy\n",
                               {"gpio-request consumer=x 3:out=1 EBUSY", "close"}}),
    [](const auto &info) { return info.param.name; });

}  // namespace
