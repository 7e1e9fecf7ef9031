// How late a real reader on this PC takes each second's ZDA from the
// simulated /dev/vx_pps in real time, beyond the latency chrony is told:
// a byte a read through the FUSE bridge, as gnssd reads. The simulation
// itself is on time; what is left is this PC's (its load included).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "appliance.h"
#include "live.h"

namespace {

using namespace vx::appliance;

constexpr int kSeconds = 30;

int64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * vx::kNsPerSec + ts.tv_nsec;
}

// The child: each ZDA with its arrival on the monotonic clock, a line each.
[[noreturn]] void read_like_gnssd(int out)
{
    int fd = open("/dev/vx_pps", O_RDONLY);
    if (fd < 0)
        _exit(1);
    std::string line;
    // What the FIFO kept from before the open comes at once: left out.
    int64_t from = monotonic_ns() + 2 * vx::kNsPerSec;
    int64_t end = from + int64_t(kSeconds) * vx::kNsPerSec;
    char c;
    while (monotonic_ns() < end && read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.size() > 6 && line.compare(3, 3, "ZDA") == 0 && monotonic_ns() >= from) {
            std::string t = std::to_string(monotonic_ns()) + " " + line + "\n";
            if (write(out, t.data(), t.size()) < 0)
                _exit(1);
        }
        line.clear();
    }
    _exit(0);
}

}  // namespace

int main()
{
    if (geteuid() != 0) {
        std::printf("live latency: skipped (needs root for mount and IPC namespaces)\n");
        return 0;
    }
    Options o;
    std::string why;
    Live live;
    if (!resolve(o, &why) || !live.enter(&why)) {
        std::printf("live latency: skipped (%s)\n", why.c_str());
        return 0;
    }
    Run run(o);
    if (!run.start(&why) || !live.mount_devices(run, &why)) {
        std::fprintf(stderr, "bench_live_latency: %s\n", why.c_str());
        return 1;
    }
    while (run.seconds_done() < 10)  // the receiver at 115200 baud, a fix
        run.step();
    int p[2];
    if (pipe(p) != 0)
        return 1;
    int64_t sim0 = run.board().now();
    int64_t wall0 = monotonic_ns();
    sim::set_live(true, 1.0);
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        read_like_gnssd(p[1]);
    }
    close(p[1]);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0)
        run.step();
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(p[0]);

    // Each ZDA against the edge of its second, on the clock the simulation
    // paced itself to.
    const vx::GnssReceiver &rx = run.board().gnss();
    std::vector<double> late_ms;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        size_t space = text.find(' ', at);
        int64_t s = vx::zda_second(text.substr(space + 1, nl - space - 1));
        if (s < 0)
            continue;
        int64_t sim_t = sim0 + std::stoll(text.substr(at, space - at)) - wall0;
        late_ms.push_back(double(sim_t - rx.edge_time(s)) / 1e6 - kGnssSampleLatencyS * 1e3);
    }
    live.stop(run);
    sim::set_live(false);
    std::vector<std::string> problems;
    bool clean = run.finish(&problems);
    live.leave();
    if (late_ms.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_live_latency: the reader took no ZDA\n");
        return 1;
    }
    std::sort(late_ms.begin(), late_ms.end());
    auto at = [&](double q) { return late_ms[size_t(q * double(late_ms.size() - 1))]; };
    std::printf("live latency: %zu ZDAs read a byte a read; later than the %.1f ms chrony is told "
                "by: min %.1f ms, median %.1f ms, p90 %.1f ms, max %.1f ms\n",
                late_ms.size(), kGnssSampleLatencyS * 1e3, late_ms.front(), at(0.5), at(0.9),
                late_ms.back());
    return clean ? 0 : 1;
}
