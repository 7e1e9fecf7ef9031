// Scenarios and the per-second records of a run.
#include "appliance.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <fcntl.h>

namespace vx::appliance {

namespace {

struct ScenarioInfo {
    Scenario s;
    const char *name;
    long seconds, fault_at, fault_for;
};

const ScenarioInfo kScenarios[] = {
    {Scenario::ColdStart, "cold-start", 1800, 0, 0},
    {Scenario::Holdover, "holdover", 1500, 900, 180},
    {Scenario::SilentReceiver, "silent-receiver", 900, 600, 30},
    {Scenario::TaiChange, "tai-change", 900, 600, 0},
    {Scenario::BadInput, "bad-input", 900, 300, 300},
};

const ScenarioInfo &info(Scenario s)
{
    for (const ScenarioInfo &i : kScenarios)
        if (i.s == s)
            return i;
    return kScenarios[0];
}

std::optional<int> read_int(vx::Board &b, const char *file)
{
    sim::SysfsResult r = b.sysfs_read(file);
    if (r.rc <= 0)
        return std::nullopt;
    char *end = nullptr;
    long v = std::strtol(r.text.c_str(), &end, 10);
    if (end == r.text.c_str())
        return std::nullopt;
    return int(v);
}

std::string read_text(vx::Board &b, const char *file)
{
    sim::SysfsResult r = b.sysfs_read(file);
    if (r.rc < 0)
        return "";
    std::string s = r.text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Clock errors: nanoseconds while small, seconds once a clock is far off.
std::string error_text(int64_t ns)
{
    char buf[48];
    if (ns > -kNsPerSec && ns < kNsPerSec)
        std::snprintf(buf, sizeof buf, "%+" PRId64 "ns", ns);
    else
        std::snprintf(buf, sizeof buf, "%+.3fs", double(ns) / 1e9);
    return buf;
}

bool good_zda(const std::string &line)
{
    size_t star = line.rfind('*');
    return line.size() > 6 && line[0] == '$' && line.compare(3, 3, "ZDA") == 0 &&
           star != std::string::npos && line.substr(star + 1) == nmea_checksum(line.substr(1, star - 1));
}

} // namespace

bool scenario_from_name(const std::string &name, Scenario *out)
{
    for (const ScenarioInfo &i : kScenarios)
        if (name == i.name) {
            *out = i.s;
            return true;
        }
    return false;
}

const char *scenario_name(Scenario s) { return info(s).name; }

bool resolve(Options &o, std::string *why)
{
    const ScenarioInfo &i = info(o.scenario);
    if (o.seconds == 0)
        o.seconds = i.seconds;
    if (o.fault_at == 0)
        o.fault_at = i.fault_at;
    if (o.fault_for == 0)
        o.fault_for = i.fault_for;
    if (o.seconds < 0 || o.fault_at < 0 || o.fault_for < 0) {
        *why = "seconds and fault times must not be negative";
        return false;
    }
    if (o.dac_slope_ppb <= 0) {
        *why = "the DAC slope must be positive: frequency rises with the code";
        return false;
    }
    if (o.holdover_limit < 0) {
        *why = "the holdover limit must not be negative";
        return false;
    }
    return true;
}

BoardOptions board_options(const Options &o)
{
    BoardOptions b;
    b.seed = o.seed;
    b.osc.offset_ppb = o.osc_offset_ppb;
    b.osc.slope_ppb_per_code = o.dac_slope_ppb;
    // A warm crystal: a little wander and ageing on top of its offset.
    b.osc.noise_ppb = 2.0;
    b.osc.drift_ppb_per_s = 0.01;
    for (int i = 0; i < 2; i++)
        if (o.phy_crystal_ppb[i]) {
            b.phy[i].from_oscillator = false;
            b.phy[i].crystal_ppb = *o.phy_crystal_ppb[i];
        }
    b.sysclock_offset_ns = ms(o.sysclock_offset_ms);
    if (o.utc_at_zero_ns)
        b.gnss.utc_at_zero_ns = o.utc_at_zero_ns;
    return b;
}

// ---- the stream reader: what gnssd would take from /dev/vx_pps ----

struct Run::Reader {
    std::shared_ptr<sim::Task> task;
    std::atomic<bool> stop{false};
    std::atomic<int> zda{0};
    std::string partial;
};

void Run::start_stream_reader()
{
    if (reader_)
        return;
    auto rd = std::make_shared<Reader>();
    rd->task = sim::spawn("reader", [rd] {
        int err = 0;
        std::shared_ptr<sim::File> f = sim::dev_open("/dev/vx_pps", O_RDONLY, &err);
        if (!f)
            return;
        char buf[256];
        while (!rd->stop) {
            long n = f->read(buf, sizeof buf);
            if (n <= 0)
                break;
            rd->partial.append(buf, size_t(n));
            size_t nl;
            while ((nl = rd->partial.find('\n')) != std::string::npos) {
                if (good_zda(rd->partial.substr(0, nl)))
                    rd->zda++;
                rd->partial.erase(0, nl + 1);
            }
        }
        f->close();
    });
    reader_ = rd;
}

void Run::stop_stream_reader()
{
    if (!reader_)
        return;
    reader_->stop = true;
    sim::signal(reader_->task);
    sim::settle();
    reader_.reset();
}

// ---- the run ----

Run::Run(const Options &o) : o_(o), board_(std::make_unique<vx::Board>(board_options(o))) {}

Run::~Run()
{
    stop_stream_reader();
    board_.reset();
}

int64_t Run::sim_time_of_utc(int64_t utc_ns) const
{
    return utc_ns - board_->gnss().params().utc_at_zero_ns;
}

// Each record is taken 900 ms into its UTC second: after the edge, the
// second's sentences, the DAC write and the PHY steering.
int64_t Run::next_sample_ns() const
{
    int64_t utc0 = board_->gnss().params().utc_at_zero_ns / kNsPerSec;
    int64_t s = utc0 + long(records_.size()) + 1;
    return sim_time_of_utc(s * kNsPerSec + ms(900));
}

bool Run::start(std::string *why)
{
    int64_t utc0 = board_->gnss().params().utc_at_zero_ns / kNsPerSec;
    // A fault covers the edges of seconds [a, b) since power-up.
    auto window = [&](long a, long b) {
        return std::make_pair(sim_time_of_utc((utc0 + a) * kNsPerSec - ms(500)),
                              sim_time_of_utc((utc0 + b) * kNsPerSec - ms(500)));
    };
    auto [from, to] = window(o_.fault_at, o_.fault_at + o_.fault_for);
    GnssReceiver &rx = board_->gnss();
    switch (o_.scenario) {
    case Scenario::Holdover:
        rx.add_fault({FaultKind::NoFix, from, to, {}});
        rx.add_fault({FaultKind::NoPps, from, to, {}});
        break;
    case Scenario::SilentReceiver:
        rx.add_fault({FaultKind::Silence, from, to, {}});
        break;
    case Scenario::BadInput:
        rx.add_fault({FaultKind::BadInput, from, to, {}});
        break;
    default:
        break;
    }
    int rc = board_->load();
    if (rc) {
        *why = board_->last_error();
        return false;
    }
    if (o_.scenario == Scenario::Holdover)
        board_->sysfs_write("holdover_setting", std::to_string(o_.holdover_limit));
    return true;
}

// What happens before second s: the scenario's script.
void Run::script(long s)
{
    long end = o_.fault_at + o_.fault_for;
    switch (o_.scenario) {
    case Scenario::Holdover:
        if (s == o_.fault_at)
            note("fix and pulses lost");
        if (s == end)
            note("fix back");
        break;
    case Scenario::SilentReceiver:
        if (s == o_.fault_at)
            note("receiver silent");
        if (s == end)
            note("receiver back");
        break;
    case Scenario::BadInput:
        if (s == o_.fault_at)
            note("bad input starts");
        if (s == end)
            note("bad input ends");
        break;
    case Scenario::TaiChange:
        // The leap second: TAI - UTC grows, and the operator tells the module.
        if (s == o_.fault_at) {
            tai_offset_ = 38;
            board_->sysfs_write("tai_offset", "38");
            note("tai_offset 38");
        }
        break;
    default:
        break;
    }
}

void Run::collect_events(Record &r)
{
    std::vector<sim::ClockSet> sets = sim::clock_sets();
    for (size_t i = clock_sets_seen_; i < sets.size(); i++) {
        char b[48];
        std::snprintf(b, sizeof b, "clock set %+.3fs", double(sets[i].to_ns - sets[i].from_ns) / 1e9);
        r.events.push_back(b);
    }
    clock_sets_seen_ = sets.size();
    for (int p = 0; p < 2; p++)
        for (const PhcOp &op : board_->phc_ops(p)) {
            std::string phy = "phy" + std::to_string(p);
            if (op.kind == PhcOpKind::Set)
                r.events.push_back(phy + " manual set");
            else if (std::llabs(op.value_ns) > 1500)   // routine steering steps stay quiet
                r.events.push_back(phy + " step " + error_text(op.value_ns));
        }
    for (const sim::LogEntry &e : sim::log())
        if (e.text.find("No NMEA strings received") != std::string::npos)
            r.events.push_back("watchdog");
    sim::log_clear();
    for (std::string &e : pending_)
        r.events.push_back(std::move(e));
    pending_.clear();
}

const Record &Run::step()
{
    long s = long(records_.size()) + 1;
    script(s);
    board_->run_until(next_sample_ns());

    Record r;
    int64_t now = board_->now();
    int64_t utc = board_->utc_ns();
    r.t = utc / kNsPerSec;
    r.s = s;
    r.gps_fix = read_int(*board_, "gpsfix");
    r.time_known = read_int(*board_, "timeknown");
    r.freqcorr = read_text(*board_, "freqcorr");
    r.dac_code = board_->dac().code();
    r.osc_error_ppb = board_->osc().error_ppb(now);
    int64_t tai = utc + int64_t(tai_offset_) * kNsPerSec;
    for (int p = 0; p < 2; p++)
        r.phc_error_ns[p] = board_->phc(p).time_at(now) - tai;
    r.sysclock_error_ns = sim::realtime_ns() - utc;
    r.pps_events = int(board_->pps_events().size());
    r.stream_zda = reader_ ? reader_->zda.exchange(0) : -1;
    collect_events(r);
    // Long runs keep no traffic: everything of interest is in the record.
    board_->clear_records();

    lock_run_ = std::fabs(r.osc_error_ppb) <= kLockPpb ? lock_run_ + 1 : 0;
    records_.push_back(std::move(r));
    return records_.back();
}

bool Run::time_known() const
{
    return !records_.empty() && records_.back().time_known.value_or(0) == 1;
}

bool Run::finish(std::vector<std::string> *problems)
{
    stop_stream_reader();
    int rc = board_->unload();
    if (rc)
        problems->push_back("unload failed: " + std::to_string(rc));
    for (const std::string &v : sim::violations())
        problems->push_back(v);
    return problems->empty();
}

// ---- summary ----

Summary summarize(const std::vector<Record> &records)
{
    Summary s;
    long run = 0;
    for (const Record &r : records) {
        if (!s.time_to_fix_s && r.gps_fix.value_or(0) > 0)
            s.time_to_fix_s = r.s;
        run = std::fabs(r.osc_error_ppb) <= kLockPpb ? run + 1 : 0;
        if (!s.time_to_lock_s && run >= kLockRunS)
            s.time_to_lock_s = r.s - kLockRunS + 1;
        for (const std::string &e : r.events)
            if (e.rfind("clock set", 0) == 0)
                s.sysclock_sets++;
    }
    if (!s.time_to_lock_s)
        return s;
    double osc_sq = 0, phc_sq[2] = {0, 0};
    double osc_max = 0, phc_max[2] = {0, 0};
    size_t n = 0;
    for (const Record &r : records) {
        if (r.s < *s.time_to_lock_s)
            continue;
        n++;
        double e = std::fabs(r.osc_error_ppb);
        osc_sq += e * e;
        osc_max = std::max(osc_max, e);
        for (int p = 0; p < 2; p++) {
            double pe = std::fabs(double(r.phc_error_ns[p]));
            phc_sq[p] += pe * pe;
            phc_max[p] = std::max(phc_max[p], pe);
        }
    }
    s.osc_rms_ppb = std::sqrt(osc_sq / double(n));
    s.osc_max_ppb = osc_max;
    for (int p = 0; p < 2; p++) {
        s.phc_rms_ns[p] = std::sqrt(phc_sq[p] / double(n));
        s.phc_max_ns[p] = phc_max[p];
    }
    return s;
}

std::string status_line(const Record &r)
{
    CivilTime c = civil_from_unix(r.t);
    auto opt = [](const std::optional<int> &v) { return v ? std::to_string(*v) : std::string("-"); };
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%04d-%02d-%02dT%02d:%02d:%02dZ fix=%s known=%s freqcorr=%-8s dac=0x%04X "
                  "osc=%+8.1fppb phc0=%-10s phc1=%-10s sys=%+.3fms",
                  c.year, c.month, c.day, c.hour, c.minute, c.second, opt(r.gps_fix).c_str(),
                  opt(r.time_known).c_str(), r.freqcorr.empty() ? "-" : r.freqcorr.c_str(),
                  r.dac_code, r.osc_error_ppb, error_text(r.phc_error_ns[0]).c_str(),
                  error_text(r.phc_error_ns[1]).c_str(), double(r.sysclock_error_ns) / 1e6);
    std::string line = buf;
    for (size_t i = 0; i < r.events.size(); i++)
        line += (i ? ", " : "  ") + r.events[i];
    return line;
}

} // namespace vx::appliance
