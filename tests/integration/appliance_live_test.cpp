// vxsim in real time with the real gnssd and chronyd in its namespaces:
// twenty seconds of the appliance as a person would start it.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

#include "vxsim_run.h"

namespace {

size_t host_mounts_naming(const std::string &text)
{
    std::ifstream in("/proc/self/mounts");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        n += line.find(text) != std::string::npos;
    return n;
}

// vxsim's child with the given name, or -1.
pid_t child_named(pid_t parent, const std::string &name)
{
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string self, comm, state;
        pid_t ppid = -1;
        if (stat >> self >> comm >> state >> ppid && ppid == parent && comm == "(" + name + ")")
            return pid_t(std::stol(pid));
    }
    return -1;
}

// Whether a process holds the simulated device open.
bool holds_device(pid_t pid)
{
    std::error_code ec;
    for (const auto &e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(e.path(), link_ec).string().find("vx_pps") !=
            std::string::npos)
            return true;
    }
    return false;
}

// Resident memory of a process, kB.
long rss_kb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Twenty seconds live: gnssd's status files, chrony's samples of gnssd's
// time and of the simulated pulse, memory that stays flat while gnssd
// reads (each read through the device bridge makes a task of its own).
TEST(VxsimLive, GnssdWritesStatusFilesChronyTakesTheTimeAndThePulseAndMemoryStaysFlat)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mount and IPC namespaces";
    if (!std::filesystem::exists("/usr/sbin/chronyd"))
        GTEST_SKIP() << "chrony is not installed";
    int segment_before = shmget(0x4E545030, 0, 0);
    char dir[] = "/tmp/vxsim-live-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string report = std::string(dir) + "/report.json";
    sandbox::process vxsim;
    const char *argv[] = {VXSIM_PATH, "--live",       "--seconds", "20",
                          "--report", report.c_str(), nullptr};
    ASSERT_TRUE(vxsim.start(VXSIM_PATH, argv));
    ASSERT_TRUE(vxsim.wait_for_stdout("real time from here", std::chrono::seconds(30)))
        << vxsim.err();
    vxsim.drain(std::chrono::seconds(5));
    long early = rss_kb(vxsim.pid());
    vxsim.drain(std::chrono::seconds(12));
    long late = rss_kb(vxsim.pid());
    int status;
    EXPECT_TRUE(vxsim.wait_exit(std::chrono::seconds(60), &status));
    std::string text = vxsim_run::read_file(report);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vxsim.err();
    json::Reader reader(text);
    json::Value rep = reader.parse();
    ASSERT_TRUE(reader.ok());
    ASSERT_GT(early, 0);
    // Twelve seconds of reads: a leak of a task per read shows in megabytes.
    EXPECT_LT(late - early, 2048) << "kB grown from " << early << " kB";

    const json::Value &live = rep["live"];
    EXPECT_TRUE(live["gnssd"].b);
    EXPECT_TRUE(live["chronyd"].b);
    std::set<std::string> files;
    for (const json::Value &f : live["status_files"].a)
        files.insert(f.s);
    for (const char *f : {"numsats.dat", "coords.dat", "altitude.dat"})
        EXPECT_TRUE(files.count(f)) << f << " missing; gnssd said:\n" << vxsim.err();
    EXPECT_GE(live["chrony_samples"].n, 5) << vxsim.out();
    EXPECT_GE(live["pulses_sent"].n, 10);
    EXPECT_GE(live["chrony_pulse_samples"].n, 5)
        << "chrony took the pulse from its SOCK reference clock";
    // gnssd's samples come 118 ms after their second, as on the board, and
    // reads through FUSE add what this PC's load makes of them: after the
    // configured latency chrony sees them near the pulse, never ahead of
    // it, and late by no more than a loaded PC's reads take.
    ASSERT_FALSE(live["chrony_gnss_offset_s"].is_null());
    EXPECT_GT(live["chrony_gnss_offset_s"].n, -0.1);
    EXPECT_LT(live["chrony_gnss_offset_s"].n, 0.01);
    EXPECT_EQ(rep["problems"].size(), 0u);
    // The summary ends the live run too, with chrony's view.
    EXPECT_NE(vxsim.out().find("summary: cold-start"), std::string::npos) << vxsim.out();
    EXPECT_NE(vxsim.out().find("  chrony:       "), std::string::npos) << vxsim.out();

    // Nothing left behind on this side of the namespaces.
    EXPECT_EQ(host_mounts_naming("vxsim"), 0u);
    EXPECT_EQ(shmget(0x4E545030, 0, 0) >= 0, segment_before >= 0);
}

// A day live: the programs' output is read as it comes, or a program
// blocks on a full pipe (gnssd's lines fill one in about half an hour),
// and only its last words are kept.
TEST(VxsimLive, AProgramsOutputIsReadAsItComesAndOnlyItsEndKept)
{
    sandbox::process p;
    const char *argv[] = {"/bin/sh", "-c",
                          "head -c 300000 /dev/zero | tr '\\0' x; echo end >&2; sleep 5", nullptr};
    ASSERT_TRUE(p.start("/bin/sh", argv));
    for (int i = 0; i < 2000 && p.err().empty(); i++) {
        p.drain(std::chrono::milliseconds(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(p.out().size(), 300000u);
    EXPECT_EQ(p.err(), "end\n");
    p.keep_last(8);
    EXPECT_EQ(p.out(), "xxxxxxxx");
    EXPECT_EQ(p.err(), "end\n");
    p.stop();
}

// make run: fast-forward only until the run is ready (the lock has lasted
// its window, the time is known), a line of progress every ten seconds,
// then real time on this PC's clock from a few seconds later, a line a
// second. The lock it names is the summary's.
TEST(VxsimLive, LockThenLiveFastForwardsUntilReadyAndNoFurther)
{
    char dir[] = "/tmp/vxsim-ltl-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string report = std::string(dir) + "/report.json";
    sandbox::process vxsim;
    // The default cold start is ready after about 119 s: a few seconds live.
    const char *argv[] = {VXSIM_PATH, "--lock-then-live", "--seconds", "132",
                          "--report", report.c_str(),     nullptr};
    ASSERT_TRUE(vxsim.start(VXSIM_PATH, argv));
    // This PC's clock as the run goes live, and after its end: stopping the
    // daemons takes what it takes on a busy machine.
    ASSERT_TRUE(vxsim.wait_for_stdout("real time from here", std::chrono::seconds(60)))
        << vxsim.out();
    timespec live_at;
    clock_gettime(CLOCK_REALTIME, &live_at);
    int status;
    ASSERT_TRUE(vxsim.wait_exit(std::chrono::seconds(60), &status));
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::string text = vxsim_run::read_file(report);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vxsim.err();
    json::Reader reader(text);
    json::Value rep = reader.parse();
    ASSERT_TRUE(reader.ok());
    const std::string &out = vxsim.out();
    // Ready where the rehearsal said, give or take a second; the lock it
    // names is the one the summary gives, 60 s before.
    const std::string said_text = "vxsim: a cold start is ready (locked, time known) after about ";
    const std::string ready_text = "vxsim: ready at ";
    ASSERT_EQ(out.rfind(said_text, 0), 0u) << out;
    size_t ready_line = out.find(ready_text);
    ASSERT_NE(ready_line, std::string::npos) << out;
    long said = std::strtol(out.c_str() + said_text.size(), nullptr, 10);
    char *end = nullptr;
    long ready = std::strtol(out.c_str() + ready_line + ready_text.size(), &end, 10);
    EXPECT_NEAR(ready, said, 4) << out;
    const std::string lock_text = " s: lock at ";
    ASSERT_EQ(std::string(end, lock_text.size()), lock_text) << out;
    long lock = std::strtol(end + lock_text.size(), nullptr, 10);
    EXPECT_EQ(rep["summary"]["time_to_lock_s"].n, double(lock)) << out;
    EXPECT_NE(
        out.find("  lock:         at " + std::to_string(lock) + " s (within 20 ppb for 60 s)"),
        std::string::npos)
        << out;
    EXPECT_LE(lock + 59, ready) << out;
    size_t progress = 0, lines = 0, at = out.find("real time from here");
    ASSERT_NE(at, std::string::npos) << out;
    for (size_t p = 0; (p = out.find("vxsim: fast-forward ", p)) != std::string::npos; p++)
        progress++;
    for (size_t p = at; (p = out.find(" fix=", p)) != std::string::npos; p++)
        lines++;
    EXPECT_EQ(progress, size_t(ready / 10)) << out;  // one each ten seconds until ready
    EXPECT_EQ(out.substr(0, at).find(" fix="), std::string::npos)
        << "no record lines in fast-forward";
    // Once ready, at most a few seconds are fast-forwarded to this PC's clock.
    EXPECT_LE(lines, size_t(132 - ready)) << out;
    EXPECT_GE(lines + 12, size_t(132 - ready)) << out;
    // Live on this PC's clock: the first live second is the one it went
    // live in (or the one before, as seen a little later), and the run
    // never got ahead of the clock.
    ASSERT_EQ(rep["records"].size(), 132u);
    ASSERT_TRUE(lines >= 1 && lines <= 132) << lines;
    const double first_live = rep["records"][132 - lines]["t"].n;
    EXPECT_LE(first_live, double(live_at.tv_sec) + 1) << out;
    EXPECT_GE(first_live, double(live_at.tv_sec) - 3) << out;
    EXPECT_LE(rep["records"][131]["t"].n, double(now.tv_sec));
}

// Without chronyd on PATH the run goes on without it and says so; it
// does not send the user to chronyc.
TEST(VxsimLive, AMissingChronydIsReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mount and IPC namespaces";
    const char *path = std::getenv("PATH");
    std::string saved = path ? path : "";
    setenv("PATH", "/usr/bin:/bin", 1);
    sandbox::process vxsim;
    const char *argv[] = {VXSIM_PATH, "--live", "--seconds", "4", "--quiet", nullptr};
    bool started = vxsim.start(VXSIM_PATH, argv);
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(started);
    int status;
    ASSERT_TRUE(vxsim.wait_exit(std::chrono::seconds(60), &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vxsim.err();
    EXPECT_NE(vxsim.err().find("chronyd is not installed (not found on PATH): running without it"),
              std::string::npos)
        << vxsim.err();
    EXPECT_EQ(vxsim.out().find("chronyc"), std::string::npos) << vxsim.out();
    EXPECT_NE(vxsim.out().find("chrony:       not installed"), std::string::npos) << vxsim.out();
}

}  // namespace

// What a person does from a shell in vxsim's namespaces: the control files
// and the device, reached through the FUSE bridge, behave as on the board.
class VxsimShell : public ::testing::Test {
protected:
    // Runs fn in a child that has joined vxsim's mount namespace; its text
    // comes back through a pipe.
    std::string in_namespace(pid_t vxsim, const std::function<std::string()> &fn)
    {
        int p[2];
        if (pipe(p) != 0)
            return "pipe failed";
        pid_t child = fork();
        if (child == 0) {
            close(p[0]);
            int ns = open(("/proc/" + std::to_string(vxsim) + "/ns/mnt").c_str(), O_RDONLY);
            std::string out = ns >= 0 && setns(ns, CLONE_NEWNS) == 0 ? fn() : "setns failed";
            sandbox::write_all(p[1], out);
            _exit(0);
        }
        close(p[1]);
        std::string out;
        char buf[512];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
        close(p[0]);
        waitpid(child, nullptr, 0);
        return out;
    }
};

std::string read_text(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "open " + std::string(strerror(errno));
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    std::string out = n < 0 ? "read " + std::string(strerror(errno)) : std::string(buf, size_t(n));
    close(fd);
    return out;
}

std::string write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return "open " + std::string(strerror(errno));
    ssize_t n = write(fd, text.data(), text.size());
    std::string out = n < 0 ? "write " + std::string(strerror(errno)) : std::to_string(n);
    close(fd);
    return out;
}

TEST_F(VxsimShell, ControlFilesAndTheDeviceWorkFromOrdinaryCommands)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mount and IPC namespaces";
    sandbox::process vxsim;
    const char *argv[] = {VXSIM_PATH, "--live", "--seconds", "12", "--quiet", nullptr};
    ASSERT_TRUE(vxsim.start(VXSIM_PATH, argv));
    ASSERT_TRUE(vxsim.wait_for_stdout("real time from here", std::chrono::seconds(30)))
        << vxsim.err();
    // gnssd opens the device soon after it starts (how soon depends on the
    // machine's load).
    bool held = false;
    for (int i = 0; i < 100 && !held; i++) {
        vxsim.drain(std::chrono::milliseconds(50));
        pid_t gnssd = child_named(vxsim.pid(), "gnssd");
        held = gnssd > 0 && holds_device(gnssd);
    }
    ASSERT_TRUE(held) << "gnssd did not open /dev/vx_pps\n" << vxsim.err();

    std::string got = in_namespace(vxsim.pid(), [] {
        std::string s;
        s += read_text("/sys/pps_filter/k1") + "|";
        s += write_text("/sys/pps_filter/k1", "300\n") + "|";
        s += read_text("/sys/pps_filter/k1") + "|";
        s += write_text("/sys/pps_filter/gpsfix", "1\n") + "|";
        s += read_text("/sys/pps_filter/manualtime") + "|";
        s += read_text("/dev/vx_pps") + "|";
        size_t files = 0;
        for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator("/sys/pps_filter"))
            files++;
        s += std::to_string(files);
        return s;
    });
    EXPECT_EQ(got, "200 (134200)\n|4|300 (201300)\n|write Input/output error|"
                   "read Input/output error|open Device or resource busy|19");
    int status;
    EXPECT_TRUE(vxsim.wait_exit(std::chrono::seconds(60), &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vxsim.err();
}

// A program killed while its read of /dev/vx_pps waits for sentences that
// do not come: the FUSE interrupt ends the read in the simulation, so it
// dies then and there rather than when vxsim ends.
TEST(VxsimLive, AReadWaitingOnASilentReceiverEndsWhenItsReaderIsKilled)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mount and IPC namespaces";
    char dir[] = "/tmp/vxsim-live-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string report = std::string(dir) + "/report.json";
    sandbox::process vxsim;
    const char *argv[] = {VXSIM_PATH, "--live",       "--scenario", "silent-receiver", "--fault-at",
                          "3",        "--fault-for",  "1000",       "--seconds",       "20",
                          "--report", report.c_str(), nullptr};
    ASSERT_TRUE(vxsim.start(VXSIM_PATH, argv));
    // Four seconds into the silence gnssd has long read the last sentence.
    bool silent = vxsim.wait_for_stdout("watchdog", std::chrono::seconds(30));
    pid_t gnssd = child_named(vxsim.pid(), "gnssd");
    pid_t chronyd = child_named(vxsim.pid(), "chronyd");
    if (silent && gnssd > 0)
        kill(gnssd, SIGKILL);
    if (silent && chronyd > 0)
        kill(chronyd, SIGTERM);
    int status;
    EXPECT_TRUE(vxsim.wait_exit(std::chrono::seconds(90), &status));
    std::string text = vxsim_run::read_file(report);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(silent) << vxsim.out() << vxsim.err();
    ASSERT_GT(gnssd, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vxsim.err();
    json::Reader reader(text);
    json::Value rep = reader.parse();
    ASSERT_TRUE(reader.ok());
    bool ended = false;
    for (const json::Value &x : rep["records"].a)
        ended = ended || vxsim_run::has_event(x, "gnssd killed by signal 9 (Killed)");
    EXPECT_TRUE(ended) << "gnssd stayed blocked in its read until vxsim ended";
    // Each program's end is told with how it ended.
    EXPECT_NE(vxsim.err().find("vxsim: gnssd killed by signal 9 (Killed)"), std::string::npos)
        << vxsim.err();
    if (chronyd > 0) {
        EXPECT_NE(vxsim.err().find("vxsim: chronyd exited with status 0"), std::string::npos)
            << vxsim.err();
        EXPECT_NE(vxsim.out().find("  chronyd exited with status 0"), std::string::npos)
            << vxsim.out();
    }
}
