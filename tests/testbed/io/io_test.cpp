// Files, sysfs, serial delivery and freed memory as a driver meets them in
// the kernel, and the driver bugs the emulation shows there: one small
// module per bug class, built with the bug and without it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "module_symbol.h"
#include "sim.h"
#include <vxsim/kapi.h>

namespace {

using sim::kNsPerMs;
using sim::kNsPerSec;

std::string joined(const std::vector<std::string> &v)
{
    std::string out;
    for (const std::string &s : v)
        out += "  " + s + "\n";
    return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizer = true;  // it stops the program at a write after free itself
#else
constexpr bool kSanitizer = false;
#endif

using vxtest::sym;

class Io : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::reset();
        sim::on_violation([this](const std::string &m) {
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
        const char *name;
        const char *dev;
        unsigned events;
        int64_t timeout_ns;
        int64_t write_at;   // a writer task leaves a message then (-1: never; 0: before the poll)
        int64_t signal_at;  // -1: no signal
        int result;
        int64_t returns_at;
    } cases[] = {
        {"woken by the write", "box", EPOLLIN | EPOLLRDNORM, 5 * kNsPerSec, kNsPerSec, -1,
         EPOLLIN | EPOLLRDNORM, kNsPerSec},
        {"no time-out", "box", EPOLLIN, -1, kNsPerSec, -1, EPOLLIN, kNsPerSec},
        {"ready at once", "box", EPOLLIN, 5 * kNsPerSec, 0, -1, EPOLLIN, 0},
        {"only what is asked", "box", EPOLLOUT, 5 * kNsPerSec, -1, -1, EPOLLOUT, 0},
        {"time-out", "box", EPOLLIN, 2 * kNsPerSec, -1, -1, 0, 2 * kNsPerSec},
        {"no wait", "box", EPOLLIN, 0, -1, -1, 0, 0},
        {"signal", "box", EPOLLIN, -1, -1, kNsPerSec, -EINTR, kNsPerSec},
        {"no poll operation", "box_nopoll", EPOLLIN | EPOLLPRI, -1, -1, -1, EPOLLIN, 0},
        {"no poll operation, nothing it has", "box_nopoll", EPOLLPRI, kNsPerSec, -1, -1, 0,
         kNsPerSec},
    };
    for (const Case &c : cases) {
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
            sim::at(c.write_at,
                    [&] { task = sim::spawn("writer", [&] { writer->write("hi", 2); }); });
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

// ---- signals: what user space sees of a driver's -ERESTARTSYS ----

TEST_F(Io, SignalEndsABlockedCallWithEintrOrRestartsIt)
{
    struct Case {
        const char *name;
        bool poll;
        sim::Handler handler;
        int64_t write_at;  // at the signal's instant: right after it, before the reader runs
        long result;
        int64_t returns_at;
    } cases[] = {
        {"read, handler", false, sim::Handler::Interrupt, 2 * kNsPerSec, -EINTR, kNsPerSec},
        {"read, SA_RESTART handler", false, sim::Handler::Restart, 2 * kNsPerSec, 2, 2 * kNsPerSec},
        {"poll, SA_RESTART handler", true, sim::Handler::Restart, 2 * kNsPerSec, -EINTR, kNsPerSec},
        // The kernel checks the condition before the pending signal.
        {"read, message with the signal", false, sim::Handler::Interrupt, kNsPerSec, 2, kNsPerSec},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        ASSERT_EQ(sim::insmod("emio_poll"), 0);
        auto f = sim::dev_open("/dev/box", O_RDWR);
        auto writer = sim::dev_open("/dev/box", O_WRONLY);
        long result = 0;
        int64_t at = -1;
        char buf[8];
        auto task = sim::spawn("reader", [&] {
            result = c.poll ? f->poll(EPOLLIN, -1) : f->read(buf, sizeof(buf));
            at = sim::now_ns();
        });
        // One task signals, then writes when both come at once: the reader
        // runs after both.
        sim::at(kNsPerSec, [&] {
            sim::spawn("signaller", [&] {
                sim::signal(task, c.handler);
                if (c.write_at == kNsPerSec)
                    writer->write("hi", 2);
            });
        });
        if (c.write_at != kNsPerSec)
            sim::at(c.write_at, [&] { sim::spawn("writer", [&] { writer->write("hi", 2); }); });
        sim::run_for(3 * kNsPerSec);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(at, c.returns_at);
        f->close();
        writer->close();
    }
}

// ---- time-outs and sysfs sizes as in 6.6 ----

TEST_F(Io, NegativeTimeOutsReturnAtOnceAndAreReported)
{
    struct Case {
        const char *fn;
        long timeout;
        long result;
        int64_t returns_at;
        const char *logged;  // at error level, or null
    } cases[] = {
        {"emio_wait", -5, 0, 0, "schedule_timeout: wrong timeout value fffffffffffffffb"},
        {"emio_sleep", -1, 0, 0, "schedule_timeout: wrong timeout value ffffffffffffffff"},
        {"emio_wait", 5, 0, 20 * kNsPerMs, nullptr},
        {"emio_sleep", 5, 0, 20 * kNsPerMs, nullptr},
    };
    expect_violations_ = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.timeout));
        sim::reset();
        ASSERT_EQ(sim::insmod("emio_wait"), 0);
        long r = -1;
        sim::call("test", [&] { r = sym<long(long)>("emio_wait", c.fn)(c.timeout); });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(sim::now_ns(), c.returns_at);
        if (c.logged) {
            EXPECT_TRUE(sim::log_contains(c.logged, LOGLEVEL_ERR));
            ASSERT_EQ(sim::violations().size(), 1u);
            EXPECT_NE(sim::violations()[0].find(c.logged), std::string::npos);
        } else {
            EXPECT_TRUE(sim::violations().empty()) << joined(sim::violations());
        }
    }
}

TEST_F(Io, SysfsStoreTakesAPageAndShowGivesOneByteLess)
{
    ASSERT_EQ(sim::insmod("emio_sysfs"), 0);
    // printk names a static function as the kernel does
    bool named = false;
    for (const sim::LogEntry &e : sim::log())
        named |= e.text.rfind("emio: table_show [emio_sysfs] shows table_show+0x0/0x", 0) == 0 &&
                 e.text.ends_with(" [emio_sysfs]");
    EXPECT_TRUE(named);
    auto count = sym<size_t>("emio_sysfs", "emio_stored_count");
    auto terminated = sym<int>("emio_sysfs", "emio_stored_terminated");
    struct Case {
        size_t len;
        long result;
    } cases[] = {{1, 1},
                 {PAGE_SIZE - 1, long(PAGE_SIZE) - 1},
                 {PAGE_SIZE, long(PAGE_SIZE)},
                 {PAGE_SIZE + 1, -E2BIG}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        *count = 0;
        *terminated = 0;
        EXPECT_EQ(sim::sysfs_write("/sys/kernel/emio/input", std::string(c.len, '7')), c.result);
        EXPECT_EQ(*count, c.result > 0 ? c.len : 0);
        EXPECT_EQ(*terminated, c.result > 0);
    }
    sim::SysfsResult r = sim::sysfs_read("/sys/kernel/emio/table");
    EXPECT_EQ(r.rc,
              long(PAGE_SIZE) - 1);  // what scnprintf into the page leaves: the last newline is cut
    EXPECT_EQ(r.text, std::string(2047, 'r') + "\n" + std::string(2047, 'r'));
}

// Interleaved, an expired timer waits in the softirq context's queue until
// that context runs; freeing its object meanwhile must stop it there too,
// not leave the softirq to call through freed memory.
struct Expiring {
    timer_list timer;
    int armed;
};
int g_expired = 0;

void expiring_fn(timer_list *t)
{
    Expiring *e = from_timer(e, t, timer);
    g_expired += e->armed;
}

TEST_F(Io, KfreeStopsAnExpiredTimerTheSoftirqHasNotRunYet)
{
    expect_violations_ = true;
    int queued = 0;
    for (uint64_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE(seed);
        sim::reset();
        sim::interleave(seed);
        g_expired = 0;
        sim::call("test", [&queued] {
            auto *e = static_cast<Expiring *>(kzalloc(sizeof(Expiring), GFP_KERNEL));
            e->armed = 1;
            timer_setup(&e->timer, expiring_fn, 0);
            mod_timer(&e->timer, jiffies);  // due now: it may come in at any call below
            for (int i = 0; i < 64; i++)
                (void)ktime_get();
            queued += e->timer.__vx_ev == 0 && !g_expired;  // fired, not run yet
            kfree(e);
        });
        sim::run_for(kNsPerSec);
        bool reported = false;
        for (const std::string &v : sim::violations())
            reported |= v.find("it still holds an armed timer") != std::string::npos;
        EXPECT_EQ(g_expired + reported, 1) << joined(sim::violations());
    }
    EXPECT_GT(queued, 0);  // some seeds freed it while it waited for the softirq
}

void expiring_free_fn(timer_list *t)
{
    Expiring *e = from_timer(e, t, timer);
    g_expired += e->armed;
    kfree(e);
}

// A one-shot timer that frees its own object is a correct pattern: nothing
// may touch the timer after its function returns.
TEST_F(Io, ATimerMayFreeItsOwnObject)
{
    for (bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved" : "one context at a time");
        sim::reset();
        if (interleaved)
            sim::interleave(1);
        g_expired = 0;
        sim::call("test", [] {
            auto *e = static_cast<Expiring *>(kzalloc(sizeof(Expiring), GFP_KERNEL));
            e->armed = 1;
            timer_setup(&e->timer, expiring_free_fn, 0);
            mod_timer(&e->timer, jiffies + 1);
        });
        sim::run_for(kNsPerSec);
        EXPECT_EQ(g_expired, 1);
        EXPECT_TRUE(sim::violations().empty()) << joined(sim::violations());
    }
}

// ---- driver bugs: each module with its bug is reported, without it runs clean ----

struct ModuleRun {
    std::string module;
    std::vector<std::string> found;  // what the scenario saw go wrong
    vx::Board *board;
};

struct BugClass {
    const char *name;
    const char *module;  // built as <module> and, with the bug, <module>_bug
    std::function<void(ModuleRun &)> scenario;
    const char *report;     // part of what shows the bug
    bool sanitizer = true;  // the row runs in the sanitizer build too
    bool board = false;     // on the simulated board
};

TEST_F(Io, EachBugClassIsReportedAndTheSameModuleWithoutItRunsClean)
{
    auto session = [](int what, const char *end) {
        return [what, end](ModuleRun &r) {
            sim::call("test", [&] {
                void *s = sym<void *(int)>(r.module, "emio_session_start")(what);
                sym<void(void *)>(r.module, end)(s);
            });
            sim::run_for(2 * kNsPerSec);  // past the session's time-out
        };
    };
    const BugClass classes[] = {
        {"poll without poll_wait", "emio_poll",
         [](ModuleRun &) {
             auto f = sim::dev_open("/dev/box", O_RDWR);
             sim::at(kNsPerSec, [f] { sim::spawn("writer", [f] { f->write("hi", 2); }); });
             EXPECT_EQ(f->poll(EPOLLIN, 3 * kNsPerSec), EPOLLIN);
             f->close();
         },
         "poll of /dev/box by box_poll+0x0/"},
        {"kfree with an armed timer", "emio_free", session(0, "emio_session_end"),
         "it still holds an armed timer (session_timeout+0x0/"},
        {"kfree with pending work", "emio_free", session(1, "emio_session_end"),
         "it still holds pending work (session_flush+0x0/"},
        {"write after kfree", "emio_free", session(2, "emio_session_close"),
         "written after it was freed", false},
        {"show counting a full page", "emio_sysfs",
         [](ModuleRun &) {
             sim::SysfsResult r = sim::sysfs_read("/sys/kernel/emio/table");
             EXPECT_EQ(r.rc, long(PAGE_SIZE) - 1);
             EXPECT_EQ(r.text.size(), PAGE_SIZE - 1);
         },
         "fill_read_buffer: table_show+0x0/"},
        {"-ERESTARTSYS with no signal", "emio_wait",
         [](ModuleRun &run) {
             auto f = sim::dev_open("/dev/waiter", O_RDONLY);
             char c;
             long r = f->read(&c, 1);
             if (r != -ETIMEDOUT)
                 run.found.push_back("read gave " + std::to_string(r));
             f->close();
         },
         "read of /dev/waiter returned -512 with no signal pending: user space sees error 512"},
        {"one line per receive call", "emio_lines",
         [](ModuleRun &run) {
             run.board->run_for(3 * kNsPerSec);  // default delivery: pieces cut at random points
             std::string sent;
             for (const vx::UartWrite &w : run.board->uart_rx())
                 sent += w.text();
             auto lines = sym<char[128]>(run.module, "emio_lines");
             int n = *sym<int>(run.module, "emio_line_count");
             EXPECT_GT(n, 10);
             std::string got;
             for (int i = 0; i < n; i++) {
                 got += lines[i];
                 if (got.back() != '\n' || sent.compare(0, got.size(), got) != 0) {
                     run.found.push_back("broken line: \"" + std::string(lines[i]) + "\"");
                     break;
                 }
             }
         },
         "broken line", true, true},
    };
    expect_violations_ = true;
    for (const BugClass &c : classes) {
        if (kSanitizer && !c.sanitizer)
            continue;
        for (bool bug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bug ? ", with the bug" : ", without it"));
            sim::reset();
            std::unique_ptr<vx::Board> board = c.board ? std::make_unique<vx::Board>() : nullptr;
            ModuleRun run{std::string(c.module) + (bug ? "_bug" : ""), {}, board.get()};
            ASSERT_EQ(sim::insmod(run.module), 0);
            c.scenario(run);
            EXPECT_EQ(sim::rmmod(run.module), 0);
            std::vector<std::string> found = run.found;
            for (const std::string &v : sim::violations())
                found.push_back(v);
            if (!bug) {
                EXPECT_TRUE(found.empty()) << joined(found);
                continue;
            }
            bool reported = false;
            for (const std::string &v : found)
                reported |= v.find(c.report) != std::string::npos;
            EXPECT_TRUE(reported) << "expected \"" << c.report << "\" in:\n" << joined(found);
        }
    }
}

}  // namespace
