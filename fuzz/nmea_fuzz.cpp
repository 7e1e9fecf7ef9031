// libFuzzer target: the framing check, the scanner with the parsers' formats, and every parser.
#include "nmea_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A violated property aborts, so libFuzzer reports it like a crash.
void require(bool property)
{
    if (!property)
        __builtin_trap();
}

// The search is bounded by the array's size, so a missing terminator is found without reading past
// the array.
bool terminated(const char *text, size_t size)
{
    return std::memchr(text, '\0', size) != nullptr;
}

void check_float(const nmea_float &f)
{
    require(terminated(f.text, sizeof f.text));
    bool power_of_ten = f.scale == 0;
    // The scanner starts a scale at 1 and multiplies it by ten per decimal; 0 means no number was
    // read. p is 64-bit because the last step makes it 10^10.
    for (int64_t p = 1; p <= 1000000000; p *= 10)
        power_of_ten = power_of_ten || f.scale == p;
    require(power_of_ten);
}

void check_time(const nmea_utc_time &t)
{
    // The scanner checks for digits, not for clock ranges, so 99 is the limit for each pair.
    require(t.hours >= 0 && t.hours <= 99 && t.minutes >= 0 && t.minutes <= 99);
    require(t.seconds >= 0 && t.seconds <= 99);
    require(t.fraction >= 0 && t.fraction <= 999999);
}

// Runs the parsers' format strings directly, with outputs the parsers would hide. A failed scan
// leaves the later outputs untouched, so results are checked only after a return of 0.
void scan_formats(const char *s)
{
    char type[6];
    nmea_utc_time time{};
    nmea_date date{};
    nmea_float f[8]{};
    int32_t i[20]{};
    char c[4]{};
    char text[2][NMEA_SCAN_BUFFER_SIZE];

    if (nmea_scan(s, "t", type) == 0)
        require(std::strlen(type) == 5);
    if (nmea_scan(s, "tTfdfdiiffcfci_", type, &time, &f[0], &i[0], &f[1], &i[1], &i[2], &i[3],
                  &f[2], &f[3], &c[0], &f[4], &c[1], &i[4]) == 0) {
        check_time(time);
        for (int k = 0; k < 5; k++)
            check_float(f[k]);
        // i[0] took the first 'd' field, which can only become 1 or -1.
        require(i[0] == 1 || i[0] == -1);
    }
    nmea_scan(s, "tTcfdfdffDfd", type, &time, &c[0], &f[0], &i[0], &f[1], &i[1], &f[2], &f[3],
              &date, &f[4], &i[2]);
    nmea_scan(s, "tciiiiiiiiiiiiifff", type, &c[0], &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6],
              &i[7], &i[8], &i[9], &i[10], &i[11], &i[12], &f[0], &f[1], &f[2]);
    nmea_scan(s, "tfdfdTc;c", type, &f[0], &i[0], &f[1], &i[1], &time, &c[0], &c[1]);
    nmea_scan(s, "tTfffffff", type, &time, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
    nmea_scan(s, "tiii;iiiiiiiiiiiiiiii", type, &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], &i[6],
              &i[7], &i[8], &i[9], &i[10], &i[11], &i[12], &i[13], &i[14], &i[15], &i[16], &i[17],
              &i[18]);
    nmea_scan(s, "tiff", type, &i[0], &f[0], &f[1]);
    if (nmea_scan(s, "ss", text[0], text[1]) == 0) {
        require(std::strlen(text[0]) < NMEA_SCAN_BUFFER_SIZE);
        require(std::strlen(text[1]) < NMEA_SCAN_BUFFER_SIZE);
    }
    // The '_' skips the first field, so the date is read from the second.
    if (nmea_scan(s, "_D", &date) == 0)
        require(date.day >= 0 && date.day <= 99 && date.year >= 0 && date.year <= 99);
}

void parse_all(const char *s)
{
    nmea_sentence_rmc rmc{};
    nmea_sentence_gga gga{};
    nmea_sentence_gsa gsa{};
    nmea_sentence_gll gll{};
    nmea_sentence_gst gst{};
    nmea_sentence_gsv gsv{};
    nmea_sentence_pgtop pgtop{};

    if (nmea_parse_rmc(&rmc, s) == 0) {
        check_time(rmc.time);
        check_float(rmc.latitude);
        check_float(rmc.variation);
    }
    // With both pointers set this parser returns 0 even when its scan fails. The floats can then
    // be checked in every case, since an unscanned one is still zeroed.
    require(nmea_parse_gga(&gga, s) == 0);
    check_float(gga.latitude);
    check_float(gga.longitude);
    nmea_parse_gsa(&gsa, s);
    nmea_parse_gll(&gll, s);
    nmea_parse_gst(&gst, s);
    if (nmea_parse_gsv(&gsv, s) == 0) {
        // Repeats the parser's own count: 9 satellites in message 3 leave 9 - 8 = 1, so slots 1 to
        // 3 must be empty.
        int64_t carried = int64_t{gsv.total_sats} - 4 * (int64_t{gsv.msg_nr} - 1);
        for (int64_t slot = carried < 0 ? 0 : carried; slot < 4; slot++)
            require(gsv.sats[slot].nr == 0 && gsv.sats[slot].snr == 0);
    }
    nmea_parse_pgtop(&pgtop, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The library reads NUL-terminated text; bytes after an inner NUL are simply unseen.
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();

    for (bool strict : {false, true}) {
        int valid = nmea_check(s, strict);
        require(valid == 0 || valid == 1);
        if (valid == 0)
            require(s[0] == '$' && std::strlen(s) <= 131);
        int kind = nmea_sentence_id(s, strict);
        require(kind >= -1 && kind <= 8);
        // Bad framing must give -1. The reverse does not hold, since a well-framed sentence with a
        // short address gives -1 too.
        require(valid == 0 || kind == -1);
    }
    // Strict mode only adds the demand for a checksum, so whatever it accepts the lenient mode
    // must accept as well.
    if (nmea_check(s, true) == 0)
        require(nmea_check(s, false) == 0);
    int sum = nmea_checksum(s);
    require(sum >= 0 && sum <= 255);

    scan_formats(s);
    parse_all(s);
    return 0;
}
