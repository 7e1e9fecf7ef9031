// I2C, the serial device bus, PHY devices, PTP clocks and LinuxPPS.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <cstring>
#include <utility>

struct ptp_clock {
    ptp_clock_info* info;
    int index;
    simk::Module* owner;
};

namespace simk {
namespace {

struct Adapter {
    i2c_adapter adap{};
    sim::I2cXfer xfer;
    std::set<uint16_t> used;
};

struct Client {
    i2c_client client{};
    std::string name;
};

struct Port {
    serdev_controller ctrl{};
    serdev_device sd{};
    std::string name;
    std::shared_ptr<sim::SerialPort> model;
    bool open = false;
    unsigned baud = 9600;
    bool flow = false;
    std::deque<uint8_t> rx;
    Ctx* rx_ctx = nullptr;
    bool in_receive = false;           // receive_buf is running
    std::vector<Ctx*> close_waiters;   // closers waiting for it to return
    // Transmit buffer: tx_queued bytes not yet sent as of tx_at; they leave
    // one per 10 bit times while the line may send.
    size_t tx_queued = 0;
    int64_t tx_at = 0;
    bool cts = true;
    uint64_t tx_wakeup_ev = 0;
};

// The serial core's transmit buffer (UART_XMIT_SIZE, one slot kept free) and
// the level below which the tty wakes its writer (WAKEUP_CHARS).
constexpr size_t kTxRoom = 4095;
constexpr size_t kWakeupChars = 256;

struct Phy {
    phy_device phy{};
    std::string name;
};

struct Runner {
    Ctx* ctx = nullptr;
    std::deque<std::function<void()>> q;
};

struct BusState {
    std::map<int, std::unique_ptr<Adapter>> adapters;
    std::vector<Client*> clients;
    std::vector<Port*> ports;
    std::vector<Phy*> phys;
    int next_mdio = 0;
    std::vector<ptp_clock*> clocks;
    int next_ptp = 0;
    std::vector<sim::PtpEvent> ptp_events;
    std::vector<pps_device*> pps;
    int next_pps = 0;
    std::vector<sim::PpsEvent> pps_events;
    std::map<std::string, Runner> runners;
};
BusState& B()
{
    static auto* b = new BusState;
    return *b;
}

Port* port_of(serdev_device* sd)
{
    for (Port* p : B().ports)
        if (&p->sd == sd)
            return p;
    return nullptr;
}

Port* port_of(serdev_controller* c)
{
    for (Port* p : B().ports)
        if (&p->ctrl == c)
            return p;
    return nullptr;
}

int64_t byte_ns(const Port* p) { return p->baud ? int64_t(10) * 1000000000LL / p->baud : 0; }
bool tx_draining(const Port* p) { return !p->flow || p->cts; }

// Brings the transmit buffer up to now.
void tx_settle(Port* p)
{
    int64_t t = now();
    if (tx_draining(p) && p->tx_queued) {
        int64_t b = byte_ns(p);
        size_t sent = b ? size_t((t - p->tx_at) / b) : p->tx_queued;
        if (sent >= p->tx_queued) {
            p->tx_queued = 0;
        } else {
            p->tx_queued -= sent;
            t = p->tx_at + int64_t(sent) * b;  // the byte on the wire keeps its start
        }
    }
    p->tx_at = p->tx_queued ? t : now();
}

// When the buffer falls to the wake-up level the tty calls the client's
// write_wakeup, as the UART's transmit interrupt would.
void tx_arm_wakeup(Port* p)
{
    if (p->tx_wakeup_ev) {
        cancel_event(p->tx_wakeup_ev);
        p->tx_wakeup_ev = 0;
    }
    if (!p->open || !tx_draining(p) || p->tx_queued < kWakeupChars)
        return;
    int64_t at = p->tx_at + int64_t(p->tx_queued - kWakeupChars + 1) * byte_ns(p);
    p->tx_wakeup_ev = add_event(at, [p] {
        p->tx_wakeup_ev = 0;
        run_inline(Kind::SoftIrq, "tty write wakeup", [p] {
            if (p->open && p->sd.ops && p->sd.ops->write_wakeup)
                p->sd.ops->write_wakeup(&p->sd);
        });
    });
}

// The tty layer's flip-buffer work: received bytes reach receive_buf here.
void rx_loop(Port* p, Ctx* me)
{
    for (;;) {
        if (me->exit_req)
            return;
        if (!p->open || p->rx.empty() || !p->sd.ops || !p->sd.ops->receive_buf) {
            if (!p->open)
                p->rx.clear();
            sleep_ctx(-1, false, "tty rx idle");
            continue;
        }
        std::vector<uint8_t> chunk(p->rx.begin(), p->rx.end());
        race::acquire(&p->sd);  // the client's state, set up before it opened the port
        p->in_receive = true;
        int n = p->sd.ops->receive_buf(&p->sd, chunk.data(), chunk.size());
        p->in_receive = false;
        for (Ctx* c : std::exchange(p->close_waiters, {}))
            wake(c);
        check_balance(&me->exec, "receive_buf");
        size_t used = n < 0 ? 0 : std::min(size_t(n), chunk.size());
        p->rx.erase(p->rx.begin(), p->rx.begin() + long(used));
        if (used < chunk.size())
            sleep_ctx(-1, false, "tty rx full");  // retried when more bytes arrive
    }
}

void runner_loop(Runner* r, Ctx* me)
{
    for (;;) {
        if (me->exit_req)
            return;
        if (r->q.empty()) {
            sleep_ctx(-1, false, "threaded irq idle");
            continue;
        }
        auto fn = std::move(r->q.front());
        r->q.pop_front();
        fn();
        check_balance(&me->exec, me->name);
    }
}

void port_close(Port* p)
{
    if (!p->open)
        return;
    p->open = false;
    p->tx_queued = 0;
    tx_arm_wakeup(p);
    untrack(Cat::SerdevOpen, p);
    if (p->model) {
        BoardCall bc;
        p->model->on_close();
    }
}

}  // namespace

void reset_bus()
{
    BusState& b = B();
    b.adapters.clear();
    for (Client* c : b.clients)
        delete c;
    b.clients.clear();
    for (Port* p : b.ports)
        delete p;
    b.ports.clear();
    for (Phy* p : b.phys)
        delete p;
    b.phys.clear();
    b.next_mdio = 0;
    for (ptp_clock* c : b.clocks)
        delete c;
    b.clocks.clear();
    b.next_ptp = 0;
    b.ptp_events.clear();
    for (pps_device* p : b.pps)
        delete p;
    b.pps.clear();
    b.next_pps = 0;
    b.pps_events.clear();
    b.runners.clear();
}

void module_gone_bus(Module* m)
{
    for (Port* p : B().ports)
        if (p->sd.ops && in_module(p->sd.ops, m)) {
            port_close(p);
            p->sd.ops = nullptr;
        }
}

}  // namespace simk

using namespace simk;

namespace sim {

i2c_adapter* i2c_add_adapter(int nr, I2cXfer xfer)
{
    ensure_main();
    auto a = std::make_unique<Adapter>();
    a->adap.nr = nr;
    std::snprintf(a->adap.name, sizeof(a->adap.name), "i2c-%d", nr);
    a->xfer = std::move(xfer);
    i2c_adapter* p = &a->adap;
    B().adapters[nr] = std::move(a);
    return p;
}

void i2c_remove_adapter(int nr)
{
    ensure_main();
    auto it = B().adapters.find(nr);
    if (it == B().adapters.end())
        return;
    if (ref_count(&it->second->adap))
        violation("i2c_remove_adapter(" + std::to_string(nr) + "): adapter still referenced");
    B().adapters.erase(it);
}

serdev_controller* serdev_add(OfNode& node, std::shared_ptr<SerialPort> port)
{
    Api api;
    auto* p = new Port;
    int nr = int(B().ports.size());
    p->name = kformat("serial%d-0", nr);
    p->model = std::move(port);
    p->ctrl.nr = unsigned(nr);
    p->ctrl.serdev = &p->sd;
    p->ctrl.__vx = p;
    p->sd.ctrl = &p->ctrl;
    p->sd.nr = 0;
    p->sd.dev.of_node = node.dn();
    p->sd.dev.parent = &p->ctrl.dev;
    init_completion(&p->sd.write_comp);
    __vx_mutex_init(&p->sd.write_lock, "serdev write_lock");
    B().ports.push_back(p);
    Ctx* c = new_ctx("tty/" + p->name, Kind::Worker, nullptr);
    c->service = true;
    c->body = [p, c] { rx_loop(p, c); };
    p->rx_ctx = c;
    start_ctx(c);
    ProcessCall pc("kernel");
    dev_register(&p->sd.dev, Bus::Serdev, p->name, true);
    return &p->ctrl;
}

void serdev_remove(serdev_controller* ctrl)
{
    Api api;
    Port* p = port_of(ctrl);
    if (!p)
        return;
    {
        ProcessCall pc("kernel");
        dev_unregister(&p->sd.dev);
    }
    port_close(p);
    p->rx_ctx->exit_req = true;
    wake(p->rx_ctx);
}

void serdev_receive(serdev_controller* ctrl, const uint8_t* data, size_t len)
{
    Api api;
    Port* p = port_of(ctrl);
    if (!p || !p->open)
        return;
    p->rx.insert(p->rx.end(), data, data + len);
    wake(p->rx_ctx);
}

bool serdev_is_open(serdev_controller* ctrl)
{
    Port* p = port_of(ctrl);
    return p && p->open;
}

unsigned serdev_baud(serdev_controller* ctrl)
{
    Port* p = port_of(ctrl);
    return p ? p->baud : 0;
}

bool serdev_flow(serdev_controller* ctrl)
{
    Port* p = port_of(ctrl);
    return p && p->flow;
}

void serdev_set_cts(serdev_controller* ctrl, bool clear)
{
    Api api;
    Port* p = port_of(ctrl);
    if (!p)
        return;
    tx_settle(p);
    p->cts = clear;
    p->tx_at = now();
    tx_arm_wakeup(p);
}

size_t serdev_tx_pending(serdev_controller* ctrl)
{
    Port* p = port_of(ctrl);
    if (!p)
        return 0;
    tx_settle(p);
    return p->tx_queued;
}

phy_device* phy_add(OfNode& node, int mdio_addr)
{
    Api api;
    auto* p = new Phy;
    p->name = kformat("mdio%d:%02x", B().next_mdio++, mdio_addr);
    p->phy.mdio.addr = mdio_addr;
    p->phy.mdio.dev.of_node = node.dn();
    __vx_mutex_init(&p->phy.lock, "phydev->lock");
    B().phys.push_back(p);
    dev_register(&p->phy.mdio.dev, Bus::Mdio, p->name, false);
    trigger_deferred();
    return &p->phy;
}

void phy_remove(phy_device* phydev)
{
    Api api;
    auto& v = B().phys;
    auto it = std::find_if(v.begin(), v.end(), [phydev](Phy* p) { return &p->phy == phydev; });
    if (it == v.end())
        return;
    if (ref_count(&phydev->mdio.dev))
        violation(std::string("phy_remove(") + (*it)->name + "): device still referenced");
    dev_unregister(&phydev->mdio.dev);
    delete *it;
    v.erase(it);
}

void run_threaded_irq(std::function<void()> fn, const std::string& name)
{
    Api api;
    Runner& r = B().runners[name];
    if (!r.ctx) {
        Runner* rp = &r;
        Ctx* c = new_ctx(name, Kind::IrqThread, nullptr);
        c->service = true;
        c->body = [rp, c] { runner_loop(rp, c); };
        r.ctx = c;
        start_ctx(c);
    }
    r.q.push_back(std::move(fn));
    wake(r.ctx);
}

std::vector<PtpEvent> ptp_events() { return B().ptp_events; }

ptp_clock_info* ptp_clock_info_of(int clock_index)
{
    for (ptp_clock* c : B().clocks)
        if (c->index == clock_index)
            return c->info;
    return nullptr;
}

std::optional<PpsSource> pps_source(const std::string& name)
{
    for (pps_device* p : B().pps)
        if (name == p->info.name)
            return PpsSource{std::string(p->info.name, strnlen(p->info.name, sizeof(p->info.name))),
                             std::string(p->info.path, strnlen(p->info.path, sizeof(p->info.path))),
                             p->info.mode, p->params.mode, p->info.echo != nullptr,
                             p->info.dev ? dev_name(p->info.dev) : ""};
    return std::nullopt;
}

std::vector<PpsEvent> pps_events() { return B().pps_events; }
void pps_events_clear() { B().pps_events.clear(); }

bool pps_source_registered(const std::string& name)
{
    for (pps_device* p : B().pps)
        if (name == p->info.name)
            return true;
    return false;
}

}  // namespace sim

extern "C" {

// ---- I2C ----
struct i2c_adapter* i2c_get_adapter(int nr)
{
    if (should_fail("i2c_get_adapter", -ENODEV))
        return nullptr;
    auto it = B().adapters.find(nr);
    if (it == B().adapters.end())
        return nullptr;
    ref_get(&it->second->adap, "i2c_get_adapter " + std::to_string(nr), module_at(VX_CALLER));
    return &it->second->adap;
}

void i2c_put_adapter(struct i2c_adapter* adap)
{
    if (!adap)
        return;
    if (!ref_put(adap, module_at(VX_CALLER)))
        violation("i2c_put_adapter(" + std::to_string(adap->nr) + "): reference released twice");
}

struct i2c_client* i2c_new_client_device(struct i2c_adapter* adap, struct i2c_board_info const* info)
{
    if (int err = should_fail("i2c_new_client_device", -ENOMEM))
        return static_cast<i2c_client*>(ERR_PTR(err));
    if (!adap || !info)
        return static_cast<i2c_client*>(ERR_PTR(-EINVAL));
    Adapter* a = nullptr;
    for (auto& [nr, ad] : B().adapters)
        if (&ad->adap == adap)
            a = ad.get();
    if (!a)
        return static_cast<i2c_client*>(ERR_PTR(-ENODEV));
    if (a->used.count(info->addr))
        return static_cast<i2c_client*>(ERR_PTR(-EBUSY));
    a->used.insert(info->addr);
    auto* c = new Client;
    c->client.addr = info->addr;
    c->client.flags = info->flags;
    std::snprintf(c->client.name, sizeof(c->client.name), "%s", info->type);
    c->client.adapter = adap;
    c->client.irq = info->irq;
    c->client.dev.of_node = info->of_node;
    c->client.dev.platform_data = info->platform_data;
    c->name = kformat("%d-%04x", adap->nr, info->addr);
    B().clients.push_back(c);
    dev_register(&c->client.dev, Bus::I2c, c->name, false);
    track(Cat::I2cClient, c, "i2c_new_client_device " + c->name, module_at(VX_CALLER));
    return &c->client;
}

void i2c_unregister_device(struct i2c_client* client)
{
    if (IS_ERR_OR_NULL(client))
        return;
    auto& v = B().clients;
    auto it = std::find_if(v.begin(), v.end(), [client](Client* c) { return &c->client == client; });
    if (it == v.end()) {
        violation("i2c_unregister_device: client unregistered twice");
        return;
    }
    for (auto& [nr, ad] : B().adapters)
        if (&ad->adap == client->adapter)
            ad->used.erase(client->addr);
    dev_unregister(&client->dev);
    untrack(Cat::I2cClient, *it);
    delete *it;
    v.erase(it);
}

int i2c_transfer(struct i2c_adapter* adap, struct i2c_msg* msgs, int num)
{
    kcall();
    if (atomic_context("i2c_transfer"))
        return -EINVAL;
    if (int err = should_fail("i2c_transfer", -EIO))
        return err;
    Adapter* a = nullptr;
    for (auto& [nr, ad] : B().adapters)
        if (&ad->adap == adap)
            a = ad.get();
    if (!a)
        return -ENODEV;
    for (int i = 0; i < num; i++) {
        BoardCall bc;
        int r = a->xfer ? a->xfer(msgs[i].addr, msgs[i].flags, msgs[i].buf, msgs[i].len) : -ENXIO;
        if (r < 0)
            return r;
    }
    return num;
}

int i2c_transfer_buffer_flags(const struct i2c_client* client, char* buf, int count, u16 flags)
{
    struct i2c_msg msg = {client->addr, u16(flags | (client->flags & I2C_M_TEN)), u16(count),
                          reinterpret_cast<u8*>(buf)};
    int ret = i2c_transfer(client->adapter, &msg, 1);
    return ret == 1 ? count : ret;
}

s32 i2c_smbus_read_byte_data(const struct i2c_client* client, u8 command)
{
    u8 val = 0;
    struct i2c_msg msgs[2] = {{client->addr, 0, 1, &command}, {client->addr, I2C_M_RD, 1, &val}};
    int r = i2c_transfer(client->adapter, msgs, 2);
    return r == 2 ? val : (r < 0 ? r : -EIO);
}

s32 i2c_smbus_write_byte_data(const struct i2c_client* client, u8 command, u8 value)
{
    u8 b[2] = {command, value};
    struct i2c_msg msg = {client->addr, 0, 2, b};
    int r = i2c_transfer(client->adapter, &msg, 1);
    return r == 1 ? 0 : (r < 0 ? r : -EIO);
}

// ---- serial device bus ----
int __serdev_device_driver_register(struct serdev_device_driver* sdrv, struct module* owner)
{
    if (int err = should_fail("__serdev_device_driver_register", -ENOMEM))
        return err;
    sdrv->driver.owner = owner;
    Module* m = owner ? static_cast<Module*>(owner->__vx) : module_at(VX_CALLER);
    return drv_register(&sdrv->driver, Bus::Serdev, m, nullptr, sdrv);
}

int serdev_device_open(struct serdev_device* serdev)
{
    if (int err = should_fail("serdev_device_open", -EIO))
        return err;
    Port* p = port_of(serdev);
    if (!p)
        return -ENODEV;
    if (p->open)
        return -EBUSY;
    race::release(&p->sd);
    p->open = true;
    p->rx.clear();
    track(Cat::SerdevOpen, p, "serdev_device_open " + p->name, module_at(VX_CALLER));
    if (p->model) {
        BoardCall bc;
        p->model->on_open();
    }
    return 0;
}

void serdev_device_close(struct serdev_device* serdev)
{
    Port* p = port_of(serdev);
    if (!p || !p->open) {
        violation("serdev_device_close: port is not open (closed twice?)");
        return;
    }
    port_close(p);
    // As the tty layer cancels its buffer work: no receive_buf runs after.
    while (p->in_receive && self() != p->rx_ctx) {
        p->close_waiters.push_back(self());
        sleep_ctx(-1, false, "serdev_device_close");
    }
}

int devm_serdev_device_open(struct device* dev, struct serdev_device* serdev)
{
    int r = serdev_device_open(serdev);
    if (r)
        return r;
    Port* p = port_of(serdev);
    untrack(Cat::SerdevOpen, p);
    track(Cat::SerdevOpen, p, "devm_serdev_device_open " + p->name, nullptr);
    devres_add(dev, "devm_serdev_device_open", p, [p] { port_close(p); });
    return 0;
}

unsigned int serdev_device_set_baudrate(struct serdev_device* serdev, unsigned int speed)
{
    kcall();
    Port* p = port_of(serdev);
    if (!p)
        return 0;
    // The kernel reaches the port's tty here, which close has released.
    if (!p->open) {
        violation("serdev_device_set_baudrate: port " + p->name + " is not open");
        return 0;
    }
    unsigned taken = speed;
    tx_settle(p);
    if (p->model) {
        BoardCall bc;
        taken = p->model->take_baud(speed);
        if (taken)
            p->baud = taken;
        p->model->on_config(p->baud, p->flow);
    } else {
        p->baud = speed;
    }
    tx_arm_wakeup(p);
    return taken;
}

void serdev_device_set_flow_control(struct serdev_device* serdev, bool enable)
{
    Port* p = port_of(serdev);
    if (!p)
        return;
    tx_settle(p);
    p->flow = enable;
    tx_arm_wakeup(p);
    if (p->model) {
        BoardCall bc;
        p->model->on_config(p->baud, p->flow);
    }
}

int serdev_device_set_parity(struct serdev_device* serdev, enum serdev_parity parity)
{
    (void)serdev;
    return parity == SERDEV_PARITY_NONE ? 0 : -EOPNOTSUPP;
}

// What fits in the transmit buffer goes to the far end now (the board
// records it as handed over); the rest is left to the caller.
static int port_write(Port* p, const unsigned char* buf, size_t count)
{
    if (!p->open)
        return -EIO;
    tx_settle(p);
    size_t n = std::min(count, kTxRoom - p->tx_queued);
    if (n && p->model) {
        BoardCall bc;
        p->model->on_write(buf, n, p->baud, p->flow);
    }
    p->tx_queued += n;
    tx_arm_wakeup(p);
    return int(n);
}

int serdev_device_write_buf(struct serdev_device* serdev, const unsigned char* buf, size_t count)
{
    kcall();
    Port* p = port_of(serdev);
    return p ? port_write(p, buf, count) : -ENODEV;
}

// As 6.6: writes what fits, waits for room (write_wakeup) until the time-out
// (0: none); returns the bytes written, or -ETIMEDOUT when none went.
int serdev_device_write(struct serdev_device* serdev, const unsigned char* buf, size_t count, long timeout)
{
    kcall();
    if (atomic_context("serdev_device_write"))
        return -EINVAL;
    Port* p = port_of(serdev);
    if (!p)
        return -ENODEV;
    if (!serdev->ops || !serdev->ops->write_wakeup)
        return -EINVAL;
    if (timeout == 0)
        timeout = MAX_SCHEDULE_TIMEOUT;
    int written = 0;
    int ret = 0;
    mutex_lock(&serdev->write_lock);
    do {
        reinit_completion(&serdev->write_comp);
        ret = port_write(p, buf, count);
        if (ret < 0)
            break;
        written += ret;
        buf += ret;
        count -= size_t(ret);
        if (count == 0)
            break;
        timeout = wait_for_completion_interruptible_timeout(&serdev->write_comp, (unsigned long)timeout);
    } while (timeout > 0);
    mutex_unlock(&serdev->write_lock);
    if (ret < 0)
        return ret;
    if (timeout <= 0 && written == 0)
        return timeout == -ERESTARTSYS ? -ERESTARTSYS : -ETIMEDOUT;
    return written;
}

void serdev_device_write_wakeup(struct serdev_device* serdev) { complete(&serdev->write_comp); }

void serdev_device_wait_until_sent(struct serdev_device* serdev, long timeout)
{
    Port* p = port_of(serdev);
    if (!p)
        return;
    int64_t limit = timeout > 0 ? tick_time(jiffies + (unsigned long)timeout) : -1;
    int r = kWoken;
    for (;;) {
        tx_settle(p);
        if (!p->tx_queued || r == kTimeout || r == kAtomic)
            return;
        // while the line may not send, only the time-out ends the wait
        int64_t dl = tx_draining(p) ? p->tx_at + int64_t(p->tx_queued) * byte_ns(p) : limit;
        if (limit >= 0 && (dl < 0 || dl > limit))
            dl = limit;
        if (dl < 0)
            dl = now() + 1000000000LL / HZ;  // look again each tick
        r = sleep_ctx(dl, false, "serdev_device_wait_until_sent");
        if (r == kTimeout && dl != limit)
            r = kWoken;
    }
}

void serdev_device_write_flush(struct serdev_device* serdev)
{
    Port* p = port_of(serdev);
    if (p) {
        p->tx_queued = 0;
        p->tx_at = now();
        tx_arm_wakeup(p);
    }
}

int serdev_device_write_room(struct serdev_device* serdev)
{
    Port* p = port_of(serdev);
    if (!p)
        return 0;
    tx_settle(p);
    return int(kTxRoom - p->tx_queued);
}

// ---- PHY devices ----
struct phy_device* of_phy_find_device(struct device_node* phy_np)
{
    if (!phy_np)
        return nullptr;
    for (Phy* p : B().phys)
        if (p->phy.mdio.dev.of_node == phy_np) {
            ref_get(&p->phy.mdio.dev, "device reference to " + p->name + " (of_phy_find_device)",
                    module_at(VX_CALLER));
            return &p->phy;
        }
    return nullptr;
}

// ---- PTP clocks ----
struct ptp_clock* ptp_clock_register(struct ptp_clock_info* info, struct device* parent)
{
    (void)parent;
    if (int err = should_fail("ptp_clock_register", -ENOMEM))
        return static_cast<ptp_clock*>(ERR_PTR(err));
    auto* c = new ptp_clock{info, B().next_ptp++, module_at(VX_CALLER)};
    B().clocks.push_back(c);
    track(Cat::Ptp, c, std::string("ptp_clock_register ") + info->name, c->owner);
    return c;
}

int ptp_clock_unregister(struct ptp_clock* ptp)
{
    auto& v = B().clocks;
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

void ptp_clock_event(struct ptp_clock* ptp, struct ptp_clock_event* event)
{
    B().ptp_events.push_back(sim::PtpEvent{ptp->index, event->type, event->index, event->timestamp, now()});
}

int ptp_clock_index(struct ptp_clock* ptp) { return ptp->index; }

int ptp_find_pin(struct ptp_clock* ptp, enum ptp_pin_function func, unsigned int chan)
{
    ptp_clock_info* info = ptp->info;
    for (int i = 0; i < info->n_pins; i++)
        if (info->pin_config[i].func == unsigned(func) && info->pin_config[i].chan == chan)
            return i;
    return -1;
}

int ptp_schedule_worker(struct ptp_clock* ptp, unsigned long delay)
{
    (void)ptp;
    (void)delay;
    return 0;
}

// ---- LinuxPPS ----
struct pps_device* pps_register_source(struct pps_source_info* info, int default_params)
{
    if (int err = should_fail("pps_register_source", -ENOMEM))
        return static_cast<pps_device*>(ERR_PTR(err));
    if ((info->mode & (PPS_TSFMT_TSPEC | PPS_TSFMT_NTPFP)) == 0) {
        log_line(LOGLEVEL_ERR, std::string("pps: ") + info->name + ": unspecified time format\n", false);
        return static_cast<pps_device*>(ERR_PTR(-EINVAL));
    }
    if ((info->mode & (PPS_ECHOASSERT | PPS_ECHOCLEAR)) && !info->echo) {
        log_line(LOGLEVEL_ERR, std::string("pps: ") + info->name + ": echo function is not defined\n", false);
        return static_cast<pps_device*>(ERR_PTR(-EINVAL));
    }
    auto* p = new pps_device{};
    p->info = *info;
    p->params.api_version = PPS_API_VERS;
    p->params.mode = default_params;
    p->id = unsigned(B().next_pps++);
    B().pps.push_back(p);
    track(Cat::Pps, p, std::string("pps_register_source ") + info->name, module_at(VX_CALLER));
    log_line(LOGLEVEL_INFO, kformat("pps pps%u: new PPS source %s\n", p->id, info->name), false);
    return p;
}

void pps_unregister_source(struct pps_device* pps)
{
    auto& v = B().pps;
    auto it = std::find(v.begin(), v.end(), pps);
    if (it == v.end()) {
        violation("pps_unregister_source: source unregistered twice");
        return;
    }
    v.erase(it);
    untrack(Cat::Pps, pps);
    delete pps;
}

void pps_event(struct pps_device* pps, struct pps_event_time* ts, int event, void* data)
{
    kcall();
    (void)data;
    auto& v = B().pps;
    if (std::find(v.begin(), v.end(), pps) == v.end()) {
        violation("pps_event on a source that is not registered");
        return;
    }
    if ((event & (PPS_CAPTUREASSERT | PPS_CAPTURECLEAR)) == 0) {
        log_line(LOGLEVEL_ERR, kformat("pps pps%u: unknown event (%x)\n", pps->id, event), false);
        return;
    }
    int captured = event & pps->params.mode & PPS_CAPTUREBOTH;
    if (!captured)
        return;
    s64 ns = timespec64_to_ns(&ts->ts_real);
    if ((captured & PPS_CAPTUREASSERT) && (pps->params.mode & PPS_OFFSETASSERT))
        ns += pps->params.assert_off_tu.sec * NSEC_PER_SEC + pps->params.assert_off_tu.nsec;
    if (captured & PPS_CAPTUREASSERT)
        pps->assert_sequence++;
    if (captured & PPS_CAPTURECLEAR)
        pps->clear_sequence++;
    pps->last_ev++;
    struct timespec64 t = ns_to_timespec64(ns);
    B().pps_events.push_back(sim::PpsEvent{pps->info.name, captured, t.tv_sec, t.tv_nsec, now()});
}

}  // extern "C"
