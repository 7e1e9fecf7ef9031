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

// Half an hour from power-up, oscillator 2 ppm off and system clock 3 s
// off: the appliance's figures after the lock window.
TEST(Scenario, ColdStartLocksInAMinuteAndHoldsTimeAndPhys)
{
    Result r = scenario({"--scenario", "cold-start", "--seconds", "1800", "--seed", "7",
                         "--osc-offset", "2000", "--sysclock-offset", "3000"});
    const json::Value &sum = r.report["summary"];
    ASSERT_FALSE(sum["time_to_lock_s"].is_null()) << "never locked";
    EXPECT_LE(sum["time_to_lock_s"].n, 75);
    EXPECT_EQ(sum["steady_from_s"].n, sum["time_to_lock_s"].n + 60)
        << "figures start after the lock window";
    EXPECT_LE(sum["osc_rms_ppb"].n, 3);
    EXPECT_LE(sum["osc_max_ppb"].n, 12);
    for (int p = 0; p < 2; p++) {
        EXPECT_LE(sum["phc_rms_ns"][p].n, 30) << "PHY " << p;
        EXPECT_LE(sum["phc_max_ns"][p].n, 100) << "PHY " << p;
        // The ports are calibrated: the capture latency is no bias of the clocks.
        double total = 0, n = 0;
        for (const json::Value &x : r.report["records"].a)
            if (x["s"].n >= sum["steady_from_s"].n) {
                total += x["phc_error_ns"][p].n;
                n++;
            }
        EXPECT_LE(std::fabs(total / n), 10) << "PHY " << p << " mean error, ns";
        // Each second's steps are in its record: the error moves by the
        // step there, and between steps only by the oscillator's drift.
        const json::Value *prev = nullptr;
        int stepped = 0;
        for (const json::Value &x : r.report["records"].a) {
            if (prev && x["s"].n >= sum["steady_from_s"].n) {
                double moved = x["phc_error_ns"][p].n - (*prev)["phc_error_ns"][p].n;
                double step = x["phc_step_ns"][p].n;
                stepped += step != 0;
                EXPECT_NEAR(moved, step, 15) << "PHY " << p << " second " << x["s"].n;
                EXPECT_TRUE(step == 0 || std::fabs(step) >= 60) << step;
            }
            prev = &x;
        }
        EXPECT_GE(stepped, 5) << "PHY " << p << ": the steering steps in half an hour";
    }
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
    // The summary ends the run, also a quiet one.
    for (const char *t :
         {"summary: cold-start, seed 7, 1800 simulated seconds", "  lock:         at ",
          "  oscillator:   ", "  PHY 0 clock:  ", "  PHY 1 clock:  ", "  clock sets:   1"})
        EXPECT_NE(r.out.find(t), std::string::npos) << t << " in\n" << r.out;
    vxsim_run::remove(r);
}

// Left uncalibrated, both PHY clocks carry the capture latency: the
// option is there for the installer who wants to see it.
TEST(Scenario, UncalibratedPortsCarryTheCaptureLatency)
{
    Result r = scenario({"--seconds", "600", "--seed", "7", "--no-phy-calibration"});
    EXPECT_FALSE(r.report["options"]["calibrate_phys"].b);
    const json::Value &sum = r.report["summary"];
    ASSERT_FALSE(sum["steady_from_s"].is_null());
    double total = 0, n = 0;
    for (const json::Value &x : r.report["records"].a)
        if (x["s"].n >= sum["steady_from_s"].n) {
            total += x["phc_error_ns"][0].n;
            n++;
        }
    EXPECT_LT(total / n, -20) << "mean error of PHY 0, ns";
    vxsim_run::remove(r);
}

// The summary's events of a run, as "second text".
std::vector<std::string> summary_events(const Result &r, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const json::Value &e : r.report["summary"]["events"].a)
        if (e["text"].s.rfind(prefix, 0) == 0)
            out.push_back(std::to_string(long(e["s"].n)) + " " + e["text"].s);
    return out;
}

TEST(Scenario, HoldoverKeepsTimeKnownToTheLimitAndFreezesTheDac)
{
    const int at = 900, length = 180, limit = 120;
    Result r = scenario({"--scenario", "holdover", "--seconds", "1300", "--fault-at",
                         std::to_string(at), "--fault-for", std::to_string(length),
                         "--holdover-limit", std::to_string(limit)});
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
    // The summary tells when known time fell and came back.
    std::vector<std::string> fell = summary_events(r, "time known fell");
    ASSERT_EQ(fell.size(), 1u);
    long fell_s = std::stol(fell[0]);
    EXPECT_GE(fell_s, at + limit - 1);
    EXPECT_LE(fell_s, at + limit + 1);
    std::vector<std::string> back = summary_events(r, "time known again");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_GE(std::stol(back[0]), at + length);
    EXPECT_NE(r.out.find("time known fell: at " + std::to_string(fell_s) + " s"), std::string::npos)
        << r.out;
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
    // The summary counts the alerts and tells when the fix came back.
    EXPECT_EQ(r.report["summary"]["watchdog_alerts"].n, double(alerts.size()));
    std::vector<std::string> back = summary_events(r, "fix back");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_GT(std::stol(back[0]), at + length - 1);
    EXPECT_NE(r.out.find(std::to_string(alerts.size()) + " watchdog alerts (first at " +
                         std::to_string(long(alerts[0])) + " s"),
              std::string::npos)
        << r.out;
    vxsim_run::remove(r);
}

TEST(Scenario, TaiChangeStepsBothPhysByOneSecondAtTheFifthOutOfRangeSecond)
{
    const int at = 600;
    Result r = scenario(
        {"--scenario", "tai-change", "--seconds", "700", "--fault-at", std::to_string(at)});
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
        // The planned step is an event of the summary, not a steady-state error.
        const json::Value &sum = r.report["summary"];
        EXPECT_LE(sum["phc_max_ns"][p].n, 100) << "PHY " << p;
        EXPECT_EQ(sum["phc_excluded_s"][p].n, 5) << "PHY " << p;
        EXPECT_EQ(summary_events(r, step),
                  std::vector<std::string>{std::to_string(at + 4) + " " + step + " +1.000s"});
    }
    vxsim_run::remove(r);
}

TEST(Scenario, BadInputLosesNoGoodSecondAndLeaksNothing)
{
    const int at = 300, length = 300;
    Result r = scenario({"--scenario", "bad-input", "--seconds", "700", "--fault-at",
                         std::to_string(at), "--fault-for", std::to_string(length)});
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
    // What was passed over: each second's bad checksum and out-of-range
    // sentence, and its noise; none of it before or after.
    const json::Value &rej = r.report["summary"]["rejected"];
    EXPECT_EQ(rej["wrong checksum"].n, length);
    EXPECT_EQ(rej["out of range"].n, length);
    EXPECT_GE(rej["not a sentence"].n, length);
    EXPECT_NE(r.out.find("passed over on /dev/vx_pps: "), std::string::npos) << r.out;
    vxsim_run::remove(r);
}

}  // namespace
