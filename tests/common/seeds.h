// One scenario under many interleavings: the seed loop of the race tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "replay.h"
#include "sim.h"

namespace vxtest {

// Failures the running test has reported so far.
inline int failures_so_far()
{
    const ::testing::TestResult *r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); i++)
        n += r->GetTestPartResult(i).failed();
    return n;
}

// For each seed of sim::race_seeds(seeds): setup makes a fresh world, then
// body and teardown run interleaved under the seed. The first seed that adds
// a failure stops the loop and is printed with the command that replays it
// alone; failures from before the loop (another pass of the same test) do
// not stop it.
inline void run_interleaved(int seeds, const std::function<void()> &setup,
                            const std::function<void()> &body,
                            const std::function<void()> &teardown)
{
    for (uint64_t seed : sim::race_seeds(seeds)) {
        const std::string replay = replay_command(seed);
        const int before = failures_so_far();
        setup();
        sim::interleave(seed, replay);
        body();
        teardown();
        sim::interleave_off();
        if (failures_so_far() > before) {
            ADD_FAILURE() << "interleaving seed " << seed << " failed; replay: " << replay;
            return;
        }
    }
}

}  // namespace vxtest
