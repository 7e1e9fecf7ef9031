// The latency chrony is told for gnssd's samples against the simulated
// pipeline's own: receiver, UART at its speed, vx_pps's line FIFO and a
// reader taking a byte a read, as gnssd does; in virtual time, where the
// host adds nothing.
#include <algorithm>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "appliance.h"
#include "live.h"

namespace vx::appliance {
namespace {

TEST(GnssSampleLatency, ChronysOffsetIsTheTimeFromTheEdgeToTheZdaRead)
{
    // The sky, and so the length of the sentences, is the seed's.
    for (uint64_t seed : {1, 2, 3}) {
        Options o;
        o.seed = seed;
        std::string why;
        ASSERT_TRUE(resolve(o, &why)) << why;
        appliance::Run run(o);
        ASSERT_TRUE(run.start(&why)) << why;
        std::vector<int64_t> latency;
        auto reader = sim::spawn("gnssd", [&] {
            std::shared_ptr<sim::File> f = sim::dev_open("/dev/vx_pps", O_RDONLY);
            if (!f)
                return;
            std::string line;
            char c;
            while (f->read(&c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                int64_t s = vx::zda_second(line);
                if (s >= 0)
                    latency.push_back(sim::now_ns() - run.board().gnss().edge_time(s));
                line.clear();
            }
            f->close();
        });
        for (int i = 0; i < 30; i++)
            ASSERT_TRUE(run.step());
        sim::signal(reader);
        sim::settle();
        std::vector<std::string> problems;
        EXPECT_TRUE(run.finish(&problems)) << ::testing::PrintToString(problems);

        ASSERT_GE(latency.size(), 29u) << "seed " << seed;
        auto [lo, hi] = std::minmax_element(latency.begin(), latency.end());
        EXPECT_NEAR(double(*lo) / 1e9, kGnssSampleLatencyS, 0.001) << "seed " << seed;
        EXPECT_NEAR(double(*hi) / 1e9, kGnssSampleLatencyS, 0.001) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vx::appliance
