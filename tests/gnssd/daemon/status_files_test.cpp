// GSV merge and sort, list texts, coordinates and the file replacement.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "status_files.h"
#include "test_sentences.h"

using namespace test_sentences;

namespace {

// Runs the GSV merge on raw sentence lines, checks the texts and coordinates built from such data,
// and tests how a status file is replaced on disk. The merge tests go through merge(), which loads
// the lines into a zeroed constellation_set and returns copies of the resulting list and frames in
// this struct. The coordinate test feeds format_coords through the global gga_frame, so it sets
// that frame before each call and clears it at the end. The file tests each get a temporary
// directory from the fixture.
struct merged {
    sat_entry list[SAT_LIST_SIZE];
    nmea_sentence_gsv frames[GSV_SLOTS];
};

merged merge(const std::vector<std::string> &lines)
{
    constellation_set c{};
    // The index is not checked against the number of sentence slots, so a caller must not pass
    // more lines than the set can hold.
    for (size_t i = 0; i < lines.size(); i++)
        std::snprintf(c.sentences[i], sizeof(c.sentences[i]), "%s\n", lines[i].c_str());
    gsv_merge_constellation(static_cast<int32_t>(lines.size()), c.sentences, c.frames, c.list);
    merged m;
    std::memcpy(m.list, c.list, sizeof(m.list));
    std::memcpy(m.frames, c.frames, sizeof(m.frames));
    return m;
}

std::vector<int> prns(const merged &m)
{
    std::vector<int> v;
    // Unused positions are included as 0, so comparing the vector also checks the tail of the
    // list.
    for (const sat_entry &e : m.list)
        v.push_back(e.prn);
    return v;
}

// Four satellites of a line, numbered base+1.. with the given SNRs.
std::vector<sat> four(int base, int s0, int s1, int s2, int s3)
{
    return {{base + 1, 10, 100, s0},
            {base + 2, 20, 200, s1},
            {base + 3, 30, 300, s2},
            {base + 4, 40, 40, s3}};
}

TEST(GsvMerge, ListFollowsStorageOrderAndSortsByFallingSnr)
{
    using v = std::vector<int>;
    // Position follows storage order, not message number. With message 2 stored first and a total
    // of 6, its slots give 5, 6, 0, 0 and the next line adds only 1 and 2; sorted by SNR that is
    // 6, 5, 2, 1, and 3 and 4 do not appear. In the mixed cycle the first total of 8 limits the
    // sort, so 9 to 12 stay behind weaker satellites. The sort does not keep the order of equal
    // SNRs, and numbers keep their low 8 bits: 300 - 256 = 44.
    struct {
        const char *name;
        std::vector<std::string> lines;
        v want;
    } table[] = {
        {"cycle of 3 with 9 satellites",
         {gsv("GP", 3, 1, 9, four(0, 10, 20, 30, 40)), gsv("GP", 3, 2, 9, four(4, 15, 25, 35, 45)),
          gsv("GP", 3, 3, 9, {{9, 1, 1, 50}})},
         v{9, 8, 4, 7, 3, 6, 2, 5, 1, 0, 0, 0}},
        {"12 satellites fill every position",
         {gsv("GP", 3, 1, 12, four(0, 1, 2, 3, 4)), gsv("GP", 3, 2, 12, four(4, 5, 6, 7, 8)),
          gsv("GP", 3, 3, 12, four(8, 9, 10, 11, 12))},
         v{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"14 satellites keep the 12 strongest",
         {gsv("GP", 4, 1, 14, four(0, 1, 2, 3, 4)), gsv("GP", 4, 2, 14, four(4, 5, 6, 7, 8)),
          gsv("GP", 4, 3, 14, four(8, 9, 10, 11, 12)), gsv("GP", 4, 4, 14, four(12, 13, 14, 0, 0))},
         v{14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
        {"damaged total of 99 sorts only what is held",
         {gsv("GP", 2, 1, 99, four(0, 5, 6, 7, 8)), gsv("GP", 2, 2, 99, four(4, 1, 2, 3, 4))},
         v{4, 3, 2, 1, 8, 7, 6, 5, 0, 0, 0, 0}},
        {"mixed cycle sorts only the first line's total",
         {gsv("GP", 2, 1, 8, four(0, 1, 2, 3, 4)), gsv("GP", 3, 2, 12, four(4, 5, 6, 7, 8)),
          gsv("GP", 3, 3, 12, four(8, 50, 60, 70, 80))},
         v{8, 7, 6, 5, 4, 3, 2, 1, 9, 10, 11, 12}},
        {"first stored line is message 2",
         {gsv("GP", 2, 2, 6, {{5, 1, 1, 10}, {6, 1, 1, 20}}),
          gsv("GP", 2, 1, 6, four(0, 1, 2, 3, 4))},
         v{6, 5, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"equal ratios: a, b, c with 20, 20, 30 end as c, b, a",
         {gsv("GP", 1, 1, 3, {{1, 0, 0, 20}, {2, 0, 0, 20}, {3, 0, 0, 30}})},
         v{3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"30, 20, 20 stay in place",
         {gsv("GP", 1, 1, 3, {{1, 0, 0, 30}, {2, 0, 0, 20}, {3, 0, 0, 20}})},
         v{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"satellite 300 is listed as 44",
         {gsv("GP", 1, 1, 1, {{300, 0, 0, 20}})},
         v{44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no satellites in view leaves the list zero",
         {gsv("GP", 1, 1, 0, {})},
         v{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // Output of the merge is swallowed without being checked. The capture must end before the
        // next row, since GoogleTest allows one stdout capture at a time.
        testing::internal::CaptureStdout();
        merged m = merge(row.lines);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(prns(m), row.want);
    }
}

TEST(GsvMerge, EntriesCarryAllFieldsAndFramesAreKept)
{
    merged m =
        merge({gsv("GL", 2, 1, 5, four(64, 11, 22, 33, 44)), gsv("GL", 2, 2, 5, {{70, 5, 6, 7}})});
    EXPECT_EQ(m.list[0].prn, 68);
    EXPECT_EQ(m.list[0].elevation, 40);
    EXPECT_EQ(m.list[0].azimuth, 40);
    EXPECT_EQ(m.list[0].snr, 44);
    // Satellite 70 has SNR 7, below the 11 to 44 of the first line, so it comes last of the five.
    EXPECT_EQ(m.list[4].prn, 70);
    EXPECT_EQ(m.list[4].snr, 7);
    EXPECT_EQ(m.frames[0].msg_nr, 1);
    EXPECT_EQ(m.frames[1].msg_nr, 2);
    EXPECT_EQ(m.frames[1].total_sats, 5);
}

TEST(SatLists, TextsHoldTwelveItemsInListOrder)
{
    // The last line of the cycle has an empty SNR for satellite 32. It reads as 0, so 32 is ninth
    // and its 0 looks just like the padding after it.
    merged m = merge(gps_cycle());
    EXPECT_STREQ(sat_list_text(m.list, sat_field::prn).data(),
                 " 22  24  10  15  18  21  26  29  32   0   0   0 ");
    EXPECT_STREQ(sat_list_text(m.list, sat_field::snr).data(),
                 " 45  43  40  38  33  30  21  17   0   0   0   0 ");

    sat_entry wide[SAT_LIST_SIZE]{};
    wide[0].snr = -2147483647 - 1;
    wide[1].snr = 1000;
    std::string text = sat_list_text(wide, sat_field::snr).data();
    EXPECT_EQ(text.substr(0, 17), "-2147483648 1000 ") << "never cut";
    // The two wide items take 12 and 5 characters with their spaces, and the ten zeros take 4
    // each.
    EXPECT_EQ(text.size(), 17u + 10 * 4);
}

TEST(Coordinates, DecimalDegreesFromDegreesAndMinutes)
{
    // The digits are degrees times 100 plus minutes, and minutes are divided by 60 and cut, not
    // rounded: 01131.000 is 11 degrees and 31 / 60 = 0.5166, giving 11.516. The scale sets the
    // number of decimals. Minutes of 60 or more are not carried into the degrees, so 6000 at scale
    // 100 prints 0.100. The sign survives zero degrees, as in -0.500.
    struct {
        int32_t lat, lat_scale, lon, lon_scale;
        const char *want;
    } table[] = {
        {4807038, 1000, 1131000, 1000, "48.117,11.516"},
        {-4807038, 1000, -1131000, 1000, "-48.117,-11.516"},
        {4800480, 1000, 1100060, 1000, "48.008,11.001"},
        {-30000, 1000, -30000, 1000, "-0.500,-0.500"},
        {-130000, 1000, -130000, 1000, "-1.500,-1.500"},
        {24470949, 10000, 121005000, 10000, "24.7849,121.0083"},
        {0, 0, 0, 0, "0.0,0.0"},
        {4807, 1, 1131, 1, "48.0,11.0"},
        {-2147483647, 10, 6000, 100, "-2147483.10,0.100"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.want);
        gga_frame = {};
        gga_frame.latitude.value = row.lat;
        gga_frame.latitude.scale = row.lat_scale;
        gga_frame.longitude.value = row.lon;
        gga_frame.longitude.scale = row.lon_scale;
        char text[64];
        // Leaves no zero byte in the buffer, so the comparison depends on format_coords ending the
        // text itself.
        std::memset(text, 'z', sizeof(text));
        format_coords(text);
        EXPECT_STREQ(text, row.want);
    }
    gga_frame = {};
}

class StatusFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/gnssd-status-XXXXXX";
        // mkdtemp writes the final name into its argument, which is why the template is a local
        // array and not a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/numsats.dat";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string content(const std::string &p)
    {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir, path;
};

TEST_F(StatusFile, ReplacesTheFileAndLeavesNoTemporary)
{
    ASSERT_EQ(status_file_write(path.c_str(), "12"), 0);
    EXPECT_EQ(content(path), "12");
    ASSERT_EQ(status_file_write(path.c_str(), "7"), 0);
    EXPECT_EQ(content(path), "7");
    ASSERT_EQ(status_file_write(path.c_str(), ""), 0);
    EXPECT_EQ(content(path), "");
    // content() also returns an empty string for a missing file; the single directory entry shows
    // that the empty write left a file and nothing beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A reader that opened the file before an update keeps the whole old text,
// which an in-place truncation would have emptied under it.
TEST_F(StatusFile, ReaderOfTheOldFileNeverSeesItEmptied)
{
    ASSERT_EQ(status_file_write(path.c_str(), "48.117,11.516"), 0);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The open descriptor stays tied to the old file after the name is given to the new one.
    ASSERT_EQ(status_file_write(path.c_str(), "-0.500,-0.500"), 0);
    char buf[64] = {};
    ASSERT_EQ(read(fd, buf, sizeof(buf) - 1), 13);
    close(fd);
    EXPECT_STREQ(buf, "48.117,11.516");
    EXPECT_EQ(content(path), "-0.500,-0.500");
}

// The final rename fails (a directory holds the name): the temporary goes.
TEST_F(StatusFile, FailedWriteLeavesNoTemporary)
{
    std::filesystem::create_directories(path + "/in-the-way");
    EXPECT_EQ(status_file_write(path.c_str(), "8"), -1);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(StatusFile, MissingDirectoryIsSkipped)
{
    std::string missing = dir + "/rundata/numsats.dat";
    EXPECT_EQ(status_file_write(missing.c_str(), "8"), -1);
    // The writer must fail without creating the parent directory.
    EXPECT_FALSE(std::filesystem::exists(dir + "/rundata"));
}

}  // namespace
