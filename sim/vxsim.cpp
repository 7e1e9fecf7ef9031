// vxsim: the simulated appliance. Builds the board, loads the PHY clock
// hooks and vx_pps, plays a scenario and prints a line per second; in real
// time it lets gnssd and chronyd work on the simulated devices.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "appliance.h"
#include "live.h"

namespace {

using namespace vx::appliance;

enum class Mode { Fast, Live, LockThenLive };

// How long a lock-then-live run fast-forwards at most before real time.
constexpr long kLockWaitS = 1800;

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: vxsim [options]\n"
                 "  --scenario NAME       cold-start (default), holdover, silent-receiver,\n"
                 "                        tai-change, bad-input\n"
                 "  -n, --seconds N       simulated seconds (default: the scenario's length;\n"
                 "                        in real time: until Ctrl-C)\n"
                 "  --live                real time from power-up, with gnssd and chronyd\n"
                 "  --lock-then-live      fast-forward until the loop has locked and the time\n"
                 "                        is known, then real time (make run)\n"
                 "  --report FILE.json    per-second records and a summary\n"
                 "  --plot FILE.svg       oscillator error, DAC code and PHY errors over time\n"
                 "  --osc-offset PPB      oscillator error at mid-scale (default 2000)\n"
                 "  --dac-slope PPB       oscillator change per DAC code (default 1.5)\n"
                 "  --phy0-crystal PPB    PHY 0 runs on its own crystal with this error\n"
                 "  --phy1-crystal PPB    PHY 1 likewise (default: both on the oscillator)\n"
                 "  --sysclock-offset MS  system clock at power-up against UTC (default 3000)\n"
                 "  --fault-at S          second of the scenario's fault (default per scenario)\n"
                 "  --fault-for S         its length in seconds\n"
                 "  --holdover-limit S    holdover_setting of the holdover scenario (default 120)\n"
                 "  --seed N              seed of the board's random sources (default 1)\n"
                 "  --quiet               no line per second\n");
}

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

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

// Fast-forward has run ahead of real time by design until here: the
// simulated UTC started a little in the past. Runs on, a record a second,
// until it meets the host's clock, so gnssd's samples compare like with like.
void catch_up_with_host(Run &run, bool quiet)
{
    while (run.next_sample_ns() < run.sim_time_of_utc(host_utc_ns())) {
        const Record &r = run.step();
        if (!quiet)
            std::printf("%s\n", status_line(r).c_str());
    }
    int64_t target = run.sim_time_of_utc(host_utc_ns());
    if (target > run.board().now())
        run.board().run_until(target);
    else if (run.board().now() - target > vx::kNsPerSec)
        std::printf("vxsim: simulated UTC runs %.0f s ahead of this PC's clock\n",
                    double(run.board().now() - target) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    Mode mode = Mode::Fast;
    std::string report, plot;
    bool quiet = false;
    bool seconds_given = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        double d;
        long long n;
        auto bad = [&](const char *what) {
            std::fprintf(stderr, "vxsim: %s %s: %s\n", a.c_str(), v ? v : "", what);
            return 2;
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--live") {
            mode = Mode::Live;
        } else if (a == "--lock-then-live") {
            mode = Mode::LockThenLive;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (!v) {
            usage(stderr);
            return 2;
        } else if (a == "--scenario") {
            if (!scenario_from_name(v, &o.scenario))
                return bad("unknown scenario");
            i++;
        } else if (a == "--report" || a == "--plot") {
            (a == "--report" ? report : plot) = v;
            i++;
        } else if (a == "-n" || a == "--seconds" || a == "--seed" || a == "--sysclock-offset" ||
                   a == "--fault-at" || a == "--fault-for" || a == "--holdover-limit") {
            // Only the system clock may start behind UTC.
            long long min = a == "--sysclock-offset" ? -1000000000LL : 0;
            if (!integer(v, &n) || n < min || n > 1000000000)
                return bad("not a whole number in range");
            if (a == "-n" || a == "--seconds") {
                if (n == 0)
                    return bad("must be at least 1");
                o.seconds = long(n);
                seconds_given = true;
            } else if (a == "--seed") {
                o.seed = uint64_t(n);
            } else if (a == "--sysclock-offset") {
                o.sysclock_offset_ms = n;
            } else if (a == "--fault-at") {
                o.fault_at = long(n);
            } else if (a == "--fault-for") {
                o.fault_for = long(n);
            } else {
                o.holdover_limit = int(n);
            }
            i++;
        } else if (a == "--osc-offset" || a == "--dac-slope" || a == "--phy0-crystal" ||
                   a == "--phy1-crystal") {
            if (!number(v, &d) || std::fabs(d) > 1e6)
                return bad("not a number of ppb within a million");
            if (a == "--osc-offset")
                o.osc_offset_ppb = d;
            else if (a == "--dac-slope")
                o.dac_slope_ppb = d;
            else
                o.phy_crystal_ppb[a == "--phy0-crystal" ? 0 : 1] = d;
            i++;
        } else {
            usage(stderr);
            return 2;
        }
    }
    std::string why;
    if (!resolve(o, &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        return 2;
    }
    bool until_stopped = mode != Mode::Fast && !seconds_given;

    // Namespaces before any thread exists: a process with threads cannot
    // take a mount namespace of its own.
    Live live;
    if (mode != Mode::Fast) {
        if (!live.enter(&why))
            std::fprintf(stderr, "vxsim: running without gnssd and chronyd: %s\n", why.c_str());
        // Real time lines up the simulated UTC with this PC's clock; a
        // lock-then-live run starts early enough to lock before meeting it.
        int64_t lead = mode == Mode::LockThenLive ? 900 * vx::kNsPerSec : vx::kNsPerSec;
        o.utc_at_zero_ns = host_utc_ns() - lead;
    }

    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Run run(o);
    if (!run.start(&why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        return 1;
    }
    if (live.entered() && !live.mount_devices(run, &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        return 1;
    }
    bool real_time = false;
    auto go_live = [&] {
        catch_up_with_host(run, quiet);
        if (live.has_gnssd())
            run.stop_stream_reader();
        sim::set_live(true, 1.0);
        real_time = true;
        if (live.entered())
            live.start_daemons(run);
        std::printf("vxsim: real time from here%s; Ctrl-C ends\n", live.entered() ? "" : " (no daemons)");
        if (live.entered())
            std::printf("vxsim: watch and tune: nsenter -t %d -m -i sh, then cat /sys/pps_filter/freqcorr,\n"
                        "       echo 300 > /sys/pps_filter/k1, ls /var/volatile/rundata, chronyc sources\n",
                        int(getpid()));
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
        const Record &r = run.step();
        if (!quiet) {
            std::printf("%s\n", status_line(r).c_str());
            std::fflush(stdout);
        }
        if (mode == Mode::LockThenLive && !real_time) {
            if (run.locked() && run.time_known()) {
                go_live();
            } else if (run.seconds_done() == kLockWaitS) {
                std::printf("vxsim: no lock after %ld simulated seconds; real time anyway\n", kLockWaitS);
                go_live();
            }
        }
    }
    live.stop(run);
    if (real_time)
        sim::set_live(false);
    std::vector<std::string> problems;
    bool clean = run.finish(&problems);
    for (const std::string &p : problems)
        std::fprintf(stderr, "vxsim: %s\n", p.c_str());
    Summary s = summarize(run.records());
    bool ok = clean;
    if (!report.empty() && !write_report(report, o, run.records(), s, problems, live.report_json(), &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        ok = false;
    }
    if (!plot.empty() && !write_plot(plot, o, run.records(), &why)) {
        std::fprintf(stderr, "vxsim: %s\n", why.c_str());
        ok = false;
    }
    live.leave();
    return ok ? 0 : 1;
}
