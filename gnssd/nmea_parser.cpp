// NMEA 0183 sentence library: field scanner, framing check and sentence parsers.
#include "nmea_parser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Reads NMEA text in layers. nmea_next_field cuts out one field at a time, nmea_scan walks a
// format string and converts each field into the caller's next pointer, and the parsers pass their
// frame's members to it and then apply the hemisphere signs. Values are written as they are
// scanned, so a failed scan leaves the earlier ones in place. The parsers do not check framing or
// checksum; a caller that needs this runs nmea_check first.
constexpr const char *source_name = "nmea_parser.cpp";
// Counts the whole sentence, from the '$' through its line ending.
constexpr int max_check_length = 131;
constexpr int float_text_length = sizeof(nmea_float::text) - 1;
// The largest power of ten an int32_t holds, so a scale below it can still be multiplied by ten.
constexpr int32_t max_scale = 1000000000;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_printable(char c)
{
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
}

// Callers have checked the digits (six_digits()).
int two_digits(const char *p)
{
    // The analyzer loses the checked digits across six_digits()'s loop.
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    return (p[0] - '0') * 10 + (p[1] - '0');
}

bool six_digits(const char *p)
{
    // Stops at the first character that is not a digit, the terminator included, so a short field
    // is not read past its end.
    for (int i = 0; i < 6; i++)
        if (!is_digit(p[i]))
            return false;
    return true;
}

// Each returns 0 or a failure number.

int scan_type(const char *field, char *out)
{
    if (field[0] != '$')
        return 271;
    // Only the first five characters after the '$' count; a longer address is cut to them. out
    // needs six bytes.
    for (int i = 1; i <= 5; i++)
        if (!nmea_is_field(field[i]))
            return 276;
    std::memcpy(out, field + 1, 5);
    out[5] = '\0';
    return 0;
}

int scan_time(const char *field, nmea_utc_time *out)
{
    // An empty field arrives as "0" and fails here, so a sentence without a time does not scan.
    if (!six_digits(field))
        return 320;
    out->hours = static_cast<int8_t>(two_digits(field));
    out->minutes = static_cast<int8_t>(two_digits(field + 2));
    out->seconds = static_cast<int8_t>(two_digits(field + 4));
    int32_t fraction = 0;
    if (field[6] == '.' && is_digit(field[7])) {
        int k = 0;
        for (const char *p = field + 7; k < 6 && is_digit(*p); p++, k++)
            fraction = fraction * 10 + (*p - '0');
        // Pads to six decimals, so the fraction is in millionths: ".25" gives 25, then 250000.
        // Decimals after the sixth are dropped.
        for (; k < 6; k++)
            fraction *= 10;
    }
    out->fraction = fraction;
    return 0;
}

int scan_date(const char *field, nmea_date *out)
{
    if (!six_digits(field))
        return 294;
    out->day = static_cast<int8_t>(two_digits(field));
    out->month = static_cast<int8_t>(two_digits(field + 2));
    // The year stays as its two digits, 0 to 99, with no century added.
    out->year = static_cast<int16_t>(two_digits(field + 4));
    return 0;
}

int scan_direction(const char *field, int32_t *out)
{
    switch (field[0]) {
    case 'N':
    case 'E':
    // nmea_next_field writes '0' for an empty field, so a missing direction counts as positive.
    case '0':
        *out = 1;
        return 0;
    case 'S':
    case 'W':
        *out = -1;
        return 0;
    default:
        return 159;
    }
}

// Cannot fail: it reads up to the first character that is not a digit, and a field without digits
// gives 0.
int32_t scan_integer(const char *field)
{
    const char *p = field;
    while (*p == ' ')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Gathered as a negative number so that INT64_MIN itself fits.
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t acc = 0;
    bool saturated = false;
    for (; is_digit(*p); p++) {
        int d = *p - '0';
        if (saturated)
            continue;
        // Tests before the step whether acc * 10 - d would fall below the lowest value. The
        // division rounds toward zero, which makes the limit exact.
        if (acc < (lowest + d) / 10) {
            saturated = true;
            continue;
        }
        acc = acc * 10 - d;
    }
    int64_t v;
    if (negative)
        v = saturated ? lowest : acc;
    else
        v = (saturated || acc == lowest) ? std::numeric_limits<int64_t>::max() : -acc;
    // Keeps the low 32 bits instead of clamping: 4294967297 becomes 1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Stores a decimal number as an integer and a power of ten: "4807.038" becomes value 4807038 with
// scale 1000. On failure the text is already replaced, while value and scale keep what they had.
int scan_float(const char *field, nmea_float *out)
{
    // Only the text copy is cut to its array; the number is read from the whole field.
    std::strncpy(out->text, field, float_text_length);
    out->text[float_text_length] = '\0';

    int32_t magnitude = 0;
    int32_t scale = 0;
    int sign = 0;
    bool point = false;
    bool digit = false;
    for (const char *p = field; *p; p++) {
        char c = *p;
        if (c == ' ') {
            // Spaces are accepted only in front of the number.
            if (sign || point || digit)
                return 206;
        } else if (c == '+' || c == '-') {
            if (sign || digit)
                return 210;
            sign = c == '+' ? 1 : -1;
        } else if (c == '.') {
            if (point)
                return 210;
            point = true;
            scale = 1;
        } else if (is_digit(c)) {
            int d = c - '0';
            // Rearranged from magnitude * 10 + d > INT32_MAX so that the test itself cannot
            // overflow.
            bool overflow = magnitude > (std::numeric_limits<int32_t>::max() - d) / 10;
            // Losing a digit before the point would change the size of the number, so that fails.
            // After the point only precision is lost: "214748364.78" ends as 2147483647 with scale
            // 10.
            if (overflow && !point)
                return 193;
            // Digits past what value or scale can hold are dropped, not failed.
            if (overflow || scale >= max_scale)
                break;
            magnitude = magnitude * 10 + d;
            digit = true;
            // Has no effect before the point, where scale is still 0.
            scale *= 10;
        } else {
            return 210;
        }
    }

    // Plain digits such as "08" get scale 1. A field of spaces alone passes with scale 0, which
    // marks that no number was there.
    if (!sign && !point) {
        out->value = magnitude;
        out->scale = digit ? 1 : 0;
        return 0;
    }
    // A sign or point without a digit, such as "-" or ".", is not a number.
    if (!digit)
        return 218;
    out->value = sign < 0 ? -magnitude : magnitude;
    // A signed number without a point still has scale 0 here: "-5" becomes -5 with scale 1.
    out->scale = scale ? scale : 1;
    return 0;
}

int fail(int number)
{
    std::printf("Reached %s: %s: %d\n", source_name, "nmea_scan", number);
    return -1;
}

bool type_ends_in(const char *type, const char *kind)
{
    // Skips the two talker letters, so GPGGA and GNGGA both match "GGA". type must hold a scanned
    // address.
    return std::strcmp(type + 2, kind) == 0;
}

void apply_direction(nmea_float &f, int32_t direction)
{
    // Only a scanned direction is ever -1, and a scanned value is never INT32_MIN.
    if (direction < 0)
        f.value = -f.value;
}

bool arguments_missing(const void *frame, const char *sentence, const char *parser)
{
    if (!sentence) {
        std::printf("[%s] Sentence is null.\n", parser);
        return true;
    }
    if (!frame) {
        std::printf("[%s] Frame is null.\n", parser);
        return true;
    }
    return false;
}

}  // namespace

int nmea_is_field(char c)
{
    // The comma and '*' separate fields; control characters such as CR and LF end one too.
    return is_printable(c) && c != ',' && c != '*';
}

void nmea_next_field(const char *sentence, char *buffer, int32_t *cursor)
{
    int32_t i = *cursor;
    // Nothing is read after the '*'. Buffer and cursor stay as they are, so a format with letters
    // left over sees the last field again; nmea_parse_gsv relies on this for short sentences.
    if (i > 0 && sentence[i - 1] == '*')
        return;
    int n = 0;
    // Overlong fields are cut, but the cursor still passes the whole field.
    while (nmea_is_field(sentence[i]) && i < std::numeric_limits<int32_t>::max()) {
        if (n < NMEA_SCAN_BUFFER_SIZE - 1)
            buffer[n++] = sentence[i];
        i++;
    }
    // Steps over the separator but never over the terminator, so calls at the end of the text keep
    // giving "0".
    if (sentence[i] != '\0' && i < std::numeric_limits<int32_t>::max())
        i++;
    // An empty field reads as "0", which lets numbers and directions scan where the receiver left
    // them blank.
    if (n == 0)
        buffer[n++] = '0';
    buffer[n] = '\0';
    *cursor = i;
}

int nmea_scan(const char *sentence, const char *format, ...)
{
    if (!sentence || !format)
        return -1;

    char buffer[NMEA_SCAN_BUFFER_SIZE];
    int32_t cursor = 0;
    // The buffer is always one field ahead: this loads the first, and each letter that succeeds
    // loads the next.
    nmea_next_field(sentence, buffer, &cursor);

    va_list ap;
    va_start(ap, format);
    int failure = 0;
    for (const char *letter = format; *letter && !failure; letter++) {
        switch (*letter) {
        case 't':
            failure = scan_type(buffer, va_arg(ap, char *));
            break;
        case 'T':
            failure = scan_time(buffer, va_arg(ap, nmea_utc_time *));
            break;
        case 'D':
            failure = scan_date(buffer, va_arg(ap, nmea_date *));
            break;
        // Takes the first character only; an empty field gives '0'.
        case 'c':
            *va_arg(ap, char *) = buffer[0];
            break;
        case 'd':
            failure = scan_direction(buffer, va_arg(ap, int32_t *));
            break;
        case 'f':
            failure = scan_float(buffer, va_arg(ap, nmea_float *));
            break;
        case 'i':
            *va_arg(ap, int32_t *) = scan_integer(buffer);
            break;
        case 's':
            // The field fits: the caller's buffer holds NMEA_SCAN_BUFFER_SIZE.
            // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
            std::strcpy(va_arg(ap, char *), buffer);
            break;
        // Passes over a field without taking an argument.
        case '_':
            break;
        // Takes neither a field nor an argument: continue skips the fetch below the switch.
        case ';':
            continue;
        default:
            failure = 357;
            break;
        }
        if (!failure)
            nmea_next_field(sentence, buffer, &cursor);
    }
    va_end(ap);
    return failure ? fail(failure) : 0;
}

int nmea_check(const char *sentence, bool strict)
{
    // strnlen stops after 132 characters, so an overlong text is refused without being read to its
    // end.
    if (!sentence || strnlen(sentence, max_check_length + 1) > max_check_length ||
        sentence[0] != '$')
        return 1;

    const char *p = sentence + 1;
    unsigned sum = 0;
    while (*p && *p != '*' && is_printable(*p))
        sum ^= static_cast<unsigned char>(*p++);

    if (*p == '*') {
        // The second digit is read only if the first is valid, so a text that ends right after the
        // '*' is not overrun.
        int high = nmea_hex_digit(p[1]);
        if (high < 0)
            return 1;
        int low = nmea_hex_digit(p[2]);
        if (low < 0 || static_cast<unsigned>(high << 4 | low) != sum)
            return 1;
        p += 3;
    } else if (strict) {
        return 1;
    }
    // Only a line ending may follow. A control character inside the sentence stops the sum early
    // and is refused here.
    return (std::strcmp(p, "") == 0 || std::strcmp(p, "\n") == 0 || std::strcmp(p, "\r\n") == 0)
               ? 0
               : 1;
}

int nmea_checksum(const char *sentence)
{
    if (!sentence)
        return 0;
    // Works with or without the leading '$'. Without a '*' the sum runs to the end of the text,
    // line ending included.
    const char *p = sentence[0] == '$' ? sentence + 1 : sentence;
    unsigned sum = 0;
    for (; *p && *p != '*'; p++)
        sum ^= static_cast<unsigned char>(*p);
    return static_cast<int>(sum);
}

int nmea_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int nmea_sentence_id(const char *sentence, bool strict)
{
    if (nmea_check(sentence, strict))
        return -1;
    char type[6];
    if (nmea_scan(sentence, "t", type))
        return -1;
    // The order fixes the returned numbers, from 1 for RMC to 7 for ZDA. PGTOP is 8, another
    // well-framed type 0 and bad framing -1.
    static const char *const kinds[] = {"RMC", "GGA", "GSA", "GLL", "GST", "GSV", "ZDA"};
    for (int i = 0; i < 7; i++)
        if (type_ends_in(type, kinds[i]))
            return i + 1;
    return std::strcmp(type, "PGTOP") == 0 ? 8 : 0;
}

int nmea_parse_rmc(nmea_sentence_rmc *frame, const char *sentence)
{
    // A null argument would crash the scan; refuse it quietly.
    if (!frame || !sentence)
        return 1;
    char type[6];
    char status = 0;
    int32_t lat_dir = 1, lon_dir = 1, var_dir = 1;
    if (nmea_scan(sentence, "tTcfdfdffDfd", type, &frame->time, &status, &frame->latitude, &lat_dir,
                  &frame->longitude, &lon_dir, &frame->speed, &frame->course, &frame->date,
                  &frame->variation, &var_dir))
        return 1;
    // Compared only after the scan, so a different sentence that fits the format has already
    // overwritten the frame.
    if (!type_ends_in(type, "RMC"))
        return 1;
    frame->valid = status == 'A';
    // The sign goes into value alone: 3334.5629 S becomes -33345629 with scale 10000, while text
    // stays unsigned.
    apply_direction(frame->latitude, lat_dir);
    apply_direction(frame->longitude, lon_dir);
    apply_direction(frame->variation, var_dir);
    return 0;
}

int nmea_parse_gga(nmea_sentence_gga *frame, const char *sentence)
{
    if (arguments_missing(frame, sentence, "nmea_parse_gga"))
        return 1;
    // A scan that stops before the quality field then reports 0 instead of an earlier sentence's
    // quality.
    frame->fix_quality = 0;
    char type[6];
    // An unscanned direction stays +1; the narrow members keep their values unless scanned.
    int32_t lat_dir = 1, lon_dir = 1;
    // 'i' writes a whole int32_t, so the one-byte members are scanned through locals and narrowed
    // afterwards.
    int32_t fix_quality = frame->fix_quality;
    int32_t satellites = frame->satellites_tracked;
    // A failed scan is only printed, and the function still returns 0. A caller cannot tell a
    // partly filled frame from the return value.
    if (nmea_scan(sentence, "tTfdfdiiffcfci_", type, &frame->time, &frame->latitude, &lat_dir,
                  &frame->longitude, &lon_dir, &fix_quality, &satellites, &frame->hdop,
                  &frame->altitude, &frame->altitude_units, &frame->height, &frame->height_units,
                  &frame->dgps_age))
        std::printf("[%s] Failed to scan sentence.\r\n", "nmea_parse_gga");
    frame->fix_quality = static_cast<uint8_t>(fix_quality);
    frame->satellites_tracked = static_cast<uint8_t>(satellites);
    apply_direction(frame->latitude, lat_dir);
    apply_direction(frame->longitude, lon_dir);
    return 0;
}

int nmea_parse_gsa(nmea_sentence_gsa *frame, const char *sentence)
{
    if (arguments_missing(frame, sentence, "nmea_parse_gsa"))
        return 1;
    char type[6];
    int32_t fix_type = frame->fix_type;
    int32_t *s = frame->sats;
    int rc = nmea_scan(sentence, "tciiiiiiiiiiiiifff", type, &frame->selection_mode, &fix_type,
                       &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7], &s[8], &s[9], &s[10],
                       &s[11], &frame->pdop, &frame->hdop, &frame->vdop);
    // Written back before rc is looked at, so a fix type scanned before a later failure is kept,
    // like the members scanned directly.
    frame->fix_type = static_cast<uint8_t>(fix_type);
    if (rc) {
        std::printf("[%s] Failed to scan sentence.\r\n", "nmea_parse_gsa");
        return 1;
    }
    return 0;
}

int nmea_parse_gll(nmea_sentence_gll *frame, const char *sentence)
{
    if (arguments_missing(frame, sentence, "nmea_parse_gll"))
        return 1;
    char type[6];
    int32_t lat_dir = 1, lon_dir = 1;
    if (nmea_scan(sentence, "tfdfdTc;c", type, &frame->latitude, &lat_dir, &frame->longitude,
                  &lon_dir, &frame->time, &frame->status, &frame->mode_indicator))
        return 1;
    // As for RMC, the frame is filled before the type is compared, but the signs are applied only
    // to a real GLL.
    if (!type_ends_in(type, "GLL"))
        return 1;
    apply_direction(frame->latitude, lat_dir);
    apply_direction(frame->longitude, lon_dir);
    return 0;
}

int nmea_parse_gst(nmea_sentence_gst *frame, const char *sentence)
{
    if (arguments_missing(frame, sentence, "nmea_parse_gst"))
        return 1;
    char type[6];
    // The type is scanned but not compared, so the caller has to choose the right sentence.
    if (nmea_scan(sentence, "tTfffffff", type, &frame->time, &frame->rms_deviation,
                  &frame->semi_major_deviation, &frame->semi_minor_deviation,
                  &frame->semi_major_orientation, &frame->latitude_error_deviation,
                  &frame->longitude_error_deviation, &frame->altitude_error_deviation)) {
        std::printf("[%s] Failed to scan nmea sentence.\r\n", "nmea_parse_gst");
        return 1;
    }
    return 0;
}

int nmea_parse_gsv(nmea_sentence_gsv *frame, const char *sentence)
{
    if (arguments_missing(frame, sentence, "nmea_parse_gsv"))
        return 1;
    char type[6];
    nmea_sat_info *s = frame->sats;
    // Always asks for four satellites. A sentence with fewer still scans, because the fields past
    // the '*' repeat the last one.
    if (nmea_scan(sentence, "tiii;iiiiiiiiiiiiiiii", type, &frame->total_msgs, &frame->msg_nr,
                  &frame->total_sats, &s[0].nr, &s[0].elevation, &s[0].azimuth, &s[0].snr, &s[1].nr,
                  &s[1].elevation, &s[1].azimuth, &s[1].snr, &s[2].nr, &s[2].elevation,
                  &s[2].azimuth, &s[2].snr, &s[3].nr, &s[3].elevation, &s[3].azimuth, &s[3].snr)) {
        std::printf("[%s] Failed to scan nmea sentence.\r\n", "nmea_parse_gsv");
        return 1;
    }
    // 64-bit so that any pair of 32-bit inputs is exact.
    int64_t carried = int64_t{frame->total_sats} - 4 * (int64_t{frame->msg_nr} - 1);
    // Clears the slots that hold such repeats. With 9 satellites, message 3 has 9 - 8 = 1 left, so
    // slots 1 to 3 are zeroed; a negative count clears all four, and four or more clears none.
    for (int64_t slot = carried < 0 ? 0 : carried; slot < 4; slot++)
        s[slot] = nmea_sat_info{};
    return 0;
}

int nmea_parse_pgtop(nmea_sentence_pgtop *frame, const char *sentence)
{
    if (arguments_missing(frame, sentence, "nmea_parse_pgtop"))
        return 1;
    char type[6];
    // The type is not compared with PGTOP here; nmea_sentence_id does that.
    if (nmea_scan(sentence, "tiff", type, &frame->message_id, &frame->value_1, &frame->value_2)) {
        std::printf("[%s] Failed to scan nmea sentence.\r\n", "nmea_parse_pgtop");
        return 1;
    }
    return 0;
}
