// Reading the line stream source, and the waits between tries.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gnssd.h"

namespace {

// The seconds each sleep asked for; the test's own sleep takes no time.
std::vector<unsigned> slept;
std::function<void()> on_sleep;

}  // namespace

extern "C" unsigned int sleep(unsigned int seconds)
{
    slept.push_back(seconds);
    if (on_sleep)
        on_sleep();
    return 0;
}

namespace {

class Source : public ::testing::Test {
protected:
    void SetUp() override
    {
        slept.clear();
        on_sleep = nullptr;
    }
    void TearDown() override { on_sleep = nullptr; }
};

TEST_F(Source, ReadReturnsTheCountAndTerminatesTheBytes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    nmea_source source{"pipe", unique_fd(fds[0])};
    ASSERT_EQ(write(fds[1], "$GP", 3), 3);

    char buf[8];
    std::memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(nmea_source_read(&source, buf, 1), 1);
    EXPECT_STREQ(buf, "$");
    std::memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(nmea_source_read(&source, buf, 5), 2);
    EXPECT_STREQ(buf, "GP");
    EXPECT_TRUE(slept.empty());
    close(fds[1]);
}

// A writer that closed ends every read at once; each failure waits one
// second so the daemon does not spin.
TEST_F(Source, FailedReadWaitsOneSecond)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    nmea_source source{"pipe", unique_fd(fds[0])};
    close(fds[1]);
    char buf[8];
    for (int i = 1; i <= 2; i++) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(nmea_source_read(&source, buf, 1), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to read from nmea source");
        EXPECT_EQ(slept, std::vector<unsigned>(size_t(i), 1u));
    }

    source.fd.reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(nmea_source_read(&source, buf, 1), -1) << "a read error";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to read from nmea source");
    EXPECT_EQ(slept, std::vector<unsigned>(3, 1u));
}

// Opening retries every second until the source exists, then waits one
// second more; every wait is a whole-second sleep.
TEST_F(Source, OpenRetriesEverySecondUntilTheSourceExists)
{
    char tmpl[] = "/tmp/gnssd-source-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/vx_pps";
    on_sleep = [&] {
        if (slept.size() == 2)
            std::fclose(std::fopen(path.c_str(), "w"));
    };
    nmea_source source{path.c_str(), unique_fd()};
    testing::internal::CaptureStdout();
    nmea_source_open(&source);
    const std::string start = "Starting gnssd: opening port " + path + ".\n";
    const std::string failed = "failed to open nmea source " + path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), start + failed + start + failed + start);
    EXPECT_GE(source.fd.get(), 0);
    EXPECT_EQ(slept, std::vector<unsigned>(3, 1u));
    source.fd.reset();
    std::filesystem::remove_all(tmpl);
}

}  // namespace
