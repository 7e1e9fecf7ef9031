// The GNSS receiver of the arm64 boot test, on the host: QEMU's PL011 is
// connected to one socket of this program and a control port of the guest
// (a virtio console) to another. The guest's test script asks for what the
// receiver does, one command line at a time, and gets one line back for
// each. Commands run one after another on the host's clock: a guest that
// sends several at once gets their timing from the host, however slowly it
// runs itself.
//
//   send TEXT         send the bytes of TEXT (escape.h) to the UART; answers
//                     "ok" once they are handed to QEMU, and marks that time
//   mark              marks the time now; answers "ok"
//   wait MS           answers "ok" MS ms later
//   take QUIET MAX    waits until bytes from the UART came and then none for
//                     QUIET ms, or MAX ms in all; answers "FIRST LAST TEXT":
//                     the ms from the mark to the first and the last byte,
//                     and the bytes (escape.h), or "- - " when none came;
//                     the bytes are then forgotten
//   clear             forgets the bytes received; answers "ok"
//   stream-start BAUD sends numbered lines (stream_line.h) at BAUD, 10 bits
//                     a byte, until stream-stop; answers "ok"
//   stream-stop       stops, sends the end line with the count; answers
//                     "sent N skipped B": N lines, and the bytes the pace
//                     allowed that were skipped while the guest took no more
//
// The UART socket's send buffer is small, so that what waits outside the
// guest stays small: a guest whose UART cannot take the stream holds the
// player back, and the player skips what it could not send.
//
//   rxplay UART_SOCKET CONTROL_SOCKET -- QEMU ARGUMENTS...
//
// Listens on both sockets, starts QEMU (which connects to them), serves the
// guest until QEMU ends and exits with QEMU's status.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "escape.h"
#include "stream_line.h"

namespace {

using Clock = std::chrono::steady_clock;

pid_t qemu_pid = -1;

// A time-out that stops this program stops QEMU too.
void stop_qemu(int sig)
{
    if (qemu_pid > 0)
        kill(qemu_pid, SIGKILL);
    _exit(128 + sig);
}

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "rxplay: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

int listen_on(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        die("socket");
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof(sa.sun_path)) {
        errno = ENAMETOOLONG;
        die(path);
    }
    std::strcpy(sa.sun_path, path);
    unlink(path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0 || listen(fd, 1) < 0)
        die(path);
    return fd;
}

long ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

struct Player {
    int uart = -1;
    int ctl = -1;
    std::string ctl_in;
    std::string out;  // to the UART, not yet taken by QEMU
    std::string rx;   // from the UART since the last take or clear
    Clock::time_point rx_first, rx_last, mark = Clock::now();

    std::deque<std::string> queue;  // commands not yet started
    bool send_pending = false;
    bool take_pending = false;
    bool wait_pending = false;
    long take_quiet = 0, take_max = 0;
    Clock::time_point take_start, wait_end;

    bool streaming = false;
    unsigned stream_baud = 0, stream_seq = 0;
    long long stream_bytes = 0;  // sent, and skipped while the guest took no more
    long long stream_skipped = 0;
    Clock::time_point stream_start;

    void reply(const std::string &line)
    {
        std::string s = line + "\n";
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(ctl, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;  // the guest went away; QEMU's end follows
            done += n;
        }
    }

    bool busy() const { return send_pending || take_pending || wait_pending; }

    void run_queue(Clock::time_point now)
    {
        if (wait_pending && now >= wait_end) {
            wait_pending = false;
            reply("ok");
        }
        while (!busy() && !queue.empty()) {
            std::string line = queue.front();
            queue.pop_front();
            command(line);
        }
    }

    void command(const std::string &line)
    {
        std::string op = line.substr(0, line.find(' '));
        std::string arg = line.size() > op.size() ? line.substr(op.size() + 1) : "";
        if (op == "send") {
            out += ktest::unescape(arg.c_str());
            send_pending = true;
        } else if (op == "wait") {
            wait_pending = true;
            wait_end =
                Clock::now() + std::chrono::milliseconds(std::strtol(arg.c_str(), nullptr, 10));
        } else if (op == "mark") {
            mark = Clock::now();
            reply("ok");
        } else if (op == "clear") {
            rx.clear();
            reply("ok");
        } else if (op == "take") {
            if (std::sscanf(arg.c_str(), "%ld %ld", &take_quiet, &take_max) != 2) {
                reply("error: take QUIET MAX");
                return;
            }
            take_pending = true;
            take_start = Clock::now();
        } else if (op == "stream-start") {
            streaming = true;
            stream_baud = std::strtoul(arg.c_str(), nullptr, 10);
            stream_seq = 0;
            stream_bytes = 0;
            stream_skipped = 0;
            stream_start = Clock::now();
            reply("ok");
        } else if (op == "stream-stop") {
            streaming = false;
            out += ktest::stream_end(stream_seq) + "\r\n";
            reply("sent " + std::to_string(stream_seq) + " skipped " +
                  std::to_string(stream_skipped));
        } else {
            reply("error: unknown command " + op);
        }
    }

    // Lines go out as the baud rate allows; a backlog (QEMU not taking
    // bytes, the port closed) is not made up later in a burst.
    void feed_stream(Clock::time_point now)
    {
        if (!streaming)
            return;
        long long per_s = stream_baud / 10;
        long long allowed = ms_between(stream_start, now) * per_s / 1000;
        if (allowed - stream_bytes > per_s) {
            stream_skipped += allowed - per_s - stream_bytes;
            stream_bytes = allowed - per_s;
        }
        while (stream_bytes < allowed && out.size() < 4096) {
            std::string l = ktest::stream_line(stream_seq++) + "\r\n";
            out += l;
            stream_bytes += l.size();
        }
    }

    void finish_take(Clock::time_point now)
    {
        if (!take_pending)
            return;
        bool quiet = !rx.empty() && ms_between(rx_last, now) >= take_quiet;
        if (!quiet && ms_between(take_start, now) < take_max)
            return;
        take_pending = false;
        if (rx.empty()) {
            reply("- - ");
            return;
        }
        reply(std::to_string(ms_between(mark, rx_first)) + " " +
              std::to_string(ms_between(mark, rx_last)) + " " + ktest::escape(rx));
        rx.clear();
    }

    // Returns false when a socket closed.
    bool step()
    {
        pollfd p[2] = {{uart, POLLIN, 0}, {ctl, POLLIN, 0}};
        if (!out.empty())
            p[0].events |= POLLOUT;
        if (poll(p, 2, 5) < 0 && errno != EINTR)
            die("poll");
        Clock::time_point now = Clock::now();
        char buf[4096];
        if (p[0].revents & POLLIN) {
            ssize_t n = read(uart, buf, sizeof(buf));
            if (n <= 0)
                return false;
            if (rx.empty())
                rx_first = now;
            rx_last = now;
            rx.append(buf, n);
        }
        if (p[0].revents & POLLOUT) {
            ssize_t n = write(uart, out.data(), out.size());
            if (n > 0)
                out.erase(0, n);
        }
        if (p[1].revents & POLLIN) {
            ssize_t n = read(ctl, buf, sizeof(buf));
            if (n <= 0)
                return false;
            ctl_in.append(buf, n);
            size_t nl;
            while ((nl = ctl_in.find('\n')) != std::string::npos) {
                std::string line = ctl_in.substr(0, nl);
                ctl_in.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    queue.push_back(line);
            }
        }
        if (send_pending && out.empty()) {
            send_pending = false;
            mark = Clock::now();
            reply("ok");
        }
        feed_stream(now);
        finish_take(now);
        run_queue(Clock::now());
        return true;
    }
};

int accept_both(int l_uart, int l_ctl, pid_t qemu, int *uart, int *ctl)
{
    while (*uart < 0 || *ctl < 0) {
        pollfd p[2] = {{l_uart, POLLIN, 0}, {l_ctl, POLLIN, 0}};
        poll(p, 2, 100);
        if (p[0].revents & POLLIN)
            *uart = accept(l_uart, nullptr, nullptr);
        if (p[1].revents & POLLIN)
            *ctl = accept(l_ctl, nullptr, nullptr);
        int status;
        if (waitpid(qemu, &status, WNOHANG) == qemu)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: rxplay UART_SOCKET CONTROL_SOCKET -- QEMU ARGUMENTS...\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    int l_uart = listen_on(argv[1]);
    int l_ctl = listen_on(argv[2]);

    pid_t qemu = fork();
    if (qemu < 0)
        die("fork");
    if (qemu == 0) {
        close(l_uart);
        close(l_ctl);
        execvp(argv[4], argv + 4);
        die(argv[4]);
    }

    qemu_pid = qemu;
    std::signal(SIGTERM, stop_qemu);
    std::signal(SIGINT, stop_qemu);

    Player pl;
    int early = accept_both(l_uart, l_ctl, qemu, &pl.uart, &pl.ctl);
    if (early >= 0)
        return early;
    int sndbuf = 8192;
    setsockopt(pl.uart, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
    close(l_uart);
    close(l_ctl);

    while (pl.step()) {
    }
    int status;
    while (waitpid(qemu, &status, 0) < 0 && errno == EINTR) {
    }
    unlink(argv[1]);
    unlink(argv[2]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
