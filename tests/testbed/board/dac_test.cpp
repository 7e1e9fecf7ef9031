// DAC8571 frames decoded into the oscillator's control voltage.
#include <gtest/gtest.h>

#include "dac8571.h"

namespace vx {
namespace {

TEST(Dac8571, PowersUpAtZeroScale)
{
    Oscillator osc({25e6, 1500, 1.5, 0, 0, 1});
    Dac8571 dac(osc, 0);
    EXPECT_EQ(dac.code(), 0);
    // Code 0 gives 1500 - 1.5 * 32768 = -47652 ppb.
    EXPECT_NEAR(osc.error_ppb(0), 1500 - 1.5 * 0x8000, 1e-6);
}

TEST(Dac8571, LoadFramesDriveTheOscillator)
{
    // A frame that does not load leaves the power-up code 0 in place, hence the expected 0 in
    // those rows.
    struct Case {
        std::vector<uint8_t> frame;
        bool loads;
        uint16_t code;
    } cases[] = {
        {{0x10, 0x80, 0x00}, true, 0x8000},
        {{0x10, 0x7F, 0xEB}, true, 0x7FEB},
        {{0x10, 0xFF, 0xFF}, true, 0xFFFF},
        {{0x10, 0x00, 0x00}, true, 0x0000},
        {{0x00, 0x12, 0x34}, false, 0},  // store without update
        {{0x10, 0x12}, false, 0},        // short frame
        {{0x10, 0x12, 0x34, 0x56}, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.frame.size());
        Oscillator osc({25e6, 1500, 1.5, 0, 0, 1});
        Dac8571 dac(osc, 0);
        // The full length is returned even for frames that load nothing, and such frames are still
        // recorded.
        EXPECT_EQ(dac.write(c.frame.data(), c.frame.size(), ms(5)), int(c.frame.size()));
        ASSERT_EQ(dac.frames().size(), 1u);
        const DacFrame &f = dac.frames()[0];
        EXPECT_EQ(f.t_ns, ms(5));
        EXPECT_EQ(f.bytes, c.frame);
        EXPECT_EQ(f.loaded, c.loads);
        EXPECT_EQ(dac.code(), c.code);
        // Each code step is worth 1.5 ppb around 0x8000: 0x7FEB is 21 below, so the error is 1500
        // - 31.5 = 1468.5 ppb.
        EXPECT_NEAR(osc.error_ppb(ms(5)), 1500 + 1.5 * (double(c.code) - 0x8000), 1e-6);
    }
}

}  // namespace
}  // namespace vx
