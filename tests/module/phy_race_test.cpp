// vx_pps under interleavings: a PHY's driver unbinds while the steering
// thread uses its clock.
#include <memory>

#include "fixture.h"

namespace vxtest {
namespace {

class PhyRace : public VxPps {};

// PHY 0's driver unbinds while a manual set has the steering threads set
// both clocks and a capture of PHY 0 comes: the thread sets the clock or
// finds none, never the freed one, and the other PHY is set as ever.
TEST_F(PhyRace, PhyUnboundWhileTheSteeringThreadSetsItsClock)
{
    // The set meets the unbind in a few seeds of a hundred.
    for_each_seed(
        [&](vx::Board &b) {
            ASSERT_EQ(load(), 0);
            b.run_for(vx::sec(2));
            b.clear_records();
            auto rc = std::make_shared<long>(0);
            std::shared_ptr<sim::Task> echo, unbind;
            // Started at one instant, so that they meet.
            sim::at(b.now(), [&] {
                echo = sim::spawn("echo",
                                  [rc] { *rc = sim::sysfs_write("pps_filter/manualtime", "1\n"); });
                unbind = sim::spawn("unbind", [&b] { b.unbind_phy(0); });
                b.phy_capture_raw(0, 100, 0);
            });
            b.run_for(50 * sim::kNsPerMs);
            ASSERT_TRUE(echo && sim::task_done(echo));
            ASSERT_TRUE(unbind && sim::task_done(unbind));
            EXPECT_EQ(*rc, 2);
            ASSERT_EQ(b.phc_ops(1).size(), 1u);
            EXPECT_EQ(b.phc_ops(1)[0].kind, vx::PhcOpKind::Set);
        },
        {}, 300);
}

}  // namespace
}  // namespace vxtest
