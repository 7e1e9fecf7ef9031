// Runs the real gnssd in private mount and IPC namespaces: tmpfs over /dev
// and /var, /dev/null carried over, a FIFO standing in for /dev/vx_pps.
// The namespaces belong to the test process and vanish with it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sandbox {

// Enters fresh namespaces and lays out /dev and /var; false (with reason)
// when that is not possible here, such as without root. The named device
// nodes of the host's /dev are carried over. Call it while the process has
// a single thread.
bool enter(std::string *why_not, const std::vector<std::string> &devices = {"null"});
// Undoes the mounts of enter() inside the private namespace.
void leave();

// Mount helpers for the private namespace: false with a reason on failure.
bool mount_tmpfs(const std::string &dir, std::string *why);
bool bind(const std::string &from, const std::string &to, std::string *why);
void detach(const std::string &path);
// The FUSE connection mounted at dir, or -1; ask while it is served.
int fuse_connection(const std::string &dir);
// Aborts a FUSE connection (through a fusectl mount made at ctl_dir for the
// moment), so every request on it ends at once.
bool abort_fuse(int connection, const std::string &ctl_dir);

void make_rundata();
void make_stream_fifo();
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// A started program with its standard output and error collected. It runs
// in a process group of its own, so a Ctrl-C reaches only its starter,
// which stops it in order.
class process {
public:
    process() = default;
    process(const process &) = delete;
    process &operator=(const process &) = delete;
    ~process() { stop(); }

    bool start(const char *path, const char *const argv[]);
    // Reads output until text appears in standard output, or times out.
    bool wait_for_stdout(const std::string &text, std::chrono::milliseconds timeout);
    // Reads whatever is there and arrives within the given time.
    void drain(std::chrono::milliseconds time);
    // Forgets all but the last n bytes of each output (long-running programs).
    void keep_last(size_t n);
    // Reads output until the program exits; false if it runs past the timeout.
    bool wait_exit(std::chrono::milliseconds timeout, int *status);
    // SIGTERM, then SIGKILL if it is still there after the grace time.
    void terminate(std::chrono::milliseconds grace);
    void stop();
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    bool read_some(std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

// Opens /dev/vx_pps for writing once the daemon has opened it for reading.
int open_stream_writer(std::chrono::milliseconds timeout);
bool write_all(int fd, const std::string &text);

}  // namespace sandbox
