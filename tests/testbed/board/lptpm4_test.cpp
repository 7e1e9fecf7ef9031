// LPTPM4 counting the oscillator, channel-2 capture and overflow.
#include <gtest/gtest.h>

#include "soc_regs.h"

namespace vx {
namespace {

struct Tpm : ::testing::Test {
    explicit Tpm(double offset_ppb = 0) : osc(OscillatorParams{25e6, offset_ppb, 1.5, 0, 0, 1})
    {
        tpm.on_irq = [this] { irq_calls++; };
    }
    // The module's set-up: clk_ext1, capture on rising edges with interrupt,
    // counter running with the overflow interrupt.
    void start(int64_t t = 0)
    {
        // The clock root comes first and the counter is told of it, because register writes do not
        // take while the selected clock is absent. SC comes last, so counting starts with the
        // channel and modulus already set.
        ccm.write(kCcmTpm4Root, 0x300);
        tpm.clock_changed(t);
        tpm.write(tpm::C2SC, 0x44, t);
        tpm.write(tpm::MOD, 0xFFFFFFFF, t);
        tpm.write(tpm::SC, 0x48, t);
    }
    // Plays one edge as an interrupt handler would: latch, read the value, clear the flag.
    // Clearing leaves the flag low for the next edge.
    uint32_t capture(int64_t t)
    {
        tpm.pps_edge(t);
        uint32_t v = tpm.read(tpm::C2V, t);
        tpm.write(tpm::STATUS, tpm::STATUS_CH2F, t);
        return v;
    }

    // Members are built in this order, and tpm is constructed from osc and ccm, so it has to stay
    // below them.
    Oscillator osc;
    Ccm ccm;
    Lptpm4 tpm{osc, ccm};
    int irq_calls = 0;
};

// One ppb of 25 MHz is 0.025 counts per second, so 1000 ppb adds 25 counts and 3960 ppb adds 99.
TEST(Lptpm4Count, CountsNominalPlusOffsetBetweenEdges)
{
    struct Case {
        double ppb;
        int64_t expect;
    } cases[] = {
        {0, 25000000},
        {1000, 25000025},
        {-2000, 24999950},
        {3960, 25000099},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.ppb);
        Oscillator osc({25e6, c.ppb, 1.5, 0, 0, 1});
        Ccm ccm;
        Lptpm4 tpm(osc, ccm);
        ccm.write(kCcmTpm4Root, 0x300);
        tpm.clock_changed(0);
        tpm.write(tpm::C2SC, 0x04, 0);
        tpm.write(tpm::SC, 0x08, 0);
        uint32_t prev = 0;
        for (int s = 1; s <= 5; s++) {
            int64_t t = sec(s) + ms(300);
            tpm.pps_edge(t);
            uint32_t cap = tpm.read(tpm::C2V, t);
            // The first edge only sets prev: it comes 1.3 s after the start and does not span one
            // second.
            if (s > 1) {
                EXPECT_NEAR(double(uint32_t(cap - prev)), double(c.expect), 1.0);
            }
            prev = cap;
        }
    }
}

TEST_F(Tpm, WrapsAt2To32AndFlagsOverflow)
{
    start();
    // 2^32 / 25 MHz = 171.798... s
    int64_t wrap = tpm.next_overflow(0);
    EXPECT_NEAR(double(wrap), 171.79869184e9, 1e3);
    // 171 s is 4275000000 counts, just below 2^32 = 4294967296.
    uint32_t before = capture(sec(171));
    EXPECT_EQ(tpm.read(tpm::STATUS, sec(171)) & tpm::STATUS_TOF, 0u);
    EXPECT_FALSE(tpm.irq_asserted());
    // Advances the model to the moment of the wrap, where the overflow flag is raised.
    tpm.update(wrap);
    EXPECT_EQ(tpm.read(tpm::STATUS, wrap) & tpm::STATUS_TOF, tpm::STATUS_TOF);
    EXPECT_EQ(tpm.read(tpm::SC, wrap) & tpm::SC_TOF, tpm::SC_TOF);
    EXPECT_TRUE(tpm.irq_asserted());
    uint32_t after = capture(sec(172));
    EXPECT_LT(after, before);
    // At 172 s the counter has wrapped to 5032704. Unsigned 32-bit subtraction undoes the wrap, so
    // the difference is still one second of counts.
    EXPECT_EQ(uint32_t(after - before), 25000000u);
    // Write one to clear; the next wrap is 2^32 ticks later.
    tpm.write(tpm::STATUS, tpm::STATUS_TOF, sec(172));
    EXPECT_FALSE(tpm.irq_asserted());
    EXPECT_NEAR(double(tpm.next_overflow(sec(172))), 2 * 171.79869184e9, 1e3);
}

TEST_F(Tpm, CaptureFlagIsWriteOneToClearAndGatesTheInterrupt)
{
    start();
    tpm.pps_edge(ms(500));
    EXPECT_EQ(tpm.read(tpm::STATUS, ms(500)), tpm::STATUS_CH2F);
    // The capture flag is mirrored in the channel register, on top of the 0x44 written at set-up.
    EXPECT_EQ(tpm.read(tpm::C2SC, ms(500)), 0x44u | tpm::CSC_CHF);
    EXPECT_EQ(tpm.read(tpm::C2V, ms(500)), 12500000u);
    EXPECT_TRUE(tpm.irq_asserted());
    tpm.write(tpm::STATUS, 0, ms(501));  // writing zero clears nothing
    EXPECT_TRUE(tpm.irq_asserted());
    // Clearing another flag must not touch the capture flag, so the line stays asserted.
    tpm.write(tpm::STATUS, tpm::STATUS_TOF, ms(501));
    EXPECT_TRUE(tpm.irq_asserted());
    tpm.write(tpm::STATUS, tpm::STATUS_CH2F, ms(502));
    EXPECT_FALSE(tpm.irq_asserted());
    EXPECT_EQ(tpm.read(tpm::C2SC, ms(502)), 0x44u);

    // Without CHIE the flag still sets but the line stays low.
    tpm.write(tpm::C2SC, 0x04, ms(600));
    tpm.pps_edge(ms(700));
    EXPECT_EQ(tpm.read(tpm::STATUS, ms(700)), tpm::STATUS_CH2F);
    EXPECT_FALSE(tpm.irq_asserted());
}

TEST_F(Tpm, CountsOnlyWhileRunningOnClkExt1)
{
    // Each row after the first changes one register from the working set-up, so a failure points
    // to a single condition.
    struct Case {
        uint32_t root;
        uint32_t sc;
        uint32_t c2sc;
        bool captures;
    } cases[] = {
        {0x300, 0x48, 0x44, true},  {0x000, 0x48, 0x44, false},  // osc_24m selected
        {0x200, 0x48, 0x44, false},                              // audio_pll
        {0x300, 0x40, 0x44, false},                              // CMOD = 0: stopped
        {0x300, 0x48, 0x00, false},                              // channel off
        {0x300, 0x48, 0x14, false},                              // output compare, not capture
    };
    for (auto c : cases) {
        // Packs the three register values into one number; printed in hex, the first row would be
        // 0x3004844.
        SCOPED_TRACE(c.root * 0x10000 + c.sc * 0x100 + c.c2sc);
        Oscillator osc;
        Ccm ccm;
        Lptpm4 tpm(osc, ccm);
        ccm.write(kCcmTpm4Root, c.root);
        tpm.clock_changed(0);
        tpm.write(tpm::C2SC, c.c2sc, 0);
        tpm.write(tpm::SC, c.sc, 0);
        tpm.pps_edge(sec(1));
        EXPECT_EQ((tpm.read(tpm::STATUS, sec(1)) & tpm::STATUS_CH2F) != 0, c.captures);
        // The count needs the right clock and a running counter, but not the channel: in the last
        // two rows it advances although nothing is captured.
        EXPECT_EQ(tpm.read(tpm::CNT, sec(1)) != 0, c.root == 0x300 && c.sc == 0x48);
    }
}

TEST_F(Tpm, StoppingHoldsTheCountAndRaisesNoOverflow)
{
    start();
    // The module's exit: clear CHIE, then TOIE and the low CMOD bit.
    tpm.write(tpm::C2SC, tpm.read(tpm::C2SC, sec(2)) & ~0x40u, sec(2));
    tpm.write(tpm::SC, tpm.read(tpm::SC, sec(2)) & ~0x48u, sec(2));
    uint32_t held = tpm.read(tpm::CNT, sec(2));
    EXPECT_EQ(held, 50000000u);
    // 498 s later, more than two full wraps if it were running, the count has not moved.
    EXPECT_EQ(tpm.read(tpm::CNT, sec(500)), held);
    // -1 means that no overflow is due while the counter is stopped.
    EXPECT_EQ(tpm.next_overflow(sec(500)), -1);
    tpm.pps_edge(sec(500));
    EXPECT_FALSE(tpm.irq_asserted());
    EXPECT_EQ(tpm.read(tpm::STATUS, sec(500)), 0u);
}

TEST_F(Tpm, CcmRootRegisterReadsBackWithAliases)
{
    ccm.write(kCcmTpm4Root, 0x300);
    EXPECT_EQ(ccm.read(kCcmTpm4Root), 0x300u);
    // Through the aliases, only the bits written as one change: clearing 0x100 turns 0x300 into
    // 0x200, mux 2, and setting it selects the external clock again.
    ccm.write(kCcmTpm4Root + 8, 0x100);  // CLR
    EXPECT_EQ(ccm.tpm4_mux(), 2u);
    ccm.write(kCcmTpm4Root + 4, 0x100);  // SET
    EXPECT_EQ(ccm.tpm4_mux(), kCcmMuxExt1);
}

TEST_F(Tpm, WithoutExternalClockTheSetUpIsNeverTaken)
{
    // The root can still select the external input, but no clock arrives there. The mode and
    // modulus writes are lost, SC reads back what was written, and the counter stays at 0.
    tpm.set_ext_clock(false, 0);
    ccm.write(kCcmTpm4Root, 0x300);
    tpm.clock_changed(0);
    tpm.write(tpm::C2SC, 0x04, 0);
    tpm.write(tpm::MOD, 0x1000, 0);
    tpm.write(tpm::SC, 0x48, 0);
    EXPECT_EQ(tpm.read(tpm::C2SC, 0) & tpm::CSC_MODE, 0u);
    EXPECT_EQ(tpm.read(tpm::MOD, 0), 0xFFFFFFFFu);
    EXPECT_EQ(tpm.read(tpm::SC, 0), 0x48u);
    EXPECT_EQ(tpm.read(tpm::CNT, sec(1)), 0u);
    // Back on the 24 MHz root the registers are clocked again.
    ccm.write(kCcmTpm4Root, 0x000);
    // The write that was lost before now takes effect, so the block recovers once its root has a
    // live clock.
    tpm.write(tpm::C2SC, 0x04, sec(2));
    EXPECT_EQ(tpm.read(tpm::C2SC, sec(2)), 0x04u);
}

}  // namespace
}  // namespace vx
