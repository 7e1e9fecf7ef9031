// I2C, PHY devices, PTP clocks and LinuxPPS.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Emulates the kernel's I2C, PHY, PTP clock and PPS calls on one shared BusState, reached through
// B(). Board models and tests use the functions in namespace sim to add adapters and PHYs and to
// read PPS state back, while kernel modules call the extern "C" functions, which search the same
// lists. A registering call such as ptp_clock_register allocates a record, lists it and tracks it
// under the calling module. The matching release finds the record by address, untracks and deletes
// it, and reports a violation when it is no longer listed.
struct ptp_clock {
    ptp_clock_info *info;
    int index;
    simk::Module *owner;
};

namespace simk {

// Allocated on first use and never deleted, so the state stays valid while static objects are
// destroyed at process exit.
BusState &B()
{
    static auto *b = new BusState;
    return *b;
}

namespace {

// Runs the queued functions one after another and sleeps while there are none. exit_req is looked
// at only between functions, so one in progress finishes first, and those still queued at that
// point are not run.
void runner_loop(Runner *r, Ctx *me)
{
    for (;;) {
        if (me->exit_req)
            return;
        if (r->q.empty()) {
            sleep_ctx(-1, false, "threaded irq idle");
            continue;
        }
        // Taken off the queue before it runs: fn may sleep, and work queued meanwhile simply lines
        // up behind it.
        auto fn = std::move(r->q.front());
        r->q.pop_front();
        fn();
        check_balance(&me->exec, me->name);
    }
}

}  // namespace

// Deletes the records directly, without the unregister calls, so pointers handed out earlier are
// dead afterwards. The counters restart at 0, which makes names and indices repeat from one run to
// the next.
void reset_bus()
{
    BusState &b = B();
    b.adapters.clear();
    for (Client *c : b.clients)
        delete c;
    b.clients.clear();
    for (Port *p : b.ports)
        delete p;
    b.ports.clear();
    for (Phy *p : b.phys)
        delete p;
    b.phys.clear();
    b.next_mdio = 0;
    for (ptp_clock *c : b.clocks)
        delete c;
    b.clocks.clear();
    b.next_ptp = 0;
    for (pps_device *p : b.pps)
        delete p;
    b.pps.clear();
    b.next_pps = 0;
    b.pps_events.clear();
    // The body of a runner context holds a pointer into this map, so those contexts must not run
    // again once it is cleared.
    b.runners.clear();
}

// Detaches serdev clients whose ops table lies inside the departing module, since sd.ops would
// otherwise point into memory that goes away with it.
void module_gone_bus(Module *m)
{
    for (Port *p : B().ports)
        if (p->sd.ops && in_module(p->sd.ops, m)) {
            port_close(p);
            p->sd.ops = nullptr;
        }
}

}  // namespace simk

using namespace simk;

namespace sim {

// The returned pointer refers to a member of the heap object the map owns, so it stays valid while
// other adapters are added. Adding the same nr again replaces the earlier adapter and ends its
// pointer.
i2c_adapter *i2c_add_adapter(int nr, I2cXfer xfer)
{
    ensure_main();
    auto a = std::make_unique<Adapter>();
    a->adap.nr = nr;
    std::snprintf(a->adap.name, sizeof(a->adap.name), "i2c-%d", nr);
    a->xfer = std::move(xfer);
    i2c_adapter *p = &a->adap;
    B().adapters[nr] = std::move(a);
    return p;
}

phy_device *phy_add(OfNode &node, int mdio_addr)
{
    Api api;
    auto *p = new Phy;
    // The bus number rises with each PHY, so two PHYs at address 1 still get different names:
    // mdio0:01, then mdio1:01.
    p->name = kformat("mdio%d:%02x", B().next_mdio++, mdio_addr);
    p->phy.mdio.addr = mdio_addr;
    p->phy.mdio.dev.of_node = node.dn();
    __vx_mutex_init(&p->phy.lock, "phydev->lock");
    B().phys.push_back(p);
    dev_register(&p->phy.mdio.dev, Bus::Mdio, p->name, false);
    // Comes after the PHY is listed, so a driver that deferred for want of it can now find it with
    // of_phy_find_device.
    trigger_deferred();
    return &p->phy;
}

void phy_remove(phy_device *phydev)
{
    Api api;
    auto &v = B().phys;
    auto it = std::find_if(v.begin(), v.end(), [phydev](Phy *p) { return &p->phy == phydev; });
    if (it == v.end())
        return;
    // A reference still held is reported, but the removal goes ahead, so the holder's pointer is
    // dead afterwards.
    if (ref_count(&phydev->mdio.dev))
        violation(std::string("phy_remove(") + (*it)->name + "): device still referenced");
    dev_unregister(&phydev->mdio.dev);
    delete *it;
    v.erase(it);
}

void phy_release(phy_device *phydev)
{
    Api api;
    if (Dev *d = dev_of(&phydev->mdio.dev))
        devres_release_all(d);
}

// Each name has one context, started on first use and then reused. Functions given under the same
// name therefore run in order and never overlap.
void run_threaded_irq(std::function<void()> fn, const std::string &name)
{
    Api api;
    Runner &r = B().runners[name];
    if (!r.ctx) {
        // The context outlives this call, so its body keeps a pointer to the map entry, not to the
        // local reference.
        Runner *rp = &r;
        Ctx *c = new_ctx(name, Kind::IrqThread, nullptr);
        c->service = true;
        c->body = [rp, c] { runner_loop(rp, c); };
        r.ctx = c;
        start_ctx(c);
    }
    // Queued before the wake-up; a runner woken with an empty queue would go back to sleep.
    r.q.push_back(std::move(fn));
    wake(r.ctx);
}

// Returns a snapshot. default_params is read from params.mode, which pps_register_source fills
// from its argument.
std::optional<PpsSource> pps_source(const std::string &name)
{
    for (pps_device *p : B().pps)
        if (name == p->info.name)
            return PpsSource{std::string(p->info.name, strnlen(p->info.name, sizeof(p->info.name))),
                             std::string(p->info.path, strnlen(p->info.path, sizeof(p->info.path))),
                             p->info.mode,
                             p->params.mode,
                             p->info.echo != nullptr,
                             p->info.dev ? dev_name(p->info.dev) : ""};
    return std::nullopt;
}

std::vector<PpsEvent> pps_events()
{
    return B().pps_events;
}
void pps_events_clear()
{
    B().pps_events.clear();
}

bool pps_source_registered(const std::string &name)
{
    for (pps_device *p : B().pps)
        if (name == p->info.name)
            return true;
    return false;
}

}  // namespace sim

extern "C" {

// ---- I2C ----
struct i2c_adapter *i2c_get_adapter(int nr)
{
    // The injected error code is dropped, because this call reports failure only as a null
    // pointer.
    if (should_fail("i2c_get_adapter", -ENODEV))
        return nullptr;
    auto it = B().adapters.find(nr);
    if (it == B().adapters.end())
        return nullptr;
    ref_get(&it->second->adap, "i2c_get_adapter " + std::to_string(nr), module_at(VX_CALLER));
    return &it->second->adap;
}

void i2c_put_adapter(struct i2c_adapter *adap)
{
    if (!adap)
        return;
    if (!ref_put(adap, module_at(VX_CALLER)))
        violation("i2c_put_adapter(" + std::to_string(adap->nr) + "): reference released twice");
}

struct i2c_client *i2c_new_client_device(struct i2c_adapter *adap,
                                         struct i2c_board_info const *info)
{
    if (int err = should_fail("i2c_new_client_device", -ENOMEM))
        return static_cast<i2c_client *>(ERR_PTR(err));
    if (!adap || !info)
        return static_cast<i2c_client *>(ERR_PTR(-EINVAL));
    // The adapter is found by comparing addresses, so an unknown pointer gives -ENODEV without
    // being dereferenced.
    Adapter *a = nullptr;
    for (auto &[nr, ad] : B().adapters)
        if (&ad->adap == adap)
            a = ad.get();
    if (!a)
        return static_cast<i2c_client *>(ERR_PTR(-ENODEV));
    // An adapter takes one client per address; i2c_unregister_device frees the address again. No
    // message is sent here, so success does not show that a chip answers.
    if (a->used.count(info->addr))
        return static_cast<i2c_client *>(ERR_PTR(-EBUSY));
    a->used.insert(info->addr);
    auto *c = new Client;
    c->client.addr = info->addr;
    c->client.flags = info->flags;
    std::snprintf(c->client.name, sizeof(c->client.name), "%s", info->type);
    c->client.adapter = adap;
    c->client.irq = info->irq;
    c->client.dev.of_node = info->of_node;
    c->client.dev.platform_data = info->platform_data;
    // Adapter 1 with address 0x50 gives "1-0050".
    c->name = kformat("%d-%04x", adap->nr, info->addr);
    B().clients.push_back(c);
    dev_register(&c->client.dev, Bus::I2c, c->name, false);
    track(Cat::I2cClient, c, "i2c_new_client_device " + c->name, module_at(VX_CALLER));
    return &c->client;
}

void i2c_unregister_device(struct i2c_client *client)
{
    // Null and error pointers are accepted, so the result of a failed i2c_new_client_device may be
    // passed in.
    if (IS_ERR_OR_NULL(client))
        return;
    auto &v = B().clients;
    auto it =
        std::find_if(v.begin(), v.end(), [client](Client *c) { return &c->client == client; });
    if (it == v.end()) {
        violation("i2c_unregister_device: client unregistered twice");
        return;
    }
    // Must come before the delete below, as it reads the adapter and address from the client.
    for (auto &[nr, ad] : B().adapters)
        if (&ad->adap == client->adapter)
            ad->used.erase(client->addr);
    dev_unregister(&client->dev);
    untrack(Cat::I2cClient, *it);
    delete *it;
    v.erase(it);
}

int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
    kcall();
    if (atomic_context("i2c_transfer"))
        return -EINVAL;
    if (int err = should_fail("i2c_transfer", -EIO))
        return err;
    Adapter *a = nullptr;
    for (auto &[nr, ad] : B().adapters)
        if (&ad->adap == adap)
            a = ad.get();
    if (!a)
        return -ENODEV;
    // Messages go out one at a time and the first error ends the transfer, although the model has
    // already seen the earlier ones. An adapter without an xfer function answers -ENXIO.
    for (int i = 0; i < num; i++) {
        BoardCall bc;
        int r = a->xfer ? a->xfer(msgs[i].addr, msgs[i].flags, msgs[i].buf, msgs[i].len) : -ENXIO;
        if (r < 0)
            return r;
    }
    return num;
}

int i2c_transfer_buffer_flags(const struct i2c_client *client, char *buf, int count, u16 flags)
{
    struct i2c_msg msg = {client->addr, u16(flags | (client->flags & I2C_M_TEN)), u16(count),
                          reinterpret_cast<u8 *>(buf)};
    int ret = i2c_transfer(client->adapter, &msg, 1);
    // i2c_transfer counts messages while this call counts bytes: an 8-byte read that succeeds
    // returns 8, not 1.
    return ret == 1 ? count : ret;
}

// ---- PHY devices ----
struct phy_device *of_phy_find_device(struct device_node *phy_np)
{
    if (!phy_np)
        return nullptr;
    for (Phy *p : B().phys)
        if (p->phy.mdio.dev.of_node == phy_np) {
            // The caller has to drop this device reference before phy_remove, which reports one
            // that is left.
            ref_get(&p->phy.mdio.dev, "device reference to " + p->name + " (of_phy_find_device)",
                    module_at(VX_CALLER));
            return &p->phy;
        }
    return nullptr;
}

// ---- PTP clocks ----
struct ptp_clock *ptp_clock_register(struct ptp_clock_info *info, struct device *parent)
{
    (void)parent;
    if (int err = should_fail("ptp_clock_register", -ENOMEM))
        return static_cast<ptp_clock *>(ERR_PTR(err));
    // info is kept by pointer, so it must outlive the clock. Indices are not reused after an
    // unregister, only after a reset.
    auto *c = new ptp_clock{info, B().next_ptp++, module_at(VX_CALLER)};
    B().clocks.push_back(c);
    track(Cat::Ptp, c, std::string("ptp_clock_register ") + info->name, c->owner);
    return c;
}

int ptp_clock_unregister(struct ptp_clock *ptp)
{
    auto &v = B().clocks;
    auto it = std::find(v.begin(), v.end(), ptp);
    if (it == v.end()) {
        violation("ptp_clock_unregister: clock unregistered twice");
        return 0;
    }
    v.erase(it);
    untrack(Cat::Ptp, ptp);
    delete ptp;
    return 0;
}

void ptp_clock_event(struct ptp_clock *ptp, struct ptp_clock_event *event)
{
    (void)ptp;
    (void)event;
}

int ptp_clock_index(struct ptp_clock *ptp)
{
    return ptp->index;
}

// ---- LinuxPPS ----
struct pps_device *pps_register_source(struct pps_source_info *info, int default_params)
{
    if (int err = should_fail("pps_register_source", -ENOMEM))
        return static_cast<pps_device *>(ERR_PTR(err));
    // A source has to name at least one timestamp format, and below, echo bits are accepted only
    // together with an echo function.
    if ((info->mode & (PPS_TSFMT_TSPEC | PPS_TSFMT_NTPFP)) == 0) {
        log_line(LOGLEVEL_ERR, std::string("pps: ") + info->name + ": unspecified time format\n",
                 false);
        return static_cast<pps_device *>(ERR_PTR(-EINVAL));
    }
    if ((info->mode & (PPS_ECHOASSERT | PPS_ECHOCLEAR)) && !info->echo) {
        log_line(LOGLEVEL_ERR,
                 std::string("pps: ") + info->name + ": echo function is not defined\n", false);
        return static_cast<pps_device *>(ERR_PTR(-EINVAL));
    }
    auto *p = new pps_device{};
    // The info structure is copied, so the caller need not keep its own; the pointers inside it
    // are still shared.
    p->info = *info;
    p->params.api_version = PPS_API_VERS;
    p->params.mode = default_params;
    p->id = unsigned(B().next_pps++);
    B().pps.push_back(p);
    track(Cat::Pps, p, std::string("pps_register_source ") + info->name, module_at(VX_CALLER));
    log_line(LOGLEVEL_INFO, kformat("pps pps%u: new PPS source %s\n", p->id, info->name), false);
    return p;
}

void pps_unregister_source(struct pps_device *pps)
{
    auto &v = B().pps;
    auto it = std::find(v.begin(), v.end(), pps);
    if (it == v.end()) {
        violation("pps_unregister_source: source unregistered twice");
        return;
    }
    v.erase(it);
    untrack(Cat::Pps, pps);
    delete pps;
}

void pps_event(struct pps_device *pps, struct pps_event_time *ts, int event, void *data)
{
    kcall();
    (void)data;
    auto &v = B().pps;
    // Checked by address before pps is touched, so an event sent after the unregister is reported
    // and not written to freed memory.
    if (std::find(v.begin(), v.end(), pps) == v.end()) {
        violation("pps_event on a source that is not registered");
        return;
    }
    if ((event & (PPS_CAPTUREASSERT | PPS_CAPTURECLEAR)) == 0) {
        log_line(LOGLEVEL_ERR, kformat("pps pps%u: unknown event (%x)\n", pps->id, event), false);
        return;
    }
    // Keeps the edges that the event carries and the source is set to capture. An assert event on
    // a source capturing only clear leaves 0 and is dropped without counting.
    int captured = event & pps->params.mode & PPS_CAPTUREBOTH;
    if (!captured)
        return;
    s64 ns = timespec64_to_ns(&ts->ts_real);
    // The offset is added in nanoseconds so that it can cross a second: 10 s + 200 ns with an
    // offset of -500 ns becomes 9 s + 999999700 ns.
    if ((captured & PPS_CAPTUREASSERT) && (pps->params.mode & PPS_OFFSETASSERT))
        ns += pps->params.assert_off_tu.sec * NSEC_PER_SEC + pps->params.assert_off_tu.nsec;
    if (captured & PPS_CAPTUREASSERT)
        pps->assert_sequence++;
    if (captured & PPS_CAPTURECLEAR)
        pps->clear_sequence++;
    pps->last_ev++;
    struct timespec64 t = ns_to_timespec64(ns);
    // Records only the captured edges, with the corrected timestamp next to the virtual time of
    // this call.
    B().pps_events.push_back(sim::PpsEvent{pps->info.name, captured, t.tv_sec, t.tv_nsec, now()});
}

}  // extern "C"
