/*
 * Simulates a GNSS receiver: when its pulses fall, which sentences follow each one, and how it
 * reacts to commands. next_edge_second() and edge_time() place an edge, burst() builds the
 * sentences for it under the active faults, and line_view() gives the bytes a port sees at its own
 * speed. In the other direction receive() assembles lines and command() applies those with a right
 * checksum. Both directions depend on baud_, which a command can change between two calls.
 */
#include "receiver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vx {

std::string nmea_checksum(const std::string &body)
{
    uint8_t x = 0;
    for (char c : body)
        x ^= uint8_t(c);
    char b[3];
    std::snprintf(b, sizeof b, "%02X", x);
    return b;
}

std::string nmea_frame(const std::string &body)
{
    return "$" + body + "*" + nmea_checksum(body) + "\r\n";
}

// Days from civil and back: H. Hinnant's algorithms.
int64_t unix_from_civil(int y, int mo, int d, int h, int mi, int s)
{
    // The year is counted from March, so a leap day comes last and January and February belong to
    // the year before. For 2026-03-01, yoe is 26, doy 0 and doe 9496, which gives 5 * 146097 +
    // 9496 - 719468 = 20513 days.
    y -= mo <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + int64_t{h} * 3600 + int64_t{mi} * 60 + s;
}

namespace {

// The whole number s starts with, or -1.
int leading_number(std::string_view s)
{
    // Parsing stops at the first character that is no digit, so "07,2026" gives 7. An empty field
    // gives -1, and a negative number comes back as it is, which the caller's test for values
    // below zero also catches.
    int v = -1;
    if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc())
        return -1;
    return v;
}

}  // namespace

int64_t zda_second(const std::string &line)
{
    // Thirteen characters cover "$", a two-letter talker, "ZDA," and six digits of time, so the
    // fixed positions used below exist.
    if (line.size() < 13 || line.compare(3, 4, "ZDA,") != 0)
        return -1;
    std::string_view rest(line);
    rest.remove_prefix(7);
    int hms[3], dmy[3];
    for (size_t i = 0; i < 3; i++)
        hms[i] = leading_number(rest.substr(2 * i, 2));
    size_t comma = rest.find(',');  // after the time, decimals or not
    // Each pass reads the field after the current comma, then moves to the next one. A missing
    // comma is noticed only when another field is still needed, so the year may end the line.
    for (int &v : dmy) {
        if (comma == std::string_view::npos)
            return -1;
        v = leading_number(rest.substr(comma + 1));
        comma = rest.find(',', comma + 1);
    }
    if (std::min({hms[0], hms[1], hms[2], dmy[0], dmy[1], dmy[2]}) < 0)
        return -1;
    return unix_from_civil(dmy[2], dmy[1], dmy[0], hms[0], hms[1], hms[2]);
}

CivilTime civil_from_unix(int64_t t)
{
    // Division rounds towards zero, so negative times are shifted to round down. For t = -1 this
    // gives day -1 and second 86399, which is 23:59:59 on 1969-12-31.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t sod = t - days * 86400;
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int d = int(doy - (153 * mp + 2) / 5 + 1);
    int m = int(mp < 10 ? mp + 3 : mp - 9);
    int y = int(yoe + era * 400 + (m <= 2));
    return {y, m, d, int(sod / 3600), int(sod / 60 % 60), int(sod % 60)};
}

static constexpr int64_t kWeekRolloverSec = 1024LL * 7 * 86400;

GnssReceiver::GnssReceiver(const ReceiverParams &p)
    : p_(p),
      power_up_constellations_(p.constellations),
      rng_(p.seed),
      baud_(p.baud)
{
    // A fixed sky per seed: satellites do not move during a run.
    struct Sky {
        int n, prn_lo, prn_hi;
    };
    const Sky sky[5] = {{8, 1, 32}, {6, 65, 96}, {5, 1, 36}, {0, 0, 0}, {6, 1, 63}};
    // Draws repeat until the number is new within its constellation, so each n must not exceed the
    // size of its range. Index 3 gets no satellites but keeps the indices equal to the bit numbers
    // of Constellation.
    for (int c = 0; c < 5; c++) {
        std::vector<int> used;
        for (int i = 0; i < sky[c].n; i++) {
            int prn;
            do
                prn = int(rng_.range(sky[c].prn_lo, sky[c].prn_hi));
            while (std::find(used.begin(), used.end(), prn) != used.end());
            used.push_back(prn);
            sats_[c].push_back(
                {prn, int(rng_.range(5, 85)), int(rng_.range(0, 359)), int(rng_.range(20, 48))});
        }
    }
}

void GnssReceiver::restart()
{
    // PMTK251 changes only baud_, so p_.baud still holds the power-up speed. PMTK353 overwrites
    // p_.constellations, hence the separate copy. Faults, satellites and the command log are kept.
    baud_ = p_.baud;
    p_.constellations = power_up_constellations_;
    pps_precision_ = 0;
    rx_line_.clear();
}

const std::vector<Sat> &GnssReceiver::sats(Constellation c) const
{
    // The lowest set bit picks the list, so kBeidou (16) gives index 4. A value with none of the
    // lower four bits set also ends at index 4.
    int i = 0;
    while (i < 4 && !(unsigned(c) & (1u << i)))
        i++;
    return sats_[i];
}

int64_t GnssReceiver::edge_time(int64_t s) const
{
    // Jitter is a function of the second, so any query order gives the same edge.
    Rng r(p_.seed * 0x9E3779B97F4A7C15ULL ^ uint64_t(s));
    // With the default start at half past a second, the edge of the next UTC second falls at 500
    // ms of simulated time, plus jitter.
    return s * kNsPerSec - p_.utc_at_zero_ns +
           int64_t(std::llround(r.normal(double(p_.pps_jitter_ns))));
}

int64_t GnssReceiver::next_edge_second(int64_t sim_ns) const
{
    int64_t u = utc_ns(sim_ns);
    // The first guess rounds down and ignores jitter; the loops then correct it by the real edges.
    // At sim_ns = 0 with the default start, the guess has its edge near -500 ms, so the result is
    // one second later. The second loop matters only if jitter moves an edge by a second or more.
    int64_t s = u >= 0 ? u / kNsPerSec : (u - kNsPerSec + 1) / kNsPerSec;
    while (edge_time(s) < sim_ns)
        s++;
    while (edge_time(s - 1) >= sim_ns)
        s--;
    return s;
}

bool GnssReceiver::active(FaultKind k, int64_t t, const std::string &sentence) const
{
    // One matching fault is enough, so faults may overlap. The sentence name counts for Lose
    // alone.
    for (const Fault &f : faults_)
        if (f.kind == k && t >= f.from_ns && t < f.to_ns &&
            (k != FaultKind::Lose || f.sentence == sentence))
            return true;
    return false;
}

bool GnssReceiver::pps_at(int64_t edge) const
{
    return !active(FaultKind::NoPps, edge);
}

static std::string hms(const CivilTime &c)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d%02d%02d.000", c.hour, c.minute, c.second);
    return b;
}

static std::string angle(double deg, int width)
{
    // Writes degrees and minutes as one number: 48.1173 becomes 48 and 0.1173 * 60 = 7.038,
    // printed as "4807.0380". The sign is dropped here, and the callers add the hemisphere letter.
    double a = std::fabs(deg);
    int d = int(a);
    char b[24];
    std::snprintf(b, sizeof b, "%0*d%07.4f", width, d, (a - d) * 60);
    return b;
}

std::string GnssReceiver::gga(const CivilTime &c, bool fix) const
{
    int used = 0;
    for (int i = 0; i < 5; i++)
        if (p_.constellations & (1u << i))
            used += int(sats_[i].size());
    // The default GPS and GLONASS sky holds 8 + 6 = 14 satellites, reported as 12.
    used = std::min(used, 12);
    char b[160];
    if (fix)
        std::snprintf(b, sizeof b, "%sGGA,%s,%s,%c,%s,%c,%d,%02d,0.9,%.1f,M,46.9,M,,",
                      p_.talker.c_str(), hms(c).c_str(), angle(p_.lat_deg, 2).c_str(),
                      p_.lat_deg < 0 ? 'S' : 'N', angle(p_.lon_deg, 3).c_str(),
                      p_.lon_deg < 0 ? 'W' : 'E', p_.fix_quality, used, p_.alt_m);
    else
        std::snprintf(b, sizeof b, "%sGGA,%s,,,,,0,00,99.99,,M,,M,,", p_.talker.c_str(),
                      hms(c).c_str());
    return nmea_frame(b);
}

std::string GnssReceiver::rmc(const CivilTime &c, bool fix) const
{
    char b[160];
    if (fix)
        std::snprintf(b, sizeof b, "%sRMC,%s,A,%s,%c,%s,%c,0.02,0.00,%02d%02d%02d,,,A",
                      p_.talker.c_str(), hms(c).c_str(), angle(p_.lat_deg, 2).c_str(),
                      p_.lat_deg < 0 ? 'S' : 'N', angle(p_.lon_deg, 3).c_str(),
                      p_.lon_deg < 0 ? 'W' : 'E', c.day, c.month, c.year % 100);
    else
        std::snprintf(b, sizeof b, "%sRMC,%s,V,,,,,0.00,0.00,%02d%02d%02d,,,N", p_.talker.c_str(),
                      hms(c).c_str(), c.day, c.month, c.year % 100);
    return nmea_frame(b);
}

std::string GnssReceiver::zda(const CivilTime &c) const
{
    char b[96];
    std::snprintf(b, sizeof b, "%sZDA,%s,%02d,%02d,%04d,00,00", p_.talker.c_str(), hms(c).c_str(),
                  c.day, c.month, c.year);
    return nmea_frame(b);
}

void GnssReceiver::gsv(std::vector<std::string> &out, const std::string &talker,
                       const std::vector<Sat> &sats) const
{
    int n = int(std::min<size_t>(sats.size(), 12));
    // Four satellites fit one sentence, so the count is rounded up: 6 satellites give 2 sentences,
    // the second with two entries. An empty list gives none.
    int msgs = (n + 3) / 4;
    for (int m = 0; m < msgs; m++) {
        std::string body = talker + "GSV," + std::to_string(msgs) + "," + std::to_string(m + 1) +
                           "," + (n < 10 ? "0" : "") + std::to_string(n);
        for (int i = m * 4; i < std::min(n, m * 4 + 4); i++) {
            char b[32];
            std::snprintf(b, sizeof b, ",%02d,%02d,%03d,%02d", sats[i].prn, sats[i].elevation,
                          sats[i].azimuth, sats[i].snr);
            body += b;
        }
        out.push_back(nmea_frame(body));
    }
}

// What a failing receiver or a noisy line adds in front of a second's
// sentences. Each item ends its line, so the good sentences stay whole.
void GnssReceiver::junk(std::vector<std::string> &out, int64_t s, const CivilTime &c) const
{
    // A generator made from the second alone gives the same junk for the same second and leaves
    // rng_ untouched. Its multiplier differs from the one in edge_time(), which keeps the two
    // seeds apart.
    Rng r(p_.seed * 0xD6E8FEB86659FD93ULL ^ uint64_t(s));
    std::string noise;
    for (int i = 0; i < 40; i++) {
        char b = char(r.byte());
        noise += b == '\r' || b == '\n' ? '?' : b;
    }
    out.push_back(noise + "\r\n");
    out.push_back(nmea_frame("GPTXT,01,01,02," + std::string(300, 'X')));
    std::string gga_bad = gga(c, true);
    // The third character from the end is the last checksum digit, before CR LF. Swapping it for a
    // different digit guarantees a mismatch.
    gga_bad[gga_bad.size() - 3] = gga_bad[gga_bad.size() - 3] == '0' ? '1' : '0';
    out.push_back(gga_bad);
    char b[128];
    // The checksum of this one is right, so only a range check can reject hour 25, minute 61 and
    // second 99.
    std::snprintf(b, sizeof b,
                  "%sGGA,256199.000,4807.0380,N,01131.0020,E,9,99,0.9,545.4,M,46.9,M,,",
                  p_.talker.c_str());
    out.push_back(nmea_frame(b));
}

// The sentences name the second of the edge they follow, as a receiver
// reports the time of its last pulse.
std::vector<std::string> GnssReceiver::burst(int64_t s, int64_t edge) const
{
    std::vector<std::string> out;
    if (active(FaultKind::Silence, edge))
        return out;
    bool fix = p_.fix_quality > 0 && !active(FaultKind::NoFix, edge);
    CivilTime now = civil_from_unix(s);
    // A shift of 1024 weeks is a whole number of days, so the time of day stays the same and only
    // the dates in RMC and ZDA change.
    CivilTime date =
        active(FaultKind::WeekRollover, edge) ? civil_from_unix(s - kWeekRolloverSec) : now;
    // Faults match the bare type, so losing "GSV" drops those sentences for all constellations.
    auto add = [&](const char *type, std::string text) {
        if (!active(FaultKind::Lose, edge, type))
            out.push_back(std::move(text));
    };
    if (active(FaultKind::BadInput, edge))
        junk(out, s, now);
    add("GGA", gga(now, fix));
    std::vector<std::string> g;
    const char *gsv_talker[5] = {"GP", "GL", "GA", "", nullptr};
    for (int c : {0, 1, 2, 4})
        if (p_.constellations & (1u << c))
            gsv(g, c == 4 ? p_.beidou_gsv_talker : gsv_talker[c], sats_[c]);
    for (auto &x : g)
        add("GSV", x);
    add("RMC", rmc(date, fix));
    add("ZDA", zda(date));
    return out;
}

std::vector<uint8_t> GnssReceiver::line_view(const std::string &bytes, uint32_t port_baud)
{
    // For example, 480 bytes sent at 9600 and seen at 115200 become 5760 noise bytes. They come
    // from the shared rng_, so they depend on earlier calls.
    if (port_baud == baud_)
        return {bytes.begin(), bytes.end()};
    // Mismatched speeds: the port samples framing noise, about as many
    // characters as fit its own speed into the burst's duration.
    size_t n = std::max<size_t>(1, size_t(double(bytes.size()) * port_baud / baud_));
    std::vector<uint8_t> out(n);
    for (auto &b : out)
        b = rng_.byte();
    return out;
}

void GnssReceiver::receive(const uint8_t *buf, size_t len, uint32_t port_baud, int64_t now)
{
    if (port_baud != baud_) {
        rx_line_.clear();  // framing errors: whatever was being assembled is lost
        return;
    }
    for (size_t i = 0; i < len; i++) {
        char c = char(buf[i]);
        // A '$' starts afresh even in mid-line, and characters before the first one are dropped.
        // rx_line_ outlives the call, so a command may arrive in several pieces.
        if (c == '$')
            rx_line_ = "$";
        else if (c == '\n') {
            if (!rx_line_.empty() && rx_line_.back() == '\r')
                rx_line_.pop_back();
            command(rx_line_, now);
            rx_line_.clear();
        } else if (!rx_line_.empty() && rx_line_.size() < 128)
            rx_line_ += c;
    }
}

void GnssReceiver::command(const std::string &line, int64_t now)
{
    // The checksum must be exactly two upper-case hex digits after the last '*'. The earlier tests
    // ensure that star is at least 1 before the substr() calls use it.
    size_t star = line.rfind('*');
    if (line.size() < 2 || line[0] != '$' || star == std::string::npos ||
        line.substr(star + 1) != nmea_checksum(line.substr(1, star - 1)))
        return;
    std::string body = line.substr(1, star - 1);
    std::vector<int> args;
    // One argument is taken after each comma, and an empty or non-numeric field counts as 0.
    for (size_t p = body.find(','); p != std::string::npos; p = body.find(',', p + 1))
        args.push_back(int(std::strtol(body.c_str() + p + 1, nullptr, 10)));
    std::string cmd = body.substr(0, body.find(','));
    if (cmd == "PMTK251" && args.size() == 1) {
        static const uint32_t speeds[] = {4800,  9600,   14400,  19200,  38400,
                                          57600, 115200, 230400, 460800, 921600};
        // An unlisted speed changes nothing and is not logged. An accepted one applies at once, so
        // the next bytes sent at the old speed are lost.
        uint32_t b = args[0] == 0 ? 9600 : uint32_t(args[0]);
        if (std::find(std::begin(speeds), std::end(speeds), b) == std::end(speeds))
            return;
        baud_ = b;
    } else if (cmd == "PMTK353" && args.size() == 5) {
        unsigned m = 0;
        // Flag i becomes bit i: the arguments 1,1,0,0,1 give 1 + 2 + 16 = 19. A command with all
        // flags zero is ignored.
        for (int i = 0; i < 5; i++)
            m |= args[i] ? 1u << i : 0;
        if (m == 0)
            return;
        p_.constellations = m;
    } else if (cmd == "PMTK256" && args.size() == 1) {
        pps_precision_ = args[0];
    } else {
        return;
    }
    commands_.push_back({now, line});
}

}  // namespace vx
