// The simulated appliance: scenarios on the board, one record per second,
// the report and the picture. vxsim drives it; the benchmark reuses it.
#pragma once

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

struct Options {
    Scenario scenario = Scenario::ColdStart;
    long seconds = 0;                  // 0: the scenario's own length
    uint64_t seed = 1;
    double osc_offset_ppb = 2000;      // oscillator error at mid-scale
    double dac_slope_ppb = 1.5;        // per DAC code
    std::optional<double> phy_crystal_ppb[2];   // set: that PHY runs on its own crystal
    int64_t sysclock_offset_ms = 3000; // system clock at power-up, against UTC
    long fault_at = 0;                 // 0: the scenario's own second
    long fault_for = 0;                // 0: the scenario's own duration
    int holdover_limit = 120;          // holdover scenario: holdover_setting
    int64_t utc_at_zero_ns = 0;        // 0: the board's default date
};

// Applies the scenario's defaults to unset fields and checks the values;
// false with a reason for values no run can use.
bool resolve(Options &o, std::string *why);

BoardOptions board_options(const Options &o);

struct Record {
    int64_t t = 0;        // UTC second (true time)
    long s = 0;           // seconds since power-up
    std::optional<int> gps_fix, time_known;
    std::string freqcorr; // as the file shows it, trimmed
    unsigned dac_code = 0;
    double osc_error_ppb = 0;
    int64_t phc_error_ns[2] = {};
    int64_t sysclock_error_ns = 0;
    int pps_events = 0;   // LinuxPPS asserts in the second
    int stream_zda = -1;  // ZDA lines read from /dev/vx_pps in the second, -1: not read here
    std::vector<std::string> events;
};

struct Summary {
    std::optional<long> time_to_fix_s, time_to_lock_s;
    std::optional<double> osc_rms_ppb, osc_max_ppb;
    std::optional<double> phc_rms_ns[2], phc_max_ns[2];
    int sysclock_sets = 0;
};

// Oscillator within 20 ppb for 60 s running: the lock starts with that run.
constexpr double kLockPpb = 20;
constexpr long kLockRunS = 60;
Summary summarize(const std::vector<Record> &records);

// The run: board, module, the scenario's script, the records.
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
    // Runs to the end of the next second and records it.
    const Record &step();
    long seconds_done() const { return long(records_.size()); }
    // Oscillator within kLockPpb for kLockRunS seconds running, now.
    bool locked() const { return lock_run_ >= kLockRunS; }
    bool time_known() const;
    // Unloads the modules; the leaks and violations of the run.
    bool finish(std::vector<std::string> *problems);

    vx::Board &board() { return *board_; }
    const Options &options() const { return o_; }
    const std::vector<Record> &records() const { return records_; }
    // Simulated time of the next record.
    int64_t next_sample_ns() const;
    int64_t sim_time_of_utc(int64_t utc_ns) const;
    // Adds an event to the record that comes next.
    void note(const std::string &event) { pending_.push_back(event); }

private:
    void script(long s);
    void collect_events(Record &r);

    Options o_;
    std::unique_ptr<vx::Board> board_;
    std::vector<Record> records_;
    std::vector<std::string> pending_;
    int tai_offset_ = 37;          // true TAI - UTC
    size_t clock_sets_seen_ = 0;
    long lock_run_ = 0;
    struct Reader;
    std::shared_ptr<Reader> reader_;
};

std::string status_line(const Record &r);
bool write_report(const std::string &path, const Options &o, const std::vector<Record> &records,
                  const Summary &s, const std::vector<std::string> &problems,
                  const std::string &extra_json, std::string *why);
bool write_plot(const std::string &path, const Options &o, const std::vector<Record> &records,
                std::string *why);

} // namespace vx::appliance
