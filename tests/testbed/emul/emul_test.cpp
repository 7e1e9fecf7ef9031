// The kernel emulation, driven through the emtest modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <elf.h>
#include <unistd.h>

#include "module_symbol.h"
#include "sim.h"
#include <vxsim/kapi.h>

namespace {

using sim::kNsPerMs;
using sim::kNsPerSec;

// Substring match, so a test can name the telling part of a report and leave out addresses or
// offsets that vary. An empty list gives false, which makes EXPECT_FALSE(contains(...)) hold when
// nothing was recorded at all.
bool contains(const std::vector<std::string> &v, const std::string &part)
{
    for (const std::string &s : v)
        if (s.find(part) != std::string::npos)
            return true;
    return false;
}

// Formats a list for a failure message, one entry to a line and indented by two spaces; an empty
// list gives an empty string.
std::string joined(const std::vector<std::string> &v)
{
    std::string out;
    for (const std::string &s : v)
        out += "  " + s + "\n";
    return out;
}

class Emul : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before the hook goes in, so that the test starts at virtual time 0 and is not
        // blamed for what an earlier test left behind.
        sim::reset();
        // The hook reads expect_violations_ at the moment of each report, so a test can run its
        // clean half first and set the flag just before the misuse.
        sim::on_violation([this](const std::string &m) {
            if (!expect_violations_)
                ADD_FAILURE() << "kernel emulation violation: " << m;
        });
    }

    void TearDown() override
    {
        // The hook holds this fixture's address, so it is taken out before the reset and before
        // the fixture is destroyed.
        sim::on_violation(nullptr);
        sim::reset();
    }

    // ASSERT_EQ in a helper leaves only the helper: after a failed insmod the calling test is
    // marked failed but goes on to its next line.
    void load() { ASSERT_EQ(sim::insmod("emtest"), 0); }

    // The caller supplies the function type and nothing here checks it against the module, so F
    // must match the definition in emtest exactly. Tests that unload and load again look the
    // symbol up anew.
    template <typename F> F *sym(const char *name) { return vxtest::sym<F>("emtest", name); }

    bool expect_violations_ = false;
};

// ---- kfifo ----

// A kfifo shared without a lock: a take between the pieces of a post's
// copy gets a record torn between two posts, in some interleaving.
TEST_F(Emul, UnlockedKfifoTearsARecordInSomeInterleaving)
{
    // Each of the 20 seeds picks another interleaving and runs 20 rounds, 400 in all. In round v,
    // 2v is posted alone, then a taker and the post of 2v+1 are let loose together.
    load();
    int r = -1;
    sim::call("alloc", [&] { r = sym<int()>("emt_box_alloc")(); });
    ASSERT_EQ(r, 0);
    auto post = sym<void(uint64_t)>("emt_box_post");
    auto take = sym<int(uint64_t *, uint64_t *)>("emt_box_take");
    // Counters are shared pointers because the tasks capture by copy and run later, from the
    // scheduled callback, not in this scope.
    auto torn = std::make_shared<int>(0);
    auto whole = std::make_shared<int>(0);
    for (uint64_t seed = 1; seed <= 20; seed++) {
        sim::interleave(seed);
        for (uint64_t v = 1; v <= 20; v++) {
            sim::call("post", [&] { post(2 * v); });
            // a taker and the next post, started together
            sim::at(sim::now_ns(), [=] {
                sim::spawn("taker", [=] {
                    uint64_t first = 0, last = 0;
                    // A record counts as whole when its first and last words agree. A take that
                    // found nothing gives 0 and counts as neither.
                    if (take(&first, &last))
                        ++*(first == last ? whole : torn);
                });
                sim::spawn("poster", [=] { post(2 * v + 1); });
            });
            // Both tasks must be done before the next round posts, or records of different rounds
            // would mix.
            sim::settle();
        }
        sim::interleave_off();
    }
    // Both outcomes are required: no whole record would mean the box does not work at all, and no
    // torn one that the interleaving never cut into a copy.
    EXPECT_GT(*whole, 0);
    EXPECT_GT(*torn, 0);
    sim::call("free", [&] { sym<void()>("emt_box_free")(); });
}

// A request is rounded up, so 3 gives 4 and 4097 gives 8192. Requests of 0 and 1 are refused, and
// the fifo then reports size 1, because the size is the mask plus one and the mask is 0.
TEST_F(Emul, KfifoSizeIsRoundedUpToAPowerOfTwo)
{
    load();
    auto alloc = sym<int(unsigned)>("emt_fifo_alloc");
    auto fifo_free = sym<void()>("emt_fifo_free");
    auto stat = sym<void(unsigned *)>("emt_fifo_stat");
    struct Case {
        unsigned request;
        int result;
        unsigned size;
    } cases[] = {{0, -EINVAL, 1}, {1, -EINVAL, 1}, {2, 0, 2},      {3, 0, 4},
                 {100, 0, 128},   {4096, 0, 4096}, {4097, 0, 8192}};
    for (const Case &c : cases) {
        EXPECT_EQ(alloc(c.request), c.result) << c.request;
        unsigned st[7];
        stat(st);
        EXPECT_EQ(st[2], c.size) << c.request;
        EXPECT_EQ(st[1], c.size) << "avail of an empty fifo, request " << c.request;
        // Called after the refused requests too, so freeing a fifo whose allocation failed has to
        // be harmless.
        fifo_free();
    }
}

// The slots of st used here are: 0 the fill level, 1 the room left, 3 empty, 4 full, 5 and 6 the
// two running counters.
TEST_F(Emul, KfifoKeepsFreeRunningCountersAndStoresWhatFits)
{
    load();
    auto alloc = sym<int(unsigned)>("emt_fifo_alloc");
    auto in = sym<unsigned(const uint8_t *, unsigned)>("emt_fifo_in");
    auto out = sym<unsigned(uint8_t *, unsigned)>("emt_fifo_out");
    auto peek = sym<unsigned(uint8_t *, unsigned)>("emt_fifo_peek");
    auto stat = sym<void(unsigned *)>("emt_fifo_stat");
    auto skip = sym<void()>("emt_fifo_skip");
    auto reset = sym<void()>("emt_fifo_reset");
    auto fifo_free = sym<void()>("emt_fifo_free");
    // A size of 8 is small enough that the second five-byte write overflows it: 5 + 5 is 10, so 3
    // bytes are taken and "ij" is dropped.
    ASSERT_EQ(alloc(8), 0);
    unsigned st[7];

    EXPECT_EQ(in(reinterpret_cast<const uint8_t *>("abcde"), 5), 5u);
    EXPECT_EQ(in(reinterpret_cast<const uint8_t *>("fghij"), 5), 3u);  // only what fits
    stat(st);
    EXPECT_EQ(st[0], 8u);
    EXPECT_EQ(st[1], 0u);
    EXPECT_EQ(st[4], 1u);
    uint8_t buf[16] = {};
    // peek must not consume: the out() that follows starts again at 'a'.
    EXPECT_EQ(peek(buf, 3), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "abc");
    EXPECT_EQ(out(buf, 6), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 6), "abcdef");
    skip();  // drops one element: 'g'
    // Of the eight bytes stored, six were read and one skipped, so a request for 16 gets just the
    // last one.
    EXPECT_EQ(out(buf, 16), 1u);
    EXPECT_EQ(buf[0], 'h');
    stat(st);
    EXPECT_EQ(st[3], 1u);
    EXPECT_EQ(st[5], 8u);  // counters run on, they are not indexes
    EXPECT_EQ(st[6], 8u);

    // wrap across the end of the buffer many times
    std::string all;
    for (int i = 0; i < 100; i++) {
        // First and last byte run through cycles of 10 and 7, so neighbouring chunks differ and
        // bytes left over from the previous round would fail the compare.
        uint8_t chunk[5] = {uint8_t('0' + i % 10), 'x', 'y', 'z', uint8_t('0' + i % 7)};
        ASSERT_EQ(in(chunk, 5), 5u);
        uint8_t got[5];
        ASSERT_EQ(out(got, 5), 5u);
        ASSERT_EQ(std::memcmp(chunk, got, 5), 0) << i;
    }
    stat(st);
    // 8 bytes from the first part plus 100 chunks of 5 make 508, far beyond the buffer's 8, while
    // the fill level is back at 0.
    EXPECT_EQ(st[5], 508u);
    EXPECT_EQ(st[0], 0u);
    in(reinterpret_cast<const uint8_t *>("abc"), 3);
    // Unlike reading the fifo empty, a reset also puts the counter back to 0.
    reset();
    stat(st);
    EXPECT_EQ(st[0], 0u);
    EXPECT_EQ(st[5], 0u);
    fifo_free();
    EXPECT_TRUE(sim::leaks().empty());
}

// ---- workqueues ----

TEST_F(Emul, OrderedWorkqueueRunsItemsInQueueOrderAndReportsPending)
{
    load();
    ASSERT_EQ(sym<int()>("emt_wq_setup")(), 0);
    auto queue = sym<bool(int)>("emt_wq_queue");
    auto order = sym<const char *()>("emt_wq_order");
    // Each item adds its own letter to the order string: 0 gives A, 1 gives B and 2 gives C, so
    // queueing 2, 0, 1 must read CAB.
    EXPECT_TRUE(queue(2));
    EXPECT_TRUE(queue(0));
    EXPECT_TRUE(queue(1));
    // Refused because item 0 has not started yet; the string below shows one A, so the second
    // request added no run.
    EXPECT_FALSE(queue(0));  // already pending
    sim::run_for(100 * kNsPerMs);
    EXPECT_STREQ(order(), "CAB");
    EXPECT_TRUE(queue(0));  // runs again once it has started
    sim::run_for(100 * kNsPerMs);
    EXPECT_STREQ(order(), "CABA");
    sim::call("test", [&] { sym<void()>("emt_wq_destroy")(); });
    EXPECT_FALSE(contains(sim::resources(), "alloc_workqueue"));
}

// No virtual time passes between queueing and destroying, so both items are still waiting when
// destroy_workqueue() is called and it has to drain them itself.
TEST_F(Emul, DestroyWorkqueueRunsWhatIsQueued)
{
    load();
    ASSERT_EQ(sym<int()>("emt_wq_setup")(), 0);
    auto queue = sym<bool(int)>("emt_wq_queue");
    queue(0);
    queue(1);
    sim::call("test", [&] { sym<void()>("emt_wq_destroy")(); });
    EXPECT_STREQ(sym<const char *()>("emt_wq_order")(), "AB");
    // A jiffy is 4 ms here. 10 ms rounds up to 3 jiffies and msleep adds one, so each item takes
    // 16 ms, and the ordered queue runs them one after the other.
    EXPECT_EQ(sim::now_ns(), 32 * kNsPerMs);  // two msleep(10): four jiffies each
}

TEST_F(Emul, CancelWorkSyncWaitsForARunningItem)
{
    load();
    auto queue = sym<bool()>("emt_slow_queue");
    auto cancel = sym<bool(int *)>("emt_slow_cancel");
    EXPECT_TRUE(queue());
    sim::run_for(10 * kNsPerMs);  // the item now sleeps inside msleep(100)
    bool pending = true;
    int done = 0;
    sim::call("test", [&] { pending = cancel(&done); });
    // False because the item had already left the queue when the cancel came; done is 1 since the
    // cancel returned only after the item had finished.
    EXPECT_FALSE(pending);
    EXPECT_EQ(done, 1);
    EXPECT_GE(sim::now_ns(), 100 * kNsPerMs);
}

TEST_F(Emul, CancelWorkSyncDropsAPendingItem)
{
    load();
    auto queue = sym<bool()>("emt_slow_queue");
    auto cancel = sym<bool(int *)>("emt_slow_cancel");
    bool pending = false;
    // Starts at 1 so that the 0 expected below must have been written by cancel().
    int done = 1;
    // Queue and cancel share one call, so the worker gets no chance to start the item in between
    // and the cancel finds it pending.
    sim::call("test", [&] {
        queue();
        pending = cancel(&done);
    });
    EXPECT_TRUE(pending);
    EXPECT_EQ(done, 0);
    sim::run_for(kNsPerSec);
    // This second cancel serves only to read the done flag again, after a second in which a
    // wrongly surviving item would have run.
    sim::call("test", [&] { cancel(&done); });
    EXPECT_EQ(done, 0);
}

TEST_F(Emul, CancelSyncLeavesASelfRequeuingItemNeitherQueuedNorRunning)
{
    load();
    auto queue = sym<bool(int)>("emt_again_queue");
    auto cancel = sym<void(int)>("emt_again_cancel");
    auto stat = sym<int(int *)>("emt_again_stat");
    // The same steps for a plain and a delayed work item, since both cancel calls must block the
    // re-queue. stat() gives one run in both passes, so the count has to start over for the
    // second.
    for (int delayed : {0, 1}) {
        SCOPED_TRACE(delayed ? "delayed work" : "work");
        EXPECT_TRUE(queue(delayed));
        sim::run_for(10 * kNsPerMs);  // first run sleeps inside msleep(100)
        sim::call("test", [&] { cancel(delayed); });
        int requeued = -1;
        EXPECT_EQ(stat(&requeued), 1);
        EXPECT_EQ(requeued, 0);  // the re-queue during the cancel is refused
        // A re-queue that had slipped through would run within this second and raise the count to
        // 2.
        sim::run_for(kNsPerSec);
        EXPECT_EQ(stat(&requeued), 1);
    }
}

TEST_F(Emul, DelayedWorkAndMsleepFollowVirtualTime)
{
    load();
    ASSERT_EQ(sym<int()>("emt_wq_setup")(), 0);
    auto dqueue = sym<bool(unsigned)>("emt_dwork_queue");
    auto ran = sym<int64_t()>("emt_dwork_ran");
    EXPECT_TRUE(dqueue(500));
    // The refused request must not shorten the delay either: the item still runs at 500 ms, not at
    // 10.
    EXPECT_FALSE(dqueue(10));
    // Stops 1 ms short of the due time, when the item must not have run; the next 2 ms carry the
    // clock past it to 501 ms.
    sim::run_for(499 * kNsPerMs);
    EXPECT_EQ(ran(), -1);
    sim::run_for(2 * kNsPerMs);
    EXPECT_EQ(ran(), 500 * kNsPerMs);

    // msleep sleeps at least its time, ending on a jiffy: one jiffy more at most
    int64_t slept = 0;
    sim::call("test", [&] { slept = sym<int64_t(unsigned)>("emt_msleep")(100); });
    EXPECT_GE(slept, 100 * kNsPerMs);
    EXPECT_LE(slept, 108 * kNsPerMs);

    EXPECT_TRUE(dqueue(100));
    bool cancelled = false;
    sim::call("test", [&] { cancelled = sym<bool()>("emt_dwork_cancel")(); });
    EXPECT_TRUE(cancelled);
    // ran() holds the time of the last run, so an unchanged value a second later shows that the
    // cancelled item did not run.
    int64_t before = ran();
    sim::run_for(kNsPerSec);
    EXPECT_EQ(ran(), before);
    sim::call("test", [&] { sym<void()>("emt_wq_destroy")(); });
}

// ---- kernel threads and waits ----

TEST_F(Emul, KthreadStopWakesTheThreadAndReturnsItsResult)
{
    load();
    ASSERT_EQ(sym<int()>("emt_thread_start")(), 0);
    sim::run_for(3500 * kNsPerMs);
    int ret = 0, loops = 0;
    sim::call("test", [&] { ret = sym<int(int *)>("emt_thread_stop")(&loops); });
    EXPECT_EQ(ret, 42);
    EXPECT_EQ(loops, 4);  // three time-outs, then the wake-up of kthread_stop
    // The stop itself costs no virtual time: the thread is woken at once and does not sit out its
    // fourth wait.
    EXPECT_EQ(sim::now_ns(), 3500 * kNsPerMs);
    EXPECT_FALSE(contains(sim::resources(), "kthread"));
}

TEST_F(Emul, KthreadStopEndsTheThreadsInterruptibleWaitWithErestartsys)
{
    load();
    int ret = 0;
    sim::call("test", [&] { ret = sym<int()>("emt_deaf_thread_stop")(); });
    EXPECT_EQ(ret, -ERESTARTSYS);
    EXPECT_FALSE(contains(sim::resources(), "kthread"));
}

// Three ways out of one wait of 10 seconds: a signal gives an error, a wake-up after one second
// gives the 9 seconds left in jiffies, and a time-out gives 0.
TEST_F(Emul, InterruptibleWaitEndsBySignalWakeUpOrTimeOut)
{
    struct Case {
        const char *name;
        int action;  // 0 signal, 1 wake-up, 2 nothing
        long result;
    } cases[] = {
        {"signal", 0, -ERESTARTSYS},
        {"wake-up", 1, 9L * HZ},
        {"time-out", 2, 0},
    };
    for (const Case &c : cases) {
        // sim::at() takes absolute virtual time, so each case needs the clock back at 0 for its
        // event to fall one second into the wait.
        sim::reset();
        load();
        auto wait = sym<long(long)>("emt_wait");
        auto wake = sym<void()>("emt_wake");
        // A value none of the cases expects, so a wait that did not return cannot pass for a
        // time-out.
        long result = 12345;
        auto task = sim::spawn("reader", [&] { result = wait(10L * HZ); });
        if (c.action == 0)
            sim::at(kNsPerSec, [&] { sim::signal(task); });
        else if (c.action == 1)
            sim::at(kNsPerSec, [&] { wake(); });
        // One second more than the wait's limit, so the time-out case ends within it too.
        sim::run_for(11 * kNsPerSec);
        EXPECT_TRUE(sim::task_done(task)) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

TEST_F(Emul, SignalEndsAWaitOfTheTestsOwnContext)
{
    load();
    int result = 0;
    // Must be scheduled beforehand, as the call below does not return until the signal has come.
    sim::at(2 * kNsPerSec, [] { sim::signal_main(); });
    sim::call("test", [&] { result = sym<int()>("emt_wait_forever")(); });
    EXPECT_EQ(result, -ERESTARTSYS);
    EXPECT_EQ(sim::now_ns(), 2 * kNsPerSec);
}

// ---- sysfs ----

TEST_F(Emul, SysfsWithoutShowOrStoreFailsWithEio)
{
    load();
    // A path is taken with or without the leading /sys; both forms are used below on purpose.
    EXPECT_EQ(sim::sysfs_read("/sys/emtest/ro").text, "7\n");
    EXPECT_EQ(sim::sysfs_write("/sys/emtest/ro", "1"), -EIO);
    EXPECT_EQ(sim::sysfs_read("/sys/emtest/wo").rc, -EIO);
    // The result is the number of bytes taken, newline included. The value written through wo then
    // shows up in rw, so the two attributes share one variable.
    EXPECT_EQ(sim::sysfs_write("emtest/wo", "12\n"), 3);
    EXPECT_EQ(sim::sysfs_read("emtest/rw").text, "12\n");
    EXPECT_EQ(sim::sysfs_write("emtest/rw", "junk"), 4);  // whole write taken
    EXPECT_EQ(sim::sysfs_read("emtest/rw").text, "12\n");
    // A missing file must give -ENOENT, apart from the -EIO of a file that exists but has no show
    // or store function.
    EXPECT_EQ(sim::sysfs_read("emtest/none").rc, -ENOENT);
    // Modes as the attributes give them (__ATTR_RO 0444, __ATTR_WO 0200).
    EXPECT_EQ(sim::sysfs_mode("emtest/ro"), 0444);
    EXPECT_EQ(sim::sysfs_mode("emtest/wo"), 0200);
    EXPECT_EQ(sim::sysfs_mode("/sys/emtest/rw"), 0660);
    EXPECT_EQ(sim::sysfs_mode("emtest/none"), -ENOENT);
    ASSERT_EQ(sim::rmmod("emtest"), 0);
    EXPECT_FALSE(sim::sysfs_exists("emtest"));
    EXPECT_EQ(sim::sysfs_mode("emtest/rw"), -ENOENT);
}

// The cases share one stored value and run in order: "+5" and "abc" expect the -12 left by the
// case before them, so moving a row changes what the next ones must show.
TEST_F(Emul, StoresParseNumbersAsTheKernelsSscanf)
{
    load();
    struct Case {
        const char *text;
        const char *shown;
    } cases[] = {
        {"12\n", "12\n"}, {"  -12abc", "-12\n"},
        {"+5", "-12\n"},                          // no sign but '-': nothing read, value kept
        {"abc", "-12\n"}, {"4294967301", "5\n"},  // the kernel's parser wraps
        {"007", "7\n"},
    };
    for (const Case &c : cases) {
        // The store reports the whole length even if no number was read; only reading the value
        // back tells the two apart.
        EXPECT_EQ(sim::sysfs_write("emtest/rw", c.text), long(std::strlen(c.text))) << c.text;
        EXPECT_EQ(sim::sysfs_read("emtest/rw").text, c.shown) << c.text;
    }
}

// ---- character devices and module references ----

TEST_F(Emul, RmmodIsRefusedWhileAFileIsOpen)
{
    load();
    int err = 1;
    auto f = sim::dev_open("/dev/emtest", O_RDWR, &err);
    ASSERT_TRUE(f) << err;
    // The open file holds one reference on the module; that is what makes rmmod fail until close()
    // drops it.
    EXPECT_EQ(sim::module_refcount("emtest"), 1);
    EXPECT_EQ(sim::rmmod("emtest"), -EBUSY);
    EXPECT_EQ(f->write("abc", 3), 3);
    char buf[8] = {};
    EXPECT_EQ(f->read(buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
    // A user pointer that cannot be accessed must end in an error code, in both directions, and
    // not in a crash of the test.
    EXPECT_EQ(f->read(sim::bad_user_ptr, 3), -EFAULT);
    EXPECT_EQ(f->write(sim::bad_user_ptr, 3), -EFAULT);
    EXPECT_EQ(f->ioctl(0x6B00, 0ul), 0);
    // The driver refuses an ioctl number it does not know with -ENOTTY.
    EXPECT_EQ(f->ioctl(0x1234, 0ul), -ENOTTY);
    EXPECT_EQ(f->llseek(0, SEEK_SET), -ESPIPE);
    EXPECT_EQ(f->close(), 0);
    EXPECT_EQ(sim::module_refcount("emtest"), 0);
    EXPECT_EQ(sim::rmmod("emtest"), 0);
    EXPECT_FALSE(sim::dev_exists("/dev/emtest"));
    EXPECT_TRUE(sim::leaks().empty()) << joined(sim::leaks());
}

// The handle outlives the reset. Its file is already closed by then, so a write gets -EBADF, and a
// late close() must still be harmless and return 0.
TEST_F(Emul, ResetClosesFilesLeftOpenBeforeUnloading)
{
    load();
    auto f = sim::dev_open("/dev/emtest", O_RDWR);
    ASSERT_TRUE(f);
    sim::reset();
    EXPECT_FALSE(sim::module_loaded("emtest"));
    EXPECT_EQ(f->write("x", 1), -EBADF);
    EXPECT_EQ(f->close(), 0);
}

TEST_F(Emul, BlockingReadSleepsUntilAWriterComes)
{
    load();
    auto reader = sim::dev_open("/dev/emtest", O_RDONLY);
    // Two readers on one empty device: the non-blocking one returns -EAGAIN at once, the other has
    // to sleep.
    auto nb = sim::dev_open("/dev/emtest", O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(reader && nb);
    char buf[8] = {};
    EXPECT_EQ(nb->read(buf, sizeof(buf)), -EAGAIN);
    long got = 0;
    auto task = sim::spawn("reader", [&] { got = reader->read(buf, sizeof(buf)); });
    sim::run_for(kNsPerSec);
    EXPECT_FALSE(sim::task_done(task));
    auto writer = sim::dev_open("/dev/emtest", O_WRONLY);
    // There is no run_for() between this write and the checks: the woken reader has run to its end
    // by the time the write returns.
    EXPECT_EQ(writer->write("hi", 2), 2);
    EXPECT_TRUE(sim::task_done(task));
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(buf, 2), "hi");
}

// ---- misuse is reported, naming the call ----

TEST_F(Emul, LeakedAllocationIsReportedAtRmmod)
{
    // rmmod reports the leak through the violation hook, which would fail the test without this
    // flag.
    expect_violations_ = true;
    load();
    sym<void *()>("emt_leak")();
    // The unload itself succeeds; a leak is reported but does not hold the module back.
    EXPECT_EQ(sim::rmmod("emtest"), 0);
    ASSERT_EQ(sim::leaks().size(), 1u) << joined(sim::leaks());
    EXPECT_NE(sim::leaks()[0].find("rmmod emtest: leaked kmalloc(64) from emt_leak+0x"),
              std::string::npos)
        << sim::leaks()[0];
    EXPECT_TRUE(contains(sim::violations(), "leaked kmalloc(64)"));
}

TEST_F(Emul, SleepInHardIrqIsReported)
{
    load();
    int irq = sim::irq_alloc();
    // The second argument picks the handler: 0 for one that does not sleep, 1 for one that calls
    // msleep(). The harmless one goes first, to show that the check does not fire on every
    // interrupt.
    ASSERT_EQ(sym<int(unsigned, int)>("emt_irq_setup")(unsigned(irq), 0), 0);
    EXPECT_TRUE(sim::irq_requested(irq));
    EXPECT_EQ(sim::irq_name(irq), "emtest");
    sim::irq_raise(irq);  // a handler that does not sleep is fine
    EXPECT_TRUE(sim::violations().empty());
    int works = 0, irqs = 0;
    sim::call("test",
              [&] { irqs = sym<int(unsigned, int *)>("emt_irq_free")(unsigned(irq), &works); });
    // emt_irq_free() returns the number of interrupts handled and stores the number of work items
    // run: one raise gave one of each.
    EXPECT_EQ(irqs, 1);
    EXPECT_EQ(works, 1);

    expect_violations_ = true;
    ASSERT_EQ(sym<int(unsigned, int)>("emt_irq_setup")(unsigned(irq), 1), 0);
    sim::irq_raise(irq);
    EXPECT_TRUE(contains(sim::violations(), "msleep called in hard-irq context (irq/" +
                                                std::to_string(irq) + "-emtest)"))
        << joined(sim::violations());
    sim::call("test", [&] { sym<int(unsigned, int *)>("emt_irq_free")(unsigned(irq), &works); });
}

// As in 6.6, the mapping is shared: disposing of it while the interrupt is
// requested tears it down under its owner. Calls are recorded in order.
TEST_F(Emul, DisposingTheMappingOfARequestedInterruptIsReported)
{
    load();
    int irq = sim::irq_alloc();
    ASSERT_EQ(sym<int(unsigned, int)>("emt_irq_setup")(unsigned(irq), 0), 0);
    // Recording starts after the setup, so the request of the interrupt is not in the list checked
    // at the end.
    sim::record_calls(true);
    expect_violations_ = true;
    sim::call("test", [&] { irq_dispose_mapping(unsigned(irq)); });
    EXPECT_TRUE(contains(sim::violations(), "irq_dispose_mapping(" + std::to_string(irq) +
                                                "): interrupt still requested by emtest"))
        << joined(sim::violations());
    sim::clear_violations();
    int works = 0;
    // The right order, free_irq() first and then the mapping, must pass without a report.
    sim::call("test", [&] {
        sym<int(unsigned, int *)>("emt_irq_free")(unsigned(irq), &works);
        irq_dispose_mapping(unsigned(irq));
    });
    EXPECT_TRUE(sim::violations().empty()) << joined(sim::violations());
    sim::record_calls(false);
    std::vector<std::string> calls;
    // Each call is listed with the module that made it; calls made directly by the test count as
    // the kernel's.
    for (const auto &c : sim::calls())
        calls.push_back(c.name + "@" + c.module);
    EXPECT_EQ(calls, (std::vector<std::string>{"irq_dispose_mapping@kernel", "free_irq@emtest",
                                               "irq_dispose_mapping@kernel"}));
}

TEST_F(Emul, LogKeepsEachMessageAsPrinted)
{
    // Four printk calls give three records: a new level closes the open record before it, while
    // KERN_CONT adds to it.
    sim::call("test", [] {
        printk(KERN_INFO "no newline");
        printk(KERN_INFO "line\n");
        printk(KERN_INFO "open ");
        printk(KERN_CONT "closed\n");
    });
    auto log = sim::log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].text, "no newline");
    // raw keeps the newline as printed and text drops it, so only raw shows that this message had
    // none.
    EXPECT_EQ(log[0].raw, "no newline");
    EXPECT_EQ(log[1].text, "line");
    EXPECT_EQ(log[1].raw, "line\n");
    EXPECT_EQ(log[2].text, "open closed");
    EXPECT_EQ(log[2].raw, "open closed\n");
}

// As printk's ring buffer: a record without its newline stays open for a
// continuation and no reader sees it until the next message closes it.
TEST_F(Emul, MessageWithoutNewlineIsUnseenUntilTheNextMessage)
{
    sim::call("test", [] { printk(KERN_ALERT "open record"); });
    EXPECT_TRUE(sim::log().empty());
    EXPECT_FALSE(sim::log_contains("open record"));
    sim::call("test", [] { printk(KERN_INFO "next\n"); });
    auto log = sim::log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].raw, "open record");
    // The late record keeps the level it was printed with, not that of the message that closed it.
    EXPECT_EQ(log[0].level, LOGLEVEL_ALERT);
    EXPECT_TRUE(sim::log_contains("open record", LOGLEVEL_ALERT));
    EXPECT_EQ(log[1].raw, "next\n");
}

// do_settimeofday64 refuses what Linux refuses: a negative time, bad
// nanoseconds, and seconds from TIME_SETTOD_SEC_MAX on (the room kept for
// uptime before ktime_t would wrap); a refused set changes nothing.
TEST_F(Emul, SettimeofdayRefusesWhatLinuxRefuses)
{
    const int64_t start = 1767225600LL * kNsPerSec;
    // A valid time to start from, so that a refused set has a known clock value to leave alone.
    sim::set_realtime_ns(start);
    struct Case {
        int64_t sec;
        long nsec;
        int rc;
    } cases[] = {
        {-1, 0, -EINVAL},
        {1767225600, -1, -EINVAL},
        {1767225600, 1000000000, -EINVAL},
        {TIME_SETTOD_SEC_MAX, 0, -EINVAL},
        {KTIME_SEC_MAX, 0, -EINVAL},
        {INT64_MAX, 0, -EINVAL},
        {TIME_SETTOD_SEC_MAX - 1, 999999999, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sec) + "." + std::to_string(c.nsec));
        // Taken anew for each row, so the table can mix refused and accepted times in any number.
        const size_t sets = sim::clock_sets().size();
        const int64_t before = sim::realtime_ns();
        // Neither 0 nor an error code, so the check below fails if the call did not run.
        int rc = 1;
        sim::call("set", [&] {
            struct timespec64 ts = {c.sec, c.nsec};
            rc = do_settimeofday64(&ts);
        });
        EXPECT_EQ(rc, c.rc);
        if (rc) {
            EXPECT_EQ(sim::clock_sets().size(), sets);
            EXPECT_EQ(sim::realtime_ns(), before);
        } else {
            EXPECT_EQ(sim::clock_sets().size(), sets + 1);
        }
    }
    // The clock runs on from the last settable second without wrapping.
    sim::run_for(2 * kNsPerSec);
    // The last row set one second below the limit plus 999999999 ns; two seconds later the clock
    // must read the limit plus one, with the same nanoseconds.
    int64_t real = 0;
    sim::call("read", [&] { real = ktime_get_real(); });
    EXPECT_EQ(real, (TIME_SETTOD_SEC_MAX + 1) * kNsPerSec + 999999999);
}

TEST_F(Emul, InterruptRaisedWithInterruptsOffWaitsForIrqrestore)
{
    load();
    int irq = sim::irq_alloc();
    // Any register write in this range raises the interrupt, so it arrives in the middle of the
    // masked section of emt_masked_write().
    sim::mmio_map(
        0x10000, 0x1000, [](uint64_t) { return 0u; },
        [irq](uint64_t, uint32_t) { sim::irq_raise(irq); });
    ASSERT_EQ(sym<int(unsigned, int)>("emt_irq_setup")(unsigned(irq), 0), 0);
    int after = -1;
    int inside = sym<int(uint64_t, int *)>("emt_masked_write")(0x10000, &after);
    // The count read while interrupts were off is still 0; once they are restored the held
    // interrupt has run and the count is 1.
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(after, 1);
    int works = 0;
    sim::call("test", [&] { sym<int(unsigned, int *)>("emt_irq_free")(unsigned(irq), &works); });
}

TEST_F(Emul, DoubleReleasesAndUnbalancedLocksAreReported)
{
    struct Case {
        const char *fn;
        const char *report;
    } cases[] = {
        {"emt_double_put", "of_node_put(pwm4): reference released twice"},
        {"emt_double_kfree", "not allocated by kmalloc or already freed (double free)"},
        {"emt_unbalanced_lock",
         "returned holding spinlock emt_fifo_lock (spin_lock without spin_unlock)"},
        {"emt_unbalanced_restore",
         "spin_unlock_irqrestore(emt_fifo_lock): lock not held (unbalanced unlock)"},
        {"emt_sleep_locked", "msleep called while holding spinlock emt_fifo_lock in test"},
    };
    expect_violations_ = true;
    for (const Case &c : cases) {
        // Clears the reports of the previous case, so a match can only come from the function
        // under test. The device tree node is then made again before the module is loaded.
        sim::reset();
        sim::of_node("pwm4").compatible("fsl,imx-tpm");
        load();
        sim::call("test", [&] {
            // emt_double_put() takes the name of the node, the others take nothing; the function
            // type given to sym() must follow.
            if (std::string(c.fn) == "emt_double_put")
                sym<void(const char *)>(c.fn)("pwm4");
            else
                sym<void()>(c.fn)();
        });
        EXPECT_TRUE(contains(sim::violations(), c.report)) << c.fn << ":\n"
                                                           << joined(sim::violations());
    }
}

// ---- fault injection ----

TEST_F(Emul, FaultInjectionFailsTheNamedCall)
{
    load();
    auto alloc2 = sym<int()>("emt_alloc_twice");
    // Arms one failure, for the second kzalloc from now on. The first call of alloc2() meets it;
    // the next call finds nothing armed, and the hit count stays at 1.
    sim::fail("kzalloc", 2);
    EXPECT_EQ(alloc2(), -ENOMEM);  // the second kzalloc of the call
    EXPECT_EQ(sim::fail_hits("kzalloc"), 1);
    EXPECT_EQ(alloc2(), 0);
    EXPECT_EQ(sim::fail_hits("kzalloc"), 1);
    EXPECT_TRUE(sim::leaks().empty());
}

// Fails the init function at one step after another. Whatever the earlier steps had set up must be
// undone, so no module, allocation or resource may remain after any of them.
TEST_F(Emul, FailedInitUnwindsAndLeavesNothing)
{
    struct Case {
        const char *point;
        int result;
    } cases[] = {
        {"__platform_driver_register", -ENOMEM},
        {"alloc_chrdev_region", -EBUSY},
        {"cdev_add", -EBUSY},
        {"class_create", -ENOMEM},
        {"device_create", -ENOMEM},
        {"__serdev_device_driver_register", -ENOMEM},
    };
    for (const Case &c : cases) {
        sim::reset();
        sim::fail(c.point);
        EXPECT_EQ(sim::insmod("emtest"), c.result) << c.point;
        // Exactly one hit shows that the init function really got as far as this step, and did not
        // fail earlier for another reason.
        EXPECT_EQ(sim::fail_hits(c.point), 1) << c.point;
        EXPECT_FALSE(sim::module_loaded("emtest")) << c.point;
        EXPECT_TRUE(sim::leaks().empty()) << c.point << joined(sim::leaks());
        EXPECT_TRUE(sim::resources().empty()) << c.point << joined(sim::resources());
    }
    sim::reset();
    // This failure is tolerated: the module loads all the same and only its sysfs directory is
    // missing.
    sim::fail("kobject_create_and_add");
    ASSERT_EQ(sim::insmod("emtest"), 0);  // optional directory
    EXPECT_FALSE(sim::sysfs_exists("emtest"));
}

// ---- loading ----

TEST_F(Emul, EveryLoadStartsWithFreshModuleData)
{
    load();
    // The counter starts at 5, so the first bump gives 6. The 6 after the reload shows that the
    // module's data was set up afresh and not carried over from the 7.
    EXPECT_EQ(sym<int()>("emt_bump")(), 6);
    EXPECT_EQ(sym<int()>("emt_bump")(), 7);
    ASSERT_EQ(sim::rmmod("emtest"), 0);
    load();
    EXPECT_EQ(sym<int()>("emt_bump")(), 6);
    EXPECT_TRUE(sim::log_contains("emtest: loaded, counter 5", LOGLEVEL_INFO));
}

TEST_F(Emul, MissingExportRefusesTheLoadNamingTheSymbol)
{
    // Refused because emtest, which exports the symbol, is not loaded yet; the same insmod
    // succeeds below once it is.
    EXPECT_EQ(sim::insmod("emtest_user"), -ENOENT);
    EXPECT_TRUE(sim::log_contains("emtest_user: Unknown symbol emt_exported_fn (err -2)",
                                  LOGLEVEL_WARNING));
    EXPECT_FALSE(sim::module_loaded("emtest_user"));
    load();
    ASSERT_EQ(sim::insmod("emtest_user"), 0);
    // The module calls the export with 21 and prints the result, so 42 shows that the symbol was
    // bound to the real function.
    EXPECT_TRUE(sim::log_contains("emtest_user: 42"));
    EXPECT_EQ(sim::insmod("emtest_nogpl"), -ENOENT);  // GPL-only export, proprietary module
    EXPECT_TRUE(sim::log_contains("emtest_nogpl: Unknown symbol emt_exported_fn (err -2)"));
    EXPECT_EQ(sim::rmmod("emtest"), -EBUSY);  // in use by emtest_user
    // The user goes first: its import holds emtest in place, and emtest can be unloaded only
    // afterwards.
    EXPECT_EQ(sim::rmmod("emtest_user"), 0);
    EXPECT_EQ(sim::rmmod("emtest"), 0);
    EXPECT_EQ(sim::insmod("no_such_module"), -ENOENT);
}

// emtest's bytes as a file of its own, with the named section (if any) moved
// past the end of the file.
std::string broken_copy(const std::string &dir, const std::string &name, const char *section,
                        size_t keep)
{
    std::ifstream in(sim::module_path("emtest"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (section) {
        Elf64_Ehdr eh;
        std::memcpy(&eh, bytes.data(), sizeof eh);
        // Address of section header i inside the byte buffer. Headers are copied out and back with
        // memcpy, since the buffer promises no alignment for the struct.
        auto shdr = [&](unsigned i) { return bytes.data() + eh.e_shoff + i * sizeof(Elf64_Shdr); };
        Elf64_Shdr names;
        // The header of the section that holds the section names; each sh_name is an offset into
        // it.
        std::memcpy(&names, shdr(eh.e_shstrndx), sizeof names);
        bool found = false;
        for (unsigned i = 0; i < eh.e_shnum; i++) {
            Elf64_Shdr sh;
            std::memcpy(&sh, shdr(i), sizeof sh);
            if (std::strcmp(bytes.data() + names.sh_offset + sh.sh_name, section) != 0)
                continue;
            // Only the recorded offset moves, to 64 KiB past the end. The section's bytes stay
            // where they were, so a loader that ignores the offset's range would read outside the
            // file.
            sh.sh_offset = bytes.size() + 0x10000;
            std::memcpy(shdr(i), &sh, sizeof sh);
            found = true;
        }
        // Guards the test itself: if emtest had no such section, the copy would be intact and
        // prove nothing.
        EXPECT_TRUE(found) << section;
    }
    // SIZE_MAX keeps the whole file, a smaller value cuts it off; the cut comes last, as the
    // search above needs the section headers at the end.
    bytes.resize(std::min(keep, bytes.size()));
    std::string path = dir + "/" + name + ".so";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST_F(Emul, ObjectWithATableOutsideItsFileIsRefused)
{
    std::string tmpl = ::testing::TempDir() + "emul-elf-XXXXXX";
    // mkdtemp() replaces the X's in place, so tmpl holds the real directory name from here on.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    struct Case {
        const char *name;
        const char *section;
        size_t keep;
    } cases[] = {
        {"emtest_dynsym_out", ".dynsym", SIZE_MAX},
        {"emtest_dynstr_out", ".dynstr", SIZE_MAX},
        {"emtest_modinfo_out", ".modinfo", SIZE_MAX},
        {"emtest_truncated", nullptr, 4096},
        {"emtest_header_only", nullptr, sizeof(Elf64_Ehdr)},
    };
    for (const Case &c : cases) {
        std::string path = broken_copy(tmpl, c.name, c.section, c.keep);
        EXPECT_EQ(sim::insmod(path), -ENOENT) << c.name;
        // A copy that loads by mistake is unloaded again, so the remaining cases and the final
        // load are not disturbed by it.
        if (sim::module_loaded(c.name)) {
            ADD_FAILURE() << c.name << " loaded";
            sim::rmmod(c.name);
        }
        unlink(path.c_str());
    }
    std::string text = tmpl + "/emtest_text.so";
    std::ofstream(text) << "not an object\n";
    EXPECT_EQ(sim::insmod(text), -ENOENT);
    unlink(text.c_str());
    // rmdir() removes only an empty directory, so every file made above is unlinked first.
    rmdir(tmpl.c_str());
    EXPECT_EQ(sim::insmod("emtest"), 0);  // the real one still loads
    EXPECT_EQ(sim::rmmod("emtest"), 0);
}

// ---- buses and devices ----

struct PortModel : sim::SerialPort {
    std::string written;
    // baud and flow keep the values of the latest write. flow starts as true so that the false
    // expected by the first serial test must have come from on_write().
    unsigned baud = 0;
    bool flow = true;
    int opens = 0;
    int closes = 0;
    void on_open() override { opens++; }
    void on_close() override { closes++; }
    void on_write(const uint8_t *d, size_t n, unsigned b, bool f) override
    {
        written.append(reinterpret_cast<const char *>(d), n);
        baud = b;
        flow = f;
    }
};

TEST_F(Emul, SerialClientTalksAtTheConfiguredSpeedAndHearsTheReceiver)
{
    sim::OfNode &gnss = sim::of_node("serial@42570000").child("gnss").compatible("vx,emtest-uart");
    gnss.prop_u32("current-speed", 9600);
    auto port = std::make_shared<PortModel>();
    // The device is in place before the load, so registering the driver probes it at once: the
    // port is open and the hello written when load() returns.
    serdev_controller *ctrl = sim::serdev_add(gnss, port);
    load();
    EXPECT_EQ(port->opens, 1);
    EXPECT_EQ(port->written, "HELLO\r\n");
    // The model noted the speed at the time of the hello, 9600 from the device tree; the
    // controller's own speed below is already the 115200 the driver changed to afterwards.
    EXPECT_EQ(port->baud, 9600u);
    EXPECT_FALSE(port->flow);
    EXPECT_EQ(sim::serdev_baud(ctrl), 115200u);
    EXPECT_TRUE(sim::log_contains("emtest-uart serial0-0: now at 115200", LOGLEVEL_WARNING));
    sim::serdev_receive(ctrl, "$GPZDA,1\r\n");
    uint8_t buf[32];
    unsigned n = sym<unsigned(uint8_t *, unsigned)>("emt_uart_read")(buf, sizeof(buf));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "$GPZDA,1\r\n");
    ASSERT_EQ(sim::rmmod("emtest"), 0);
    EXPECT_EQ(port->closes, 1);
    EXPECT_FALSE(sim::serdev_is_open(ctrl));
    EXPECT_TRUE(sim::leaks().empty()) << joined(sim::leaks());
}

// serdev_device_write as 6.6's: what fits goes at once; with the buffer
// full it waits for room until its time-out and gives the bytes it wrote,
// or -ETIMEDOUT when none went; a time-out of 0 waits as long as it takes.
TEST_F(Emul, SerialWriteWaitsForRoomUntilItsTimeOut)
{
    sim::OfNode &gnss = sim::of_node("serial@42570000").child("gnss").compatible("vx,emtest-uart");
    gnss.prop_u32("current-speed", 9600);
    // With flow control on, the CTS line can hold back the output, which the test uses to keep the
    // transmit buffer from draining.
    gnss.prop_bool("hw-flow-control");
    auto port = std::make_shared<PortModel>();
    serdev_controller *ctrl = sim::serdev_add(gnss, port);
    load();
    sim::serdev_set_cts(ctrl, false);  // the hello's 7 bytes stay queued
    ASSERT_EQ(sim::serdev_tx_pending(ctrl), 7u);
    auto write = sym<int(const uint8_t *, size_t, long)>("emt_uart_write");
    const std::vector<uint8_t> big(5000, 'x');

    int r = 0;
    sim::call("write", [&] { r = write(big.data(), big.size(), 10); });
    // The buffer takes 4095 bytes and the hello holds 7 of them, so 4088 of the 5000 go in. The
    // wait for the rest lasts 10 jiffies of 4 ms, which is the 40 ms below.
    EXPECT_EQ(r, 4095 - 7);
    EXPECT_EQ(sim::now_ns(), 40 * kNsPerMs);
    sim::call("write", [&] { r = write(big.data(), 10, 10); });
    // The buffer is still full, so not one byte goes in during the second 40 ms.
    EXPECT_EQ(r, -ETIMEDOUT);
    EXPECT_EQ(sim::now_ns(), 80 * kNsPerMs);

    // The result and the copy of the data belong to the task's lambda, because the task sleeps
    // across several run_for() calls.
    auto rc = std::make_shared<int>(1);
    auto task = sim::spawn("writer", [=] { *rc = write(big.data(), 300, 0); });
    sim::run_for(kNsPerSec);
    EXPECT_FALSE(sim::task_done(task));
    sim::serdev_set_cts(ctrl, true);
    // 115200 baud: the wake-up comes when 255 bytes are left, 3840 bytes on
    sim::run_for(3840 * (10 * kNsPerSec / 115200) - 1);
    EXPECT_FALSE(sim::task_done(task));
    sim::run_for(kNsPerMs);
    ASSERT_TRUE(sim::task_done(task));
    EXPECT_EQ(*rc, 300);
    // The model gets bytes when they are accepted into the buffer, ahead of the line: the 300 new
    // ones alone need about 26 ms to send, but only 1 ms has passed.
    EXPECT_EQ(port->written.size(), 4095u + 300u);
    sim::run_for(kNsPerSec);
    EXPECT_EQ(sim::serdev_tx_pending(ctrl), 0u);
}

// lockdep_assert_held of a spinlock or a mutex the running context does
// not hold is reported with the lock and the function.
TEST_F(Emul, LockAssertionReportsALockNotHeld)
{
    load();
    expect_violations_ = true;
    // The two arguments say whether to take the spinlock and the mutex before both are asserted.
    auto check = sym<void(int, int)>("emt_assert_held");
    sim::call("both", [&] { check(1, 1); });
    EXPECT_TRUE(sim::violations().empty()) << joined(sim::violations());
    sim::call("mutex only", [&] { check(0, 1); });
    // Exactly one report: the lock that is held must stay silent while the other is named.
    ASSERT_EQ(sim::violations().size(), 1u) << joined(sim::violations());
    EXPECT_TRUE(
        contains(sim::violations(), "lockdep_assert_held(&emt_fifo_lock) in emt_assert_held+"));
    EXPECT_TRUE(contains(sim::violations(), "spinlock emt_fifo_lock is not held"));
    sim::clear_violations();
    sim::call("spinlock only", [&] { check(1, 0); });
    ASSERT_EQ(sim::violations().size(), 1u) << joined(sim::violations());
    EXPECT_TRUE(contains(sim::violations(), "mutex emt_state_mutex is not held"));
}

TEST_F(Emul, I2cWritesReachTheAdapterModel)
{
    std::vector<std::vector<uint8_t>> frames;
    // The adapter model for bus 1: only address 0x4c answers. Frames are copied, as the buffer
    // belongs to the caller.
    sim::i2c_add_adapter(1, [&](uint16_t addr, uint16_t flags, uint8_t *buf, uint16_t len) {
        if (addr != 0x4c)
            return -ENXIO;  // nobody acknowledges
        EXPECT_EQ(flags & I2C_M_RD, 0);
        frames.emplace_back(buf, buf + len);
        return 0;
    });
    load();
    auto write = sym<int(int, unsigned short, const char *, int)>("emt_i2c_write");
    struct Case {
        int bus;
        unsigned short addr;
        const char *fail;
        int result;
    } cases[] = {
        {1, 0x4c, nullptr, 3},
        {1, 0x4d, nullptr, -ENXIO},
        {2, 0x4c, nullptr, -ENODEV},
        {1, 0x4c, "i2c_get_adapter", -ENODEV},
        {1, 0x4c, "i2c_new_client_device", -ENOMEM},
        {1, 0x4c, "i2c_transfer", -EIO},
    };
    for (const Case &c : cases) {
        // Drops a failure left armed by the row before, so each row meets only its own.
        sim::fail_clear();
        if (c.fail)
            sim::fail(c.fail);
        int r = 0;
        sim::call("test", [&] { r = write(c.bus, c.addr, "\x10\x80\x00", 3); });
        EXPECT_EQ(r, c.result) << c.bus << " " << c.addr << " " << (c.fail ? c.fail : "");
    }
    // Seven rows, one frame: the wrong address, the missing bus and the three injected failures
    // all end before a frame is recorded.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{0x10, 0x80, 0x00}));
    // The adapter reference and the client must be given back on the failing paths as well.
    EXPECT_FALSE(contains(sim::resources(), "i2c"));
}

TEST_F(Emul, RegisterAccessReachesTheBoardModel)
{
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    // emt_mmio() writes its value at offset 4 and returns what it reads at offset 8, so this model
    // answers only there.
    sim::mmio_map(
        0x44320000, 0x1000, [](uint64_t off) { return off == 8 ? 0x1234u : 0u; },
        [&](uint64_t off, uint32_t v) { writes.emplace_back(off, v); });
    load();
    auto mmio = sym<uint32_t(uint64_t, uint32_t)>("emt_mmio");
    EXPECT_EQ(mmio(0x44320000, 0xabc), 0x1234u);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], std::make_pair(uint64_t(4), uint32_t(0xabc)));
    sim::mmio_map(
        0x44320000, 0x100, [](uint64_t) { return 0x77u; }, [](uint64_t, uint32_t) {});
    EXPECT_EQ(mmio(0x44320000, 2), 0x77u);  // the latest mapping wins
    EXPECT_EQ(writes.size(), 1u);
    sim::mmio_unmap(0x44320000);
    sim::mmio_map(
        0x44320000, 0x1000, [](uint64_t) { return 5u; }, nullptr);
    // The mapping fails before any register is touched, so the write function missing from the
    // model plays no part yet; emt_mmio() returns its failure value.
    sim::fail("ioremap");
    EXPECT_EQ(mmio(0x44320000, 1), 0xdeadbeefu);
    EXPECT_EQ(writes.size(), 1u);
    expect_violations_ = true;
    mmio(0x50000000, 1);
    EXPECT_TRUE(contains(sim::violations(), "writel of physical 0x50000004: no board model there"))
        << joined(sim::violations());
    sim::clear_violations();
    // A model may leave out its write function; a write is then reported just as if no model were
    // there.
    mmio(0x44320000, 1);  // a model without a write function
    EXPECT_TRUE(contains(sim::violations(), "writel of physical 0x44320004: no board model there"))
        << joined(sim::violations());
}

TEST_F(Emul, LinuxPpsSourceRecordsAssertEvents)
{
    load();
    // Virtual time is still 0, so this wall clock time belongs to second 0, and the edge half a
    // second later must be stamped 1767225600.5.
    sim::set_realtime_ns(1767225600LL * kNsPerSec);
    ASSERT_EQ(sym<int()>("emt_pps_register")(), 0);
    EXPECT_TRUE(sim::pps_source_registered("emt-pps"));
    auto src = sim::pps_source("emt-pps");
    ASSERT_TRUE(src);
    EXPECT_EQ(src->mode, PPS_CAPTUREASSERT | PPS_OFFSETASSERT | PPS_TSFMT_TSPEC);
    EXPECT_EQ(src->default_params, PPS_CAPTUREASSERT);
    EXPECT_FALSE(src->echo);
    EXPECT_FALSE(sim::pps_source("vx-pps"));
    EXPECT_TRUE(sim::log_contains("pps pps0: new PPS source emt-pps", LOGLEVEL_INFO));
    auto assert_edge = sym<void()>("emt_pps_assert");
    sim::at(kNsPerSec / 2, [&] { assert_edge(); });
    sim::run_for(kNsPerSec);
    auto ev = sim::pps_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].source, "emt-pps");
    EXPECT_EQ(ev[0].event, PPS_CAPTUREASSERT);
    EXPECT_EQ(ev[0].sec, 1767225600);
    EXPECT_EQ(ev[0].nsec, 500000000);
    sym<void()>("emt_pps_unregister")();
    EXPECT_FALSE(sim::pps_source_registered("emt-pps"));
    // A failed registration must reach the caller as an error code.
    sim::fail("pps_register_source");
    EXPECT_EQ(sym<int()>("emt_pps_register")(), -ENOMEM);
}

TEST_F(Emul, LiveModePacesVirtualTimeToTheWallClock)
{
    sim::set_live(true, 4.0);
    auto t0 = std::chrono::steady_clock::now();
    sim::run_for(400 * kNsPerMs);
    auto wall = std::chrono::steady_clock::now() - t0;
    sim::set_live(false);
    // 400 ms of virtual time at four times the speed are 100 ms of wall time, with 5 ms of
    // tolerance. There is no upper bound, since a busy machine may take longer.
    EXPECT_GE(wall, std::chrono::milliseconds(95));
    EXPECT_EQ(sim::now_ns(), 400 * kNsPerMs);
}

TEST_F(Emul, WorkPostedFromAnotherThreadRunsInTheSimulation)
{
    load();
    int64_t ran_at = -1;
    std::thread outside([&] { sim::post([&] { ran_at = sim::now_ns(); }); });
    // Joined first, so the post is surely waiting when the simulation runs. It is then taken
    // before the clock moves, hence the time of 0.
    outside.join();
    sim::run_for(kNsPerMs);
    EXPECT_EQ(ran_at, 0);

    // in live mode a post wakes the simulation while it waits for the wall clock
    ran_at = -1;
    sim::set_live(true, 1.0);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sim::post([&] { ran_at = sim::now_ns(); });
    });
    sim::run_for(300 * kNsPerMs);
    later.join();
    sim::set_live(false);
    // The live run starts at 1 ms and covers 300 ms, so the post must land after 1 ms and by 301
    // ms.
    EXPECT_GT(ran_at, kNsPerMs);
    EXPECT_LE(ran_at, 301 * kNsPerMs);
}

// Interleaved, a flush may start while an item waits for its worker and
// the item then be cancelled: the flush ends once nothing is left, it does
// not wait for a worker that has nothing to run.
void nop_work(work_struct *) {}

TEST_F(Emul, FlushEndsWhenTheItemItWaitedForIsCancelled)
{
    // Whether the flush starts before the cancel depends on the interleaving, so 40 seeds are
    // tried, each from a fresh reset.
    for (uint64_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE(seed);
        sim::reset();
        sim::interleave(seed);
        static workqueue_struct *wq;
        static work_struct w;
        std::shared_ptr<sim::Task> flusher;
        bool flushed = false;
        sim::call("test", [&] {
            wq = alloc_ordered_workqueue("flushtest", 0);
            INIT_WORK(&w, nop_work);
            queue_work(wq, &w);
            flusher = sim::spawn("flusher", [&] {
                flush_workqueue(wq);
                flushed = true;
            });
            // Kernel calls are the points where the interleaving may switch, so these give the
            // flusher a chance to start waiting before the cancel.
            for (int i = 0; i < 32; i++)
                (void)ktime_get();
            cancel_work_sync(&w);
        });
        sim::run_for(kNsPerSec);
        // A flush still waiting for the cancelled item would leave this task asleep after a full
        // second.
        EXPECT_TRUE(sim::task_done(flusher));
        // Only after the flusher has ended, as it uses the queue.
        sim::call("test", [&] { destroy_workqueue(wq); });
    }
}

// Hardware that keeps ticking (the board's PPS, its serial bursts) keeps
// virtual time moving under a test's call that nothing will wake: the call
// is still reported as a deadlock, soon enough in virtual time that a slow
// (sanitizer) build gets there before the test's time-out.
void tick_every_second()
{
    // Each tick schedules the next, so there is always a future event, and an empty event queue
    // cannot serve as the sign of a deadlock.
    sim::after(kNsPerSec, tick_every_second);
}

TEST_F(Emul, DeadlockUnderTickingHardwareIsReportedWithinAVirtualHour)
{
    expect_violations_ = true;
    tick_every_second();
    sim::call("test", [] {
        // Static, so the queue does not lie on the stack of a context whose wait never ends.
        static wait_queue_head_t wq;
        init_waitqueue_head(&wq);
        wait_event(wq, false);
    });
    EXPECT_TRUE(contains(sim::violations(), "deadlock: the test's context sleeps in wait_event"))
        << joined(sim::violations());
    EXPECT_LE(sim::now_ns(), 3601 * kNsPerSec);
}

// A long live run makes a user task per file request: each one that
// finishes must give its stack back, not hold a mapping until reset.
TEST_F(Emul, FinishedTasksGiveBackTheirStacks)
{
    // Each line of this file is one mapping of the process, so counting newlines counts mappings.
    auto mappings = [] {
        FILE *f = std::fopen("/proc/self/maps", "r");
        int n = 0;
        for (int c; f && (c = std::fgetc(f)) != EOF;)
            n += c == '\n';
        if (f)
            std::fclose(f);
        return n;
    };
    int ran = 0;
    // One task runs before the first count, so that what the simulation sets up once is not taken
    // for growth.
    sim::spawn("warm-up", [&] { ran++; });
    sim::settle();
    int before = mappings();
    for (int i = 0; i < 500; i++) {
        auto task = sim::spawn("request", [&] {
            msleep(1);  // switched away from and back to once
            ran++;
        });
        sim::run_for(10 * kNsPerMs);
        ASSERT_TRUE(sim::task_done(task));
    }
    EXPECT_EQ(ran, 501);
    // Holding on to each stack would add at least one mapping for each of the 500 tasks; fewer
    // than 50 leaves room for unrelated ones.
    EXPECT_LT(mappings() - before, 50);
}

// A pointer left into a finished context's stack (a waiter still on a
// queue) faults at its next use, outside live mode: that stack is not
// handed to the next context, whose frames the pointer would reach unseen.
TEST_F(Emul, APointerIntoAFinishedContextsStackFaults)
{
    volatile int *left = nullptr;
    sim::spawn("ends", [&] {
        // volatile keeps the variable in memory on the task's stack and keeps the read at the end
        // of the test from being dropped.
        volatile int frame = 1;
        left = &frame;
    });
    sim::settle();
    sim::spawn("next", [] { msleep(1); });
    sim::run_for(10 * kNsPerMs);
    ASSERT_NE(left, nullptr);
    // EXPECT_DEATH runs the read in a child process, so the fault ends the child and not the test
    // run.
    EXPECT_DEATH((void)*left, "");
}

// ... and the context itself once nothing names it: a request's task goes
// when the bridge drops it, before or after the task ends. One still held
// stays, answers for itself, and goes with its handle.
TEST_F(Emul, FinishedTasksGoOnceNothingNamesThem)
{
    wait_queue_head_t wq;
    init_waitqueue_head(&wq);
    bool go = false;
    size_t before = sim::contexts();
    auto held = sim::spawn("held", [] {});
    for (int i = 0; i < 300; i++) {
        // dropped while it still sleeps, and dropped after its end
        sim::spawn("request", [&] { wait_event(wq, go); });
        auto task = sim::spawn("request", [] { msleep(1); });
        sim::run_for(10 * kNsPerMs);
        ASSERT_TRUE(sim::task_done(task));
    }
    // In each round the sleeper stays although its handle was dropped, and the finished task goes
    // with its handle: 300 sleepers plus the held task make 301.
    EXPECT_EQ(sim::contexts(), before + 301) << "the sleepers and the held task remain";
    sim::call("test", [&] {
        // The condition is set before the wake-up, since wait_event() checks it again and would go
        // back to sleep.
        go = true;
        wake_up(&wq);
    });
    sim::settle();
    EXPECT_EQ(sim::contexts(), before + 1);
    EXPECT_TRUE(sim::task_done(held));
    // Signalling a task that has ended must do no harm while its handle is still held.
    sim::signal(held);
    held.reset();
    EXPECT_EQ(sim::contexts(), before);
}

// ---- driver core ----

class EmulDriver : public Emul {
protected:
    void SetUp() override
    {
        // The base comes first: its reset would otherwise wipe the device tree built below.
        Emul::SetUp();
        sim::OfNode &mdio = sim::of_node("mdio");
        phy_node_ = &mdio.child("ethernet-phy@1");
        sim::of_node("emt@0")
            .compatible("vx,emtest")
            .phandle("phy-handle", *phy_node_)
            .gpio("led", 7);
        // Platform devices are made from the tree as it stands now, so the nodes and their
        // properties must be complete. The module is left to each test, which can then add the PHY
        // before or after loading it.
        sim::of_populate();
        pdev_ = sim::platform_device_of(*sim::of_find("emt@0"));
        ASSERT_NE(pdev_, nullptr);
    }
    sim::OfNode *phy_node_ = nullptr;
    platform_device *pdev_ = nullptr;
};

TEST_F(EmulDriver, ProbeIsDeferredUntilThePhyAppears)
{
    load();
    EXPECT_FALSE(sim::bound(&pdev_->dev));
    EXPECT_FALSE(contains(sim::resources(), "devm_kzalloc"));  // released after the failed probe
    EXPECT_FALSE(contains(sim::resources(), "devm_gpiod_get"));
    EXPECT_EQ(sim::gpio_value(7), 0);  // requested low by the deferred probe
    // Adding the PHY retries the deferred probe by itself: the device is bound with no further
    // call or passage of time.
    sim::phy_add(*phy_node_, 1);
    EXPECT_TRUE(sim::bound(&pdev_->dev));
    EXPECT_EQ(sim::gpio_value(7), 1);
    EXPECT_TRUE(sim::log_contains("emtest emt@0: bound to PHY at 1", LOGLEVEL_INFO));
    EXPECT_TRUE(contains(sim::resources(), "devm_kzalloc(128)"));
    // Unbinding runs the driver's remove function and frees its devm allocations, while the module
    // stays loaded and can be bound again by hand.
    ASSERT_EQ(sim::unbind(&pdev_->dev), 0);
    EXPECT_TRUE(sim::log_contains("emtest emt@0: removed", LOGLEVEL_INFO));
    EXPECT_FALSE(contains(sim::resources(), "devm_kzalloc"));
    EXPECT_EQ(sim::bind(&pdev_->dev), 0);
    EXPECT_TRUE(sim::bound(&pdev_->dev));
    // The device is bound at this point, so the unload has to unbind it too.
    EXPECT_EQ(sim::rmmod("emtest"), 0);
    EXPECT_FALSE(sim::bound(&pdev_->dev));
    EXPECT_TRUE(sim::leaks().empty()) << joined(sim::leaks());
}

TEST_F(EmulDriver, ProbeRunsInsideRegistrationWhenThePhyIsThere)
{
    // Added before the load, the PHY is found at the first attempt and nothing is deferred.
    sim::phy_add(*phy_node_, 3);
    load();
    EXPECT_TRUE(sim::bound(&pdev_->dev));
    EXPECT_TRUE(sim::log_contains("emtest emt@0: bound to PHY at 3"));
}

// ---- one simulated hour: an interrupt and a work item per second ----

TEST_F(Emul, SimulatedHourOfPeriodicInterrupts)
{
    load();
    int irq = sim::irq_alloc();
    ASSERT_EQ(sym<int(unsigned, int)>("emt_irq_setup")(unsigned(irq), 0), 0);
    std::function<void()> tick = [&] {
        sim::irq_raise(irq);
        sim::after(kNsPerSec, tick);
    };
    // Ticks fall at seconds 1 to 3600. The last lies exactly at the end of the run and must still
    // be handled, which gives 3600 interrupts and as many work items.
    sim::at(kNsPerSec, tick);
    auto t0 = std::chrono::steady_clock::now();
    sim::run_for(3600 * kNsPerSec);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The wall time is only recorded in the test report; a slow machine does not fail the test.
    RecordProperty("wall_seconds_for_simulated_hour", std::to_string(secs));
    int works = 0, irqs = 0;
    sim::call("test",
              [&] { irqs = sym<int(unsigned, int *)>("emt_irq_free")(unsigned(irq), &works); });
    EXPECT_EQ(irqs, 3600);
    EXPECT_EQ(works, 3600);
}

}  // namespace
