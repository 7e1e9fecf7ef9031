// vxsim as a program: its command line, the report's shape, the picture,
// repeatable runs and a clean end.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "vxsim_run.h"

namespace {

using vxsim_run::Result;

// Thirty seconds hold only the start of a cold start, which is enough to check the shape of the
// report: first each record in turn, then the summary as a whole. The keys looked for here are the
// report's contract with whatever reads it, so a renamed or removed field has to be changed here
// too.
TEST(VxsimReport, RecordsEverySecondWithEveryFieldAndTheSummary)
{
    Result r = vxsim_run::run({"--seconds", "30", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The lookups below index into the parsed report, so the test stops here without one and shows
    // the raw text instead.
    ASSERT_TRUE(r.report_ok) << vxsim_run::read_file(r.dir + "/report.json");
    const json::Value &rep = r.report;
    EXPECT_EQ(rep["scenario"].s, "cold-start");
    EXPECT_EQ(rep["problems"].size(), 0u) << "leaks or misuse in the kernel code";

    const json::Value &recs = rep["records"];
    // One record for each simulated second. The size is asserted, not expected, because recs[0]
    // and recs[29] are read further down.
    ASSERT_EQ(recs.size(), 30u);
    for (size_t i = 0; i < recs.size(); i++) {
        const json::Value &x = recs[i];
        // The same checks run thirty times; the trace puts the record's index into a failure
        // message.
        SCOPED_TRACE(i);
        for (const char *k : {"t", "gps_fix", "time_known", "freqcorr", "dac_code", "osc_error_ppb",
                              "phc_error_ns", "sysclock_error_ns", "events"})
            EXPECT_TRUE(x.has(k)) << k;
        // Times are whole seconds, which a double holds exactly, so plain equality will do: record
        // 29 must be exactly 29 after record 0, with no second skipped or given twice.
        EXPECT_EQ(x["t"].n, recs[0]["t"].n + double(i));
        // s counts from 1 where the index counts from 0: recs[0] has s 1 and recs[29] has s 30.
        EXPECT_EQ(x["s"].n, double(i + 1));
        // One place for each of the two PHY clocks. The array keeps both places even while an
        // entry is null, so a reader can index it without asking first.
        EXPECT_EQ(x["phc_error_ns"].size(), 2u);
        // A second in which nothing happened must still carry an array, not null.
        EXPECT_EQ(x["events"].kind, json::Value::Array);
        EXPECT_EQ(x["pps_events"].n, 1) << "one pulse a second reaches LinuxPPS";
    }
    // 2026-03-01T12:00:01Z, the board's default date, one second after power-up.
    EXPECT_EQ(recs[0]["t"].n, 1772366401.0);

    const json::Value &sum = rep["summary"];
    // The keys are collected into a set so that their order in the report does not matter, while
    // the comparison stays exact: a key too many fails just as a missing one does.
    std::set<std::string> keys;
    for (const auto &kv : sum.o)
        keys.insert(kv.first);
    EXPECT_EQ(keys,
              (std::set<std::string>{"seconds", "time_to_fix_s", "time_to_lock_s", "steady_from_s",
                                     "osc_rms_ppb", "osc_max_ppb", "phc_rms_ns", "phc_max_ns",
                                     "phc_excluded_s", "sysclock_sets", "watchdog_alerts",
                                     "rejected", "events", "events_dropped"}));
    // A PHY clock reads 0 until the module first sets it: no error to show.
    EXPECT_TRUE(recs[0]["phc_error_ns"][0].is_null());
    // By the thirtieth second the clock has been set, so the null of the first record must have
    // given way to a number.
    EXPECT_FALSE(recs[29]["phc_error_ns"][0].is_null());
    EXPECT_EQ(sum["phc_rms_ns"].size(), 2u);
    EXPECT_EQ(sum["phc_max_ns"].size(), 2u);
    // Thirty seconds cannot hold a 60-second lock run.
    EXPECT_TRUE(sum["time_to_lock_s"].is_null());
    // With no lock there is no steady state to measure, and the figure is null; a 0 would read as
    // a perfect oscillator.
    EXPECT_TRUE(sum["osc_rms_ppb"].is_null());
    vxsim_run::remove(r);
}

// Each option is followed to the place where it shows: the oscillator and system clock offsets in
// the first record, the DAC slope in the options the report repeats. Three seconds are plenty, as
// only the first record is read.
TEST(VxsimReport, OptionsReachTheBoard)
{
    Result r = vxsim_run::run({"--seconds", "3", "--quiet", "--osc-offset", "-500",
                               "--sysclock-offset", "-2500", "--dac-slope", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.report_ok);
    const json::Value &first = r.report["records"][0];
    // The DAC sits at mid-scale until the loop has measured a second.
    EXPECT_NEAR(first["osc_error_ppb"].n, -500, 10);
    // 0x8000 is 32768, the middle of the code's range of 0 to 65535. While the code stays there
    // the loop has corrected nothing, so the error above is still the offset asked for.
    EXPECT_EQ(first["dac_code"].n, 0x8000);
    // The option counts milliseconds and the record nanoseconds: -2500 ms is -2.5e9 ns. The
    // tolerance of 1e6 ns is one millisecond, so a slip in the unit cannot pass.
    EXPECT_NEAR(first["sysclock_error_ns"].n, -2.5e9, 1e6);
    EXPECT_EQ(r.report["options"]["dac_slope_ppb"].n, 3);
    vxsim_run::remove(r);
}

// The oscillator error of each second serves as the fingerprint of a run. It is compared without a
// tolerance, so anything taken from the host, such as its clock or the timing of its threads,
// would show here as a difference between a and b.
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
    // Without this, runs that left no report could give empty series, and two empty series compare
    // equal.
    ASSERT_TRUE(a.report_ok && b.report_ok && c.report_ok);
    EXPECT_EQ(osc(a), osc(b));
    // The vectors differ as soon as one second differs; the two seeds need not differ in each of
    // the twenty.
    EXPECT_NE(osc(a), osc(c));
    // Pointers, because a braced list of Results would hold copies of them.
    for (const Result *r : {&a, &b, &c})
        vxsim_run::remove(*r);
}

// A directory of its own, removed with the last copy: other trees' runs
// of these tests may share /tmp.
std::shared_ptr<const std::string> temp_dir(const char *prefix)
{
    // mkdtemp writes the name it chose over the X's, so the template has to be a writable buffer
    // of its own; afterwards tmpl holds the real path.
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    // A null pointer tells the caller that there is no directory; the tests assert on it before
    // they use the path.
    if (!mkdtemp(tmpl.data()))
        return nullptr;
    // The pointer's deleter does the cleaning up, so the directory also goes when a failed ASSERT
    // returns early from a test.
    return std::shared_ptr<const std::string>(new std::string(tmpl), [](const std::string *d) {
        // The form with an error code does not throw on a file system error. This runs while a
        // pointer is being destroyed, often on the way out of a failed test, where an exception
        // would end the whole test program.
        std::error_code ec;
        // The path is read from the string, so the removal has to come before the delete.
        std::filesystem::remove_all(*d, ec);
        delete d;
    });
}

// The names directly in dir, directories among them, without their path. Nothing is followed
// downwards. As a set they can be compared with the exact contents a test expects.
std::set<std::string> files_in(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename());
    return names;
}

// The picture, drawn with its data beside it when no report is named; the
// legend names the marks the run has and no others.
TEST(VxsimReport, ThePictureIsDrawnAsPngAndSvgAndMarksWhatTheRunHas)
{
    // Each case pairs a run with the legend entries it must and must not produce. In the holdover
    // case the limit of 30 is well inside the fault of 100 s, so known time is lost during the
    // fault; the fault ends at 300 s of 400, which leaves time for it to come back and be marked.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {{"--seconds", "600", "--seed", "7"},
         {"lock", "system clock set", "PHY clock set", "PHY clock stepped"},
         {"tai_offset written", "fault window", "time known fell", "time known again"}},
        {{"--scenario", "tai-change", "--seconds", "200", "--fault-at", "150"},
         {"tai_offset written", "PHY clock stepped"},
         {"fault window", "time known fell"}},
        {{"--scenario", "holdover", "--seconds", "400", "--fault-at", "200", "--fault-for", "100",
          "--holdover-limit", "30"},
         {"fault window", "time known fell", "time known again", "PHY clock stepped"},
         {"tai_offset written"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Made anew for each case, so that one case's files cannot stand in for the next one's
        // when the contents are compared below.
        auto dir = temp_dir("vxsim-plot");
        ASSERT_TRUE(dir);
        std::string base = *dir + "/plot";
        // A directory named BASE is no obstacle: the picture goes beside it.
        ASSERT_TRUE(std::filesystem::create_directory(base));
        std::vector<std::string> args = c.args;
        // BASE is given with an ending here, yet plot.png and plot.svg are both expected, not
        // plot.svg.png: the ending is taken off before the names are formed.
        for (const std::string &a : {std::string("--quiet"), std::string("--plot"), base + ".svg"})
            args.push_back(a);
        // The command line names no report, so the data has to turn up as plot.json beside the
        // picture. The long limit leaves room for the simulated seconds and the drawing.
        Result r = vxsim_run::run(args, std::chrono::seconds(300), false);
        ASSERT_EQ(r.status, 0) << r.err;
        // What it says it wrote is what it wrote.
        EXPECT_NE(r.out.find("vxsim: drew " + base + ".png and " + base + ".svg from " + base +
                             ".json\n"),
                  std::string::npos)
            << r.out;
        // An exact comparison: a temporary file left behind fails as surely as a missing picture.
        // The entry named plot is the directory made above.
        EXPECT_EQ(files_in(*dir),
                  (std::set<std::string>{"plot", "plot.json", "plot.png", "plot.svg"}));
        std::string svg = vxsim_run::read_file(base + ".svg");
        // The first four bytes of the PNG signature. The escape ends at the P, which is not a
        // hexadecimal digit.
        EXPECT_EQ(vxsim_run::read_file(base + ".png").substr(0, 4), "\x89PNG");
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        // The closing tag comes last in an SVG, so finding it shows that the file was not cut
        // short.
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        // Both views of each quantity, every axis with its unit, both PHYs;
        // the log panels label their negative decades too.
        for (const char *t :
             {"Oscillator frequency error (whole run)", "Oscillator frequency error (steady state",
              "DAC code (whole run)", "PHY clock error to TAI (whole run)",
              "PHY clock error to TAI (steady state", "error (ppb)", "error (ns)",
              "code (0 to 65535)", "time since power-up (s)", "PHY 0 error", "PHY 1 error",
              "\u221210</tspan>"})
            EXPECT_NE(svg.find(t), std::string::npos) << t;
        // The brackets around the text make this a match on the whole label. A bare search for
        // "lock" would succeed on "PHY clock set" and prove nothing.
        for (const std::string &t : c.has)
            EXPECT_NE(svg.find(">" + t + "</text>"), std::string::npos) << t;
        // The whole label again, so that a longer text holding the same words does not count as
        // the mark itself.
        for (const std::string &t : c.lacks)
            EXPECT_EQ(svg.find(">" + t + "</text>"), std::string::npos) << t;
    }
}

// vxplot is a program of its own: it draws a report, and a report it
// cannot read gets one line saying why, not a traceback.
TEST(VxsimReport, VxplotDrawsAReportAndRefusesAnUnreadableOneInALine)
{
    // vxplot is looked for in the directory that holds vxsim.
    std::string vxplot = std::filesystem::path(VXSIM_PATH).parent_path() / "vxplot";
    auto dir = temp_dir("vxplot");
    ASSERT_TRUE(dir);
    Result good = vxsim_run::run({"--seconds", "30", "--quiet"});
    ASSERT_TRUE(good.report_ok);
    std::string report = vxsim_run::read_file(good.dir + "/report.json");
    // Returns the path whether or not the file could be written; if it could not, the case that
    // uses it fails later with vxplot's own message.
    auto write = [&](const std::string &name, const std::string &text) {
        std::string path = *dir + "/" + name;
        FILE *f = std::fopen(path.c_str(), "w");
        if (f) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        return path;
    };
    // The files are written while this table is built, before the first case runs. The refusals go
    // from what cannot be opened or read, through JSON cut in half, which leaves its outer object
    // unclosed, to whole JSON whose records are a number and not a list.
    const struct {
        std::string report;
        int status;
        std::string said;
    } cases[] = {
        {write("good.json", report), 0, ""},
        {*dir + "/missing.json", 1, "missing.json: No such file or directory"},
        {*dir, 1, ": Is a directory"},
        {write("cut.json", report.substr(0, report.size() / 2)), 1, "not a whole JSON report"},
        {write("other.json", "{\"records\": 3}"), 1, "not a vxsim report"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.report);
        std::string base = *dir + "/picture";
        // These pointers reach into vxplot, c.report and base, all of which outlive the process
        // started with them.
        const char *argv[] = {vxplot.c_str(), c.report.c_str(), base.c_str(), nullptr};
        sandbox::process p;
        int status = -1;
        ASSERT_TRUE(p.start(vxplot.c_str(), argv));
        ASSERT_TRUE(p.wait_exit(std::chrono::seconds(120), &status));
        // An exit status means something only for a program that exited by itself, so a death by
        // signal is told apart first.
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << p.err();
        // A good report is drawn without a word on the error stream, and both pictures must be
        // there. The remaining checks are for refusals only.
        if (c.status == 0) {
            EXPECT_EQ(p.err(), "");
            EXPECT_TRUE(std::filesystem::exists(base + ".png"));
            EXPECT_TRUE(std::filesystem::exists(base + ".svg"));
            continue;
        }
        // rfind with position 0 can match only at the very start, so the line must open with the
        // program's name and the path it was given.
        EXPECT_EQ(p.err().rfind("vxplot: " + c.report, 0), 0u) << p.err();
        EXPECT_NE(p.err().find(c.said), std::string::npos) << p.err();
        // A single newline means a single line; a Python traceback would have several.
        EXPECT_EQ(std::count(p.err().begin(), p.err().end(), '\n'), 1) << p.err();
    }
}

// The command line: a value is taken as given or the run is refused with
// status 2 and the reason (the range of a number, what a path lacks);
// options the scenario has no use for are named and the run goes on; a
// fault that outlasts the run is noted; the summary ends every run.
TEST(VxsimReport, TheCommandLineIsTakenAsGivenOrRefusedWithAReason)
{
    // The refused paths are built from this directory, and it is never to be filled: each case
    // ends by checking that it is still empty.
    auto dir = temp_dir("vxsim-cli");
    ASSERT_TRUE(dir);
    // Shared by the options that count from 1. Those that may be zero or negative spell out their
    // own range in their cases.
    const std::string range = "not a whole number from 1 to 1000000000";
    // The texts are looked for anywhere in the stream named, in no set order, and an empty list
    // checks nothing there. For the bad-input case, a fault at 20 s for 50 s ends at 70 s, past
    // the run's 30 s, which earns a note and not a refusal.
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err, out;
    } cases[] = {
        {{"--scenario", "warm-start"}, 2, {"unknown scenario"}, {}},
        {{"--seconds", "0"}, 2, {"--seconds 0: " + range}, {}},
        {{"--seconds", "ten"}, 2, {"--seconds ten: " + range}, {}},
        {{"--dac-slope", "-1.5"}, 2, {"DAC slope"}, {}},
        {{"--osc-offset", "2e9"}, 2, {"within a million"}, {}},
        {{"--fault-at", "-3"}, 2, {"--fault-at -3: " + range}, {}},
        // Zero is no way to ask for the scenario's own fault.
        {{"--scenario", "holdover", "--fault-at", "0"}, 2, {"--fault-at 0: " + range}, {}},
        {{"--scenario", "holdover", "--fault-for", "0"}, 2, {"--fault-for 0: " + range}, {}},
        {{"--sysclock-offset", "2000000000"},
         2,
         {"--sysclock-offset 2000000000: not a whole number from -1000000000 to 1000000000"},
         {}},
        {{"--holdover-limit", "-1"},
         2,
         {"--holdover-limit -1: not a whole number from 0 to 1000000000"},
         {}},
        {{"--bogus"}, 2, {"unknown option --bogus"}, {}},
        {{"-x"}, 2, {"unknown option -x"}, {}},
        {{"--live=3"}, 2, {"vxsim: --live takes no value"}, {}},
        {{"--help=all"}, 2, {"vxsim: --help takes no value"}, {}},
        {{"--seconds"}, 2, {"--seconds needs a value"}, {}},
        {{"--report", "--quiet"}, 2, {"--report needs a value (got the option --quiet)"}, {}},
        {{"--seed", "--quiet"}, 2, {"--seed needs a value"}, {}},
        {{"--quiet", "extra"}, 2, {"unexpected argument extra"}, {}},
        {{"--scenario", "silent-receiver", "--seconds", "500", "--fault-at", "600"},
         2,
         {"lies outside the run's 500 s"},
         {}},
        // Paths that name no file are refused before anything is written.
        {{"--report", ""}, 2, {"--report '': an empty path: name a file"}, {}},
        {{"--plot", ""}, 2, {"--plot '': an empty path: name a file"}, {}},
        {{"--plot", *dir + "/"}, 2, {"--plot '" + *dir + "/': no file name"}, {}},
        {{"--plot", *dir + "/.png"}, 2, {"no file name: name one, such as " + *dir + "/run"}, {}},
        {{"--plot", *dir}, 2, {"--plot '" + *dir + "': a directory: name a file in it"}, {}},
        {{"--report", *dir},
         2,
         {"--report '" + *dir + "': a directory: name a file in it, such as " + *dir + "/run.json"},
         {}},
        // Each scenario's own length and fault, and what a limit of 0 is.
        {{"--help"},
         0,
         {},
         {"cold-start       1800 s (the default)",
          "holdover         1500 s; no fix, no pulses from 900 s for 180 s",
          "silent-receiver   900 s; receiver silent from 600 s for 30 s",
          "tai-change        900 s; tai_offset 38 written at 600 s",
          "bad-input         900 s; bad input from 300 s for 300 s", "0: no limit)"}},
        {{"--seconds", "30", "--quiet", "--fault-at", "20", "--fault-for", "5", "--holdover-limit",
          "30"},
         0,
         {"--fault-at does not apply to the cold-start scenario; ignored",
          "--fault-for does not apply to the cold-start scenario; ignored",
          "--holdover-limit does not apply to the cold-start scenario; ignored"},
         {"summary: cold-start", "  fix:          at "}},
        {{"--seconds", "30", "--quiet", "--scenario", "tai-change", "--fault-at", "20",
          "--fault-for", "5"},
         0,
         {"--fault-for does not apply to the tai-change scenario; ignored"},
         {"summary: tai-change", "tai_offset 38 written at 20 s"}},
        {{"--seconds", "30", "--quiet", "--scenario", "bad-input", "--fault-at", "20",
          "--fault-for", "50"},
         0,
         {"lasts past the run's 30 s; the run ends inside it"},
         {"summary: bad-input", "junk before the sentences from 20 s to 70 s"}},
        {{"--seconds", "40", "--quiet", "--scenario", "holdover", "--fault-at", "10", "--fault-for",
          "10", "--holdover-limit", "0"},
         0,
         {},
         {"no fix and no pulses from 10 s to 20 s, no limit",
          "time known fell: never; time known again: never", "fix lost: at ", "; fix back: at "}},
        {{"--seconds", "40", "--quiet", "--scenario", "silent-receiver", "--fault-at", "10",
          "--fault-for", "10"},
         0,
         {},
         {"receiver silent from 10 s to 20 s", "fix lost: at ", "; fix back: at "}},
    };
    for (const auto &c : cases) {
        Result r = vxsim_run::run(c.args);
        // Each argument is put in quotes so that an empty one is still visible in the trace, as
        // ''.
        std::string what;
        for (const std::string &a : c.args)
            what += " '" + a + "'";
        SCOPED_TRACE(what);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string &text : c.err)
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        for (const std::string &text : c.out)
            EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        if (c.status) {
            // The first newline must also be the last character, which leaves room for one line
            // only.
            EXPECT_EQ(r.err.find("\n"), r.err.size() - 1) << "one line:\n" << r.err;
        }
        // The summary closes each run, so its presence on the output tells whether the simulation
        // went ahead.
        bool ran = r.out.find("summary: ") != std::string::npos;
        // Help ends with status 0 as well but simulates nothing. It is recognised by the first
        // argument, so a help case has to put --help first.
        EXPECT_EQ(ran, c.status == 0 && c.args[0] != "--help") << r.out;
        EXPECT_EQ(r.report_ok, ran) << "a report from each run and no other";
        // Had --report taken --quiet for its value, the report would have landed in a file of that
        // name in the working directory.
        EXPECT_FALSE(std::filesystem::exists("--quiet")) << "a value swallowed the next option";
        EXPECT_EQ(files_in(*dir), std::set<std::string>{}) << "a refused path was written";
    }
}

// A picture that would be drawn over a directory or over the report is
// refused before the run, whichever form of BASE names it.
TEST(VxsimReport, APictureOverADirectoryOrTheReportIsRefusedBeforeTheRun)
{
    auto dir = temp_dir("vxsim-clash");
    ASSERT_TRUE(dir);
    const std::string d = *dir;
    ASSERT_TRUE(std::filesystem::create_directory(d + "/shot.png"));
    ASSERT_TRUE(std::filesystem::create_directory(d + "/art.svg"));
    // BASE stands for two files, and either may clash. Naming art.png is refused over art.svg, the
    // picture that goes with it. In the last case /./ spells the same file differently, so
    // comparing the two paths as text would miss it.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--plot", d + "/shot"},
         "--plot '" + d + "/shot': " + d + "/shot.png is a directory: name another picture"},
        {{"--plot", d + "/art.png"},
         "--plot '" + d + "/art.png': " + d + "/art.svg is a directory: name another picture"},
        {{"--report", d + "/run.png", "--plot", d + "/run"},
         "--report '" + d + "/run.png': --plot draws its picture there"},
        {{"--plot", d + "/run.svg", "--report", d + "/./run.svg"},
         "--report '" + d + "/./run.svg': --plot draws its picture there"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // Put before the case's own options; two seconds keep the run short should it go ahead
        // after all.
        args.insert(args.begin(), {"--seconds", "2", "--quiet"});
        Result r = vxsim_run::run(args, std::chrono::seconds(30), false);
        SCOPED_TRACE(c.said);
        EXPECT_EQ(r.status, 2);
        // The whole error stream is compared, so a second message or a note about something else
        // fails too.
        EXPECT_EQ(r.err, "vxsim: " + c.said + "\n");
        EXPECT_EQ(r.out.find("summary"), std::string::npos) << "the run went ahead";
        // The directory holds just what was put there: no report, no picture and no data file came
        // of the refused run.
        EXPECT_EQ(files_in(d), (std::set<std::string>{"art.svg", "shot.png"}));
    }
}

// A test that stops at a failed ASSERT leaves no report directory behind.
TEST(VxsimReport, TheReportDirectoryGoesWithTheLastCopyOfTheResult)
{
    // Declared outside the block below, so that the path can still be looked up once both results
    // are gone.
    std::string dir;
    {
        Result r = vxsim_run::run({"--seconds", "1", "--quiet"});
        ASSERT_TRUE(r.report_ok);
        dir = r.dir;
        // A second holder of the same directory. The two go at the closing brace, copy first and
        // then r, and neither is removed by hand, so only their destruction can delete the
        // directory.
        Result copy = r;
        ASSERT_TRUE(std::filesystem::exists(dir));
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// Where the report or the picture cannot go is known before the run, not
// after it: the run is refused at once.
TEST(VxsimReport, AReportOrPictureThatCannotBeWrittenRefusesTheRunAtOnce)
{
    Result r = vxsim_run::run({"--seconds", "2", "--quiet", "--plot", "/nonexistent/dir/p.svg"});
    EXPECT_EQ(r.status, 2);
    // Only the part of the path before the ending is looked for, so the message may name any of
    // the files that would have been written there.
    EXPECT_NE(r.err.find("/nonexistent/dir/p"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("summary"), std::string::npos) << "the run went ahead:\n" << r.out;
    vxsim_run::remove(r);

    // --report named last wins, as for any option given twice.
    sandbox::process p;
    // Started directly and not through vxsim_run, so the command line is exactly this one, with a
    // single --report.
    const char *argv[] = {VXSIM_PATH, "--seconds",           "2",    "--quiet",
                          "--report", "/nonexistent/r.json", nullptr};
    int status = -1;
    ASSERT_TRUE(p.start(VXSIM_PATH, argv));
    ASSERT_TRUE(p.wait_exit(std::chrono::seconds(30), &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    // The parent directory is what is missing here. That makes the attempt fail for root as well,
    // which a directory without write permission would not.
    EXPECT_NE(p.err().find("/nonexistent/r.json: No such file or directory"), std::string::npos)
        << p.err();
    EXPECT_EQ(p.out().find("summary"), std::string::npos);
}

}  // namespace
