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
        {"a run of 59 s is not a lock", [](long s) { return s % 60 == 0 ? 21.0 : 0.0; }, std::nullopt},
        {"an outlier restarts the run", [](long s) { return s < 100 ? 500.0 : s == 130 ? -30.0 : 1.0; }, 131},
        {"never within", [](long) { return 25.0; }, std::nullopt},
    };
    for (const Case &c : cases) {
        Summary s = summarize(records(400, c.osc));
        EXPECT_EQ(s.time_to_lock_s, c.lock) << c.what;
        EXPECT_EQ(s.osc_rms_ppb.has_value(), c.lock.has_value()) << c.what;
    }
}

TEST(Summary, ErrorsAfterLockAreAbsoluteAndFixAndClockSetsAreCounted)
{
    auto v = records(200, [](long s) { return s <= 50 ? 1000.0 : s % 2 ? 3.0 : -4.0; });
    for (Record &r : v) {
        r.gps_fix = r.s >= 7 ? 1 : 0;
        r.phc_error_ns[0] = r.s <= 50 ? -5000000 : -60;
        r.phc_error_ns[1] = r.s <= 50 ? 0 : (r.s % 2 ? 80 : 0);
    }
    v[9].events = {"clock set -3.000s", "watchdog"};
    v[99].events = {"clock set +1.000s"};
    Summary s = summarize(v);
    EXPECT_EQ(s.time_to_fix_s, 7);
    EXPECT_EQ(s.time_to_lock_s, 51);
    EXPECT_DOUBLE_EQ(*s.osc_max_ppb, 4.0);
    EXPECT_NEAR(*s.osc_rms_ppb, std::sqrt((9.0 + 16.0) / 2), 1e-9);
    EXPECT_DOUBLE_EQ(*s.phc_max_ns[0], 60);
    EXPECT_DOUBLE_EQ(*s.phc_rms_ns[0], 60);
    EXPECT_DOUBLE_EQ(*s.phc_max_ns[1], 80);
    EXPECT_NEAR(*s.phc_rms_ns[1], std::sqrt(80.0 * 80.0 / 2), 1e-9);
    EXPECT_EQ(s.sysclock_sets, 2);
}

} // namespace
} // namespace vx::appliance
