// Sentence dispatch, the stores, the line buffer and the epoch.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gnssd.h"
#include "ntpshm.h"
#include "test_sentences.h"

using namespace test_sentences;

// Counts the program's C++ heap allocations; the stdio streams of the status
// files come from malloc and are not counted.
static std::atomic<long> cxx_allocations;

// GCC 12 at -O2 takes these malloc/free-backed replacements for a mismatch
// once it inlines them into library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t size)
{
    // Counted before the allocation is tried, so a failed request counts too. The array form below
    // goes through this one, so the counter needs no second increment.
    cxx_allocations++;
    // malloc may return null for zero bytes, while operator new must return a non-null pointer or
    // throw, so a request for 0 asks for 1.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size)
{
    return operator new(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    // The sized forms have to be replaced too: the compiler may pick them for a delete, and memory
    // from the malloc above must go back through free.
    std::free(p);
}
void operator delete[](void *p, size_t) noexcept
{
    std::free(p);
}

namespace {

// Hands one sentence to process_sentence in the layout it gets from here: a writable buffer with
// the text, a newline and a terminating zero, and a length that counts the text alone. "$GPZDA"
// becomes 8 bytes with len 6.
void feed(std::string sentence)
{
    std::vector<char> line(sentence.begin(), sentence.end());
    // Taken before the newline and the zero are appended, so that line[len] is the newline. The
    // stores keep that newline, which is why the tests compare with s + "\n".
    int len = static_cast<int>(line.size());
    line.push_back('\n');
    line.push_back('\0');
    process_sentence(line.data(), len);
}

// Gives each test empty stores. process_sentence works on globals that outlive a test, so SetUp
// clears the GGA text, the parsed frame and the GSV slots, and points the time output at a segment
// owned by the fixture.
class Stores : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(gga_sentence, 0, sizeof(gga_sentence));
        std::memset(&gga_frame, 0, sizeof(gga_frame));
        std::memset(constellations, 0, sizeof(constellations));
        std::memset(&segment, 0, sizeof(segment));
        ntpshm_reset(&segment);
        ntpshm_base = &segment;
    }
    // The segment dies with the fixture object, so the global pointer to it must not survive the
    // test.
    void TearDown() override { ntpshm_base = nullptr; }

    // The epoch writes to the fixed status directory; never touch a real one.
    void require_no_rundata()
    {
        struct stat st;
        if (stat("/var/volatile/rundata", &st) == 0)
            GTEST_SKIP() << "/var/volatile/rundata exists on this machine";
    }

    // Takes the place of the NTP shared memory. It is reset once per test, not per sentence, so
    // its count adds up over the epochs of a test.
    ntp_shm_time segment;
};

TEST_F(Stores, EveryGgaTalkerIsStoredAndEmptiesTheGsvSlots)
{
    for (const char *tag : {"$GPGGA", "$GNGGA", "$GLGGA", "$GAGGA", "$BDGGA"}) {
        SCOPED_TRACE(tag);
        feed(gsv("GP", 1, 1, 1, {{1, 2, 3, 4}}));
        feed(gsv("BD", 1, 1, 1, {{1, 2, 3, 4}}));
        // A marker set by hand. No ZDA is fed here, so nothing merges the slots into the list, and
        // the 7 must still be there after the GGA.
        constellations[GPS].list[0].prn = 7;
        // The tag is six characters, so substr(6) keeps all that follows it and only the talker
        // changes.
        std::string s = std::string(tag) + gga.substr(6);
        feed(s);
        EXPECT_EQ(std::string(gga_sentence), s + "\n");
        for (const constellation_set &c : constellations) {
            EXPECT_EQ(c.count, 0);
            // A zero first byte marks an empty slot; the count alone would not show text left
            // behind.
            EXPECT_EQ(c.sentences[0][0], 0);
        }
        EXPECT_EQ(constellations[GPS].list[0].prn, 7) << "lists stay until the next merge";
    }
}

TEST_F(Stores, GsvGoesToItsConstellationAndTheFifthIsDropped)
{
    struct {
        const char *talker;
        constellation_index index;
    } table[] = {{"GP", GPS}, {"GL", GLONASS}, {"GA", GALILEO}, {"BD", BEIDOU}};
    for (const auto &row : table) {
        SCOPED_TRACE(row.talker);
        // The loop number goes into the text, so the five sentences differ. Sentence 1 must land
        // in slot 0 and sentence 4 in slot 3, while the fifth leaves the count at 4 and overwrites
        // none of them.
        for (int i = 1; i <= 5; i++)
            feed(gsv(row.talker, 5, i, 20, {{i, 0, 0, 0}}));
        const constellation_set &c = constellations[row.index];
        EXPECT_EQ(c.count, 4);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(std::string(c.sentences[i]),
                      gsv(row.talker, 5, i + 1, 20, {{i + 1, 0, 0, 0}}) + "\n");
    }
}

TEST_F(Stores, OtherTalkersAndTextWithoutTagChangeNothing)
{
    // A stored GGA comes first, so that a wrongly accepted sentence shows as a changed or emptied
    // store.
    feed(gga);
    std::string before(gga_sentence);
    // Each text misses in its own way: GB is no known talker for GGA, GSV or ZDA, GN has no GSV
    // constellation, RMC is no handled type, and the last one lacks the dollar.
    for (std::string s : {std::string("$GBGGA") + gga.substr(6), gsv("GN", 1, 1, 1, {{1, 2, 3, 4}}),
                          gsv("GB", 1, 1, 1, {{1, 2, 3, 4}}), std::string("$GBZDA") + zda.substr(6),
                          std::string("$GPRMC,,,"), std::string("GPGGA,no dollar")}) {
        SCOPED_TRACE(s);
        testing::internal::CaptureStdout();
        feed(s);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(std::string(gga_sentence), before);
    for (const constellation_set &c : constellations)
        EXPECT_EQ(c.count, 0);
    EXPECT_EQ(segment.count, 0);
}

TEST_F(Stores, SentenceThatFitsIsStoredWholeAndALongerOneIsDropped)
{
    // The comma and the padding bring the sentence to exactly 127 characters, whatever the length
    // of gga. With its newline that makes 128 stored characters before the terminating zero.
    std::string fits = gga + "," + std::string(127 - gga.size() - 1, 'x');
    ASSERT_EQ(fits.size(), 127u);
    feed(fits);
    EXPECT_EQ(std::string(gga_sentence), fits + "\n");

    // Fed after the GGA that fits, because a stored GGA empties the slots. The count of 1 then
    // survives only if the 128-character GGA is dropped before it touches them.
    feed(gsv("GP", 1, 1, 1, {{1, 2, 3, 4}}));
    feed(fits + "y");
    EXPECT_EQ(std::string(gga_sentence), fits + "\n") << "not cut, not stored";
    EXPECT_EQ(constellations[GPS].count, 1) << "a dropped GGA does not start a new second";

    // The 120 spaces take the GSV past 127 characters, so it must neither raise the count nor
    // leave text in slot 1.
    std::string long_gsv = gsv("GP", 1, 1, 1, {{1, 2, 3, 4}}) + std::string(120, ' ');
    feed(long_gsv);
    EXPECT_EQ(constellations[GPS].count, 1);
    EXPECT_EQ(constellations[GPS].sentences[1][0], 0);
}

TEST_F(Stores, ShorterGgaLeavesNoTailOfTheLongerOne)
{
    feed(gga + ",long,tail,of,fields");
    feed(gga);
    EXPECT_EQ(std::string(gga_sentence), gga + "\n");
    // The newline sits at index gga.size(), so the next byte is the terminator, where the longer
    // sentence had text.
    EXPECT_EQ(gga_sentence[gga.size() + 1], 0);
}

TEST(ZdaColumns, ConvertTheFixedColumns)
{
    // Milliseconds round to the nearest second: .499 keeps 56 and .500 gives 57. There is no carry
    // into the minute, so 235959.600 gives second 60. A sentence cut before the year still yields
    // its other columns, but with year 0 and valid 0.
    struct {
        const char *sentence;
        zda_record want;
    } table[] = {
        {"$GPZDA,123456.000,15,03,2026,00,00*4D\n", {2026, 3, 15, 12, 34, 56, 0, 1}},
        {"$GNZDA,123456.499,15,03,2026,00,00*4D\n", {2026, 3, 15, 12, 34, 56, 0, 1}},
        {"$GNZDA,123456.500,15,03,2026,00,00*4D\n", {2026, 3, 15, 12, 34, 57, 0, 1}},
        {"$GPZDA,235959.600,31,12,2026,00,00*4D\n", {2026, 12, 31, 23, 59, 60, 0, 1}},
        {"$GPZDA,,,,,,*48\n", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"$GPZDA,123456.000,15,03\n", {0, 3, 15, 12, 34, 56, 0, 0}},
        {"$GPZDA,123456.000,15,03,", {0, 3, 15, 12, 34, 56, 0, 0}},
        {"$GPZDA", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.sentence);
        zda_record r = zda_columns(row.sentence);
        EXPECT_EQ(r.year, row.want.year);
        EXPECT_EQ(r.month, row.want.month);
        EXPECT_EQ(r.day, row.want.day);
        EXPECT_EQ(r.hour, row.want.hour);
        EXPECT_EQ(r.minute, row.want.minute);
        EXPECT_EQ(r.second, row.want.second);
        EXPECT_EQ(r.nsec, 0);
        EXPECT_EQ(r.valid, row.want.valid);
    }
}

TEST_F(Stores, EpochParsesTheStoresPrintsAndPostsOneSample)
{
    require_no_rundata();
    feed(gga);
    for (const std::string &s : gps_cycle())
        feed(s);
    testing::internal::CaptureStdout();
    feed(zda);
    // The date is printed month first and without a leading zero, so 15,03,2026 becomes 3/15/2026.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZDA: 3/15/2026 12:34:56\n");

    EXPECT_EQ(gga_frame.latitude.value, 4807038);
    EXPECT_EQ(gga_frame.satellites_tracked, 8);
    EXPECT_STREQ(gga_frame.altitude.text, "545.4");
    EXPECT_EQ(constellations[GPS].list[0].prn, 22);
    EXPECT_EQ(constellations[GPS].list[8].prn, 32);
    EXPECT_EQ(constellations[GPS].count, 3) << "the epoch keeps the slots";
    // A writer of the NTP segment raises count once before and once after it fills in the fields,
    // so one sample adds 2.
    EXPECT_EQ(segment.count, 2) << "one sample";
    EXPECT_EQ(segment.valid, 1);
    // 2026-03-15 12:34:56 UTC in seconds since 1970.
    EXPECT_EQ(segment.clockTimeStampSec, 1773578096);
}

// Everything the loop uses is static or on the stack, with fixed sizes.
TEST_F(Stores, EpochAllocatesNothing)
{
    require_no_rundata();
    feed(gga);
    for (const std::string &s : gps_cycle())
        feed(s);
    feed(gsv("GL", 1, 1, 2, {{65, 10, 20, 30}, {66, 10, 20, 40}}));
    // The buffer is built here and not by feed, whose string and vector would count as allocations
    // of the epoch.
    std::string zda_line = zda + "\n";
    std::vector<char> line(zda_line.begin(), zda_line.end());
    line.push_back('\0');

    testing::internal::CaptureStdout();
    // Read after the capture has started, and the difference is taken before the captured text is
    // fetched, since the test framework may itself allocate in both calls.
    long before = cxx_allocations;
    process_sentence(line.data(), static_cast<int>(zda.size()));
    long made = cxx_allocations - before;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZDA: 3/15/2026 12:34:56\n");
    EXPECT_EQ(made, 0);
    EXPECT_EQ(segment.count, 2);
}

TEST_F(Stores, EveryZdaTalkerClosesAnEpoch)
{
    require_no_rundata();
    int n = 0;
    for (const char *tag : {"$GPZDA", "$GNZDA", "$GLZDA", "$GAZDA", "$BDZDA"}) {
        SCOPED_TRACE(tag);
        testing::internal::CaptureStdout();
        feed(std::string(tag) + zda.substr(6));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZDA: 3/15/2026 12:34:56\n");
        // Each ZDA adds one sample, so count runs 2, 4, 6 and so on up to 10 for the fifth talker.
        EXPECT_EQ(segment.count, 2 * ++n);
    }
}

TEST_F(Stores, EpochPrintsAndPostsTheRoundedSecond)
{
    require_no_rundata();
    // The last row prints second 60 as it stands, while the clock value is already 2027-01-01
    // 00:00:00 UTC, one second after 23:59:59.
    struct {
        const char *zda;
        const char *line;
        int64_t clock;
    } table[] = {
        {"$GPZDA,123456.499,15,03,2026,00,00*4D", "ZDA: 3/15/2026 12:34:56\n", 1773578096},
        {"$GPZDA,123456.500,15,03,2026,00,00*4D", "ZDA: 3/15/2026 12:34:57\n", 1773578097},
        {"$GPZDA,235959.600,31,12,2026,00,00*4D", "ZDA: 12/31/2026 23:59:60\n", 1798761600},
    };
    int n = 0;
    for (const auto &row : table) {
        SCOPED_TRACE(row.zda);
        testing::internal::CaptureStdout();
        feed(row.zda);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
        EXPECT_EQ(segment.count, 2 * ++n);
        EXPECT_EQ(segment.clockTimeStampSec, row.clock);
        // The fraction has gone into the rounded second, so none may be left in the sample.
        EXPECT_EQ(segment.clockTimeStampNSec, 0u);
        EXPECT_EQ(segment.clockTimeStampUSec, 0);
    }
}

// A ZDA that does not convert: no console line, no sample.
TEST_F(Stores, UnconvertedZdaPostsNothingAndPrintsNothing)
{
    require_no_rundata();
    const char *table[] = {
        "$GPZDA,,,,,,*48",
        "$GPZDA,123456.abc,15,03,2026,00,00*4D",  // only the milliseconds
        "$GPZDA,004359.30,12,01,2022,00,00",      // two decimals
        "$GPZDA,004359,12,01,2022,00,00",         // none
    };
    for (const char *zda_line : table) {
        SCOPED_TRACE(zda_line);
        feed(gga);
        testing::internal::CaptureStdout();
        feed(zda_line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Checked in every round without a reset between, so one posted sample would fail this row
        // and the later ones.
        EXPECT_EQ(segment.count, 0);
        EXPECT_EQ(segment.valid, 0);
        EXPECT_EQ(gga_frame.satellites_tracked, 8) << "the epoch still ran";
    }
}

TEST_F(Stores, EpochWithoutGgaLeavesTheFrameZero)
{
    feed(gsv("GL", 1, 1, 2, {{65, 10, 20, 30}, {66, 10, 20, 40}}));
    // Called directly instead of through a ZDA, so only the parse and merge step is tested, with
    // no GGA stored.
    epoch_parse();
    EXPECT_EQ(gga_frame.latitude.scale, 0);
    EXPECT_EQ(gga_frame.satellites_tracked, 0);
    // 66 was sent after 65 but with the larger last value, 40 against 30, and must come out first.
    EXPECT_EQ(constellations[GLONASS].list[0].prn, 66);
    EXPECT_EQ(constellations[GLONASS].list[1].prn, 65);
}

// Feeds bytes and returns the sentences handed over, as process_sentence sees them.
std::vector<std::string> handed_over(const std::string &bytes)
{
    // Static, so it keeps its content between calls and has to be cleared before each use.
    static line_buffer lb;
    line_buffer_clear(&lb);
    std::vector<std::string> out;
    for (char c : bytes)
        if (line_buffer_feed(&lb, c)) {
            // Built from the length, not as a C string, because a line that began without a dollar
            // has a zero as its first byte.
            out.emplace_back(lb.line, static_cast<size_t>(lb.index));
            // The buffer must be cleared after each handed-over line before the next byte goes in.
            // Bytes still waiting for a newline at the end are not returned.
            line_buffer_clear(&lb);
        }
    return out;
}

TEST(LineBuffer, CutsSentencesFromDollarToNewline)
{
    using v = std::vector<std::string>;
    // Position 0 belongs to the dollar. Text without one starts behind a zero byte, so "junk"
    // comes out as 5 bytes that match no tag. A newline right after the dollar does not end the
    // line but becomes part of it.
    struct {
        const char *name;
        std::string bytes;
        v want;
    } table[] = {
        {"two sentences", "$GPGGA,1\n$GPZDA,2\n", v{"$GPGGA,1", "$GPZDA,2"}},
        {"dollar restarts", "$GPGGA,1$GPZDA,2\n", v{"$GPZDA,2"}},
        {"dollar then newline goes on", "$\nGPZDA\n", v{"$\nGPZDA"}},
        {"text before a dollar", "junk\n$GPZDA\n", v{std::string("\0junk", 5), "$GPZDA"}},
        {"no newline yet", "$GPZDA,1", v{}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(handed_over(row.bytes), row.want);
    }
}

TEST(LineBuffer, LongestLineIsHandedOverAndALongerRunDropped)
{
    // The dollar counts towards the limit, so this is LINE_CHARS_MAX characters; the newline that
    // ends the line is not stored.
    std::string longest = "$" + std::string(LINE_CHARS_MAX - 1, 'x');
    EXPECT_EQ(handed_over(longest + "\n"), std::vector<std::string>{longest});

    auto out = handed_over(longest + "yz\n$GPZDA\n");
    // Fatal on a mismatch, as the next lines index both elements.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0][0], '\0') << "the tail of a dropped run matches no tag";
    EXPECT_EQ(out[1], "$GPZDA");

    // The sizes fit a run that is lost LINE_CHARS_MAX characters at a time: of ten times that plus
    // 5, five x remain behind the zero byte.
    std::string huge(10 * LINE_CHARS_MAX + 5, 'x');
    out = handed_over("$" + huge + "\n$GPGGA\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::string("\0xxxxx", 6));
    EXPECT_EQ(out[1], "$GPGGA");
}

}  // namespace
