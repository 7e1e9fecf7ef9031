// GNSS receiver on a UART: true UTC timeline, PPS edges with jitter, NMEA
// output after each edge at the receiver's own speed, PMTK command intake.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rng.h"

namespace vx {

// PMTK353 flag order.
enum Constellation : unsigned {
    kGps = 1,
    kGlonass = 2,
    kGalileo = 4,
    kGalileoFull = 8,
    kBeidou = 16,
};

struct ReceiverParams {
    int64_t utc_at_zero_ns = 1772366400LL * kNsPerSec + ms(500);  // 2026-03-01 12:00:00.5
    int64_t pps_jitter_ns = 15;                                   // standard deviation of the edge
    int64_t nmea_delay_ns = ms(80);                               // first byte after the edge
    uint32_t baud = 9600;                                         // speed after power-up
    std::string talker = "GN";  // GGA, RMC, ZDA: GP GN GL GA GB BD
    std::string beidou_gsv_talker = "BD";
    unsigned constellations = kGps | kGlonass;
    int fix_quality = 1;  // 1 GPS fix, 2 differential
    double lat_deg = 48.1173, lon_deg = 11.5167, alt_m = 545.4;
    uint64_t seed = 7;
};

enum class FaultKind {
    Silence,       // no byte at all
    Lose,          // the named sentence type ("GGA", "ZDA", ...) is not sent
    NoFix,         // fix quality 0, RMC void; time still sent
    WeekRollover,  // dates 1024 weeks early
    NoPps,         // no edge
    BadInput,      // junk before the good sentences: noise, an overlong line,
                   // a wrong checksum, fields out of range
};

// Applies to the edges whose simulated time lies in [from_ns, to_ns).
struct Fault {
    FaultKind kind;
    int64_t from_ns;
    int64_t to_ns;
    std::string sentence;
};

struct Sat {
    int prn, elevation, azimuth, snr;
};

struct PmtkCommand {
    int64_t t_ns;
    std::string text;  // without CR LF
};

std::string nmea_checksum(const std::string &body);  // two hex digits
std::string nmea_frame(const std::string &body);     // "$body*HH\r\n"

// Calendar from seconds since 1970, UTC, proleptic Gregorian.
struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilTime civil_from_unix(int64_t s);
int64_t unix_from_civil(int y, int mo, int d, int h, int mi, int s);
// The UTC second a ZDA line names ("$GNZDA,hhmmss.sss,dd,mm,yyyy,..."), or
// -1 for any other line.
int64_t zda_second(const std::string &line);

class GnssReceiver {
public:
    explicit GnssReceiver(const ReceiverParams &p = {});

    ReceiverParams &params() { return p_; }
    void add_fault(const Fault &f) { faults_.push_back(f); }
    void clear_faults() { faults_.clear(); }

    // True UTC (ns since 1970) at a simulated time.
    int64_t utc_ns(int64_t sim_ns) const { return p_.utc_at_zero_ns + sim_ns; }
    // Simulated time of the edge that marks UTC second s (jitter included).
    int64_t edge_time(int64_t utc_sec) const;
    // First UTC second whose edge lies at or after sim_ns.
    int64_t next_edge_second(int64_t sim_ns) const;
    bool pps_at(int64_t edge_sim_ns) const;

    // Sentences (each framed with CR LF) sent after the edge of second s.
    std::vector<std::string> burst(int64_t utc_sec, int64_t edge_sim_ns) const;

    // Bytes written to the receiver by the host at the host's port speed.
    void receive(const uint8_t *buf, size_t len, uint32_t port_baud, int64_t now);
    // What a port at port_baud sees of bytes sent at the receiver's speed.
    std::vector<uint8_t> line_view(const std::string &bytes, uint32_t port_baud);

    // Power cycle: back to the power-up speed and settings.
    void restart();
    uint32_t baud() const { return baud_; }
    unsigned constellations() const { return p_.constellations; }
    int pps_precision() const { return pps_precision_; }
    const std::vector<PmtkCommand> &commands() const { return commands_; }
    const std::vector<Sat> &sats(Constellation c) const;

    // Time to send n bytes at the receiver's speed (8N1: 10 bits per byte).
    int64_t wire_ns(size_t n) const { return int64_t(n) * 10 * kNsPerSec / baud_; }

private:
    bool active(FaultKind k, int64_t t, const std::string &sentence = {}) const;
    void command(const std::string &line, int64_t now);
    std::string gga(const CivilTime &c, bool fix) const;
    std::string rmc(const CivilTime &c, bool fix) const;
    std::string zda(const CivilTime &c) const;
    void gsv(std::vector<std::string> &out, const std::string &talker,
             const std::vector<Sat> &sats) const;
    void junk(std::vector<std::string> &out, int64_t utc_sec, const CivilTime &c) const;

    ReceiverParams p_;
    unsigned power_up_constellations_;
    Rng rng_;
    uint32_t baud_;
    int pps_precision_ = 0;
    std::vector<Fault> faults_;
    std::array<std::vector<Sat>, 5> sats_;
    std::string rx_line_;
    std::vector<PmtkCommand> commands_;
};

}  // namespace vx
