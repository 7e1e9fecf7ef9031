// SPDX-License-Identifier: GPL-2.0
// ptppin against an emulated PTP clock device.

#include "tool_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace vxtest;

namespace {

// Runs ptppin against an emulated PTP clock and checks its exit status, its stderr and the exact
// order of its device requests. Each ptppin_case names a command line, a fault setting and the
// expected results. The test applies the fault to a device_bench before the run, and
// device_requests then reduces the event log to comparable strings.
const char usage[] = "Usage: ptppin /dev/ptpX <pin_index> <channel> <enable|disable>\n";

// The device's view of a run: opens, requests and closes, in order.
std::vector<std::string> device_requests(const run_result &r)
{
    std::vector<std::string> seen;
    for (const auto &ev : r.events) {
        if (ev.name == "sleep")
            continue;
        std::string s = ev.name + " " + ev.path;
        // A successful open logs a number that the expected lists omit, while a failed one logs an
        // error name that they need. Hence "open /dev/ptp0" on success and "open /dev/ptp0 ENOENT"
        // on failure.
        for (const auto &arg : ev.args)
            if (ev.name != "open" || !std::isdigit(static_cast<unsigned char>(arg[0])))
                s += " " + arg;
        seen.push_back(s);
    }
    return seen;
}

struct ptppin_case {
    const char *name;
    std::vector<std::string> args;
    const char *fault;
    int status;
    std::string err;
    std::vector<std::string> device;
};

void PrintTo(const ptppin_case &c, std::ostream *os)
{
    *os << c.name;
}

class Ptppin : public testing::TestWithParam<ptppin_case> {};

TEST_P(Ptppin, RequestsAndStatus)
{
    const auto &c = GetParam();
    device_bench bench;
    // A missing device node and a failing request are set through different bench calls, so one
    // word is reserved for the former.
    if (std::string(c.fault) == "absent")
        bench.absent("/dev/ptp0");
    else if (*c.fault)
        bench.fail(c.fault);
    const auto r = bench.run(VX_PTPPIN, c.args);
    EXPECT_EQ(r.status, c.status);
    // Nothing goes to stdout in any case; usage and errors go to stderr.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(device_requests(r), c.device);
}

// Expected for usage errors: the command line is rejected before the device is opened.
const std::vector<std::string> nothing;

// Enable and disable both assign the pin first and differ only in the flags of the channel
// request. Numbers are read up to the first character that does not fit, so "x4" gives index 0 and
// "2abc" gives channel 2. If the pin request is refused, the channel request is not sent, but the
// device is still closed. A refused request appears in the log with its error name at the end.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Ptppin,
    testing::Values(
        ptppin_case{"ThreeArguments", {"/dev/ptp0", "4", "0"}, "", 1, usage, nothing},
        ptppin_case{"FiveArguments", {"/dev/ptp0", "4", "0", "enable", "x"}, "", 1, usage, nothing},
        ptppin_case{
            "ModeIsCaseSensitive", {"/dev/ptp0", "4", "0", "Enable"}, "", 1, usage, nothing},
        ptppin_case{"Enable",
                    {"/dev/ptp0", "4", "0", "enable"},
                    "",
                    0,
                    "",
                    {"open /dev/ptp0", "ptp-setfunc /dev/ptp0 index=4 func=1 chan=0 zero=1",
                     "ptp-extts /dev/ptp0 index=0 flags=0x0b zero=1", "close /dev/ptp0"}},
        ptppin_case{"DisableStillAssignsThePin",
                    {"/dev/ptp0", "4", "1", "disable"},
                    "",
                    0,
                    "",
                    {"open /dev/ptp0", "ptp-setfunc /dev/ptp0 index=4 func=1 chan=1 zero=1",
                     "ptp-extts /dev/ptp0 index=1 flags=0x00 zero=1", "close /dev/ptp0"}},
        ptppin_case{"PinTextWithoutNumberIsZero",
                    {"/dev/ptp0", "x4", "2abc", "enable"},
                    "",
                    0,
                    "",
                    {"open /dev/ptp0", "ptp-setfunc /dev/ptp0 index=0 func=1 chan=2 zero=1",
                     "ptp-extts /dev/ptp0 index=2 flags=0x0b zero=1", "close /dev/ptp0"}},
        ptppin_case{"OpenFails",
                    {"/dev/ptp0", "4", "0", "enable"},
                    "absent",
                    1,
                    "open: No such file or directory\n",
                    {"open /dev/ptp0 ENOENT"}},
        ptppin_case{"PinRefusedSkipsTheChannelRequest",
                    {"/dev/ptp0", "4", "0", "enable"},
                    "ptp-setfunc",
                    1,
                    "PTP_PIN_SETFUNC: Operation not supported\n",
                    {"open /dev/ptp0",
                     "ptp-setfunc /dev/ptp0 index=4 func=1 chan=0 zero=1 EOPNOTSUPP",
                     "close /dev/ptp0"}},
        ptppin_case{"ChannelRequestRefused",
                    {"/dev/ptp0", "4", "0", "enable"},
                    "ptp-extts",
                    1,
                    "PTP_EXTTS_REQUEST: Invalid argument\n",
                    {"open /dev/ptp0", "ptp-setfunc /dev/ptp0 index=4 func=1 chan=0 zero=1",
                     "ptp-extts /dev/ptp0 index=0 flags=0x0b zero=1 EINVAL", "close /dev/ptp0"}}),
    [](const auto &info) { return info.param.name; });

}  // namespace
