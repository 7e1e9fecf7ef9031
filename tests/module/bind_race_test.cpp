// vx_pps under interleavings: its devices bound and unbound while their
// users are active.
#include <cerrno>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "stream.h"

namespace vxtest {
namespace {

class BindRace : public Stream {
protected:
    // A pulse: the LPTPM4 capture and both PHYs' captures, due now.
    static void pulse_now(vx::Board &b)
    {
        sim::at(b.now(), [&b] {
            b.lptpm4().pps_edge(sim::now_ns());
            sim::irq_raise(b.lptpm4_irq());
            b.phy_capture_raw(0, 100, 0);
            b.phy_capture_raw(1, 100, 0);
        });
    }

    // The bound timing device's source reports the next edge.
    void expect_pulses_reported()
    {
        sim::pps_events_clear();
        board->run_until(board->next_edge(board->now() + 1) + vx::ms(10));
        EXPECT_TRUE(sim::pps_source_registered("vx-pps"));
        EXPECT_FALSE(sim::pps_events().empty());
    }
};

// The timing device binds while a pulse arrives and the control files that
// use its state are read and written: each file finds the state whole or,
// while the bind is under way, not at all; the interrupt and the PHY
// callback find it set up or not yet published (the race build sees either
// touch it unordered with probe).
TEST_F(BindRace, TimingProbeMeetsAPulseAndTheControlFiles)
{
    struct File {
        const char *name;
        const char *write;  // null: read
        bool uses_device;   // else taken whole, bound or not
    };
    static constexpr File kFiles[] = {{"phy_delta1", nullptr, true},
                                      {"prv_integ_fp", "0\n", false},
                                      {"ppsled", "1\n", true},
                                      {"manualtime", "1\n", true}};
    for_each_seed([&](vx::Board &b) {
        ASSERT_EQ(load(), 0);
        b.run_for(vx::sec(2));
        device *dev = &timing_device()->dev;
        ASSERT_EQ(VxPps::driver_core(dev, false), 0);
        struct Access {
            const File *file;
            bool after_bind;  // began once the bind had returned
            sim::SysfsResult r;
        };
        auto accesses = std::make_shared<std::vector<Access>>();
        auto tasks = std::make_shared<std::vector<std::shared_ptr<sim::Task>>>();
        auto bind_rc = std::make_shared<int>(1);
        auto bind_done = std::make_shared<bool>(false);
        auto access = [accesses, bind_done](const File *file) {
            const std::string path = std::string("pps_filter/") + file->name;
            const bool after = *bind_done;
            accesses->push_back({file, after,
                                 file->write
                                     ? sim::SysfsResult{sim::sysfs_write(path, file->write), ""}
                                     : sim::sysfs_read(path)});
        };
        pulse_now(b);
        // Started from one task, so that none has run before the bind.
        auto bind = sim::spawn("bind", [=] {
            for (const File &f : kFiles)
                tasks->push_back(sim::spawn(f.write ? "echo" : "cat", [access, file = &f] {
                    for (int i = 0; i < 3; i++)
                        access(file);
                }));
            *bind_rc = sim::bind(dev);
            *bind_done = true;
        });
        b.run_for(vx::ms(10));
        ASSERT_TRUE(sim::task_done(bind));
        EXPECT_EQ(*bind_rc, 0);
        EXPECT_TRUE(timing_bound());
        for (const auto &t : *tasks)
            EXPECT_TRUE(sim::task_done(t));
        // and each file once more, the bind long done
        auto last = sim::spawn("cat", [=] {
            for (const File &f : kFiles)
                access(&f);
        });
        b.run_for(vx::ms(10));
        ASSERT_TRUE(sim::task_done(last));
        EXPECT_EQ(accesses->size(), 16u);
        for (const auto &[f, after, r] : *accesses) {
            const bool whole = f->write ? r.rc == 2 : r.rc > 0 && r.text.ends_with("\n");
            EXPECT_TRUE(whole || (f->uses_device && !after && r.rc == -ENODEV))
                << f->name << (after ? " after the bind: " : ": ") << r.rc << " " << r.text;
        }
        expect_pulses_reported();
    });
}

// Two timing nodes, of which the driver serves one, at the same moment:
// both bind (the first unbound beforehand), or the served first unbinds as
// the second binds.
struct NodesCase {
    const char *name;
    bool bind_first;  // else the first unbinds
};
void PrintTo(const NodesCase &c, std::ostream *os)
{
    *os << c.name;
}

class BindRaceNodes : public BindRace, public ::testing::WithParamInterface<NodesCase> {};

// The claim is one decision: never both bound, never neither when both
// bind, and a refusal only while the other is still served.
TEST_P(BindRaceNodes, TwoTimingNodesAtOnce)
{
    const NodesCase &c = GetParam();
    vx::BoardOptions opt;
    opt.second_timing_node = true;
    for_each_seed(
        [&](vx::Board &b) {
            ASSERT_EQ(load(), 0);
            device *dev[2] = {&timing_device()->dev,
                              &sim::platform_device_of(*sim::of_find("timing2"))->dev};
            ASSERT_TRUE(sim::bound(dev[0]));
            ASSERT_FALSE(sim::bound(dev[1]));
            if (c.bind_first) {
                ASSERT_EQ(VxPps::driver_core(dev[0], false), 0);
            }
            auto rc = std::make_shared<std::vector<int>>(2, 1);
            auto tasks = std::make_shared<std::vector<std::shared_ptr<sim::Task>>>();
            const bool bind_first = c.bind_first;
            auto start = sim::spawn("start", [=] {
                for (int i = 0; i < 2; i++) {
                    const bool bind = i == 1 || bind_first;
                    tasks->push_back(sim::spawn(bind ? "bind" : "unbind", [=] {
                        (*rc)[size_t(i)] = bind ? sim::bind(dev[i]) : sim::unbind(dev[i]);
                    }));
                }
            });
            b.run_for(vx::ms(10));
            ASSERT_TRUE(sim::task_done(start));
            for (const auto &t : *tasks)
                ASSERT_TRUE(sim::task_done(t));
            int bound = 0;
            for (int i = 0; i < 2; i++) {
                const bool bind = i == 1 || c.bind_first;
                if (bind)
                    EXPECT_TRUE((*rc)[size_t(i)] == 0 || (*rc)[size_t(i)] == -EBUSY) << i;
                else
                    EXPECT_EQ((*rc)[size_t(i)], 0);
                EXPECT_EQ(sim::bound(dev[i]), bind && (*rc)[size_t(i)] == 0) << i;
                bound += sim::bound(dev[i]);
            }
            // Refused while the first was served, the second binds once it is not.
            if (!c.bind_first && (*rc)[1] != 0) {
                EXPECT_EQ(VxPps::driver_core(dev[1], true), 0);
                bound += sim::bound(dev[1]);
            }
            EXPECT_EQ(bound, 1);
            if (bound)
                expect_pulses_reported();
        },
        opt);
}

INSTANTIATE_TEST_SUITE_P(Cases, BindRaceNodes,
                         ::testing::Values(NodesCase{"BothBind", true},
                                           NodesCase{"OneUnbindsAsTheOtherBinds", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The receiver's port bound or unbound while callers wait in and take from
// both mailboxes.
struct UartCase {
    const char *name;
    bool bind;
    int waited;  // what a wait ends with besides -ENODEV
};
void PrintTo(const UartCase &c, std::ostream *os)
{
    *os << c.name;
}

class BindRaceUart : public BindRace, public ::testing::WithParamInterface<UartCase> {};

// Each call finds the port whole or finds none, and a wait the remove
// meets ends with -ENODEV (the race build sees a caller touch the port
// unordered with its probe or remove).
TEST_P(BindRaceUart, CallersOfTheTimeExports)
{
    const UartCase &c = GetParam();
    for_each_seed([&](vx::Board &b) {
        silence_receiver(b);
        ASSERT_EQ(load(), 0);
        b.run_for(vx::ms(10));
        device *dev = uart_dev();
        if (c.bind) {
            ASSERT_EQ(VxPps::driver_core(dev, false), 0);
        }
        auto waited = std::make_shared<std::vector<int>>(2, 1);
        auto taken = std::make_shared<std::vector<int>>();
        auto tasks = std::make_shared<std::vector<std::shared_ptr<sim::Task>>>();
        auto driver_rc = std::make_shared<int>(1);
        auto take_now = reinterpret_cast<int (*)(void *, int)>(
            sim::module_symbol("vx_pps", "pps_uart_get_time_nowait"));
        const bool bind = c.bind;
        // Started from one task, so that none has run before the driver core.
        auto driver = sim::spawn(bind ? "bind" : "unbind", [=] {
            for (int i = 0; i < 2; i++)
                tasks->push_back(sim::spawn("steer", [=] {
                    TimeRec r{};
                    (*waited)[size_t(i)] = get_time()(&r, 5, i);
                }));
            tasks->push_back(sim::spawn("taker", [=] {
                TimeRec r{};
                for (int i = 0; i < 3; i++)
                    taken->push_back(take_now(&r, i % 2));
            }));
            *driver_rc = bind ? sim::bind(dev) : sim::unbind(dev);
        });
        b.run_for(vx::ms(100));
        ASSERT_TRUE(sim::task_done(driver));
        EXPECT_EQ(*driver_rc, 0);
        EXPECT_EQ(sim::bound(dev), c.bind);
        EXPECT_EQ(sim::serdev_is_open(b.uart_port()), c.bind);
        for (const auto &t : *tasks)
            EXPECT_TRUE(sim::task_done(t));
        for (int rc : *waited)
            EXPECT_TRUE(rc == -ENODEV || rc == c.waited) << rc;
        EXPECT_EQ(taken->size(), 3u);
        for (int rc : *taken)
            EXPECT_TRUE(rc == -ENODEV || rc == -EAGAIN) << rc;
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, BindRaceUart,
                         ::testing::Values(UartCase{"Bind", true, -ETIMEDOUT},
                                           UartCase{"Unbind", false, -ENODEV}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vxtest
