// The simulated appliance: scenarios on the board, one record per second,
// the report and the picture. vxsim drives it; the benchmark reuses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"

namespace vx::appliance {

enum class Scenario { ColdStart, Holdover, SilentReceiver, TaiChange, BadInput };

// Name to scenario; false for an unknown name.
bool scenario_from_name(const std::string &name, Scenario *out);
const char *scenario_name(Scenario s);

// What a scenario does unless told otherwise: its length, and its fault
// from the second fault_at on for fault_for seconds (0: a moment).
struct ScenarioDefaults {
    Scenario scenario;
    const char *name;
    long seconds, fault_at, fault_for;
    const char *fault;  // what happens then; null: no fault
};
const std::vector<ScenarioDefaults> &scenarios();

struct Options {
    Scenario scenario = Scenario::ColdStart;
    long seconds = 0;  // 0: the scenario's own length
    uint64_t seed = 1;
    double osc_offset_ppb = 2000;              // oscillator error at mid-scale
    double dac_slope_ppb = 1.5;                // per DAC code
    std::optional<double> phy_crystal_ppb[2];  // set: that PHY runs on its own crystal
    int64_t sysclock_offset_ms = 3000;         // system clock at power-up, against UTC
    long fault_at = 0;                         // 0: the scenario's own second
    long fault_for = 0;                        // 0: the scenario's own duration
    int holdover_limit = 120;                  // holdover scenario: holdover_setting, 0: no limit
    int64_t utc_at_zero_ns = 0;                // 0: the board's default date
    // The installer's port calibration: deleth0/deleth1 set to the board's
    // capture latency. Off: both stay 0 and the PHY clocks carry it.
    bool calibrate_phys = true;
};

// Applies the scenario's defaults to unset fields and checks the values;
// false with a reason for values no run can use.
bool resolve(Options &o, std::string *why);
// Whether the scenario has a fault window, a fault length, a holdover limit.
bool scenario_has_fault(Scenario s);
bool scenario_has_length(Scenario s);

BoardOptions board_options(const Options &o);

// What the stream reader passed over: lines that are no sentence, longer
// than a sentence may be, with a wrong checksum, or with fields out of range.
enum Rejected { kNoise, kOverlong, kChecksum, kRange, kRejectKinds };
const char *rejected_name(int kind);
// The kind of a line taken from /dev/vx_pps, or -1 for a good sentence.
int classify_line(const std::string &line);

struct Record {
    int64_t t = 0;  // UTC second (true time)
    long s = 0;     // seconds since power-up
    std::optional<int> gps_fix, time_known;
    std::string freqcorr;  // as the file shows it, trimmed
    unsigned dac_code = 0;
    double osc_error_ppb = 0;
    // Each PHY clock's error to TAI; empty until the module first sets it.
    std::optional<int64_t> phc_error_ns[2];
    // The steps the module gave each PHY clock in the second, summed; its
    // steering's are too frequent for events, the picture marks them.
    int64_t phc_step_ns[2] = {};
    int64_t sysclock_error_ns = 0;
    int pps_events = 0;   // LinuxPPS asserts in the second
    int stream_zda = -1;  // ZDA lines read from /dev/vx_pps in the second, -1: not read here
    int stream_rejected[kRejectKinds] = {};
    std::vector<std::string> events;
};

struct Event {
    long s;
    std::string text;
};

struct Summary {
    long seconds = 0;
    std::optional<long> time_to_fix_s, time_to_lock_s;
    // First second after the lock window: the steady-state figures start here.
    std::optional<long> steady_from_s;
    std::optional<double> osc_rms_ppb, osc_max_ppb;
    std::optional<double> phc_rms_ns[2], phc_max_ns[2];
    // Seconds kept out of the PHY figures: a planned step's (TAI change).
    long phc_excluded_s[2] = {};
    int sysclock_sets = 0;
    int watchdog_alerts = 0;
    std::optional<long> first_watchdog_s, last_watchdog_s;
    bool stream_read = false;
    long rejected[kRejectKinds] = {};
    // Clock sets, PHY clock sets and steps, fix and time-known changes, the
    // scenario's own events, programs that ended; the first kMaxEvents.
    std::vector<Event> events;
    long events_dropped = 0;
};
constexpr size_t kMaxEvents = 200;

// Oscillator within 20 ppb for 60 s running: the lock starts with that run.
constexpr double kLockPpb = 20;
constexpr long kLockRunS = 60;

// The summary built a record at a time: nothing of a record is kept.
class SummaryBuilder {
public:
    void add(const Record &r);
    Summary result() const;

private:
    void event(long s, std::string text);
    Summary s_;
    long run_ = 0;
    std::optional<int> fix_, known_;
    bool phc_set_[2] = {};
    bool planned_step_[2] = {};
    double osc_sq_ = 0, phc_sq_[2] = {};
    long osc_n_ = 0, phc_n_[2] = {};
};
Summary summarize(const std::vector<Record> &records);
// The summary as text for the end of a run; one line per item.
std::string summary_text(const Options &o, const Summary &s);

// The run: board, module, the scenario's script, one record at a time.
class Run {
public:
    explicit Run(const Options &o);
    ~Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // Loads the hooks and vx_pps and applies the scenario's settings.
    bool start(std::string *why);
    // Reads /dev/vx_pps inside the simulation, as gnssd would (fast-forward).
    void start_stream_reader();
    void stop_stream_reader();
    // Runs to the end of the next second and records it; null when the
    // stop flag rose first (checked every 100 ms of simulated time).
    const Record *step();
    void stop_when(const std::atomic<bool> *flag) { stop_ = flag; }
    long seconds_done() const { return seconds_; }
    const Record &last() const { return last_; }
    // Oscillator within kLockPpb for kLockRunS seconds running, now.
    bool locked() const { return lock_run_ >= kLockRunS; }
    bool time_known() const;
    Summary summary() const { return summary_.result(); }
    // Unloads the modules; the leaks and violations of the run.
    bool finish(std::vector<std::string> *problems);
    // Calls fn at every LinuxPPS assert, with how long ago (ns) in
    // simulated time it came; checked 10 ms after each UTC second.
    void on_pulse(std::function<void(int64_t ago_ns)> fn);

    vx::Board &board() { return *board_; }
    const Options &options() const { return o_; }
    // Simulated time of the next record.
    int64_t next_sample_ns() const;
    int64_t sim_time_of_utc(int64_t utc_ns) const;
    // Adds an event to the record that comes next.
    void note(const std::string &event) { pending_.push_back(event); }

private:
    void script(long s);
    void collect_events(Record &r);
    void watch_pulse(int64_t utc_sec);

    Options o_;
    std::unique_ptr<vx::Board> board_;
    long seconds_ = 0;
    long pending_script_ = 0;  // the last second whose script has run
    Record last_;
    SummaryBuilder summary_;
    std::vector<std::string> pending_;
    int tai_offset_ = 37;  // true TAI - UTC
    size_t clock_sets_seen_ = 0;
    bool phc_set_[2] = {};
    long lock_run_ = 0;
    struct Reader;
    std::shared_ptr<Reader> reader_;
    std::function<void(int64_t)> pulse_fn_;
    const std::atomic<bool> *stop_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string status_line(const Record &r);
// Clock errors as the lines show them: ns while small, s once far off.
std::string error_text(int64_t ns);

// The JSON report, written as the run goes: opened (and so checked) before
// the run, a record appended each second, the summary at the end.
class ReportWriter {
public:
    ~ReportWriter();
    bool open(const std::string &path, const Options &o, std::string *why);
    bool is_open() const { return f_ != nullptr; }
    void add(const Record &r);
    bool finish(const Summary &s, const std::vector<std::string> &problems,
                const std::string &extra_json, std::string *why);
    const std::string &path() const { return path_; }

private:
    FILE *f_ = nullptr;
    std::string path_;
    bool first_ = true;
};

// The fault windows of a run as [from, to) seconds since power-up, named.
struct FaultWindow {
    std::string what;
    long from, to;
};
std::vector<FaultWindow> fault_windows(const Options &o);

// Draws the report with the plotting script: base.png and base.svg.
bool draw_plot(const std::string &report, const std::string &base, std::string *why);

}  // namespace vx::appliance
