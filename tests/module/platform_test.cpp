// vx_pps timing platform driver: probe, deferral, failures and remove,
// with unbind and rebind through the driver core.
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include <vxsim/errno.h>

#include "fixture.h"

namespace {

using namespace vxtest;
using ::testing::IsEmpty;

// Drives the timing device's probe, deferral, failure and removal on a simulated board. Each test
// builds the board with make(), arms failures or options before load(), since the probe runs
// during the load, and then judges the outcome from log lines, sysfs reads, the registered PPS
// source and the threads. load() returns 0 even when the probe fails or defers, so its result says
// nothing about the device. Tests that unbind or wait for pulses move simulated time themselves,
// relative to the next PPS edge.
class Platform : public VxPps {
protected:
    // Gives the result code only: -ENODEV tells that no device state is published. Tests that want
    // the value read the file's text instead.
    long read_delta(int port)
    {
        return sim::sysfs_read(port ? "pps_filter/phy_delta2" : "pps_filter/phy_delta1").rc;
    }

    // Runs past the next PPS edge.
    void next_edge() { board->run_until(board->next_edge(board->now() + 1) + 10 * sim::kNsPerMs); }

    // Hides the fixture's two-argument function of the same name, so the inner call must be
    // qualified. True binds the timing device, false unbinds it.
    int driver_core(bool bind) { return VxPps::driver_core(&timing_device()->dev, bind); }
};

struct DeferCase {
    const char *name;
    bool port1_mac;
    // Number of the PHY held back until add_late_phy(). A negative value means none is, and the
    // test then stops after its first half.
    int late_phy;
    int no_phy_handle = -1;  // port whose MAC has no "phy-handle"
    int no_mac_device = -1;  // port whose MAC is no platform device
};
void PrintTo(const DeferCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlatformDefer : public Platform, public ::testing::WithParamInterface<DeferCase> {};

// Each case takes away something the probe needs and expects it to wait without an error, leaving
// no source, thread or state behind. Only the late PHY case goes on to see the wait end.
TEST_P(PlatformDefer, WaitsSilentlyForTheMissingMacOrPhy)
{
    const DeferCase &c = GetParam();
    vx::BoardOptions opt;
    opt.port1_mac = c.port1_mac;
    opt.late_phy = c.late_phy;
    if (c.no_phy_handle >= 0)
        opt.mac_phy_handle[c.no_phy_handle] = false;
    if (c.no_mac_device >= 0)
        opt.mac_platform_device[c.no_mac_device] = false;
    make(opt);
    ASSERT_EQ(load(), 0);

    // Other devices binding meanwhile (the UART) retry the probe.
    const int attempts = count("pps:  Starting pps_probe");
    // The number of attempts depends on how many other devices bind, so only a lower bound is
    // fixed here and the count is kept for later comparison.
    EXPECT_GE(attempts, 1);
    // Each attempt gets as far as the LED before it defers. Equal counts show that the LED was
    // given back every time and could be acquired again.
    EXPECT_EQ(count("pps: pps-led GPIO acquired"), attempts);
    EXPECT_EQ(find("pps: registered LinuxPPS source"), -1);
    EXPECT_THAT(texts(kErr), IsEmpty());
    EXPECT_FALSE(timing_bound());
    EXPECT_FALSE(sim::pps_source_registered("vx-pps"));
    EXPECT_FALSE(thread_exists("pps0-adj"));
    // The control files belong to the module, not the device, so they exist and answer -ENODEV
    // while the probe is still waiting.
    EXPECT_EQ(read_delta(0), -ENODEV);
    EXPECT_EQ(read_delta(1), -ENODEV);
    next_edge();  // the interrupt runs without the state
    EXPECT_TRUE(sim::pps_events().empty());

    if (c.late_phy < 0)
        return;
    board->add_late_phy();
    board->run_for(sim::kNsPerMs);
    // The arrival of the PHY triggers exactly one more attempt, and that one succeeds.
    EXPECT_EQ(count("pps:  Starting pps_probe"), attempts + 1);
    EXPECT_GE(find("pps: registered LinuxPPS source", kInfo), 0);
    EXPECT_TRUE(timing_bound());
    EXPECT_TRUE(thread_exists("pps1-adj"));
    EXPECT_EQ(sim::sysfs_read("pps_filter/phy_delta1").text, "0\n");
    next_edge();
    EXPECT_FALSE(sim::pps_events().empty());
}

// Left-out trailing fields stay -1. For example {true, -1, 0} removes the phy-handle of port 0 and
// leaves both MACs platform devices, while {true, -1, -1, 1} keeps the handles and changes port
// 1's MAC.
INSTANTIATE_TEST_SUITE_P(Cases, PlatformDefer,
                         ::testing::Values(DeferCase{"NoPort1Mac", false, -1},
                                           DeferCase{"Port0MacWithoutPhyHandle", true, -1, 0},
                                           DeferCase{"Port1MacNotADevice", true, -1, -1, 1},
                                           DeferCase{"PhyAppearsLater", true, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The LED is optional: its absence from the device tree is logged as information and the probe
// completes.
TEST_F(Platform, RunsWithoutLed)
{
    vx::BoardOptions opt;
    opt.pps_led = false;
    make(opt);
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("pps: pps-led-gpios not present in DT", kInfo), 0);
    EXPECT_TRUE(timing_bound());
    EXPECT_TRUE(sim::pps_source_registered("vx-pps"));
}

// Unlike an absent LED, an error while getting one ends the probe. The -5 in the message is -EIO.
TEST_F(Platform, LedRequestErrorFailsTheProbe)
{
    make();
    sim::fail("gpiod_get", 1, 1, -EIO);
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("pps: Failed to get pps-led GPIO: -5", kInfo), 0);
    EXPECT_FALSE(timing_bound());
    EXPECT_EQ(read_delta(0), -ENODEV);
}

TEST_F(Platform, LedNotReadyYetDefersAndARetrySucceeds)
{
    make();
    // Only the first request is refused, so the retry gets the LED. -EPROBE_DEFER is the -517 in
    // the message.
    sim::fail("gpiod_get", 1, 1, -EPROBE_DEFER);
    ASSERT_EQ(load(), 0);
    // The UART binding during start-up retries the deferred probe.
    expect_in_order({"pps:  Starting pps_probe", "pps: Failed to get pps-led GPIO: -517",
                     "pps:  Starting pps_probe", "pps: pps-led GPIO acquired",
                     "pps: registered LinuxPPS source"});
    EXPECT_EQ(count("pps: Failed to get pps-led GPIO: -517"), 1);
    EXPECT_TRUE(timing_bound());
    EXPECT_TRUE(thread_exists("pps0-adj"));
}

// The PPS source is a side output: without it the device stays bound, the steering threads run and
// the control files answer, but edges produce no events.
TEST_F(Platform, LinuxPpsFailureLeavesTheRestRunning)
{
    make();
    sim::fail("pps_register_source", 1, 1, -ENOMEM);
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("pps: failed to register LinuxPPS source: -12", kErr), 0);
    EXPECT_EQ(find("pps: registered LinuxPPS source"), -1);
    EXPECT_TRUE(timing_bound());
    EXPECT_TRUE(thread_exists("pps0-adj"));
    EXPECT_EQ(sim::sysfs_read("pps_filter/phy_delta1").text, "0\n");
    next_edge();
    next_edge();
    EXPECT_TRUE(sim::pps_events().empty());
}

struct ProbeFailCase {
    const char *name;
    const char *point;
    // Which call of the function fails, counted from 1 after make().
    int nth;
};
void PrintTo(const ProbeFailCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlatformProbeFail : public Platform, public ::testing::WithParamInterface<ProbeFailCase> {};

// A plain error, unlike a deferral, is not retried, hence exactly one probe start. Whatever the
// probe took before the failing step has to be returned.
TEST_P(PlatformProbeFail, LeavesNothingBehind)
{
    const ProbeFailCase &c = GetParam();
    make();
    sim::fail(c.point, c.nth);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(count("pps:  Starting pps_probe"), 1);
    EXPECT_FALSE(timing_bound());
    EXPECT_FALSE(sim::pps_source_registered("vx-pps"));
    EXPECT_FALSE(thread_exists("pps0-adj"));
    EXPECT_EQ(read_delta(0), -ENODEV);
    // Only the module's own start-up remains: unloading returns it all.
    ASSERT_EQ(board->unload_vx_pps(), 0);
    EXPECT_THAT(sim::leaks(), IsEmpty());
}

// The two mailboxes share one allocation function, so the call number picks the mailbox. Failing
// the second call makes the probe give back a first mailbox that was already allocated.
INSTANTIATE_TEST_SUITE_P(Failures, PlatformProbeFail,
                         ::testing::Values(ProbeFailCase{"State", "devm_kzalloc", 1},
                                           ProbeFailCase{"Mailbox0", "kfifo_alloc", 1},
                                           ProbeFailCase{"Mailbox1", "kfifo_alloc", 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Platform, GoesOnWithoutDacWorkqueueOrAThread)
{
    make();
    sim::fail("alloc_workqueue");
    // The first thread creation is the one that fails. Port 0 therefore has no thread while port
    // 1's is still created.
    sim::fail("kthread_create_on_node");
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("dac: workqueue creation failed ", kInfo), 0);
    EXPECT_TRUE(timing_bound());
    EXPECT_FALSE(thread_exists("pps0-adj"));
    EXPECT_TRUE(thread_exists("pps1-adj"));
    EXPECT_TRUE(sim::pps_source_registered("vx-pps"));
}

TEST_F(Platform, FailedSubscriptionIsNotReported)
{
    make();
    sim::fail("kzalloc");  // the hooks' record for port 0
    ASSERT_EQ(load(), 0);
    // Nothing is logged for this failure, so the hit count is the only proof that it took place.
    EXPECT_EQ(sim::fail_hits("kzalloc"), 1);
    EXPECT_TRUE(timing_bound());
    EXPECT_TRUE(thread_exists("pps0-adj"));
    EXPECT_THAT(texts(kErr), IsEmpty());
    next_edge();
    ASSERT_EQ(board->unload_vx_pps(), 0);  // the missing record is not missed
}

TEST_F(Platform, SecondTimingNodeIsRefused)
{
    vx::BoardOptions opt;
    opt.second_timing_node = true;
    make(opt);
    ASSERT_EQ(load(), 0);
    // Both nodes reach the probe, and the refusal of one must not disturb the other's binding or
    // its source.
    EXPECT_EQ(count("pps:  Starting pps_probe"), 2);
    EXPECT_GE(find("pps: only one timing device is supported", kErr), 0);
    EXPECT_TRUE(timing_bound());
    EXPECT_TRUE(sim::pps_source_registered("vx-pps"));
}

// Repeats the cycle three times, so that anything a round leaves behind would meet the next bind.
TEST_F(Platform, UnbindAndRebindWhileCapturesArrive)
{
    make();
    ASSERT_EQ(load(), 0);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        // Unbind just before an edge, so captures keep coming meanwhile.
        board->run_until(board->next_edge(board->now() + 1) - sim::kNsPerMs);
        ASSERT_EQ(driver_core(false), 0);
        EXPECT_FALSE(timing_bound());
        EXPECT_FALSE(sim::pps_source_registered("vx-pps"));
        EXPECT_FALSE(thread_exists("pps0-adj"));
        EXPECT_EQ(read_delta(0), -ENODEV);
        // Drops the events of earlier edges, so that the check after the edge sees only what came
        // while unbound.
        sim::pps_events_clear();
        next_edge();
        EXPECT_TRUE(sim::pps_events().empty());
        // The interrupt is requested by the module's start-up, not by the probe. It stays
        // requested without a device, and its handler must cope with missing state.
        EXPECT_TRUE(sim::irq_requested(board->lptpm4_irq()));

        ASSERT_EQ(driver_core(true), 0);
        EXPECT_TRUE(timing_bound());
        next_edge();
        EXPECT_FALSE(sim::pps_events().empty());
        EXPECT_EQ(sim::sysfs_read("pps_filter/phy_delta2").text, "0\n");
    }
}

// An edge while remove waits for a running PHY callback (of another
// subscriber, holding the hooks' lock): the state is already unpublished,
// so the capture interrupt uses none of it; a rebind then works.
TEST_F(Platform, EdgeDuringUnbindFindsTheStateUnpublished)
{
    make();
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(sim::insmod(vx::Board::module_path("vxpps_rec")), 0);
    // The helper module's functions are found by name, so the compiler cannot check these casts.
    // They must match the module's own signatures.
    auto reg = reinterpret_cast<int (*)(phy_device *, int)>(
        sim::module_symbol("vxpps_rec", "rec_register"));
    auto set =
        reinterpret_cast<void (*)(int, int, unsigned)>(sim::module_symbol("vxpps_rec", "rec_set"));
    ASSERT_TRUE(reg && set);
    set(0, 0, 1500);  // a callback that sleeps 1.5 s
    // Shared because the spawned tasks write the result while the test goes on. It starts at 1, so
    // the 0 expected below shows that the subscription ran.
    auto rc = std::make_shared<int>(1);
    auto sub = sim::spawn("subscribe", [=] { *rc = reg(nullptr, 0); });
    board->run_for(sim::kNsPerMs);
    ASSERT_TRUE(sim::task_done(sub));
    ASSERT_EQ(*rc, 0);

    const int64_t edge = board->next_edge(board->now() + 1);
    // The callback starts at about the edge and sleeps 1.5 s, so it is still asleep at the next
    // edge, 1 s later. Unbinding 100 ms after the edge therefore has to wait for it.
    board->run_until(edge + 100 * sim::kNsPerMs);  // the slow callback runs
    set(0, 0, 0);
    device *dev = &timing_device()->dev;
    auto unbind = sim::spawn("unbind", [=] { *rc = sim::unbind(dev); });
    board->run_for(sim::kNsPerMs);
    // The edge before the unbind was reported normally. Its event must go, or the check after the
    // next edge would find it.
    sim::pps_events_clear();

    board->run_until(edge + sim::kNsPerSec + 10 * sim::kNsPerMs);  // the next edge
    // If remove had already finished, the edge would have missed the window under test and the
    // empty event list would prove nothing.
    ASSERT_FALSE(sim::task_done(unbind)) << "remove did not wait for the callback";
    EXPECT_TRUE(sim::pps_events().empty());
    // The callback ends about 1.5 s after the first edge, so by 2 s remove must have completed.
    board->run_until(edge + 2 * sim::kNsPerSec);
    ASSERT_TRUE(sim::task_done(unbind));
    EXPECT_EQ(*rc, 0);
    EXPECT_FALSE(timing_bound());
    EXPECT_FALSE(sim::pps_source_registered("vx-pps"));

    ASSERT_EQ(driver_core(true), 0);
    next_edge();
    EXPECT_FALSE(sim::pps_events().empty());
    EXPECT_EQ(sim::rmmod("vxpps_rec"), 0);
}

TEST_F(Platform, ReturnsEveryResourceAfterUnload)
{
    make();
    ASSERT_EQ(load(), 0);
    board->run_for(5 * sim::kNsPerSec);
    ASSERT_EQ(board->unload_vx_pps(), 0);
    EXPECT_THAT(sim::leaks(), IsEmpty());
    EXPECT_FALSE(sim::pps_source_registered("vx-pps"));
    // A second load starts from scratch.
    ASSERT_EQ(load(), 0);
    // One, not two: the first load's probe message must not be counted here.
    EXPECT_EQ(count("pps:  Starting pps_probe"), 1);
    EXPECT_TRUE(timing_bound());
}

}  // namespace
