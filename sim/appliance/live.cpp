// Real time with gnssd and chronyd in vxsim's own namespaces.
#include "live.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vx::appliance {

namespace {

// DeviceFs is mounted here first, and mount_devices then binds its two entries to the paths the
// board uses. The directory lies on the tmpfs that enter puts over /run, so it has to be made
// after that mount.
constexpr const char *kMountDir = "/run/vxsim";
constexpr const char *kChronyDir = "/run/chrony";
constexpr const char *kPulseSocket = "/run/chrony/pps.sock";
constexpr const char *kChronySocket = "/run/chrony/chronyd.sock";
// chrony's SOCK reference clock sample.
struct sock_sample {
    // send_pulse copies this struct as raw bytes into a datagram, so the order, types and padding
    // of the fields must stay exactly what chronyd expects of such a sample.
    struct timeval tv;  // system time of the sample
    double offset;      // true time minus system time, s
    int pulse;          // only the offset within the second counts
    int leap;
    int _pad;
    int magic;
};
// chronyd drops a datagram whose magic field does not hold this value.
constexpr int kSockMagic = 0x534f434b;
// poll watches this directory for gnssd's first status file, and stop lists its names for the
// report.
constexpr const char *kRundata = "/var/volatile/rundata";
constexpr key_t kNtpShmKey = 0x4E545030;

// These are candidates: mount_devices passes on just the names for which the simulation has a
// sysfs file.
const char *const kFilterFiles[] = {
    "k1",
    "k2",
    "pause",
    "gpsfix",
    "tai_offset",
    "gpsmode",
    "timeknown",
    "holdover_time",
    "holdover_setting",
    "prv_integ_fp",
    "freqcorr",
    "freqcorrdelta",
    "gps_time_set",
    "phy_delta1",
    "phy_delta2",
    "manualtime",
    "ppsled",
    "deleth0",
    "deleth1",
};

// Follows the kernel's link to the running executable, so the result depends neither on the
// current directory nor on how the program was called. If the link cannot be read the answer is
// ".".
std::string program_dir()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "." : exe.parent_path().string();
}

std::string gnssd_path()
{
    return program_dir() + "/gnssd";
}

// The program as a shell finds it: on PATH.
std::string on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    size_t at = 0;
    // The bound is <= so that an empty last entry still counts: for "/bin:" the second round
    // starts at 5, the string's length, and looks in the current directory.
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        std::string dir =
            dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // An empty entry in PATH means the current directory, as in a shell.
        std::string file = (dir.empty() ? "." : dir) + "/" + name;
        if (access(file.c_str(), X_OK) == 0)
            return file;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    return "";
}

// Turns a status from wait into words: 256 gives "exited with status 1", and 9 gives "killed by
// signal 9" with the signal's name in brackets.
std::string exit_text(int status)
{
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "ended (status " + std::to_string(status) + ")";
}

// A value from chronyc's tracking: the number after "name :".
std::optional<double> tracking_value(const std::string &text, const std::string &name,
                                     std::string *rest)
{
    size_t at = text.find(name);
    if (at == std::string::npos)
        return std::nullopt;
    size_t colon = text.find(':', at);
    size_t eol = text.find('\n', at);
    // The colon must stand on the same line as the name, or the number of a later line would be
    // taken. Without a final newline eol is npos, the largest value, and the test still holds.
    if (colon == std::string::npos || colon > eol)
        return std::nullopt;
    std::string line = text.substr(colon + 1, eol - colon - 1);
    char *end = nullptr;
    double v = std::strtod(line.c_str(), &end);
    // strtod leaves end at the start when it finds no number, which tells a missing value from a
    // real 0.
    if (end == line.c_str())
        return std::nullopt;
    // For "System time : 0.000012 seconds slow of NTP time" the value is 0.000012 and rest is "
    // seconds slow of NTP time", from which ask_chrony takes the sign.
    if (rest)
        *rest = end;
    return v;
}

// Stops a program while the simulation keeps serving its device calls.
void stop_program(Run &run, sandbox::process &p)
{
    // kill with a pid of 0 or below would signal a whole process group or more, so a program that
    // is not running must be left out here.
    if (p.pid() <= 0)
        return;
    int status;
    // SIGTERM gets about three seconds to work before SIGKILL follows with the same limit.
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

}  // namespace

Live::Live() : chronyd_path_(on_path("chronyd")) {}

// Closes just the pulse socket. The namespaces and mounts are undone by stop and leave.
Live::~Live()
{
    if (pulse_fd_ >= 0)
        close(pulse_fd_);
}

bool Live::enter(std::string *why)
{
    std::vector<std::string> devices = {"null", "zero", "urandom"};
    // Tested before the namespaces are entered, so that a PC without FUSE gets a reason and
    // nothing has to be undone.
    if (access("/dev/fuse", F_OK) != 0) {
        *why = "no /dev/fuse here";
        return false;
    }
    devices.push_back("fuse");
    if (!sandbox::enter(why, devices))
        return false;
    // Set before the mounts below: if one of them fails, enter returns false but leave still
    // cleans up.
    entered_ = true;
    for (const char *dir : {"/run", "/sys"})
        if (!sandbox::mount_tmpfs(dir, why))
            return false;
    // The directories come after the tmpfs mounts, which would otherwise hide those under /run and
    // /sys.
    mkdir(kMountDir, 0755);
    mkdir(kChronyDir, 0700);
    mkdir("/sys/pps_filter", 0755);
    mkdir(kRundata, 0755);
    // A bind mount needs an existing target of the same kind, so the device path gets an empty
    // file, as pps_filter got a directory above.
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
    // Set before the binds, so that stop unmounts the file system even when one of them fails.
    mounted_ = true;
    return sandbox::bind(std::string(kMountDir) + "/vx_pps", "/dev/vx_pps", why) &&
           sandbox::bind(std::string(kMountDir) + "/pps_filter", "/sys/pps_filter", why);
}

bool Live::has_gnssd() const
{
    // Without the private namespaces gnssd would open the PC's own paths, so it counts as present
    // only after enter.
    return entered_ && access(gnssd_path().c_str(), X_OK) == 0;
}

void Live::start_daemons(Run &run)
{
    if (has_gnssd()) {
        gnssd_ = std::make_unique<sandbox::process>();
        std::string path = gnssd_path();
        const char *argv[] = {path.c_str(), nullptr};
        gnssd_started_ = gnssd_->start(path.c_str(), argv);
    }
    // A missing chronyd is no error: gnssd keeps running, pulse_fd_ stays -1 and no pulse callback
    // is registered.
    if (!has_chronyd()) {
        std::fprintf(stderr,
                     "vxsim: chronyd is not installed (not found on PATH): running without it\n");
        return;
    }
    std::string conf = std::string(kChronyDir) + "/chrony.conf";
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.4f", kGnssSampleLatencyS);
    // gnssd's time only numbers the pulse's seconds: chrony never selects
    // it, so a late read on a busy PC cannot outvote the pulse. The delay
    // is its error: reads through FUSE come up to some 100 ms late.
    std::ofstream(conf) << "refclock SHM 0 refid GNSS poll 2 dpoll 0 offset " << offset
                        << " delay 0.2 precision 1e-3 noselect\n"
                        << "refclock SOCK " << kPulseSocket
                        << " refid PPS lock GNSS poll 2 precision 1e-6 prefer\n"
                        << "log refclocks\n"
                        << "logdir " << kChronyDir << "\n"
                        << "pidfile " << kChronyDir << "/chronyd.pid\n"
                        << "bindcmdaddress " << kChronySocket << "\n"
                        << "cmdport 0\n"
                        << "port 0\n";
    // The temporary stream above was closed at the end of its statement, so the configuration is
    // complete on disk before chronyd reads it.
    chronyd_ = std::make_unique<sandbox::process>();
    // -x keeps chronyd from touching the PC's clock. -d keeps it in the foreground, so it stays
    // our child, and poll can collect its messages and see it end.
    const char *argv[] = {chronyd_path_.c_str(), "-x",   "-d", "-u", "root", "-f",
                          conf.c_str(),          nullptr};
    chronyd_started_ = chronyd_->start(chronyd_path_.c_str(), argv);
    if (chronyd_started_) {
        // Non-blocking, so that a full queue at chronyd loses a pulse instead of stalling the
        // simulation.
        pulse_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The callback holds this, so the Live object must outlive the pulses of the run.
        run.on_pulse([this](int64_t ago_ns) { send_pulse(ago_ns); });
    }
}

// The pulse as chrony takes one from another program: this PC's time at
// the simulated edge, and its distance to the whole second it marks.
void Live::send_pulse(int64_t ago_ns)
{
    if (pulse_fd_ < 0 || chronyd_ended_)
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The edge lies ago_ns in the past, so that is taken off the present time to get the PC's time
    // at the edge.
    int64_t t = int64_t(ts.tv_sec) * kNsPerSec + ts.tv_nsec - ago_ns;
    // The second modulo keeps frac within 0 to 999,999,999 even if t were negative.
    int64_t frac = ((t % kNsPerSec) + kNsPerSec) % kNsPerSec;
    sock_sample smp = {};
    smp.tv.tv_sec = time_t((t - frac) / kNsPerSec);
    smp.tv.tv_usec = suseconds_t(frac / 1000);
    // The edge marks the nearest whole second. With frac 250,000 the PC's clock is 0.00025 s ahead
    // and the offset is -0.00025; with frac 999,700,000 it is behind and the offset is +0.0003.
    // The result stays within half a second either way.
    smp.offset = frac < kNsPerSec / 2 ? -double(frac) / 1e9 : double(kNsPerSec - frac) / 1e9;
    smp.pulse = 1;
    smp.magic = kSockMagic;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kPulseSocket);
    // Until chronyd has made its socket the pulse goes nowhere, as it would.
    if (sendto(pulse_fd_, &smp, sizeof smp, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ==
        ssize_t(sizeof smp))
        pulses_sent_++;
}

// The raw samples of chrony's refclocks log (lines whose DP column is a
// number): gnssd's, with their offset after the configured latency, and
// the pulse's. The log is emptied once read: a day's log stays small.
void Live::read_chrony_log()
{
    std::string path = std::string(kChronyDir) + "/refclocks.log";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string date, time, refid, dp, leap, pulse, raw;
        double cooked;
        if (!(f >> date >> time >> refid >> dp) || dp == "-")
            continue;
        if (refid == "PPS") {
            // The names compared here are the refid values start_daemons writes into chrony.conf,
            // and both places must change together.
            pulse_samples_++;
        } else if (refid == "GNSS" && f >> leap >> pulse >> raw >> cooked) {
            samples_++;
            // A ring: gnss_next_ keeps counting while the slot wraps, so the 65th sample
            // overwrites slot 0.
            gnss_offsets_[gnss_next_++ % kKeptOffsets] = cooked;
        }
    }
    in.close();
    truncate(path.c_str(), 0);
}

// The median of the last GNSS sample offsets chrony took, in seconds.
std::optional<double> Live::gnss_offset() const
{
    // Until the ring has filled, just the slots written so far count. Their order does not matter
    // to a median.
    size_t n = std::min<size_t>(size_t(gnss_next_), kKeptOffsets);
    if (!n)
        return std::nullopt;
    std::vector<double> v(gnss_offsets_, gnss_offsets_ + n);
    // nth_element sorts no more than it needs to put the middle value in its place. An even count
    // gives the upper of the two middle values: 1, 2, 3, 4 yields 3.
    std::nth_element(v.begin(), v.begin() + long(n / 2), v.end());
    return v[n / 2];
}

void Live::poll(Run &run)
{
    int status;
    auto check = [&](std::unique_ptr<sandbox::process> &p, bool &ended, const char *name,
                     std::string &how) {
        // The ended flag stays set, so a program's end is noted and printed once, however often
        // poll runs.
        if (!p || ended)
            return;
        p->drain(std::chrono::milliseconds(0));
        if (p->wait_exit(std::chrono::milliseconds(0), &status)) {
            ended = true;
            how = std::string(name) + " " + exit_text(status);
            run.note(how);
            std::string said = p->err() + p->out();
            while (!said.empty() && said.back() == '\n')
                said.pop_back();
            std::fprintf(stderr, "vxsim: %s%s%s\n", how.c_str(),
                         said.empty() ? "" : "; its last words:\n", said.c_str());
        }
        // A day's output is not kept: only what tells how a program ended.
        p->keep_last(2048);
    };
    // The text in ended_ is what summary_text prints at the end of the run.
    check(gnssd_, gnssd_ended_, "gnssd", ended_[0]);
    check(chronyd_, chronyd_ended_, "chronyd", ended_[1]);
    if (!status_seen_ && sandbox::file_exists(std::string(kRundata) + "/numsats.dat")) {
        status_seen_ = true;
        run.note("gnssd status files");
    }
    // The log grows a line a second; reading it every few seconds is plenty.
    if (chronyd_ && polls_++ % 5 == 0) {
        // samples_ does not fall, so the change from zero, and with it the note, happens once.
        bool none = samples_ == 0;
        read_chrony_log();
        if (none && samples_ > 0)
            run.note("chrony takes samples");
    }
}

// chronyc's tracking, kept for the summary and the report.
void Live::ask_chrony()
{
    std::string chronyc = on_path("chronyc");
    // With chronyd gone there is nobody to answer, and the figures stay unset.
    if (!chronyd_ || chronyd_ended_ || chronyc.empty())
        return;
    sandbox::process p;
    // The configuration turns the UDP command port off, so chronyc has to be pointed at the Unix
    // socket.
    const char *argv[] = {chronyc.c_str(), "-h", kChronySocket, "tracking", nullptr};
    int status = 0;
    if (!p.start(chronyc.c_str(), argv) || !p.wait_exit(std::chrono::seconds(3), &status))
        return;
    const std::string &t = p.out();
    size_t at = t.find("Reference ID");
    // From "Reference ID    : 50505300 (PPS)" this keeps "PPS", the name in brackets.
    if (at != std::string::npos) {
        size_t open = t.find('(', at), close = t.find(')', at);
        if (open != std::string::npos && close != std::string::npos && close > open)
            chrony_ref_ = t.substr(open + 1, close - open - 1);
    }
    std::string rest;
    // chronyc prints a size and a word, and the sign comes from the word: "0.000012 seconds slow"
    // becomes -0.000012, and "fast" stays positive. The frequency follows the same rule.
    if (auto v = tracking_value(t, "System time", &rest))
        chrony_offset_s_ = rest.find("slow") != std::string::npos ? -*v : *v;
    if (auto v = tracking_value(t, "Frequency", &rest))
        chrony_freq_ppm_ = rest.find("slow") != std::string::npos ? -*v : *v;
}

void Live::stop(Run &run)
{
    // Has to come first, since tracking can be asked for only while chronyd still runs.
    ask_chrony();
    if (chronyd_)
        stop_program(run, *chronyd_);
    if (gnssd_)
        stop_program(run, *gnssd_);
    // Read once more after chronyd's end, to count the lines written since the last poll.
    if (chronyd_)
        read_chrony_log();
    std::ostringstream files;
    files << "[";
    // Before enter has succeeded this path would be the PC's own directory, not the private one.
    if (entered_) {
        std::error_code ec;
        bool first = true;
        // With the error code a missing directory gives an empty list instead of an exception.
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
    // The simulation has to run for a close to complete. The two seconds keep a device that stays
    // open from holding up the end.
    while (fs_.open_devices() > 0 && std::chrono::steady_clock::now() < end)
        run.board().run_for(ms(20));
    // The binds go before the file system they show, and its mount point goes last. Clearing
    // mounted_ lets a second stop skip all this.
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
    auto opt = [](const std::optional<double> &v) {
        char b[32];
        // An empty value is formatted as 0 to have something to print, but the next line then
        // returns null instead.
        std::snprintf(b, sizeof b, "%.9f", v.value_or(0));
        return v ? std::string(b) : std::string("null");
    };
    std::ostringstream j;
    // A single member without outer braces or a comma, the form ReportWriter::finish takes as
    // extra_json.
    j << "\"live\": {\"gnssd\": " << (gnssd_started_ ? "true" : "false")
      << ", \"chronyd\": " << (chronyd_started_ ? "true" : "false")
      << ", \"status_files\": " << (status_files_.empty() ? "[]" : status_files_)
      << ", \"chrony_samples\": " << samples_ << ", \"chrony_pulse_samples\": " << pulse_samples_
      << ", \"chrony_gnss_offset_s\": " << opt(gnss_offset())
      << ", \"pulses_sent\": " << pulses_sent_ << ", \"chrony\": {\"reference\": \"" << chrony_ref_
      << "\", \"system_time_s\": " << opt(chrony_offset_s_)
      << ", \"frequency_ppm\": " << opt(chrony_freq_ppm_) << "}}";
    return j.str();
}

std::string Live::summary_text() const
{
    if (!entered_)
        return "";
    std::ostringstream t;
    for (const std::string &how : ended_)
        if (!how.empty())
            t << "  " << how << "\n";
    if (!has_chronyd()) {
        t << "  chrony:       not installed; nothing compared the appliance's time with this "
             "PC's\n";
        return t.str();
    }
    // An offset without a reference says nothing, so the figures are shown only when chronyc named
    // one.
    if (!chrony_offset_s_ || chrony_ref_.empty() || chrony_ref_ == "none") {
        t << "  chrony:       no reference selected "
          << (chronyd_ended_ ? "(chronyd ended)" : "yet") << "; " << pulses_sent_
          << " pulses sent\n";
        return t.str();
    }
    char b[200];
    // chronyc's own words: the clock it watches against its reference.
    std::snprintf(
        b, sizeof b,
        "  chrony:       reference %s; this PC's clock %.6f s %s of the appliance's time, "
        "frequency %.3f ppm %s; %ld pulses sent\n",
        chrony_ref_.empty() ? "none" : chrony_ref_.c_str(), std::fabs(*chrony_offset_s_),
        *chrony_offset_s_ < 0 ? "slow" : "fast", std::fabs(chrony_freq_ppm_.value_or(0)),
        chrony_freq_ppm_.value_or(0) < 0 ? "slow" : "fast", pulses_sent_);
    t << b;
    return t.str();
}

void Live::leave()
{
    if (!entered_)
        return;
    // With size 0 and no create flag this just looks the segment up, and a failure means there is
    // none to remove. It must run before sandbox::leave: outside the private IPC namespace the
    // same key would name the PC's own segment.
    int id = shmget(kNtpShmKey, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    // The reverse of the order in which enter mounted them.
    for (const char *dir : {"/sys", "/run"})
        sandbox::detach(dir);
    sandbox::leave();
    entered_ = false;
}

}  // namespace vx::appliance
