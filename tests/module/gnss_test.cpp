// vx_pps GNSS time: the ZDA date and the second of the next edge, GGA
// fix quality, each second's outcome (a good second, a broken one, no fix,
// a lost GGA) with fix and holdover state, and the time records handed
// out by the two exports.
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stream.h"

namespace {

using namespace vxtest;
using ::testing::IsEmpty;

constexpr int kAlert = 1;
constexpr long kErestartsys = -512;

class Gnss : public Stream {
protected:
    int64_t gps_sec() { return sym<GpsTime>("gGPSTime").sec; }
    bool gps_valid() { return sym<GpsTime>("gGPSTime").valid; }
    int gpsfix() { return std::stoi(board->sysfs_read("gpsfix").text); }
    uint32_t kount() { return sym<uint32_t>("gpsfix_kount"); }
    std::vector<std::string> missed_gga() const
    {
        std::vector<std::string> v;
        for (const auto &e : sim::log())
            if (e.text.starts_with("missed GGA")) {
                EXPECT_EQ(e.level, kAlert);
                EXPECT_EQ(e.raw, e.text + "\n");
                v.push_back(e.text);
            }
        return v;
    }
    // The record waiting in a mailbox, taken; nullopt when there is none.
    std::optional<TimeRec> take(int index = 0)
    {
        TimeRec r{};
        int rc = nowait(&r, index);
        EXPECT_TRUE(rc == 0 || rc == -EAGAIN) << rc;
        if (rc)
            return std::nullopt;
        return r;
    }
    // The capture interrupt's part: a GNSS time has reached the clock.
    void time_reached_clock() { sym<int32_t>("gps_time_set") = 1; }

    // Good seconds from utc on, until the fix is declared; returns the next second.
    int64_t acquire(int64_t utc)
    {
        for (int i = 0; i < 8; i++)
            second(utc++);
        EXPECT_EQ(gpsfix(), 1);
        return utc;
    }
};

// ---- ZDA ----

struct ZdaCase {
    const char *name;
    std::string time, day, month, year;
    int64_t sec;         // the second of the next edge; 0: the sentence is ignored
    bool alert = false;  // the time texts no longer match the GGA's
    std::string gga_time = "";
};
void PrintTo(const ZdaCase &c, std::ostream *os)
{
    *os << c.name;
}

class GnssZda : public Gnss, public ::testing::WithParamInterface<ZdaCase> {};

TEST_P(GnssZda, GivesTheUtcSecondOfTheNextEdge)
{
    const ZdaCase &c = GetParam();
    make_quiet();
    second(kT0);
    ASSERT_EQ(gps_sec(), kT0 + 1);
    const int64_t last = sym<int64_t>("last_gps_time");

    std::string gga_time = c.gga_time.empty() ? c.time : c.gga_time;
    sentence("GPGGA," + gga_time + ",4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,");
    sentence("GPZDA," + c.time + "," + c.day + "," + c.month + "," + c.year + ",00,00");

    EXPECT_EQ(gps_sec(), c.sec ? c.sec : kT0 + 1);
    EXPECT_EQ(missed_gga().size(), c.alert ? 1u : 0u) << ::testing::PrintToString(missed_gga());
    if (!c.sec && !c.alert) {
        // Ignored with matching texts: a good second that does not follow.
        EXPECT_EQ(sym<uint32_t>("missed_inc_kount"), 2u);
        EXPECT_EQ(sym<int64_t>("last_gps_time"), last);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dates, GnssZda,
    ::testing::Values(
        ZdaCase{"Millis000", "123519.000", "15", "06", "2026", 1781526920},
        ZdaCase{"Millis500", "123519.500", "15", "06", "2026", 1781526921},
        ZdaCase{"OneFractionDigit", "123519.5", "15", "06", "2026", 1781526921},
        ZdaCase{"FiftyMillis", "123519.05", "15", "06", "2026", 1781526921},
        ZdaCase{"FourthFractionDigitUnread", "123519.0005", "15", "06", "2026", 1781526920},
        ZdaCase{"NoFraction", "123519", "15", "06", "2026", 1781526920},
        ZdaCase{"SeventhDigit", "1235190", "15", "06", "2026", 1781526920},
        ZdaCase{"SeventhDigitIsNoFraction", "1235195", "15", "06", "2026", 1781526920},
        ZdaCase{"LeapSecond", "235960.000", "30", "06", "2026", 1782864001},
        ZdaCase{"DayBeyondTheMonth", "120000.000", "31", "02", "2026", 1772539201},
        ZdaCase{"Rollover2025", "123519.000", "15", "06", "2025", 2369306120},
        ZdaCase{"LastShiftedSecond", "235958.000", "31", "12", "2025", 2386540799},
        ZdaCase{"FirstUnshiftedSecond", "235959.000", "31", "12", "2025", 1767225600},
        // The system clock takes no time from 2232-04-18T23:47:16Z on.
        ZdaCase{"LastSettableSecond", "234714.000", "18", "04", "2232", 8277292035},
        ZdaCase{"FirstUnsettableSecond", "234715.000", "18", "04", "2232", 0},
        ZdaCase{"FractionPastTheLastSettable", "234714.500", "18", "04", "2232", 0},
        ZdaCase{"Year2300", "123519.000", "15", "06", "2300", 0},
        ZdaCase{"Year9999", "235959.000", "31", "12", "9999", 0},
        ZdaCase{"Year2024", "123519.000", "15", "06", "2024", 0},
        ZdaCase{"Month13", "123519.000", "15", "13", "2026", 0},
        ZdaCase{"Month00", "123519.000", "15", "00", "2026", 0},
        ZdaCase{"Day00", "123519.000", "00", "06", "2026", 0},
        ZdaCase{"Day32", "123519.000", "32", "06", "2026", 0},
        ZdaCase{"Hour24", "243519.000", "15", "06", "2026", 0},
        ZdaCase{"Minute60", "126019.000", "15", "06", "2026", 0},
        ZdaCase{"Second61", "123561.000", "15", "06", "2026", 0},
        ZdaCase{"LetterInTime", "12a519.000", "15", "06", "2026", 0},
        ZdaCase{"OneDigitDay", "123519.000", "5", "06", "2026", 0},
        ZdaCase{"TwoDigitYear", "123519.000", "15", "06", "26", 0},
        ZdaCase{"FiveDigitTime", "12351", "15", "06", "2026", 0, true, "123519.000"},
        // Rejected before its time text is kept: the old text differs.
        ZdaCase{"EmptyDay", "123519.000", "", "06", "2026", 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Gnss, ZdaWithTooFewFieldsIsIgnoredWhole)
{
    make_quiet();
    second(kT0);
    sentence(gga(kT0 + 1));
    sentence("GPZDA," + hms(kT0 + 1) + ",01,03");
    EXPECT_EQ(gps_sec(), kT0 + 1);
    ASSERT_EQ(missed_gga().size(), 1u);
    EXPECT_THAT(missed_gga()[0], ::testing::HasSubstr("gga_time=120001.000 zda_time=120000.000 "));
}

// The zone fields are not needed: five fields (tag, time, day, month,
// year) are a whole ZDA.
TEST_F(Gnss, ZdaWithoutZoneFieldsIsTaken)
{
    make_quiet();
    second(kT0);
    sentence(gga(kT0 + 1));
    sentence("GPZDA," + hms(kT0 + 1) + ",01,03,2026");
    EXPECT_EQ(gps_sec(), kT0 + 2);
    EXPECT_THAT(missed_gga(), IsEmpty());
    EXPECT_EQ(sym<uint32_t>("missed_inc_kount"), 0u);  // a good second: it followed
}

// ---- GGA and talkers ----

struct GgaCase {
    const char *name;
    std::string body;  // sent at 12:00:01
    int fix;           // gga_fix afterwards
    const char *time;  // gga_time afterwards
};
void PrintTo(const GgaCase &c, std::ostream *os)
{
    *os << c.name;
}

class GnssGga : public Gnss, public ::testing::WithParamInterface<GgaCase> {};

// What a GGA left behind shows in the alert of a ZDA that does not match it.
TEST_P(GnssGga, KeepsTheFixQualityAndTimeText)
{
    const GgaCase &c = GetParam();
    make_quiet();
    second(kT0);
    sentence(c.body);
    sentence(zda(kT0 + 2));
    EXPECT_EQ(missed_gga(), std::vector<std::string>{"missed GGA, fix=" + std::to_string(c.fix) +
                                                     " gga_time=" + c.time +
                                                     " zda_time=120002.000 epoch=1772366403 "
                                                     "missed count=1"});
}

const std::string kPos = ",4807.0380,N,01131.0000,E,";

INSTANTIATE_TEST_SUITE_P(
    Sentences, GnssGga,
    ::testing::Values(
        GgaCase{"Differential", "GPGGA,120001.000" + kPos + "2,08,0.9,545.4,M,46.9,M,,", 2,
                "120001.000"},
        GgaCase{"QualityThreeIsNoFix", "GPGGA,120001.000" + kPos + "3,08,0.9,545.4,M,46.9,M,,", 0,
                "120001.000"},
        GgaCase{"QualitySixIsNoFix", "GPGGA,120001.000" + kPos + "6,08,0.9,545.4,M,46.9,M,,", 0,
                "120001.000"},
        GgaCase{"QualityNotANumber", "GPGGA,120001.000" + kPos + "2x,08,0.9,545.4,M,46.9,M,,", 0,
                "120001.000"},
        GgaCase{"TwelveFields", "GPGGA,120001.000" + kPos + "2,08,0.9,545.4,M,46.9", 2,
                "120001.000"},
        GgaCase{"ElevenFieldsIgnored", "GPGGA,120001.000" + kPos + "2,08,0.9,545.4,M", 1,
                "120000.000"},
        GgaCase{"EmptyTimeIgnored", "GPGGA," + kPos + "2,08,0.9,545.4,M,46.9,M,,", 1, "120000.000"},
        GgaCase{"EmptyQualityIgnored", "GPGGA,120001.000" + kPos + ",08,0.9,545.4,M,46.9,M,,", 1,
                "120000.000"},
        GgaCase{"LongTimeTextCut", "GPGGA,120001.00099" + kPos + "2,08,0.9,545.4,M,46.9,M,,", 2,
                "120001.000"},
        GgaCase{"TalkerGN", "GNGGA,120001.000" + kPos + "2,08,0.9,545.4,M,46.9,M,,", 2,
                "120001.000"},
        GgaCase{"TalkerGB", "GBGGA,120001.000" + kPos + "2,08,0.9,545.4,M,46.9,M,,", 2,
                "120001.000"},
        GgaCase{"TalkerBDUnknown", "BDGGA,120001.000" + kPos + "2,08,0.9,545.4,M,46.9,M,,", 1,
                "120000.000"}),
    [](const auto &info) { return std::string(info.param.name); });

// A receiver dated 2300, with a fix and pulses, gives no time: a date the
// system clock cannot be set to is refused like one before 2025, so no
// fix is declared and no pulse arms a clock set.
TEST_F(Gnss, ReceiverDatedBeyondTheSystemClockGivesNoTime)
{
    make_quiet();
    for (int s = 0; s < 12; s++) {
        board->run_until(board->next_edge(board->now() + 1) + 100 * sim::kNsPerMs);
        char t[16];
        std::snprintf(t, sizeof t, "1200%02d.000", s);
        sentence(std::string("GPGGA,") + t + kPos + "1,08,0.9,545.4,M,46.9,M,,");
        sentence(std::string("GPZDA,") + t + ",15,06,2300,00,00");
    }
    board->run_for(3 * sim::kNsPerSec);
    EXPECT_EQ(gps_sec(), 0);
    EXPECT_EQ(gpsfix(), 0);
    EXPECT_EQ(take(0), std::nullopt);
    EXPECT_EQ(board->sysfs_read("gps_time_set").text, "0\n");
    EXPECT_TRUE(board->clock_sets().empty());
    EXPECT_THAT(texts(kAlert), IsEmpty());
    EXPECT_THAT(texts(kErr), IsEmpty());
}

TEST_F(Gnss, ZdaTalkersOfEveryConstellationButBD)
{
    make_quiet();
    int64_t utc = kT0;
    for (std::string talker : {"GP", "GN", "GL", "GA", "GB", "BD"}) {
        SCOPED_TRACE(talker);
        sentence(gga(utc));
        sentence(zda(utc, talker));
        EXPECT_EQ(gps_sec(), talker == "BD" ? kT0 + 5 : utc + 1);
        utc++;
    }
}

// ---- the epoch ----

// From load with a steady fix: the first ZDA only sets the reference,
// five good seconds acquire, the sixth declares the fix, the next one is
// valid, and once that time reached the clock the time is known.
TEST_F(Gnss, ColdStartAcquiresTheFixThenTheTime)
{
    make_quiet();
    struct Step {
        bool record;  // a record was posted
        int rec_fix;  // ... with this fix
        int fix;      // gpsfix afterwards
        uint32_t kount;
        bool valid;
    };
    const Step steps[] = {
        {false, 0, 0, 0, false},  // 1: broken, nothing to follow
        {true, 0, 0, 1, false},  {true, 0, 0, 2, false}, {true, 0, 0, 3, false},
        {true, 0, 0, 4, false},  {true, 0, 0, 5, false},  // 2-6: acquiring
        {true, 0, 1, 6, false},                           // 7: the fix
        {true, 1, 1, 7, true},                            // 8: valid
    };
    int64_t utc = kT0;
    for (const Step &s : steps) {
        SCOPED_TRACE(utc - kT0 + 1);
        second(utc);
        auto rec = take(0);
        EXPECT_EQ(rec.has_value(), s.record);
        if (rec) {
            EXPECT_EQ(rec->gps_sec, utc + 1);
            EXPECT_EQ(rec->fix, s.rec_fix);
        }
        EXPECT_EQ(gpsfix(), s.fix);
        EXPECT_EQ(kount(), s.kount);
        EXPECT_EQ(gps_valid(), s.valid);
        EXPECT_EQ(board->sysfs_read("timeknown").text, "0\n");
        EXPECT_EQ(board->sysfs_read("holdover_time").text, "0\n");  // not counted yet
        utc++;
    }
    time_reached_clock();
    second(utc);
    EXPECT_EQ(board->sysfs_read("timeknown").text, "1\n");
    EXPECT_EQ(board->sysfs_read("holdover_time").text, "0\n");
    for (int i = 0; i < 15; i++)
        second(++utc);
    EXPECT_EQ(kount(), 20u);  // held there
    EXPECT_THAT(missed_gga(), IsEmpty());
}

// While acquiring, each good second takes the receiver's fix back to 0:
// a GGA lost then is reported without a fix.
TEST_F(Gnss, AcquiringSecondsHoldTheReceiversFixBack)
{
    make_quiet();
    second(kT0);
    second(kT0 + 1);
    second(kT0 + 2, false);
    ASSERT_EQ(missed_gga().size(), 1u);
    EXPECT_THAT(missed_gga()[0], ::testing::StartsWith("missed GGA, fix=0 gga_time=120001.000 "));
}

// A line carrying both tags is taken as GGA first, so its ZDA side sees
// the time text it just brought (here the ZDA side rejects the date).
TEST_F(Gnss, LineWithBothTagsIsTakenAsGgaFirst)
{
    make_quiet();
    second(kT0);
    sentence(gga(kT0 + 1) + "$GPZDA");
    EXPECT_THAT(missed_gga(), IsEmpty());
    EXPECT_EQ(sym<uint32_t>("missed_inc_kount"), 2u);  // a broken second: the date did not move
    EXPECT_EQ(gps_sec(), kT0 + 1);
}

TEST_F(Gnss, LostGgaSkipsTheSecondAndThreeInARowClearTheFix)
{
    make_quiet();
    int64_t utc = acquire(kT0);
    take(0);
    second(utc++, false);
    EXPECT_EQ(take(0), std::nullopt);
    EXPECT_EQ(missed_gga().size(), 1u);
    EXPECT_EQ(gpsfix(), 1);
    second(utc++);  // still consecutive
    ASSERT_TRUE(take(0));

    for (int i = 0; i < 3; i++)
        second(utc++, false);
    auto alerts = missed_gga();
    ASSERT_EQ(alerts.size(), 4u);
    EXPECT_THAT(alerts[2], ::testing::StartsWith("missed GGA, fix=1 "));
    EXPECT_THAT(alerts[2], ::testing::EndsWith(" missed count=2"));
    EXPECT_THAT(alerts[3], ::testing::StartsWith("missed GGA, fix=0 "));
    EXPECT_THAT(alerts[3], ::testing::EndsWith(" missed count=3"));
    EXPECT_EQ(gpsfix(), 1);  // no epoch ran
    // A matching second clears the count: the next loss is the first again.
    second(utc++);
    second(utc++, false);
    EXPECT_THAT(missed_gga().back(), ::testing::EndsWith(" missed count=1"));
}

TEST_F(Gnss, LostZdaBreaksTheSequenceAndTwoBreaksDropTheFix)
{
    make_quiet();
    int64_t utc = acquire(kT0);
    second(utc++, true, false);
    second(utc++);  // first break: the fix stays, the mailboxes empty
    EXPECT_EQ(gpsfix(), 1);
    EXPECT_TRUE(gps_valid());
    EXPECT_EQ(take(0), std::nullopt);
    EXPECT_EQ(take(1), std::nullopt);
    EXPECT_EQ(sym<uint32_t>("missed_inc_kount"), 1u);

    second(utc++, true, false);
    second(utc++);  // second break with no good second between
    EXPECT_EQ(gpsfix(), 0);
    EXPECT_EQ(kount(), 0u);
    EXPECT_FALSE(gps_valid());
    EXPECT_EQ(take(0), std::nullopt);

    second(utc++);  // acquiring again
    EXPECT_EQ(kount(), 1u);
    ASSERT_TRUE(take(0));
}

TEST_F(Gnss, NoFixClearsTheStateAtOnce)
{
    make_quiet();
    int64_t utc = acquire(kT0);
    second(utc++, true, true, 0);
    EXPECT_EQ(gpsfix(), 0);
    EXPECT_EQ(kount(), 0u);
    EXPECT_EQ(take(0)->fix, 1);  // the last good second's record stays
    EXPECT_EQ(sym<int64_t>("last_gps_time"), utc);
    // That ZDA still saw the fix; the next one no longer offers its time.
    EXPECT_TRUE(gps_valid());
    second(utc++, true, true, 0);
    EXPECT_FALSE(gps_valid());
    EXPECT_EQ(gps_sec(), utc);
}

// Every ZDA line restarts the silence watchdog, also one whose date is
// rejected.
TEST_F(Gnss, IgnoredZdaStillRestartsTheWatchdog)
{
    const std::string alert = "No NMEA strings received in past 5 seconds, resetting.";
    make_quiet();
    sentence("GPZDA,120000.000,01,03,2024,00,00");
    board->run_for(4 * sim::kNsPerSec);
    sentence("GPZDA,120004.000,01,03,2024,00,00");
    board->run_for(4 * sim::kNsPerSec);
    EXPECT_FALSE(sim::log_contains(alert));
    board->run_for(1100 * sim::kNsPerMs);
    EXPECT_TRUE(sim::log_contains(alert, kAlert));
    EXPECT_EQ(gps_sec(), 0);
}

class GnssHoldover : public Gnss, public ::testing::WithParamInterface<int> {};

TEST_P(GnssHoldover, TimeStaysKnownWithinTheLimit)
{
    const int limit = GetParam();
    make_quiet();
    ASSERT_EQ(board->sysfs_write("holdover_setting", std::to_string(limit)),
              long(std::to_string(limit).size()));
    time_reached_clock();
    int64_t utc = acquire(kT0);
    EXPECT_EQ(board->sysfs_read("timeknown").text, "1\n");
    for (int n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        second(utc++, true, true, 0);
        EXPECT_EQ(board->sysfs_read("holdover_time").text, std::to_string(n) + "\n");
        EXPECT_EQ(board->sysfs_read("timeknown").text, limit == 0 || n < limit ? "1\n" : "0\n");
    }
    // The fix returns: acquiring seconds still count as holdover.
    second(utc++);
    EXPECT_EQ(board->sysfs_read("holdover_time").text, "13\n");
    acquire(utc);
    EXPECT_EQ(board->sysfs_read("holdover_time").text, "0\n");
    EXPECT_EQ(board->sysfs_read("timeknown").text, "1\n");
}

// A negative limit compares signed: no second of holdover is within it.
INSTANTIATE_TEST_SUITE_P(Limits, GnssHoldover, ::testing::Values(10, 0, -1), [](const auto &info) {
    return info.param < 0 ? "LimitNegative" : "Limit" + std::to_string(info.param);
});

// ---- the exports ----

TEST_F(Gnss, RecordsCarryTheEdgeTheClockAndTheFixBeforeTheUpdate)
{
    make_quiet();
    int64_t utc = kT0;
    for (int i = 0; i < 6; i++)
        second(utc++);
    board->run_for(123 * sim::kNsPerMs);
    const int64_t wall = sim::realtime_ns();
    second(utc);  // the seventh: declares the fix
    TimeRec r0{}, r1{};
    ASSERT_EQ(nowait(&r0, 0), 0);
    ASSERT_EQ(nowait(&r1, 1), 0);
    EXPECT_EQ(r0.gps_sec, utc + 1);
    EXPECT_EQ(r0.gps_nsec, 0u);
    EXPECT_EQ(r0.reserved, 0u);
    EXPECT_EQ(r0.rx_sec * sim::kNsPerSec + r0.rx_nsec, wall);
    EXPECT_EQ(r0.fix, 0);
    EXPECT_EQ(gpsfix(), 1);
    EXPECT_EQ(0, std::memcmp(&r0, &r1, sizeof r0));  // both ports get the same
}

TEST_F(Gnss, MailboxHoldsOnlyTheNewestRecord)
{
    make_quiet();
    int64_t utc = acquire(kT0);
    TimeRec r{};
    ASSERT_EQ(nowait(&r, 0), 0);
    EXPECT_EQ(nowait(&r, 0), -EAGAIN);
    second(utc++);
    second(utc);
    ASSERT_EQ(nowait(&r, 0), 0);
    EXPECT_EQ(r.gps_sec, utc + 1);
    EXPECT_EQ(nowait(&r, 0), -EAGAIN);
    ASSERT_EQ(nowait(&r, 1), 0);  // port 1's own mailbox
    EXPECT_EQ(r.gps_sec, utc + 1);
}

TEST_F(Gnss, ExportsRefuseBadArguments)
{
    make_quiet();
    acquire(kT0);
    TimeRec r{};
    struct Case {
        void *buf;
        long timeout;
        int index;
        int rc;
    } cases[] = {{nullptr, 0, 0, -ENODEV},
                 {nullptr, 100, 0, -ENODEV},
                 {&r, 0, 2, -EINVAL},
                 {&r, 100, -1, -EINVAL},
                 {&r, 100, 1 << 30, -EINVAL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        int rc = 1;
        sim::call("steer", [&] { rc = get_time()(c.buf, c.timeout, c.index); });
        EXPECT_EQ(rc, c.rc);
        if (c.timeout == 0) {
            EXPECT_EQ(nowait(static_cast<TimeRec *>(c.buf), c.index), c.rc);
        }
    }
    // Nothing taken by the refusals.
    EXPECT_EQ(nowait(&r, 0), 0);
    EXPECT_EQ(nowait(&r, 1), 0);
}

TEST_F(Gnss, WaitTakesARecordAlreadyThereAtOnce)
{
    make_quiet();
    const int64_t next = acquire(kT0);
    for (int port : {0, 1}) {
        TimeRec r{};
        int rc = 1;
        const int64_t start = board->now();
        sim::call("steer", [&] { rc = get_time()(&r, 500, port); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(board->now(), start);
        EXPECT_EQ(r.gps_sec, next);
    }
}

TEST_F(Gnss, WaitEndsWithARecordATimeOutOrASignal)
{
    make_quiet();
    TimeRec r{};
    int rc = 1;
    // Time-out 0 (or less) does not wait.
    for (long t : {0L, -5L}) {
        sim::call("steer", [&] { rc = get_time()(&r, t, 0); });
        EXPECT_EQ(rc, -EAGAIN);
    }
    int64_t start = board->now();
    sim::call("steer", [&] { rc = get_time()(&r, 100, 0); });
    EXPECT_EQ(rc, -ETIMEDOUT);
    EXPECT_NEAR(board->now() - start, 400 * sim::kNsPerMs, 4 * sim::kNsPerMs);

    auto out = std::make_shared<int>(1);
    auto waiter = sim::spawn("steer", [=] {
        TimeRec rec{};
        *out = get_time()(&rec, 5000, 1);
    });
    board->run_for(sim::kNsPerSec);
    ASSERT_FALSE(sim::task_done(waiter));
    sim::signal(waiter);
    board->run_for(sim::kNsPerMs);
    ASSERT_TRUE(sim::task_done(waiter));
    EXPECT_EQ(*out, kErestartsys);
}

TEST_F(Gnss, WaitReturnsWithinASecondWhileRecordsArrive)
{
    make();
    ASSERT_EQ(load(), 0);
    board->run_for(3 * sim::kNsPerSec);
    for (int i = 0; i < 3; i++) {
        TimeRec r{};
        int rc = 1;
        const int port = i % 2;
        nowait(&r, port);  // so that each call waits for the next post
        int64_t start = board->now();
        sim::call("steer", [&] { rc = get_time()(&r, 500, port); });
        ASSERT_EQ(rc, 0);
        EXPECT_LT(board->now() - start, sim::kNsPerSec + 10 * sim::kNsPerMs);
        EXPECT_EQ(r.gps_sec * sim::kNsPerSec,
                  board->utc_ns() / sim::kNsPerSec * sim::kNsPerSec + sim::kNsPerSec);
    }
}

TEST_F(Gnss, ExportsFindNoPortWithoutTheUart)
{
    make_quiet();
    acquire(kT0);
    ASSERT_EQ(driver_core(false), 0);
    TimeRec r{};
    int rc = 1;
    int64_t start = board->now();
    sim::call("steer", [&] { rc = get_time()(&r, 500, 0); });
    EXPECT_EQ(rc, -ENODEV);
    EXPECT_EQ(board->now(), start);
    EXPECT_EQ(nowait(&r, 1), -ENODEV);
    // The fix and holdover values stay as they were.
    EXPECT_EQ(gpsfix(), 1);
}

// Remove while callers wait on both mailboxes: they are woken and leave
// with -ENODEV before the state is freed (the sanitizer build checks).
TEST_F(Gnss, RemoveWakesTheWaitersWithNoDevice)
{
    make_quiet();
    auto rc = std::make_shared<std::vector<int>>(2, 1);
    std::vector<std::shared_ptr<sim::Task>> waiters;
    for (int i = 0; i < 2; i++)
        waiters.push_back(sim::spawn("steer", [=] {
            TimeRec r{};
            (*rc)[size_t(i)] = get_time()(&r, 5000, i);
        }));
    board->run_for(100 * sim::kNsPerMs);
    ASSERT_FALSE(sim::task_done(waiters[0]));
    ASSERT_EQ(driver_core(false), 0);
    for (auto &w : waiters)
        EXPECT_TRUE(sim::task_done(w));
    EXPECT_EQ(*rc, (std::vector<int>{-ENODEV, -ENODEV}));
}

}  // namespace
