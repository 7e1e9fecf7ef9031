// Simulated seconds per wall-clock second of vxsim's cold-start scenario in
// fast-forward: the whole appliance with its records, as the tests run it.
#include <chrono>
#include <cstdio>

#include "appliance.h"

int main()
{
    using namespace vx::appliance;
    Options o;
    std::string why;
    if (!resolve(o, &why)) {
        std::fprintf(stderr, "bench_cold_start: %s\n", why.c_str());
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    Run run(o);
    if (!run.start(&why)) {
        std::fprintf(stderr, "bench_cold_start: %s\n", why.c_str());
        return 1;
    }
    run.start_stream_reader();
    while (run.seconds_done() < o.seconds)
        run.step();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<std::string> problems;
    bool clean = run.finish(&problems);
    std::printf("cold-start fast-forward: %ld simulated s in %.3f wall s: %.0f simulated s per s\n",
                o.seconds, wall, double(o.seconds) / wall);
    return clean ? 0 : 1;
}
