// vx_pps PHY clock steering: the capture callback, the steering threads,
// manual setting, and the control files that reach the driver state.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
        {998000000, {1300000, 999000000}, {1, 0}}, {0, {3300000, 1000000}, {0, 0}},
        {996700000, {0, 997700000}, {1, 0}},       {998999999, {2299999, 999999999}, {1, 0}},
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
            // As loaded into the clock's registers: a carry at exactly 1e9 ns
            // must reach the seconds.
            EXPECT_EQ(sets[0].sec, sys_sec + 37 + c.carry[port]) << "port " << port;
            EXPECT_EQ(sets[0].nsec, c.want_nsec[port]) << "port " << port;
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
                        rcs->push_back({path, show ? sim::sysfs_read(path).rc
                                                   : sim::sysfs_write(path, "1\n")});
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

// The receiver keeps a steady fix but its pulse reaches no pin: the only
// captures are those a test makes, each paired with the record that the
// receiver's ZDA sentence posted for the second.
class SteerPaired : public Steer {
protected:
    // UTC second 1772366400 has its edge 19.5 s after power-up.
    static constexpr int64_t kNoon = 1772366400;

    // A board whose UTC second noon has its edge 19.5 s after power-up.
    void start(int64_t noon = kNoon)
    {
        vx::BoardOptions opt;
        opt.gnss.utc_at_zero_ns = (noon - 20) * kSec + 500 * kMs;
        make(opt);
        board->gnss().add_fault({vx::FaultKind::NoPps, 0, INT64_MAX, {}});
        ASSERT_EQ(load(), 0);
    }

    // The middle of the second before UTC second s: the record naming s waits.
    void before(int64_t s) { board->run_until(board->gnss().edge_time(s - 1) + 500 * kMs); }

    // A pin-4 capture of the PHY clock reading stamp_ns, and the thread's
    // work on it.
    void capture(int port, int64_t stamp_ns)
    {
        ASSERT_GE(stamp_ns, 0);
        at_ = board->now();
        ASSERT_TRUE(
            board->phy_capture_raw(port, uint32_t(stamp_ns / kSec), uint32_t(stamp_ns % kSec)));
        board->run_for(20 * kMs);
    }

    std::string delta(int port)
    {
        return board->sysfs_read(port ? "phy_delta2" : "phy_delta1").text;
    }

    // Steering alert lines of a port since the log mark.
    std::vector<std::string> alerts(int port, size_t mark) const
    {
        std::vector<std::string> v;
        auto log = sim::log();
        for (size_t i = mark; i < log.size(); i++)
            if (log[i].level == 1 &&
                log[i].text.starts_with("[" + std::to_string(port) + "]gps=")) {
                EXPECT_EQ(log[i].raw, log[i].text + "\n");
                v.push_back(log[i].text);
            }
        return v;
    }

    int64_t at_ = 0;  // time of the last capture
};

// One second per row, in order: the error is GNSS time + TAI offset minus
// the stamp, plus the port's crossed correction.
struct SteerRow {
    int port;
    int64_t behind_ns;  // how far the stamp lies behind GNSS time + 37 s
    int deleth0, deleth1;
    int64_t step;       // 0: no step
    const char *shown;  // the port's delta file afterwards
    int kount;          // alert's count, 0: no alert
};

TEST_F(SteerPaired, StepsAfterTheRulesOfRangeAndCount)
{
    const SteerRow rows[] = {
        {0, 1200, 0, 0, 1200, "1200\n", 0},
        {0, -50, 0, 0, 0, "-50\n", 0},
        {0, -2000, 0, 0, 0, "-50\n", 1},  // at 12:00:00, see below
        {0, 0, 0, 250, 250, "250\n", 0},  // port 0 takes deleth1
        {1, 0, 0, 250, 0, "0\n", 0},
        {1, 0, -70, 0, -70, "-70\n", 0},  // port 1 takes deleth0
        {0, 0, -70, 0, 0, "0\n", 0},
        {0, 1500, 0, 0, 1500, "1500\n", 0},
        {0, 1501, 0, 0, 0, "1500\n", 1},
        {0, -1501, 0, 0, 0, "1500\n", 2},
        {1, 2000, 0, 0, 0, "-70\n", 1},  // each port counts its own
        {0, 5000, 0, 0, 0, "1500\n", 3},
        {0, 1450, 0, 100, 0, "1500\n", 4},   // out of range with the correction
        {0, 5000, 0, 0, 5000, "5000\n", 5},  // the fifth is believed
        {0, -3000000000, 0, 0, -3000000000, "-3000000000\n", 6},  // and each after it
        {0, 60, 0, 0, 60, "60\n", 0},
        {0, -60, 0, 0, -60, "-60\n", 0},
        {0, 59, 0, 0, 0, "59\n", 0},
        {0, 2000, 0, 0, 0, "59\n", 1},  // the count started again
        {1, -59, 0, 0, 0, "-59\n", 0},
        {1, 2000, 0, 0, 0, "-59\n", 1},
    };
    start();
    int64_t s = kNoon - 2;
    for (const auto &r : rows) {
        SCOPED_TRACE("UTC second " + std::to_string(s) + ", port " + std::to_string(r.port) +
                     ", behind " + std::to_string(r.behind_ns));
        before(s);
        ASSERT_EQ(board->sysfs_write("deleth0", std::to_string(r.deleth0)),
                  long(std::to_string(r.deleth0).size()));
        ASSERT_EQ(board->sysfs_write("deleth1", std::to_string(r.deleth1)),
                  long(std::to_string(r.deleth1).size()));
        board->clear_records();
        const size_t mark = sim::log().size();
        capture(r.port, (s + 37) * kSec - r.behind_ns);

        auto steps = ops(r.port, vx::PhcOpKind::Step);
        if (r.step) {
            ASSERT_EQ(steps.size(), 1u);
            EXPECT_EQ(steps[0].value_ns, r.step);
            EXPECT_GE(steps[0].t_ns - at_, 5 * kMs);
            EXPECT_LE(steps[0].t_ns - at_, 7500 * sim::kNsPerUs);
        } else {
            EXPECT_THAT(steps, IsEmpty());
        }
        EXPECT_THAT(board->phc_ops(1 - r.port), IsEmpty());
        EXPECT_EQ(delta(r.port), r.shown);
        auto lines = alerts(r.port, mark);
        if (r.kount) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with(" kount=" + std::to_string(r.kount))) << lines[0];
        } else {
            EXPECT_THAT(lines, IsEmpty());
        }
        if (s == kNoon) {
            EXPECT_EQ(lines.at(0),
                      "[0]gps=1772366437.        0 phc=1772366437.     2000 delta=-2000 kount=1");
        }
        s++;
    }
}

// The PHY latches the low 32 bits of its seconds, delivered sign-extended:
// a clock near GNSS time is steered as before when TAI passes 2^31 s
// (2038) and 2^32 s (2106).
class SteerWrap : public SteerPaired, public ::testing::WithParamInterface<int> {};

TEST_P(SteerWrap, ThirtyTwoBitStampSecondsAreTakenNearGnssTime)
{
    const int64_t wrap = int64_t(1) << GetParam();
    const int64_t noon = wrap - 37 - 2;
    start(noon);
    for (int64_t s = noon; s < noon + 4; s++) {
        SCOPED_TRACE(s + 37 - wrap);
        before(s);
        board->clear_records();
        const size_t mark = sim::log().size();
        capture(0, (s + 37) * kSec - 200);
        auto steps = ops(0, vx::PhcOpKind::Step);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].value_ns, 200);
        EXPECT_EQ(delta(0), "200\n");
        EXPECT_THAT(alerts(0, mark), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(TaiSeconds, SteerWrap, ::testing::Values(31, 32),
                         [](const auto &i) { return "bit" + std::to_string(i.param); });

// A new TAI offset makes the errors a whole second: believed from the fifth.
TEST_F(SteerPaired, TaiOffsetChangeIsSteppedFromTheFifthSecond)
{
    start();
    ASSERT_EQ(board->sysfs_write("tai_offset", "38\n"), 3);
    for (int i = 1; i <= 6; i++) {
        const int64_t s = kNoon + i;
        before(s);
        board->clear_records();
        const size_t mark = sim::log().size();
        capture(0, (s + 37) * kSec);
        auto lines = alerts(0, mark);
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_EQ(lines[0], "[0]gps=" + std::to_string(s + 38) +
                                ".        0 phc=" + std::to_string(s + 37) +
                                ".        0 delta=1000000000 kount=" + std::to_string(i));
        auto steps = ops(0, vx::PhcOpKind::Step);
        EXPECT_EQ(steps.size(), i >= 5 ? 1u : 0u) << i;
        if (!steps.empty()) {
            EXPECT_EQ(steps[0].value_ns, kSec);
        }
    }
}

// A manual set is all its pass does: the record waiting for the second is
// left to the next capture, and nothing the request left is paired.
TEST_F(SteerPaired, ManualSetLeavesTheRecordToTheNextCapture)
{
    start();
    const int64_t s = kNoon;
    before(s);
    board->clear_records();
    const size_t mark = sim::log().size();
    ASSERT_EQ(board->sysfs_write("manualtime", "1"), 1);
    board->run_for(20 * kMs);
    for (int port = 0; port < 2; port++) {
        EXPECT_EQ(ops(port, vx::PhcOpKind::Set).size(), 1u);
        EXPECT_THAT(ops(port, vx::PhcOpKind::Step), IsEmpty());
        EXPECT_THAT(alerts(port, mark), IsEmpty());
    }
    capture(1, (s + 37) * kSec - 100);
    ASSERT_EQ(ops(1, vx::PhcOpKind::Step).size(), 1u);
    EXPECT_EQ(ops(1, vx::PhcOpKind::Step)[0].value_ns, 100);
    EXPECT_EQ(delta(1), "100\n");
}

// A capture that comes after the request but before the thread serves it
// stays in the mailbox: the pass that sets the clock pairs nothing, the
// record is left to the next capture and the count goes on.
TEST_F(SteerPaired, ManualSetPassPairsNoStamp)
{
    start();
    const int64_t s = kNoon;
    before(s - 1);
    capture(1, (s - 1 + 37) * kSec - 3000);
    before(s);
    using Store = ssize_t (*)(kobject *, kobj_attribute *, const char *, size_t);
    using Cb = int (*)(notifier_block *, unsigned long, void *);
    auto store = reinterpret_cast<Store>(sim::module_symbol("vx_pps", "manualtime_store"));
    auto cb = reinterpret_cast<Cb>(sim::module_symbol("vx_pps", "vxpps_cb"));
    auto nb = static_cast<notifier_block *>(sim::module_symbol("vx_pps", "vxpps_nb"));
    ASSERT_TRUE(store && cb && nb);
    vxpps_event stale{0, 1, s + 37, 5000};  // 5000 behind
    board->clear_records();
    const size_t mark = sim::log().size();
    sim::interleave_off();  // the thread may not run between the two
    sim::run_threaded_irq([&] {
        EXPECT_EQ(store(nullptr, nullptr, "1", 1), 1);
        EXPECT_EQ(cb(nb, 0, &stale), 1);
    });
    board->run_for(20 * kMs);
    EXPECT_EQ(ops(1, vx::PhcOpKind::Set).size(), 1u);
    EXPECT_THAT(ops(1, vx::PhcOpKind::Step), IsEmpty());
    EXPECT_THAT(alerts(1, mark), IsEmpty());
    EXPECT_EQ(delta(1), "0\n");
    capture(1, (s + 37) * kSec - 3000);
    auto lines = alerts(1, mark);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" kount=2")) << lines[0];
    EXPECT_THAT(ops(1, vx::PhcOpKind::Step), IsEmpty());
}

// Manual sets requested while the thread is woken by a capture: however
// they meet, a thread that served a request before its post finds no
// stamp to pair on the wake-up that follows, and the clock is only set.
TEST_F(SteerPaired, ManualSetRacingACaptureNeverPairsAPlaceholder)
{
    vx::BoardOptions opt;
    opt.gnss.utc_at_zero_ns = (kNoon - 20) * kSec + 500 * kMs;
    for_each_seed(
        [&](vx::Board &b) {
            b.gnss().add_fault({vx::FaultKind::NoPps, 0, INT64_MAX, {}});
            ASSERT_EQ(load(), 0);
            before(kNoon);
            b.clear_records();
            const size_t mark = sim::log().size();
            auto rc = std::make_shared<long>(0);
            auto echo = sim::spawn("echo", [rc] {
                for (int i = 0; i < 4; i++)
                    *rc = sim::sysfs_write("pps_filter/manualtime", "1\n");
            });
            sim::at(b.now(), [&b] { b.phy_capture_raw(0, uint32_t(kNoon + 37), 0); });
            b.run_for(50 * kMs);
            ASSERT_TRUE(sim::task_done(echo));
            EXPECT_EQ(*rc, 2);
            EXPECT_THAT(alerts(0, mark), IsEmpty());
            EXPECT_THAT(ops(0, vx::PhcOpKind::Step), IsEmpty());
            EXPECT_FALSE(ops(0, vx::PhcOpKind::Set).empty());
        },
        opt);
}

// The request is up before the thread is woken: however writer and
// thread interleave, both clocks are set at the write, not at the next
// capture, and that capture is then paired as any other.
TEST_F(SteerPaired, ManualSetIsServedAtTheWriteAndTheNextCaptureIsPaired)
{
    vx::BoardOptions opt;
    opt.gnss.utc_at_zero_ns = (kNoon - 20) * kSec + 500 * kMs;
    for_each_seed(
        [&](vx::Board &b) {
            b.gnss().add_fault({vx::FaultKind::NoPps, 0, INT64_MAX, {}});
            ASSERT_EQ(load(), 0);
            before(kNoon);
            b.clear_records();
            auto rc = std::make_shared<long>(0);
            auto echo = sim::spawn(
                "echo", [rc] { *rc = sim::sysfs_write("pps_filter/manualtime", "1\n"); });
            b.run_for(20 * kMs);
            ASSERT_TRUE(sim::task_done(echo));
            EXPECT_EQ(*rc, 2);
            for (int port = 0; port < 2; port++)
                EXPECT_EQ(ops(port, vx::PhcOpKind::Set).size(), 1u) << "port " << port;
            b.clear_records();
            const size_t mark = sim::log().size();
            capture(1, (kNoon + 37) * kSec - 100);
            EXPECT_THAT(ops(1, vx::PhcOpKind::Set), IsEmpty());
            ASSERT_EQ(ops(1, vx::PhcOpKind::Step).size(), 1u);
            EXPECT_EQ(ops(1, vx::PhcOpKind::Step)[0].value_ns, 100);
            EXPECT_THAT(alerts(1, mark), IsEmpty());
        },
        opt);
}

// Two stamps before the thread runs: the later one is paired.
TEST_F(SteerPaired, OnlyTheLaterOfTwoWaitingStampsIsPaired)
{
    start();
    const int64_t s = kNoon;
    before(s);
    vxpps_event first{0, 1, s + 37 - 1, 999999000};  // 1000 behind
    vxpps_event second{0, 1, s + 37, 0};             // on time
    using Cb = int (*)(notifier_block *, unsigned long, void *);
    auto cb = reinterpret_cast<Cb>(sim::module_symbol("vx_pps", "vxpps_cb"));
    auto nb = static_cast<notifier_block *>(sim::module_symbol("vx_pps", "vxpps_nb"));
    ASSERT_TRUE(cb && nb);
    board->clear_records();
    // the thread may not run between the two: one CPU's order, also when
    // the suite runs interleaved (VX_INTERLEAVE)
    sim::interleave_off();
    sim::run_threaded_irq([&] {
        EXPECT_EQ(cb(nb, 0, &first), 1);
        EXPECT_EQ(cb(nb, 0, &second), 1);
    });
    board->run_for(20 * kMs);
    EXPECT_THAT(board->phc_ops(1), IsEmpty());
    EXPECT_EQ(delta(1), "0\n");
    // The first stamp would have been stepped, and a second pairing
    // found no record.
    before(s + 1);
    EXPECT_EQ(delta(1), "0\n");
}

// Seconds without a usable record leave everything as it was: before the
// fix (records with fix 0) and when the ZDA sentence is lost.
TEST_F(SteerPaired, NothingChangesWithoutARecordWithAFix)
{
    start();
    size_t mark = sim::log().size();
    int64_t s = kNoon - 19;
    bool fix_seen = false;
    // Until the receiver's fix is known, and the second after, whose
    // record was posted before the fix was taken in.
    for (; s < kNoon && !fix_seen; s++) {
        before(s);
        fix_seen = board->sysfs_read("gpsfix").text != "0\n";
        capture(0, (s + 37) * kSec - 5000);
    }
    ASSERT_TRUE(fix_seen);
    EXPECT_THAT(alerts(0, mark), IsEmpty());
    before(s);
    capture(0, (s + 37) * kSec - 5000);
    EXPECT_EQ(alerts(0, mark).size(), 1u) << "the first record with a fix";

    // A lost ZDA: no record for that second, nor for the next, which does
    // not follow the last one.
    s++;
    board->gnss().add_fault({vx::FaultKind::Lose, board->gnss().edge_time(s - 1) - 10 * kMs,
                             board->gnss().edge_time(s - 1) + 10 * kMs, "ZDA"});
    board->clear_records();
    mark = sim::log().size();
    for (int i = 0; i < 2; i++, s++) {
        before(s);
        capture(0, (s + 37) * kSec - 5000);
    }
    EXPECT_THAT(alerts(0, mark), IsEmpty());
    before(s);
    capture(0, (s + 37) * kSec - 5000);
    EXPECT_EQ(alerts(0, mark).size(), 1u);
    EXPECT_THAT(board->phc_ops(0), IsEmpty());
    EXPECT_EQ(delta(0), "0\n");
}

// From cold start with a steady fix: once the oscillator is locked, both
// PHY clocks read TAI within 100 ns at every second. Each port's capture
// latency is taken out by its correction (port 0 by deleth1, port 1 by
// deleth0); the error is the clock's true one. The figures are printed.
struct OscCase {
    const char *name;
    double noise_ppb;
    double drift_ppb_per_s;
};
void PrintTo(const OscCase &c, std::ostream *os)
{
    *os << c.name;
}

class SteerEndToEnd : public Steer, public ::testing::WithParamInterface<OscCase> {};

TEST_P(SteerEndToEnd, BothClocksKeepTaiOnceTheOscillatorIsLocked)
{
    constexpr int64_t kLatency[2] = {40, 70};
    vx::BoardOptions opt;
    opt.osc.noise_ppb = GetParam().noise_ppb;
    opt.osc.drift_ppb_per_s = GetParam().drift_ppb_per_s;
    for (int port = 0; port < 2; port++)
        opt.phy[port].capture_latency_ns = kLatency[port];
    make(opt);
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(board->sysfs_write("deleth1", std::to_string(kLatency[0])), 2);
    ASSERT_EQ(board->sysfs_write("deleth0", std::to_string(kLatency[1])), 2);

    // At each true UTC second, before that second's step: the oscillator's
    // error and each clock's error from GNSS time + 37 s.
    std::vector<double> osc;
    std::vector<int64_t> err[2];
    const int64_t first = opt.gnss.utc_at_zero_ns / kSec + 1;
    for (int64_t s = first; s < first + 600; s++) {
        board->run_until(s * kSec - opt.gnss.utc_at_zero_ns);
        const int64_t now = board->now();
        osc.push_back(board->osc().error_ppb(now));
        for (int port = 0; port < 2; port++)
            err[port].push_back(board->phc(port).time_at(now) - (board->utc_ns() + 37 * kSec));
    }

    // Locked from the first second after which the error stays within 20 ppb.
    size_t lock = osc.size();
    while (lock > 0 && std::fabs(osc[lock - 1]) <= 20)
        lock--;
    ASSERT_LT(lock, osc.size() / 2);
    for (int port = 0; port < 2; port++) {
        SCOPED_TRACE(port);
        double sq = 0;
        int64_t worst = 0;
        for (size_t i = lock; i < osc.size(); i++) {
            EXPECT_LE(std::llabs(err[port][i]), 100) << "second " << i;
            sq += double(err[port][i]) * double(err[port][i]);
            worst = std::max<int64_t>(worst, std::llabs(err[port][i]));
        }
        std::printf("PHY clock %d (%s): oscillator locked %zu s after power-up; after lock %lld ns "
                    "largest, "
                    "%.1f ns RMS over %zu s\n",
                    port, GetParam().name, lock + 1, (long long)worst,
                    std::sqrt(sq / double(osc.size() - lock)), osc.size() - lock);
    }
    EXPECT_FALSE(board->phc_ops(0).empty());
    EXPECT_FALSE(board->phc_ops(1).empty());
}

INSTANTIATE_TEST_SUITE_P(Oscillators, SteerEndToEnd,
                         ::testing::Values(OscCase{"steady", 0, 0},
                                           OscCase{"noisy_and_ageing", 2.0, 0.01}),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
