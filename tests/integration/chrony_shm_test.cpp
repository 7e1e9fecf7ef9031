// A real chronyd reads gnssd's samples through the SHM 0 reference clock.
// chronyd runs with -x, so it never touches the host clock, with its own
// configuration and directories and no network, in the same private IPC
// namespace as gnssd.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "sandbox.h"
#include "test_sentences.h"

using namespace std::chrono_literals;

namespace {

constexpr auto feed_time = 60s;
// Each second's sentences leave 100 ms after the second they name begins.
constexpr auto send_delay = 100ms;

class ChronyShm : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox::enter(&why))
            GTEST_SKIP() << why;
        entered = true;
        if (!std::filesystem::exists(CHRONYD) || !std::filesystem::exists(CHRONYC))
            GTEST_SKIP() << "chrony is not installed";
        char tmpl[] = "/tmp/gnssd-chrony-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir + "/chrony.conf")
            << "refclock SHM 0 refid GNSS poll 2 dpoll 0 precision 1e-3\n"
            << "log refclocks\n"
            << "logdir " << dir << "\n"
            << "pidfile " << dir << "/chronyd.pid\n"
            << "bindcmdaddress " << dir << "/chronyd.sock\n"
            << "cmdport 0\n"
            << "port 0\n";
    }
    void TearDown() override
    {
        if (writer >= 0)
            close(writer);
        chronyd.terminate(3s);
        gnssd.stop();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
        if (entered)
            sandbox::leave();
    }

    void send(const std::string &text) { ASSERT_TRUE(sandbox::write_all(writer, text + "\n")); }

    // Sends one second's sentences, with the ZDA time of the second now running.
    void send_second()
    {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        tm utc;
        gmtime_r(&now.tv_sec, &utc);
        char zda[64];
        std::snprintf(zda, sizeof(zda), "$GPZDA,%02d%02d%02d.000,%02d,%02d,%04d,00,00*00",
                      utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_mday, utc.tm_mon + 1,
                      utc.tm_year + 1900);
        send(test_sentences::gga);
        for (const std::string &s : test_sentences::gps_cycle())
            send(s);
        send(zda);
    }

    static void sleep_until_next_second_plus(std::chrono::milliseconds delay)
    {
        auto now = std::chrono::system_clock::now();
        auto next = std::chrono::ceil<std::chrono::seconds>(now);
        std::this_thread::sleep_until(next + delay);
    }

    std::string chronyc(const char *command)
    {
        sandbox::process p;
        const std::string sock = dir + "/chronyd.sock";
        const char *argv[] = {CHRONYC, "-n", "-h", sock.c_str(), command, nullptr};
        int status = -1;
        if (!p.start(CHRONYC, argv) || !p.wait_exit(10s, &status))
            return "";
        return p.out();
    }

    std::string dir;
    sandbox::process gnssd, chronyd;
    int writer = -1;
    bool entered = false;
};

// The raw offsets of the refclocks log: lines whose DP column is a number.
std::vector<double> raw_samples(const std::string &log)
{
    std::vector<double> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string date, time, refid, dp, leap, pulse, raw;
        if (!(f >> date >> time >> refid >> dp >> leap >> pulse >> raw))
            continue;
        if (refid != "GNSS" || dp == "-")
            continue;
        out.push_back(std::strtod(raw.c_str(), nullptr));
    }
    return out;
}

TEST_F(ChronyShm, ChronydTakesTheSamplesAndSelectsTheClock)
{
    sandbox::make_stream_fifo();
    const char *gnssd_argv[] = {GNSSD_PATH, nullptr};
    ASSERT_TRUE(gnssd.start(GNSSD_PATH, gnssd_argv));
    writer = sandbox::open_stream_writer(5s);
    ASSERT_GE(writer, 0) << gnssd.out();

    const std::string conf = dir + "/chrony.conf";
    const char *chronyd_argv[] = {CHRONYD, "-x", "-d", "-u", "root", "-f", conf.c_str(), nullptr};
    ASSERT_TRUE(chronyd.start(CHRONYD, chronyd_argv));

    auto end = std::chrono::steady_clock::now() + feed_time;
    while (std::chrono::steady_clock::now() < end) {
        sleep_until_next_second_plus(send_delay);
        send_second();
        gnssd.drain(0ms);
        chronyd.drain(0ms);
    }
    std::string sources = chronyc("sources");
    chronyd.terminate(3s);

    SCOPED_TRACE("chronyd:\n" + chronyd.err() + chronyd.out());
    EXPECT_NE(sources.find("#* GNSS"), std::string::npos) << sources;

    auto samples = raw_samples(sandbox::read_file(dir + "/refclocks.log"));
    // One sample a second; the first ones include the lines queued while
    // gnssd waited after its open.
    ASSERT_GE(samples.size(), 45u);
    std::vector<double> offsets;
    for (size_t i = 5; i < samples.size(); i++)
        offsets.push_back(samples[i]);
    // The clock stamp is the second that the ZDA names, the receive stamp the
    // moment gnssd processed it, just after it was sent 100 ms into that
    // second: the offset is a little below -0.1 s, never above. A wrong
    // second would put it near +0.9 or -1.1 s.
    for (double offset : offsets) {
        EXPECT_LE(offset, -0.1);
        EXPECT_GE(offset, -0.5);
    }
    std::sort(offsets.begin(), offsets.end());
    double median = offsets[offsets.size() / 2];
    EXPECT_GE(median, -0.15);
}

}  // namespace
