// vxsim: the simulated appliance. Builds the board, loads the PHY clock
// hooks and vx_pps, plays a scenario and prints a line per second; in real
// time it lets gnssd and chronyd work on the simulated devices.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appliance.h"
#include "live.h"

namespace {

using namespace vx::appliance;

enum class Mode { Fast, Live, LockThenLive };

// A lock-then-live run is ready when the lock has lasted its window and
// the time is known; it fast-forwards this long at most before real time.
constexpr long kReadyWaitS = 1800;
// A lock-then-live run meets this PC's clock this long after the
// rehearsal was ready: the run itself is ready a few seconds either side
// of it, and going live before that is what this margin avoids.
constexpr long kCatchUpS = 6;
// Whole numbers on the command line stay within this, either way.
constexpr long long kMaxWhole = 1000000000;

void usage(FILE *to)
{
    std::fprintf(to, "usage: vxsim [options]\n"
                     "  --scenario NAME       the scenario, with its length and fault unless told\n"
                     "                        otherwise:\n");
    for (const ScenarioDefaults &d : scenarios()) {
        std::fprintf(to, "                          %-16s %4ld s", d.name, d.seconds);
        if (!d.fault)
            std::fprintf(to, " (the default)\n");
        else if (d.fault_for)
            std::fprintf(to, "; %s from %ld s for %ld s\n", d.fault, d.fault_at, d.fault_for);
        else
            std::fprintf(to, "; %s at %ld s\n", d.fault, d.fault_at);
    }
    std::fprintf(to,
                 "  -n, --seconds N       simulated seconds (default: the scenario's length;\n"
                 "                        in real time: until Ctrl-C)\n"
                 "  --live                real time from power-up, with gnssd and chronyd\n"
                 "  --lock-then-live      fast-forward until the run is ready: the lock has\n"
                 "                        lasted its 60 s window and the time is known; then\n"
                 "                        real time (make run)\n"
                 "  --report FILE.json    per-second records and the summary\n"
                 "  --plot BASE           the run drawn into BASE.png and BASE.svg (with\n"
                 "                        BASE.json, its data, unless --report names one)\n"
                 "  --osc-offset PPB      oscillator error at mid-scale (default 2000)\n"
                 "  --dac-slope PPB       oscillator change per DAC code (default 1.5)\n"
                 "  --phy0-crystal PPB    PHY 0 runs on its own crystal with this error\n"
                 "  --phy1-crystal PPB    PHY 1 likewise (default: both on the oscillator)\n"
                 "  --no-phy-calibration  leave deleth0/deleth1 at 0 (default: the board's\n"
                 "                        capture latency, as an installer calibrates them)\n"
                 "  --sysclock-offset MS  system clock at power-up against UTC (default 3000)\n"
                 "  --fault-at S          second of the scenario's fault, from 1 (default above)\n"
                 "  --fault-for S         its length in seconds, from 1 (default above)\n"
                 "  --holdover-limit S    holdover_setting of the holdover scenario: how long\n"
                 "                        the time stays known without a fix (default 120;\n"
                 "                        0: no limit)\n"
                 "  --seed N              seed of the board's random sources (default 1)\n"
                 "  --quiet               no line per second (the summary still ends the run)\n");
}

std::atomic<bool> g_stop{false};

void on_signal(int)
{
    g_stop = true;
}

bool number(const char *text, double *out)
{
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end || errno || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool integer(const char *text, long long *out)
{
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end || errno)
        return false;
    *out = v;
    return true;
}

int64_t host_utc_ns()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * vx::kNsPerSec + ts.tv_nsec;
}

enum OptId {
    kScenario = 256,
    kLive,
    kLockThenLive,
    kReport,
    kPlot,
    kOscOffset,
    kDacSlope,
    kPhy0,
    kPhy1,
    kNoPhyCal,
    kSysclock,
    kFaultAt,
    kFaultFor,
    kHoldoverLimit,
    kSeed,
    kQuiet,
};

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"seconds", required_argument, nullptr, 'n'},
    {"scenario", required_argument, nullptr, kScenario},
    {"live", no_argument, nullptr, kLive},
    {"lock-then-live", no_argument, nullptr, kLockThenLive},
    {"report", required_argument, nullptr, kReport},
    {"plot", required_argument, nullptr, kPlot},
    {"osc-offset", required_argument, nullptr, kOscOffset},
    {"dac-slope", required_argument, nullptr, kDacSlope},
    {"phy0-crystal", required_argument, nullptr, kPhy0},
    {"phy1-crystal", required_argument, nullptr, kPhy1},
    {"no-phy-calibration", no_argument, nullptr, kNoPhyCal},
    {"sysclock-offset", required_argument, nullptr, kSysclock},
    {"fault-at", required_argument, nullptr, kFaultAt},
    {"fault-for", required_argument, nullptr, kFaultFor},
    {"holdover-limit", required_argument, nullptr, kHoldoverLimit},
    {"seed", required_argument, nullptr, kSeed},
    {"quiet", no_argument, nullptr, kQuiet},
    {nullptr, 0, nullptr, 0},
};

std::string option_name(int id)
{
    if (id == 'n')
        return "--seconds";
    for (const option &o : kOptions)
        if (o.name && o.val == id)
            return std::string("--") + o.name;
    return "?";
}

// BASE of --plot BASE, also given as BASE.png, BASE.svg or BASE.json.
std::string plot_base(const std::string &plot)
{
    for (const char *ext : {".svg", ".png", ".json"}) {
        size_t n = std::strlen(ext);
        if (plot.size() >= n && plot.compare(plot.size() - n, n, ext) == 0)
            return plot.substr(0, plot.size() - n);
    }
    return plot;
}

// Why a path given for a report or picture names no file, or "": the name
// is taken from `path` (a picture's BASE), a directory is looked for at the
// value as given. `example` is a file name such an option takes.
std::string not_a_file(const std::string &given, const std::string &path, const char *example)
{
    if (given.empty())
        return "an empty path: name a file";
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = path.substr(dir.size());
    struct stat st;
    if (name.empty() || name == "." || name == "..")
        return "no file name: name one, such as " + dir + example;
    if (stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "a directory: name a file in it, such as " + given + "/" + example;
    return "";
}

// Why the picture of --plot BASE cannot be drawn, or "".
std::string picture_blocked(const std::string &base)
{
    struct stat st;
    for (const char *ext : {".png", ".svg"})
        if (stat((base + ext).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return base + ext + " is a directory: name another picture";
    return "";
}

bool same_path(const std::string &a, const std::string &b)
{
    std::error_code ea, eb;
    std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
    std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
    return ea || eb ? a == b : pa == pb;
}

struct Command {
    Options o;
    Mode mode = Mode::Fast;
    std::string report, plot;
    bool quiet = false;
    std::set<int> given;
};

// 0 to run, or the exit status: 2 for a command line no run can use.
int parse(int argc, char **argv, Command &c)
{
    opterr = 0;
    int id;
    while ((id = getopt_long(argc, argv, ":hn:", kOptions, nullptr)) != -1) {
        const char *v = optarg ? optarg : "";
        std::string name = id == '?' || id == ':' ? "" : option_name(id);
        auto bad = [&](const std::string &what) {
            std::fprintf(stderr, "vxsim: %s %s: %s\n", name.c_str(), v, what.c_str());
            return 2;
        };
        if (id == '?') {
            // A long option given a value it does not take comes back with
            // its own id in optopt (-h itself never fails), an unknown one with 0.
            if (optopt >= 256 || optopt == 'h') {
                std::fprintf(stderr, "vxsim: %s takes no value\n", option_name(optopt).c_str());
                return 2;
            }
            std::string opt =
                optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1]);
            std::fprintf(stderr, "vxsim: unknown option %s (vxsim --help lists them)\n",
                         opt.c_str());
            return 2;
        }
        if (id == ':') {
            std::string opt =
                optopt && optopt < 256 ? std::string("-") + char(optopt) : option_name(optopt);
            std::fprintf(stderr, "vxsim: %s needs a value\n", opt.c_str());
            return 2;
        }
        // A value that is another option means the value was left out;
        // numbers may be negative, names and paths may not start with '-'.
        if (std::strncmp(v, "--", 2) == 0 ||
            (v[0] == '-' && (id == kScenario || id == kReport || id == kPlot))) {
            std::fprintf(stderr, "vxsim: %s needs a value (got the option %s)\n", name.c_str(), v);
            return 2;
        }
        c.given.insert(id);
        double d;
        long long n;
        switch (id) {
        case 'h':
            usage(stdout);
            return -1;
        case kLive:
            c.mode = Mode::Live;
            break;
        case kLockThenLive:
            c.mode = Mode::LockThenLive;
            break;
        case kQuiet:
            c.quiet = true;
            break;
        case kNoPhyCal:
            c.o.calibrate_phys = false;
            break;
        case kScenario:
            if (!scenario_from_name(v, &c.o.scenario))
                return bad("unknown scenario");
            break;
        case kReport:
        case kPlot: {
            std::string path = id == kReport ? v : plot_base(v);
            std::string why = not_a_file(v, path, id == kReport ? "run.json" : "run");
            if (why.empty() && id == kPlot)
                why = picture_blocked(path);
            if (!why.empty()) {
                std::fprintf(stderr, "vxsim: %s '%s': %s\n", name.c_str(), v, why.c_str());
                return 2;
            }
            (id == kReport ? c.report : c.plot) = path;
            break;
        }
        case 'n':
        case kSeed:
        case kSysclock:
        case kFaultAt:
        case kFaultFor:
        case kHoldoverLimit: {
            // Only the system clock may start behind UTC; a run, a fault
            // and its length take at least a second (0 is no "default").
            long long min = id == kSysclock                       ? -kMaxWhole
                            : id == kSeed || id == kHoldoverLimit ? 0
                                                                  : 1;
            if (!integer(v, &n) || n < min || n > kMaxWhole)
                return bad("not a whole number from " + std::to_string(min) + " to " +
                           std::to_string(kMaxWhole));
            if (id == 'n') {
                c.o.seconds = long(n);
            } else if (id == kSeed) {
                c.o.seed = uint64_t(n);
            } else if (id == kSysclock) {
                c.o.sysclock_offset_ms = n;
            } else if (id == kFaultAt) {
                c.o.fault_at = long(n);
            } else if (id == kFaultFor) {
                c.o.fault_for = long(n);
            } else {
                c.o.holdover_limit = int(n);
            }
            break;
        }
        default:
            if (!number(v, &d) || std::fabs(d) > 1e6)
                return bad("not a number of ppb within a million");
            if (id == kOscOffset)
                c.o.osc_offset_ppb = d;
            else if (id == kDacSlope)
                c.o.dac_slope_ppb = d;
            else
                c.o.phy_crystal_ppb[id == kPhy0 ? 0 : 1] = d;
            break;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "vxsim: unexpected argument %s (vxsim --help lists the options)\n",
                     argv[optind]);
        return 2;
    }
    // The report is written before the picture is drawn: drawn over it, the
    // run's data would be lost.
    for (const char *ext : {".png", ".svg"})
        if (!c.report.empty() && !c.plot.empty() && same_path(c.report, c.plot + ext)) {
            std::fprintf(stderr, "vxsim: --report '%s': --plot draws its picture there\n",
                         c.report.c_str());
            return 2;
        }
    return 0;
}

// Options the scenario has no use for are named, not silently dropped; a
// fault the run never reaches is refused, one it does not finish is noted.
int check_scenario(const Command &c, bool length_known)
{
    const Options &o = c.o;
    const char *name = scenario_name(o.scenario);
    auto ignored = [&](int id) {
        if (c.given.count(id))
            std::fprintf(stderr, "vxsim: %s does not apply to the %s scenario; ignored\n",
                         option_name(id).c_str(), name);
    };
    if (!scenario_has_fault(o.scenario))
        ignored(kFaultAt);
    if (!scenario_has_length(o.scenario))
        ignored(kFaultFor);
    if (o.scenario != Scenario::Holdover)
        ignored(kHoldoverLimit);
    if (!scenario_has_fault(o.scenario) || !length_known)
        return 0;
    if (o.fault_at >= o.seconds) {
        std::fprintf(stderr, "vxsim: the %s fault at %ld s lies outside the run's %ld s\n", name,
                     o.fault_at, o.seconds);
        return 2;
    }
    if (scenario_has_length(o.scenario) && o.fault_at + o.fault_for > o.seconds)
        std::fprintf(stderr,
                     "vxsim: the %s fault (%ld s from %ld s) lasts past the run's %ld s; "
                     "the run ends inside it\n",
                     name, o.fault_for, o.fault_at, o.seconds);
    return 0;
}

bool writable_dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return access(dir.c_str(), W_OK) == 0;
}

// How many seconds a cold start with these options takes to be ready:
// the same run, quietly, ahead of time. The board is fast enough that
// this costs a few milliseconds of a second.
long rehearse_ready(const Options &o)
{
    Run rehearsal(o);
    std::string why;
    if (!rehearsal.start(&why))
        return kReadyWaitS;
    rehearsal.start_stream_reader();
    while (rehearsal.seconds_done() < kReadyWaitS &&
           !(rehearsal.locked() && rehearsal.time_known()))
        rehearsal.step();
    std::vector<std::string> problems;
    rehearsal.finish(&problems);
    return rehearsal.seconds_done();
}

void progress(const Record &r, const Summary &s)
{
    std::printf("vxsim: fast-forward %4ld s: fix %s, time known %s, oscillator %+.1f ppb\n", r.s,
                s.time_to_fix_s ? ("at " + std::to_string(*s.time_to_fix_s) + " s").c_str()
                                : "not yet",
                r.time_known.value_or(0) ? "yes" : "no", r.osc_error_ppb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    Command c;
    int rc = parse(argc, argv, c);
    if (rc)
        return rc < 0 ? 0 : rc;
    Options &o = c.o;
    Mode mode = c.mode;
    bool quiet = c.quiet;
    bool seconds_given = c.given.count('n') != 0;
    std::string why;
    if (!resolve(o, &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        return 2;
    }
    bool until_stopped = mode != Mode::Fast && !seconds_given;
    if ((rc = check_scenario(c, !until_stopped)))
        return rc;

    // Where the report and picture go is checked before the run, not after.
    const std::string &plot = c.plot;
    std::string report = c.report.empty() && !plot.empty() ? plot + ".json" : c.report;
    if (!plot.empty() && !writable_dir_of(plot)) {
        std::fprintf(stderr, "vxsim: %s.png: %s\n", plot.c_str(), std::strerror(errno));
        return 2;
    }
    ReportWriter writer;
    if (!report.empty() && !writer.open(report, o, &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        return 2;
    }

    // Namespaces before any thread exists: a process with threads cannot
    // take a mount namespace of its own.
    Live live;
    if (mode != Mode::Fast) {
        if (!live.enter(&why))
            std::fprintf(stderr, "vxsim: running without gnssd and chronyd: %s\n", why.c_str());
        // Real time lines up the simulated UTC with this PC's clock; a
        // lock-then-live run starts early enough to lock just before it.
        int64_t now = host_utc_ns();
        if (mode == Mode::LockThenLive) {
            o.utc_at_zero_ns = now - kReadyWaitS * vx::kNsPerSec;
            long ready_s = rehearse_ready(o);
            // Whole seconds later: the same phase of the second as rehearsed.
            int64_t skip = (host_utc_ns() - o.utc_at_zero_ns) / vx::kNsPerSec - ready_s - kCatchUpS;
            o.utc_at_zero_ns += std::max<int64_t>(0, skip) * vx::kNsPerSec;
            std::printf("vxsim: a cold start is ready (locked, time known) after about %ld "
                        "simulated seconds; fast-forward to there\n",
                        ready_s);
        } else {
            o.utc_at_zero_ns = now - vx::kNsPerSec;
        }
    }

    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Run run(o);
    run.stop_when(&g_stop);
    if (!run.start(&why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        return 1;
    }
    if (live.entered() && !live.mount_devices(run, &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        return 1;
    }
    auto record = [&](const Record &r, bool print) {
        writer.add(r);
        if (print && !quiet) {
            std::printf("%s\n", status_line(r).c_str());
            std::fflush(stdout);
        }
    };
    bool real_time = false;
    auto go_live = [&] {
        // Fast-forward up to this PC's clock, then hand the simulation to
        // the wall clock at the instant the two agree.
        while (!g_stop && run.next_sample_ns() < run.sim_time_of_utc(host_utc_ns() + vx::ms(50)))
            if (const Record *r = run.step())
                record(*r, false);
        int64_t target = run.sim_time_of_utc(host_utc_ns() + vx::ms(20));
        if (target > run.board().now())
            run.board().run_until(target);
        int64_t ahead = run.board().now() - run.sim_time_of_utc(host_utc_ns());
        if (ahead > vx::kNsPerSec)
            std::printf("vxsim: simulated UTC runs %.0f s ahead of this PC's clock\n",
                        double(ahead) / 1e9);
        else if (ahead > 0)
            std::this_thread::sleep_for(std::chrono::nanoseconds(ahead));
        if (live.has_gnssd())
            run.stop_stream_reader();
        sim::set_live(true, 1.0);
        real_time = true;
        if (live.entered())
            live.start_daemons(run);
        std::printf("vxsim: real time from here%s; Ctrl-C ends\n",
                    live.entered() ? "" : " (no daemons)");
        if (live.entered()) {
            std::printf("vxsim: watch and tune: nsenter -t %d -m -i sh, then cat "
                        "/sys/pps_filter/freqcorr,\n"
                        "       echo 300 > /sys/pps_filter/k1, ls /var/volatile/rundata%s\n",
                        int(getpid()), live.has_chronyd() ? ", chronyc sources" : "");
        }
        std::fflush(stdout);
    };
    // Without gnssd the stream is read here, as gnssd would read it.
    if (mode != Mode::Live || !live.has_gnssd())
        run.start_stream_reader();
    if (mode == Mode::Live)
        go_live();

    while (!g_stop && (until_stopped || run.seconds_done() < o.seconds)) {
        if (real_time)
            live.poll(run);
        const Record *r = run.step();
        if (!r)
            break;
        bool fast_forward = mode == Mode::LockThenLive && !real_time;
        record(*r, !fast_forward);
        if (fast_forward) {
            if (!quiet && r->s % 10 == 0)
                progress(*r, run.summary());
            if (run.locked() && run.time_known()) {
                Summary s = run.summary();
                std::printf("vxsim: ready at %ld s: lock at %ld s (within %.0f ppb for %ld s), "
                            "time known\n",
                            r->s, s.time_to_lock_s.value_or(0), kLockPpb, kLockRunS);
                go_live();
            } else if (run.next_sample_ns() >= run.sim_time_of_utc(host_utc_ns())) {
                std::printf("vxsim: not ready yet at %ld s, and this PC's clock is reached; "
                            "real time from here\n",
                            r->s);
                go_live();
            } else if (run.seconds_done() == kReadyWaitS) {
                std::printf("vxsim: not ready after %ld simulated seconds; real time anyway\n",
                            kReadyWaitS);
                go_live();
            }
        }
    }
    if (g_stop)
        std::printf("\nvxsim: stopping\n");
    live.stop(run);
    if (real_time)
        sim::set_live(false);
    std::vector<std::string> problems;
    bool clean = run.finish(&problems);
    for (const std::string &p : problems)
        std::fprintf(stderr, "vxsim: %s\n", p.c_str());
    Summary s = run.summary();
    std::printf("%s%s", summary_text(o, s).c_str(), live.summary_text().c_str());
    std::fflush(stdout);
    bool ok = clean;
    if (!writer.finish(s, problems, live.report_json(), &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        ok = false;
    }
    if (!plot.empty()) {
        if (draw_plot(report, plot, &why))
            std::printf("vxsim: drew %s.png and %s.svg from %s\n", plot.c_str(), plot.c_str(),
                        report.c_str());
        else {
            std::fprintf(stderr, "vxsim: %s\n", why.c_str());
            ok = false;
        }
    }
    live.leave();
    return ok ? 0 : 1;
}
