// vx_pps line FIFO and /dev/vx_pps: pushes that drop the oldest lines,
// reads of at most 256 bytes, writes of at most 128, the blocking and
// non-blocking paths, and what a late opener receives.
#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <linux/poll.h>

#include "stream.h"

namespace {

using namespace vxtest;

constexpr long kErestartsys = -512;

// A line of len characters that names its index.
std::string numbered(int i, size_t len)
{
    std::string s = std::to_string(i) + ":";
    s.resize(len, char('a' + i % 26));
    return s;
}

std::string lines(const std::vector<std::string> &v, size_t from = 0)
{
    std::string s;
    for (size_t i = from; i < v.size(); i++)
        s += v[i] + "\n";
    return s;
}

class Fifo : public Stream {};

struct PushCase {
    const char *name;
    std::vector<size_t> held;  // lengths of the lines already in the FIFO
    size_t read_first;         // bytes a reader takes before the push
    size_t push_len;
    size_t first_kept;  // first held line still there afterwards
};
void PrintTo(const PushCase &c, std::ostream *os)
{
    *os << c.name;
}

class FifoPush : public Fifo, public ::testing::WithParamInterface<PushCase> {};

TEST_P(FifoPush, DropsTheOldestWholeLinesForRoom)
{
    const PushCase &c = GetParam();
    make_quiet();
    std::vector<std::string> held;
    for (size_t i = 0; i < c.held.size(); i++) {
        held.push_back(numbered(int(i), c.held[i]));
        push(held.back());
    }
    auto f = board->open_vx_pps(O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(f);
    std::string first(c.read_first, '\0');
    if (c.read_first) {
        ASSERT_EQ(f->read(first.data(), first.size()), long(c.read_first));
        EXPECT_EQ(first, held[0].substr(0, c.read_first));
    }

    std::string line = numbered(99, c.push_len);
    push(line);

    std::string kept = line.size() > 4095 ? line.substr(line.size() - 4095) : line;
    std::string want = (c.first_kept < held.size() ? lines(held, c.first_kept) : "") + kept + "\n";
    std::string got = drain(f.get());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoPush,
                         ::testing::Values(
                             // 3996 bytes held, 100 free: two 100-byte lines make room for 256.
                             PushCase{"LongLineIntoHundredFree",
                                      [] {
                                          std::vector<size_t> v(39, 99);
                                          v.push_back(95);
                                          return v;
                                      }(),
                                      0, 255, 2},
                             PushCase{"FitsWithoutDrop", {10, 10, 10}, 0, 20, 0},
                             // 20 bytes free take the line but not its newline: one line goes.
                             PushCase{"FreeSpaceOfJustTheLine",
                                      [] {
                                          std::vector<size_t> v(40, 99);
                                          v.push_back(75);
                                          return v;
                                      }(),
                                      0, 20, 1},
                             PushCase{"Exactly4095EmptiesANonEmptyFifo", {10, 10, 10}, 0, 4095, 3},
                             PushCase{"Exactly4096KeepsItsTail", {10, 10, 10}, 0, 4096, 3},
                             PushCase{"LongerKeepsItsLast4095", {10, 10, 10}, 0, 5000, 3},
                             // 4000 held; the reader took 10 of line 0: its rest and line 1 go.
                             PushCase{"RestOfAPartlyReadLineGoesWithTheNext",
                                      std::vector<size_t>(40, 99), 10, 200, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Fifo, NullOrEmptyPushChangesNothingAndWakesNobody)
{
    make_quiet();
    auto f = board->open_vx_pps(O_RDONLY);
    ASSERT_TRUE(f);
    auto got = std::make_shared<std::string>();
    auto reader = sim::spawn("gnssd", [=, f = f.get()] {
        char buf[64];
        long r = f->read(buf, sizeof buf);
        if (r > 0)
            got->assign(buf, size_t(r));
    });
    board->run_for(sim::kNsPerMs);
    push(nullptr, 5);
    push("line", 0);
    board->run_for(sim::kNsPerMs);
    EXPECT_FALSE(sim::task_done(reader));

    push("$GPZDA");
    board->run_for(sim::kNsPerMs);
    ASSERT_TRUE(sim::task_done(reader));
    EXPECT_EQ(*got, "$GPZDA\n");
}

TEST_F(Fifo, ReadsAtMost256BytesAndGoOnWhereTheLastStopped)
{
    make_quiet();
    std::vector<std::string> v{numbered(0, 199), numbered(1, 199)};
    for (auto &l : v)
        push(l);
    const std::string all = lines(v);
    auto f = board->open_vx_pps(O_RDONLY);
    ASSERT_TRUE(f);

    std::string buf(1000, '\0');
    ASSERT_EQ(f->read(buf.data(), 1000), 256);
    EXPECT_EQ(buf.substr(0, 256), all.substr(0, 256));
    ASSERT_EQ(f->read(buf.data(), 1000), 144);
    EXPECT_EQ(buf.substr(0, 144), all.substr(256));

    const std::string line = numbered(2, 59);  // 60 bytes with its newline
    push(line);
    ASSERT_EQ(f->read(buf.data(), 10), 10);
    EXPECT_EQ(buf.substr(0, 10), line.substr(0, 10));
    ASSERT_EQ(f->read(buf.data(), 1000), 50);
    EXPECT_EQ(buf.substr(0, 50), line.substr(10) + "\n");
}

TEST_F(Fifo, ZeroByteReadsReturnZero)
{
    make_quiet();
    auto f = board->open_vx_pps(O_RDONLY);
    ASSERT_TRUE(f);
    sim::log_clear();
    // Blocking on an empty FIFO: 0 only once data has arrived.
    auto rc = std::make_shared<long>(1);
    auto reader = sim::spawn("gnssd", [=, f = f.get()] {
        char b;
        *rc = f->read(&b, 0);
    });
    board->run_for(sim::kNsPerMs);
    EXPECT_FALSE(sim::task_done(reader));
    push("$GPGGA");
    board->run_for(sim::kNsPerMs);
    ASSERT_TRUE(sim::task_done(reader));
    EXPECT_EQ(*rc, 0);

    // With data held: 0 at once, nothing taken.
    char b;
    EXPECT_EQ(f->read(&b, 0), 0);
    // Nothing was asked for, so nothing is missing: no error line.
    EXPECT_THAT(texts(kErr), ::testing::IsEmpty());
    EXPECT_EQ(drain(f.get()), "$GPGGA\n");
}

TEST_F(Fifo, NonBlockingReadOfAnEmptyFifoFailsEachTime)
{
    make_quiet();
    auto f = board->open_vx_pps(O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(f);
    sim::log_clear();
    char buf[16];
    EXPECT_EQ(f->read(buf, sizeof buf), -EAGAIN);
    EXPECT_EQ(f->read(buf, sizeof buf), -EAGAIN);
    EXPECT_EQ(texts(kErr), std::vector<std::string>(2, "pps chardev: FIFO empty, O_NONBLOCK"));
}

// The device has no poll operation, so poll reports the kernel's default
// mask, readable included, even with nothing to read.
TEST_F(Fifo, PollGivesTheDefaultMaskOfAFileWithoutPoll)
{
    make_quiet();
    auto f = board->open_vx_pps(O_RDONLY | O_NONBLOCK);
    ASSERT_TRUE(f);
    const unsigned int kDefault = EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM;
    EXPECT_EQ(f->poll(), kDefault);
    // poll(2) does not wait: a reader relying on it would spin.
    const int64_t start = board->now();
    EXPECT_EQ(f->poll(EPOLLIN, sim::kNsPerSec), int(EPOLLIN));
    EXPECT_EQ(board->now(), start);
    char buf[16];
    EXPECT_EQ(f->read(buf, sizeof buf), -EAGAIN);
    push("$GPZDA");
    EXPECT_EQ(f->poll(), kDefault);
}

// A reader blocked on an empty stream sleeps until `feed` puts bytes in,
// then returns exactly those.
static void expect_blocked_reader_wakes(vx::Board &b, int flags,
                                        const std::function<void(sim::File &)> &feed,
                                        const std::string &want)
{
    auto f = b.open_vx_pps(flags);
    ASSERT_TRUE(f);
    auto got = std::make_shared<std::string>();
    auto reader = sim::spawn("gnssd", [=, f = f.get()] {
        char buf[256];
        long r = f->read(buf, sizeof buf);
        if (r > 0)
            got->assign(buf, size_t(r));
    });
    b.run_for(100 * sim::kNsPerMs);
    EXPECT_FALSE(sim::task_done(reader));
    feed(*f);
    b.run_for(sim::kNsPerMs);
    ASSERT_TRUE(sim::task_done(reader));
    EXPECT_EQ(*got, want);
}

TEST_F(Fifo, BlockedReaderWakesForAReceivedLine)
{
    make_quiet();
    expect_blocked_reader_wakes(
        *board, O_RDONLY, [&](sim::File &) { send("$GPZDA,120000.000,01,03,2026,00,00*5E\r\n"); },
        "$GPZDA,120000.000,01,03,2026,00,00*5E\n");
}

// The opener's own write reaches a reader blocked on the same file.
TEST_F(Fifo, BlockedReaderWakesForAWrite)
{
    make_quiet();
    expect_blocked_reader_wakes(
        *board, O_RDWR, [](sim::File &f) { ASSERT_EQ(f.write("$PMTK", 5), 5); }, "$PMTK");
}

TEST_F(Fifo, SignalEndsABlockedReadWithRestart)
{
    make_quiet();
    auto f = board->open_vx_pps(O_RDONLY);
    ASSERT_TRUE(f);
    auto rc = std::make_shared<long>(1);
    auto reader = sim::spawn("gnssd", [=, f = f.get()] {
        char buf[64];
        *rc = f->read(buf, sizeof buf);
    });
    board->run_for(sim::kNsPerMs);
    sim::log_clear();
    sim::signal(reader);
    board->run_for(sim::kNsPerMs);
    ASSERT_TRUE(sim::task_done(reader));
    EXPECT_EQ(*rc, -EINTR);  // the driver gave -ERESTARTSYS; a process with a handler sees EINTR
    EXPECT_EQ(texts(kErr), std::vector<std::string>{"pps chardev: wake with ret=-512"});
    push("$GPZDA");
    EXPECT_EQ(drain(f.get()), "$GPZDA\n");
}

TEST_F(Fifo, WritesStoreAtMost128BytesIntoTheStream)
{
    make_quiet();
    auto f = board->open_vx_pps(O_RDWR);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("", 0), 0);
    std::string big = numbered(7, 200);
    ASSERT_EQ(f->write(big.data(), big.size()), 128);
    // Written bytes carry no newline of their own: they join the next line.
    ASSERT_EQ(f->write("$PMTK", 5), 5);
    push("$GPZDA");
    EXPECT_EQ(drain(f.get()), big.substr(0, 128) + "$PMTK$GPZDA\n");
}

TEST_F(Fifo, WriteIntoAFullFifoFailsAndDropsNoLine)
{
    make_quiet();
    std::vector<std::string> v;
    for (int i = 0; i < 32; i++) {
        v.push_back(numbered(i, 127));  // 32 x 128 bytes: full
        push(v.back());
    }
    auto f = board->open_vx_pps(O_RDWR | O_NONBLOCK);
    ASSERT_TRUE(f);
    sim::log_clear();
    EXPECT_EQ(f->write("x", 1), -ENOSPC);
    EXPECT_EQ(texts(kErr), std::vector<std::string>{"pps chardev: kfifo_in returned 0"});
    // Room for part of a write stores that part.
    char buf[20];
    ASSERT_EQ(f->read(buf, sizeof buf), 20);
    EXPECT_EQ(f->write(std::string(30, 'w').data(), 30), 20);
    std::string want = lines(v).substr(20) + std::string(20, 'w');
    EXPECT_EQ(drain(f.get()), want);
}

TEST_F(Fifo, BadUserBuffersFailWithEfault)
{
    make_quiet();
    push("$GPGGA");
    push("$GPZDA");
    auto f = board->open_vx_pps(O_RDWR);
    ASSERT_TRUE(f);
    sim::log_clear();
    EXPECT_EQ(f->write(sim::bad_user_ptr, 10), -EFAULT);
    // The bytes a failed read took are lost.
    EXPECT_EQ(f->read(sim::bad_user_ptr, 7), -EFAULT);
    EXPECT_EQ(texts(kErr), (std::vector<std::string>{"pps chardev: copy_from_user failed",
                                                     "pps chardev: copy_to_user failed"}));
    EXPECT_EQ(drain(f.get()), "$GPZDA\n");
}

TEST_F(Fifo, IoctlAcceptsOnlyItsNoOperation)
{
    make_quiet();
    auto f = board->open_vx_pps(O_RDONLY);
    ASSERT_TRUE(f);
    const struct {
        unsigned int cmd;
        long rc;
    } cases[] = {{0x6B00, 0}, {0x6B01, -ENOTTY}, {0x5401 /* TCGETS */, -ENOTTY}, {0, -ENOTTY}};
    for (const auto &c : cases)
        EXPECT_EQ(f->ioctl(c.cmd, 0ul), c.rc) << std::hex << c.cmd;
}

// Lines keep arriving with the device closed; an opener gets the newest
// whole lines that fit in the FIFO, as the receiver sent them.
class FifoLate : public Fifo, public ::testing::WithParamInterface<int> {};

TEST_P(FifoLate, OpenerGetsTheNewestLinesKeptWhileClosed)
{
    const int secs = GetParam();
    make();
    ASSERT_EQ(load(), 0);
    board->run_for(secs * sim::kNsPerSec);

    std::string wire;
    for (const auto &w : board->uart_rx())
        wire += w.text();
    std::vector<std::string> sent;
    for (size_t at = 0, end; (end = wire.find("\r\n", at)) != std::string::npos; at = end + 2)
        sent.push_back(wire.substr(at, end - at));
    ASSERT_TRUE(wire.ends_with("\r\n"));
    size_t from = sent.size(), bytes = 0;
    while (from > 0 && bytes + sent[from - 1].size() + 1 <= 4096)
        bytes += sent[--from].size() + 1;
    EXPECT_EQ(from > 0, secs > 5) << "the run should " << (secs > 5 ? "" : "not ") << "overflow";
    EXPECT_EQ(drain(), lines(sent, from));
}

INSTANTIATE_TEST_SUITE_P(Seconds, FifoLate, ::testing::Values(3, 12));

}  // namespace
