// vx_pps disciplining loop: captures on LPTPM4 channel 2, the integrator,
// the DAC frames on I2C bus 1 and the closed loop on the board's oscillator.
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "vx_pps.h"

namespace {

using namespace vxtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint32_t kNominal = 25000000;

// One access to LPTPM4 as the module made it.
struct TpmAccess {
    bool write;
    uint32_t off;
    uint32_t value;
    bool operator==(const TpmAccess &) const = default;
};
void PrintTo(const TpmAccess &a, std::ostream *os)
{
    *os << (a.write ? "write " : "read ") << std::hex << "0x" << a.off << " = 0x" << a.value;
}

class Loop : public VxPps {
protected:
    // The receiver's own edges are kept out: every capture is the test's.
    void start(vx::BoardOptions opt = {})
    {
        make(opt);
        board->gnss().add_fault({vx::FaultKind::NoPps, 0, std::numeric_limits<int64_t>::max(), {}});
        ASSERT_EQ(load(), 0);
        ASSERT_TRUE(timing_bound());
        board->clear_records();
    }

    // A capture latching c2v; the DAC work it queues has run on return.
    void capture(uint32_t c2v)
    {
        ASSERT_TRUE(board->lptpm4_capture_raw(c2v));
        board->run_for(sim::kNsPerMs);
    }

    // Captures one second apart by the given counts, from reference 1000.
    void counts(const std::vector<uint32_t> &c, uint32_t ref = 1000)
    {
        capture(ref);
        for (uint32_t n : c)
            capture(ref += n);
    }

    // The running integrator, as its control file shows it.
    int64_t integ() const { return std::stoll(board->sysfs_read("prv_integ_fp").text); }

    std::vector<uint16_t> codes() const
    {
        std::vector<uint16_t> v;
        for (const auto &f : board->dac_frames()) {
            EXPECT_EQ(f.addr, vx::Dac8571::kAddr);
            EXPECT_EQ(f.bytes.size(), 3u);
            EXPECT_TRUE(f.loaded);
            v.push_back(f.code);
        }
        return v;
    }

    // Records every access to LPTPM4 from now on, passing it to the board.
    void spy()
    {
        sim::mmio_map(
            vx::kLptpm4Base, vx::kBlockLen,
            [this](uint64_t off) {
                uint32_t v = board->lptpm4().read(uint32_t(off), sim::now_ns());
                tpm_log.push_back({false, uint32_t(off), v});
                return v;
            },
            [this](uint64_t off, uint32_t v) {
                tpm_log.push_back({true, uint32_t(off), v});
                board->lptpm4().write(uint32_t(off), v, sim::now_ns());
            });
    }

    std::vector<TpmAccess> tpm_log;
};

// After load the first capture only takes the reference; the next one,
// a second later, is the first update.
TEST_F(Loop, FirstCaptureOnlyTakesTheReference)
{
    start();
    capture(123456789);
    EXPECT_THAT(codes(), IsEmpty());
    EXPECT_EQ(board->dac().code(), 0x8000);  // the start-up frame holds
    capture(123456789 + 25000010);
    EXPECT_THAT(codes(), ElementsAre(0x7FEB));
    EXPECT_EQ(sym<uint32_t>("tpm4_counter_value_old"), 123456789u + 25000010u);
}

// The worked example: k1 = 200, two seconds of error, as the DAC and the
// control files see them.
TEST_F(Loop, WorkedExample)
{
    start();
    counts({25000010});
    EXPECT_EQ(board->sysfs_read("prv_integ_fp").text, "-1342000\n");
    EXPECT_EQ(board->sysfs_read("freqcorr").text, "-0.0199\n");
    counts({24999995}, 1000 + 25000010);
    EXPECT_EQ(board->sysfs_read("prv_integ_fp").text, "-671000\n");
    EXPECT_EQ(board->sysfs_read("freqcorr").text, "-0.0099\n");
    EXPECT_EQ(sym<int64_t>("filtered_integ"), -671000);
    EXPECT_EQ(sym<int64_t>("integ_fp"), -671000);
    // Two updates that moved the integrator by -671,000 in all.
    EXPECT_EQ(board->sysfs_read("freqcorrdelta").text, "-3355\n");
    const auto &f = board->dac_frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_THAT(f[0].bytes, ElementsAre(0x10, 0x7F, 0xEB));
    EXPECT_THAT(f[1].bytes, ElementsAre(0x10, 0x7F, 0xF5));
}

// The window's ends, and where a dropped count leaves the reference: a
// following count of exactly 25,000,000 from the moved reference brings
// the integrator back to zero.
struct WindowCase {
    const char *name;
    uint32_t count;
    std::vector<uint16_t> codes;  // after the count, then after 25,000,000 more
};
void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoopWindow : public Loop, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(LoopWindow, AcceptsWithinNinetyNineAndMovesTheReferenceOnADrop)
{
    const WindowCase &c = GetParam();
    start();
    counts({c.count, kNominal});
    EXPECT_THAT(codes(), ElementsAreArray(c.codes));
    EXPECT_EQ(sym<int32_t>("filt_kount"), int32_t(c.codes.size()));
}

INSTANTIATE_TEST_SUITE_P(Ends, LoopWindow,
                         ::testing::Values(WindowCase{"low_end_in", 24999901, {0x80C9, 0x80C9}},
                                           WindowCase{"high_end_in", 25000099, {0x7F35, 0x7F35}},
                                           WindowCase{"below_dropped", 24999900, {0x7FFF}},
                                           WindowCase{"above_dropped", 25000100, {0x7FFF}},
                                           WindowCase{
                                               "missed_pulse_dropped", 2 * kNominal, {0x7FFF}}),
                         [](const auto &i) { return std::string(i.param.name); });

// The count is exact across the counter's wrap.
TEST_F(Loop, CountsAcrossTheCounterWrap)
{
    start();
    capture(4294967040u);
    capture(24999744u);
    EXPECT_THAT(codes(), ElementsAre(0x7FFF));
    EXPECT_EQ(sym<int32_t>("filt_kount"), 1);
    EXPECT_EQ(integ(), 0);
}

// The gain is k1 * 671 wrapped to 32 bits; the increment never overflows,
// even where error * gain in fixed point would.
struct GainCase {
    const char *name;
    int32_t k1;
    uint32_t count;
    int64_t v;
    uint16_t code;
};
void PrintTo(const GainCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoopGain : public Loop, public ::testing::WithParamInterface<GainCase> {};

TEST_P(LoopGain, IntegratesTheExactIncrement)
{
    const GainCase &c = GetParam();
    start();
    ASSERT_GT(board->sysfs_write("k1", std::to_string(c.k1)), 0);
    counts({c.count, kNominal});
    EXPECT_EQ(integ(), c.v);
    EXPECT_THAT(codes(), ElementsAre(c.code, c.code));
}

INSTANTIATE_TEST_SUITE_P(
    Gains, LoopGain,
    ::testing::Values(GainCase{"zero_holds", 0, 25000050, 0, 0x7FFF},
                      GainCase{"negative_reverses", -200, 25000010, 1342000, 0x8013},
                      GainCase{"product_wraps_in_32_bits", 3200600, 25000001, 2147364696, 0xFFFC},
                      GainCase{"largest_gain_high", INT32_MAX, 25000099, -212600814723, 0x0000},
                      GainCase{"largest_gain_low", INT32_MAX, 24999901, 212600814723, 0xFFFF},
                      GainCase{"smallest_gain", INT32_MIN, 24999901, -212600881152, 0x0000}),
    [](const auto &i) { return std::string(i.param.name); });

// The DAC code of an integrator value: mid-scale 0x7FFF, saturation at
// both ends, the top code only by saturation. The same through the DAC
// work (a restored integrator) and through write_integ.
struct CodeCase {
    int64_t v;
    uint16_t code;
};

TEST_F(Loop, IntegratorValuesMapToDacCodes)
{
    const CodeCase cases[] = {
        {0, 0x7FFF},
        {65537, 0x7FFF},
        {-65537, 0x7FFF},
        {65538, 0x8000},
        {1LL << 31, 0xFFFE},
        {(1LL << 31) + 1, 0xFFFF},
        {-(1LL << 31), 0x0000},
        {-(1LL << 31) - 1, 0x0000},
        {-1342000, 0x7FEB},
        {INT64_MAX, 0xFFFF},
        {INT64_MIN, 0x0000},
    };
    start();
    auto write_integ =
        reinterpret_cast<void (*)(int64_t)>(sim::module_symbol("vx_pps", "write_integ"));
    ASSERT_NE(write_integ, nullptr);
    for (const CodeCase &c : cases) {
        board->clear_records();
        ASSERT_GT(board->sysfs_write("prv_integ_fp", std::to_string(c.v)), 0);
        board->run_for(sim::kNsPerMs);
        sim::call("dac", [&] { write_integ(c.v); });
        EXPECT_THAT(codes(), ElementsAre(c.code, c.code)) << "v = " << c.v;
    }
}

// freqcorr's whole part and four decimals, truncated toward zero, for
// values far beyond where v * 10000 would overflow.
struct SplitCase {
    int64_t v;
    const char *freqcorr;
};

TEST_F(Loop, FreqcorrSplitsEveryValue)
{
    const SplitCase cases[] = {
        {-1342000, "-0.0199\n"},
        {100663296, " 1.5000\n"},
        {-1, "-0.0000\n"},
        {67108863, " 0.9999\n"},
        {1000000000000000000LL, " 2016259305.8476\n"},  // the whole part wraps in 32 bits
        {-1000000000000000000LL, "-2016259305.8476\n"},
        {INT64_MAX, " 1.9999\n"},
    };
    start();
    for (const SplitCase &c : cases) {
        ASSERT_GT(board->sysfs_write("prv_integ_fp", std::to_string(c.v)), 0);
        EXPECT_EQ(board->sysfs_read("freqcorr").text, c.freqcorr) << "v = " << c.v;
    }
}

// A restored integrator at the end of its range stays there instead of
// wrapping to the other end.
struct SaturateCase {
    int64_t restored;
    uint32_t count;
    uint16_t code;
};

TEST_F(Loop, IntegratorSaturatesAtTheEndsOfItsRange)
{
    const SaturateCase cases[] = {
        {INT64_MAX, 24999901, 0xFFFF},
        {INT64_MIN, 25000099, 0x0000},
    };
    start();
    uint32_t ref = 1000;
    for (const SaturateCase &c : cases) {
        ASSERT_GT(board->sysfs_write("prv_integ_fp", std::to_string(c.restored)), 0);
        counts({c.count}, ref += 7 * kNominal);
        EXPECT_EQ(board->sysfs_read("prv_integ_fp").text, std::to_string(c.restored) + "\n");
        EXPECT_EQ(board->dac().code(), c.code);
    }
}

// A failed DAC write is logged and leaves the integrator alone; the next
// update writes again.
TEST_F(Loop, FailedDacWriteIsLoggedAndTheNextUpdateWrites)
{
    start();
    sim::fail("i2c_transfer", 1, 1, -EREMOTEIO);
    sim::log_clear();
    counts({25000010, 25000010});
    EXPECT_GE(find("ppsdac: unable to send data to device: -121", kInfo), 0);
    EXPECT_THAT(codes(), ElementsAre(0x7FD7));
    EXPECT_EQ(integ(), -2684000);
}

// Two updates before the DAC work runs give one write of the later value.
TEST_F(Loop, TwoUpdatesBeforeTheDacWorkGiveOneWrite)
{
    start();
    capture(1000);
    // Both captures are taken before any work can run.
    sim::after(1, [this] {
        uint32_t c = 1000;
        for (uint32_t n : {25000010u, 25000010u}) {
            board->lptpm4().capture_raw(c += n, sim::now_ns());
            sim::irq_raise(board->lptpm4_irq());
        }
    });
    board->run_for(sim::kNsPerMs);
    EXPECT_EQ(sym<int32_t>("filt_kount"), 2);
    EXPECT_THAT(codes(), ElementsAre(0x7FD7));
}

// A capture while paused: the pulse is reported and acknowledged, the
// capture register is not read and no loop value moves.
TEST_F(Loop, CaptureWhilePausedOnlyAcknowledges)
{
    start();
    counts({25000010});
    ASSERT_GT(board->sysfs_write("pause", "1"), 0);
    spy();
    board->clear_records();
    capture(1000 + 25000010 + 25000050);
    EXPECT_THAT(tpm_log, ElementsAre(TpmAccess{false, vx::tpm::STATUS, vx::tpm::STATUS_CH2F},
                                     TpmAccess{true, vx::tpm::STATUS, vx::tpm::STATUS_CH2F}));
    EXPECT_EQ(board->lptpm4().read(vx::tpm::STATUS, board->now()), 0u);
    ASSERT_EQ(board->pps_events().size(), 1u);
    EXPECT_EQ(board->pps_events()[0].source, "vx-pps");
    EXPECT_EQ(board->pps_events()[0].event, PPS_CAPTUREASSERT);
    EXPECT_THAT(codes(), IsEmpty());
    EXPECT_EQ(integ(), -1342000);
    EXPECT_EQ(sym<int32_t>("filt_kount"), 1);
    EXPECT_EQ(sym<uint32_t>("tpm4_counter_value_old"), 1000u + 25000010u);
    EXPECT_EQ(board->sysfs_read("freqcorrdelta").text, "-13420\n");
}

// Each pulse is reported with the wall clock read by the handler, paused
// or not: the system clock's time, not the counter's or a raw clock's.
TEST_F(Loop, PulseIsReportedAtTheHandlersWallClock)
{
    start();
    const int64_t t0 = board->now();
    const int64_t rt0 = 1772366400LL * sim::kNsPerSec + 123456789;
    sim::set_realtime_ns(rt0);
    capture(1000);
    ASSERT_GT(board->sysfs_write("pause", "1"), 0);
    capture(1000 + kNominal);
    const auto ev = board->pps_events();
    ASSERT_EQ(ev.size(), 2u);
    for (const auto &e : ev) {
        const int64_t want = rt0 + (e.t_ns - t0);
        EXPECT_EQ(e.sec, want / sim::kNsPerSec);
        EXPECT_EQ(e.nsec, want % sim::kNsPerSec);
    }
}

// Without a bound device the loop still measures and integrates; only
// the DAC write (and the pulse's report) is left out.
TEST_F(Loop, UnboundCapturesStillIntegrate)
{
    start();
    device *dev = &timing_device()->dev;
    auto rc = std::make_shared<int>(1);
    auto t = sim::spawn("unbind", [=] { *rc = sim::unbind(dev); });
    board->run_for(sim::kNsPerMs);
    ASSERT_TRUE(sim::task_done(t));
    ASSERT_EQ(*rc, 0);
    board->clear_records();
    counts({25000010});
    EXPECT_EQ(integ(), -1342000);
    EXPECT_EQ(board->sysfs_read("freqcorr").text, "-0.0199\n");
    EXPECT_THAT(codes(), IsEmpty());
    EXPECT_TRUE(board->pps_events().empty());
}

// An overflow alone is acknowledged and nothing else happens.
TEST_F(Loop, OverflowAloneIsOnlyAcknowledged)
{
    start();
    auto &gps = sym<gps_time_info>("gGPSTime");
    sim::call("zda", [&] {
        unsigned long flags;
        spin_lock_irqsave(&gps.lock, flags);
        gps.sec = 1772366500;
        gps.valid = true;
        spin_unlock_irqrestore(&gps.lock, flags);
    });
    sym<bool>("time_known") = true;
    spy();
    int64_t wrap = board->lptpm4().next_overflow(board->now());
    ASSERT_GT(wrap, board->now());
    board->run_until(wrap + sim::kNsPerSec);
    EXPECT_THAT(tpm_log, ElementsAre(TpmAccess{false, vx::tpm::STATUS, vx::tpm::STATUS_TOF},
                                     TpmAccess{true, vx::tpm::STATUS, vx::tpm::STATUS_TOF}));
    EXPECT_EQ(board->lptpm4().read(vx::tpm::STATUS, board->now()), 0u);
    EXPECT_TRUE(board->pps_events().empty());
    EXPECT_TRUE(board->led_changes().empty());
    EXPECT_TRUE(gps.valid);
    EXPECT_EQ(board->sysfs_read("gps_time_set").text, "0\n");
    EXPECT_THAT(codes(), IsEmpty());
}

// With both flags up, a pass handles the capture and clears only its
// flag; the overflow, still pending, is cleared by the next pass.
TEST_F(Loop, CaptureAndOverflowTogetherTakeTwoPasses)
{
    start();
    vx::Lptpm4 &tpm = board->lptpm4();
    // The overflow flag comes up with its interrupt held off.
    const uint32_t sc = tpm.read(vx::tpm::SC, board->now()) & ~vx::tpm::SC_TOF;
    tpm.write(vx::tpm::SC, sc & ~vx::tpm::SC_TOIE, board->now());
    board->run_until(tpm.next_overflow(board->now()) + sim::kNsPerMs);
    ASSERT_EQ(tpm.read(vx::tpm::STATUS, board->now()), vx::tpm::STATUS_TOF);
    spy();
    capture(1000);
    EXPECT_THAT(tpm_log, ElementsAre(TpmAccess{false, vx::tpm::STATUS,
                                               vx::tpm::STATUS_CH2F | vx::tpm::STATUS_TOF},
                                     TpmAccess{false, vx::tpm::C2V, 1000},
                                     TpmAccess{true, vx::tpm::STATUS, vx::tpm::STATUS_CH2F}));
    EXPECT_EQ(board->pps_events().size(), 1u);

    tpm_log.clear();
    tpm.write(vx::tpm::SC, sc, board->now());
    sim::after(1, [this] { sim::irq_raise(board->lptpm4_irq()); });
    board->run_for(sim::kNsPerMs);
    EXPECT_THAT(tpm_log, ElementsAre(TpmAccess{false, vx::tpm::STATUS, vx::tpm::STATUS_TOF},
                                     TpmAccess{true, vx::tpm::STATUS, vx::tpm::STATUS_TOF}));
    EXPECT_EQ(tpm.read(vx::tpm::STATUS, board->now()), 0u);
    EXPECT_EQ(board->pps_events().size(), 1u);
}

// freqcorr as the file prints it for an integrator value.
std::string freqcorr_text(int64_t v)
{
    const int64_t one = int64_t(1) << 26;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%lld.%04lld\n", v < 0 ? '-' : ' ',
                  (long long)std::llabs(v / one), (long long)std::llabs(v % one * 10000 / one));
    return buf;
}

// freqcorr read while captures arrive, under many interleavings: every
// read shows the values of one update, never the sign of one with the
// whole part or decimals of another. Each update flips the sign and moves
// the whole part, so a mixed read shows a text of neither.
TEST_F(Loop, FreqcorrNeverMixesTwoUpdates)
{
    for_each_seed([&](vx::Board &b) {
        b.gnss().add_fault({vx::FaultKind::NoPps, 0, std::numeric_limits<int64_t>::max(), {}});
        ASSERT_EQ(load(), 0);
        ASSERT_GT(b.sysfs_write("k1", "100000"), 0);
        const int64_t gain = int64_t{100000} * 671;
        uint32_t c2v = 1000;
        ASSERT_TRUE(b.lptpm4_capture_raw(c2v));
        int64_t v = 0;
        for (int i = 0; i < 12; i++) {
            const int64_t d = i == 0 ? 50 : (i % 2 ? -1 : 1) * (99 - i);
            c2v += uint32_t(kNominal - d);
            // Due now: the capture comes at some kernel call of the read.
            sim::at(b.now(), [&b, c2v] {
                b.lptpm4().capture_raw(c2v, sim::now_ns());
                sim::irq_raise(b.lptpm4_irq());
            });
            const std::string got = b.sysfs_read("freqcorr").text;
            const int64_t next = v + d * gain;
            EXPECT_THAT(got, ::testing::AnyOf(freqcorr_text(v), freqcorr_text(next)))
                << "update " << i;
            b.run_for(sim::kNsPerMs);
            ASSERT_EQ(b.sysfs_read("freqcorr").text, freqcorr_text(next)) << "update " << i;
            v = next;
        }
    });
}

// freqcorrdelta read while captures arrive, under many interleavings: the
// change it takes and the count it resets belong to the same updates.
// Every update adds the same step, so a read shows that step per update
// or "none"; a change and a count from different moments show another
// number.
TEST_F(Loop, FreqcorrdeltaTakesChangeAndCountTogether)
{
    for_each_seed([&](vx::Board &b) {
        b.gnss().add_fault({vx::FaultKind::NoPps, 0, std::numeric_limits<int64_t>::max(), {}});
        ASSERT_EQ(load(), 0);
        ASSERT_GT(b.sysfs_write("k1", "100"), 0);  // 67,100 per count: shown as 671
        uint32_t c2v = 1000;
        ASSERT_TRUE(b.lptpm4_capture_raw(c2v));
        b.run_for(sim::kNsPerMs);
        for (int i = 0; i < 12; i++) {
            c2v += kNominal - 1;
            sim::at(b.now(), [&b, c2v] {
                b.lptpm4().capture_raw(c2v, sim::now_ns());
                sim::irq_raise(b.lptpm4_irq());
            });
            EXPECT_THAT(b.sysfs_read("freqcorrdelta").text, ::testing::AnyOf("671\n", "none\n"))
                << "update " << i;
            b.run_for(sim::kNsPerMs);
        }
        EXPECT_THAT(b.sysfs_read("freqcorrdelta").text, ::testing::AnyOf("671\n", "none\n"));
        EXPECT_EQ(b.sysfs_read("prv_integ_fp").text, std::to_string(12 * 67100) + "\n");
    });
}

// The closed loop on the board: an oscillator 2 ppm fast at mid-scale is
// brought to 25,000,000 counts per second and kept there. The figures
// (time to lock, residual frequency error after it) are printed.
struct ClosedLoopCase {
    const char *name;
    double noise_ppb;
    double drift_ppb_per_s;
};
void PrintTo(const ClosedLoopCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClosedLoop : public Loop, public ::testing::WithParamInterface<ClosedLoopCase> {};

TEST_P(ClosedLoop, DisciplinesAnOscillatorTwoPpmFast)
{
    const ClosedLoopCase &c = GetParam();
    vx::BoardOptions opt;
    opt.osc.offset_ppb = 2000;
    opt.osc.noise_ppb = c.noise_ppb;
    opt.osc.drift_ppb_per_s = c.drift_ppb_per_s;
    make(opt);
    ASSERT_EQ(load(), 0);
    const int64_t loaded = board->now();

    // Per second: the count LPTPM4 latched, and the oscillator's error
    // once the DAC took the update.
    std::vector<int64_t> count;
    std::vector<double> err;
    std::vector<int64_t> when;
    uint32_t last = 0;
    bool have = false;
    const int64_t end = int64_t{30} * 60 * sim::kNsPerSec;
    while (board->now() < end) {
        int64_t edge = board->next_edge(board->now() + 1);
        board->run_until(edge + 10 * sim::kNsPerMs);
        uint32_t c2v = board->lptpm4().read(vx::tpm::C2V, board->now());
        if (have) {
            count.push_back(int64_t(uint32_t(c2v - last)));
            err.push_back(board->osc().error_ppb(board->now()));
            when.push_back(edge);
        }
        last = c2v;
        have = true;
    }
    ASSERT_GE(count.size(), 1790u);
    EXPECT_NEAR(double(count[0]), 25000050, 2);

    double sum = 0;
    for (size_t i = count.size() - 60; i < count.size(); i++)
        sum += double(count[i]);
    EXPECT_NEAR(sum / 60, kNominal, 0.5);

    // Locked from the first second after which the error stays within
    // 10 ppb (a quarter count per second).
    size_t lock = err.size();
    while (lock > 0 && std::fabs(err[lock - 1]) <= 10)
        lock--;
    ASSERT_LT(lock, err.size() / 2);
    double sq = 0, worst = 0;
    for (size_t i = lock; i < err.size(); i++) {
        sq += err[i] * err[i];
        worst = std::max(worst, std::fabs(err[i]));
    }
    const double rms = std::sqrt(sq / double(err.size() - lock));
    std::printf(
        "closed loop (%s): lock %.0f s after load, after lock %.2f ppb RMS, %.2f ppb largest, "
        "last minute mean count %.3f\n",
        c.name, double(when[lock] - loaded) / 1e9, rms, worst, sum / 60);
    EXPECT_LT(rms, 10);
}

INSTANTIATE_TEST_SUITE_P(Oscillators, ClosedLoop,
                         ::testing::Values(ClosedLoopCase{"steady", 0, 0},
                                           ClosedLoopCase{"noisy_and_ageing", 2.0, 0.01}),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
