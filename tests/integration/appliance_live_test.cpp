// vxsim in real time with the real gnssd and chronyd in its namespaces:
// twenty seconds of the appliance as a person would start it.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "vxsim_run.h"

namespace {

size_t host_mounts_naming(const std::string &text)
{
    std::ifstream in("/proc/self/mounts");
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        n += line.find(text) != std::string::npos;
    return n;
}

TEST(VxsimLive, GnssdWritesStatusFilesAndChronyTakesSamples)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for mount and IPC namespaces";
    if (!std::filesystem::exists("/usr/sbin/chronyd"))
        GTEST_SKIP() << "chrony is not installed";
    int segment_before = shmget(0x4E545030, 0, 0);

    vxsim_run::Result r = vxsim_run::run({"--live", "--seconds", "20"}, std::chrono::seconds(90));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.report_ok);
    const json::Value &live = r.report["live"];
    EXPECT_TRUE(live["gnssd"].b);
    EXPECT_TRUE(live["chronyd"].b);
    std::set<std::string> files;
    for (const json::Value &f : live["status_files"].a)
        files.insert(f.s);
    for (const char *f : {"numsats.dat", "coords.dat", "altitude.dat"})
        EXPECT_TRUE(files.count(f)) << f << " missing; gnssd said:\n" << r.err;
    EXPECT_GE(live["chrony_samples"].n, 5) << r.out;
    EXPECT_EQ(r.report["problems"].size(), 0u);

    // Nothing left behind on this side of the namespaces.
    EXPECT_EQ(host_mounts_naming("vxsim"), 0u);
    EXPECT_EQ(shmget(0x4E545030, 0, 0) >= 0, segment_before >= 0);
    vxsim_run::remove(r);
}

} // namespace
