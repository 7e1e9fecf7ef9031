// vxsim: the simulated appliance. Builds the board, loads the PHY clock
// hooks and vx_pps, and runs the board, one status line per second.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board.h"

namespace {

void usage()
{
    std::printf("usage: vxsim [-n SECONDS] [--live] [--seed N]\n"
                "  -n, --seconds SECONDS  simulated seconds to run (default 10)\n"
                "  --live                 pace the simulation to the wall clock\n"
                "  --seed N               seed of the board's random sources (default 1)\n");
}

std::string filter(vx::Board &b, const char *name)
{
    sim::SysfsResult r = b.sysfs_read(name);
    if (r.rc < 0)
        return "-";
    std::string s = r.text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Clock errors: nanoseconds while small, seconds once a clock is far off.
std::string error_text(int64_t ns)
{
    char buf[48];
    if (ns > -vx::kNsPerSec && ns < vx::kNsPerSec)
        std::snprintf(buf, sizeof buf, "%+" PRId64 "ns", ns);
    else
        std::snprintf(buf, sizeof buf, "%+.3fs", double(ns) / 1e9);
    return buf;
}

void status_line(vx::Board &b)
{
    constexpr int64_t kTaiOffset = 37 * vx::kNsPerSec;
    int64_t now = b.now();
    int64_t utc = b.utc_ns();
    vx::CivilTime c = vx::civil_from_unix(utc / vx::kNsPerSec);
    std::printf("t=%6.1fs utc=%04d-%02d-%02dT%02d:%02d:%02dZ fix=%s known=%s dac=0x%04X "
                "osc=%+8.1fppb phc0=%s phc1=%s sys=%s\n",
                double(now) / 1e9, c.year, c.month, c.day, c.hour, c.minute, c.second,
                filter(b, "gpsfix").c_str(), filter(b, "timeknown").c_str(), b.dac().code(),
                b.osc().error_ppb(now), error_text(b.phc(0).time_at(now) - (utc + kTaiOffset)).c_str(),
                error_text(b.phc(1).time_at(now) - (utc + kTaiOffset)).c_str(),
                error_text(sim::realtime_ns() - utc).c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    long seconds = 10;
    bool live = false;
    vx::BoardOptions opt;
    // A warm crystal: a little wander and ageing on top of its offset.
    opt.osc.noise_ppb = 2.0;
    opt.osc.drift_ppb_per_s = 0.01;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "-n" || a == "--seconds") && i + 1 < argc) {
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--live") {
            live = true;
        } else if (a == "--seed" && i + 1 < argc) {
            opt.seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            usage();
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    if (seconds <= 0) {
        usage();
        return 2;
    }

    vx::Board board(opt);
    if (board.load() != 0) {
        std::fprintf(stderr, "vxsim: %s\n", board.last_error().c_str());
        return 1;
    }
    if (live)
        sim::set_live(true, 1.0);
    for (long s = 1; s <= seconds; s++) {
        board.run_until(s * vx::kNsPerSec);
        status_line(board);
    }
    if (live)
        sim::set_live(false);
    return board.unload() == 0 ? 0 : 1;
}
