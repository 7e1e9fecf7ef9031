// vx_pps under interleavings: the platform device goes away while its
// interrupts and the PHYs' captures are in flight.
#include <cerrno>

#include "fixture.h"

namespace vxtest {
namespace {

class Race : public VxPps {
protected:
    // The edge reaches LPTPM4 channel 2 and raises the capture interrupt.
    static void capture_interrupt(vx::Board &b)
    {
        b.lptpm4().pps_edge(sim::now_ns());
        sim::irq_raise(b.lptpm4_irq());
    }

    // Unbinds the timing device while `event` is due: it comes at some
    // kernel call of the unbind, or of what the unbind waits for. A race
    // this narrow shows in a few seeds out of a hundred.
    void unbind_during(const std::function<void(vx::Board &)> &event)
    {
        for_each_seed(
            [&](vx::Board &b) {
                ASSERT_EQ(load(), 0);
                b.run_for(vx::sec(2));
                sim::at(b.now(), [&b, &event] { event(b); });
                EXPECT_EQ(sim::unbind(&timing_device()->dev), 0);
                EXPECT_FALSE(timing_bound());
                b.run_for(vx::sec(1));
            },
            {}, kSeeds);
    }

    static constexpr int kSeeds = 300;
};

// remove waits for a capture interrupt that read the state before it was
// unpublished, so the handler never reports to a source already gone.
TEST_F(Race, UnbindWaitsForTheCaptureInterrupt)
{
    unbind_during(capture_interrupt);
}

// A PHY capture during unbind either finds the state unpublished or holds
// the hooks until it is done with the mailbox remove frees next.
TEST_F(Race, UnbindWithPhyCapturesInFlight)
{
    unbind_during([](vx::Board &b) {
        b.phy_capture_raw(0, 100, 0);
        b.phy_capture_raw(1, 100, 0);
    });
}

// A phy_delta read while the timing device is unbound finds the state or
// finds none, never the state being freed.
TEST_F(Race, PhyDeltaReadDuringUnbind)
{
    for_each_seed(
        [&](vx::Board &b) {
            ASSERT_EQ(load(), 0);
            b.run_for(vx::sec(2));
            device *dev = &timing_device()->dev;
            sim::at(b.now(),
                    [dev] { sim::spawn("unbind", [dev] { EXPECT_EQ(sim::unbind(dev), 0); }); });
            const sim::SysfsResult r = b.sysfs_read("phy_delta1");
            EXPECT_TRUE(r.rc == -ENODEV || (r.rc > 0 && r.text.ends_with("\n")))
                << r.rc << " " << r.text;
            b.run_for(vx::sec(1));
            EXPECT_FALSE(timing_bound());
        },
        {}, 100);
}

}  // namespace
}  // namespace vxtest
