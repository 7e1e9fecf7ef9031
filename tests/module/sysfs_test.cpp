// vx_pps control and status files in /sys/pps_filter: defaults, formats,
// parsing, the special stores and shows, creation and removal.
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using namespace vxtest;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Creation order.
const std::vector<std::string> kFiles = {
    "k1",           "k2",           "pause",        "gpsfix",        "tai_offset",
    "gpsmode",      "timeknown",    "holdover_time", "holdover_setting", "prv_integ_fp",
    "freqcorr",     "freqcorrdelta", "gps_time_set", "phy_delta1",    "phy_delta2",
    "manualtime",   "ppsled",       "deleth0",      "deleth1",
};

class Sysfs : public VxPps {
protected:
    void SetUp() override
    {
        VxPps::SetUp();
        make();
        ASSERT_EQ(load(), 0);
    }

    std::string show(const std::string &file)
    {
        auto r = board->sysfs_read(file);
        EXPECT_EQ(r.rc, long(r.text.size())) << file;
        return r.text;
    }

    // Writes and expects the whole text to be taken.
    void store(const std::string &file, const std::string &text)
    {
        EXPECT_EQ(board->sysfs_write(file, text), long(text.size())) << file << " <- " << text;
    }

    // A module global that the loop or the UART link would change.
    template <class T> static T &global(const char *name)
    {
        void *p = sim::module_symbol("vx_pps", name);
        EXPECT_NE(p, nullptr) << name;
        return *static_cast<T *>(p);
    }
};

TEST_F(Sysfs, EveryFileShowsItsDefaultAfterLoad)
{
    const std::vector<std::pair<std::string, std::string>> want = {
        {"k1", "200 (134200)\n"},  {"k2", "10000 (6710000)\n"},
        {"pause", "0\n"},          {"gpsfix", "0\n"},
        {"tai_offset", "37\n"},    {"gpsmode", "0\n"},
        {"timeknown", "0\n"},      {"holdover_time", "0\n"},
        {"holdover_setting", "0\n"}, {"prv_integ_fp", "0\n"},
        {"freqcorr", " 0.0000\n"}, {"freqcorrdelta", "none\n"},
        {"gps_time_set", "0\n"},   {"phy_delta1", "0\n"},
        {"phy_delta2", "0\n"},
    };
    for (const auto &[file, text] : want)
        EXPECT_EQ(show(file), text) << file;
}

// Writes in sequence to one file: numbers as the kernel's sscanf reads
// them, text without one leaving the value as it was.
struct ParseCase {
    const char *file;
    const char *text;
    const char *shown;
};
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.file << " <- \"" << c.text << "\""; }

TEST_F(Sysfs, StoresParseANumberAndAlwaysTakeTheWholeWrite)
{
    const ParseCase cases[] = {
        {"k1", "42", "42 (28182)\n"},
        {"k1", "  -7\n", "-7 (-4697)\n"},
        {"k1", "abc", "-7 (-4697)\n"},
        {"k1", "15xyz", "15 (10065)\n"},
        {"k1", "\n", "15 (10065)\n"},
        {"k1", "3200000", "3200000 (2147200000)\n"},  // shown product in 64 bits
        {"k2", "5000", "5000 (3355000)\n"},
        {"k2", "x5000", "5000 (3355000)\n"},
        {"tai_offset", "38\n", "38\n"},
        {"tai_offset", "-", "38\n"},
        {"tai_offset", "-1", "-1\n"},
        {"holdover_setting", "3600", "3600\n"},
        {"holdover_setting", " 12 34", "12\n"},
        {"gpsmode", "3", "3\n"},
        {"gpsmode", "99", "99\n"},
        {"gpsmode", "none", "99\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        store(c.file, c.text);
        EXPECT_EQ(show(c.file), c.shown);
    }
}

TEST_F(Sysfs, FilesWithoutShowOrStoreFailWithEio)
{
    for (const char *f : {"manualtime", "ppsled", "deleth0", "deleth1"})
        EXPECT_EQ(board->sysfs_read(f).rc, -EIO) << f;
    for (const char *f : {"gpsfix", "timeknown", "holdover_time", "gps_time_set", "freqcorr",
                          "freqcorrdelta", "phy_delta1", "phy_delta2"})
        EXPECT_EQ(board->sysfs_write(f, "1\n"), -EIO) << f;
}

TEST_F(Sysfs, DeltaCorrectionsAreStoredAsWritten)
{
    store("deleth0", "-120\n");
    store("deleth1", "250");
    store("deleth1", "oops");
    EXPECT_EQ(global<int>("gDelta_eth0"), -120);
    EXPECT_EQ(global<int>("gDelta_eth1"), 250);
}

// pause takes the lowest bit; any write that leaves the loop running makes
// it re-synchronise.
TEST_F(Sysfs, PauseFreezesOnOddAndResynchronisesOnEven)
{
    struct Step {
        const char *text;
        const char *shown;
        bool resync;
    };
    const Step steps[] = {
        {"3", "1\n", false}, {"2", "0\n", true}, {"0", "0\n", true},
        {"1\n", "1\n", false}, {"junk", "1\n", false}, {"-2", "0\n", true},
        {"junk", "0\n", true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.text);
        global<bool>("initial_calc") = false;  // as after the loop's first capture
        store("pause", s.text);
        EXPECT_EQ(show("pause"), s.shown);
        EXPECT_EQ(global<bool>("initial_calc"), s.resync);
    }
}

TEST_F(Sysfs, GpsmodeRequestsOnlyModesZeroToSix)
{
    const std::pair<const char *, bool> steps[] = {
        {"6", true}, {"7", false}, {"0", true}, {"-1", false}, {"x", false}, {"3", true}, {"x", true},
    };
    for (const auto &[text, pending] : steps) {
        SCOPED_TRACE(text);
        store("gpsmode", text);
        EXPECT_EQ(global<bool>("gSetGPSMode"), pending);
    }
}

// The file shows the running integrator; a write is what the next
// re-synchronisation loads, and the DAC side takes it at once.
TEST_F(Sysfs, PrvIntegFpWriteLoadsTheIntegratorForTheNextCapture)
{
    global<bool>("initial_calc") = false;
    global<int64_t>("prv_integ_fp") = 671000;
    store("prv_integ_fp", "-1342000\n");
    EXPECT_EQ(show("prv_integ_fp"), "671000\n");
    EXPECT_EQ(global<int64_t>("new_prv_integ_fp"), -1342000);
    EXPECT_EQ(global<int64_t>("filtered_integ"), -1342000);
    EXPECT_TRUE(global<bool>("initial_calc"));
    EXPECT_EQ(show("freqcorr").front(), '-');

    // Text without a number re-applies the value last written.
    global<bool>("initial_calc") = false;
    global<int64_t>("filtered_integ") = 5;
    store("prv_integ_fp", "none");
    EXPECT_EQ(global<int64_t>("new_prv_integ_fp"), -1342000);
    EXPECT_EQ(global<int64_t>("filtered_integ"), -1342000);
    EXPECT_TRUE(global<bool>("initial_calc"));
}

TEST_F(Sysfs, FreqcorrShowsSignWholePartAndFourDecimals)
{
    struct Case {
        int64_t filtered;
        int32_t num, dec;
        const char *shown;
    };
    const Case cases[] = {
        {-1342000, 0, -199, "-0.0199\n"},
        {100663296, 1, 5000, " 1.5000\n"},
        {-1, 0, 0, "-0.0000\n"},
        {-2147483648LL, -32, 0, "-32.0000\n"},
        {0, 0, 0, " 0.0000\n"},
    };
    for (const auto &c : cases) {
        global<int64_t>("filtered_integ") = c.filtered;
        global<int32_t>("integ_num") = c.num;
        global<int32_t>("integ_dec") = c.dec;
        EXPECT_EQ(show("freqcorr"), c.shown) << c.filtered;
    }
}

// Mean change per update since the previous read, in 100 x 2^-26; every
// read starts a new interval.
TEST_F(Sysfs, FreqcorrdeltaShowsTheMeanChangeSinceTheLastRead)
{
    struct Case {
        int64_t integ;     // integ_fp at the read
        int32_t updates;   // filt_kount at the read
        const char *shown;
    };
    const Case cases[] = {
        {1342000, 10, "1342\n"},
        {1342000, 0, "none\n"},
        {0, 10, "-1342\n"},
        {-1999, 1, "-19\n"},        // truncated toward zero
        {-1999, 0, "none\n"},
        {-1999 + 6710000, 3, "22366\n"},
        {0, -1, "none\n"},
        // 100 x 42949673 wraps in 32 bits to 4.
        {400, 42949673, "100\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        global<int64_t>("integ_fp") = c.integ;
        global<int32_t>("filt_kount") = c.updates;
        EXPECT_EQ(show("freqcorrdelta"), c.shown);
        EXPECT_EQ(global<int64_t>("integ_fp_old"), c.integ);
        EXPECT_EQ(global<int32_t>("filt_kount"), 0);
    }
    EXPECT_EQ(show("freqcorrdelta"), "none\n");
}

TEST_F(Sysfs, ExitRemovesEveryFileWithGpsTimeSetTenthThenTheDirectory)
{
    ASSERT_EQ(board->unload_vx_pps(), 0);
    std::vector<std::string> want;
    for (const auto &f : kFiles)
        if (f != "gps_time_set")
            want.push_back("pps_filter/" + f);
    want.insert(want.begin() + 9, "pps_filter/gps_time_set");
    want.push_back("pps_filter");
    EXPECT_THAT(sim::sysfs_removals(), ElementsAreArray(want));
    expect_in_order({"All sysfs_remove_file call done", "kobject_put done"});
}

class SysfsCreate : public VxPps, public ::testing::WithParamInterface<int> {};

// One file that cannot be created: its message, the others work, and exit
// removes only those that exist.
TEST_P(SysfsCreate, AFileThatCannotBeCreatedIsLeftOut)
{
    const int n = GetParam();
    const std::vector<std::string> msgs = {
        "k1", "k2", "pause_attr", "gpsfix", "tai_offset", "gpsmode", "timeknown",
        "holdover", "holdover_time", "prvintegfp", "freqcorr", "freqcorrdelta", "gps_time",
        "delta1", "delta2", "manualtime", "ppsled", "delta_eth0", "delta_eth1",
    };
    make();
    sim::fail("sysfs_create_file", n + 1);
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(sim::log_contains("Cannot create sysfs file " + msgs[n] + "......", kInfo));
    EXPECT_EQ(count("Cannot create sysfs file " + msgs[n] + "......"), 1);
    for (int i = 0; i < int(kFiles.size()); i++)
        EXPECT_EQ(sim::sysfs_exists("pps_filter/" + kFiles[i]), i != n) << kFiles[i];
    EXPECT_EQ(sim::sysfs_read("pps_filter/tai_offset").text, n == 4 ? "" : "37\n");
    EXPECT_EQ(board->sysfs_write("deleth1", "5"), n == 18 ? -ENOENT : 1);

    ASSERT_EQ(board->unload_vx_pps(), 0);
    auto removed = sim::sysfs_removals();
    EXPECT_EQ(removed.size(), kFiles.size());
    EXPECT_THAT(removed, ::testing::Not(::testing::Contains("pps_filter/" + kFiles[n])));
    EXPECT_FALSE(sim::sysfs_exists("pps_filter"));
}

INSTANTIATE_TEST_SUITE_P(Files, SysfsCreate, ::testing::Range(0, 19),
                         [](const auto &info) { return kFiles[info.param]; });

} // namespace
