// PHY hardware clock: rate from the oscillator or its own crystal; set and step.
#include <gtest/gtest.h>

#include "phy_clock.h"

namespace vx {
namespace {

// Checks that the clock takes its rate from one of two sources, the oscillator or its own crystal,
// and that set() and step() move the reading without touching the rate.
TEST(PhyClock, FollowsItsTimeSource)
{
    struct Case {
        bool from_osc;
        double osc_ppb;
        double xtal_ppb;
        int64_t after_10s;
    } cases[] = {
        {true, 0, 500, sec(10)},           {true, 2000, 0, sec(10) + 20000},
        {true, -1000, 0, sec(10) - 10000}, {false, 2000, 0, sec(10)},
        {false, 0, 300, sec(10) + 3000},   {false, 0, -50, sec(10) - 500},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.after_10s);
        Oscillator osc({25e6, c.osc_ppb, 1.5, 0, 0, 1});
        PhyClock phc(osc, {c.from_osc, c.xtal_ppb, 40, sec(100)}, 0);
        // 2000 ppb over 10 s is 20000 ns; the clock starts at 100 s, which is taken off first.
        EXPECT_NEAR(double(phc.time_at(sec(10)) - sec(100)), double(c.after_10s), 1.0);
    }
}

TEST(PhyClock, SetAndStepAreExactAndKeepTheRate)
{
    Oscillator osc({25e6, 1000, 1.5, 0, 0, 1});
    PhyClock phc(osc, {}, 0);
    phc.set(sec(1772366437) + 123, sec(3));
    EXPECT_EQ(phc.time_at(sec(3)), sec(1772366437) + 123);
    phc.step(-1200, sec(3));
    // 123 - 1200 = -1077 ns from the whole second.
    EXPECT_EQ(phc.time_at(sec(3)), sec(1772366437) - 1077);
    EXPECT_NEAR(double(phc.time_at(sec(4)) - phc.time_at(sec(3))), 1e9 + 1000, 1.0);
}

}  // namespace
}  // namespace vx
