// The receiver link under interleavings: the UART goes away while callers
// wait in the exports, take records and sentences arrive.
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "stream.h"

namespace vxtest {
namespace {

class StreamRace : public Stream {
protected:
    static constexpr int kSeeds = 150;

    // Times of the watchdog's alerts.
    static std::vector<int64_t> silence_alerts()
    {
        std::vector<int64_t> t;
        for (const auto &e : sim::log())
            if (e.raw == "No NMEA strings received in past 5 seconds, resetting.\n")
                t.push_back(e.t_ns);
        return t;
    }
};

// A write to the device while the receive work pushes a line: the written
// bytes join the stream whole, before or after the line, never between a
// line and its newline.
TEST_F(StreamRace, WriteJoinsTheStreamBetweenLines)
{
    for_each_seed(
        [&](vx::Board &b) {
            silence_receiver(b);
            ASSERT_EQ(load(), 0);
            b.run_for(vx::sec(1));
            auto f = b.open_vx_pps(O_RDWR | O_NONBLOCK);
            ASSERT_TRUE(f);
            const std::string body = gga(kT0);
            sim::at(b.now(),
                    [&b, body] { sim::serdev_receive(b.uart_port(), vx::nmea_frame(body)); });
            ASSERT_EQ(f->write("WWWW", 4), 4);
            b.run_for(vx::ms(10));
            std::string line = vx::nmea_frame(body);
            line.replace(line.size() - 2, 2, "\n");
            EXPECT_THAT(drain(f.get()), ::testing::AnyOf("WWWW" + line, line + "WWWW"));
        },
        {}, kSeeds);
}

// Waiters on both mailboxes and a taker in a loop: remove wakes the
// waiters, waits for every caller to leave, and only then frees the
// mailboxes (the sanitizer build sees any use after that).
TEST_F(StreamRace, RemoveWhileCallersWaitAndTake)
{
    for_each_seed(
        [&](vx::Board &b) {
            ASSERT_EQ(load(), 0);
            b.run_for(vx::sec(3));
            auto rc = std::make_shared<std::vector<int>>(2, 1);
            std::vector<std::shared_ptr<sim::Task>> tasks;
            for (int i = 0; i < 2; i++)
                tasks.push_back(sim::spawn("steer", [=] {
                    TimeRec r{};
                    int got;
                    while ((got = get_time()(&r, 5000, i)) == 0)
                        ;
                    (*rc)[size_t(i)] = got;
                }));
            auto take_now = reinterpret_cast<int (*)(void *, int)>(
                sim::module_symbol("vx_pps", "pps_uart_get_time_nowait"));
            // Takes without waiting, then pauses a jiffy in a short wait.
            tasks.push_back(sim::spawn("taker", [=] {
                TimeRec r{};
                while (take_now(&r, 0) != -ENODEV && get_time()(&r, 1, 0) != -ENODEV)
                    ;
            }));
            b.run_until(b.next_edge(b.now()) + vx::ms(85));  // sentences arriving
            EXPECT_EQ(sim::unbind(uart_dev()), 0);
            b.run_for(vx::ms(10));
            for (auto &t : tasks)
                EXPECT_TRUE(sim::task_done(t));
            EXPECT_EQ(*rc, (std::vector<int>{-ENODEV, -ENODEV}));
        },
        {}, kSeeds);
}

// Bytes and a constellation request meet the remove; the watchdog is armed.
TEST_F(StreamRace, RemoveWhileTheLinkWorks)
{
    for_each_seed(
        [&](vx::Board &b) {
            ASSERT_EQ(load(), 0);
            b.run_for(vx::sec(2));
            b.gnss().add_fault({vx::FaultKind::Silence, b.now(), b.now() + vx::sec(60), {}});
            EXPECT_EQ(b.sysfs_write("gpsmode", "3"), 1);
            sim::at(b.now(), [&] { sim::serdev_receive(b.uart_port(), vx::nmea_frame(zda(kT0))); });
            EXPECT_EQ(sim::unbind(uart_dev()), 0);
            EXPECT_FALSE(sim::serdev_is_open(b.uart_port()));
            b.run_for(vx::sec(6));
            // The alert has no newline: find() (text and newline) would never see it.
            EXPECT_FALSE(
                sim::log_contains("No NMEA strings received in past 5 seconds, resetting."));
        },
        {}, kSeeds);
}

// The watchdog's timer and the remove are due at the same tick: the
// watchdog runs before, during or not at all, and is never armed again.
TEST_F(StreamRace, RemoveWhileTheWatchdogFires)
{
    const vx::Fault silence{vx::FaultKind::Silence, vx::sec(2), vx::sec(60), {}};
    // The tick the watchdog fires at, from a run without interleaving.
    make();
    board->gnss().add_fault(silence);
    ASSERT_EQ(load(), 0);
    board->run_for(vx::sec(8));
    ASSERT_FALSE(silence_alerts().empty());
    const int64_t fires = silence_alerts()[0];

    for_each_seed(
        [&](vx::Board &b) {
            b.gnss().add_fault(silence);
            ASSERT_EQ(load(), 0);
            b.run_until(fires - vx::ms(1));
            std::shared_ptr<sim::Task> unbind;
            device *dev = uart_dev();
            sim::at(fires, [&unbind, dev] {
                unbind = sim::spawn("unbind", [dev] { EXPECT_EQ(sim::unbind(dev), 0); });
            });
            b.run_until(fires + vx::ms(10));
            ASSERT_TRUE(unbind && sim::task_done(unbind));
            EXPECT_FALSE(sim::serdev_is_open(b.uart_port()));
            b.run_for(vx::sec(12));
            // At most the one due at the tick of the remove.
            const auto alerts = silence_alerts();
            EXPECT_LE(alerts.size(), 1u);
            if (!alerts.empty()) {
                EXPECT_EQ(alerts[0], fires);
            }
        },
        {}, kSeeds);
}

// A broken second (a ZDA that does not follow) empties the mailboxes at
// the tick where the waits of takers on both ports time out: each leaves
// with its time-out, never with -EAGAIN as if a record had been there.
// The instant is narrow (between the two stores that empty a mailbox), so
// each seed plays it several times.
TEST_F(StreamRace, BrokenSecondAsTheWaitsTimeOut)
{
    constexpr long kWait = 25;  // jiffies
    constexpr int kTakers = 4;
    constexpr int64_t kRounds = 8;
    for_each_seed(
        [&](vx::Board &b) {
            silence_receiver(b);
            ASSERT_EQ(load(), 0);
            for (int64_t utc = kT0; utc < kT0 + 10 * kRounds; utc += 10) {
                second(utc);
                second(utc + 1);  // follows: a record in each mailbox
                TimeRec r{};
                for (int i = 0; i < 2; i++)
                    ASSERT_EQ(nowait(&r, i), 0);  // taken: the mailboxes are empty again
                sentence(gga(utc + 3));           // a second skipped; its ZDA comes at the tick
                // A wait of kWait jiffies ends at the kWait-th tick from now (HZ 250).
                const int64_t tick = vx::ms(4);
                const int64_t end = (b.now() / tick + kWait) * tick;
                sim::at(end, [&b, utc] {
                    sim::serdev_receive(b.uart_port(), vx::nmea_frame(zda(utc + 3)));
                });
                auto rc = std::make_shared<std::vector<int>>(kTakers, 1);
                std::vector<std::shared_ptr<sim::Task>> takers;
                for (int i = 0; i < kTakers; i++)
                    takers.push_back(sim::spawn("steer", [=] {
                        TimeRec rec{};
                        (*rc)[size_t(i)] = get_time()(&rec, kWait, i % 2);
                    }));
                b.run_until(end + vx::ms(10));
                for (auto &t : takers)
                    EXPECT_TRUE(sim::task_done(t));
                ASSERT_EQ(*rc, std::vector<int>(kTakers, -ETIMEDOUT)) << "second " << utc + 3;
                EXPECT_EQ(sym<uint32_t>("missed_inc_kount"), 1u);  // the second was broken
            }
        },
        {}, kSeeds);
}

}  // namespace
}  // namespace vxtest
