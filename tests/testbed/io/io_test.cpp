// Files, sysfs, serial delivery and freed memory as a driver meets them in
// the kernel, and the driver bugs the emulation shows there: one small
// module per bug class, built with the bug and without it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "sim.h"
#include <vxsim/kapi.h>

namespace {

using sim::kNsPerMs;
using sim::kNsPerSec;

std::string joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v)
        out += "  " + s + "\n";
    return out;
}

class Io : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::reset();
        sim::on_violation([this](const std::string& m) {
            if (!expect_violations_)
                ADD_FAILURE() << "kernel emulation violation: " << m;
        });
    }

    void TearDown() override
    {
        sim::on_violation(nullptr);
        sim::reset();
    }

    bool expect_violations_ = false;
};

// ---- poll ----

TEST_F(Io, PollWaitsOnTheDriversQueuesUntilReadyTimedOutOrSignalled)
{
    struct Case {
        const char* name;
        const char* dev;
        unsigned events;
        int64_t timeout_ns;
        int64_t write_at;   // a writer task leaves a message then (-1: never; 0: before the poll)
        int64_t signal_at;  // -1: no signal
        int result;
        int64_t returns_at;
    } cases[] = {
        {"woken by the write", "box", EPOLLIN | EPOLLRDNORM, 5 * kNsPerSec, kNsPerSec, -1, EPOLLIN | EPOLLRDNORM, kNsPerSec},
        {"no time-out", "box", EPOLLIN, -1, kNsPerSec, -1, EPOLLIN, kNsPerSec},
        {"ready at once", "box", EPOLLIN, 5 * kNsPerSec, 0, -1, EPOLLIN, 0},
        {"only what is asked", "box", EPOLLOUT, 5 * kNsPerSec, -1, -1, EPOLLOUT, 0},
        {"time-out", "box", EPOLLIN, 2 * kNsPerSec, -1, -1, 0, 2 * kNsPerSec},
        {"no wait", "box", EPOLLIN, 0, -1, -1, 0, 0},
        {"signal", "box", EPOLLIN, -1, -1, kNsPerSec, -EINTR, kNsPerSec},
        {"no poll operation", "box_nopoll", EPOLLIN | EPOLLPRI, -1, -1, -1, EPOLLIN, 0},
        {"no poll operation, nothing it has", "box_nopoll", EPOLLPRI, kNsPerSec, -1, -1, 0, kNsPerSec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        ASSERT_EQ(sim::insmod("emio_poll"), 0);
        auto f = sim::dev_open(std::string("/dev/") + c.dev, O_RDWR);
        auto writer = sim::dev_open("/dev/box", O_WRONLY);
        ASSERT_TRUE(f && writer);
        std::shared_ptr<sim::Task> task;
        if (c.write_at == 0)
            writer->write("hi", 2);
        else if (c.write_at > 0)
            sim::at(c.write_at, [&] { task = sim::spawn("writer", [&] { writer->write("hi", 2); }); });
        if (c.signal_at >= 0)
            sim::at(c.signal_at, [] { sim::signal_main(); });
        EXPECT_EQ(f->poll(c.events, c.timeout_ns), c.result);
        EXPECT_EQ(sim::now_ns(), c.returns_at);
        // the poll's waiters are gone from the queue: a later wake-up finds none
        EXPECT_EQ(writer->write("again", 5), 5);
        f->close();
        writer->close();
        EXPECT_EQ(sim::rmmod("emio_poll"), 0);
    }
}

// ---- driver bugs: each module with its bug is reported, without it runs clean ----

struct BugClass {
    const char* name;
    const char* module;  // built as <module> and, with the bug, <module>_bug
    std::function<void()> scenario;
    const char* report;  // part of what the emulation reports with the bug
};

TEST_F(Io, EachBugClassIsReportedAndTheSameModuleWithoutItRunsClean)
{
    const BugClass classes[] = {
        {"poll without poll_wait", "emio_poll",
         [] {
             auto f = sim::dev_open("/dev/box", O_RDWR);
             sim::at(kNsPerSec, [f] { sim::spawn("writer", [f] { f->write("hi", 2); }); });
             EXPECT_EQ(f->poll(EPOLLIN, 3 * kNsPerSec), EPOLLIN);
             f->close();
         },
         "handed no wait queue to poll_wait"},
    };
    expect_violations_ = true;
    for (const BugClass& c : classes) {
        for (bool bug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bug ? ", with the bug" : ", without it"));
            sim::reset();
            std::string module = std::string(c.module) + (bug ? "_bug" : "");
            ASSERT_EQ(sim::insmod(module), 0);
            c.scenario();
            EXPECT_EQ(sim::rmmod(module), 0);
            std::vector<std::string> found = sim::violations();
            if (!bug) {
                EXPECT_TRUE(found.empty()) << joined(found);
                continue;
            }
            bool reported = false;
            for (const std::string& v : found)
                reported |= v.find(c.report) != std::string::npos;
            EXPECT_TRUE(reported) << "expected \"" << c.report << "\" in:\n" << joined(found);
        }
    }
}

}  // namespace
