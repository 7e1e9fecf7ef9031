// The JSON report, the summary and the picture of a run.
#include "appliance.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace vx::appliance {

namespace {

// Finds the directory of the running executable, where draw_plot looks for its script.
std::string program_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string p(buf, size_t(n));
    size_t slash = p.rfind('/');
    // "/opt/sim/vxsim" gives "/opt/sim".
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Makes a JSON string with its quotes. Quotes, backslashes and control characters are escaped, and
// bytes from 0x80 up pass unchanged, so UTF-8 text survives.
std::string quoted(const std::string &s)
{
    std::string out = "\"";
    // The unsigned type matters: as signed char, the bytes of UTF-8 text would be negative and
    // fall into the control character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Three fixed decimals: 1.23456 is written as 1.235, and 0.0004 as 0.000.
std::string number(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

// An unset value becomes JSON null, which keeps "not known" apart from 0. Floating types go
// through number and the others through to_string.
template <class T> std::string opt(const std::optional<T> &v)
{
    if (!v)
        return "null";
    if constexpr (std::is_floating_point_v<T>)
        return number(*v);
    else
        return std::to_string(*v);
}

std::string opt_ns(const std::optional<int64_t> &v)
{
    return v ? std::to_string(*v) : "null";
}

}  // namespace

// Finds an open file just when finish was not called; the JSON then lacks its closing part.
ReportWriter::~ReportWriter()
{
    if (f_)
        std::fclose(f_);
}

bool ReportWriter::open(const std::string &path, const Options &o, std::string *why)
{
    // Mode "w" empties a report already at this path.
    f_ = std::fopen(path.c_str(), "w");
    if (!f_) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    // Kept for the error message in finish.
    path_ = path;
    std::ostringstream j;
    j << "{\n  \"scenario\": " << quoted(scenario_name(o.scenario)) << ",\n";
    j << "  \"options\": {\"seconds\": " << o.seconds << ", \"seed\": " << o.seed
      << ", \"osc_offset_ppb\": " << number(o.osc_offset_ppb)
      << ", \"dac_slope_ppb\": " << number(o.dac_slope_ppb) << ", \"phy_crystal_ppb\": ["
      << opt(o.phy_crystal_ppb[0]) << ", " << opt(o.phy_crystal_ppb[1])
      << "], \"sysclock_offset_ms\": " << o.sysclock_offset_ms << ", \"fault_at\": " << o.fault_at
      << ", \"fault_for\": " << o.fault_for << ", \"holdover_limit\": " << o.holdover_limit
      << ", \"calibrate_phys\": " << (o.calibrate_phys ? "true" : "false") << "},\n";
    j << "  \"faults\": [";
    std::vector<FaultWindow> faults = fault_windows(o);
    for (size_t i = 0; i < faults.size(); i++)
        j << (i ? ", " : "") << "{\"what\": " << quoted(faults[i].what)
          << ", \"from_s\": " << faults[i].from << ", \"to_s\": " << faults[i].to << "}";
    j << "],\n  \"records\": [\n";
    // The text ends inside the open records array. add appends to it and finish closes it, so the
    // calls must come in the order open, add, finish.
    std::fputs(j.str().c_str(), f_);
    return true;
}

void ReportWriter::add(const Record &r)
{
    // Without an open report this does nothing, and finish returns true, so a run without a report
    // can make the same calls.
    if (!f_)
        return;
    std::ostringstream j;
    // The comma goes before each record except the first, since JSON allows none after the last.
    j << (first_ ? "" : ",\n") << "    {\"t\": " << r.t << ", \"s\": " << r.s
      << ", \"gps_fix\": " << opt(r.gps_fix) << ", \"time_known\": " << opt(r.time_known)
      << ", \"freqcorr\": " << quoted(r.freqcorr) << ", \"dac_code\": " << r.dac_code
      << ", \"osc_error_ppb\": " << number(r.osc_error_ppb) << ", \"phc_error_ns\": ["
      << opt_ns(r.phc_error_ns[0]) << ", " << opt_ns(r.phc_error_ns[1]) << "], \"phc_step_ns\": ["
      << r.phc_step_ns[0] << ", " << r.phc_step_ns[1]
      << "], \"sysclock_error_ns\": " << r.sysclock_error_ns << ", \"pps_events\": " << r.pps_events
      << ", \"stream_zda\": " << (r.stream_zda < 0 ? "null" : std::to_string(r.stream_zda));
    // A negative stream_zda means there is no count: it is written as null and the array of
    // rejected lines is left out, so a reader must expect the key to be absent.
    if (r.stream_zda >= 0) {
        j << ", \"stream_rejected\": [";
        for (int k = 0; k < kRejectKinds; k++)
            j << (k ? ", " : "") << r.stream_rejected[k];
        j << "]";
    }
    j << ", \"events\": [";
    for (size_t e = 0; e < r.events.size(); e++)
        j << (e ? ", " : "") << quoted(r.events[e]);
    j << "]}";
    first_ = false;
    std::fputs(j.str().c_str(), f_);
}

bool ReportWriter::finish(const Summary &s, const std::vector<std::string> &problems,
                          const std::string &extra_json, std::string *why)
{
    if (!f_)
        return true;
    std::ostringstream j;
    j << "\n  ],\n";
    j << "  \"summary\": {\"seconds\": " << s.seconds
      << ", \"time_to_fix_s\": " << opt(s.time_to_fix_s)
      << ", \"time_to_lock_s\": " << opt(s.time_to_lock_s)
      << ", \"steady_from_s\": " << opt(s.steady_from_s)
      << ", \"osc_rms_ppb\": " << opt(s.osc_rms_ppb) << ", \"osc_max_ppb\": " << opt(s.osc_max_ppb)
      << ", \"phc_rms_ns\": [" << opt(s.phc_rms_ns[0]) << ", " << opt(s.phc_rms_ns[1])
      << "], \"phc_max_ns\": [" << opt(s.phc_max_ns[0]) << ", " << opt(s.phc_max_ns[1])
      << "], \"phc_excluded_s\": [" << s.phc_excluded_s[0] << ", " << s.phc_excluded_s[1]
      << "], \"sysclock_sets\": " << s.sysclock_sets
      << ", \"watchdog_alerts\": " << s.watchdog_alerts << ", \"rejected\": ";
    // null says that the stream was not read here, which differs from an object full of zeros.
    if (s.stream_read) {
        j << "{";
        for (int k = 0; k < kRejectKinds; k++)
            j << (k ? ", " : "") << quoted(rejected_name(k)) << ": " << s.rejected[k];
        j << "}";
    } else {
        j << "null";
    }
    j << ", \"events\": [";
    for (size_t i = 0; i < s.events.size(); i++)
        j << (i ? ", " : "") << "{\"s\": " << s.events[i].s
          << ", \"text\": " << quoted(s.events[i].text) << "}";
    j << "], \"events_dropped\": " << s.events_dropped << "},\n";
    // extra_json has to be one or more complete members without a comma at the end, as the comma
    // is added here.
    if (!extra_json.empty())
        j << "  " << extra_json << ",\n";
    j << "  \"problems\": [";
    for (size_t i = 0; i < problems.size(); i++)
        j << (i ? ", " : "") << quoted(problems[i]);
    j << "]\n}\n";
    std::fputs(j.str().c_str(), f_);
    // The results of the earlier fputs calls are not looked at one by one. The stream remembers a
    // failed write, and ferror brings it up here, after fflush has pushed out what was still
    // buffered.
    bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
    // Saved before fclose, which may change errno.
    int err = errno;
    // fclose stands first in the condition so that it runs even when ok is already false.
    ok = std::fclose(f_) == 0 && ok;
    // Keeps the destructor from closing the file a second time.
    f_ = nullptr;
    if (!ok)
        *why = path_ + ": " + std::strerror(err ? err : EIO);
    return ok;
}

// ---- the summary as text ----

namespace {

std::string at_s(long s)
{
    return "at " + std::to_string(s) + " s";
}

// The seconds of events whose text starts with prefix.
std::vector<const Event *> events_of(const Summary &s, const std::string &prefix)
{
    // The pointers lead into s.events, so they hold only while the summary lives and its events
    // are not changed.
    std::vector<const Event *> out;
    for (const Event &e : s.events)
        if (e.text.rfind(prefix, 0) == 0)
            out.push_back(&e);
    return out;
}

// Two events at 12 and 40 give "at 12 s, at 40 s", or with their text "clock set at 12 s, clock
// set at 40 s". An empty list gives "never".
std::string list(const std::vector<const Event *> &ev, bool with_text)
{
    std::string out;
    for (size_t i = 0; i < ev.size(); i++)
        out += (i ? ", " : "") + (with_text ? ev[i]->text + " " : std::string()) + at_s(ev[i]->s);
    return out.empty() ? "never" : out;
}

}  // namespace

std::string summary_text(const Options &o, const Summary &s)
{
    std::ostringstream t;
    char b[160];
    t << "summary: " << scenario_name(o.scenario) << ", seed " << o.seed << ", " << s.seconds
      << " simulated seconds\n";
    t << "  fix:          " << (s.time_to_fix_s ? at_s(*s.time_to_fix_s) : "none") << "\n";
    t << "  lock:         "
      << (s.time_to_lock_s ? at_s(*s.time_to_lock_s) + " (within " + std::to_string(int(kLockPpb)) +
                                 " ppb for " + std::to_string(kLockRunS) + " s)"
                           : "none")
      << "\n";
    // The maximum is read without a test of its own, so whoever fills the summary must set it
    // together with the RMS value.
    if (s.steady_from_s && s.osc_rms_ppb) {
        std::snprintf(b, sizeof b, "  oscillator:   %.2f ppb RMS, %.2f ppb max from %ld s on\n",
                      *s.osc_rms_ppb, *s.osc_max_ppb, *s.steady_from_s);
        t << b;
    } else {
        t << "  oscillator:   no figures (no second after the lock window)\n";
    }
    for (int p = 0; p < 2; p++) {
        // As with the oscillator, the RMS value vouches for the others: phc_max_ns and
        // steady_from_s must be set whenever it is.
        if (s.phc_rms_ns[p]) {
            std::snprintf(b, sizeof b,
                          "  PHY %d clock:  %.1f ns RMS, %.0f ns max to TAI from %ld s on", p,
                          *s.phc_rms_ns[p], *s.phc_max_ns[p], *s.steady_from_s);
            t << b;
            if (s.phc_excluded_s[p])
                t << " (" << s.phc_excluded_s[p] << " s of a planned step left out)";
            t << "\n";
        } else {
            t << "  PHY " << p << " clock:  no figures\n";
        }
    }
    t << "  clock sets:   " << s.sysclock_sets << " (" << list(events_of(s, "clock set"), true)
      << ")\n";
    for (int p = 0; p < 2; p++) {
        std::string phy = "phy" + std::to_string(p);
        t << "  PHY " << p << " set:    " << list(events_of(s, phy + " set"), false);
        auto steps = events_of(s, phy + " step");
        auto manual = events_of(s, phy + " manual set");
        // The brackets show what follows "phy0 step " in the last step's text: 4 characters of
        // name plus 6 make 10. The event's text must be at least that long, so a change of its
        // wording has to be matched here.
        if (!steps.empty())
            t << "; stepped " << list(steps, false) << " ("
              << steps.back()->text.substr(phy.size() + 6) << ")";
        if (!manual.empty())
            t << "; manual sets " << list(manual, false);
        t << "\n";
    }
    for (const Event *e : events_of(s, "gnssd ended"))
        t << "  " << e->text << " " << at_s(e->s) << "\n";
    for (const Event *e : events_of(s, "chronyd ended"))
        t << "  " << e->text << " " << at_s(e->s) << "\n";

    // With fault_at 600 and fault_for 300 the window reads "from 600 s to 900 s".
    long from = o.fault_at, to = o.fault_at + o.fault_for;
    std::string window = "from " + std::to_string(from) + " s to " + std::to_string(to) + " s";
    // Adds the lines particular to a scenario with a fault or a change. The others end with the
    // general part above.
    switch (o.scenario) {
    // A holdover_limit of 0 is shown as "no limit".
    case Scenario::Holdover:
        t << "  holdover:     no fix and no pulses " << window << ", "
          << (o.holdover_limit ? "limit " + std::to_string(o.holdover_limit) + " s" : "no limit")
          << "\n"
          << "                time known fell: " << list(events_of(s, "time known fell"), false)
          << "; time known again: " << list(events_of(s, "time known again"), false) << "\n"
          << "                fix lost: " << list(events_of(s, "fix lost"), false)
          << "; fix back: " << list(events_of(s, "fix back"), false) << "\n";
        break;
    case Scenario::SilentReceiver:
        t << "  silent:       receiver silent " << window << "\n                "
          << s.watchdog_alerts << " watchdog alerts";
        // The last alert's time is read on the strength of the first, so the two must be set
        // together.
        if (s.first_watchdog_s)
            t << " (first " << at_s(*s.first_watchdog_s) << ", last " << at_s(*s.last_watchdog_s)
              << ")";
        t << "\n                fix lost: " << list(events_of(s, "fix lost"), false)
          << "; fix back: " << list(events_of(s, "fix back"), false) << "\n";
        break;
    case Scenario::TaiChange: {
        t << "  TAI change:   tai_offset 38 written " << at_s(from) << "\n";
        // Here the steps are listed with their full text, where the PHY lines above give their
        // times and the last one's detail.
        for (int p = 0; p < 2; p++) {
            auto steps = events_of(s, "phy" + std::to_string(p) + " step");
            t << "                PHY " << p << " stepped: " << list(steps, true) << "\n";
        }
        break;
    }
    case Scenario::BadInput:
        t << "  bad input:    junk before the sentences " << window << "\n";
        // The same flag decides in finish between the counts and null.
        if (s.stream_read) {
            t << "                passed over on /dev/vx_pps:";
            for (int k = 0; k < kRejectKinds; k++)
                t << (k ? ", " : " ") << s.rejected[k] << " " << rejected_name(k);
            t << "\n";
        } else {
            t << "                (gnssd read /dev/vx_pps: its lines were not counted here)\n";
        }
        t << "                fix lost: " << list(events_of(s, "fix lost"), false)
          << "; time known fell: " << list(events_of(s, "time known fell"), false)
          << "; watchdog alerts: " << s.watchdog_alerts << "\n";
        break;
    default:
        break;
    }
    // The lists above are drawn from the kept events, so when some were dropped, a "never" speaks
    // for the kept ones alone.
    if (s.events_dropped)
        t << "  (" << s.events_dropped << " later events not listed)\n";
    return t.str();
}

bool draw_plot(const std::string &report, const std::string &base, std::string *why)
{
    std::string script = program_dir() + "/vxplot";
    // Read permission is enough, as the script is handed to python3 as an argument and not
    // executed itself.
    if (access(script.c_str(), R_OK) != 0) {
        *why = script + ": the plotting script is missing";
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Debian's python3, which python3-matplotlib belongs to, before
        // whatever else PATH offers.
        const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        // The paths go to the program as separate arguments without a shell, so spaces or quotes
        // in them need no escaping.
        const char *argv[] = {python, script.c_str(), report.c_str(), base.c_str(), nullptr};
        // Returns only on failure. A bare "python3" is searched for on PATH, while the full path
        // is taken as it is.
        execvp(python, const_cast<char **>(argv));
        std::fprintf(stderr, "vxsim: python3: %s\n", std::strerror(errno));
        // _exit leaves out the exit handlers and stdio buffers copied from the parent, whose
        // pending output would otherwise be written twice. The 127 makes the parent report a
        // failure.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait; trying again keeps the child from being left behind
    // unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A python3 that could not start, a script that failed and one killed by a signal all end here
    // with the same reason.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "the picture could not be drawn (" + base + ".png, .svg)";
        return false;
    }
    return true;
}

}  // namespace vx::appliance
