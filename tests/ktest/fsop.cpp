// File operations for the boot test's guests, where busybox has no way to
// make them: each prints its result on one line, so the guest script can
// compare it exactly. Built static; runs as the guest's only program besides
// busybox. Bytes are printed and taken in the form of escape.h.
//
//   fsop read PATH [N]       open read-only, non-blocking; read up to N
//                            (default 4096) bytes; print them
//   fsop bread PATH N SECS   open read-only, blocking; one read of up to N
//                            bytes; print them, or TIMEOUT after SECS
//   fsop lines PATH N SECS   open read-only, blocking; read until N newlines
//                            came; print the bytes, then TIMEOUT if SECS
//                            passed without a byte first
//   fsop until PATH TEXT SECS  read (blocking) and drop lines until the line
//                            TEXT came; print nothing, or TIMEOUT and the
//                            last bytes read if SECS passed without a byte
//   fsop stream PATH SECS    read the numbered lines of stream_line.h until
//                            the end line, at real-time priority; print
//                            "N lines" and what the drop rule took, or what
//                            differed; then a line on how far the reader fell
//                            behind
//   fsop write PATH TEXT     open write-only; write TEXT; print the count
//                            written
//   fsop ioctl PATH CMD      open read-write; ioctl CMD (no argument); print
//                            its result
//   fsop open PATH           open read-write and close; print 0
//   fsop ask PATH LINE...    on the control port PATH (a tty, made raw):
//                            write the LINEs, print the line answered to each
//   fsop play PORT PATH FILE SECS
//                            for each line of stdin (escape.h): have the
//                            receiver on control port PORT send it and a
//                            marker line, read PATH up to the marker and
//                            print FILE's first line; then "span MS", the
//                            longest time from sending a line to reading
//                            the next one's marker
//   fsop nmea - BODY         print "$BODY*HH", HH its NMEA checksum
//
// Any failing call prints its errno name instead (EBUSY, EAGAIN, ...).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "escape.h"
#include "stream_line.h"

namespace {

std::string got;  // what the blocking reads have read so far
unsigned timeout_secs;

int fail()
{
    const char *name = strerrorname_np(errno);
    if (name)
        std::printf("%s\n", name);
    else
        std::printf("errno %d\n", errno);
    return 0;
}

void print_escaped(const char *p, size_t n)
{
    std::printf("%s\n", ktest::escape(p, n).c_str());
}

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// A blocking read that never returns is what a lost wake-up looks like: it
// ends the program with what came so far.
void timed_out(int)
{
    std::string s = ktest::escape(got) + "TIMEOUT\n";
    if (write(STDOUT_FILENO, s.data(), s.size()) < 0)
        _exit(1);
    _exit(0);
}

// The time-out counts from the last byte read: a slow guest takes longer,
// a reader left waiting with nothing coming still ends.
void arm_timeout(const char *secs)
{
    timeout_secs = std::strtoul(secs, nullptr, 0);
    std::signal(SIGALRM, timed_out);
    alarm(timeout_secs);
}

// Reads once into got; returns the count, 0 at end of file or error.
ssize_t read_more(int fd)
{
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0)
        return 0;
    got.append(buf, n);
    alarm(timeout_secs);
    return n;
}

// Reads and drops lines up to and including LINE; false on a read error.
bool read_until(int fd, const std::string &line)
{
    std::string want = line + "\n";
    for (;;) {
        size_t at = got.find(want);
        while (at != std::string::npos && at != 0 && got[at - 1] != '\n')
            at = got.find(want, at + 1);
        if (at != std::string::npos) {
            got.erase(0, at + want.size());
            return true;
        }
        if (got.size() > 4096)
            got.erase(0, got.size() - 4096);
        if (!read_more(fd))
            return false;
    }
}

// The module's read limit and FIFO size: a read shorter than the limit
// found the FIFO holding less than the limit.
constexpr size_t kReadMax = 256;
constexpr size_t kFifoSize = 4096;
// After the drop rule took lines the FIFO held at least its size less two
// lines, all of it read before a read comes back short; a gap followed by
// less than this was not the drop rule's.
constexpr size_t kDropProof = kFifoSize - 2 * kReadMax;

// The number of the stream line (or the end line's count) that TEXT
// starts with, or -1.
long line_number_at(const std::string &text)
{
    unsigned n;
    char c;
    if (std::sscanf(text.c_str(), "$GPTXT,01,01,02,SEQ %8u%c", &n, &c) == 2 && c == ',')
        return n;
    if (std::sscanf(text.c_str(), "$PVXEND,%u%c", &n, &c) == 2 && c == '*')
        return n;
    return -1;
}

// The minute's check. The drop rule may take lines only when the reader
// fell behind: only between two reads (a read takes its bytes under the
// FIFO's lock), only the rest of a partly read line and whole lines after
// it, and only from a full FIFO, which the reads after the gap show.
struct StreamCheck {
    unsigned seq = 0;  // the line expected
    std::string cur;   // bytes of it read so far
    bool done = false;
    std::string fault;
    unsigned dropped = 0, gaps = 0;
    size_t proof = 0;  // bytes read since the last gap, while proving it
    bool proving = false;
    size_t run = 0, max_run = 0;  // bytes of consecutive full reads
    long last_read = -1, max_pause = 0;

    void read_chunk(const std::string &chunk)
    {
        long t = now_ms();
        if (last_read >= 0)
            max_pause = std::max(max_pause, t - last_read);
        last_read = t;
        size_t pos = 0;
        while (pos < chunk.size() && !done && fault.empty())
            pos = line_bytes(chunk, pos);
        run += chunk.size();
        max_run = std::max(max_run, run);
        if (chunk.size() < kReadMax)
            run = 0;
        if (proving) {
            proof += chunk.size();
            if (proof >= kDropProof)
                proving = false;
            else if (chunk.size() < kReadMax || done)
                fault = "line " + std::to_string(seq - 1) +
                        " and before: lost while the reader "
                        "kept pace (" +
                        std::to_string(proof) + " bytes in the FIFO after them)";
        }
    }

    // Checks the bytes of CHUNK from POS to the next line end against the
    // line expected or the end line; returns where the next check starts.
    size_t line_bytes(const std::string &chunk, size_t pos)
    {
        size_t eol = chunk.find('\n', pos);
        size_t n = eol == std::string::npos ? chunk.size() - pos : eol + 1 - pos;
        std::string line = cur + chunk.substr(pos, n);
        std::string want = ktest::stream_line(seq) + "\n";
        std::string end = ktest::stream_end(seq) + "\n";
        if (want.compare(0, line.size(), line) == 0 || end.compare(0, line.size(), line) == 0) {
            cur = line;
            done = cur == end;
            if (cur == want) {
                seq++;
                cur.clear();
            }
            return pos + n;
        }
        long next = pos == 0 && chunk.size() == kReadMax ? line_number_at(chunk) : -1;
        if (next > static_cast<long>(seq)) {
            dropped += next - seq;
            gaps++;
            seq = next;
            cur.clear();
            proving = true;
            proof = 0;
            return pos;
        }
        fault = "line " + std::to_string(seq) + ": want " + ktest::escape(want) + " got " +
                ktest::escape(line);
        return chunk.size();
    }
};

int stream_check(int fd)
{
    // The receive work and the reader share two processors with the
    // kernel's checkers: the reader goes first, so only a guest stalled as
    // a whole leaves it behind.
    sched_param sp{};
    sp.sched_priority = 50;
    sched_setscheduler(0, SCHED_FIFO, &sp);

    StreamCheck c;
    while (!c.done && c.fault.empty()) {
        got.clear();
        if (!read_more(fd))
            return fail();
        c.read_chunk(got);
    }
    if (!c.fault.empty())
        std::printf("%s\n", c.fault.c_str());
    else if (c.gaps)
        std::printf("%u lines, the drop rule took %u at %u points\n", c.seq, c.dropped, c.gaps);
    else
        std::printf("%u lines\n", c.seq);
    std::printf("the reader's longest wait between reads %ld ms, at most %zu bytes read before "
                "it caught up\n",
                c.max_pause, c.max_run);
    return 0;
}

// The control port, made raw.
int open_port(const char *path)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return fd;
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

bool write_all(int fd, const std::string &s)
{
    return write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

std::string read_answer(int fd)
{
    std::string answer;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        answer += c;
    return answer;
}

int ask(const char *path, int n, char **lines)
{
    int fd = open_port(path);
    if (fd < 0)
        return fail();
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string(lines[i]) + "\n";
    if (!write_all(fd, s))
        return fail();
    for (int i = 0; i < n; i++)
        std::printf("%s\n", read_answer(fd).c_str());
    close(fd);
    return 0;
}

std::string first_line(const char *path)
{
    char buf[256];
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return strerrorname_np(errno);
    ssize_t n = read(fd, buf, sizeof(buf));
    close(fd);
    std::string s(buf, n > 0 ? n : 0);
    return s.substr(0, s.find('\n'));
}

// One process for the whole scenario: the time between two seconds is one
// round trip, not a shell's.
int play(const char *port, const char *path, const char *file)
{
    int ctl = open_port(port);
    if (ctl < 0)
        return fail();
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return fail();
    char text[4096];
    long sent = -1, span = 0;
    for (unsigned i = 0; std::fgets(text, sizeof(text), stdin); i++) {
        std::string t = text;
        if (!t.empty() && t.back() == '\n')
            t.pop_back();
        std::string mark = ktest::nmea_framed("PVXPLAY," + std::to_string(i));
        long now = now_ms();
        if (!write_all(ctl, "send " + t + ktest::escape(mark + "\r\n") + "\n"))
            return fail();
        read_answer(ctl);
        if (!read_until(fd, mark))
            return fail();
        // No earlier than sent, the module took the last second; no later
        // than read, this one.
        if (sent >= 0)
            span = std::max(span, now_ms() - sent);
        sent = now;
        std::printf("%s\n", first_line(file).c_str());
    }
    std::printf("span %ld\n", span);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: fsop read PATH [N] | bread PATH N SECS | lines PATH N SECS | "
                         "until PATH TEXT SECS | stream PATH SECS | write PATH TEXT | "
                         "ioctl PATH CMD | open PATH | ask PATH LINE... | "
                         "play PORT PATH FILE SECS | nmea - BODY\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    // Lines out as they are made: a time-out's note comes after them.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string op = argv[1];
    const char *path = argv[2];

    if (op == "read" && argc <= 4) {
        size_t want = argc == 4 ? std::strtoul(argv[3], nullptr, 0) : 4096;
        static char buf[65536];
        if (want > sizeof(buf))
            return usage();
        int fd = open(path, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return fail();
        ssize_t n = read(fd, buf, want);
        if (n < 0)
            return fail();
        print_escaped(buf, n);
        close(fd);
    } else if (op == "bread" && argc == 5) {
        static char buf[65536];
        size_t want = std::strtoul(argv[3], nullptr, 0);
        if (want > sizeof(buf))
            return usage();
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return fail();
        arm_timeout(argv[4]);
        ssize_t n = read(fd, buf, want);
        if (n < 0)
            return fail();
        print_escaped(buf, n);
    } else if (op == "lines" && argc == 5) {
        size_t want = std::strtoul(argv[3], nullptr, 0);
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return fail();
        arm_timeout(argv[4]);
        size_t lines = 0;
        while (lines < want) {
            size_t old = got.size();
            if (!read_more(fd))
                return fail();
            for (size_t i = old; i < got.size(); i++)
                lines += got[i] == '\n';
        }
        print_escaped(got.data(), got.size());
    } else if (op == "until" && argc == 5) {
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return fail();
        arm_timeout(argv[4]);
        if (!read_until(fd, argv[3]))
            return fail();
    } else if (op == "stream" && argc == 4) {
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return fail();
        arm_timeout(argv[3]);
        return stream_check(fd);
    } else if (op == "write" && argc == 4) {
        std::string text = ktest::unescape(argv[3]);
        int fd = open(path, O_WRONLY);
        if (fd < 0)
            return fail();
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0)
            return fail();
        std::printf("%zd\n", n);
        close(fd);
    } else if (op == "ioctl" && argc == 4) {
        unsigned long cmd = std::strtoul(argv[3], nullptr, 0);
        int fd = open(path, O_RDWR);
        if (fd < 0)
            return fail();
        int r = ioctl(fd, cmd);
        if (r < 0)
            return fail();
        std::printf("%d\n", r);
        close(fd);
    } else if (op == "open" && argc == 3) {
        int fd = open(path, O_RDWR);
        if (fd < 0)
            return fail();
        std::printf("0\n");
        close(fd);
    } else if (op == "ask" && argc >= 4) {
        return ask(path, argc - 3, argv + 3);
    } else if (op == "play" && argc == 6) {
        arm_timeout(argv[5]);
        return play(path, argv[3], argv[4]);
    } else if (op == "nmea" && argc == 4) {
        std::printf("%s\n", ktest::nmea_framed(argv[3]).c_str());
    } else {
        return usage();
    }
    return 0;
}
