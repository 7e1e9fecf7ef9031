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
//                            passed first
//   fsop until PATH TEXT SECS  read (blocking) and drop lines until the line
//                            TEXT came; print nothing, or TIMEOUT and the
//                            last bytes read
//   fsop stream PATH SECS    read the numbered lines of stream_line.h until
//                            the end line; print "N lines", or what differed
//   fsop write PATH TEXT     open write-only; write TEXT; print the count
//                            written
//   fsop ioctl PATH CMD      open read-write; ioctl CMD (no argument); print
//                            its result
//   fsop open PATH           open read-write and close; print 0
//   fsop ask PATH LINE       on the control port PATH (a tty, made raw):
//                            write LINE, print the one line answered
//   fsop nmea - BODY         print "$BODY*HH", HH its NMEA checksum
//
// Any failing call prints its errno name instead (EBUSY, EAGAIN, ...).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "escape.h"
#include "stream_line.h"

namespace {

std::string got;  // what the blocking reads have read so far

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

// A blocking read that never returns is what a lost wake-up looks like: it
// ends the program with what came so far.
void timed_out(int)
{
    std::string s = ktest::escape(got) + "TIMEOUT\n";
    if (write(STDOUT_FILENO, s.data(), s.size()) < 0)
        _exit(1);
    _exit(0);
}

void arm_timeout(const char *secs)
{
    std::signal(SIGALRM, timed_out);
    alarm(std::strtoul(secs, nullptr, 0));
}

// Reads once into got; false at end of file or error.
bool read_more(int fd)
{
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0)
        return false;
    got.append(buf, n);
    return true;
}

int stream_check(int fd)
{
    unsigned seq = 0;
    for (;;) {
        size_t nl;
        while ((nl = got.find('\n')) == std::string::npos) {
            if (!read_more(fd))
                return fail();
        }
        std::string line = got.substr(0, nl);
        got.erase(0, nl + 1);
        if (line == ktest::stream_end(seq)) {
            std::printf("%u lines\n", seq);
            return 0;
        }
        if (line != ktest::stream_line(seq)) {
            std::printf("line %u: want %s got %s\n", seq,
                        ktest::escape(ktest::stream_line(seq)).c_str(),
                        ktest::escape(line).c_str());
            return 0;
        }
        seq++;
    }
}

int ask(const char *path, const char *line)
{
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return fail();
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    std::string s = std::string(line) + "\n";
    if (write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
        return fail();
    std::string answer;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        answer += c;
    std::printf("%s\n", answer.c_str());
    close(fd);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: fsop read PATH [N] | bread PATH N SECS | lines PATH N SECS | "
                         "until PATH TEXT SECS | stream PATH SECS | write PATH TEXT | "
                         "ioctl PATH CMD | open PATH | ask PATH LINE | nmea - BODY\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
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
        std::string want = std::string(argv[3]) + "\n";
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return fail();
        arm_timeout(argv[4]);
        for (;;) {
            size_t at = got.find(want);
            if (at != std::string::npos && (at == 0 || got[at - 1] == '\n'))
                break;
            if (got.size() > 4096)
                got.erase(0, got.size() - 4096);
            if (!read_more(fd))
                return fail();
        }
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
    } else if (op == "ask" && argc == 4) {
        return ask(path, argv[3]);
    } else if (op == "nmea" && argc == 4) {
        std::printf("%s\n", ktest::nmea_framed(argv[3]).c_str());
    } else {
        return usage();
    }
    return 0;
}
