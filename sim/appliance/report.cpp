// The JSON report and the SVG picture of a run.
#include "appliance.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vx::appliance {

namespace {

std::string quoted(const std::string &s)
{
    std::string out = "\"";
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

std::string number(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

template <class T> std::string opt(const std::optional<T> &v)
{
    if (!v)
        return "null";
    if constexpr (std::is_floating_point_v<T>)
        return number(*v);
    else
        return std::to_string(*v);
}

bool write_file(const std::string &path, const std::string &text, std::string *why)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out << text;
    if (!out || !out.flush()) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool write_report(const std::string &path, const Options &o, const std::vector<Record> &records,
                  const Summary &s, const std::vector<std::string> &problems,
                  const std::string &extra_json, std::string *why)
{
    std::ostringstream j;
    j << "{\n  \"scenario\": " << quoted(scenario_name(o.scenario)) << ",\n";
    j << "  \"options\": {\"seconds\": " << o.seconds << ", \"seed\": " << o.seed
      << ", \"osc_offset_ppb\": " << number(o.osc_offset_ppb)
      << ", \"dac_slope_ppb\": " << number(o.dac_slope_ppb) << ", \"phy_crystal_ppb\": ["
      << opt(o.phy_crystal_ppb[0]) << ", " << opt(o.phy_crystal_ppb[1])
      << "], \"sysclock_offset_ms\": " << o.sysclock_offset_ms << ", \"fault_at\": " << o.fault_at
      << ", \"fault_for\": " << o.fault_for << ", \"holdover_limit\": " << o.holdover_limit << "},\n";
    j << "  \"records\": [\n";
    for (size_t i = 0; i < records.size(); i++) {
        const Record &r = records[i];
        j << "    {\"t\": " << r.t << ", \"s\": " << r.s << ", \"gps_fix\": " << opt(r.gps_fix)
          << ", \"time_known\": " << opt(r.time_known) << ", \"freqcorr\": " << quoted(r.freqcorr)
          << ", \"dac_code\": " << r.dac_code << ", \"osc_error_ppb\": " << number(r.osc_error_ppb)
          << ", \"phc_error_ns\": [" << r.phc_error_ns[0] << ", " << r.phc_error_ns[1]
          << "], \"sysclock_error_ns\": " << r.sysclock_error_ns << ", \"pps_events\": " << r.pps_events
          << ", \"stream_zda\": " << (r.stream_zda < 0 ? "null" : std::to_string(r.stream_zda))
          << ", \"events\": [";
        for (size_t e = 0; e < r.events.size(); e++)
            j << (e ? ", " : "") << quoted(r.events[e]);
        j << "]}" << (i + 1 < records.size() ? "," : "") << "\n";
    }
    j << "  ],\n";
    j << "  \"summary\": {\"time_to_fix_s\": " << opt(s.time_to_fix_s)
      << ", \"time_to_lock_s\": " << opt(s.time_to_lock_s) << ", \"osc_rms_ppb\": " << opt(s.osc_rms_ppb)
      << ", \"osc_max_ppb\": " << opt(s.osc_max_ppb) << ", \"phc_rms_ns\": [" << opt(s.phc_rms_ns[0])
      << ", " << opt(s.phc_rms_ns[1]) << "], \"phc_max_ns\": [" << opt(s.phc_max_ns[0]) << ", "
      << opt(s.phc_max_ns[1]) << "], \"sysclock_sets\": " << s.sysclock_sets << "},\n";
    if (!extra_json.empty())
        j << "  " << extra_json << ",\n";
    j << "  \"problems\": [";
    for (size_t i = 0; i < problems.size(); i++)
        j << (i ? ", " : "") << quoted(problems[i]);
    j << "]\n}\n";
    return write_file(path, j.str(), why);
}

// ---- the picture: three panels over the seconds of the run ----

namespace {

struct Series {
    const char *name;
    const char *color;
    std::vector<double> y;
};

constexpr int kWidth = 960, kLeft = 90, kRight = 20, kPanelH = 200, kGap = 40, kTop = 40;

void panel(std::ostringstream &svg, int top, const char *title, const std::vector<Series> &series,
           long n, double lo_clip, double hi_clip)
{
    double lo = INFINITY, hi = -INFINITY;
    for (const Series &s : series)
        for (double v : s.y) {
            v = std::clamp(v, lo_clip, hi_clip);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    if (!(lo < hi)) {
        lo = std::isfinite(lo) ? lo - 1 : -1;
        hi = std::isfinite(hi) ? hi + 1 : 1;
    }
    double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    int w = kWidth - kLeft - kRight;
    auto X = [&](double s) { return kLeft + w * s / double(std::max<long>(n, 1)); };
    auto Y = [&](double v) { return top + kPanelH * (hi - std::clamp(v, lo_clip, hi_clip)) / (hi - lo); };

    svg << "<text x=\"" << kLeft << "\" y=\"" << top - 8 << "\" font-size=\"14\">" << title << "</text>\n";
    svg << "<rect x=\"" << kLeft << "\" y=\"" << top << "\" width=\"" << w << "\" height=\"" << kPanelH
        << "\" fill=\"none\" stroke=\"#888\"/>\n";
    for (int i = 0; i <= 4; i++) {
        double v = lo + (hi - lo) * i / 4;
        double y = Y(v);
        svg << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + w << "\" y1=\"" << y << "\" y2=\"" << y
            << "\" stroke=\"#ddd\"/>\n";
        char b[32];
        std::snprintf(b, sizeof b, "%.6g", std::fabs(v) < (hi - lo) * 1e-9 ? 0.0 : v);
        svg << "<text x=\"" << kLeft - 6 << "\" y=\"" << y + 4 << "\" font-size=\"11\" text-anchor=\"end\">"
            << b << "</text>\n";
    }
    if (lo < 0 && hi > 0)
        svg << "<line x1=\"" << kLeft << "\" x2=\"" << kLeft + w << "\" y1=\"" << Y(0) << "\" y2=\""
            << Y(0) << "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n";
    for (int i = 0; i <= 5; i++) {
        double s = double(n) * i / 5;
        svg << "<text x=\"" << X(s) << "\" y=\"" << top + kPanelH + 14
            << "\" font-size=\"11\" text-anchor=\"middle\">" << long(s) << " s</text>\n";
    }
    int lx = kLeft + w - 10;
    for (size_t k = 0; k < series.size(); k++) {
        const Series &s = series[k];
        svg << "<polyline fill=\"none\" stroke=\"" << s.color << "\" stroke-width=\"1.2\" points=\"";
        // One point per pixel column is all a picture can show.
        size_t stride = std::max<size_t>(1, s.y.size() / size_t(w));
        for (size_t i = 0; i < s.y.size(); i += stride) {
            char b[48];
            std::snprintf(b, sizeof b, "%.1f,%.1f ", X(double(i + 1)), Y(s.y[i]));
            svg << b;
        }
        svg << "\"/>\n";
        svg << "<text x=\"" << lx << "\" y=\"" << top + 16 + 14 * int(k) << "\" font-size=\"12\" fill=\""
            << s.color << "\" text-anchor=\"end\">" << s.name << "</text>\n";
    }
}

} // namespace

bool write_plot(const std::string &path, const Options &o, const std::vector<Record> &records,
                std::string *why)
{
    long n = long(records.size());
    Series osc{"oscillator error, ppb (clipped at \u00b1250)", "#c0392b", {}};
    Series dac{"DAC code", "#2c3e50", {}};
    Series phc0{"PHY 0 error to TAI, ns (clipped at \u00b12000)", "#2980b9", {}};
    Series phc1{"PHY 1", "#27ae60", {}};
    for (const Record &r : records) {
        osc.y.push_back(r.osc_error_ppb);
        dac.y.push_back(double(r.dac_code));
        phc0.y.push_back(double(r.phc_error_ns[0]));
        phc1.y.push_back(double(r.phc_error_ns[1]));
    }
    int height = kTop + 3 * (kPanelH + kGap) + 10;
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << height
        << "\" font-family=\"sans-serif\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg << "<text x=\"" << kWidth / 2 << "\" y=\"20\" font-size=\"15\" text-anchor=\"middle\">vxsim "
        << scenario_name(o.scenario) << ", seed " << o.seed << ", oscillator "
        << number(o.osc_offset_ppb) << " ppb at mid-scale</text>\n";
    panel(svg, kTop + 10, "Oscillator frequency error (ppb)", {osc}, n, -250, 250);
    panel(svg, kTop + 10 + kPanelH + kGap, "DAC code", {dac}, n, -INFINITY, INFINITY);
    panel(svg, kTop + 10 + 2 * (kPanelH + kGap), "PHY clock error to TAI (ns)", {phc0, phc1}, n, -2000,
          2000);
    svg << "</svg>\n";
    return write_file(path, svg.str(), why);
}

} // namespace vx::appliance
