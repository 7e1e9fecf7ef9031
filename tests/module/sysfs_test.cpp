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
    "k1",
    "k2",
    "pause",
    "gpsfix",
    "tai_offset",
    "gpsmode",
    "timeknown",
    "holdover_time",
    "holdover_setting",
    "prv_integ_fp",
    "freqcorr",
    "freqcorrdelta",
    "gps_time_set",
    "phy_delta1",
    "phy_delta2",
    "manualtime",
    "ppsled",
    "deleth0",
    "deleth1",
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
};

TEST_F(Sysfs, EveryFileShowsItsDefaultAfterLoad)
{
    const std::vector<std::pair<std::string, std::string>> want = {
        {"k1", "200 (134200)\n"}, {"k2", "10000 (6710000)\n"}, {"pause", "0\n"},
        {"gpsfix", "0\n"},        {"tai_offset", "37\n"},      {"gpsmode", "0\n"},
        {"timeknown", "0\n"},     {"holdover_time", "0\n"},    {"holdover_setting", "0\n"},
        {"prv_integ_fp", "0\n"},  {"freqcorr", " 0.0000\n"},   {"freqcorrdelta", "none\n"},
        {"gps_time_set", "0\n"},  {"phy_delta1", "0\n"},       {"phy_delta2", "0\n"},
    };
    for (const auto &[file, text] : want)
        EXPECT_EQ(show(file), text) << file;
}

// Every file is read and write for owner and group, also those without a
// show or a store (their other direction fails with EIO).
TEST_F(Sysfs, EveryFileHasMode0660)
{
    for (const auto &f : kFiles)
        EXPECT_EQ(sim::sysfs_mode("pps_filter/" + f), 0660) << f;
}

// The status files show the receiver's state as it is: a differential fix
// is 2, not just "a fix".
class SysfsStatus : public VxPps {};

TEST_F(SysfsStatus, ShowTheFixQualityAndTheTimeAsTheyAre)
{
    vx::BoardOptions opt;
    opt.gnss.fix_quality = 2;
    make(opt);
    ASSERT_EQ(load(), 0);
    board->run_for(30 * sim::kNsPerSec);
    EXPECT_EQ(board->sysfs_read("gpsfix").text, "2\n");
    EXPECT_EQ(board->sysfs_read("timeknown").text, "1\n");
    EXPECT_EQ(board->sysfs_read("holdover_time").text, "0\n");
}

// Writes in sequence to one file: numbers as the kernel's sscanf reads
// them, text without one leaving the value as it was.
struct ParseCase {
    const char *file;
    const char *text;
    const char *shown;
};
void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.file << " <- \"" << c.text << "\"";
}

TEST_F(Sysfs, StoresParseANumberAndAlwaysTakeTheWholeWrite)
{
    const ParseCase cases[] = {
        {"k1", "42", "42 (28182)\n"},
        {"k1", "  -7\n", "-7 (-4697)\n"},
        {"k1", "abc", "-7 (-4697)\n"},
        {"k1", "15xyz", "15 (10065)\n"},
        {"k1", "\n", "15 (10065)\n"},
        {"k1", "3200000", "3200000 (2147200000)\n"},  // shown product in 64 bits
        {"k1", "4000000", "4000000 (2684000000)\n"},  // past 2^31
        {"k1", "-4000000", "-4000000 (-2684000000)\n"},
        {"k1", "2147483647", "2147483647 (1440961527137)\n"},
        {"k2", "4000000", "4000000 (2684000000)\n"},
        {"k2", "-2147483648", "-2147483648 (-1440961527808)\n"},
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

// A number that does not fit the file's type is refused whole (where the
// kernel's sscanf would wrap it to some other value) and changes nothing;
// the type's own bounds are taken. Files without a show are read through
// the module's variable.
struct FitCase {
    const char *file;
    const char *text;
    bool taken;
    const char *shown;  // afterwards, taken or not
};
void PrintTo(const FitCase &c, std::ostream *os)
{
    *os << c.file << " <- \"" << c.text << "\"";
}

TEST_F(Sysfs, StoresRefuseANumberThatDoesNotFit)
{
    const FitCase cases[] = {
        {"k1", "2147483647", true, "2147483647 (1440961527137)\n"},
        {"k1", "2147483648", false, "2147483647 (1440961527137)\n"},
        {"k1", "-2147483648", true, "-2147483648 (-1440961527808)\n"},
        {"k1", "-2147483649", false, "-2147483648 (-1440961527808)\n"},
        {"k1", "4294967496", false, "-2147483648 (-1440961527808)\n"},  // wraps to 200
        {"k1", "99999999999999999999", false, "-2147483648 (-1440961527808)\n"},
        {"k1", "  4294967496 tail\n", false, "-2147483648 (-1440961527808)\n"},
        {"k1", "200 tail\n", true, "200 (134200)\n"},
        {"k2", "-4294957296", false, "10000 (6710000)\n"},  // wraps to 10000
        {"tai_offset", "4294967334", false, "37\n"},
        {"holdover_setting", "18446744073709551616", false, "0\n"},
        {"gpsmode", "4294967299", false, "0\n"},  // wraps to 3
        {"pause", "4294967297", false, "0\n"},    // wraps to 1
        {"deleth0", "4294967396", false, "0"},    // wraps to 100
        {"deleth1", "-4294967196", false, "0"},
        {"deleth1", "-2147483648", true, "-2147483648"},
        {"prv_integ_fp", "9223372036854775808", false, "0"},
        {"prv_integ_fp", "1000000000000000000000000000000", false, "0"},
        {"prv_integ_fp", "-9223372036854775809", false, "0"},
        {"prv_integ_fp", "-9223372036854775808", true, "-9223372036854775808"},
    };
    auto value = [this](const std::string &file) {
        auto var = [](const char *name) { return std::to_string(sym<int>(name)); };
        if (file == "deleth0")
            return var("gDelta_eth0");
        if (file == "deleth1")
            return var("gDelta_eth1");
        if (file == "prv_integ_fp")  // the show is the running integrator
            return std::to_string(sym<int64_t>("new_prv_integ_fp"));
        return show(file);
    };
    auto &initial_calc = sym<bool>("initial_calc");
    auto &set_mode = sym<bool>("gSetGPSMode");
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        initial_calc = false;
        const size_t dac = board->dac_frames().size();
        const long rc = board->sysfs_write(c.file, c.text);
        board->run_for(sim::kNsPerMs);
        EXPECT_EQ(value(c.file), c.shown);
        if (c.taken) {
            EXPECT_EQ(rc, long(std::string(c.text).size()));
            continue;
        }
        EXPECT_EQ(rc, -ERANGE);
        EXPECT_FALSE(initial_calc);  // no re-synchronisation either
        EXPECT_FALSE(set_mode);      // no constellation command
        EXPECT_EQ(board->dac_frames().size(), dac);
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

// The loop's files with the loop running on captures the test makes: the
// receiver's own edges are kept out.
class SysfsLoop : public Sysfs {
protected:
    void SetUp() override
    {
        // Not Sysfs::SetUp(): the fault goes in before the module loads.
        VxPps::SetUp();  // NOLINT(bugprone-parent-virtual-call)
        make();
        board->gnss().add_fault({vx::FaultKind::NoPps, 0, INT64_MAX, {}});
        ASSERT_EQ(load(), 0);
        ASSERT_TRUE(timing_bound());
    }

    // Captures one second apart, each count of oscillator ticks after the
    // previous one; the DAC work has run on return.
    void counts(const std::vector<uint32_t> &c)
    {
        for (uint32_t n : c) {
            ASSERT_TRUE(board->lptpm4_capture_raw(c2v_ += n));
            board->run_for(sim::kNsPerMs);
        }
    }

    size_t dac_writes() const { return board->dac_frames().size(); }

    uint32_t c2v_ = 1000;
};

// Mean change per update since the previous read, in 100 x 2^-26, truncated
// toward zero; every read starts a new interval.
TEST_F(SysfsLoop, FreqcorrdeltaShowsTheMeanChangeSinceTheLastRead)
{
    counts({0});  // the reference
    EXPECT_EQ(show("freqcorrdelta"), "none\n");
    counts(std::vector<uint32_t>(10, 24999999));  // +134,200 each
    EXPECT_EQ(show("prv_integ_fp"), "1342000\n");
    EXPECT_EQ(show("freqcorrdelta"), "1342\n");
    EXPECT_EQ(show("freqcorrdelta"), "none\n");
    counts({25000001, 25000002, 25000003});
    EXPECT_EQ(show("freqcorrdelta"), "-2684\n");
    store("k1", "1");  // 671 per count
    counts({25000001});
    EXPECT_EQ(show("freqcorrdelta"), "-6\n");
    counts({25000100});  // dropped: no update
    EXPECT_EQ(show("freqcorrdelta"), "none\n");
}

// The file shows the running integrator; a write is what the next
// re-synchronisation loads, and the DAC takes it at once.
TEST_F(SysfsLoop, PrvIntegFpWriteTakesEffectAtTheNextPulse)
{
    counts({0, 24999995});  // 671,000
    ASSERT_EQ(show("prv_integ_fp"), "671000\n");
    const size_t writes = dac_writes();
    store("prv_integ_fp", "-1342000\n");
    ASSERT_EQ(dac_writes(), writes + 1);
    EXPECT_EQ(board->dac_frames().back().code, 0x7FEB);
    EXPECT_EQ(show("freqcorr"), "-0.0199\n");
    EXPECT_EQ(show("prv_integ_fp"), "671000\n");  // until the next pulse

    counts({25000000});  // re-synchronises only
    EXPECT_EQ(show("prv_integ_fp"), "-1342000\n");
    EXPECT_EQ(dac_writes(), writes + 1);
    counts({25000010});
    EXPECT_EQ(show("prv_integ_fp"), "-2684000\n");

    // Text without a number restores the value written last.
    store("prv_integ_fp", "none");
    counts({25000000});
    EXPECT_EQ(show("prv_integ_fp"), "-1342000\n");

    // The most negative whole part prints its magnitude, not a second sign.
    store("prv_integ_fp", "-144115188075855872");  // -2^57: whole part -2^31
    EXPECT_EQ(show("freqcorr"), "-2147483648.0000\n");
}

// Odd values freeze the loop; even values release it, and any write that
// leaves it running makes the next pulse re-synchronise.
TEST_F(SysfsLoop, PauseFreezesOnOddAndResynchronisesOnEven)
{
    counts({0, 25000010});  // -1,342,000
    store("pause", "3");
    EXPECT_EQ(show("pause"), "1\n");
    const size_t writes = dac_writes();
    counts({25000010, 25000010});
    EXPECT_EQ(dac_writes(), writes);
    EXPECT_EQ(show("prv_integ_fp"), "-1342000\n");

    store("pause", "2");
    EXPECT_EQ(show("pause"), "0\n");
    counts({25000010});  // re-synchronises from 0
    EXPECT_EQ(show("prv_integ_fp"), "0\n");
    EXPECT_EQ(dac_writes(), writes);
    counts({25000010});
    EXPECT_EQ(show("prv_integ_fp"), "-1342000\n");

    store("pause", "0");  // while running
    counts({25000010});
    EXPECT_EQ(show("prv_integ_fp"), "0\n");
    store("pause", "junk");  // unchanged, still running
    counts({25000010});
    EXPECT_EQ(show("prv_integ_fp"), "0\n");
    store("pause", "-1");
    EXPECT_EQ(show("pause"), "1\n");
}

// prv_integ_fp written while the timing device is unbound: its DAC work
// goes only to a workqueue that still exists (the emulation reports one
// queued on a workqueue being or already destroyed), and every write is
// taken whole.
class SysfsRace : public VxPps {};

TEST_F(SysfsRace, PrvIntegFpWriteRacesAnUnbind)
{
    for_each_seed(
        [&](vx::Board &b) {
            ASSERT_EQ(load(), 0);
            b.run_for(2 * sim::kNsPerSec);
            device *dev = &timing_device()->dev;
            auto rcs = std::make_shared<std::vector<long>>();
            auto tasks = std::make_shared<std::vector<std::shared_ptr<sim::Task>>>();
            auto unbind_rc = std::make_shared<int>(1);
            // Started from one task, so that none has run before the unbind.
            auto unbind = sim::spawn("unbind", [=] {
                for (int w = 0; w < 3; w++)
                    tasks->push_back(sim::spawn("echo", [=] {
                        for (int i = 0; i < 3; i++)
                            rcs->push_back(
                                sim::sysfs_write("pps_filter/prv_integ_fp", "-1342000\n"));
                    }));
                *unbind_rc = sim::unbind(dev);
            });
            b.run_for(sim::kNsPerSec);
            ASSERT_TRUE(sim::task_done(unbind));
            EXPECT_EQ(*unbind_rc, 0);
            for (const auto &t : *tasks)
                EXPECT_TRUE(sim::task_done(t));
            EXPECT_EQ(*rcs, std::vector<long>(9, 9));
        },
        {}, 2 * kRaceSeeds);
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
        "k1",         "k2",       "pause_attr",    "gpsfix",     "tai_offset", "gpsmode",
        "timeknown",  "holdover", "holdover_time", "prvintegfp", "freqcorr",   "freqcorrdelta",
        "gps_time",   "delta1",   "delta2",        "manualtime", "ppsled",     "delta_eth0",
        "delta_eth1",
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

}  // namespace
