// The assembled board: PHY captures through the hooks, pin arming, the
// receiver on the UART. The hooks module is loaded where a test needs it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>

#include "board.h"

namespace vx {
namespace {

// The kernel's notifier_block and the hooks' vxpps_event, as laid out on
// this host; the subscriber below stands in for vx_pps.
struct NotifierBlock {
    // The block itself comes first in the arguments, so a callback can find its owner. The return
    // value is the notifier verdict.
    int (*call)(NotifierBlock *, unsigned long, void *);
    NotifierBlock *next;
    int priority;
};
// Field order and widths must match what the hooks send, because the callback casts the raw
// pointer. With 8-byte alignment, four padding bytes follow port, which puts sec at offset 16 and
// makes the whole struct 32 bytes.
struct Event {
    uint64_t reserved;
    int32_t port;
    int64_t sec;
    int64_t nsec;
};

// Global because the callback gets no pointer to the fixture. SetUp empties it so that events of
// an earlier test are not counted.
std::vector<Event> g_events;

// Copies the event, so the test can inspect it after the call has returned. The result 0 is
// NOTIFY_DONE, which lets a notifier chain go on.
int record(NotifierBlock *, unsigned long, void *data)
{
    g_events.push_back(*static_cast<Event *>(data));
    return 0;
}

// Static storage keeps the block valid however long it stays registered. The tests share this one
// block, so each subscribe needs its unsubscribe before the next test registers it again.
NotifierBlock g_nb{record, nullptr, 0};

struct BoardTest : ::testing::Test {
    void SetUp() override
    {
        g_events.clear();
        // Turns a violation reported by the simulation into a test failure, even in tests that
        // never look for one. ADD_FAILURE is not fatal, so the test body runs on.
        sim::on_violation([](const std::string &v) { ADD_FAILURE() << v; });
    }
    // Finds the function by name in the loaded hooks module, so load_hooks must have succeeded
    // first. The cast has to agree with the module's signature, as nothing checks it. An ASSERT in
    // here returns from this helper only, not from the calling test.
    void subscribe()
    {
        auto reg = reinterpret_cast<int (*)(phy_device *, NotifierBlock *)>(
            sim::module_symbol("vxpps", "vxpps_register"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(nullptr, &g_nb), 0);
    }
    // Must run while the hooks are still loaded, because the symbol is looked up again, and must
    // pass the same block that was registered.
    void unsubscribe()
    {
        auto unreg = reinterpret_cast<int (*)(phy_device *, NotifierBlock *)>(
            sim::module_symbol("vxpps", "vxpps_unregister"));
        ASSERT_EQ(unreg(nullptr, &g_nb), 0);
    }
};

TEST_F(BoardTest, PhyCaptureIsItsClockAtTheEdgePlusLatency)
{
    BoardOptions opt;
    opt.gnss.pps_jitter_ns = 30;
    opt.phy[0] = {true, 0, 40, sec(1772366437)};  // on the oscillator
    opt.phy[1] = {false, 250, 500, sec(100)};     // own crystal, +250 ppb
    // An address that differs from the port index: the events are still expected to carry port 1.
    opt.phy_mdio[1] = 3;
    Board b(opt);
    ASSERT_EQ(b.load_hooks(), 0) << b.last_error();
    subscribe();
    // Long enough for five edges on each port; the check on caps.size() below relies on it.
    b.run_for(ms(5200));

    // Without vx_pps the DAC stays at its power-up code.
    double osc_ppb = opt.osc.offset_ppb + opt.osc.slope_ppb_per_code * (b.dac().code() - 0x8000);
    // Start value plus elapsed time scaled by the clock's rate error, floored to whole
    // nanoseconds. For port 1 at t = 1000000500 ns, 250 ppb adds 250 ns, giving 100 s + 1000000750
    // ns.
    auto expect = [&](int port, int64_t t) {
        double ppb = opt.phy[port].from_oscillator ? osc_ppb : opt.phy[port].crystal_ppb;
        return opt.phy[port].start_ns + int64_t(std::floor(double(t) * (1 + ppb * 1e-9)));
    };
    std::vector<Event> want;
    for (int port = 0; port < 2; port++) {
        SCOPED_TRACE(port);
        const auto &caps = b.phc_captures(port);
        ASSERT_EQ(caps.size(), 5u);
        // Captures are compared with consecutive edges from the first one on, so a skipped or
        // doubled capture would shift every later comparison.
        int64_t s = b.gnss().next_edge_second(0);
        for (const PhcCapture &c : caps) {
            EXPECT_EQ(c.edge_ns, b.gnss().edge_time(s++));
            EXPECT_EQ(c.channel, 0);
            EXPECT_TRUE(c.delivered);
            EXPECT_NEAR(double(c.sec * kNsPerSec + c.nsec),
                        double(expect(port, c.edge_ns + opt.phy[port].capture_latency_ns)), 2.0);
            want.push_back({0, port, c.sec, c.nsec});
        }
    }
    // Each capture reached the subscriber once, with the port from the MDIO address.
    ASSERT_EQ(g_events.size(), want.size());
    // Matched by counting, not by position: want is listed port by port, while g_events is in
    // order of arrival. A lost event gives n = 0 and a repeated one n = 2.
    for (const Event &w : want) {
        int n = 0;
        for (const Event &e : g_events)
            n += e.reserved == 0 && e.port == w.port && e.sec == w.sec && e.nsec == w.nsec;
        EXPECT_EQ(n, 1) << w.port << " " << w.sec << "." << w.nsec;
    }
    unsubscribe();
}

TEST_F(BoardTest, CapturedSecondsAreSignExtendedFrom32Bits)
{
    Board b;
    ASSERT_EQ(b.load_hooks(), 0) << b.last_error();
    subscribe();
    // Values on both sides of the sign bit. 0x80000000 is 2^31 unsigned; read as signed it is 2^31
    // - 2^32 = -2147483648.
    struct Case {
        uint32_t raw;
        int64_t sec;
    } cases[] = {
        {5, 5},
        {0x7FFFFFFF, 2147483647},
        {0x80000000, -2147483648LL},
        {0xFFFFFFFF, -1},
    };
    for (int port = 0; port < 2; port++)
        for (auto c : cases) {
            // Cleared for each case, so that the size check and index 0 refer to this capture
            // alone.
            g_events.clear();
            // Injects the raw register values directly, without running the board up to an edge.
            // 999999999 is the largest normalised nanosecond value and must pass through
            // unchanged.
            ASSERT_TRUE(b.phy_capture_raw(port, c.raw, 999999999));
            ASSERT_EQ(g_events.size(), 1u);
            EXPECT_EQ(g_events[0].sec, c.sec);
            EXPECT_EQ(g_events[0].nsec, 999999999);
            EXPECT_EQ(g_events[0].port, port);
        }
    unsubscribe();
}

TEST_F(BoardTest, OnlyAnArmedPin4Captures)
{
    BoardOptions opt;
    opt.phy_attach[1] = false;  // never attaches to the hooks
    Board b(opt);
    b.run_for(sec(2));
    EXPECT_TRUE(b.phc_captures(0).empty());  // no hooks: nothing arms pin 4
    EXPECT_EQ(b.phy_pin(0, 4).func, 0u);

    ASSERT_EQ(b.load_hooks(), 0) << b.last_error();
    // Fatal on purpose, since the next line indexes the first element.
    ASSERT_EQ(b.phy_enable_requests(0).size(), 1u);
    const PhyEnableRequest &r = b.phy_enable_requests(0)[0];
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.index, 0u);
    EXPECT_EQ(r.flags, 0x0Bu);
    EXPECT_EQ(r.on, 1);
    EXPECT_EQ(b.phy_pin(0, 4).func, 1u);  // PTP_PF_EXTTS
    EXPECT_EQ(b.phy_pin(0, 4).chan, 0u);
    EXPECT_TRUE(b.phy_enable_requests(1).empty());
    // Two more edges: port 0, now armed, goes from none to two captures, while the PHY that never
    // attached stays at none.
    b.run_for(sec(2));
    EXPECT_EQ(b.phc_captures(0).size(), 2u);
    EXPECT_TRUE(b.phc_captures(1).empty());

    // Configuration resets the PTP unit; the hooks arm it again, unless
    // the enable fails.
    b.phy_config(0);
    EXPECT_EQ(b.phy_enable_requests(0).size(), 2u);
    b.run_for(sec(1));
    EXPECT_EQ(b.phc_captures(0).size(), 3u);
    // Set before the configuration, so that it hits the enable issued by the hooks. The pin then
    // stays unarmed and the count remains 3 over two further edges.
    b.fail_phy_enable(0, -EIO);
    b.phy_config(0);
    b.run_for(sec(2));
    EXPECT_EQ(b.phc_captures(0).size(), 3u);
    // The failed attempt is recorded too, which shows that the hooks did try to arm the pin again.
    EXPECT_EQ(b.phy_enable_requests(0).back().rc_injected, -EIO);
}

TEST_F(BoardTest, HookAccessorsStepAndSetTheModelledClock)
{
    Board b;
    ASSERT_EQ(b.load_hooks(), 0) << b.last_error();
    // Same layout as the kernel's timespec64, since the module code reads it through the pointer.
    struct Ts {
        int64_t sec;
        long nsec;
    };
    auto settime = reinterpret_cast<int (*)(phy_device *, const Ts *)>(
        sim::module_symbol("vxpps", "lan8841_ptp_settime64_phy"));
    auto adjtime = reinterpret_cast<int (*)(phy_device *, int64_t)>(
        sim::module_symbol("vxpps", "lan8841_ptp_adjtime_phy"));
    ASSERT_TRUE(settime && adjtime);
    Ts t{1772366437, 500};
    EXPECT_EQ(settime(b.phydev(1), &t), 0);
    EXPECT_EQ(adjtime(b.phydev(1), -1200), 0);
    // No time is run between the calls, so the sum is exact: 500 - 1200 = -700 ns, which borrows
    // from the seconds and gives 1772366436 s + 999999300 ns.
    EXPECT_EQ(b.phc(1).time_at(b.now()), sec(1772366437) + 500 - 1200);
    ASSERT_EQ(b.phc_ops(1).size(), 2u);
    EXPECT_EQ(b.phc_ops(1)[0].kind, PhcOpKind::Set);
    EXPECT_EQ(b.phc_ops(1)[0].value_ns, sec(1772366437) + 500);
    EXPECT_EQ(b.phc_ops(1)[1].kind, PhcOpKind::Step);
    EXPECT_EQ(b.phc_ops(1)[1].value_ns, -1200);
    // The device pointer selects the clock: work on PHY 1 leaves no trace on PHY 0.
    EXPECT_TRUE(b.phc_ops(0).empty());

    // A set is recorded as the registers take it: unnormalised nanoseconds
    // stay visible, seconds keep their low 48 bits.
    Ts odd{(int64_t(1) << 48) + 7, 1000000000};
    EXPECT_EQ(settime(b.phydev(0), &odd), 0);
    ASSERT_EQ(b.phc_ops(0).size(), 1u);
    EXPECT_EQ(b.phc_ops(0)[0].sec, 7);
    EXPECT_EQ(b.phc_ops(0)[0].nsec, 1000000000);
    EXPECT_EQ(b.phc_ops(1)[0].sec, 1772366437);
    EXPECT_EQ(b.phc_ops(1)[0].nsec, 500);
    // With the operation taken away, the accessor has to report -EOPNOTSUPP rather than step the
    // clock. An unknown operation name is refused with -EINVAL.
    EXPECT_EQ(b.drop_phy_op(1, "adjtime"), 0);
    EXPECT_EQ(adjtime(b.phydev(1), 5), -EOPNOTSUPP);
    EXPECT_EQ(b.drop_phy_op(1, "nosuch"), -EINVAL);
}

// A PHY removed after its driver was unbound and bound again: no stand-in
// of its driver stays for a later bind to probe on the freed device.
TEST_F(BoardTest, APhyRemovedAfterUnbindAndBindStaysGone)
{
    Board b;
    ASSERT_EQ(b.load_hooks(), 0) << b.last_error();
    b.unbind_phy(0);
    b.bind_phy(0);
    ASSERT_NE(b.phydev(0), nullptr);
    b.remove_phy(0);
    // The device is gone, so this bind must find nothing to probe and phydev stays null.
    b.bind_phy(0);
    EXPECT_EQ(b.phydev(0), nullptr);
    b.run_for(sec(2));
    EXPECT_TRUE(b.phc_captures(0).empty());
    // The other PHY still captures both edges, so the removal did not disturb its arming.
    EXPECT_EQ(b.phc_captures(1).size(), 2u);
    EXPECT_EQ(b.unload_hooks(), 0);
    EXPECT_TRUE(sim::leaks().empty());
}

// The start-up frame on I2C bus 1 reaches the DAC and retunes the oscillator.
TEST_F(BoardTest, DacFramesOnBus1DriveTheOscillator)
{
    BoardOptions opt;
    opt.osc.offset_ppb = 800;
    Board b(opt);
    // Code 0 is 0x8000 steps below mid-scale: 800 - 1.5 * 32768 = -48352 ppb.
    EXPECT_NEAR(b.osc().error_ppb(b.now()), 800 - 1.5 * 0x8000, 1e-6);  // zero scale
    ASSERT_EQ(b.load(), 0) << b.last_error();
    ASSERT_FALSE(b.dac_frames().empty());
    const DacFrame &f = b.dac_frames()[0];
    EXPECT_EQ(f.addr, 0x4C);
    // The code follows the control byte, high byte first: 0x80, 0x00 is 0x8000, mid-scale, where
    // only the 800 ppb offset remains.
    EXPECT_EQ(f.bytes, (std::vector<uint8_t>{0x10, 0x80, 0x00}));
    EXPECT_TRUE(f.loaded);
    EXPECT_EQ(b.dac().code(), 0x8000);
    EXPECT_NEAR(b.osc().error_ppb(b.now()), 800, 1e-6);
    EXPECT_EQ(b.unload(), 0);
}

// The tree options as vx_pps finds them at start-up.
TEST_F(BoardTest, TreeOptionsShapeWhatTheTimingModuleFinds)
{
    // Searches the whole log for a substring. The cases that expect no registration line need a
    // log free of entries from earlier cases, as the first case already produces that line.
    auto logged = [](const std::string &text) {
        for (const sim::LogEntry &e : sim::log())
            if (e.text.find(text) != std::string::npos)
                return true;
        return false;
    };
    // load_rc is the expected result of loading vx_pps, logs are texts that must appear, and
    // probed tells whether the PPS source is registered during that load.
    struct Case {
        const char *name;
        void (*set)(BoardOptions &);
        int load_rc;
        std::vector<std::string> logs;
        bool probed;
    } cases[] = {
        {"default",
         [](BoardOptions &) {},
         0,
         {"Found device tree node pwm4", "pps: pps-led GPIO acquired"},
         true},
        {"no pwm4",
         [](BoardOptions &o) { o.pwm4_node = false; },
         0,
         {"Device tree node pwm4 is not defined in DTS", "Failed to map IRQ"},
         true},
        {"pwm4 without irq",
         [](BoardOptions &o) { o.pwm4_irq = false; },
         0,
         {"Found device tree node pwm4", "Failed to map IRQ"},
         true},
        {"no led",
         [](BoardOptions &o) { o.pps_led = false; },
         0,
         {"pps: pps-led-gpios not present in DT"},
         true},
        {"no port1-mac", [](BoardOptions &o) { o.port1_mac = false; }, 0, {}, false},
        {"late phy", [](BoardOptions &o) { o.late_phy = 1; }, 0, {}, false},
        {"mac without phy-handle",
         [](BoardOptions &o) { o.mac_phy_handle[0] = false; },
         0,
         {},
         false},
        {"mac not a device",
         [](BoardOptions &o) { o.mac_platform_device[1] = false; },
         0,
         {},
         false},
        {"no i2c bus 1",
         [](BoardOptions &o) { o.i2c_bus1 = false; },
         -EIO,
         {"ppsdac: unable to get i2c adapter 1"},
         true},  // probe runs before the DAC
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoardOptions opt;
        c.set(opt);
        Board b(opt);
        ASSERT_EQ(b.load_hooks(), 0) << b.last_error();
        EXPECT_EQ(b.load_vx_pps(), c.load_rc);
        for (const std::string &text : c.logs)
            EXPECT_TRUE(logged(text)) << text;
        EXPECT_EQ(logged("pps: registered LinuxPPS source"), c.probed);
        // The interrupt depends on the load result and the pwm4 options, not on the probe: without
        // port1-mac it is still requested, while a failed DAC start leaves it free although the
        // probe ran.
        EXPECT_EQ(sim::irq_requested(b.lptpm4_irq()),
                  c.load_rc == 0 && opt.pwm4_node && opt.pwm4_irq);
        // The PHY arrives after the module was loaded. The registration line, absent until now,
        // must then appear without a reload.
        if (opt.late_phy == 1) {
            EXPECT_EQ(b.phydev(1), nullptr);
            b.add_late_phy();
            EXPECT_NE(b.phydev(1), nullptr);
            EXPECT_TRUE(logged("pps: registered LinuxPPS source"));
        }
        // Also runs after a failed load: unloading must still succeed and leave nothing allocated.
        EXPECT_EQ(b.unload(), 0);
        EXPECT_TRUE(sim::leaks().empty());
    }
}

}  // namespace
}  // namespace vx
