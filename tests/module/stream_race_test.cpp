// The receiver link under interleavings: the UART goes away while callers
// wait in the exports, take records and sentences arrive.
#include <cerrno>
#include <memory>
#include <vector>

#include "stream.h"

namespace vxtest {
namespace {

class StreamRace : public Stream {
protected:
    static constexpr int kSeeds = 150;
};

// Waiters on both mailboxes and a taker in a loop: remove wakes the
// waiters, waits for every caller to leave, and only then frees the
// mailboxes (the sanitizer build sees any use after that).
TEST_F(StreamRace, RemoveWhileCallersWaitAndTake)
{
    for_each_seed([&](vx::Board &b) {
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
    }, {}, kSeeds);
}

// Bytes and a constellation request meet the remove; the watchdog is armed.
TEST_F(StreamRace, RemoveWhileTheLinkWorks)
{
    for_each_seed([&](vx::Board &b) {
        ASSERT_EQ(load(), 0);
        b.run_for(vx::sec(2));
        b.gnss().add_fault({vx::FaultKind::Silence, b.now(), b.now() + vx::sec(60), {}});
        EXPECT_EQ(b.sysfs_write("gpsmode", "3"), 1);
        sim::at(b.now(), [&] { sim::serdev_receive(b.uart_port(), vx::nmea_frame(zda(kT0))); });
        EXPECT_EQ(sim::unbind(uart_dev()), 0);
        EXPECT_FALSE(sim::serdev_is_open(b.uart_port()));
        b.run_for(vx::sec(6));
        // The alert has no newline: find() (text and newline) would never see it.
        EXPECT_FALSE(sim::log_contains("No NMEA strings received in past 5 seconds, resetting."));
    }, {}, kSeeds);
}

} // namespace
} // namespace vxtest
