// The gnssd program itself, in private mount and IPC namespaces.
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ntpshm.h"
#include "sandbox.h"
#include "test_sentences.h"

using namespace std::chrono_literals;
using namespace test_sentences;

namespace {

// Runs the daemon as a separate process and judges it from outside: its output, the files under
// rundata and the shared-memory segment. A test prepares the sandbox, starts the daemon, connects
// a writer to the stream and sends sentences; a ZDA line closes an epoch, and its printed text
// tells the test that earlier lines have been handled. Files are then read at once, while samples
// are polled for. The order matters: the stream node has to exist before a writer can connect, and
// whatever a test leaves out, such as the rundata directory, is part of its case.
const std::string rundata = "/var/volatile/rundata/";
const std::string start_line = "Starting gnssd: opening port /dev/vx_pps.\n";

// Owns the daemon process and the writing end of the stream for one test. Setup enters the sandbox
// or skips the test; teardown closes the writer, stops the daemon and only then leaves the
// sandbox.
class Gnssd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox::enter(&why))
            GTEST_SKIP() << why;
        // Stays false when the test is skipped, so that teardown does not leave a sandbox that was
        // never entered.
        entered = true;
    }
    void TearDown() override
    {
        if (writer >= 0)
            close(writer);
        daemon.stop();
        if (entered)
            sandbox::leave();
    }

    void start()
    {
        const char *argv[] = {GNSSD_PATH, nullptr};
        ASSERT_TRUE(daemon.start(GNSSD_PATH, argv));
    }
    void connect()
    {
        writer = sandbox::open_stream_writer(5s);
        ASSERT_GE(writer, 0) << daemon.out();
    }
    // Adds the newline that ends a line, so callers pass sentences without one.
    void send(const std::string &sentence)
    {
        ASSERT_TRUE(sandbox::write_all(writer, sentence + "\n"));
    }
    void expect_line(const std::string &text)
    {
        EXPECT_TRUE(daemon.wait_for_stdout(text, 5s)) << daemon.out();
    }

    // Looks up the daemon's segment without creating it and attaches it read-only, so a test
    // cannot alter what it checks. Returns null if the lookup or the attach fails; otherwise the
    // caller detaches it with shmdt.
    static ntp_shm_time *segment()
    {
        int id = shmget(NTPSHM_KEY, sizeof(ntp_shm_time), 0);
        if (id < 0)
            return nullptr;
        void *p = shmat(id, nullptr, SHM_RDONLY);
        return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<ntp_shm_time *>(p);
    }
    // Waits until n samples are posted; each moves count on by 2.
    static bool wait_samples(ntp_shm_time *seg, int n)
    {
        // Polls every 10 ms, at most 200 times, so about 2 s.
        for (int i = 0; i < 200 && seg->count < 2 * n; i++)
            usleep(10000);
        // Equality also catches surplus samples: for n = 1 the count must be 2, and 4 fails.
        return seg->count == 2 * n;
    }
    // Every line sent is processed once the ZDA line after it is printed.
    void sync(int second)
    {
        char zda_text[64];
        std::snprintf(zda_text, sizeof(zda_text), "$GPZDA,1234%02d.000,15,03,2026,00,00*4D",
                      second);
        send(zda_text);
        // The sentence pads the second to two digits and this text does not; callers pass 56 to
        // 58, where both agree. Within a test each call needs a new second, or the text would
        // already have been printed.
        expect_line("ZDA: 3/15/2026 12:34:" + std::to_string(second) + "\n");
    }

    sandbox::process daemon;
    int writer = -1;
    bool entered = false;
};

TEST_F(Gnssd, EpochWritesFilesPrintsAndPostsOneSample)
{
    sandbox::make_rundata();
    sandbox::make_stream_fifo();
    start();
    connect();
    send(gga);
    for (const std::string &s : gps_cycle())
        send(s);
    timespec before;
    // Taken before the ZDA is sent, so the receive stamp cannot be earlier; the upper bound of 5 s
    // matches the wait for the printed line.
    clock_gettime(CLOCK_REALTIME, &before);
    send(zda);
    expect_line("ZDA: 3/15/2026 12:34:56\n");

    // No reset line here: the message, then the daemon goes on.
    EXPECT_EQ(daemon.out(),
              "Failed requesting line gps_reset" + start_line + "ZDA: 3/15/2026 12:34:56\n");
    EXPECT_EQ(sandbox::read_file(rundata + "numsats.dat"), "8");
    EXPECT_EQ(sandbox::read_file(rundata + "coords.dat"), "48.117,11.516");
    EXPECT_EQ(sandbox::read_file(rundata + "altitude.dat"), "545.4");
    // The lists have twelve places, strongest signal first, and unused places hold 0. Nine
    // satellites are listed but only eight signal values are above 0, so satellite 32 comes last
    // with a signal of 0.
    EXPECT_EQ(sandbox::read_file(rundata + "gsatlist.dat"),
              " 22  24  10  15  18  21  26  29  32   0   0   0 ");
    EXPECT_EQ(sandbox::read_file(rundata + "gsnrlist.dat"),
              " 45  43  40  38  33  30  21  17   0   0   0   0 ");
    for (const char *other : {"lsatlist.dat", "asnrlist.dat", "bsatlist.dat"})
        EXPECT_FALSE(sandbox::file_exists(rundata + other)) << other;

    ntp_shm_time *seg = segment();
    ASSERT_NE(seg, nullptr);
    // The printed line does not show that the sample is posted yet, so the count is waited for.
    ASSERT_TRUE(wait_samples(seg, 1));
    EXPECT_EQ(seg->valid, 1);
    EXPECT_EQ(seg->mode, 1);
    EXPECT_EQ(seg->clockTimeStampSec, 1773578096);
    EXPECT_EQ(seg->clockTimeStampNSec, 0u);
    EXPECT_GE(seg->receiveTimeStampSec, before.tv_sec);
    EXPECT_LE(seg->receiveTimeStampSec, before.tv_sec + 5);
    shmdt(seg);
    EXPECT_EQ(daemon.err(), "");
}

TEST_F(Gnssd, ZdaBeforeAnyGgaWritesZeroValues)
{
    sandbox::make_rundata();
    sandbox::make_stream_fifo();
    start();
    connect();
    sync(56);
    EXPECT_EQ(sandbox::read_file(rundata + "numsats.dat"), "0");
    EXPECT_EQ(sandbox::read_file(rundata + "coords.dat"), "0.0,0.0");
    // The existence check tells an empty file from one that was never written; both matter, as no
    // altitude is known yet.
    EXPECT_TRUE(sandbox::file_exists(rundata + "altitude.dat"));
    EXPECT_EQ(sandbox::read_file(rundata + "altitude.dat"), "");
}

TEST_F(Gnssd, RepeatedZdasRewriteTheValuesOfTheLastGga)
{
    sandbox::make_rundata();
    sandbox::make_stream_fifo();
    start();
    connect();
    send(gga);
    sync(56);
    // With the files removed, their return proves that the later ZDAs write them again from the
    // remembered GGA.
    for (const char *f : {"numsats.dat", "coords.dat", "altitude.dat"})
        unlink((rundata + f).c_str());
    sync(57);
    sync(58);
    EXPECT_EQ(sandbox::read_file(rundata + "numsats.dat"), "8");
    EXPECT_EQ(sandbox::read_file(rundata + "coords.dat"), "48.117,11.516");
    EXPECT_EQ(sandbox::read_file(rundata + "altitude.dat"), "545.4");
    ntp_shm_time *seg = segment();
    ASSERT_NE(seg, nullptr);
    EXPECT_TRUE(wait_samples(seg, 3));
    // Three ZDAs leave count at 6, and the stamp is that of the last one, 12:34:58.
    EXPECT_EQ(seg->clockTimeStampSec, 1773578098);
    shmdt(seg);
}

TEST_F(Gnssd, FifthGlonassGsvIsDropped)
{
    sandbox::make_rundata();
    sandbox::make_stream_fifo();
    start();
    connect();
    send(gga);
    // Each line is stronger than the one before, so a stored fifth would lead.
    for (int i = 0; i < 5; i++) {
        // Line i carries satellites 65 + 4i to 68 + 4i with signals 10i to 10i + 3. The fourth
        // line ends at 80 with signal 33; a stored fifth would put 84, with signal 43, in front.
        int b = 64 + 4 * i, s = 10 * i;
        send(gsv(
            "GL", 5, i + 1, 20,
            {{b + 1, 0, 0, s}, {b + 2, 0, 0, s + 1}, {b + 3, 0, 0, s + 2}, {b + 4, 0, 0, s + 3}}));
    }
    sync(56);
    // Four stored lines hold 16 satellites, 65 to 80. The twelve strongest are 80 down to 69, so
    // the weakest four fall off the end.
    EXPECT_EQ(sandbox::read_file(rundata + "lsatlist.dat"),
              " 80  79  78  77  76  75  74  73  72  71  70  69 ");
    EXPECT_FALSE(sandbox::file_exists(rundata + "gsatlist.dat"));
}

TEST_F(Gnssd, OtherTalkersChangeNothing)
{
    sandbox::make_rundata();
    sandbox::make_stream_fifo();
    start();
    connect();
    send(gga);
    // Satellite count, position and altitude all differ from the first GGA, so taking this one
    // would show in the files.
    send("$GBGGA,123519,0030.000,S,00030.000,W,1,12,0.9,99.9,M,46.9,M,,*47");
    send(gsv("GN", 1, 1, 1, {{5, 10, 10, 40}}));
    send(gsv("GB", 1, 1, 1, {{5, 10, 10, 40}}));
    send("$GBZDA,010203.000,01,01,2020,00,00*4D");
    send("text before a dollar");
    send("$");
    sync(56);
    EXPECT_EQ(daemon.out().find("ZDA: 1/1/2020"), std::string::npos);
    EXPECT_EQ(sandbox::read_file(rundata + "numsats.dat"), "8");
    EXPECT_EQ(sandbox::read_file(rundata + "coords.dat"), "48.117,11.516");
    for (const char *list : {"gsatlist.dat", "lsatlist.dat", "asatlist.dat", "bsatlist.dat"})
        EXPECT_FALSE(sandbox::file_exists(rundata + list)) << list;
    ntp_shm_time *seg = segment();
    ASSERT_NE(seg, nullptr);
    // Exactly one sample also shows that the ZDA of the other talker posted nothing.
    EXPECT_TRUE(wait_samples(seg, 1));
    shmdt(seg);
}

TEST_F(Gnssd, EmptyZdaPostsNoSample)
{
    sandbox::make_stream_fifo();
    start();
    connect();
    send("$GPZDA,,,,,,*48");
    sync(56);
    ntp_shm_time *seg = segment();
    ASSERT_NE(seg, nullptr);
    // The empty ZDA goes first, so if it had posted a sample the count would pass 2 by the time
    // both are handled.
    EXPECT_TRUE(wait_samples(seg, 1));
    EXPECT_EQ(seg->clockTimeStampSec, 1773578096);
    shmdt(seg);
}

TEST_F(Gnssd, MissingRundataStillPrintsAndPosts)
{
    sandbox::make_stream_fifo();
    start();
    connect();
    send(gga);
    sync(56);
    // The daemon must not create the directory itself, even with GGA values to write.
    EXPECT_FALSE(sandbox::file_exists("/var/volatile/rundata"));
    ntp_shm_time *seg = segment();
    ASSERT_NE(seg, nullptr);
    EXPECT_TRUE(wait_samples(seg, 1));
    shmdt(seg);
}

// A node that exists but refuses every open, as the device does while
// another program holds it.
TEST_F(Gnssd, OpenIsRetriedOnceASecondUntilTheDeviceIsFree)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/vx_pps");
    // Binding creates a socket node at the device path, and open() on such a node fails although
    // the path exists.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

    start();
    // The failure text has no newline, so the next attempt's start line follows it directly and
    // attempts can be matched by plain joining.
    const std::string attempt = start_line + "failed to open nmea source /dev/vx_pps";
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(daemon.wait_for_stdout(attempt + attempt + attempt, 5s)) << daemon.out();
    auto elapsed = std::chrono::steady_clock::now() - t0;
    // The clock starts after the daemon does, so part of the first wait may be over; 1900 ms
    // leaves 100 ms for that.
    EXPECT_GE(elapsed, 1900ms) << "three attempts span two one-second waits";

    close(s);
    // Closing the socket does not remove its node, which must go before the FIFO can take the
    // path.
    unlink("/dev/vx_pps");
    sandbox::make_stream_fifo();
    connect();
    sync(56);
    // Nothing but failed attempts between the reset message and the open.
    const std::string out = daemon.out();
    const std::string head = "Failed requesting line gps_reset";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    size_t pos = head.size();
    int attempts = 0;
    // Counts whole attempts from the front. More than three are allowed, as the daemon goes on
    // trying while the node is replaced.
    for (; out.compare(pos, attempt.size(), attempt) == 0; pos += attempt.size())
        attempts++;
    EXPECT_GE(attempts, 3) << out;
    EXPECT_EQ(out.substr(pos), start_line + "ZDA: 3/15/2026 12:34:56\n");
    EXPECT_NE(daemon.out().find(attempt + start_line), std::string::npos);
}

TEST_F(Gnssd, SegmentIsReinitialisedAtStart)
{
    int id = shmget(NTPSHM_KEY, sizeof(ntp_shm_time), IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    auto *seg = static_cast<ntp_shm_time *>(shmat(id, nullptr, 0));
    ASSERT_NE(seg, reinterpret_cast<void *>(-1));
    // Sets every byte, valid and padding included, to a value that a reset record does not have
    // there.
    std::memset(static_cast<void *>(seg), 0xFF, sizeof(*seg));

    sandbox::make_stream_fifo();
    start();
    // No writer is connected yet, so no sample can change the segment between this line and the
    // comparison.
    ASSERT_TRUE(daemon.wait_for_stdout(start_line, 5s)) << daemon.out();
    ntp_shm_time fresh;
    ntpshm_reset(&fresh);
    // Byte for byte, padding included, as a reader copies it.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(seg, &fresh, sizeof(fresh)), 0);

    connect();
    sync(56);
    EXPECT_TRUE(wait_samples(seg, 1));
    EXPECT_EQ(seg->valid, 1);
    shmdt(seg);
}

TEST_F(Gnssd, SmallerSegmentOfTheKeyLeavesTheDaemonWithoutSamples)
{
    // 48 bytes is less than the record needs, and shmget refuses an existing segment smaller than
    // the size asked for with EINVAL, the "Invalid argument" expected below.
    int id = shmget(NTPSHM_KEY, 48, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    auto *small = static_cast<unsigned char *>(shmat(id, nullptr, 0));
    ASSERT_NE(small, reinterpret_cast<void *>(-1));
    std::memset(small, 0x11, 48);

    sandbox::make_stream_fifo();
    start();
    connect();
    sync(56);
    EXPECT_EQ(daemon.err(), "shmget failed: Invalid argument\n");
    EXPECT_EQ(daemon.out(), "Failed requesting line gps_resetError initializing ntpshm!!!\n" +
                                start_line + "ZDA: 3/15/2026 12:34:56\n");
    // The daemon must not have written to the small segment, so each byte still has its fill.
    for (int i = 0; i < 48; i++)
        ASSERT_EQ(small[i], 0x11) << i;
    shmdt(small);
}

}  // namespace
