// Shared fixture of the vx_pps tests: one simulated board per test, the
// hooks and vx_pps loaded through it, and the log and accounting checked.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/platform_device.h>

#include "board.h"

namespace vxtest {

inline constexpr int kInfo = 6;
inline constexpr int kErr = 3;

class VxPps : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::on_violation([](const std::string &v) { ADD_FAILURE() << "violation: " << v; });
    }

    void TearDown() override
    {
        if (board) {
            if (sim::module_loaded("vx_pps")) {
                EXPECT_EQ(board->unload_vx_pps(), 0);
            }
            EXPECT_EQ(board->unload_hooks(), 0);
            EXPECT_THAT(sim::leaks(), ::testing::IsEmpty());
        }
        sim::fail_clear();
    }

    vx::Board &make(const vx::BoardOptions &opt = {})
    {
        board = std::make_unique<vx::Board>(opt);
        EXPECT_EQ(board->load_hooks(), 0) << board->last_error();
        return *board;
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
            bool match = t == line ||
                         (t.size() > line.size() + 2 && t.ends_with(line) &&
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
                ADD_FAILURE() << "missing or out of order: " << w << "\ncalls: "
                              << ::testing::PrintToString(got);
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
};

} // namespace vxtest
