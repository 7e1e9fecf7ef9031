// The whole appliance in fast-forward: each scenario's report against what
// a time server must do. The module, the board and the kernel emulation
// all run as in vxsim; only the report is looked at.
#include <cmath>

#include <gtest/gtest.h>

#include "vxsim_run.h"

namespace {

using vxsim_run::has_event;
using vxsim_run::Result;

// Records whose seconds since power-up lie in [from, to).
std::vector<const json::Value *> seconds(const Result &r, double from, double to)
{
    std::vector<const json::Value *> out;
    for (const json::Value &x : r.report["records"].a)
        if (x["s"].n >= from && x["s"].n < to)
            out.push_back(&x);
    return out;
}

Result scenario(std::vector<std::string> args)
{
    args.push_back("--quiet");
    Result r = vxsim_run::run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.report_ok);
    EXPECT_EQ(r.report["problems"].size(), 0u) << "leaks or misuse in the kernel code:\n" << r.err;
    return r;
}

TEST(Scenario, ColdStartLocksWithinTenMinutesAndHoldsTimeAndPhys)
{
    Result r = scenario({"--scenario", "cold-start", "--seconds", "1800", "--osc-offset", "2000",
                         "--sysclock-offset", "3000"});
    const json::Value &sum = r.report["summary"];
    ASSERT_FALSE(sum["time_to_lock_s"].is_null()) << "never locked";
    EXPECT_LE(sum["time_to_lock_s"].n, 600);
    EXPECT_LE(sum["osc_rms_ppb"].n, 20);
    for (int p = 0; p < 2; p++)
        EXPECT_LE(sum["phc_max_ns"][p].n, 100) << "PHY " << p;
    // The system clock, 3 s off at power-up, is set once, after the first fix.
    EXPECT_EQ(sum["sysclock_sets"].n, 1);
    ASSERT_FALSE(sum["time_to_fix_s"].is_null());
    for (const json::Value &x : r.report["records"].a) {
        if (has_event(x, "clock set")) {
            EXPECT_GE(x["s"].n, sum["time_to_fix_s"].n);
        }
    }
    const json::Value &last = r.report["records"][1799];
    EXPECT_EQ(last["time_known"].n, 1);
    EXPECT_LT(std::fabs(last["sysclock_error_ns"].n), 50e6) << "system clock within 50 ms";
    vxsim_run::remove(r);
}

TEST(Scenario, HoldoverKeepsTimeKnownToTheLimitAndFreezesTheDac)
{
    const int at = 900, length = 180, limit = 120;
    Result r = scenario({"--scenario", "holdover", "--seconds", "1300", "--fault-at", std::to_string(at),
                         "--fault-for", std::to_string(length), "--holdover-limit", std::to_string(limit)});
    // Locked and known before the fix goes away.
    ASSERT_FALSE(r.report["summary"]["time_to_lock_s"].is_null());
    ASSERT_LT(r.report["summary"]["time_to_lock_s"].n, at);
    for (const json::Value *x : seconds(r, at - 5, at))
        EXPECT_EQ((*x)["time_known"].n, 1);
    // Known while the holdover count is below the limit, unknown from it on.
    for (const json::Value *x : seconds(r, at, at + limit - 1))
        EXPECT_EQ((*x)["time_known"].n, 1) << "second " << (*x)["s"].n;
    for (const json::Value *x : seconds(r, at + limit + 1, at + length))
        EXPECT_EQ((*x)["time_known"].n, 0) << "second " << (*x)["s"].n;
    // No pulses, no measurement: the DAC keeps its last code.
    auto frozen = seconds(r, at + 1, at + length);
    ASSERT_FALSE(frozen.empty());
    for (const json::Value *x : frozen)
        EXPECT_EQ((*x)["dac_code"].n, (*frozen[0])["dac_code"].n) << "second " << (*x)["s"].n;
    // The fix and known time come back.
    auto after = seconds(r, at + length + 30, 1301);
    ASSERT_FALSE(after.empty());
    for (const json::Value *x : after) {
        EXPECT_GT((*x)["gps_fix"].n, 0);
        EXPECT_EQ((*x)["time_known"].n, 1);
    }
    vxsim_run::remove(r);
}

TEST(Scenario, SilentReceiverRaisesTheWatchdogEveryFiveSecondsAndRecovers)
{
    const int at = 600, length = 31;
    Result r = scenario({"--scenario", "silent-receiver", "--seconds", "700", "--fault-at",
                         std::to_string(at), "--fault-for", std::to_string(length)});
    std::vector<double> alerts;
    for (const json::Value &x : r.report["records"].a)
        if (has_event(x, "watchdog"))
            alerts.push_back(x["s"].n);
    ASSERT_GE(alerts.size(), 5u);
    // The first alert 5 s after the last sentences (sent in second at - 1).
    EXPECT_GE(alerts[0], at + 3);
    EXPECT_LE(alerts[0], at + 5);
    for (size_t i = 1; i < alerts.size(); i++)
        EXPECT_EQ(alerts[i] - alerts[i - 1], 5) << "alert " << i;
    EXPECT_LT(alerts.back(), at + length + 1) << "no alert once the receiver talks again";
    // The watchdog clears the fix; sentences bring it back.
    for (const json::Value *x : seconds(r, alerts[0], at + length))
        EXPECT_EQ((*x)["gps_fix"].n, 0);
    for (const json::Value *x : seconds(r, at + length + 20, 701))
        EXPECT_GT((*x)["gps_fix"].n, 0);
    vxsim_run::remove(r);
}

TEST(Scenario, TaiChangeStepsBothPhysByOneSecondAtTheFifthOutOfRangeSecond)
{
    const int at = 600;
    Result r = scenario({"--scenario", "tai-change", "--seconds", "700", "--fault-at", std::to_string(at)});
    for (int p = 0; p < 2; p++) {
        std::string step = "phy" + std::to_string(p) + " step";
        // The PHY clocks read 0 at power-up: the first step sets them, long before.
        std::vector<double> steps;
        for (const json::Value *px : seconds(r, at, 701))
            if (has_event(*px, step)) {
                const json::Value &x = *px;
                steps.push_back(x["s"].n);
                for (const json::Value &e : x["events"].a) {
                    if (e.s.rfind(step, 0) == 0) {
                        EXPECT_EQ(e.s, step + " +1.000s");
                    }
                }
            }
        ASSERT_EQ(steps.size(), 1u) << "PHY " << p;
        EXPECT_EQ(steps[0], at + 4) << "PHY " << p;
        // A whole second off until then, on TAI again after it.
        for (const json::Value *x : seconds(r, at, at + 4))
            EXPECT_NEAR((*x)["phc_error_ns"][p].n, -1e9, 1000);
        for (const json::Value *x : seconds(r, at + 5, 701))
            EXPECT_LE(std::fabs((*x)["phc_error_ns"][p].n), 100) << "second " << (*x)["s"].n;
    }
    vxsim_run::remove(r);
}

TEST(Scenario, BadInputLosesNoGoodSecondAndLeaksNothing)
{
    const int at = 300, length = 300;
    Result r = scenario({"--scenario", "bad-input", "--seconds", "700", "--fault-at", std::to_string(at),
                         "--fault-for", std::to_string(length)});
    auto bad = seconds(r, at, at + length);
    ASSERT_EQ(bad.size(), size_t(length));
    for (const json::Value *x : bad) {
        SCOPED_TRACE((*x)["s"].n);
        EXPECT_EQ((*x)["stream_zda"].n, 1) << "the second's ZDA reached /dev/vx_pps";
        EXPECT_EQ((*x)["pps_events"].n, 1);
        EXPECT_GT((*x)["gps_fix"].n, 0);
        EXPECT_EQ((*x)["time_known"].n, 1);
        EXPECT_LE(std::fabs((*x)["osc_error_ppb"].n), 50);
        for (int p = 0; p < 2; p++)
            EXPECT_LE(std::fabs((*x)["phc_error_ns"][p].n), 100);
        EXPECT_FALSE(has_event(*x, "watchdog"));
        EXPECT_FALSE(has_event(*x, "clock set"));
    }
    vxsim_run::remove(r);
}

} // namespace
