// Oscillator frequency: offset, DAC slope, drift, seeded noise.
#include <gtest/gtest.h>

#include "oscillator.h"

namespace vx {
namespace {

// Checks the oscillator model through its error in ppb, its frequency and its running cycle count.
// Drift and noise stay zero except in the tests that look at them, so the expected values can be
// worked out by hand.
TEST(Oscillator, MidScaleGivesNominalPlusOffset)
{
    Oscillator osc({25e6, 1500, 1.5, 0, 0, 1});
    EXPECT_NEAR(osc.error_ppb(0), 1500, 1e-6);
    EXPECT_NEAR(double(osc.cycles(sec(10))), 10 * 25e6 * (1 + 1500e-9), 1e-3);
}

TEST(Oscillator, HigherCodeRaisesTheFrequency)
{
    Oscillator osc({25e6, 1500, 1.5, 0, 0, 1});
    double prev = -1e18;
    for (uint16_t code : {0x0000, 0x4000, 0x7C18, 0x8000, 0x8001, 0xC000, 0xFFFF}) {
        osc.set_code(code, 0);
        double f = osc.frequency_hz(0);
        EXPECT_GT(f, prev) << code;
        // 0x7C18 is 1000 codes below mid-scale, so its -1500 ppb cancels the 1500 ppb offset and
        // leaves the nominal frequency.
        EXPECT_NEAR(osc.error_ppb(0), 1500 + 1.5 * (code - 0x8000), 1e-6) << code;
        prev = f;
    }
}

TEST(Oscillator, CodeChangeKeepsPhaseContinuous)
{
    Oscillator osc({25e6, 0, 1.5, 0, 0, 1});
    long double before = osc.cycles(ms(400));
    osc.set_code(0x9000, ms(400));
    EXPECT_EQ(osc.cycles(ms(400)), before);
    // 4096 codes at 1.5 ppb make 6144 ppb, or 0.1536 extra cycles in the one second measured.
    double ppb = 1.5 * 0x1000;
    EXPECT_NEAR(double(osc.cycles(ms(1400)) - before), 25e6 * (1 + ppb * 1e-9), 1e-3);
}

TEST(Oscillator, DriftAccumulatesPerSecond)
{
    Oscillator osc({25e6, 0, 1.5, 2.0, 0, 1});
    EXPECT_NEAR(osc.error_ppb(sec(100) + 1), 200, 1e-6);
}

TEST(Oscillator, NoiseRepeatsWithTheSeedOnly)
{
    auto run = [](uint64_t seed) {
        Oscillator osc({25e6, 0, 1.5, 0, 5.0, seed});
        std::vector<double> v;
        for (int s = 0; s < 50; s++)
            v.push_back(osc.error_ppb(sec(s)));
        return v;
    };
    auto a = run(11), b = run(11), c = run(12);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    double sum = 0, sq = 0;
    for (double x : a) {
        sum += x;
        sq += x * x;
    }
    double sd = std::sqrt(sq / 50 - (sum / 50) * (sum / 50));
    // Fifty samples give a rough estimate, so half to twice the configured 5.0 passes.
    EXPECT_GT(sd, 2.5);
    EXPECT_LT(sd, 10);
}

}  // namespace
}  // namespace vx
