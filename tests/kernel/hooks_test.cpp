// PHY clock hooks: subscriptions, capture delivery, pin arming and the
// clock accessors, driven through the simulated board and a recording
// test module (vxpps_rec).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/ptp_clock_kernel.h>

#include "board.h"
#include "module_symbol.h"
#include "replay.h"
#include "seeds.h"
#include "vxpps_rec.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Loads the hooks and a recorder module on a simulated board, calls their functions by symbol
// name, and checks return codes, the recorder's entries and the clock operations the board kept.
// The Hooks fixture builds this in start(), where Rec can resolve the recorder's symbols only once
// that module is in, and finish() unloads in the reverse order. Calls that need process context go
// through in_process(), and direct deliveries through a threaded interrupt. The last tests run
// several such contexts against each other under many interleaving seeds, each seed on a fresh
// board.
template <class Fn> Fn sym(const char *module, const char *name)
{
    return vxtest::sym<std::remove_pointer_t<Fn>>(module, name);
}

// Runs fn in a process context of its own and returns its result.
template <class F> auto in_process(F fn)
{
    // The task shares ownership of the result, so a task still running when the wait below gives
    // up writes to live memory.
    auto result = std::make_shared<decltype(fn())>();
    auto task = sim::spawn("hooks-test", [result, fn] { *result = fn(); });
    // Waits at most 1000 steps of 1 ms, one second of simulated time. A task that has not ended by
    // then fails the expectation, and the caller gets a value-initialised result, 0 for an int, so
    // the returned value alone does not prove that the call ended.
    for (int i = 0; i < 1000 && !sim::task_done(task); i++)
        sim::run_for(sim::kNsPerMs);
    EXPECT_TRUE(sim::task_done(task));
    return *result;
}

// Typed pointers to the recorder module's functions, looked up when a Rec is constructed. They are
// good only while vxpps_rec stays loaded, so a Rec must be made after each insmod. A block is
// named by its index.
struct Rec {
    int (*reg)(phy_device *, int);
    int (*unreg)(phy_device *, int);
    void (*set)(int block, int result, unsigned sleep_ms);
    int (*count)();
    const rec_entry *(*get)(int);
    void (*clear)();
    int64_t (*unreg_time)();
    phy_device *(*phantom)();
    int (*deliver)(phy_device *, int32_t, int32_t);

    Rec()
        : reg(sym<decltype(reg)>("vxpps_rec", "rec_register")),
          unreg(sym<decltype(unreg)>("vxpps_rec", "rec_unregister")),
          set(sym<decltype(set)>("vxpps_rec", "rec_set")),
          count(sym<decltype(count)>("vxpps_rec", "rec_count_get")),
          get(sym<decltype(get)>("vxpps_rec", "rec_get")),
          clear(sym<decltype(clear)>("vxpps_rec", "rec_clear")),
          unreg_time(sym<decltype(unreg_time)>("vxpps_rec", "rec_unregister_time")),
          phantom(sym<decltype(phantom)>("vxpps_rec", "rec_phantom_phy")),
          deliver(sym<decltype(deliver)>("vxpps_rec", "rec_deliver"))
    {
    }

    int subscribe(phy_device *phy, int block)
    {
        return in_process([=, this] { return reg(phy, block); });
    }
    int unsubscribe(phy_device *phy, int block)
    {
        return in_process([=, this] { return unreg(phy, block); });
    }

    // Copies the entries out, so a test can go on examining them after clear() or further
    // captures.
    std::vector<rec_entry> entries() const
    {
        std::vector<rec_entry> v;
        for (int i = 0; i < count(); i++)
            v.push_back(*get(i));
        return v;
    }
    // Blocks called for captures of one port, in call order.
    std::vector<int> blocks_for_port(int port) const
    {
        std::vector<int> v;
        for (const auto &e : entries())
            if (e.event.port == port)
                v.push_back(e.block);
        return v;
    }
};

// Each test calls start() itself, because some need board options or a failure set up before the
// hooks load. The fixture owns the board and the recorder's symbols, and TearDown unloads whatever
// start() loaded.
class Hooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes every rule violation that the simulator reports a failure of the running test,
        // even where no expectation looks for it.
        sim::on_violation([](const std::string &v) { ADD_FAILURE() << "violation: " << v; });
    }

    // before_load runs on the new board, before the hooks are loaded.
    // VX_INTERLEAVE=<seed> runs every test of the suite interleaved.
    void start(const vx::BoardOptions &opt = {}, const std::function<void()> &before_load = {})
    {
        board = std::make_unique<vx::Board>(opt);
        if (before_load)
            before_load();
        ASSERT_EQ(board->load_hooks(), 0) << board->last_error();
        ASSERT_EQ(sim::insmod("vxpps_rec"), 0);
        rec = std::make_unique<Rec>();
        // An unset or empty variable leaves the run as it is. Base 0 lets the seed be written in
        // decimal or with a 0x prefix.
        if (const char *seed = std::getenv("VX_INTERLEAVE"); seed && *seed) {
            const uint64_t s = std::strtoull(seed, nullptr, 0);
            sim::interleave(s, vxtest::replay_command(s, "VX_INTERLEAVE"));
        }
    }

    void TearDown() override { finish(); }

    void finish()
    {
        // There is no board when a test skipped start(), or after for_each_seed(), which has
        // already unloaded and dropped its own; TearDown then has nothing to do.
        if (!board)
            return;
        // The recorder goes first because it was loaded on top of the hooks. Leaks are counted
        // only after both are out, when nothing should still be held.
        EXPECT_EQ(sim::rmmod("vxpps_rec"), 0);
        EXPECT_EQ(board->unload_hooks(), 0);
        EXPECT_THAT(sim::leaks(), IsEmpty());
        sim::fail_clear();
        for (const auto &e : sim::log())
            EXPECT_TRUE(e.raw.ends_with("\n")) << "logged without a newline: \"" << e.raw << "\"";
    }

    // Runs body once per seed on a fresh board with the hooks and the
    // recorder loaded, interleaved (sim::interleave); unloads them after,
    // still interleaved. The first seed that fails stops the loop and is
    // printed with the command that replays it (VX_SEED=<n>), also in a
    // second pass of a test whose first pass failed.
    void for_each_seed(const std::function<void()> &body, int seeds = 40)
    {
        // Drops the symbols before the board whose modules they point into.
        auto discard = [this] {
            rec.reset();
            board.reset();
        };
        vxtest::run_interleaved(
            seeds,
            [&] {
                // The old board must go before start() makes the next one: the assignment there
                // would construct the new board while the old one still exists.
                discard();
                start();
            },
            body, [this] { finish(); });
        // Leaves board null, so the finish() in TearDown does not unload a second time.
        discard();
    }

    // Runs past the next PPS edge, until both PHYs have handed it over.
    void next_edge() { board->run_until(board->next_edge(board->now() + 1) + 10 * sim::kNsPerMs); }

    // A clock operation of port 0's PHY, from process context.
    template <class F> int on_phy0(F fn)
    {
        // The PHY is looked up before the task starts and passed by value. Callers' lambdas often
        // hold references to their own locals, which relies on in_process() waiting for the task.
        phy_device *phy = board->phydev(0);
        return in_process([=] { return fn(phy); });
    }

    phy_device *phy(int port) { return board->phydev(port); }

    std::unique_ptr<vx::Board> board;
    std::unique_ptr<Rec> rec;
};

// The null-PHY subscriber keeps its place among the others instead of running first or last: port
// 0 matches blocks 0, 1 and 2, port 1 matches blocks 1 and 3.
TEST_F(Hooks, CapturesReachMatchingSubscribersInSubscriptionOrder)
{
    start();
    ASSERT_EQ(rec->subscribe(phy(0), 0), 0);
    ASSERT_EQ(rec->subscribe(nullptr, 1), 0);  // every PHY
    ASSERT_EQ(rec->subscribe(phy(0), 2), 0);
    ASSERT_EQ(rec->subscribe(phy(1), 3), 0);

    next_edge();

    EXPECT_THAT(rec->blocks_for_port(0), ElementsAre(0, 1, 2));
    EXPECT_THAT(rec->blocks_for_port(1), ElementsAre(1, 3));
    for (const auto &e : rec->entries())
        EXPECT_EQ(e.event.reserved, 0u);
}

TEST_F(Hooks, DuplicateSubscriptionsCallTwiceAndUnsubscribeRemovesAll)
{
    start();
    ASSERT_EQ(rec->subscribe(phy(0), 0), 0);
    ASSERT_EQ(rec->subscribe(phy(0), 0), 0);
    next_edge();
    EXPECT_THAT(rec->blocks_for_port(0), ElementsAre(0, 0));

    // One call removes both records, so the second finds none and says so.
    EXPECT_EQ(rec->unsubscribe(phy(0), 0), 0);
    EXPECT_EQ(rec->unsubscribe(phy(0), 0), -ENOENT);
    // Forgets the calls of the first edge, so that any entry seen below comes from after the
    // unsubscribe.
    rec->clear();
    next_edge();
    EXPECT_THAT(rec->entries(), IsEmpty());
}

TEST_F(Hooks, UnsubscribeMatchesBothBlockAndPhy)
{
    start();
    ASSERT_EQ(rec->subscribe(nullptr, 0), 0);
    ASSERT_EQ(rec->subscribe(phy(0), 0), 0);
    ASSERT_EQ(rec->subscribe(phy(1), 1), 0);

    // A null PHY matches only records made with a null PHY.
    EXPECT_EQ(rec->unsubscribe(nullptr, 1), -ENOENT);
    // Block 1 is subscribed, but for the other PHY, so the block alone is not enough for a match.
    EXPECT_EQ(rec->unsubscribe(phy(0), 1), -ENOENT);
    // Removes only the null-PHY record of block 0. Its record for PHY 0 remains, which is why port
    // 0 still sees one call below and port 1 sees block 1 alone.
    EXPECT_EQ(rec->unsubscribe(nullptr, 0), 0);

    next_edge();
    EXPECT_THAT(rec->blocks_for_port(0), ElementsAre(0));
    EXPECT_THAT(rec->blocks_for_port(1), ElementsAre(1));
}

TEST_F(Hooks, SubscribeRefusesNullBlockAndFailedAllocation)
{
    start();
    EXPECT_EQ(rec->subscribe(phy(0), -1), -EINVAL);
    // Makes the allocation of the subscription record fail. The edge that follows shows that
    // neither refused call left a record behind.
    sim::fail("kzalloc");
    EXPECT_EQ(rec->subscribe(phy(0), 0), -ENOMEM);
    next_edge();
    EXPECT_THAT(rec->entries(), IsEmpty());
}

TEST_F(Hooks, UnsubscribeWaitsForARunningCallback)
{
    start();
    rec->set(0, 0, 50);  // the callback sleeps 50 ms
    ASSERT_EQ(rec->subscribe(phy(0), 0), 0);

    int64_t edge = board->next_edge(board->now() + 1);
    board->run_until(edge + 5 * sim::kNsPerMs);  // callback asleep
    // The recorder adds its entry when the callback ends, so there is none while the callback
    // sleeps. An entry here would mean that the unsubscribe below had nothing to wait for.
    ASSERT_EQ(rec->count(), 0);
    // Starts at 1, which is neither success nor a negative error, so a result that was never
    // written cannot pass for 0.
    auto rc = std::make_shared<int>(1);
    auto unreg = rec->unreg;
    phy_device *p = phy(0);
    auto task = sim::spawn("unsubscribe", [=] { *rc = unreg(p, 0); });
    // Runs well past the end of the 50 ms sleep, so both the callback and the waiting unsubscribe
    // have time to finish.
    board->run_until(edge + 200 * sim::kNsPerMs);

    ASSERT_TRUE(sim::task_done(task));
    EXPECT_EQ(*rc, 0);
    ASSERT_EQ(rec->count(), 1);
    // The two comparisons form a chain: the callback ended no earlier than 50 ms after the edge,
    // and the unsubscribe returned no earlier than the callback ended.
    EXPECT_GE(rec->get(0)->end_ns, edge + 50 * sim::kNsPerMs);
    EXPECT_GE(rec->unreg_time(), rec->get(0)->end_ns);

    next_edge();
    EXPECT_EQ(rec->count(), 1);  // none after the unsubscribe
}

TEST_F(Hooks, DeliveryReturnsTheLargestCallbackResult)
{
    struct Case {
        std::vector<int> results;
        int expected;
    };
    const Case cases[] = {
        {{3, 7, 5}, 7},
        {{-2, -9}, 0},  // starts from 0
        {{}, 0},
    };
    start();
    for (const auto &c : cases) {
        // Clears the previous case's subscriptions. Each block is unsubscribed until the call
        // reports that no record is left, so the next results are not mixed with old ones.
        for (int b = 0; b < REC_BLOCKS; b++)
            while (rec->unsubscribe(phy(0), b) == 0)
                ;
        for (size_t b = 0; b < c.results.size(); b++) {
            rec->set(int(b), c.results[b], 0);
            ASSERT_EQ(rec->subscribe(phy(0), int(b)), 0);
        }
        // No case expects -1, so a delivery that never ran is told apart from one that returned 0.
        int got = -1;
        auto deliver = rec->deliver;
        phy_device *p = phy(0);
        // The handler writes to a local through a reference, so settle() has to let it finish
        // before the value is read and the scope ends.
        sim::run_threaded_irq([&got, deliver, p] { got = deliver(p, 1, 2); });
        sim::settle();
        EXPECT_EQ(got, c.expected) << "results " << ::testing::PrintToString(c.results);
    }
}

TEST(HooksEvent, PortFromMdioAddressAndSecondsSignExtended)
{
    struct Case {
        int mdio[2];
        int port[2];
    };
    // Of the addresses tried, only 1 gives port 0, while 0, 2 and 7 give port 1. The port thus
    // follows the address and not the board's order: the second row swaps the two, and the last
    // has both PHYs report port 1.
    const Case cases[] = {
        {{1, 2}, {0, 1}},
        {{2, 1}, {1, 0}},
        {{0, 7}, {1, 1}},
    };
    sim::on_violation([](const std::string &v) { ADD_FAILURE() << "violation: " << v; });
    for (const auto &c : cases) {
        vx::BoardOptions opt;
        opt.phy_mdio[0] = c.mdio[0];
        opt.phy_mdio[1] = c.mdio[1];
        vx::Board board(opt);
        ASSERT_EQ(board.load_hooks(), 0);
        ASSERT_EQ(sim::insmod("vxpps_rec"), 0);
        Rec rec;
        ASSERT_EQ(rec.subscribe(nullptr, 0), 0);

        for (int port = 0; port < 2; port++) {
            auto deliver = rec.deliver;
            phy_device *p = board.phydev(port);
            // The smallest 32-bit second must stay negative when widened to 64 bits: sign
            // extension keeps -2147483648, whereas zero extension would give +2147483648.
            sim::run_threaded_irq([=] { deliver(p, INT32_MIN, 999999999); });
            sim::run_threaded_irq([=] { deliver(p, INT32_MAX, 0); });
            sim::settle();
        }
        auto e = rec.entries();
        ASSERT_EQ(e.size(), 4u);
        // Entries come in the order of the deliveries: i / 2 is the PHY and i % 2 the call, so
        // entry 2 is PHY 1 with INT32_MIN and entry 3 is PHY 1 with INT32_MAX.
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(::testing::Message() << "mdio " << c.mdio[i / 2] << " call " << i);
            EXPECT_EQ(e[i].event.port, c.port[i / 2]);
            EXPECT_EQ(e[i].event.reserved, 0u);
            EXPECT_EQ(e[i].event.sec, i % 2 ? INT32_MAX : -2147483648LL);
            EXPECT_EQ(e[i].event.nsec, i % 2 ? 0 : 999999999);
        }
        EXPECT_EQ(sim::rmmod("vxpps_rec"), 0);
        EXPECT_EQ(board.unload_hooks(), 0);
    }
}

TEST(HooksExports, AreGplOnly)
{
    sim::on_violation([](const std::string &v) { ADD_FAILURE() << "violation: " << v; });
    vx::Board board;
    ASSERT_EQ(board.load_hooks(), 0);
    // Clears the log so that the messages matched below can come only from this insmod.
    sim::log_clear();
    EXPECT_EQ(sim::insmod("vxpps_nogpl"), -ENOENT);
    // Each export is checked by its own message, so a single one opened to modules of other
    // licences fails under its name. The -2 in the text is -ENOENT, the same error that insmod
    // returns.
    for (const char *name :
         {"vxpps_register", "vxpps_unregister", "vxpps_call_chain", "vxpps_attach", "vxpps_rearm",
          "vxpps_detach", "lan8841_ptp_settime64_phy", "lan8841_ptp_adjtime_phy",
          "lan8841_ptp_gettime64_phy"})
        EXPECT_TRUE(
            sim::log_contains(std::string("vxpps_nogpl: Unknown symbol ") + name + " (err -2)"))
            << name;
    EXPECT_FALSE(sim::module_loaded("vxpps_nogpl"));
    EXPECT_EQ(board.unload_hooks(), 0);
}

// Records every enable request and answers with a chosen result.
struct EnableSpy {
    // The clock's enable operation is a plain function pointer and cannot carry state, so the spy
    // keeps its state in statics. It can therefore watch only one clock at a time.
    static inline std::vector<ptp_clock_request> requests;
    static inline std::vector<int> ons;
    static inline int result = 0;
    static inline int (*real)(ptp_clock_info *, ptp_clock_request *, int) = nullptr;
    static int enable(ptp_clock_info *info, ptp_clock_request *rq, int on)
    {
        requests.push_back(*rq);
        ons.push_back(on);
        // A non-zero result is answered without reaching the driver. With 0 the request goes on to
        // the real operation, so the pin is really armed.
        return result ? result : real(info, rq, on);
    }
    static void install(ptp_clock_info *info, int res)
    {
        requests.clear();
        ons.clear();
        result = res;
        // The real operation must be back in place before the next install(). Otherwise real would
        // point at the spy, which would then call itself without end.
        real = info->enable;
        info->enable = enable;
    }
};

TEST_F(Hooks, ProbeAndConfigurationArmPin4AsExternalTimestampChannel0)
{
    start();
    ptp_clock_info *info = board->ptp_info(0);
    // Checked before any configuration, so this is the work of the attach made while the hooks
    // loaded.
    EXPECT_EQ(info->pin_config[4].func, PTP_PF_EXTTS);
    EXPECT_EQ(info->pin_config[4].chan, 0u);

    // The configuration resets the PTP unit; the hooks arm the pin again.
    EnableSpy::install(info, 0);
    board->phy_config(0);
    ASSERT_EQ(EnableSpy::requests.size(), 1u);
    const auto &rq = EnableSpy::requests[0];
    EXPECT_EQ(rq.type, ptp_clock_request::PTP_CLK_REQ_EXTTS);
    EXPECT_EQ(rq.extts.index, 0u);
    EXPECT_EQ(rq.extts.flags, 0x0Bu);
    EXPECT_EQ(EnableSpy::ons[0], 1);
    EXPECT_EQ(info->pin_config[4].func, PTP_PF_EXTTS);

    // The spy passed the request on, so a real edge must now be captured and reach a subscriber;
    // this shows that the arming took effect and not only that it was asked for.
    ASSERT_EQ(rec->subscribe(phy(0), 0), 0);
    next_edge();
    EXPECT_THAT(rec->blocks_for_port(0), ElementsAre(0));
    ASSERT_FALSE(board->phc_captures(0).empty());
    EXPECT_TRUE(board->phc_captures(0).back().delivered);
    info->enable = EnableSpy::real;
}

// A pin the user gave another function (PTP_PIN_SETFUNC) stays so: the
// configuration neither arms it nor rewrites the pin table.
TEST_F(Hooks, ConfigurationLeavesAReassignedPinAlone)
{
    struct Pin {
        ptp_pin_function func;
        unsigned chan;
    };
    // No function, another function, and the right function on another channel: the hooks may arm
    // the pin only when both function and channel are still theirs.
    const Pin reassigned[] = {{PTP_PF_NONE, 0}, {PTP_PF_PEROUT, 0}, {PTP_PF_EXTTS, 1}};
    start();
    ASSERT_EQ(rec->subscribe(phy(0), 0), 0);
    ptp_clock_info *info = board->ptp_info(0);
    for (const Pin &p : reassigned) {
        // Packs the case into one number for the failure output: function 1 on channel 1 shows as
        // 11.
        SCOPED_TRACE(p.func * 10 + p.chan);
        info->pin_config[4].func = p.func;
        info->pin_config[4].chan = p.chan;
        EnableSpy::install(info, 0);
        board->phy_config(0);
        info->enable = EnableSpy::real;
        EXPECT_TRUE(EnableSpy::requests.empty());
        EXPECT_EQ(info->pin_config[4].func, p.func);
        EXPECT_EQ(info->pin_config[4].chan, p.chan);
        rec->clear();
        next_edge();
        // The configuration reset the unit and nothing armed the pin again, so the edge brings no
        // capture for port 0.
        EXPECT_THAT(rec->blocks_for_port(0), IsEmpty());
    }
}

TEST_F(Hooks, ArmingFailureIsLoggedForThePhy)
{
    struct Case {
        int enable_result;  // 0: the pin table is too short
        std::string message;
        bool attach = false;  // armed by a new attach, not by configuration
    };
    // The numbers are the errno values in the log text: -5 is -EIO, passed through from the enable
    // operation, and -95 is -EOPNOTSUPP, for a table that has no pin 4.
    const Case cases[] = {
        {-EIO, "failed to enable EXTTS: -5"},
        {0, "failed to enable EXTTS: -95"},
        {-EIO, "failed to enable EXTTS: -5", true},
        {0, "failed to enable EXTTS: -95", true},
    };
    start();
    ptp_clock_info *info = board->ptp_info(0);
    const int pins = info->n_pins;
    for (const auto &c : cases) {
        sim::log_clear();
        EnableSpy::install(info, c.enable_result);
        // Four pins means indices 0 to 3, so pin 4 falls just outside the table.
        if (!c.enable_result)
            info->n_pins = 4;
        if (c.attach) {
            auto attach = sym<void (*)(phy_device *, ptp_clock_info *)>("vxpps", "vxpps_attach");
            // The attach returns nothing, but on_phy0() hands back the result of its callable, so
            // the lambda supplies a 0.
            on_phy0([&](phy_device *p) {
                attach(p, info);
                return 0;
            });
        } else {
            board->phy_config(0);
        }
        info->n_pins = pins;
        info->enable = EnableSpy::real;

        bool found = false;
        // Level 3 is the kernel's error level. The text has to follow a ": ", so a prefix before
        // it is required, and it must end the line.
        for (const auto &e : sim::log())
            found |= e.level == 3 && e.raw.ends_with(": " + c.message + "\n");
        EXPECT_TRUE(found) << c.message;
        if (!c.enable_result) {
            // With the short table the failure comes before the driver is asked, so the spy has
            // seen no request.
            EXPECT_TRUE(EnableSpy::requests.empty());
        }
        // Still attached: the accessors reach the clock.
        timespec64 ts{};
        EXPECT_EQ(on_phy0([&ts](phy_device *p) {
                      auto get = sym<int (*)(phy_device *, timespec64 *)>(
                          "vxpps", "lan8841_ptp_gettime64_phy");
                      return get(p, &ts);
                  }),
                  0);
    }
}

using SetFn = int (*)(phy_device *, const timespec64 *);
using AdjFn = int (*)(phy_device *, int64_t);
using GetFn = int (*)(phy_device *, timespec64 *);

TEST_F(Hooks, AccessorsReachTheAttachedClock)
{
    start();
    auto set = sym<SetFn>("vxpps", "lan8841_ptp_settime64_phy");
    auto adj = sym<AdjFn>("vxpps", "lan8841_ptp_adjtime_phy");
    auto get = sym<GetFn>("vxpps", "lan8841_ptp_gettime64_phy");
    const timespec64 t{1000, 5};
    timespec64 now{};

    EXPECT_EQ(on_phy0([&](phy_device *p) { return set(p, &t); }), 0);
    EXPECT_EQ(on_phy0([&](phy_device *p) { return adj(p, 250); }), 0);
    EXPECT_EQ(on_phy0([&](phy_device *p) { return get(p, &now); }), 0);
    // Only the seconds are compared, since the nanoseconds also hold the 250 ns step and the time
    // that passed between the calls.
    EXPECT_EQ(now.tv_sec, 1000);

    const auto &ops = board->phc_ops(0);
    // Two entries for three calls: reading the clock is not kept as an operation.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, vx::PhcOpKind::Set);
    // 1000 s and 5 ns make 1000000000005 ns, so both fields of the time must have reached the
    // clock.
    EXPECT_EQ(ops[0].value_ns, 1000 * sim::kNsPerSec + 5);
    EXPECT_EQ(ops[1].kind, vx::PhcOpKind::Step);
    EXPECT_EQ(ops[1].value_ns, 250);
    EXPECT_TRUE(board->phc_ops(1).empty());
}

TEST_F(Hooks, AccessorsReportMissingArgumentsPhyAndOperation)
{
    start();
    auto set = sym<SetFn>("vxpps", "lan8841_ptp_settime64_phy");
    auto adj = sym<AdjFn>("vxpps", "lan8841_ptp_adjtime_phy");
    auto get = sym<GetFn>("vxpps", "lan8841_ptp_gettime64_phy");
    ptp_clock_info *info = board->ptp_info(0);
    // A PHY that no driver attached, for the cases where the argument is valid but has no clock
    // behind it.
    phy_device *phantom = rec->phantom();
    timespec64 ts{1, 0};

    struct Case {
        const char *what;
        std::function<int(phy_device *)> call;
        int expected;
    };
    const Case cases[] = {
        {"set, null PHY", [&](phy_device *) { return set(nullptr, &ts); }, -EINVAL},
        {"set, null time", [&](phy_device *p) { return set(p, nullptr); }, -EINVAL},
        {"step, null PHY", [&](phy_device *) { return adj(nullptr, 1); }, -EINVAL},
        {"get, null PHY", [&](phy_device *) { return get(nullptr, &ts); }, -EINVAL},
        {"get, null time", [&](phy_device *p) { return get(p, nullptr); }, -EINVAL},
        {"set, PHY never attached", [&](phy_device *) { return set(phantom, &ts); }, -ENODEV},
        {"step, PHY never attached", [&](phy_device *) { return adj(phantom, 1); }, -ENODEV},
        {"get, PHY never attached", [&](phy_device *) { return get(phantom, &ts); }, -ENODEV},
    };
    for (const auto &c : cases)
        EXPECT_EQ(on_phy0(c.call), c.expected) << c.what;

    // Without the operation, and with the operation's own error.
    auto real_set = info->settime64;
    auto real_adj = info->adjtime;
    auto real_get = info->gettime64;
    // The clock is still found but lacks the operation, which must give -EOPNOTSUPP and not the
    // -ENODEV of an unknown PHY.
    info->settime64 = nullptr;
    info->adjtime = nullptr;
    info->gettime64 = nullptr;
    EXPECT_EQ(on_phy0([&](phy_device *p) { return set(p, &ts); }), -EOPNOTSUPP);
    EXPECT_EQ(on_phy0([&](phy_device *p) { return adj(p, 1); }), -EOPNOTSUPP);
    EXPECT_EQ(on_phy0([&](phy_device *p) { return get(p, &ts); }), -EOPNOTSUPP);
    // Each stub has an error of its own, so the checks show that the accessor returns the
    // operation's result unchanged and calls the right one.
    info->settime64 = [](ptp_clock_info *, const timespec64 *) { return -EIO; };
    info->adjtime = [](ptp_clock_info *, s64) { return -ERANGE; };
    info->gettime64 = [](ptp_clock_info *, timespec64 *) { return -ETIMEDOUT; };
    EXPECT_EQ(on_phy0([&](phy_device *p) { return set(p, &ts); }), -EIO);
    EXPECT_EQ(on_phy0([&](phy_device *p) { return adj(p, 1); }), -ERANGE);
    EXPECT_EQ(on_phy0([&](phy_device *p) { return get(p, &ts); }), -ETIMEDOUT);
    // Puts the driver's operations back before the hooks are detached and unloaded.
    info->settime64 = real_set;
    info->adjtime = real_adj;
    info->gettime64 = real_get;

    // A detached PHY is no longer found.
    auto detach = sym<void (*)(phy_device *)>("vxpps", "vxpps_detach");
    on_phy0([&](phy_device *p) {
        detach(p);
        return 0;
    });
    EXPECT_EQ(on_phy0([&](phy_device *p) { return adj(p, 1); }), -ENODEV);
}

TEST_F(Hooks, PhyWhoseDriverNeverAttachedIsNotFound)
{
    vx::BoardOptions opt;
    opt.phy_attach[1] = false;
    start(opt);
    auto adj = sym<AdjFn>("vxpps", "lan8841_ptp_adjtime_phy");
    phy_device *p = phy(1);
    EXPECT_EQ(in_process([=] { return adj(p, 1); }), -ENODEV);
    // Arming the pin is part of the attach, so without one pin 4 keeps whatever function it had.
    EXPECT_NE(board->ptp_info(1)->pin_config[4].func, PTP_PF_EXTTS);
    EXPECT_TRUE(board->phc_ops(1).empty());
}

TEST_F(Hooks, AttachWithoutMemoryStillArmsThePin)
{
    // The failure is set up after the board exists and before the hooks load, so it strikes during
    // the load and not while the board is being built.
    start({}, [] { sim::fail("kzalloc"); });  // the first PHY's clock record
    auto adj = sym<AdjFn>("vxpps", "lan8841_ptp_adjtime_phy");
    phy_device *p0 = phy(0), *p1 = phy(1);
    // Only PHY 0 lost its record; the failure does not spread to PHY 1, whose step succeeds.
    EXPECT_EQ(in_process([=] { return adj(p0, 1); }), -ENODEV);
    EXPECT_EQ(in_process([=] { return adj(p1, 1); }), 0);
    EXPECT_EQ(board->ptp_info(0)->pin_config[4].func, PTP_PF_EXTTS);
    // Captures need the armed pin but not the clock record, so the subscriber is called although
    // the accessors cannot find the clock.
    ASSERT_EQ(rec->subscribe(p0, 0), 0);
    next_edge();
    EXPECT_THAT(rec->blocks_for_port(0), ElementsAre(0));
}

// A PHY's clock used as its steering thread does: set, stepped and read
// three times over, each result kept.
struct Steering {
    static constexpr size_t kRounds = 3, kCalls = 3 * kRounds;
    SetFn set = sym<SetFn>("vxpps", "lan8841_ptp_settime64_phy");
    AdjFn adj = sym<AdjFn>("vxpps", "lan8841_ptp_adjtime_phy");
    GetFn get = sym<GetFn>("vxpps", "lan8841_ptp_gettime64_phy");
    std::shared_ptr<std::vector<int>> results = std::make_shared<std::vector<int>>();

    std::function<void()> run(phy_device *p) const
    {
        // Copies the symbols and the shared result list into the closure, so the body does not
        // depend on the Steering object it came from.
        return [p, set = set, adj = adj, get = get, results = results] {
            timespec64 ts{1000, 0};
            for (size_t i = 0; i < kRounds; i++) {
                results->push_back(set(p, &ts));
                results->push_back(adj(p, 100));
                results->push_back(get(p, &ts));
            }
        };
    }

    // Every call returned; every result up to the first `after` is
    // `before`, every one from it on `after`.
    void expect_switch(int before, int after) const
    {
        // The count comes first, because a call that never returned would leave a shorter list
        // that could still look well ordered.
        EXPECT_EQ(results->size(), kCalls) << "not every call returned";
        // Splits the results at the first `after`. With before 0 and after -ENODEV, four zeros and
        // then five -ENODEV pass, while a 0 following an -ENODEV fails. A list of one value alone
        // passes too, since the change may fall before the first call or after the last.
        auto at = std::find(results->begin(), results->end(), after);
        EXPECT_TRUE(std::all_of(results->begin(), at, [=](int r) { return r == before; }) &&
                    std::all_of(at, results->end(), [=](int r) { return r == after; }))
            << ::testing::PrintToString(*results);
    }
};

// The PHY's configuration arms pin 4 again, three times over.
std::function<void()> configuration(phy_device *p)
{
    // The symbol is resolved here, before the body starts, so the interleaved part holds nothing
    // but the calls under test.
    auto rearm = sym<void (*)(phy_device *)>("vxpps", "vxpps_rearm");
    return [p, rearm] {
        for (int i = 0; i < 3; i++)
            rearm(p);
    };
}

// Starts each body in a process context of its own at one instant, with
// `hardware` (if any) due then too, so that they meet; runs until all ended.
void together(vx::Board &b, const std::vector<std::function<void()>> &bodies,
              const std::function<void()> &hardware = {})
{
    auto tasks = std::make_shared<std::vector<std::shared_ptr<sim::Task>>>();
    // Spawning from one event makes all the bodies ready at the same instant, so the interleaving,
    // not the order of the spawns, decides how they meet.
    sim::at(b.now(), [=] {
        for (const auto &body : bodies)
            tasks->push_back(sim::spawn("together", body));
        if (hardware)
            hardware();
    });
    b.run_for(10 * sim::kNsPerMs);
    // If the event had not run, the list would be empty and the loop below would check nothing.
    EXPECT_EQ(tasks->size(), bodies.size()) << "not all started";
    for (const auto &t : *tasks)
        EXPECT_TRUE(sim::task_done(t));
}

// The PHY's driver unbinds while the steering thread sets, steps and reads
// its clock, its configuration re-arms the pin and a capture comes: the
// clock is reached until the hooks forget it, and never again after; the
// freed clock never is. The hooks forget it by the driver's managed
// release, or by vxpps_detach first.
TEST_F(Hooks, PhyUnboundWhileItsClockIsUsedAndACaptureComes)
{
    for (bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "detached, then released" : "released");
        for_each_seed([&] {
            ASSERT_EQ(rec->subscribe(phy(0), 0), 0);
            phy_device *p = phy(0);
            Steering steering;
            vx::Board &b = *board;
            together(b,
                     {steering.run(p), configuration(p), [&b, detach] { b.unbind_phy(0, detach); }},
                     [&b] { b.phy_capture_raw(0, 100, 0); });
            // The steering calls succeed until the hooks forget the clock, and from then on each
            // one must report that there is none.
            steering.expect_switch(0, -ENODEV);
            timespec64 ts{};
            EXPECT_EQ(in_process([&] { return steering.get(p, &ts); }), -ENODEV);
            // Each capture the driver handed over before it unbound, once.
            const auto &caps = b.phc_captures(0);
            // Whether the capture beats the unbind depends on the seed, so the expected number of
            // calls is taken from the captures the board marks as delivered.
            EXPECT_EQ(rec->count(), std::count_if(caps.begin(), caps.end(),
                                                  [](const auto &c) { return c.delivered; }));
        });
    }
}

// The PHY's driver binds while the steering thread sets, steps and reads
// its clock and its configuration re-arms the pin: no clock is found until
// the attach has recorded it, the attached one after.
TEST_F(Hooks, PhyBoundWhileItsClockIsUsedAndRearmed)
{
    for_each_seed([&] {
        phy_device *p = phy(0);
        vx::Board &b = *board;
        // start() leaves the PHY bound, so it is unbound first to give the steering thread a
        // stretch without a clock.
        b.unbind_phy(0);
        Steering steering;
        together(b, {steering.run(p), configuration(p), [&b] { b.bind_phy(0); }});
        // The reverse of the unbinding case: -ENODEV until the attach has recorded the clock, then
        // success without a gap.
        steering.expect_switch(-ENODEV, 0);
        timespec64 ts{};
        EXPECT_EQ(in_process([&] { return steering.get(p, &ts); }), 0);
        // The re-arming may run before or after the bind, but in each order pin 4 must end up as
        // an external timestamp input.
        EXPECT_EQ(b.phy_pin(0, 4).func, unsigned(PTP_PF_EXTTS));
    });
}

}  // namespace
