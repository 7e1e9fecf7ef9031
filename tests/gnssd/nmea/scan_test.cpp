// Field scanner: letters, field walking and failure lines.
#include "nmea_parser.h"
#include "nmea_test_util.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A sentence whose second field is exactly `field`.
std::string with_field(const std::string &field)
{
    // The type word is there to be skipped by the leading '_' of the formats. No checksum is added
    // because nmea_scan does not ask for one.
    return "$GPTST," + field + "\r\n";
}

// The number read is value / scale, with scale a power of ten.
struct FloatCase {
    std::string field;
    int32_t value;
    int32_t scale;
};

TEST(ScanFloat, ReadsFixedPoint)
{
    // Digits are gathered into value, and scale grows with each decimal: 4807.038 becomes 4807038
    // / 1000. Decimals that no longer fit are dropped: 214748364.79 stops at 2147483647 / 10. When
    // scale reaches 10^9 reading ends, so even "xyz" behind that point is ignored. An empty field
    // counts as "0" and gets scale 1, but a field of spaces gets scale 0, which a caller must not
    // divide by.
    const std::vector<FloatCase> cases = {
        {"4807.038", 4807038, 1000},
        {"01131.000", 1131000, 1000},
        {"545.4", 5454, 10},
        {"-12.5", -125, 10},
        {"+7", 7, 1},
        {"", 0, 1},
        {".5", 5, 10},
        {"5.", 5, 1},
        {"00.00", 0, 100},
        {"  3.2", 32, 10},
        {" -1", -1, 1},
        {"-.5", -5, 10},
        {".-5", -5, 10},
        {"   ", 0, 0},
        {"2147483647", 2147483647, 1},
        {"-2147483647", -2147483647, 1},
        {"214748364.79", 2147483647, 10},
        {"1.23456789012xyz", 1234567890, 1000000000},
        // scale stops at 10^9 even when value stays small
        {"0.0000000001", 0, 1000000000},
        {"0.1234567891", 123456789, 1000000000},
        {"-0.00000000019", 0, 1000000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("field '" + c.field + "'");
        nmea_float f{111, 222, "sentinel"};
        std::string out =
            stdout_of([&] { EXPECT_EQ(nmea_scan(with_field(c.field).c_str(), "_f", &f), 0); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(f.value, c.value);
        EXPECT_EQ(f.scale, c.scale);
        EXPECT_STREQ(f.text, c.field.empty() ? "0" : c.field.c_str());
    }
}

TEST(ScanFloat, FailureKeepsValueButCopiesText)
{
    // 206 goes with a space after a digit or sign, 210 with an unexpected character, 218 with a
    // field that has no digit and 193 with a whole part that is too large. Too many whole digits
    // fail, whereas too many decimals are cut. -2147483648 fails too, so the lowest readable value
    // is -2147483647.
    const std::vector<std::pair<std::string, int>> cases = {
        {"3 ", 206},         {"- 3", 206},         {"1.5 ", 206},
        {"1.2.3", 210},      {"--1", 210},         {"+-1", 210},
        {"1-", 210},         {"1+", 210},          {".5.", 210},
        {"12a", 210},        {"1e5", 210},         {"A", 210},
        {"-", 218},          {".", 218},           {"+.", 218},
        {"2147483648", 193}, {"-2147483648", 193}, {"12345678901.5", 193},
    };
    for (const auto &[field, number] : cases) {
        SCOPED_TRACE("field '" + field + "'");
        nmea_float f{111, 222, "sentinel"};
        const std::string in = with_field(field);
        std::string out = stdout_of([&] { EXPECT_EQ(nmea_scan(in.c_str(), "_f", &f), -1); });
        EXPECT_EQ(out, scan_failure_line(number));
        // value and scale are written only on success, but text has already been replaced by then.
        EXPECT_EQ(f.value, 111);
        EXPECT_EQ(f.scale, 222);
        EXPECT_STREQ(f.text, field.c_str());
    }
}

TEST(ScanFloat, TextKeepsFirst31Characters)
{
    std::string field = "1." + std::string(40, '0');
    nmea_float f{};
    ASSERT_EQ(nmea_scan(with_field(field).c_str(), "_f", &f), 0);
    EXPECT_EQ(std::string(f.text), field.substr(0, 31));
    // The cut applies to text alone; the number still comes from the field itself: 1 and nine
    // zeros, at scale 10^9.
    EXPECT_EQ(f.value, 1000000000);
    EXPECT_EQ(f.scale, 1000000000);
}

struct TimeCase {
    std::string field;
    int hours, minutes, seconds, fraction;
};

TEST(ScanTime, ReadsClockAndMicroseconds)
{
    // The fraction is in microseconds, so .5 becomes 500000 and digits after the sixth are
    // dropped. It ends at the first character that is not a digit. Ranges are not checked: 99
    // hours and 99 seconds pass.
    const std::vector<TimeCase> cases = {
        {"101530", 10, 15, 30, 0},
        {"123519.5", 12, 35, 19, 500000},
        {"123519.123", 12, 35, 19, 123000},
        {"123519.123456789", 12, 35, 19, 123456},
        {"123519.5X9", 12, 35, 19, 500000},
        {"123519.", 12, 35, 19, 0},
        {"123519.X", 12, 35, 19, 0},
        {"123519X", 12, 35, 19, 0},
        {"995999.999999", 99, 59, 99, 999999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("field '" + c.field + "'");
        // -1 shows that a fraction of 0 was really stored when the field has none.
        nmea_utc_time t{-1, -1, -1, -1};
        ASSERT_EQ(nmea_scan(with_field(c.field).c_str(), "_T", &t), 0);
        EXPECT_EQ(t.hours, c.hours);
        EXPECT_EQ(t.minutes, c.minutes);
        EXPECT_EQ(t.seconds, c.seconds);
        EXPECT_EQ(t.fraction, c.fraction);
    }
}

TEST(ScanDate, ReadsDayMonthYear)
{
    // Six digits are used and a seventh is ignored.
    for (const char *field : {"230394", "2303945"}) {
        nmea_date d{-1, -1, -1};
        ASSERT_EQ(nmea_scan(with_field(field).c_str(), "_D", &d), 0) << field;
        EXPECT_EQ(d.day, 23);
        EXPECT_EQ(d.month, 3);
        EXPECT_EQ(d.year, 94);
    }
}

TEST(ScanTimeAndDate, NeedSixDigits)
{
    // An empty field is replaced by "0" and so is also too short. Leading spaces are refused here,
    // although a number may have them.
    for (const char *field : {"12351", "1235a9", " 23519", ""}) {
        SCOPED_TRACE(std::string("field '") + field + "'");
        nmea_utc_time t{-1, -1, -1, -1};
        std::string out =
            stdout_of([&] { EXPECT_EQ(nmea_scan(with_field(field).c_str(), "_T", &t), -1); });
        EXPECT_EQ(out, scan_failure_line(320));
        // All six digits are checked before anything is stored; "1235a9" must not leave hours at
        // 12.
        EXPECT_EQ(t.hours, -1);
        EXPECT_EQ(t.fraction, -1);
    }
    for (const char *field : {"23039", ""}) {
        SCOPED_TRACE(std::string("field '") + field + "'");
        nmea_date d{-1, -1, -1};
        std::string out =
            stdout_of([&] { EXPECT_EQ(nmea_scan(with_field(field).c_str(), "_D", &d), -1); });
        EXPECT_EQ(out, scan_failure_line(294));
        EXPECT_EQ(d.day, -1);
    }
}

TEST(ScanType, TakesFiveCharactersAfterDollar)
{
    // Exactly five characters are taken, so PMTK001 loses its end and a space inside the word is
    // accepted.
    const std::vector<std::pair<std::string, std::string>> ok = {
        {"$GPGGA,1", "GPGGA"}, {"$PMTK001,1", "PMTK0"}, {"$GP GA,1", "GP GA"}};
    for (const auto &[sentence, type] : ok) {
        char t[6] = "xxxxx";
        ASSERT_EQ(nmea_scan(sentence.c_str(), "t", t), 0) << sentence;
        EXPECT_STREQ(t, type.c_str());
    }
    // 271 means there is no leading dollar, 276 that a separator comes within the five characters.
    // The output is left untouched in both cases.
    const std::vector<std::pair<std::string, int>> bad = {
        {"GPGGA,1", 271}, {"$GP,GGA", 276}, {"$GPGG,", 276}, {"", 271}};
    for (const auto &[sentence, number] : bad) {
        char t[6] = "xxxxx";
        const char *in = sentence.c_str();
        std::string out = stdout_of([&] { EXPECT_EQ(nmea_scan(in, "t", t), -1); });
        EXPECT_EQ(out, scan_failure_line(number)) << sentence;
        EXPECT_STREQ(t, "xxxxx");
    }
}

TEST(ScanDirection, SignFromFirstCharacter)
{
    // Only the first character counts. An empty field turns into "0", which is accepted as
    // positive, so a missing direction is no error.
    const std::vector<std::pair<std::string, int32_t>> ok = {
        {"N", 1}, {"E", 1}, {"S", -1}, {"W", -1}, {"NW", 1}, {"0", 1}, {"", 1}};
    for (const auto &[field, sign] : ok) {
        int32_t d = 99;
        ASSERT_EQ(nmea_scan(with_field(field).c_str(), "_d", &d), 0) << field;
        EXPECT_EQ(d, sign) << field;
    }
    for (const char *field : {"n", "X", "1", " N"}) {
        int32_t d = 99;
        std::string out =
            stdout_of([&] { EXPECT_EQ(nmea_scan(with_field(field).c_str(), "_d", &d), -1); });
        EXPECT_EQ(out, scan_failure_line(159)) << field;
        EXPECT_EQ(d, 99);
    }
}

TEST(ScanCharacterAndString, TakeFieldText)
{
    // For an empty field, letter c stores the digit '0', not a zero byte.
    const std::vector<std::pair<std::string, char>> cases = {{"M", 'M'}, {"AB", 'A'}, {"", '0'}};
    for (const auto &[field, expected] : cases) {
        char c = 'x';
        char s[NMEA_SCAN_BUFFER_SIZE] = "x";
        ASSERT_EQ(nmea_scan(with_field(field + "," + field).c_str(), "_cs", &c, s), 0);
        EXPECT_EQ(c, expected) << field;
        EXPECT_STREQ(s, field.empty() ? "0" : field.c_str());
    }
}

TEST(ScanInteger, SignedDecimalLow32BitsOfSaturated64)
{
    // The field is first limited to the 64-bit range, then cut to its low 32 bits. 4294967297 is
    // 2^32 + 1 and gives 1; 99999999999999999999 is held at 2^63 - 1, whose low half is all ones,
    // giving -1. Text without digits gives 0 instead of a failure, so this letter does not reveal
    // a damaged field.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"08", 8},
        {"-5", -5},
        {"+5", 5},
        {" 7", 7},
        {"", 0},
        {"A", 0},
        {"12abc", 12},
        {"-", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"4294967297", 1},
        {"-4294967297", -1},
        {"9223372036854775807", -1},
        {"-9223372036854775808", 0},
        {"99999999999999999999", -1},
        {"-99999999999999999999", 0},
    };
    for (const auto &[field, expected] : cases) {
        int32_t i = 12345;
        ASSERT_EQ(nmea_scan(with_field(field).c_str(), "_i", &i), 0) << field;
        EXPECT_EQ(i, expected) << field;
    }
}

TEST(Scan, WholeGgaSentence)
{
    const char *sentence = "$GPGGA,101530,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4C\n";
    char type[6];
    nmea_utc_time time{};
    nmea_float lat{}, lon{}, hdop{}, alt{}, height{};
    // age starts at 99 so that the 0 expected from the empty field cannot be its starting value.
    int32_t lat_dir = 0, lon_dir = 0, quality = 0, sats = 0, age = 99;
    char alt_units = 0, height_units = 0;
    std::string out = stdout_of([&] {
        // Each letter uses up one field and one argument, in order; '_' uses a field but no
        // argument, here for the empty last field.
        EXPECT_EQ(nmea_scan(sentence, "tTfdfdiiffcfci_", type, &time, &lat, &lat_dir, &lon,
                            &lon_dir, &quality, &sats, &hdop, &alt, &alt_units, &height,
                            &height_units, &age),
                  0);
    });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(type, "GPGGA");
    EXPECT_EQ(time.hours, 10);
    EXPECT_EQ(time.minutes, 15);
    EXPECT_EQ(time.seconds, 30);
    EXPECT_EQ(time.fraction, 0);
    EXPECT_EQ(lat.value, 4807038);
    EXPECT_EQ(lat.scale, 1000);
    EXPECT_STREQ(lat.text, "4807.038");
    EXPECT_EQ(lat_dir, 1);
    EXPECT_EQ(lon.value, 1131000);
    EXPECT_EQ(lon.scale, 1000);
    EXPECT_STREQ(lon.text, "01131.000");
    EXPECT_EQ(lon_dir, 1);
    EXPECT_EQ(quality, 1);
    EXPECT_EQ(sats, 8);
    EXPECT_EQ(hdop.value, 9);
    EXPECT_EQ(hdop.scale, 10);
    EXPECT_STREQ(hdop.text, "0.9");
    EXPECT_EQ(alt.value, 5454);
    EXPECT_STREQ(alt.text, "545.4");
    EXPECT_EQ(alt_units, 'M');
    EXPECT_EQ(height.value, 469);
    EXPECT_EQ(height.scale, 10);
    EXPECT_EQ(height_units, 'M');
    EXPECT_EQ(age, 0);
}

TEST(Scan, FailureStopsAtFailingLetter)
{
    char type[6] = "xxxxx";
    nmea_utc_time time{-1, -1, -1, -1};
    nmea_float lat{111, 222, "sentinel"};
    std::string out = stdout_of([&] {
        EXPECT_EQ(nmea_scan("$GPGGA,,,,,,0,00,99.99,,,,,,*48\n", "tTf", type, &time, &lat), -1);
    });
    EXPECT_EQ(out, scan_failure_line(320));
    // Results stored before the failing letter stay in place; nothing is rolled back.
    EXPECT_STREQ(type, "GPGGA");
    EXPECT_EQ(time.hours, -1);
    EXPECT_EQ(lat.value, 111);
    EXPECT_STREQ(lat.text, "sentinel");
}

TEST(Scan, FieldsAfterChecksumRepeatLastField)
{
    struct Case {
        const char *sentence;
        int32_t first_snr;
        int32_t expected;  // the last field, and every letter after it
    };
    for (const Case &c : {Case{"$GPGSV,3,3,10,22,42,067,42,24,14,311,43*7E\n", 42, 43},
                          Case{"$GPGSV,3,3,10,22,42,067,,24,14,311,*7F\n", 0, 0}}) {
        char type[6];
        int32_t v[19];
        // -7 does not occur in the sentences, so an output that was not written would stand out.
        std::fill(std::begin(v), std::end(v), -7);
        ASSERT_EQ(nmea_scan(c.sentence, "tiii;iiiiiiiiiiiiiiii", type, &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12],
                            &v[13], &v[14], &v[15], &v[16], &v[17], &v[18]),
                  0);
        // The sentence has 11 values after its type word, and the format asks for 19. The
        // remaining 8 repeat the last one: 43, or 0 when the last field is empty.
        const int32_t head[] = {3, 3, 10, 22, 42, 67, c.first_snr, 24, 14, 311, c.expected};
        for (int i = 0; i < 11; i++)
            EXPECT_EQ(v[i], head[i]) << c.sentence << " index " << i;
        for (int i = 11; i < 19; i++)
            EXPECT_EQ(v[i], c.expected) << c.sentence << " index " << i;
    }
}

TEST(Scan, MissingFieldsAfterStarOrEnd)
{
    struct Case {
        const char *sentence;
        int32_t expected[4];
    };
    // A star makes later letters repeat the last field, while the end of the text or line makes
    // them read 0. A tab also ends a field, so "1\t2,3" is read as three fields.
    for (const Case &c :
         {Case{"$GPGGA,1,2*55", {1, 2, 2, 2}}, Case{"$GPGGA,1,*67", {1, 0, 0, 0}},
          Case{"$GPGGA,1,2\n", {1, 2, 0, 0}}, Case{"$GPGGA,1\t2,3", {1, 2, 3, 0}}}) {
        int32_t v[4] = {-7, -7, -7, -7};
        ASSERT_EQ(nmea_scan(c.sentence, "_iiii", &v[0], &v[1], &v[2], &v[3]), 0) << c.sentence;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(v[i], c.expected[i]) << c.sentence << " index " << i;
    }
    int32_t a = 0, b = 0;
    char c = 0;
    // '_' uses up the 2, yet c and i still read it, because the field before the star is repeated
    // for them.
    ASSERT_EQ(nmea_scan("$GPGGA,1,2*55", "_i_ci", &a, &c, &b), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, '2');
    EXPECT_EQ(b, 2);
}

TEST(Scan, SemicolonReadsNoField)
{
    int32_t a = 0, b = 0;
    // ';' moves neither through the fields nor through the arguments, so the second i still reads
    // 2.
    ASSERT_EQ(nmea_scan("$GPTST,1,2,3", "_i;;i", &a, &b), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

TEST(Scan, OverlongFieldIsCutAndLaterFieldsStayAligned)
{
    std::string sentence = "$GPTST," + std::string(200, 'A') + ",5";
    char s[NMEA_SCAN_BUFFER_SIZE];
    int32_t i = 0;
    // The text is cut to fit the buffer with its terminator, but the cursor passes all 200
    // characters; otherwise the next letter would read more of the A's instead of 5.
    ASSERT_EQ(nmea_scan(sentence.c_str(), "_si", s, &i), 0);
    EXPECT_EQ(std::string(s), std::string(NMEA_SCAN_BUFFER_SIZE - 1, 'A'));
    EXPECT_EQ(i, 5);
}

TEST(Scan, FormatEdges)
{
    std::string out = stdout_of([] { EXPECT_EQ(nmea_scan("$GPGGA,1", ""), 0); });
    EXPECT_EQ(out, "");

    int32_t later = -7;
    // An unknown letter stops the scan, so the i after it stores nothing.
    out = stdout_of([&] { EXPECT_EQ(nmea_scan("$GPGGA,1,2", "_xi", &later), -1); });
    EXPECT_EQ(out, scan_failure_line(357));
    EXPECT_EQ(later, -7);
}

TEST(NextField, CursorWalk)
{
    const char *sentence = "$GP,ab,,c*12";
    char buffer[NMEA_SCAN_BUFFER_SIZE];
    int32_t cursor = 0;
    // The cursor ends one past the separator: the star is at index 9, so reading "c" moves it to
    // 10. From there each call gives the same field and cursor again, so a caller cannot detect
    // the end by waiting for an empty text.
    const std::vector<std::pair<std::string, int32_t>> steps = {
        {"$GP", 4}, {"ab", 7}, {"0", 8}, {"c", 10}, {"c", 10}};
    for (const auto &[text, next] : steps) {
        nmea_next_field(sentence, buffer, &cursor);
        EXPECT_STREQ(buffer, text.c_str());
        EXPECT_EQ(cursor, next);
    }
    // The terminator is never passed.
    cursor = 0;
    nmea_next_field("$GP", buffer, &cursor);
    // At the terminator the result is "0" and the cursor stays at 3, so further calls do not read
    // beyond the text.
    nmea_next_field("$GP", buffer, &cursor);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(cursor, 3);
}

TEST(IsField, PrintableExceptCommaAndStar)
{
    // All 256 byte values are tried. Where char is signed, those from 0x80 up arrive as negative
    // numbers and must still be refused.
    for (int c = 0; c < 256; c++) {
        bool expected = c >= 0x20 && c <= 0x7E && c != ',' && c != '*';
        EXPECT_EQ(nmea_is_field(static_cast<char>(c)), expected ? 1 : 0) << c;
    }
}

}  // namespace
