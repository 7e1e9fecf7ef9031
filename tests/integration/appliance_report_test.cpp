// vxsim as a program: its command line, the report's shape, the picture,
// repeatable runs and a clean end.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "vxsim_run.h"

namespace {

using vxsim_run::Result;

TEST(VxsimReport, RecordsEverySecondWithEveryFieldAndTheSummary)
{
    Result r = vxsim_run::run({"--seconds", "30", "--quiet", "--plot", "/dev/null"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.report_ok) << vxsim_run::read_file(r.dir + "/report.json");
    const json::Value &rep = r.report;
    EXPECT_EQ(rep["scenario"].s, "cold-start");
    EXPECT_EQ(rep["problems"].size(), 0u) << "leaks or misuse in the kernel code";

    const json::Value &recs = rep["records"];
    ASSERT_EQ(recs.size(), 30u);
    for (size_t i = 0; i < recs.size(); i++) {
        const json::Value &x = recs[i];
        SCOPED_TRACE(i);
        for (const char *k : {"t", "gps_fix", "time_known", "freqcorr", "dac_code", "osc_error_ppb",
                              "phc_error_ns", "sysclock_error_ns", "events"})
            EXPECT_TRUE(x.has(k)) << k;
        EXPECT_EQ(x["t"].n, recs[0]["t"].n + double(i));
        EXPECT_EQ(x["s"].n, double(i + 1));
        EXPECT_EQ(x["phc_error_ns"].size(), 2u);
        EXPECT_EQ(x["events"].kind, json::Value::Array);
        EXPECT_EQ(x["pps_events"].n, 1) << "one pulse a second reaches LinuxPPS";
    }
    // 2026-03-01T12:00:01Z, the board's default date, one second after power-up.
    EXPECT_EQ(recs[0]["t"].n, 1772366401.0);

    const json::Value &sum = rep["summary"];
    std::set<std::string> keys;
    for (const auto &kv : sum.o)
        keys.insert(kv.first);
    EXPECT_EQ(keys, (std::set<std::string>{"time_to_fix_s", "time_to_lock_s", "osc_rms_ppb", "osc_max_ppb",
                                           "phc_rms_ns", "phc_max_ns", "sysclock_sets"}));
    EXPECT_EQ(sum["phc_rms_ns"].size(), 2u);
    EXPECT_EQ(sum["phc_max_ns"].size(), 2u);
    // Thirty seconds cannot hold a 60-second lock run.
    EXPECT_TRUE(sum["time_to_lock_s"].is_null());
    EXPECT_TRUE(sum["osc_rms_ppb"].is_null());
    vxsim_run::remove(r);
}

TEST(VxsimReport, OptionsReachTheBoard)
{
    Result r = vxsim_run::run({"--seconds", "3", "--quiet", "--osc-offset", "-500", "--sysclock-offset",
                               "-2500", "--dac-slope", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.report_ok);
    const json::Value &first = r.report["records"][0];
    // The DAC sits at mid-scale until the loop has measured a second.
    EXPECT_NEAR(first["osc_error_ppb"].n, -500, 10);
    EXPECT_EQ(first["dac_code"].n, 0x8000);
    EXPECT_NEAR(first["sysclock_error_ns"].n, -2.5e9, 1e6);
    EXPECT_EQ(r.report["options"]["dac_slope_ppb"].n, 3);
    vxsim_run::remove(r);
}

TEST(VxsimReport, TheSameSeedGivesTheSameRunAndAnotherSeedAnother)
{
    auto osc = [](const Result &r) {
        std::vector<double> v;
        for (const json::Value &x : r.report["records"].a)
            v.push_back(x["osc_error_ppb"].n);
        return v;
    };
    Result a = vxsim_run::run({"--seconds", "20", "--quiet", "--seed", "5"});
    Result b = vxsim_run::run({"--seconds", "20", "--quiet", "--seed", "5"});
    Result c = vxsim_run::run({"--seconds", "20", "--quiet", "--seed", "6"});
    ASSERT_TRUE(a.report_ok && b.report_ok && c.report_ok);
    EXPECT_EQ(osc(a), osc(b));
    EXPECT_NE(osc(a), osc(c));
    for (const Result *r : {&a, &b, &c})
        vxsim_run::remove(*r);
}

TEST(VxsimReport, ThePictureDrawsOscillatorDacAndBothPhys)
{
    // A directory of its own: other trees' runs of this test may share /tmp.
    char dir[] = "/tmp/vxsim-plot-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/plot.svg";
    Result r = vxsim_run::run({"--seconds", "10", "--quiet", "--plot", path});
    std::string svg = vxsim_run::read_file(path);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    size_t lines = 0;
    for (size_t p = 0; (p = svg.find("<polyline", p)) != std::string::npos; p++)
        lines++;
    EXPECT_EQ(lines, 4u);
    for (const char *t : {"Oscillator frequency error", "DAC code", "PHY clock error to TAI"})
        EXPECT_NE(svg.find(t), std::string::npos) << t;
    vxsim_run::remove(r);
}

TEST(VxsimReport, BadCommandLinesAreRefusedWithAReason)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--scenario", "warm-start"}, {"--seconds", "0"},      {"--seconds", "ten"},
        {"--dac-slope", "-1.5"},      {"--osc-offset", "2e9"}, {"--fault-at", "-3"},
        {"--bogus"},                  {"--seconds"},
    };
    for (const auto &args : cases) {
        Result r = vxsim_run::run(args);
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(r.report_ok) << "no report from a refused run";
        vxsim_run::remove(r);
    }
}

// A test that stops at a failed ASSERT leaves no report directory behind.
TEST(VxsimReport, TheReportDirectoryGoesWithTheLastCopyOfTheResult)
{
    std::string dir;
    {
        Result r = vxsim_run::run({"--seconds", "1", "--quiet"});
        ASSERT_TRUE(r.report_ok);
        dir = r.dir;
        Result copy = r;
        ASSERT_TRUE(std::filesystem::exists(dir));
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(VxsimReport, AReportThatCannotBeWrittenFailsTheRun)
{
    Result r = vxsim_run::run({"--seconds", "2", "--quiet", "--plot", "/nonexistent/dir/p.svg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/dir/p.svg"), std::string::npos) << r.err;
    vxsim_run::remove(r);
}

} // namespace
