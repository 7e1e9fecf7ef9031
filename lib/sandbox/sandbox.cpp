// Namespace sandbox for program tests of gnssd.
#include "sandbox.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox {

namespace {

// Gives a test process its own view of /dev and /var, and runs a program there while collecting
// its output. enter() comes first, because the later helpers create directories, mounts and the
// FIFO at paths it has made private. The process class then starts the program and reads its two
// pipes inside every timed wait, so that the program doesn't block on a full pipe. The steps that
// mount report failure as false, with the failed step and errno's text in a string.
bool fail(std::string *why, const char *what)
{
    *why = std::string(what) + ": " + strerror(errno);
    return false;
}

}  // namespace

bool enter(std::string *why_not, const std::vector<std::string> &devices)
{
    if (geteuid() != 0) {
        *why_not = "needs root for mount and IPC namespaces";
        return false;
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0)
        return fail(why_not, "unshare");
    // Without this the mounts below would propagate to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(why_not, "make / private");
    std::vector<int> fds;
    for (const std::string &d : devices) {
        // O_PATH gets a handle on the node without opening the device itself. It must be taken
        // before the tmpfs hides the host's /dev, as it is the only way back to the node
        // afterwards.
        int fd = open(("/dev/" + d).c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            for (int f : fds)
                close(f);
            return fail(why_not, ("open /dev/" + d).c_str());
        }
        fds.push_back(fd);
    }
    bool ok = mount("none", "/dev", "tmpfs", 0, "mode=0755") == 0;
    for (size_t i = 0; ok && i < devices.size(); i++) {
        std::string node = "/dev/" + devices[i];
        // A bind mount needs an existing target, so an empty file is made for it. If that fails,
        // the mount below fails too and ok reports it. No subdirectories are made, so device names
        // must lie directly in /dev.
        close(open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
        std::string self = "/proc/self/fd/" + std::to_string(fds[i]);
        ok = mount(self.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    for (int f : fds)
        close(f);
    if (!ok)
        return fail(why_not, "tmpfs over /dev");
    if (mount("none", "/var", "tmpfs", 0, "mode=0755") != 0)
        return fail(why_not, "tmpfs over /var");
    mkdir("/var/volatile", 0755);
    return true;
}

// MNT_DETACH works even while files there are in use, and the device binds go along with /dev. The
// process stays in its private namespaces.
void leave()
{
    umount2("/var", MNT_DETACH);
    umount2("/dev", MNT_DETACH);
}

bool mount_tmpfs(const std::string &dir, std::string *why)
{
    if (mount("none", dir.c_str(), "tmpfs", 0, "mode=0755") == 0)
        return true;
    return fail(why, ("tmpfs over " + dir).c_str());
}

bool bind(const std::string &from, const std::string &to, std::string *why)
{
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0)
        return true;
    return fail(why, ("bind " + from + " on " + to).c_str());
}

void detach(const std::string &path)
{
    umount2(path.c_str(), MNT_DETACH);
}

int fuse_connection(const std::string &dir)
{
    struct stat st;
    // The connection's name is the minor number of its anonymous device.
    return stat(dir.c_str(), &st) == 0 ? int(minor(st.st_dev)) : -1;
}

bool abort_fuse(int connection, const std::string &ctl_dir)
{
    // ctl_dir must not exist yet: it is created here and removed at the end.
    if (connection < 0 || mkdir(ctl_dir.c_str(), 0700) != 0)
        return false;
    bool done = false;
    if (mount("fusectl", ctl_dir.c_str(), "fusectl", 0, nullptr) == 0) {
        std::ofstream abort(ctl_dir + "/" + std::to_string(connection) + "/abort");
        // The flush makes the write happen now, so its result is in the stream state that is
        // tested. A connection that doesn't exist fails at the open and gives false as well.
        done = bool(abort << "1" << std::flush);
        // The stream is still open at this point, which a plain unmount would refuse as busy.
        umount2(ctl_dir.c_str(), MNT_DETACH);
    }
    rmdir(ctl_dir.c_str());
    return done;
}

// Needs /var/volatile, which enter() creates.
void make_rundata()
{
    mkdir("/var/volatile/rundata", 0755);
}

void make_stream_fifo()
{
    mkfifo("/dev/vx_pps", 0600);
}

// A file that cannot be opened reads as an empty string; file_exists() tells the two apart.
std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool process::start(const char *path, const char *const argv[])
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    pid_ = fork();
    // The copies made by dup2 lose close-on-exec and survive execv, while the pipes' original ends
    // close. A program that cannot be executed shows up as exit status 127, since start() has
    // returned true by then.
    if (pid_ == 0) {
        // Never outlive the starter, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execv(path, const_cast<char *const *>(argv));
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report end of file.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    return pid_ > 0;
}

bool process::read_some(std::chrono::milliseconds timeout)
{
    // poll skips negative descriptors, so a stream that has ended is ignored. With both ended,
    // this just sleeps for the timeout, which keeps the callers' loops from spinning.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(timeout.count()));
    if (n <= 0)
        return false;
    char buf[4096];
    bool got = false;
    for (int i = 0; i < 2; i++) {
        // A closed pipe with nothing left in it may report POLLHUP alone; the read then returns 0
        // and the descriptor is retired.
        if (!(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
        ssize_t r = read(fds[i].fd, buf, sizeof(buf));
        if (r > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
            got = true;
        } else if (r == 0) {
            int &fd = i == 0 ? out_fd_ : err_fd_;
            close(fd);
            fd = -1;
        }
    }
    return got;
}

bool process::wait_for_stdout(const std::string &text, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches everything collected so far, so text that arrived before the call counts at once,
    // even with a zero timeout.
    while (out_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        read_some(left);
    }
    return true;
}

void process::drain(std::chrono::milliseconds time)
{
    auto deadline = std::chrono::steady_clock::now() + time;
    // What is there now is read even with no time to wait: a program
    // whose pipe is never emptied blocks on its next write.
    while (read_some(std::chrono::milliseconds(0)))
        ;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        read_some(left);
    }
}

void process::keep_last(size_t n)
{
    // With n = 4096 and 5000 bytes held, the oldest 904 go. wait_for_stdout() can no longer find
    // text dropped here.
    if (out_.size() > n)
        out_.erase(0, out_.size() - n);
    if (err_.size() > n)
        err_.erase(0, err_.size() - n);
}

bool process::wait_exit(std::chrono::milliseconds timeout, int *status)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        if (waitpid(pid_, status, WNOHANG) == pid_) {
            // Once reaped, the number may belong to another process, so it must not be signalled
            // again. Output still in the pipes is collected before returning.
            pid_ = -1;
            while (read_some(std::chrono::milliseconds(0)))
                ;
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Reading doubles as the pause between checks and keeps the program from blocking on
        // output before it can exit.
        read_some(std::chrono::milliseconds(20));
    }
    return false;
}

void process::terminate(std::chrono::milliseconds grace)
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status;
    if (!wait_exit(grace, &status))
        stop();
}

void process::stop()
{
    // The guard matters: kill() with -1 would signal every process it may reach. After SIGKILL the
    // blocking wait reaps the child. Repeated calls do nothing, and the collected output stays
    // readable.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
    out_fd_ = err_fd_ = -1;
}

int open_stream_writer(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Non-blocking so a daemon that never opens cannot hang the test.
        int fd = open("/dev/vx_pps", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Back to blocking mode, so that write_all() waits when the FIFO is full instead of
            // failing.
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        // ENXIO means that no reader has the FIFO open yet. Other errors, such as a missing FIFO,
        // end the wait at once.
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from there. Empty text succeeds
    // without a write.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace sandbox
