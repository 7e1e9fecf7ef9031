// Shared fixture of the vx_pps tests: one simulated board per test, the
// hooks and vx_pps loaded through it, and the log and accounting checked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/platform_device.h>

#include "board.h"
#include "module_symbol.h"
#include "replay.h"
#include "seeds.h"

namespace vxtest {

inline constexpr int kInfo = 6;
inline constexpr int kErr = 3;
// Seeds each race test runs by default (VX_SEEDS=k overrides, VX_SEED=n runs one).
inline constexpr int kRaceSeeds = 40;

// An object of the loaded vx_pps.
template <class T> T &sym(const char *name)
{
    return *sym<T>("vx_pps", name);
}

class VxPps : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::on_violation([](const std::string &v) { ADD_FAILURE() << "violation: " << v; });
    }

    void TearDown() override
    {
        unload_board();
        sim::fail_clear();
        // A line without its newline stays unseen by log readers until
        // something else is logged.
        for (const auto &e : sim::log())
            EXPECT_TRUE(e.raw.ends_with("\n")) << "logged without a newline: \"" << e.raw << "\"";
    }

    // ---- race tests: one scenario under many interleavings ----
    // Runs body once per seed, each time on a fresh board (opt) with the
    // hooks loaded and the interleaving mode on (sim::interleave): any
    // context may be switched in at any kernel call, hardware events due now
    // may come in the middle of any context, interrupt handlers and timers
    // run beside the others. After the body vx_pps and the hooks are unloaded
    // (still interleaved) and nothing may leak. The first seed that fails
    // stops the loop and is printed with the command that replays it alone,
    // also in a second pass of a test whose first pass failed.
    //
    //   TEST_F(VxPps, UnbindWhileCapturing)
    //   {
    //       for_each_seed([&](vx::Board &b) {
    //           ASSERT_EQ(load(), 0);
    //           b.run_for(vx::sec(2));
    //           // due now: the capture comes at some kernel call of the unbind
    //           sim::at(b.now(), [&b] { b.phy_capture_raw(0, 2, 0); });
    //           EXPECT_EQ(sim::unbind(&timing_device()->dev), 0);
    //       });
    //   }
    //
    // VX_SEED=<n> runs seed n only, VX_SEEDS=<k> seeds 1..k (default: seeds).
    void for_each_seed(const std::function<void(vx::Board &)> &body,
                       const vx::BoardOptions &opt = {}, int seeds = kRaceSeeds)
    {
        run_interleaved(
            seeds,
            [&] {
                unload_board();
                board.reset();
                make(opt);
            },
            [&] { body(*board); }, [&] { unload_board(); });
    }

    // VX_INTERLEAVE=<seed> runs every test of the suite interleaved.
    vx::Board &make(const vx::BoardOptions &opt = {})
    {
        board = std::make_unique<vx::Board>(opt);
        EXPECT_EQ(board->load_hooks(), 0) << board->last_error();
        if (const char *seed = std::getenv("VX_INTERLEAVE"); seed && *seed) {
            const uint64_t s = std::strtoull(seed, nullptr, 0);
            sim::interleave(s, replay_command(s, "VX_INTERLEAVE"));
        }
        return *board;
    }

    // The receiver sends nothing, for good: the test feeds the UART itself.
    static void silence_receiver(vx::Board &b)
    {
        b.gnss().add_fault({vx::FaultKind::Silence, 0, std::numeric_limits<int64_t>::max(), {}});
    }

    // Loads vx_pps; the log then holds only what the load wrote.
    int load()
    {
        sim::log_clear();
        return board->load_vx_pps();
    }

    static std::vector<std::string> texts(int level = -1)
    {
        std::vector<std::string> v;
        for (const auto &e : sim::log())
            if (level < 0 || e.level == level)
                v.push_back(e.text);
        return v;
    }

    // Index of the first entry printed exactly as text and a newline (or,
    // for device messages, ending in ": " + text + newline) at or after
    // from; -1 when absent.
    static int find(std::string_view text, int level = -1, int from = 0)
    {
        auto log = sim::log();
        const std::string line = std::string(text) + "\n";
        for (int i = from; i < int(log.size()); i++) {
            const auto &t = log[i].raw;
            bool match = t == line || (t.size() > line.size() + 2 && t.ends_with(line) &&
                                       t.substr(t.size() - line.size() - 2, 2) == ": ");
            if (match && (level < 0 || log[i].level == level))
                return i;
        }
        return -1;
    }

    static int count(std::string_view text)
    {
        int n = 0;
        for (int i = find(text); i >= 0; i = find(text, -1, i + 1))
            n++;
        return n;
    }

    // Every text appears, at the level, in this order.
    static void expect_in_order(const std::vector<std::string> &want, int level = kInfo)
    {
        int at = 0;
        for (const auto &w : want) {
            int i = find(w, level, at);
            EXPECT_GE(i, 0) << "missing or out of order: \"" << w << "\"\nlog:\n"
                            << ::testing::PrintToString(texts());
            if (i >= 0)
                at = i + 1;
        }
    }

    // The kernel calls recorded since sim::record_calls(true), as
    // "call@module".
    static std::vector<std::string> calls()
    {
        std::vector<std::string> v;
        for (const auto &c : sim::calls())
            v.push_back(c.name + "@" + c.module);
        return v;
    }

    // The recorded calls hold want in this order (others may come between).
    static void expect_calls_in_order(const std::vector<std::string> &want)
    {
        auto got = calls();
        auto at = got.begin();
        for (const auto &w : want) {
            at = std::find(at, got.end(), w);
            if (at == got.end()) {
                ADD_FAILURE() << "missing or out of order: " << w
                              << "\ncalls: " << ::testing::PrintToString(got);
                return;
            }
            ++at;
        }
    }

    static bool thread_exists(const std::string &name)
    {
        auto r = sim::resources();
        return std::any_of(r.begin(), r.end(),
                           [&](const std::string &s) { return s.find(name) != std::string::npos; });
    }

    // Unbinds or binds dev from a process context of its own, as a write
    // to the driver's unbind or bind file would.
    int driver_core(device *dev, bool bind)
    {
        auto rc = std::make_shared<int>(1);
        auto task = sim::spawn(bind ? "bind" : "unbind",
                               [=] { *rc = bind ? sim::bind(dev) : sim::unbind(dev); });
        for (int i = 0; i < 100 && !sim::task_done(task); i++)
            board->run_for(sim::kNsPerMs);
        EXPECT_TRUE(sim::task_done(task));
        return *rc;
    }

    platform_device *timing_device() const
    {
        sim::OfNode *n = sim::of_find("timing");
        return n ? sim::platform_device_of(*n) : nullptr;
    }

    bool timing_bound() const
    {
        platform_device *p = timing_device();
        return p && sim::bound(&p->dev);
    }

    std::unique_ptr<vx::Board> board;

private:
    void unload_board()
    {
        if (!board)
            return;
        if (sim::module_loaded("vx_pps")) {
            EXPECT_EQ(board->unload_vx_pps(), 0);
        }
        EXPECT_EQ(board->unload_hooks(), 0);
        EXPECT_THAT(sim::leaks(), ::testing::IsEmpty());
    }
};

}  // namespace vxtest
