// Real time with gnssd and chronyd in vxsim's own namespaces.
#include "live.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::appliance {

namespace {

constexpr const char *kMountDir = "/run/vxsim";
constexpr const char *kChronyDir = "/run/chrony";
constexpr const char *kChronyd = "/usr/sbin/chronyd";
constexpr const char *kRundata = "/var/volatile/rundata";
constexpr key_t kNtpShmKey = 0x4E545030;

const char *const kFilterFiles[] = {
    "k1", "k2", "pause", "gpsfix", "tai_offset", "gpsmode", "timeknown", "holdover_time",
    "holdover_setting", "prv_integ_fp", "freqcorr", "freqcorrdelta", "gps_time_set",
    "phy_delta1", "phy_delta2", "manualtime", "ppsled", "deleth0", "deleth1",
};

std::string program_dir()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "." : exe.parent_path().string();
}

std::string gnssd_path() { return program_dir() + "/gnssd"; }

// Stops a program while the simulation keeps serving its device calls.
void stop_program(Run &run, sandbox::process &p)
{
    if (p.pid() <= 0)
        return;
    int status;
    for (int sig : {SIGTERM, SIGKILL}) {
        kill(p.pid(), sig);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            if (p.wait_exit(std::chrono::milliseconds(0), &status))
                return;
            run.board().run_for(ms(20));
        }
    }
}

} // namespace

Live::Live() = default;

Live::~Live() = default;

bool Live::enter(std::string *why)
{
    std::vector<std::string> devices = {"null", "zero", "urandom"};
    if (access("/dev/fuse", F_OK) != 0) {
        *why = "no /dev/fuse here";
        return false;
    }
    devices.push_back("fuse");
    if (!sandbox::enter(why, devices))
        return false;
    entered_ = true;
    for (const char *dir : {"/run", "/sys"})
        if (!sandbox::mount_tmpfs(dir, why))
            return false;
    mkdir(kMountDir, 0755);
    mkdir(kChronyDir, 0700);
    mkdir("/sys/pps_filter", 0755);
    mkdir(kRundata, 0755);
    close(open("/dev/vx_pps", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    return true;
}

bool Live::mount_devices(Run &run, std::string *why)
{
    (void)run;
    std::vector<std::string> attrs;
    for (const char *f : kFilterFiles)
        if (sim::sysfs_exists(std::string("/sys/pps_filter/") + f))
            attrs.push_back(f);
    if (!fs_.mount(kMountDir, attrs, why))
        return false;
    mounted_ = true;
    return sandbox::bind(std::string(kMountDir) + "/vx_pps", "/dev/vx_pps", why) &&
           sandbox::bind(std::string(kMountDir) + "/pps_filter", "/sys/pps_filter", why);
}

bool Live::has_gnssd() const { return entered_ && access(gnssd_path().c_str(), X_OK) == 0; }

void Live::start_daemons(Run &run)
{
    (void)run;
    if (has_gnssd()) {
        gnssd_ = std::make_unique<sandbox::process>();
        std::string path = gnssd_path();
        const char *argv[] = {path.c_str(), nullptr};
        gnssd_started_ = gnssd_->start(path.c_str(), argv);
    }
    if (access(kChronyd, X_OK) == 0) {
        std::string conf = std::string(kChronyDir) + "/chrony.conf";
        std::ofstream(conf) << "refclock SHM 0 refid GNSS poll 2 dpoll 0 precision 1e-3\n"
                            << "log refclocks\n"
                            << "logdir " << kChronyDir << "\n"
                            << "pidfile " << kChronyDir << "/chronyd.pid\n"
                            << "bindcmdaddress " << kChronyDir << "/chronyd.sock\n"
                            << "cmdport 0\n"
                            << "port 0\n";
        chronyd_ = std::make_unique<sandbox::process>();
        const char *argv[] = {kChronyd, "-x", "-d", "-u", "root", "-f", conf.c_str(), nullptr};
        chronyd_started_ = chronyd_->start(kChronyd, argv);
    }
}

// The raw samples of chrony's refclocks log: lines whose DP column is a number.
int Live::chrony_samples() const
{
    std::ifstream in(std::string(kChronyDir) + "/refclocks.log");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string date, time, refid, dp;
        if (f >> date >> time >> refid >> dp && refid == "GNSS" && dp != "-")
            n++;
    }
    return n;
}

void Live::poll(Run &run)
{
    int status;
    auto check = [&](std::unique_ptr<sandbox::process> &p, bool &ended, const char *name) {
        if (!p || ended)
            return;
        p->drain(std::chrono::milliseconds(0));
        if (p->wait_exit(std::chrono::milliseconds(0), &status)) {
            ended = true;
            run.note(std::string(name) + " ended");
            std::fprintf(stderr, "vxsim: %s ended: %s%s\n", name, p->err().c_str(), p->out().c_str());
        }
    };
    check(gnssd_, gnssd_ended_, "gnssd");
    check(chronyd_, chronyd_ended_, "chronyd");
    if (!status_seen_ && sandbox::file_exists(std::string(kRundata) + "/numsats.dat")) {
        status_seen_ = true;
        run.note("gnssd status files");
    }
    // The log grows a line a second; reading it every few seconds is plenty.
    if (chronyd_ && polls_++ % 5 == 0) {
        int n = chrony_samples();
        if (samples_ == 0 && n > 0)
            run.note("chrony takes samples");
        samples_ = n;
    }
}

void Live::stop(Run &run)
{
    if (chronyd_)
        stop_program(run, *chronyd_);
    if (gnssd_)
        stop_program(run, *gnssd_);
    if (chronyd_)
        samples_ = chrony_samples();
    std::ostringstream files;
    files << "[";
    if (entered_) {
        std::error_code ec;
        bool first = true;
        for (const auto &e : std::filesystem::directory_iterator(kRundata, ec)) {
            files << (first ? "" : ", ") << "\"" << e.path().filename().string() << "\"";
            first = false;
        }
    }
    files << "]";
    status_files_ = files.str();
    if (!mounted_)
        return;
    // Closing after the programs' end reaches the device through FUSE.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (fs_.open_devices() > 0 && std::chrono::steady_clock::now() < end)
        run.board().run_for(ms(20));
    sandbox::detach("/dev/vx_pps");
    sandbox::detach("/sys/pps_filter");
    fs_.unmount();
    sandbox::detach(kMountDir);
    mounted_ = false;
}

std::string Live::report_json() const
{
    if (!entered_)
        return "";
    std::ostringstream j;
    j << "\"live\": {\"gnssd\": " << (gnssd_started_ ? "true" : "false")
      << ", \"chronyd\": " << (chronyd_started_ ? "true" : "false")
      << ", \"status_files\": " << (status_files_.empty() ? "[]" : status_files_)
      << ", \"chrony_samples\": " << samples_ << "}";
    return j.str();
}

void Live::leave()
{
    if (!entered_)
        return;
    int id = shmget(kNtpShmKey, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    for (const char *dir : {"/sys", "/run"})
        sandbox::detach(dir);
    sandbox::leave();
    entered_ = false;
}

} // namespace vx::appliance
