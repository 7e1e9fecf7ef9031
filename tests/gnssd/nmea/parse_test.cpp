// Sentence parsers and the sentence kind.
#include "nmea_parser.h"
#include "nmea_test_util.h"

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Feeds whole sentences to the parsers and compares the return value, the frame members and the
// printed text. The parsers let nmea_scan store fields straight into the frame, so a sentence that
// fails halfway leaves the earlier members changed; frames prefilled with a byte pattern make this
// visible. A failed scan returns 1 except in nmea_parse_gga, which still returns 0 and clears
// fix_quality. Coordinate signs are applied after the scan. The last test covers nmea_sentence_id,
// which turns a framed sentence into a kind number.
const char gga_ne[] = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
// Only N to S and E to W differ from the sentence above. The XOR of those four letters is 0x4E ^
// 0x53 ^ 0x45 ^ 0x57 = 0x0F, which turns checksum 47 into 48.
const char gga_sw[] = "$GPGGA,123519,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,*48\r\n";
const char rmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";

// Frames prefilled with a byte pattern show which members a parser wrote.
template <class Frame> Frame filled()
{
    Frame f;
    // An int32_t member that the parser leaves alone then reads 0x5A5A5A5A. Writing raw bytes like
    // this is valid only for trivially copyable frames.
    std::memset(&f, 0x5A, sizeof f);
    return f;
}

// Both frames start from the same fill, padding included.
template <class Frame> bool same_bytes(const Frame &a, const Frame &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;  // NOLINT(bugprone-suspicious-memory-comparison)
}

TEST(ParseGga, NorthEastAndSouthWest)
{
    struct Case {
        const char *sentence;
        int sign;
    };
    for (const Case &c : {Case{gga_ne, 1}, Case{gga_sw, -1}}) {
        SCOPED_TRACE(c.sentence);
        nmea_sentence_gga f{};
        std::string out = stdout_of([&] { EXPECT_EQ(nmea_parse_gga(&f, c.sentence), 0); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(f.time.hours, 12);
        EXPECT_EQ(f.time.minutes, 35);
        EXPECT_EQ(f.time.seconds, 19);
        EXPECT_EQ(f.latitude.value, c.sign * 4807038);
        EXPECT_EQ(f.latitude.scale, 1000);
        // The direction changes the sign of value only; text stays as it was in the sentence,
        // leading zeros included.
        EXPECT_STREQ(f.latitude.text, "4807.038");
        EXPECT_EQ(f.longitude.value, c.sign * 1131000);
        EXPECT_EQ(f.longitude.scale, 1000);
        EXPECT_STREQ(f.longitude.text, "01131.000");
        EXPECT_EQ(f.fix_quality, 1);
        EXPECT_EQ(f.satellites_tracked, 8);
        EXPECT_EQ(f.hdop.value, 9);
        EXPECT_STREQ(f.altitude.text, "545.4");
        EXPECT_EQ(f.altitude_units, 'M');
        EXPECT_EQ(f.height.value, 469);
        EXPECT_EQ(f.height_units, 'M');
        // The field is empty, and an empty field reads as 0.
        EXPECT_EQ(f.dgps_age, 0);
    }
}

TEST(ParseGga, EmptyTimeLeavesFrameButFixQuality)
{
    auto f = filled<nmea_sentence_gga>();
    auto expected = f;
    // fix_quality is the one member that changes, so a caller that ignores the output sees "no
    // fix" despite the return value 0. All other bytes, padding included, must keep the fill.
    expected.fix_quality = 0;
    std::string out =
        stdout_of([&] { EXPECT_EQ(nmea_parse_gga(&f, "$GPGGA,,,,,,0,00,99.99,,,,,,*48\n"), 0); });
    // The scanner prints its own line first, ended by LF; the parser then adds its message, ended
    // by CRLF.
    EXPECT_EQ(out, scan_failure_line(320) + "[nmea_parse_gga] Failed to scan sentence.\r\n");
    EXPECT_TRUE(same_bytes(f, expected));
}

TEST(ParseGga, SatelliteCountKeepsLow8Bits)
{
    auto f = filled<nmea_sentence_gga>();
    ASSERT_EQ(
        nmea_parse_gga(&f, "$GPGGA,123519,4807.038,N,01131.000,E,257,300,0.9,545.4,M,46.9,M,,*7D"),
        0);
    // 257 and 300 are both cut to 8 bits: 257 - 256 = 1 and 300 - 256 = 44.
    EXPECT_EQ(f.fix_quality, 1);
    EXPECT_EQ(f.satellites_tracked, 44);
    EXPECT_EQ(f.hdop.value, 9);
    EXPECT_EQ(f.hdop.scale, 10);
    EXPECT_STREQ(f.hdop.text, "0.9");
}

TEST(ParseGga, RmcSentenceStoresTimeThenFailsAtStatus)
{
    auto f = filled<nmea_sentence_gga>();
    auto before = f;
    // The type word is not refused before fields are stored: the time of the RMC sentence lands in
    // the frame, and the scan ends only when the status letter A is read as the latitude number.
    std::string out = stdout_of([&] { EXPECT_EQ(nmea_parse_gga(&f, rmc), 0); });
    EXPECT_EQ(out, scan_failure_line(210) + "[nmea_parse_gga] Failed to scan sentence.\r\n");
    EXPECT_EQ(f.time.hours, 12);
    EXPECT_EQ(f.time.seconds, 19);
    // The field text is copied before it is converted, so text is new while value is still the old
    // one.
    EXPECT_STREQ(f.latitude.text, "A");
    EXPECT_EQ(f.latitude.value, before.latitude.value);
    EXPECT_EQ(f.fix_quality, 0);
    EXPECT_EQ(f.satellites_tracked, before.satellites_tracked);
}

TEST(ParseGga, LateFailureKeepsSignedCoordinates)
{
    struct Case {
        const char *sentence;
        int32_t latitude, longitude;
        int failure;
    };
    // In the first case the scan stops at X, before the longitude, which therefore keeps the fill
    // 0x5A5A5A5A. In the second the scan fails later, at the HDOP, yet both coordinates are
    // negated, so signs already read are applied even when the scan fails.
    const Case cases[] = {
        // bad latitude direction: its value stays positive
        {"$GPGGA,123519,4807.038,X,01131.000,W,1,08", 4807038, 0x5A5A5A5A, 159},
        // bad HDOP after both directions: both signed
        {"$GPGGA,123519,4807.038,S,01131.000,W,1,08,x", -4807038, -1131000, 210},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sentence);
        auto f = filled<nmea_sentence_gga>();
        std::string out = stdout_of([&] { EXPECT_EQ(nmea_parse_gga(&f, c.sentence), 0); });
        EXPECT_EQ(out,
                  scan_failure_line(c.failure) + "[nmea_parse_gga] Failed to scan sentence.\r\n");
        EXPECT_EQ(f.latitude.value, c.latitude);
        EXPECT_EQ(f.longitude.value, c.longitude);
    }
}

TEST(ParseRmc, FullSentenceAndStatus)
{
    nmea_sentence_rmc f{};
    std::string out = stdout_of([&] { EXPECT_EQ(nmea_parse_rmc(&f, rmc), 0); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.time.hours, 12);
    EXPECT_EQ(f.latitude.value, 4807038);
    EXPECT_EQ(f.longitude.value, 1131000);
    EXPECT_EQ(f.speed.value, 224);
    EXPECT_EQ(f.course.value, 844);
    EXPECT_EQ(f.date.day, 23);
    EXPECT_EQ(f.date.month, 3);
    // The year keeps its two digits; no century is added.
    EXPECT_EQ(f.date.year, 94);
    // West makes the variation negative: 003.1 has the digits 31 at scale 10, so W gives -31 and
    // the E sentence below gives 31.
    EXPECT_EQ(f.variation.value, -31);
    EXPECT_STREQ(f.variation.text, "003.1");

    nmea_sentence_rmc v{};
    // Starts from true, so the check shows that status V clears the flag and does not just leave
    // it alone.
    v.valid = true;
    EXPECT_EQ(
        nmea_parse_rmc(&v, "$GPRMC,123519,V,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,E"), 0);
    EXPECT_FALSE(v.valid);
    EXPECT_EQ(v.latitude.value, -4807038);
    EXPECT_EQ(v.longitude.value, -1131000);
    EXPECT_EQ(v.variation.value, 31);
}

TEST(ParseRmc, FailuresReturnOneQuietly)
{
    // Unlike the other parsers, this one adds no message of its own, so the expected output is
    // empty or just the line of the scanner.
    struct Case {
        std::string name;
        std::function<int(nmea_sentence_rmc *)> call;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"type word GPRMX",
         [](nmea_sentence_rmc *f) {
             // The type word is the only thing wrong here; the other fields scan, so the 1 comes
             // from comparing that word.
             return nmea_parse_rmc(
                 f, "$GPRMX,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
         },
         ""},
        {"scan failure",
         [](nmea_sentence_rmc *f) { return nmea_parse_rmc(f, "$GPRMC,123519,A,x"); },
         scan_failure_line(210)},
        {"null sentence", [](nmea_sentence_rmc *f) { return nmea_parse_rmc(f, nullptr); }, ""},
        {"null frame", [](nmea_sentence_rmc *) { return nmea_parse_rmc(nullptr, rmc); }, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nmea_sentence_rmc f{};
        std::string out = stdout_of([&] { EXPECT_EQ(c.call(&f), 1); });
        EXPECT_EQ(out, c.out);
        // Two of the sentences carry status A, yet valid must stay false because it is set only on
        // success.
        EXPECT_FALSE(f.valid);
    }
}

TEST(ParseGsa, FillsFrame)
{
    nmea_sentence_gsa f{};
    ASSERT_EQ(nmea_parse_gsa(&f, "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"), 0);
    EXPECT_EQ(f.selection_mode, 'A');
    EXPECT_EQ(f.fix_type, 3);
    // Empty fields become 0 in place. Later satellites do not move up: 24 stays at index 7.
    const int32_t sats[12] = {4, 5, 0, 9, 12, 0, 0, 24, 0, 0, 0, 0};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(f.sats[i], sats[i]) << i;
    EXPECT_EQ(f.pdop.value, 25);
    EXPECT_EQ(f.hdop.value, 13);
    EXPECT_EQ(f.vdop.value, 21);
}

TEST(ParseGll, FillsFrameAndChecksType)
{
    nmea_sentence_gll f{};
    ASSERT_EQ(nmea_parse_gll(&f, "$GPGLL,4916.45,N,12311.12,W,225444,A,D*59\r\n"), 0);
    EXPECT_EQ(f.latitude.value, 491645);
    EXPECT_EQ(f.latitude.scale, 100);
    EXPECT_EQ(f.longitude.value, -1231112);
    EXPECT_EQ(f.time.hours, 22);
    EXPECT_EQ(f.time.minutes, 54);
    EXPECT_EQ(f.time.seconds, 44);
    EXPECT_EQ(f.status, 'A');
    EXPECT_EQ(f.mode_indicator, 'D');

    nmea_sentence_gll g{};
    std::string out = stdout_of(
        [&] { EXPECT_EQ(nmea_parse_gll(&g, "$GPGLX,4916.45,N,12311.12,W,225444,A,D"), 1); });
    EXPECT_EQ(out, "");
    // The type word is compared after the scan but before the signs are applied, so a refused GLL
    // sentence leaves positive coordinates in the frame.
    EXPECT_EQ(g.latitude.value, 491645);  // stored, but not signed
    EXPECT_EQ(g.longitude.value, 1231112);
}

TEST(ParseGst, FillsFrame)
{
    nmea_sentence_gst f{};
    ASSERT_EQ(
        nmea_parse_gst(&f, "$GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A\r\n"), 0);
    EXPECT_EQ(f.time.hours, 17);
    EXPECT_EQ(f.rms_deviation.value, 6);
    // The scale keeps the decimals that leading zeros would hide: 0.006 is 6 at scale 1000.
    EXPECT_EQ(f.rms_deviation.scale, 1000);
    EXPECT_EQ(f.semi_major_orientation.value, 2736);
    EXPECT_EQ(f.altitude_error_deviation.value, 31);
}

TEST(ParsePgtop, FillsFrame)
{
    nmea_sentence_pgtop f{};
    ASSERT_EQ(nmea_parse_pgtop(&f, "$PGTOP,11,2,3.5*6A\r\n"), 0);
    // PGTOP has no talker prefix; all five characters form the type word, and the message number
    // is the next field.
    EXPECT_EQ(f.message_id, 11);
    EXPECT_EQ(f.value_1.value, 2);
    EXPECT_EQ(f.value_2.value, 35);
    EXPECT_EQ(f.value_2.scale, 10);
}

TEST(Parsers, ScanFailureMessages)
{
    struct Case {
        std::string name;
        std::function<int()> call;
        std::string out;
    };
    // The table's lambdas hold these frames by reference, so they must outlive the loop that calls
    // them.
    nmea_sentence_gsa gsa{};
    nmea_sentence_gll gll{};
    nmea_sentence_gst gst{};
    nmea_sentence_gsv gsv{};
    nmea_sentence_pgtop pgtop{};
    // Each row stops at a different kind of field: a letter in a number, an unknown direction, a
    // time of four digits, a missing dollar and a lone minus. GLL is the one parser here that adds
    // no message to the scanner's line.
    const std::vector<Case> cases = {
        {"gsa", [&] { return nmea_parse_gsa(&gsa, "$GPGSA,A,3,,,,,,,,,,,,,x"); },
         scan_failure_line(210) + "[nmea_parse_gsa] Failed to scan sentence.\r\n"},
        {"gll", [&] { return nmea_parse_gll(&gll, "$GPGLL,4916.45,Q"); }, scan_failure_line(159)},
        {"gst", [&] { return nmea_parse_gst(&gst, "$GPGST,1728"); },
         scan_failure_line(320) + "[nmea_parse_gst] Failed to scan nmea sentence.\r\n"},
        {"gsv", [&] { return nmea_parse_gsv(&gsv, "GPGSV,1,1,0"); },
         scan_failure_line(271) + "[nmea_parse_gsv] Failed to scan nmea sentence.\r\n"},
        {"pgtop", [&] { return nmea_parse_pgtop(&pgtop, "$PGTOP,11,-"); },
         scan_failure_line(218) + "[nmea_parse_pgtop] Failed to scan nmea sentence.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = stdout_of([&] { EXPECT_EQ(c.call(), 1); });
        EXPECT_EQ(out, c.out);
    }
}

TEST(Parsers, NullArguments)
{
    struct Parser {
        std::string name;
        std::function<int(bool frame, bool sentence)> call;
    };
    // One GGA sentence serves every parser, because a null argument has to be refused before the
    // text is looked at.
    const char *s = gga_ne;
    nmea_sentence_gga gga{};
    nmea_sentence_gsa gsa{};
    nmea_sentence_gll gll{};
    nmea_sentence_gst gst{};
    nmea_sentence_gsv gsv{};
    nmea_sentence_pgtop pgtop{};
    const std::vector<Parser> parsers = {
        {"nmea_parse_gga",
         [&](bool f, bool t) { return nmea_parse_gga(f ? &gga : nullptr, t ? s : nullptr); }},
        {"nmea_parse_gsa",
         [&](bool f, bool t) { return nmea_parse_gsa(f ? &gsa : nullptr, t ? s : nullptr); }},
        {"nmea_parse_gll",
         [&](bool f, bool t) { return nmea_parse_gll(f ? &gll : nullptr, t ? s : nullptr); }},
        {"nmea_parse_gst",
         [&](bool f, bool t) { return nmea_parse_gst(f ? &gst : nullptr, t ? s : nullptr); }},
        {"nmea_parse_gsv",
         [&](bool f, bool t) { return nmea_parse_gsv(f ? &gsv : nullptr, t ? s : nullptr); }},
        {"nmea_parse_pgtop",
         [&](bool f, bool t) { return nmea_parse_pgtop(f ? &pgtop : nullptr, t ? s : nullptr); }},
    };
    for (const auto &p : parsers) {
        SCOPED_TRACE(p.name);
        const std::string no_sentence = "[" + p.name + "] Sentence is null.\n";
        const std::string no_frame = "[" + p.name + "] Frame is null.\n";
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(p.call(true, false), 1); }), no_sentence);
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(p.call(false, true), 1); }), no_frame);
        // With both arguments null only the sentence is reported, so it is tested before the
        // frame.
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(p.call(false, false), 1); }), no_sentence);
    }
}

struct GsvCase {
    std::string name;
    std::string sentence;
    // The count follows total_sats - 4 * (msg_nr - 1), limited to 0..4. Message 3 of 10 satellites
    // gives 10 - 8 = 2, even if four groups are present.
    int kept;  // slots holding scanned satellites; the rest must be zero
};

TEST(ParseGsv, SlotRule)
{
    const std::string four = ",01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45";
    // Message 4 of 9 satellites gives 9 - 12 = -3, so nothing is kept. The two int32 rows push the
    // same formula far outside 32 bits in both directions; the arithmetic has to be wide enough,
    // or a wrapped result would choose the wrong slots.
    const std::vector<GsvCase> cases = {
        {"1 of 3, 9 sats", "$GPGSV,3,1,09" + four, 4},
        {"2 of 2, 8 sats", "$GPGSV,2,2,08" + four, 4},
        {"3 of 3, 9 sats, one group", "$GPGSV,3,3,09,10,20,030,40*44", 1},
        {"3 of 3, 10 sats, four groups", "$GPGSV,3,3,10" + four, 2},
        {"1 of 1, no sats", "$GPGSV,1,1,00*79", 0},
        {"n below 0", "$GPGSV,4,4,09" + four, 0},
        {"n below int32", "$GPGSV,9,2147483647,-2147483648" + four, 0},
        {"n above int32", "$GPGSV,9,-2147483648,2147483647" + four, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Guards around the frame catch writes outside it.
        struct {
            char before[16];
            nmea_sentence_gsv frame;
            char after[16];
        } box;
        std::memset(&box, 0x5A, sizeof box);
        auto scanned = box.frame;
        // A direct scan supplies the raw field values as the reference. Once the sentence reaches
        // its star, the scanner repeats the last field: the one-group sentence ending in 40 would
        // put 40 into the other three slots. That is why the parser must zero the slots past the
        // count.
        ASSERT_EQ(nmea_scan(c.sentence.c_str(), "tiii;iiiiiiiiiiiiiiii",
                            std::array<char, 6>{}.data(), &scanned.total_msgs, &scanned.msg_nr,
                            &scanned.total_sats, &scanned.sats[0].nr, &scanned.sats[0].elevation,
                            &scanned.sats[0].azimuth, &scanned.sats[0].snr, &scanned.sats[1].nr,
                            &scanned.sats[1].elevation, &scanned.sats[1].azimuth,
                            &scanned.sats[1].snr, &scanned.sats[2].nr, &scanned.sats[2].elevation,
                            &scanned.sats[2].azimuth, &scanned.sats[2].snr, &scanned.sats[3].nr,
                            &scanned.sats[3].elevation, &scanned.sats[3].azimuth,
                            &scanned.sats[3].snr),
                  0);

        ASSERT_EQ(nmea_parse_gsv(&box.frame, c.sentence.c_str()), 0);
        EXPECT_EQ(box.frame.total_msgs, scanned.total_msgs);
        EXPECT_EQ(box.frame.msg_nr, scanned.msg_nr);
        EXPECT_EQ(box.frame.total_sats, scanned.total_sats);
        for (int i = 0; i < 4; i++) {
            const nmea_sat_info want = i < c.kept ? scanned.sats[i] : nmea_sat_info{};
            EXPECT_TRUE(same_bytes(box.frame.sats[i], want)) << "slot " << i;
        }
        // The parser may write inside the frame only, even when the count works out far too large.
        for (char g : box.before)
            EXPECT_EQ(g, 0x5A);
        for (char g : box.after)
            EXPECT_EQ(g, 0x5A);
    }
}

TEST(ParseGsv, LastMessageExample)
{
    nmea_sentence_gsv f{};
    ASSERT_EQ(nmea_parse_gsv(&f, "$GPGSV,3,3,09,10,20,030,40*44\r\n"), 0);
    EXPECT_EQ(f.total_msgs, 3);
    EXPECT_EQ(f.msg_nr, 3);
    EXPECT_EQ(f.total_sats, 9);
    EXPECT_EQ(f.sats[0].nr, 10);
    EXPECT_EQ(f.sats[0].elevation, 20);
    // 030 is read as decimal; the leading zero does not make it octal.
    EXPECT_EQ(f.sats[0].azimuth, 30);
    EXPECT_EQ(f.sats[0].snr, 40);
}

TEST(SentenceId, Kinds)
{
    struct Case {
        std::string text;
        bool strict;
        int kind;
    };
    // The talker prefix does not matter for the standard kinds: GN and BD both give 2 for GGA. A
    // well-framed sentence of another type gives 0, while -1 means the framing check refused it. A
    // missing checksum is refused only in strict mode, a wrong one in both.
    const std::vector<Case> cases = {
        {framed("GPRMC,1"), true, 1},    {framed("GNGGA,1"), true, 2},
        {framed("BDGGA,1"), true, 2},    {framed("GLGSA,1"), true, 3},
        {framed("GAGLL,1"), true, 4},    {framed("GPGST,1"), true, 5},
        {framed("GPGSV,1"), true, 6},    {framed("GPZDA,1"), true, 7},
        {framed("PGTOP,11,2"), true, 8}, {framed("GPVTG,1"), true, 0},
        {"$GNGGA,1\r\n", false, 2},      {"$GNGGA,1\r\n", true, -1},
        {"$GNGGA,1*00\r\n", false, -1},
    };
    for (const auto &c : cases) {
        std::string out = stdout_of(
            [&] { EXPECT_EQ(nmea_sentence_id(c.text.c_str(), c.strict), c.kind) << c.text; });
        EXPECT_EQ(out, "");
    }
    // Well framed but too short a type word: the scanner reports it.
    std::string out = stdout_of([] { EXPECT_EQ(nmea_sentence_id("$GP,1\n", false), -1); });
    // The comma comes within the five characters of the type word, which is what failure 276
    // reports.
    EXPECT_EQ(out, scan_failure_line(276));
}

}  // namespace
