// The report's summary from per-second records: fix, lock, errors after
// lock and system clock sets, as the report defines them.
#include <gtest/gtest.h>

#include "appliance.h"

namespace vx::appliance {
namespace {

// n records; osc(s) gives the oscillator error of second s (1-based).
template <class F> std::vector<Record> records(long n, F osc)
{
    std::vector<Record> v;
    for (long s = 1; s <= n; s++) {
        Record r;
        r.s = s;
        r.osc_error_ppb = osc(s);
        v.push_back(r);
    }
    return v;
}

TEST(Summary, LockStartsWithTheFirstSixtySecondRunWithinTwentyPpb)
{
    struct Case {
        const char *what;
        std::function<double(long)> osc;
        std::optional<long> lock;
    } cases[] = {
        {"within from the start", [](long) { return 5.0; }, 1},
        {"20 ppb is within", [](long) { return -20.0; }, 1},
        {"a run of 59 s is not a lock", [](long s) { return s % 60 == 0 ? 21.0 : 0.0; },
         std::nullopt},
        {"an outlier restarts the run",
         [](long s) { return s < 100    ? 500.0
                             : s == 130 ? -30.0
                                        : 1.0; }, 131},
        {"never within", [](long) { return 25.0; }, std::nullopt},
    };
    for (const Case &c : cases) {
        Summary s = summarize(records(400, c.osc));
        EXPECT_EQ(s.time_to_lock_s, c.lock) << c.what;
        EXPECT_EQ(s.osc_rms_ppb.has_value(), c.lock.has_value()) << c.what;
    }
}

// The figures start after the 60-second lock window: the seconds in which
// lock was being qualified may hold up to 20 ppb.
TEST(Summary, ErrorsAfterTheLockWindowAreAbsoluteAndFixAndClockSetsAreCounted)
{
    auto v = records(200, [](long s) {
        return s <= 50 ? 1000.0 : s <= 110 ? 19.0 : s % 2 ? 3.0 : -4.0;
    });
    for (Record &r : v) {
        r.gps_fix = r.s >= 7 ? 1 : 0;
        r.phc_error_ns[0] = r.s <= 110 ? -5000000 : -60;
        r.phc_error_ns[1] = r.s <= 110 ? 0 : (r.s % 2 ? 80 : 0);
    }
    v[9].events = {"clock set -3.000s", "watchdog"};
    v[149].events = {"clock set +1.000s"};
    Summary s = summarize(v);
    EXPECT_EQ(s.time_to_fix_s, 7);
    EXPECT_EQ(s.time_to_lock_s, 51);
    EXPECT_EQ(s.steady_from_s, 111);
    EXPECT_DOUBLE_EQ(*s.osc_max_ppb, 4.0);
    EXPECT_NEAR(*s.osc_rms_ppb, std::sqrt((9.0 + 16.0) / 2), 1e-9);
    EXPECT_DOUBLE_EQ(*s.phc_max_ns[0], 60);
    EXPECT_DOUBLE_EQ(*s.phc_rms_ns[0], 60);
    EXPECT_DOUBLE_EQ(*s.phc_max_ns[1], 80);
    EXPECT_NEAR(*s.phc_rms_ns[1], std::sqrt(80.0 * 80.0 / 2), 1e-9);
    EXPECT_EQ(s.sysclock_sets, 2);
    EXPECT_EQ(s.watchdog_alerts, 1);
}

// A TAI change steps both PHY clocks by a second on purpose: those seconds
// are the event, not the steering's error, and stay out of the figures.
// A PHY clock not yet set has no error to count.
TEST(Summary, APlannedStepIsAnEventAndNotASteadyStateError)
{
    auto v = records(300, [](long) { return 1.0; });
    for (Record &r : v) {
        if (r.s >= 20)
            r.phc_error_ns[0] = r.s >= 200 && r.s < 204 ? -1000000000 : 30;
        r.phc_error_ns[1] = 40;
    }
    v[199].events = {"tai_offset 38"};
    v[203].events = {"phy0 step +1.000s", "phy1 step +1.000s"};
    Summary s = summarize(v);
    EXPECT_DOUBLE_EQ(*s.phc_max_ns[0], 30);
    EXPECT_DOUBLE_EQ(*s.phc_max_ns[1], 40);
    EXPECT_EQ(s.phc_excluded_s[0], 5);
    EXPECT_EQ(s.phc_excluded_s[1], 5);
    std::vector<std::string> texts;
    for (const Event &e : s.events)
        texts.push_back(std::to_string(e.s) + " " + e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"200 tai_offset 38", "204 phy0 step +1.000s",
                                               "204 phy1 step +1.000s"}));
}

// Fix and known time are told when they change, once they have been had;
// the list of events is bounded however long the run.
TEST(Summary, FixAndKnownTimeChangesAreEventsAndTheListIsBounded)
{
    auto v = records(5000, [](long) { return 1.0; });
    for (Record &r : v) {
        r.gps_fix = r.s < 5 ? 0 : (r.s >= 100 && r.s < 130) ? 0 : 1;
        r.time_known = r.s < 8 ? 0 : (r.s >= 120 && r.s < 140) ? 0 : 1;
        if (r.s > 1000)
            r.events = {"phy0 step +2.000us"};
    }
    Summary s = summarize(v);
    ASSERT_GE(s.events.size(), 4u);
    std::vector<std::string> first;
    for (size_t i = 0; i < 4; i++)
        first.push_back(std::to_string(s.events[i].s) + " " + s.events[i].text);
    EXPECT_EQ(first, (std::vector<std::string>{"100 fix lost", "120 time known fell",
                                               "130 fix back", "140 time known again"}));
    EXPECT_EQ(s.events.size(), kMaxEvents);
    EXPECT_EQ(s.events_dropped, long(4 + 4000 - kMaxEvents));
}

// What the stream reader passes over, by kind.
TEST(Summary, LinesFromTheStreamAreSortedByWhatIsWrongWithThem)
{
    auto frame = [](const std::string &body) { return "$" + body + "*" + nmea_checksum(body); };
    struct Case {
        std::string line;
        int kind;
    } cases[] = {
        {frame("GNZDA,120000.000,01,03,2026,00,00"), -1},
        {frame("GNZDA,120000.000,01,03,2026,00,00") + "\r", -1},
        {frame("GNGGA,120000.000,4807.0380,N,01131.0020,E,1,08,0.9,545.4,M,46.9,M,,"), -1},
        {"\x13\xff garbage", kNoise},
        {"XXXXXXXXXXXX", kNoise},
        {frame("GPTXT,01,01,02," + std::string(80, 'X')), kOverlong},
        {"$GNZDA,120000.000,01,03,2026,00,00*00", kChecksum},
        {frame("GNGGA,256199.000,4807.0380,N,01131.0020,E,1,08,0.9,545.4,M,46.9,M,,"), kRange},
        {frame("GNGGA,120000.000,4807.0380,N,01131.0020,E,9,99,0.9,545.4,M,46.9,M,,"), kRange},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classify_line(c.line), c.kind) << c.line;
}

// A PHY clock the module has not set yet is shown as such, not as its
// power-up reading's distance to TAI; a small error is never "-0.000".
TEST(StatusLine, UnsetClocksAndSmallErrorsReadAsTheyAre)
{
    Record r;
    r.t = 1772366401;
    r.gps_fix = 1;
    r.time_known = 0;
    r.freqcorr = "-0.0199";
    r.dac_code = 0x7FEB;
    r.osc_error_ppb = -3.25;
    r.phc_error_ns[1] = -1500000000;
    r.sysclock_error_ns = -400;
    r.events = {"clock set -3.000s"};
    EXPECT_EQ(status_line(r),
              "2026-03-01T12:00:01Z fix=1 known=0 freqcorr=-0.0199  dac=0x7FEB osc=    -3.2ppb "
              "phc0=unset      phc1=-1.500s    sys=-400ns  clock set -3.000s");
}

}  // namespace
}  // namespace vx::appliance
