// A LAN8841 PHY clock on the board: the PhyClock model, the driver side in
// lan8841_drv.c, the hooks it calls, and the records tests look at.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "board.h"
#include "lan8841_drv.h"

namespace vx {

class Lan8841 {
public:
    Lan8841(phy_device *phydev, PhyClock &clk, int64_t irq_delay_ns);
    ~Lan8841();
    Lan8841(const Lan8841 &) = delete;
    Lan8841 &operator=(const Lan8841 &) = delete;

    phy_device *phydev() const { return phydev_; }
    ptp_clock_info *info() { return vx_lan8841_info(drv_); }
    int clock_index() const { return vx_lan8841_clock_index(drv_); }

    // Probe with the hooks present: vxpps_attach.
    void attach();
    // Configuration resets the PTP unit, then the hooks arm pin 4 again.
    void config();
    // Removal: vxpps_detach.
    void detach();
    // The driver unbinds, the device staying: the PHY is marked down, the
    // managed releases run (the hooks forget the clock; detach_first: the
    // driver detached before), then the clock state is freed. The object
    // outlives it for handlers already under way.
    void unbind(bool detach_first);

    // The PPS edge reached pin 4; called at edge + capture latency.
    void pps_capture(int64_t edge_ns);
    // A pin-4 capture with given raw register values; false when the pin is
    // not armed. The threaded handler runs after delay_ns.
    bool raw_capture(uint32_t sec32, uint32_t nsec, int64_t edge_ns, int64_t delay_ns);

    void pin(int pin, unsigned *func, unsigned *chan) { vx_lan8841_pin(drv_, pin, func, chan); }
    int drop_op(const char *op) { return vx_lan8841_drop_op(drv_, op); }
    void fail_enable(int err) { enable_err_ = err; }
    const std::vector<PhyEnableRequest> &enable_requests() const { return enables_; }

    const std::vector<PhcOp> &ops() const { return ops_; }
    const std::vector<PhcCapture> &captures() const { return captures_; }
    void clear_records()
    {
        ops_.clear();
        captures_.clear();
        enables_.clear();
    }

private:
    static void set(void *ctx, long long sec, long nsec);
    static void step(void *ctx, long long delta);
    static long long get(void *ctx);
    static int enable(void *ctx, int type, unsigned index, unsigned flags, int on);

    phy_device *phydev_;
    PhyClock &clk_;
    int64_t irq_delay_ns_;
    vx_lan8841 *drv_ = nullptr;
    std::vector<PhcOp> ops_;
    std::vector<PhcCapture> captures_;
    std::vector<PhyEnableRequest> enables_;
    int enable_err_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vx
