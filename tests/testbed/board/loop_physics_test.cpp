// The board's tuning slope suits the timing loop: an integral controller
// with the product's default gain, closed through LPTPM4 and the DAC, pulls
// the oscillator in without ringing.
#include <gtest/gtest.h>

#include <cmath>

#include "dac8571.h"
#include "soc_regs.h"

namespace vx {
namespace {

TEST(LoopPhysics, DefaultGainPullsTheOscillatorIn)
{
    for (double offset : {3000.0, -3000.0, 500.0}) {
        SCOPED_TRACE(offset);
        OscillatorParams p;
        p.offset_ppb = offset;
        p.noise_ppb = 1.0;
        Oscillator osc(p);
        Ccm ccm;
        Lptpm4 tpm(osc, ccm);
        Dac8571 dac(osc, 0);
        auto write_code = [&](uint16_t code, int64_t t) {
            uint8_t frame[3] = {0x10, uint8_t(code >> 8), uint8_t(code)};
            dac.write(frame, 3, t);
        };
        write_code(0x8000, 0);
        ccm.write(kCcmTpm4Root, 0x300);
        tpm.clock_changed(0);
        tpm.write(tpm::C2SC, 0x04, 0);
        tpm.write(tpm::SC, 0x08, 0);

        // Gain 200 hundred-thousandths in 26-bit fixed point, as the module runs it.
        const int64_t g = int64_t{200} * 671;
        int64_t v = 0;
        uint32_t prev = 0;
        double worst_late = 0;
        for (int s = 1; s <= 300; s++) {
            int64_t edge = sec(s) + ms(500);
            tpm.pps_edge(edge);
            uint32_t cap = tpm.read(tpm::C2V, edge);
            tpm.write(tpm::STATUS, tpm::STATUS_CH2F, edge);
            uint32_t count = cap - prev;
            prev = cap;
            if (s == 1 || count < 24999901 || count > 25000099)
                continue;
            v += (25000000 - int64_t(count)) * g;
            int64_t code = 0x7FFF + v * 65535 / (int64_t(1) << 32);
            write_code(uint16_t(std::clamp<int64_t>(code, 0, 0xFFFF)), edge + ms(1));
            if (s > 150)
                worst_late = std::max(worst_late, std::fabs(osc.error_ppb(edge + ms(2))));
        }
        // One count per second is 40 ppb: settled within a count or so.
        EXPECT_LT(worst_late, 60.0);
    }
}

}  // namespace
}  // namespace vx
