// Scenarios and the per-second records of a run.
#include "appliance.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <fcntl.h>

namespace vx::appliance {

namespace {

// Looks the scenario up in the scenarios() table. A value without a row falls back to the first
// row, so callers get a reference they can use without a null check; the table is static, which
// keeps the reference valid.
const ScenarioDefaults &info(Scenario s)
{
    for (const ScenarioDefaults &i : scenarios())
        if (i.scenario == s)
            return i;
    return scenarios()[0];
}

// Judges the time field of a sentence by its first six characters; what follows them, such as a
// fraction, is not looked at. An empty field passes, since a receiver without time leaves it
// blank, but one to five characters fail.
bool field_time_ok(const std::string &f)
{
    if (f.size() < 6)
        return f.empty();
    // The digit test has to come before the conversions below, because std::stoi throws on text
    // that is no number.
    for (int i = 0; i < 6; i++)
        if (!std::isdigit(static_cast<unsigned char>(f[size_t(i)])))
            return false;
    int h = std::stoi(f.substr(0, 2)), m = std::stoi(f.substr(2, 2)),
        sec = std::stoi(f.substr(4, 2));
    // Second 60 is let through for a leap second, so 235960 passes while 240000 fails on the hour.
    return h <= 23 && m <= 59 && sec <= 60;
}

std::vector<std::string> fields_of(const std::string &body)
{
    // Starting with one empty field means that the result is never empty and callers may use
    // element 0 unchecked. "A,,B" gives three fields, the middle one empty.
    std::vector<std::string> out(1);
    for (char c : body) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Gives no value when the read fails, returns nothing, or the text does not start with a number. A
// trailing newline does no harm, since strtol stops at it.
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

// A failed read and an empty file both come back as "", so a caller cannot tell them apart.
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

// Run on lines that classify_line() has accepted. Characters 1 and 2 are the talker, so the type
// is compared at offset 3, as in $GPZDA. The star is checked before the checksum expression uses
// its position, and the leading $ means the star is at 1 or later.
bool good_zda(const std::string &text)
{
    std::string line = text;
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t star = line.rfind('*');
    return line.size() > 6 && line[0] == '$' && line.compare(3, 3, "ZDA") == 0 &&
           star != std::string::npos &&
           line.substr(star + 1) == nmea_checksum(line.substr(1, star - 1));
}

}  // namespace

// Clock errors: nanoseconds while small, seconds once a clock is far off.
std::string error_text(int64_t ns)
{
    // The sign is always printed. An error of 1500 gives "+1500ns"; exactly one second is already
    // on the far side of the limit and gives "+1.000s".
    char buf[48];
    if (ns > -kNsPerSec && ns < kNsPerSec)
        std::snprintf(buf, sizeof buf, "%+" PRId64 "ns", ns);
    else
        std::snprintf(buf, sizeof buf, "%+.3fs", double(ns) / 1e9);
    return buf;
}

// The table is indexed by the reject kind, so its order has to follow the values of the kinds. The
// -1 that classify_line() returns for an accepted line gives "?" here.
const char *rejected_name(int kind)
{
    static const char *const names[] = {"not a sentence", "overlong", "wrong checksum",
                                        "out of range"};
    return kind >= 0 && kind < kRejectKinds ? names[kind] : "?";
}

// A sentence is at most 82 characters with its $ and checksum; its time
// field is hhmmss[.sss] of a real time of day; GGA's fix quality is 0 to 8.
int classify_line(const std::string &text)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // The tests run from coarse to fine and the first that fails names the reason: an overlong
    // line with a wrong checksum counts as overlong. star + 3 equal to the size means that exactly
    // two characters follow the star.
    size_t star = line.rfind('*');
    if (line.size() < 7 || line[0] != '$' || star == std::string::npos || star + 3 != line.size())
        return kNoise;
    // The line end was stripped above, so it does not count towards the 82.
    if (line.size() > 82)
        return kOverlong;
    if (line.substr(star + 1) != nmea_checksum(line.substr(1, star - 1)))
        return kChecksum;
    std::vector<std::string> f = fields_of(line.substr(1, star - 1));
    // The type is the last three characters of the address, whatever the talker. An address
    // shorter than five characters gives an empty type, which skips the range checks below.
    std::string type = f[0].size() >= 5 ? f[0].substr(f[0].size() - 3) : "";
    if ((type == "GGA" || type == "RMC" || type == "ZDA") && f.size() > 1 && !field_time_ok(f[1]))
        return kRange;
    // An empty quality field passes. "9" fails on the comparison and "12" on its length.
    if (type == "GGA" && f.size() > 6 && !f[6].empty() && (f[6].size() > 1 || f[6][0] > '8'))
        return kRange;
    // No kind applies. Callers test for kind >= 0 before they use the result as an index, so an
    // accepted line must stay negative.
    return -1;
}

// Each row holds the run length, the start and the length of the fault in seconds, and the fault's
// label. The first row doubles as the fallback of info(). tai-change has a label but a length of
// 0, because it happens at one moment instead of over a span.
const std::vector<ScenarioDefaults> &scenarios()
{
    static const std::vector<ScenarioDefaults> all = {
        {Scenario::ColdStart, "cold-start", 1800, 0, 0, nullptr},
        {Scenario::Holdover, "holdover", 1500, 900, 180, "no fix, no pulses"},
        {Scenario::SilentReceiver, "silent-receiver", 900, 600, 30, "receiver silent"},
        {Scenario::TaiChange, "tai-change", 900, 600, 0, "tai_offset 38 written"},
        {Scenario::BadInput, "bad-input", 900, 300, 300, "bad input"},
    };
    return all;
}

// Matches the whole name, case included. *out is written only on a match, so the caller's value
// survives an unknown name.
bool scenario_from_name(const std::string &name, Scenario *out)
{
    for (const ScenarioDefaults &i : scenarios())
        if (name == i.name) {
            *out = i.scenario;
            return true;
        }
    return false;
}

const char *scenario_name(Scenario s)
{
    return info(s).name;
}

// Having a fault and having a length are separate questions: cold-start has neither, tai-change
// has a fault without a length, and the others have both. The answers come from the table, not
// from the options of a run.
bool scenario_has_fault(Scenario s)
{
    return info(s).fault != nullptr;
}
bool scenario_has_length(Scenario s)
{
    return info(s).fault_for > 0;
}

// The window is half open, from fault_at up to but without fault_at + fault_for; holdover's
// defaults give 900 to 1080. Call it after resolve(), as a 0 in the options still stands for "use
// the default" before that.
std::vector<FaultWindow> fault_windows(const Options &o)
{
    if (!scenario_has_length(o.scenario))
        return {};
    return {{info(o.scenario).fault, o.fault_at, o.fault_at + o.fault_for}};
}

// Zero means "not given" and is replaced by the scenario's default, so the checks for negative
// values come after the filling in. *why is written only on failure, and o may already have been
// partly filled in by then.
bool resolve(Options &o, std::string *why)
{
    const ScenarioDefaults &i = info(o.scenario);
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
    // A PHY without a crystal error of its own keeps its default clock source; giving one cuts it
    // loose from the board's oscillator. The option is tested for presence, so an error of 0 ppb
    // also selects a separate crystal.
    for (int i = 0; i < 2; i++)
        if (o.phy_crystal_ppb[i]) {
            b.phy[i].from_oscillator = false;
            b.phy[i].crystal_ppb = *o.phy_crystal_ppb[i];
        }
    b.sysclock_offset_ns = ms(o.sysclock_offset_ms);
    // 0 keeps the board's default start time.
    if (o.utc_at_zero_ns)
        b.gnss.utc_at_zero_ns = o.utc_at_zero_ns;
    return b;
}

// ---- the stream reader: what gnssd would take from /dev/vx_pps ----

struct Run::Reader {
    // Kept so that stop_stream_reader() can signal the task.
    std::shared_ptr<sim::Task> task;
    std::atomic<bool> stop{false};
    // The reader task adds to these counters and step() empties them with exchange(0), so each
    // record holds what arrived since the one before and no count is lost between reading and
    // clearing.
    std::atomic<int> zda{0};
    std::atomic<int> rejected[kRejectKinds] = {};
    // Bytes after the last newline, waiting for the rest of their line. Only the reader task
    // touches it, which is why it needs no lock.
    std::string partial;
};

// A second call while a reader exists does nothing. The task holds its own shared pointer to the
// Reader, so the counters and the buffer stay valid for as long as its function can use them, even
// after reader_ is dropped.
void Run::start_stream_reader()
{
    if (reader_)
        return;
    auto rd = std::make_shared<Reader>();
    rd->task = sim::spawn("reader", [rd] {
        int err = 0;
        std::shared_ptr<sim::File> f = sim::dev_open("/dev/vx_pps", O_RDONLY, &err);
        // If the device cannot be opened the task just ends. reader_ is set all the same, so the
        // records then show 0 sentences, not the -1 of a run without a reader.
        if (!f)
            return;
        char buf[256];
        while (!rd->stop) {
            long n = f->read(buf, sizeof buf);
            // End of file, an error and an interrupted read all end the loop, and the file is
            // closed below.
            if (n <= 0)
                break;
            rd->partial.append(buf, size_t(n));
            size_t nl;
            // A read may end in the middle of a sentence or bring several, so the loop takes out
            // whole lines and leaves the remainder for the next read. Accepted sentences other
            // than ZDA are not counted.
            while ((nl = rd->partial.find('\n')) != std::string::npos) {
                std::string line = rd->partial.substr(0, nl);
                int kind = classify_line(line);
                if (kind >= 0)
                    rd->rejected[kind]++;
                else if (good_zda(line))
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
    // The flag goes up before the signal, so the task finds it set once it wakes. settle() then
    // lets the task run to its end before the Reader is released.
    reader_->stop = true;
    sim::signal(reader_->task);
    sim::settle();
    reader_.reset();
}

// ---- the run ----

Run::Run(const Options &o) : o_(o), board_(std::make_unique<vx::Board>(board_options(o))) {}

// The order matters. Dropping alive_ first turns queued pulse callbacks into no-ops, the reader
// has to let go of the device while the board still exists, and the board goes last.
Run::~Run()
{
    alive_.reset();
    stop_stream_reader();
    board_.reset();
}

// Simulated time 0 is the instant utc_at_zero_ns, so a UTC time five seconds after it maps to 5 s.
int64_t Run::sim_time_of_utc(int64_t utc_ns) const
{
    return utc_ns - board_->gnss().params().utc_at_zero_ns;
}

// Each record is taken 900 ms into its UTC second: after the edge, the
// second's sentences, the DAC write and the PHY steering.
int64_t Run::next_sample_ns() const
{
    // Rounded down to a whole second. With a start on a whole second and seconds_ at 0, the first
    // record falls at 1.9 s of simulated time.
    int64_t utc0 = board_->gnss().params().utc_at_zero_ns / kNsPerSec;
    int64_t s = utc0 + seconds_ + 1;
    return sim_time_of_utc(s * kNsPerSec + ms(900));
}

// Sets up the receiver's faults, loads the modules and then writes the settings the options ask
// for. On a failed load *why takes the board's error text and no setting is written.
bool Run::start(std::string *why)
{
    int64_t utc0 = board_->gnss().params().utc_at_zero_ns / kNsPerSec;
    // A fault covers the edges of seconds [a, b) since power-up.
    auto window = [&](long a, long b) {
        // Both ends lie half a second before an edge, so rounding cannot decide which edges are
        // hit. A fault at 900 for 180 seconds runs from 899.5 to 1079.5 and covers the edges 900
        // to 1079.
        return std::make_pair(sim_time_of_utc((utc0 + a) * kNsPerSec - ms(500)),
                              sim_time_of_utc((utc0 + b) * kNsPerSec - ms(500)));
    };
    auto [from, to] = window(o_.fault_at, o_.fault_at + o_.fault_for);
    GnssReceiver &rx = board_->gnss();
    switch (o_.scenario) {
    case Scenario::Holdover:
        // Holdover takes two faults over the same window, as the fix and the pulses are separate
        // outputs of the receiver.
        rx.add_fault({FaultKind::NoFix, from, to, {}});
        rx.add_fault({FaultKind::NoPps, from, to, {}});
        break;
    case Scenario::SilentReceiver:
        rx.add_fault({FaultKind::Silence, from, to, {}});
        break;
    case Scenario::BadInput:
        rx.add_fault({FaultKind::BadInput, from, to, {}});
        break;
    // Cold start has nothing to inject, and the TAI change is made by script() when its second
    // comes.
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
    // Each port's correction is the latency of its PHY's capture; the
    // corrections are crossed: deleth1 serves port 0, deleth0 port 1.
    if (o_.calibrate_phys)
        for (int p = 0; p < 2; p++)
            board_->sysfs_write(p == 0 ? "deleth1" : "deleth0",
                                std::to_string(board_->options().phy[p].capture_latency_ns));
    return true;
}

// fn is given the age of each pulse in nanoseconds at the moment it is reported. Watching begins
// with the second after the last record taken.
void Run::on_pulse(std::function<void(int64_t)> fn)
{
    pulse_fn_ = std::move(fn);
    int64_t utc0 = board_->gnss().params().utc_at_zero_ns / kNsPerSec;
    watch_pulse(utc0 + seconds_ + 1);
}

// 10 ms after a UTC second the pulse has passed the capture interrupt.
void Run::watch_pulse(int64_t utc_sec)
{
    // The simulator may still hold this callback when the Run is gone, so it checks the token
    // before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    sim::at(sim_time_of_utc(utc_sec * kNsPerSec + ms(10)), [this, alive, utc_sec] {
        if (alive.expired())
            return;
        int64_t now = board_->now();
        // The event list is only cleared by step(), so it can still hold older pulses. The 500 ms
        // limit picks out the one that belongs to this second.
        for (const sim::PpsEvent &e : sim::pps_events())
            if (e.t_ns > now - ms(500) && pulse_fn_)
                pulse_fn_(now - e.t_ns);
        // Each call queues the next, which keeps one callback pending until the token expires.
        watch_pulse(utc_sec + 1);
    });
}

// What happens before second s: the scenario's script.
void Run::script(long s)
{
    // The first second after the fault, the same end that start() gives the receiver, so the notes
    // match the edges.
    long end = o_.fault_at + o_.fault_for;
    switch (o_.scenario) {
    case Scenario::Holdover:
        if (s == o_.fault_at)
            note("receiver: no fix, no pulses");
        if (s == end)
            note("receiver: fix and pulses again");
        break;
    case Scenario::SilentReceiver:
        if (s == o_.fault_at)
            note("receiver: silent");
        if (s == end)
            note("receiver: talks again");
        break;
    case Scenario::BadInput:
        if (s == o_.fault_at)
            note("receiver: bad input starts");
        if (s == end)
            note("receiver: bad input ends");
        break;
    case Scenario::TaiChange:
        // The leap second: TAI - UTC grows, and the operator tells the module.
        if (s == o_.fault_at) {
            // The run's own offset changes together with the module's, because step() measures the
            // PHY clocks against it. From this record on they show an error of about a second
            // until they are stepped.
            tai_offset_ = 38;
            board_->sysfs_write("tai_offset", "38");
            // SummaryBuilder::add() looks for events that begin with "tai_offset", so this text is
            // more than display.
            note("tai_offset 38");
        }
        break;
    default:
        break;
    }
}

// Turns what has happened since the last record into event texts. It consumes its sources, so it
// must run exactly once per record, and before step() clears the board's operation lists.
void Run::collect_events(Record &r)
{
    std::vector<sim::ClockSet> sets = sim::clock_sets();
    // This list keeps growing over the run, so an index remembers how far it has been read.
    for (size_t i = clock_sets_seen_; i < sets.size(); i++) {
        char b[48];
        std::snprintf(b, sizeof b, "clock set %+.3fs",
                      double(sets[i].to_ns - sets[i].from_ns) / 1e9);
        r.events.push_back(b);
    }
    clock_sets_seen_ = sets.size();
    for (int p = 0; p < 2; p++)
        for (const PhcOp &op : board_->phc_ops(p)) {
            std::string phy = "phy" + std::to_string(p);
            // The first operation on a PHY counts as its setting, whatever its kind, and is not
            // added to the steps. Without this the jump from 0 to the present time would look like
            // a huge step.
            if (!phc_set_[p]) {
                r.events.push_back(phy + " set");  // from its power-up reading 0
            } else if (op.kind == PhcOpKind::Set) {
                r.events.push_back(phy + " manual set");
            } else {
                // Steps are summed even when they are too small for an event: +1000 and -400 in
                // one second give +600 and no text.
                r.phc_step_ns[p] += op.value_ns;
                if (std::llabs(op.value_ns) > 1500)  // routine steering steps stay quiet
                    r.events.push_back(phy + " step " + error_text(op.value_ns));
            }
            phc_set_[p] = true;
        }
    for (const sim::LogEntry &e : sim::log())
        if (e.text.find("No NMEA strings received") != std::string::npos)
            r.events.push_back("watchdog");
    // Cleared after the search so that an alert is not counted again in the next record.
    sim::log_clear();
    for (std::string &e : pending_)
        r.events.push_back(std::move(e));
    pending_.clear();
}

// Runs the board to the next sampling point and takes one record. It returns null if the stop flag
// is seen on the way; the second is then unfinished, and a later call carries on with it. The
// record returned is overwritten by the next call.
const Record *Run::step()
{
    long s = seconds_ + 1;
    // Remembers the second whose script has run, so that a step resumed after a stop does not
    // repeat its writes and notes.
    if (pending_script_ < s) {
        script(s);
        pending_script_ = s;
    }
    int64_t target = next_sample_ns();
    while (board_->now() < target) {
        if (stop_ && *stop_)
            return nullptr;
        // Advances at most 100 ms of simulated time at once, so the stop flag is looked at often.
        board_->run_until(std::min(target, board_->now() + ms(100)));
    }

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
    // Positive when the system clock is ahead of UTC.
    r.sysclock_error_ns = sim::realtime_ns() - utc;
    r.pps_events = int(board_->pps_events().size());
    // -1 says that no reader is running, while 0 says that one is and no good ZDA came.
    r.stream_zda = reader_ ? reader_->zda.exchange(0) : -1;
    if (reader_)
        for (int k = 0; k < kRejectKinds; k++)
            r.stream_rejected[k] = reader_->rejected[k].exchange(0);
    // Has to come before the clock errors below, because it marks the PHYs that were set during
    // this second.
    collect_events(r);
    int64_t tai = utc + int64_t(tai_offset_) * kNsPerSec;
    for (int p = 0; p < 2; p++)
        if (phc_set_[p])
            r.phc_error_ns[p] = board_->phc(p).time_at(now) - tai;
    // Long runs keep no traffic: everything of interest is in the record.
    board_->clear_records();

    // Counts records in a row within the limit; a single one outside starts the count again.
    lock_run_ = std::fabs(r.osc_error_ppb) <= kLockPpb ? lock_run_ + 1 : 0;
    summary_.add(r);
    // Advances only when the record is complete, as next_sample_ns() derives the target from it.
    seconds_ = s;
    last_ = std::move(r);
    return &last_;
}

// Speaks for the last record, not for the present instant. Before the first record, or when the
// file could not be read, the answer is no.
bool Run::time_known() const
{
    return seconds_ > 0 && last_.time_known.value_or(0) == 1;
}

// The reader goes first, since a device held open normally keeps its module in use. The result is
// true only if the list is empty, so entries the caller already had in it count as well.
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

void SummaryBuilder::event(long s, std::string text)
{
    // The earliest events are kept; once the list is full, later ones are only counted.
    if (s_.events.size() < kMaxEvents)
        s_.events.push_back({s, std::move(text)});
    else
        s_.events_dropped++;
}

// Takes the records one by one and in time order, as it compares each with what came before.
// Events and counts are gathered from the first record on, the error statistics only after lock.
void SummaryBuilder::add(const Record &r)
{
    s_.seconds = r.s;
    if (!s_.time_to_fix_s && r.gps_fix.value_or(0) > 0)
        s_.time_to_fix_s = r.s;
    // Changes of fix and known time, once each has been had.
    int fix = r.gps_fix.value_or(0) > 0, known = r.time_known.value_or(0);
    if (fix_ && *fix_ != fix)
        event(r.s, fix ? "fix back" : "fix lost");
    if (known_ && *known_ != known)
        event(r.s, known ? "time known again" : "time known fell");
    // A state is remembered from the first time it is reached, so the zeros of a start are not
    // reported as a loss. The fixes 0, 0, 1, 0, 1 give "fix lost" at the fourth record and "fix
    // back" at the fifth.
    if (fix || fix_)
        fix_ = fix;
    if (known || known_)
        known_ = known;

    for (const std::string &e : r.events) {
        // Alerts are counted and only their first and last second kept, so that a long row of them
        // does not fill the event list.
        if (e == "watchdog") {
            s_.watchdog_alerts++;
            if (!s_.first_watchdog_s)
                s_.first_watchdog_s = r.s;
            s_.last_watchdog_s = r.s;
            continue;
        }
        if (e.rfind("clock set", 0) == 0)
            s_.sysclock_sets++;
        // The change of offset makes both PHY clocks wrong by design until each has been stepped.
        if (e.rfind("tai_offset", 0) == 0)
            planned_step_[0] = planned_step_[1] = true;
        event(r.s, e);
    }
    for (int k = 0; k < kRejectKinds; k++)
        s_.rejected[k] += r.stream_rejected[k];
    s_.stream_read = s_.stream_read || r.stream_zda >= 0;

    run_ = std::fabs(r.osc_error_ppb) <= kLockPpb ? run_ + 1 : 0;
    if (!s_.time_to_lock_s && run_ >= kLockRunS) {
        // Lock is dated to the start of the run that proved it. Were kLockRunS 10, a run complete
        // at second 60 would give lock at 51 and statistics from 61.
        s_.time_to_lock_s = r.s - kLockRunS + 1;
        s_.steady_from_s = r.s + 1;
        return;
    }
    // Once set, this start is not withdrawn: errors in a later fault count in full even if the
    // lock is lost.
    if (!s_.steady_from_s)
        return;
    double e = std::fabs(r.osc_error_ppb);
    osc_sq_ += e * e;
    osc_n_++;
    s_.osc_max_ppb = std::max(s_.osc_max_ppb.value_or(0), e);
    for (int p = 0; p < 2; p++) {
        // A planned step is an event, not the steering's error: its
        // seconds, up to the one that stepped the clock, stay out.
        if (planned_step_[p]) {
            s_.phc_excluded_s[p]++;
            // Each PHY leaves the exclusion on its own step event. The second that carries the
            // step is still left out, and the next one counts again.
            for (const std::string &x : r.events)
                if (x.rfind("phy" + std::to_string(p) + " step", 0) == 0)
                    planned_step_[p] = false;
            continue;
        }
        // A PHY that has not been set has no error, so each port keeps its own sample count for
        // the mean.
        if (!r.phc_error_ns[p])
            continue;
        double pe = std::fabs(double(*r.phc_error_ns[p]));
        phc_sq_[p] += pe * pe;
        phc_n_[p]++;
        s_.phc_max_ns[p] = std::max(s_.phc_max_ns[p].value_or(0), pe);
    }
}

// Works on a copy and leaves the sums alone, so it can be asked in the middle of a run. Without
// samples the RMS values stay unset instead of reading as a perfect 0.
Summary SummaryBuilder::result() const
{
    Summary s = s_;
    if (osc_n_)
        s.osc_rms_ppb = std::sqrt(osc_sq_ / double(osc_n_));
    for (int p = 0; p < 2; p++)
        if (phc_n_[p])
            s.phc_rms_ns[p] = std::sqrt(phc_sq_[p] / double(phc_n_[p]));
    return s;
}

Summary summarize(const std::vector<Record> &records)
{
    SummaryBuilder b;
    for (const Record &r : records)
        b.add(r);
    return b.result();
}

// Values that are missing show as "-", a PHY clock that was never set as "unset". Each field has a
// minimum width, so successive lines stay roughly aligned.
std::string status_line(const Record &r)
{
    CivilTime c = civil_from_unix(r.t);
    auto opt = [](const std::optional<int> &v) {
        return v ? std::to_string(*v) : std::string("-");
    };
    auto phc = [](const std::optional<int64_t> &v) {
        return v ? error_text(*v) : std::string("unset");
    };
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%04d-%02d-%02dT%02d:%02d:%02dZ fix=%s known=%s freqcorr=%-8s dac=0x%04X "
                  "osc=%+8.1fppb phc0=%-10s phc1=%-10s sys=%s",
                  c.year, c.month, c.day, c.hour, c.minute, c.second, opt(r.gps_fix).c_str(),
                  opt(r.time_known).c_str(), r.freqcorr.empty() ? "-" : r.freqcorr.c_str(),
                  r.dac_code, r.osc_error_ppb, phc(r.phc_error_ns[0]).c_str(),
                  phc(r.phc_error_ns[1]).c_str(), error_text(r.sysclock_error_ns).c_str());
    // The events are added to the string and not to the fixed buffer, so their number is not
    // limited by its size.
    std::string line = buf;
    for (size_t i = 0; i < r.events.size(); i++)
        line += (i ? ", " : "  ") + r.events[i];
    return line;
}

}  // namespace vx::appliance
