// vx_pps PHY clock steering: the capture callback, the steering threads,
// manual setting, and the control files that reach the driver state.
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <linux/notifier.h>
#include <linux/vxpps.h>

#include "fixture.h"

namespace {

using namespace vxtest;
using ::testing::IsEmpty;

constexpr int64_t kSec = sim::kNsPerSec;
constexpr int64_t kMs = sim::kNsPerMs;

class Steer : public VxPps {
protected:
    std::vector<vx::PhcOp> ops(int port, vx::PhcOpKind kind) const
    {
        std::vector<vx::PhcOp> v;
        for (const auto &op : board->phc_ops(port))
            if (op.kind == kind)
                v.push_back(op);
        return v;
    }

    // Calls the module's capture callback as the hooks would, from a PHY's
    // threaded interrupt; returns its result.
    int callback(vxpps_event *event)
    {
        using Cb = int (*)(notifier_block *, unsigned long, void *);
        auto cb = reinterpret_cast<Cb>(sim::module_symbol("vx_pps", "vxpps_cb"));
        auto nb = static_cast<notifier_block *>(sim::module_symbol("vx_pps", "vxpps_nb"));
        EXPECT_TRUE(cb && nb);
        int rc = -1;
        sim::run_threaded_irq([&] { rc = cb(nb, 0, event); });
        sim::settle();
        return rc;
    }
};

// The system clock at the moment the request is served, plus 37 s and the
// port's advance, carried into the seconds.
TEST_F(Steer, ManualtimeSetsBothClocksFromSystemTime)
{
    struct Case {
        int64_t sys_nsec;
        int64_t want_nsec[2];
        int64_t carry[2];
    };
    const Case cases[] = {
        {998000000, {1300000, 999000000}, {1, 0}},
        {0, {3300000, 1000000}, {0, 0}},
        {996700000, {0, 997700000}, {1, 0}},
        {998999999, {2299999, 999999999}, {1, 0}},
        {999000000, {2300000, 0}, {1, 1}},
    };
    make();
    ASSERT_EQ(load(), 0);
    board->run_for(3 * kSec);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sys_nsec);
        board->clear_records();
        const int64_t sys_sec = 1772366400;
        sim::set_realtime_ns(sys_sec * kSec + c.sys_nsec);
        const int64_t t0 = board->now();
        ASSERT_EQ(board->sysfs_write("manualtime", "1\n"), 2);
        for (int port = 0; port < 2; port++) {
            auto sets = ops(port, vx::PhcOpKind::Set);
            ASSERT_EQ(sets.size(), 1u) << port;
            EXPECT_EQ(sets[0].t_ns, t0) << "served at once";
            EXPECT_EQ(sets[0].value_ns, (sys_sec + 37 + c.carry[port]) * kSec + c.want_nsec[port])
                << "port " << port;
            EXPECT_THAT(ops(port, vx::PhcOpKind::Step), IsEmpty());
        }
    }
    // A later TAI offset is used at the next set.
    board->clear_records();
    ASSERT_EQ(board->sysfs_write("tai_offset", "38"), 2);
    sim::set_realtime_ns(1772366400 * kSec);
    ASSERT_EQ(board->sysfs_write("manualtime", "x"), 1);
    ASSERT_EQ(ops(1, vx::PhcOpKind::Set).size(), 1u);
    EXPECT_EQ(ops(1, vx::PhcOpKind::Set)[0].value_ns, (1772366400 + 38) * kSec + 1000000);
    EXPECT_EQ(board->sysfs_read("phy_delta1").text, "0\n");
    EXPECT_EQ(board->sysfs_read("phy_delta2").text, "0\n");
}

TEST_F(Steer, ManualtimeBeforeProbeFailsAndRequestsNothing)
{
    vx::BoardOptions opt;
    opt.late_phy = 1;
    make(opt);
    ASSERT_EQ(load(), 0);
    ASSERT_FALSE(timing_bound());
    sim::log_clear();
    EXPECT_EQ(board->sysfs_write("manualtime", "1\n"), -ENODEV);
    EXPECT_TRUE(sim::log_contains("g_pps/cap0/cap1 pointer error!!!", 1));

    board->add_late_phy();
    ASSERT_TRUE(timing_bound());
    board->run_for(3 * kSec);  // captures wake the threads
    EXPECT_FALSE(board->phc_captures(0).empty());
    EXPECT_THAT(ops(0, vx::PhcOpKind::Set), IsEmpty());
    EXPECT_THAT(ops(1, vx::PhcOpKind::Set), IsEmpty());
}

TEST_F(Steer, CallbackPostsOnlyPortsZeroAndOne)
{
    make();
    ASSERT_EQ(load(), 0);
    struct Case {
        int32_t port;
        int rc;
    };
    for (const Case &c : {Case{0, 1}, Case{1, 1}, Case{2, 0}, Case{-1, 0}, Case{INT32_MIN, 0}}) {
        vxpps_event ev{0, c.port, 1772366437, 5};
        EXPECT_EQ(callback(&ev), c.rc) << c.port;
    }
    EXPECT_EQ(callback(nullptr), 0);
}

// The control files that use the driver state, read and written while the
// timing device is unbound: each call either works or finds the state gone
// (-ENODEV), and none touches it once remove has freed it (the sanitizer
// build shows a use after free). A capture arriving meanwhile is the
// emulation's race test (Race.UnbindWithPhyCapturesInFlight).
TEST_F(Steer, ControlFilesRaceAnUnbind)
{
    const char *const files[] = {"phy_delta1", "phy_delta2", "manualtime", "ppsled"};
    for_each_seed([&](vx::Board &b) {
        ASSERT_EQ(load(), 0);
        b.run_for(2 * kSec);
        // Started from one task, so that none has run before the unbind.
        auto rcs = std::make_shared<std::vector<std::pair<std::string, long>>>();
        auto tasks = std::make_shared<std::vector<std::shared_ptr<sim::Task>>>();
        auto unbind_rc = std::make_shared<int>(1);
        device *dev = &timing_device()->dev;
        auto unbind = sim::spawn("unbind", [=] {
            for (const char *f : files) {
                const std::string path = std::string("pps_filter/") + f;
                const bool show = path.find("phy_delta") != std::string::npos;
                tasks->push_back(sim::spawn(show ? "cat" : "echo", [=] {
                    for (int i = 0; i < 3; i++)
                        rcs->push_back(
                            {path, show ? sim::sysfs_read(path).rc : sim::sysfs_write(path, "1\n")});
                }));
            }
            *unbind_rc = sim::unbind(dev);
        });
        b.run_for(kSec);
        ASSERT_TRUE(sim::task_done(unbind));
        EXPECT_EQ(*unbind_rc, 0);
        for (const auto &t : *tasks)
            EXPECT_TRUE(sim::task_done(t));
        EXPECT_EQ(rcs->size(), 12u);
        for (const auto &[path, rc] : *rcs)
            EXPECT_TRUE(rc == 2 || rc == -ENODEV) << path << ": " << rc;
        for (const char *f : files) {
            const std::string path = std::string("pps_filter/") + f;
            EXPECT_EQ(path.find("phy_delta") != std::string::npos ? sim::sysfs_read(path).rc
                                                                   : sim::sysfs_write(path, "1"),
                      -ENODEV)
                << f;
        }
    });
}

} // namespace
