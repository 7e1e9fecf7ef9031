// Receiver serial and file routines.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "receiver_io.h"

// Stands in for the dispatcher: records each call.
static std::vector<std::pair<std::string, int>> calls;

void process_sentence(char *line, int len)
{
    // Stores a byte at index len + 1, so the caller's buffer needs len + 2 bytes: 257 for the
    // longest piece tested, 255.
    line[len + 1] = 0;
    // Copies the piece by its length, so the record does not depend on the caller's buffer after
    // the call.
    calls.emplace_back(std::string(line, static_cast<size_t>(len)), len);
}

namespace {

// Gives each test a new pseudo-terminal: port is the terminal side being configured, master the
// far end that plays the device.
class Pty : public ::testing::Test {
protected:
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // The terminal side can be opened only after grantpt and unlockpt have run on the master.
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        port = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(port, 0);
    }
    void TearDown() override
    {
        close(port);
        close(master);
    }

    // A cooked 7E2 port at 4800 baud with VMIN 5 and VTIME 3.
    termios cooked(bool rtscts)
    {
        termios t{};
        EXPECT_EQ(tcgetattr(port, &t), 0);
        cfsetispeed(&t, B4800);
        cfsetospeed(&t, B4800);
        t.c_iflag = ICRNL | IXON;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ISIG;
        // CSIZE is a field of several bits, so it is cleared before CS7 is set; otherwise old size
        // bits would mix in.
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | HUPCL;
        // Sets or clears the flag outright, because the rows of a test share one port and the last
        // row's setting would remain.
        t.c_cflag = rtscts ? t.c_cflag | CRTSCTS : t.c_cflag & ~CRTSCTS;
        t.c_cc[VMIN] = 5;
        t.c_cc[VTIME] = 3;
        EXPECT_EQ(tcsetattr(port, TCSANOW, &t), 0);
        // tcsetattr reports success even if only some of the changes were made, so the settings
        // are read back and callers compare with what the port really holds.
        EXPECT_EQ(tcgetattr(port, &t), 0);
        return t;
    }

    int master = -1, port = -1;
};

TEST_F(Pty, MakesRaw8N1AndKeepsTheRest)
{
    // At 19200 the port is expected to keep its own speed, here the 4800 set by cooked; 9600 and
    // 115200 must be applied.
    struct {
        int32_t speed;
        bool rtscts;
        speed_t want_speed;  // 0: the port's own
    } table[] = {
        {19200, false, 0},
        {19200, true, 0},
        {9600, true, B9600},
        {115200, false, B115200},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(std::to_string(row.speed) + (row.rtscts ? " rtscts" : ""));
        termios before = cooked(row.rtscts);
        testing::internal::CaptureStdout();
        EXPECT_EQ(serial_configure(port, row.speed), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        termios t{};
        ASSERT_EQ(tcgetattr(port, &t), 0);
        speed_t want = row.want_speed ? row.want_speed : cfgetospeed(&before);
        EXPECT_EQ(cfgetispeed(&t), row.want_speed ? row.want_speed : cfgetispeed(&before));
        EXPECT_EQ(cfgetospeed(&t), want);
        EXPECT_EQ(t.c_iflag, 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB), 0u);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        // Flow control and HUPCL are compared with the state before the call, since they must be
        // carried over and not forced.
        EXPECT_EQ(t.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);
        EXPECT_EQ(t.c_cflag & HUPCL, before.c_cflag & HUPCL);
        EXPECT_EQ(t.c_cc[VMIN], 5);
        EXPECT_EQ(t.c_cc[VTIME], 3);
    }
}

TEST_F(Pty, DiscardsWhatIsPending)
{
    ASSERT_EQ(write(master, "stale", 5), 5);
    EXPECT_EQ(serial_configure(port, 9600), 0);
    // Without O_NONBLOCK the read would hang on an empty port. The port is raw by now, so "stale"
    // would be readable even without a newline; -1 shows it was discarded.
    fcntl(port, F_SETFL, O_NONBLOCK);
    char c;
    EXPECT_EQ(read(port, &c, 1), -1);
}

TEST(SerialConfigure, NotATerminal)
{
    int fds[2];
    // A pipe has no terminal attributes, so the first query already fails.
    ASSERT_EQ(pipe(fds), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(serial_configure(fds[0], 9600), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to get serial port attribute handle\n");
    close(fds[0]);
    close(fds[1]);
}

TEST(GpsModuleWrite, WritesOnceAndReportsNothingWritten)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    testing::internal::CaptureStdout();
    // Success is reported as 0, not as the 13 bytes written.
    EXPECT_EQ(gps_module_write(fds[1], "$PMTK000*32\r\n", 13), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    char buf[32] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof(buf)), 13);
    EXPECT_STREQ(buf, "$PMTK000*32\r\n");

    for (int fd : {fds[1], fds[0]}) {  // length 0, then a descriptor not open for writing
        testing::internal::CaptureStdout();
        // The empty write returns 0 and the one on the read end returns -1; both must come back as
        // -1 with the same message.
        EXPECT_EQ(gps_module_write(fd, "x", fd == fds[1] ? 0 : 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error writing to gps module\n");
    }
    close(fds[0]);
    close(fds[1]);
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/gnssd-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string make(const std::string &content)
    {
        std::string p = dir + "/f";
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the path is returned.
        std::ofstream(p) << content;
        return p;
    }
    std::string dir;
};

TEST_F(Files, ReadStringTakesAtMost19CharactersOfTheFirstLine)
{
    struct {
        const char *name;
        std::string content;
        const char *want;
    } table[] = {
        {"short line keeps its newline", "12345\nsecond\n", "12345\n"},
        {"long line is cut", std::string(30, 'a'), "aaaaaaaaaaaaaaaaaaa"},
        {"empty file leaves the buffer", "", "old"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        char buf[32];
        // The fill leaves no stray zero after "old", so the cut row passes only if the read ends
        // its 19 characters itself.
        std::memset(buf, 'z', sizeof(buf));
        std::strcpy(buf, "old");
        EXPECT_EQ(file_read_string(make(row.content).c_str(), buf), 0);
        EXPECT_STREQ(buf, row.want);
    }
    // Twenty bytes is the least a caller must provide: 19 characters and the terminator.
    char buf[20] = "kept";
    EXPECT_EQ(file_read_string((dir + "/missing").c_str(), buf), -1);
    EXPECT_STREQ(buf, "kept");
}

TEST_F(Files, WriteStringReplacesTheContent)
{
    // The old content is longer than the new, so a write that did not truncate would read back as
    // "7ld content".
    std::string p = make("old content\n");
    EXPECT_EQ(file_write_string(p.c_str(), "7"), 0);
    char buf[20] = {};
    EXPECT_EQ(file_read_string(p.c_str(), buf), 0);
    EXPECT_STREQ(buf, "7");
    EXPECT_EQ(file_write_string(p.c_str(), ""), 0);
    EXPECT_EQ(std::filesystem::file_size(p), 0u);
    EXPECT_EQ(file_write_string((dir + "/no/such").c_str(), "x"), -1);
}

TEST(DatetimeMktime, TakesTheRecordAsLocalTime)
{
    const char *old = getenv("TZ");
    // Copied because the later setenv calls may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // The valid flag is 0 and nsec is 123, yet whole seconds are expected, so neither affects the
    // result.
    zda_record r{2026, 1, 15, 12, 0, 0, 123, 0};
    EXPECT_EQ(nmea_datetime_mktime(&r), 1768478400);
    // Second 60 rolls over to 2027-01-01 00:00:00.
    zda_record leap{2026, 12, 31, 23, 59, 60, 0, 1};
    EXPECT_EQ(nmea_datetime_mktime(&leap), 1798761600);
    // In TZ strings the sign is reversed: CET-1 is one hour ahead of UTC, so 12:00 local is 11:00
    // UTC, 3600 s less.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(nmea_datetime_mktime(&r), 1768478400 - 3600);
    // A variable that was unset is removed again, as an empty TZ is not the same as none.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ProcessBufferLines, CutsAtNewlinesAndSkipsEmptyPieces)
{
    using v = std::vector<std::pair<std::string, int>>;
    // Longer than the limit of 255: the other 45 characters are dropped up to the newline and do
    // not become a piece of their own, and the next line is still delivered.
    std::string long_piece(300, 'x');
    struct {
        const char *name;
        std::string text;
        v want;
    } table[] = {
        {"two sentences", "$GPGGA,1*00\n$GPZDA,2*00\n",
         v{{"$GPGGA,1*00", 11}, {"$GPZDA,2*00", 11}}},
        {"two newlines and A", "\n\nA", v{{"A", 1}}},
        {"carriage return stays", "$GP\r\n", v{{"$GP\r", 4}}},
        {"300 characters without newline", long_piece, v{{long_piece.substr(0, 255), 255}}},
        {"long piece then another", long_piece + "\nB\n",
         v{{long_piece.substr(0, 255), 255}, {"B", 1}}},
        {"empty text", "", v{}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // calls outlives a row, so the pieces of the row before would otherwise be counted again.
        calls.clear();
        process_buffer_lines(row.text.c_str());
        EXPECT_EQ(calls, row.want);
    }
}

}  // namespace
