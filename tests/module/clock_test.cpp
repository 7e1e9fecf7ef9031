// vx_pps system clock and PPS LED: the check armed by the capture
// interrupt, the clock sets it makes, and the LED at each pulse.
//
// The receiver stays silent in most tests here; each publishes the GNSS
// time of the next edge in gGPSTime under its lock, as the ZDA processing
// does, and sets time_known directly, so every offset and sequence can be
// chosen. One test takes both from the receiver's sentences. PPS edges come
// from the board without jitter, so the offset the module measures is
// exactly the system clock's error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <linux/completion.h>

#include "fixture.h"
#include "vx_pps.h"

namespace {

using namespace vxtest;
using ::testing::IsEmpty;

constexpr int kAlert = 1;
constexpr int64_t kMs = sim::kNsPerMs;
constexpr int64_t kSec = sim::kNsPerSec;

class Clock : public VxPps {
protected:
    void start(bool silent = true)
    {
        vx::BoardOptions opt;
        opt.gnss.pps_jitter_ns = 0;
        make(opt);
        if (silent)
            silence_receiver(*board);
        ASSERT_EQ(load(), 0);
        ASSERT_TRUE(timing_bound());
        board->clear_records();
    }

    // The GNSS time of the next edge, published as a ZDA sentence with a
    // fix publishes it.
    int64_t publish_next() { return publish(board->gnss().next_edge_second(board->now() + 1)); }
    int64_t publish(int64_t s)
    {
        auto &gps = sym<gps_time_info>("gGPSTime");
        sim::call("zda", [&] {
            unsigned long flags;
            spin_lock_irqsave(&gps.lock, flags);
            gps.sec = s;
            gps.nsec = 0;
            gps.valid = true;
            spin_unlock_irqrestore(&gps.lock, flags);
        });
        return s;
    }

    // Runs to just after the next edge; returns the edge's time.
    int64_t next_edge(int64_t after = 10 * kMs)
    {
        int64_t e = board->next_edge(board->now() + 1);
        board->run_until(e + after);
        return e;
    }

    // The system clock off true UTC by offset from now on.
    void clock_error(int64_t offset) { sim::set_realtime_ns(board->utc_ns() + offset); }

    // Index of the alert that reports a set, as printed; -1 when absent.
    static int find_set_message(int64_t offset)
    {
        const std::string want =
            "Set Linux system clock from GPS. RTC Offset=" + std::to_string(offset) + "\n";
        auto log = sim::log();
        for (int i = 0; i < int(log.size()); i++)
            if (log[i].raw == want && log[i].level == kAlert)
                return i;
        return -1;
    }

    // Every set went to true UTC at its moment.
    void expect_sets_to_utc()
    {
        for (const auto &s : board->clock_sets())
            EXPECT_EQ(s.to_ns, board->gnss().utc_ns(s.at_ns)) << "set at " << s.at_ns;
    }
};

// One armed (or unarmed) pulse of a sequence, the system clock off by
// offset, and whether its check sets the clock.
struct Check {
    bool armed;
    int64_t offset;
    bool sets;
};
struct ClockCase {
    const char *name;
    std::vector<Check> checks;
};
void PrintTo(const ClockCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClockChecks : public Clock, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockChecks, SetsAtTheSecondConsecutiveCheckBeyondFiftyMs)
{
    const ClockCase &c = GetParam();
    start();
    size_t sets = 0;
    int i = 0;
    for (const Check &k : c.checks) {
        SCOPED_TRACE("check " + std::to_string(i++));
        clock_error(k.offset);
        sim::log_clear();
        if (k.armed)
            publish_next();
        next_edge();
        if (k.sets)
            sets++;
        ASSERT_EQ(board->clock_sets().size(), sets);
        if (k.sets) {
            EXPECT_EQ(find_set_message(k.offset), 0) << ::testing::PrintToString(texts());
            EXPECT_EQ(board->clock_sets().back().from_ns - board->clock_sets().back().to_ns,
                      k.offset);
        } else {
            EXPECT_THAT(texts(kAlert), IsEmpty());
        }
    }
    expect_sets_to_utc();
}

constexpr int64_t kLimit = 50 * kMs;

INSTANTIATE_TEST_SUITE_P(
    Sequences, ClockChecks,
    ::testing::Values(
        ClockCase{"exactly_50ms_ahead_is_within",
                  {{true, kLimit, false}, {true, kLimit, false}, {true, kLimit, false}}},
        ClockCase{"exactly_50ms_behind_is_within",
                  {{true, -kLimit, false}, {true, -kLimit, false}}},
        ClockCase{"just_beyond_50ms", {{true, kLimit + 1, false}, {true, kLimit + 1, true}}},
        ClockCase{"behind", {{true, -2 * kSec, false}, {true, -2 * kSec, true}}},
        ClockCase{"every_further_check_sets_again",
                  {{true, 1500 * kMs, false}, {true, 1500 * kMs, true}, {true, 700 * kMs, true}}},
        ClockCase{"above_within_above_sets_nothing",
                  {{true, 1500 * kMs, false}, {true, 20 * kMs, false}, {true, 1500 * kMs, false}}},
        ClockCase{"within_restarts_the_count",
                  {{true, 1500 * kMs, false},
                   {true, 1500 * kMs, true},
                   {true, 0, false},
                   {true, 1500 * kMs, false}}},
        ClockCase{
            "unarmed_pulse_leaves_the_count",
            {{true, 1500 * kMs, false}, {false, 1500 * kMs, false}, {true, 1500 * kMs, true}}}),
    [](const auto &i) { return std::string(i.param.name); });

// The first armed pulse sets gps_time_set for good and consumes the
// pending time; pulses without one arm nothing.
TEST_F(Clock, ArmedPulseConsumesTheTimeAndSetsGpsTimeSet)
{
    start();
    auto &gps = sym<gps_time_info>("gGPSTime");
    next_edge();
    EXPECT_EQ(board->sysfs_read("gps_time_set").text, "0\n");
    publish_next();
    next_edge();
    EXPECT_FALSE(gps.valid);
    EXPECT_EQ(board->sysfs_read("gps_time_set").text, "1\n");
    next_edge();
    next_edge();
    EXPECT_EQ(board->sysfs_read("gps_time_set").text, "1\n");
    EXPECT_TRUE(board->clock_sets().empty());
}

// A set that the kernel refuses (a time past what its clock can be set
// to) is reported with the error at each check, never as made.
TEST_F(Clock, RefusedSetIsReportedAsRefused)
{
    start();
    sim::log_clear();
    for (int i = 0; i < 3; i++) {
        publish(TIME_SETTOD_SEC_MAX);
        next_edge();
    }
    EXPECT_TRUE(board->clock_sets().empty());
    EXPECT_THAT(texts(kAlert), IsEmpty());
    auto log = sim::log();
    std::vector<std::string> errors;
    for (const auto &e : log)
        if (e.level == kErr)
            errors.push_back(e.raw);
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(texts());
    for (const auto &e : errors) {
        EXPECT_THAT(
            e, ::testing::StartsWith("Cannot set Linux system clock from GPS: -22. RTC Offset=-"));
        EXPECT_THAT(e, ::testing::EndsWith("\n"));
    }
}

// A time published while no device is bound is left for a later pulse.
TEST_F(Clock, UnboundPulseArmsNothing)
{
    start();
    device *dev = &timing_device()->dev;
    auto rc = std::make_shared<int>(1);
    auto t = sim::spawn("unbind", [=] { *rc = sim::unbind(dev); });
    board->run_for(kMs);
    ASSERT_TRUE(sim::task_done(t));
    ASSERT_EQ(*rc, 0);
    publish_next();
    next_edge();
    EXPECT_TRUE(sym<gps_time_info>("gGPSTime").valid);
    EXPECT_EQ(board->sysfs_read("gps_time_set").text, "0\n");
    EXPECT_EQ(board->sysfs_write("ppsled", "1"), -ENODEV);
    EXPECT_TRUE(board->led_changes().empty());
}

// The road of one second with the receiver's own sentences: once the fix
// is declared, ZDA publishes the next edge's second, the edge arms the
// check, and the second armed check sets the clock 1.5 s back to UTC; from
// then on the time is known and the LED flashes at every pulse.
TEST_F(Clock, ReceiverTimeSetsTheClockOnceAndLightsTheLed)
{
    start(false);
    board->run_for(20 * kSec);
    const auto sets = board->clock_sets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].from_ns - sets[0].to_ns, 1500 * kMs);
    EXPECT_GE(find_set_message(1500 * kMs), 0);
    expect_sets_to_utc();
    EXPECT_EQ(sim::realtime_ns(), board->utc_ns());
    EXPECT_EQ(board->sysfs_read("gps_time_set").text, "1\n");
    EXPECT_EQ(board->sysfs_read("timeknown").text, "1\n");

    // The LED came on first at the edge of the set (the check runs at its
    // edge's instant here), and flashes at each edge since.
    const auto &led = board->led_changes();
    ASSERT_GE(led.size(), 2u);
    EXPECT_EQ(led[0].t_ns, sets[0].at_ns);
    board->run_for(200 * kMs);
    board->clear_records();
    std::vector<int64_t> edges;
    for (int i = 0; i < 3; i++)
        edges.push_back(next_edge(900 * kMs));
    ASSERT_EQ(led.size(), 2 * edges.size());
    for (size_t i = 0; i < edges.size(); i++) {
        EXPECT_EQ(led[2 * i].t_ns, edges[i]);
        EXPECT_EQ(led[2 * i].value, 1);
        EXPECT_GE(led[2 * i + 1].t_ns - edges[i], 500 * kMs);
        EXPECT_EQ(led[2 * i + 1].value, 0);
    }
    EXPECT_EQ(board->clock_sets().size(), 1u);
}

// Items that hold the system workqueue until the gate opens.
completion gate;
work_struct blockers[64];
void hold(work_struct *)
{
    wait_for_completion(&gate);
}

// Fills the system workqueue with items that wait for the gate, so a work
// queued after them runs only once the gate opens.
void hold_system_workqueue()
{
    sim::call("busy", [] {
        init_completion(&gate);
        for (auto &w : blockers) {
            INIT_WORK(&w, hold);
            schedule_work(&w);
        }
    });
}

// A check that runs late compares against the pulse's GNSS time plus the
// whole delay, nanoseconds carried into seconds.
TEST_F(Clock, LateCheckCarriesItsWholeDelay)
{
    start();
    clock_error(1500 * kMs);
    publish_next();
    next_edge();
    ASSERT_TRUE(board->clock_sets().empty());

    hold_system_workqueue();
    const int64_t delay = 1234567890;
    publish_next();
    int64_t e = next_edge(delay - kMs);
    ASSERT_TRUE(board->clock_sets().empty());
    board->run_until(e + delay);
    sim::call("release", [] { complete_all(&gate); });
    ASSERT_EQ(board->clock_sets().size(), 1u);
    const sim::ClockSet s = board->clock_sets()[0];
    EXPECT_EQ(s.at_ns, e + delay);
    EXPECT_EQ(s.to_ns, board->gnss().utc_ns(e) + delay);
    EXPECT_GE(find_set_message(1500 * kMs), 0);
}

// A check held up until the next second's time has been published still
// compares its own pulse with that pulse's GNSS time: the newer time
// belongs to an edge that has not happened yet, and taking it would set
// the clock a second ahead.
TEST_F(Clock, LateCheckKeepsItsPulsesTimeWhenANewerOneArrives)
{
    start();
    clock_error(1500 * kMs);
    publish_next();
    next_edge();
    ASSERT_TRUE(board->clock_sets().empty());

    hold_system_workqueue();
    publish_next();
    const int64_t e = next_edge(200 * kMs);
    publish_next();  // the ZDA sentence of the following edge
    board->run_until(e + 300 * kMs);
    sim::call("release", [] { complete_all(&gate); });
    ASSERT_EQ(board->clock_sets().size(), 1u);
    EXPECT_EQ(board->clock_sets()[0].to_ns, board->gnss().utc_ns(e) + 300 * kMs);
    EXPECT_GE(find_set_message(1500 * kMs), 0);

    // The newer time is still pending and arms the next edge as usual.
    EXPECT_TRUE(sym<gps_time_info>("gGPSTime").valid);
    next_edge();
    EXPECT_FALSE(sym<gps_time_info>("gGPSTime").valid);
    EXPECT_EQ(board->clock_sets().size(), 1u);
}

// A ZDA sentence processed at the instant of the edge, under many
// interleavings: the arming step and the sentence's publication each take
// the GNSS time whole under its lock, one before the other.
TEST_F(Clock, ZdaAtTheInstantOfTheEdge)
{
    vx::BoardOptions opt;
    opt.gnss.pps_jitter_ns = 0;
    for_each_seed(
        [&](vx::Board &b) {
            silence_receiver(b);
            ASSERT_EQ(load(), 0);
            publish_next();
            const int64_t e = b.next_edge(b.now() + 1);
            sim::at(e, [&b] {
                sim::serdev_receive(b.uart_port(),
                                    vx::nmea_frame("GPZDA,120000.000,01,03,2026,00,00"));
            });
            b.run_until(e + 10 * kMs);
            EXPECT_EQ(sym<int32_t>("gps_time_set"), 1);
        },
        opt, 60);
}

// A ZDA sentence processed at the instant of an edge after the previous
// edge has used up the time: the edge arms the sentence's second or leaves
// it pending for the next edge, never the second already used. The clock
// is off before that edge, so a check there sets it to the second it was
// armed with. The instant is narrow, so each seed plays it several times.
TEST_F(Clock, ZdaAtTheEdgeAfterTheTimeWasUsedArmsItsOwnSecond)
{
    constexpr int kRounds = 8;
    vx::BoardOptions opt;
    opt.gnss.pps_jitter_ns = 0;
    for_each_seed(
        [&](vx::Board &b) {
            silence_receiver(b);
            ASSERT_EQ(load(), 0);
            auto &gps = sym<gps_time_info>("gGPSTime");
            sym<int32_t>("gGPSFix") = 1;  // a ZDA offers its time
            for (int round = 0; round < kRounds; round++) {
                clock_error(1500 * kMs);
                const int64_t used = publish_next();
                // The sentence of the edge that uses that time, late: it
                // names the next edge's second and comes at that edge. Set
                // before the board plans that edge, so the sentence is
                // received first and the edge comes while it is processed.
                const vx::CivilTime c = vx::civil_from_unix(used);
                char zda[64];
                std::snprintf(zda, sizeof zda, "GPZDA,%02d%02d%02d.000,%02d,%02d,%04d,00,00",
                              c.hour, c.minute, c.second, c.day, c.month, c.year);
                const int64_t e = b.next_edge(b.next_edge(b.now() + 1) + 1);
                sim::at(e, [&b, s = std::string(zda)] {
                    sim::serdev_receive(b.uart_port(), vx::nmea_frame(s));
                });
                next_edge();  // uses the time; its check counts an offset
                ASSERT_FALSE(gps.valid);
                clock_error(1500 * kMs);  // off again if that check set it
                const size_t sets = b.clock_sets().size();
                b.run_until(e + 10 * kMs);
                if (b.clock_sets().size() == sets) {
                    EXPECT_TRUE(gps.valid);  // the edge came first
                } else {
                    EXPECT_EQ(b.clock_sets().size(), sets + 1);
                    EXPECT_FALSE(gps.valid);
                }
                EXPECT_EQ(gps.sec, used + 1);
            }
            expect_sets_to_utc();
        },
        opt, 150);
}

// A check held until the next edge runs at that edge's instant, beside the
// arming step that replaces the pulse it compares: it takes the pulse and
// its GNSS time together, so its set lands on true UTC.
TEST_F(Clock, HeldCheckRunsAtTheNextArming)
{
    vx::BoardOptions opt;
    opt.gnss.pps_jitter_ns = 0;
    for_each_seed(
        [&](vx::Board &b) {
            silence_receiver(b);
            ASSERT_EQ(load(), 0);
            clock_error(1500 * kMs);
            publish_next();
            next_edge();
            hold_system_workqueue();
            publish_next();
            // Set before the board plans the edge after next: the gate opens
            // first at that instant, and the edge comes while the check runs.
            const int64_t e = b.next_edge(b.next_edge(b.now() + 1) + 1);
            sim::at(e, [] { sim::call("release", [] { complete_all(&gate); }); });
            next_edge();
            publish_next();
            b.run_until(e + 10 * kMs);
            // The held check's set (a pulse armed just before it keeps the
            // wall time of before the set, and its own check may set again).
            ASSERT_FALSE(b.clock_sets().empty());
            EXPECT_EQ(b.clock_sets()[0].to_ns, b.gnss().utc_ns(b.clock_sets()[0].at_ns));
        },
        opt, 60);
}

// While the time is unknown the LED stays dark at pulses; a write to
// ppsled still flashes it for 500 ms.
TEST_F(Clock, LedDarkWhileTimeUnknownAndFlashedOnDemand)
{
    start();
    for (int i = 0; i < 3; i++)
        next_edge(600 * kMs);
    EXPECT_TRUE(board->led_changes().empty());
    EXPECT_EQ(sim::gpio_value(board->led_gpio_line()), 0);

    const int64_t t0 = board->now();
    EXPECT_EQ(board->sysfs_write("ppsled", "anything"), 8);
    board->run_for(kSec);
    const auto &led = board->led_changes();
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0].value, 1);
    EXPECT_EQ(led[0].t_ns, t0);
    EXPECT_EQ(led[1].value, 0);
    EXPECT_GE(led[1].t_ns - led[0].t_ns, 500 * kMs);
    EXPECT_LT(led[1].t_ns - led[0].t_ns, 520 * kMs);
}

// An unbind within 500 ms of a pulse that lit the LED leaves it dark,
// wherever the pulse falls: during the unbind (at any of its kernel
// calls), or while the LED's work is waiting to put it out.
class ClockUnbind : public Clock, public ::testing::WithParamInterface<int64_t> {};

TEST_P(ClockUnbind, WhileTheLedIsLitLeavesItDark)
{
    const int64_t after = GetParam();  // -1: the pulse comes during the unbind
    for_each_seed([&](vx::Board &b) {
        silence_receiver(b);
        b.gnss().add_fault({vx::FaultKind::NoPps, 0, std::numeric_limits<int64_t>::max(), {}});
        ASSERT_EQ(load(), 0);
        sym<bool>("time_known") = true;
        b.run_for(kSec);
        device *dev = &timing_device()->dev;
        if (after < 0) {
            sim::at(b.now(), [&b] { b.lptpm4_capture_raw(1000); });
        } else {
            ASSERT_TRUE(b.lptpm4_capture_raw(1000));
            ASSERT_EQ(sim::gpio_value(b.led_gpio_line()), 1);
            b.run_for(after);
        }
        EXPECT_EQ(sim::unbind(dev), 0);
        b.run_for(kSec);
        EXPECT_NE(sim::gpio_value(b.led_gpio_line()), 1);
        if (!b.led_changes().empty()) {
            EXPECT_EQ(b.led_changes().back().value, 0);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(PulseToUnbind, ClockUnbind,
                         ::testing::Values(int64_t(-1), int64_t(0), 100 * kMs, 499 * kMs),
                         [](const auto &i) {
                             return i.param < 0 ? std::string("during")
                                                : std::to_string(i.param / kMs) + "ms";
                         });

// While the time is known the LED lights at every pulse and goes dark at
// least 500 ms later.
TEST_F(Clock, LedLitAtEveryPulseWhileTimeKnown)
{
    start();
    sym<bool>("time_known") = true;
    std::vector<int64_t> edges;
    for (int i = 0; i < 4; i++)
        edges.push_back(next_edge(900 * kMs));
    const auto &led = board->led_changes();
    ASSERT_EQ(led.size(), 2 * edges.size());
    for (size_t i = 0; i < edges.size(); i++) {
        SCOPED_TRACE("pulse " + std::to_string(i));
        EXPECT_EQ(led[2 * i].value, 1);
        EXPECT_EQ(led[2 * i].t_ns, edges[i]);
        EXPECT_EQ(led[2 * i + 1].value, 0);
        EXPECT_GE(led[2 * i + 1].t_ns - edges[i], 500 * kMs);
        EXPECT_LT(led[2 * i + 1].t_ns - edges[i], 520 * kMs);
    }
    // And dark again once the time is lost.
    sym<bool>("time_known") = false;
    next_edge(900 * kMs);
    EXPECT_EQ(led.size(), 2 * edges.size());
}

}  // namespace
