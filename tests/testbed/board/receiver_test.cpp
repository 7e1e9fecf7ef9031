// GNSS receiver: edges, sentence content and timing, PMTK intake, faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "receiver.h"

namespace vx {
namespace {

// Drives the GNSS receiver model directly, without a board: the tests pass the simulated time in
// nanoseconds with their queries. A UTC second maps to an edge time, and burst() builds the
// sentences that go with that edge. In the other direction receive() takes command bytes, which
// can change the receiver's speed, constellations and PPS precision. add_fault() scripts time
// windows that alter what burst() and pps_at() answer. The sentences are picked out and split by
// two small helpers, and a last test checks the calendar conversion used to compare dates.
constexpr int64_t kMar1 = 1772366400;  // 2026-03-01T12:00:00Z

// Gives the first sentence that starts with the tag, or null when there is none. The pointer goes
// into the caller's vector, so it must not outlive it.
const std::string *find(const std::vector<std::string> &v, const std::string &tag)
{
    for (auto &s : v)
        if (s.compare(0, tag.size(), tag) == 0)
            return &s;
    return nullptr;
}

// Drops the checksum from '*' on and splits the rest at the commas. Empty fields are kept, so
// indexes stay fixed: field 0 is the tag with its '$', and n commas give n + 1 fields.
std::vector<std::string> fields(const std::string &s)
{
    std::vector<std::string> f;
    std::string body = s.substr(0, s.find('*'));
    size_t p = 0;
    for (size_t q; (q = body.find(',', p)) != std::string::npos; p = q + 1)
        f.push_back(body.substr(p, q - p));
    f.push_back(body.substr(p));
    return f;
}

TEST(Receiver, EdgesFollowUtcSecondsWithinJitter)
{
    // Simulated time 0 is 12:00:00.5, so the first whole second, 12:00:01, falls at 500 ms.
    GnssReceiver rx({.utc_at_zero_ns = sec(kMar1) + ms(500), .pps_jitter_ns = 20});
    EXPECT_EQ(rx.next_edge_second(0), kMar1 + 1);
    for (int64_t s = kMar1 + 1; s < kMar1 + 200; s++) {
        int64_t nominal = (s - kMar1) * kNsPerSec - ms(500);
        // The bound is six times the configured 20 ns of jitter.
        EXPECT_LE(std::llabs(rx.edge_time(s) - nominal), 120) << s;
        EXPECT_EQ(rx.edge_time(s), rx.edge_time(s));  // same edge on every query
    }
    GnssReceiver quiet({.utc_at_zero_ns = sec(kMar1) + ms(500), .pps_jitter_ns = 0});
    EXPECT_EQ(quiet.edge_time(kMar1 + 3), ms(2500));
    // An edge exactly at the time asked for still counts as the next one; a nanosecond later it is
    // past.
    EXPECT_EQ(quiet.next_edge_second(ms(2500)), kMar1 + 3);
    EXPECT_EQ(quiet.next_edge_second(ms(2500) + 1), kMar1 + 4);
}

// A receiver reports the second of the pulse it has just sent; the module
// adds one to get the second of the next edge.
TEST(Receiver, ZdaAfterAnEdgeNamesThatEdgesSecond)
{
    GnssReceiver rx({.utc_at_zero_ns = sec(kMar1) + ms(500), .talker = "GP"});
    // At 7 s the UTC time is 12:00:07.5, so the next edge is 12:00:08.
    int64_t s = rx.next_edge_second(sec(7));
    auto burst = rx.burst(s, rx.edge_time(s));
    const std::string *zda = find(burst, "$GPZDA");
    ASSERT_TRUE(zda);
    EXPECT_EQ(*zda, nmea_frame("GPZDA,120008.000,01,03,2026,00,00"));
    CivilTime c = civil_from_unix(s);
    EXPECT_EQ(unix_from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second) + 1,
              rx.next_edge_second(rx.edge_time(s) + 1));
    // The columns a reader scans: time at 7, milliseconds at 14, date at 18, 21, 24.
    EXPECT_EQ(zda->substr(7, 6), "120008");
    EXPECT_EQ(zda->substr(14, 3), "000");
    EXPECT_EQ(zda->substr(18, 2), "01");
    EXPECT_EQ(zda->substr(21, 2), "03");
    EXPECT_EQ(zda->substr(24, 4), "2026");
}

TEST(Receiver, SentencesCarryValidChecksumsAndAgreeOnTheSecond)
{
    struct Case {
        std::string talker;
        unsigned cons;
        // GSV tags in the order expected. They follow the constellation, not the talker: talker GB
        // still lists its satellites under $BDGSV.
        std::vector<std::string> gsv;
    } cases[] = {
        {"GP", kGps, {"$GPGSV"}},
        {"GN", kGps | kGlonass, {"$GPGSV", "$GLGSV"}},
        {"GL", kGlonass, {"$GLGSV"}},
        {"GA", kGalileo, {"$GAGSV"}},
        {"GB", kBeidou, {"$BDGSV"}},
        {"BD", kGps | kBeidou | kGalileo, {"$GPGSV", "$GAGSV", "$BDGSV"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.talker);
        GnssReceiver rx({.talker = c.talker, .constellations = c.cons});
        auto burst = rx.burst(kMar1 + 5, sec(5));
        ASSERT_TRUE(find(burst, "$" + c.talker + "GGA"));
        ASSERT_TRUE(find(burst, "$" + c.talker + "RMC"));
        ASSERT_TRUE(find(burst, "$" + c.talker + "ZDA"));
        EXPECT_EQ(burst.front().substr(3, 3), "GGA");
        EXPECT_EQ(burst.back().substr(3, 3), "ZDA");
        std::vector<std::string> gsv_tags;
        for (auto &s : burst) {
            ASSERT_GE(s.size(), 6u);
            EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
            size_t star = s.rfind('*');
            // The checksum covers the characters between '$' and '*', both left out.
            EXPECT_EQ(s.substr(star + 1, 2), nmea_checksum(s.substr(1, star - 1))) << s;
            // A constellation may need several GSV sentences; its tag is noted once, in order of
            // first appearance.
            if (s.substr(3, 3) == "GSV" &&
                std::find(gsv_tags.begin(), gsv_tags.end(), s.substr(0, 6)) == gsv_tags.end())
                gsv_tags.push_back(s.substr(0, 6));
        }
        EXPECT_EQ(gsv_tags, c.gsv);
        auto gga = fields(*find(burst, "$" + c.talker + "GGA"));
        auto zda = fields(*find(burst, "$" + c.talker + "ZDA"));
        ASSERT_EQ(gga.size(), 15u);
        EXPECT_EQ(gga[1], "120005.000");
        EXPECT_EQ(gga[1], zda[1]);
        EXPECT_EQ(gga[6], "1");
        // A number equals its minimum with 12 just when it is 12 or less, so this caps the
        // satellites used.
        EXPECT_EQ(std::stoi(gga[7]), std::min<int>(12, std::stoi(gga[7])));
    }
}

TEST(Receiver, GsvListsAtMostTwelveSatellitesFourPerSentence)
{
    GnssReceiver rx({.constellations = kGps});
    auto burst = rx.burst(kMar1, 0);
    std::vector<std::string> gsv;
    for (auto &s : burst)
        if (s.compare(0, 6, "$GPGSV") == 0)
            gsv.push_back(s);
    // Eight satellites at four per sentence fill two sentences.
    ASSERT_EQ(gsv.size(), 2u);
    auto f1 = fields(gsv[0]), f2 = fields(gsv[1]);
    EXPECT_EQ(f1[1], "2");
    EXPECT_EQ(f1[2], "1");
    EXPECT_EQ(f1[3], "08");
    // Four leading fields (tag, sentence count, sentence number, satellites in view) and four
    // fields for each of four satellites.
    EXPECT_EQ(f1.size(), 4u + 16);
    EXPECT_EQ(f2[2], "2");
    EXPECT_EQ(std::stoi(f1[4]), rx.sats(kGps)[0].prn);
}

TEST(Receiver, PmtkCommandsAreTakenOnlyAtTheReceiversSpeed)
{
    GnssReceiver rx;
    // The baud argument is the speed the port sends at, which the receiver compares with its own.
    auto send = [&](const std::string &s, uint32_t baud, int64_t t) {
        rx.receive(reinterpret_cast<const uint8_t *>(s.data()), s.size(), baud, t);
    };
    EXPECT_EQ(rx.baud(), 9600u);
    send("$PMTK251,115200*1F\r\n", 115200, ms(1));  // port already fast: garbage
    EXPECT_EQ(rx.baud(), 9600u);
    send("$PMTK251,115200*1E\r\n", 9600, ms(2));  // bad checksum
    EXPECT_EQ(rx.baud(), 9600u);
    // The first half has to be held until the rest arrives; the command is then logged with the
    // time of the completing piece, 4 ms.
    send("$PMTK251,115", 9600, ms(3));  // split across writes
    send("200*1F\r\n", 9600, ms(4));
    EXPECT_EQ(rx.baud(), 115200u);
    send("$PMTK251,115200*1F\r\n", 9600, ms(5));  // second copy now mismatched
    // Just the fifth flag is set, which leaves BeiDou as the one constellation.
    send("$PMTK353,0,0,0,0,1*2A\r\n", 115200, ms(6));
    EXPECT_EQ(rx.constellations(), unsigned(kBeidou));
    send("$PMTK256,1*2E\r\n", 115200, ms(7));
    EXPECT_EQ(rx.pps_precision(), 1);
    // Six commands were sent; the three refused for speed or checksum leave no entry. The logged
    // text has no line end.
    ASSERT_EQ(rx.commands().size(), 3u);
    EXPECT_EQ(rx.commands()[0].text, "$PMTK251,115200*1F");
    EXPECT_EQ(rx.commands()[0].t_ns, ms(4));
    EXPECT_EQ(rx.commands()[1].text, "$PMTK353,0,0,0,0,1*2A");
    EXPECT_EQ(rx.commands()[2].text, "$PMTK256,1*2E");
}

TEST(Receiver, MismatchedSpeedsGarbleWhatThePortSees)
{
    GnssReceiver a, b;
    std::string s = a.burst(kMar1, 0)[0];
    auto same = a.line_view(s, 9600);
    EXPECT_EQ(std::string(same.begin(), same.end()), s);
    auto fast = a.line_view(s, 115200);
    // 115200 / 9600 = 12, so the port samples twelve bytes in the time the receiver sends one.
    EXPECT_EQ(fast.size(), s.size() * 12);
    EXPECT_EQ(fast, b.line_view(s, 115200));  // repeatable with the seed
    EXPECT_NE(std::string(fast.begin(), fast.end()).find(s.substr(0, 20)), 0u);
    EXPECT_EQ(a.line_view(s, 4800).size(), s.size() / 2);
    // 96 bytes of 10 bits each take 100 ms at 9600 baud.
    EXPECT_EQ(a.wire_ns(96), ms(100));
}

TEST(Receiver, ScriptedFaultsApplyWithinTheirWindow)
{
    // Joins the sentence types in order and skips GSV, whose number depends on the satellites.
    auto tags = [](const std::vector<std::string> &v) {
        std::string t;
        for (auto &s : v)
            if (s.substr(3, 3) != "GSV")
                t += s.substr(3, 3) + " ";
        return t;
    };
    GnssReceiver rx({.talker = "GP"});
    rx.add_fault({FaultKind::Silence, sec(10), sec(12), {}});
    rx.add_fault({FaultKind::Lose, sec(20), sec(21), "GGA"});
    // Two faults over the same window both apply, so RMC is what remains beside GSV.
    rx.add_fault({FaultKind::Lose, sec(20), sec(21), "ZDA"});
    rx.add_fault({FaultKind::NoFix, sec(30), sec(31), {}});
    rx.add_fault({FaultKind::NoPps, sec(40), sec(41), {}});
    // Windows include their start and exclude their end, hence the checks one nanosecond to either
    // side.
    EXPECT_EQ(tags(rx.burst(kMar1, sec(10) - 1)), "GGA RMC ZDA ");
    EXPECT_TRUE(rx.burst(kMar1, sec(10)).empty());
    EXPECT_TRUE(rx.burst(kMar1, sec(12) - 1).empty());
    EXPECT_EQ(tags(rx.burst(kMar1, sec(12))), "GGA RMC ZDA ");
    EXPECT_EQ(tags(rx.burst(kMar1, sec(20))), "RMC ");
    auto nofix = rx.burst(kMar1, sec(30));
    EXPECT_EQ(fields(*find(nofix, "$GPGGA"))[6], "0");
    EXPECT_EQ(fields(*find(nofix, "$GPRMC"))[2], "V");
    // Losing the fix changes the quality and status fields, but the time is still reported.
    EXPECT_EQ(fields(*find(nofix, "$GPZDA"))[1], "120000.000");
    EXPECT_TRUE(rx.pps_at(sec(40) - 1));
    EXPECT_FALSE(rx.pps_at(sec(40)));
    EXPECT_TRUE(rx.pps_at(sec(41)));
}

TEST(Receiver, BadInputPutsWholeJunkLinesBeforeTheGoodSentences)
{
    GnssReceiver rx({.talker = "GP"});
    rx.add_fault({FaultKind::BadInput, sec(10), sec(11), {}});
    auto good = rx.burst(kMar1, sec(9));
    auto bad = rx.burst(kMar1, sec(10));
    ASSERT_EQ(bad.size(), good.size() + 4);
    // The four junk lines are put in front and the usual sentences follow unchanged.
    EXPECT_TRUE(std::equal(good.begin(), good.end(), bad.begin() + 4));
    for (int i = 0; i < 4; i++) {
        const std::string &j = bad[i];
        EXPECT_EQ(j.substr(j.size() - 2), "\r\n") << i;
        // The first CR or LF is the one that ends the line, so a junk line never splits into two.
        EXPECT_EQ(j.find_first_of("\r\n"), j.size() - 2) << i;
    }
    EXPECT_GT(bad[1].size(), 257u);  // overlong
    EXPECT_EQ(bad[2].substr(0, bad[2].find('*')), good[0].substr(0, good[0].find('*')));
    EXPECT_NE(bad[2], good[0]);                                             // checksum wrong
    // Recomputing the frame from its own body gives the same text, so this line passes a checksum
    // test and has to be refused for its contents.
    EXPECT_EQ(bad[3], nmea_frame(bad[3].substr(1, bad[3].find('*') - 1)));  // valid frame
    EXPECT_EQ(fields(bad[3])[1], "256199.000");                             // hour 25
    EXPECT_EQ(rx.burst(kMar1, sec(11)).size(), good.size());
}

TEST(Receiver, WeekRolloverReportsDates1024WeeksEarly)
{
    GnssReceiver rx({.talker = "GP"});
    // 1024 weeks are 7168 whole days: 2045-01-29 becomes 2025-06-15 and the time of day stays the
    // same.
    int64_t s = unix_from_civil(2045, 1, 29, 12, 35, 19);
    rx.add_fault({FaultKind::WeekRollover, 0, sec(1), {}});
    // The temporary burst lives until the end of the full expression, and fields() returns copies,
    // so nothing dangles.
    auto zda = fields(*find(rx.burst(s, 0), "$GPZDA"));
    EXPECT_EQ(zda[1], "123519.000");
    EXPECT_EQ(zda[2] + "/" + zda[3] + "/" + zda[4], "15/06/2025");
    EXPECT_EQ(fields(*find(rx.burst(s, 0), "$GPRMC"))[9], "150625");
    EXPECT_EQ(fields(*find(rx.burst(s, sec(1)), "$GPZDA"))[4], "2045");
}

TEST(Calendar, RoundTripsAcrossLeapYearsAndCenturies)
{
    // The epoch, 2000-02-29, the last second of June 2026, the start of 2027, and 2100-03-01,
    // which follows February 28 because 2100 is not a leap year.
    for (int64_t t : {0LL, 951782400LL, 1782863999LL, 1798761600LL, 4107542400LL}) {
        CivilTime c = civil_from_unix(t);
        EXPECT_EQ(unix_from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second), t);
    }
    CivilTime c = civil_from_unix(951782400);  // 2000-02-29
    EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, 20000229);
}

}  // namespace
}  // namespace vx
