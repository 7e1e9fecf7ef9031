/*
 * Joins the PHY clock model to the C driver side. Clock operations come from the driver through
 * the static callbacks, which log each set, step and enable request before acting on it. Captures
 * go the other way: an edge is latched with its channel at once, and a threaded handler later
 * passes it to the driver and the hooks' call chain. Driver state lives from construction until
 * unbind or destruction.
 */
#include "lan8841.h"

namespace vx {

namespace {

template <class Fn> Fn hook(const char *name)
{
    // Looked up afresh on each use, so no pointer into the module is kept across its unloading.
    return reinterpret_cast<Fn>(sim::module_symbol("vxpps", name));
}

}  // namespace

Lan8841::Lan8841(phy_device *phydev, PhyClock &clk, int64_t irq_delay_ns)
    : phydev_(phydev),
      clk_(clk),
      irq_delay_ns_(irq_delay_ns)
{
    // The probe copies this struct, so a local is enough; `this` comes back as ctx in each
    // callback.
    vx_lan8841_clock c{this, set, step, get, enable};
    drv_ = vx_lan8841_probe(phydev, &c);
}

Lan8841::~Lan8841()
{
    vx_lan8841_remove(drv_);
}

// The PHY loads 48 bits of seconds and 30 of nanoseconds as given, with
// no range test: the set is recorded as loaded, so a caller's unnormalised
// time (nanoseconds of 1e9 or more) shows instead of folding into seconds.
void Lan8841::set(void *ctx, long long sec, long nsec)
{
    auto *self = static_cast<Lan8841 *>(ctx);
    int64_t now = sim::now_ns();
    int64_t s = sec & ((int64_t(1) << 48) - 1);
    int64_t ns = nsec & ((int64_t(1) << 30) - 1);
    int64_t value = s * kNsPerSec + ns;
    // Recorded before the model changes, so before_ns is the old reading.
    self->ops_.push_back({now, PhcOpKind::Set, value, self->clk_.time_at(now), s, ns});
    self->clk_.set(value, now);
}

void Lan8841::step(void *ctx, long long delta)
{
    auto *self = static_cast<Lan8841 *>(ctx);
    int64_t now = sim::now_ns();
    self->ops_.push_back({now, PhcOpKind::Step, delta, self->clk_.time_at(now)});
    self->clk_.step(delta, now);
}

long long Lan8841::get(void *ctx)
{
    return static_cast<Lan8841 *>(ctx)->clk_.time_at(sim::now_ns());
}

int Lan8841::enable(void *ctx, int type, unsigned index, unsigned flags, int on)
{
    auto *self = static_cast<Lan8841 *>(ctx);
    self->enables_.push_back({sim::now_ns(), type, index, flags, on, self->enable_err_});
    // A nonzero result makes the driver return before it touches the channel's state.
    return self->enable_err_;
}

void Lan8841::attach()
{
    if (auto fn = hook<vx_attach_fn>("vxpps_attach"))
        fn(phydev_, info());
}

void Lan8841::config()
{
    vx_lan8841_reset_ptp(drv_);
    if (auto fn = hook<vx_phy_fn>("vxpps_rearm"))
        fn(phydev_);
    else
        attach();
}

void Lan8841::detach()
{
    if (auto fn = hook<vx_phy_fn>("vxpps_detach"))
        fn(phydev_);
}

void Lan8841::unbind(bool detach_first)
{
    if (!drv_)
        return;
    // Clearing priv first, under the PHY lock, makes a capture still pending return -ENODEV
    // instead of reaching freed state.
    vx_lan8841_down(drv_);
    if (detach_first)
        detach();
    sim::phy_release(phydev_);
    vx_lan8841_remove(drv_);
    drv_ = nullptr;
}

void Lan8841::pps_capture(int64_t edge_ns)
{
    // The unit latches 32 bits of seconds and 30 bits of nanoseconds.
    int64_t t = clk_.time_at(sim::now_ns());
    // Rounds down so nanoseconds stay non-negative: t = -1 gives s = -1 and 999999999 ns.
    int64_t s = t >= 0 ? t / kNsPerSec : (t - kNsPerSec + 1) / kNsPerSec;
    raw_capture(uint32_t(s), uint32_t(t - s * kNsPerSec), edge_ns, irq_delay_ns_);
}

bool Lan8841::raw_capture(uint32_t sec32, uint32_t nsec, int64_t edge_ns, int64_t delay_ns)
{
    int ch = vx_lan8841_pps_channel(drv_);
    if (ch < 0)
        return false;
    PhcCapture cap{edge_ns, ch, int64_t(int32_t(sec32)), int64_t(nsec), false};
    // Lets a delayed handler notice that this object has been destroyed.
    std::weak_ptr<int> alive = alive_;
    auto handler = [this, alive, cap, sec32]() mutable {
        if (alive.expired())
            return;
        auto chain = hook<vx_call_chain_fn>("vxpps_call_chain");
        int delivered = vx_lan8841_capture(phydev_, cap.channel, sec32, uint32_t(cap.nsec), chain);
        if (delivered < 0)
            return;
        cap.delivered = delivered;
        captures_.push_back(cap);
    };
    if (delay_ns == 0)
        sim::run_threaded_irq(handler, "irq/lan8841");
    else
        sim::after(delay_ns, [handler] { sim::run_threaded_irq(handler, "irq/lan8841"); });
    return true;
}

}  // namespace vx
