// The serial device bus: ports, their transmit buffer and receive work.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace simk {

namespace {

// The serial core's transmit buffer (UART_XMIT_SIZE, one slot kept free) and
// the level below which the tty wakes its writer (WAKEUP_CHARS).
constexpr size_t kTxRoom = 4095;
constexpr size_t kWakeupChars = 256;

// Ports are told apart by the address of the serdev_device embedded in them, so a device that no
// port owns gives null; the entry points below turn that into -ENODEV, 0 or a silent return.
Port *port_of(serdev_device *sd)
{
    for (Port *p : B().ports)
        if (&p->sd == sd)
            return p;
    return nullptr;
}

Port *port_of(serdev_controller *c)
{
    for (Port *p : B().ports)
        if (&p->ctrl == c)
            return p;
    return nullptr;
}

// Nanoseconds one byte takes on the wire, counted as ten bit times: at 115200 baud 10000000000 /
// 115200 gives 86805. A port with no rate set gives 0, which tx_settle takes to mean that bytes
// leave at once.
int64_t byte_ns(const Port *p)
{
    return p->baud ? int64_t(10) * 1000000000LL / p->baud : 0;
}
// CTS holds the transmitter back only while flow control is on; without it the line's state is
// ignored.
bool tx_draining(const Port *p)
{
    return !p->flow || p->cts;
}

// Brings the transmit buffer up to now.
void tx_settle(Port *p)
{
    // The queue is not drained by events: tx_queued is right only as of tx_at, and this catches it
    // up. It must run before the rate, flow control, CTS or queue changes, so that the time gone
    // by is charged under the old settings.
    int64_t t = now();
    if (tx_draining(p) && p->tx_queued) {
        int64_t b = byte_ns(p);
        // With 10 bytes queued and two and a half byte times gone, sent is 2: 8 stay queued and
        // tx_at moves on by two byte times only, which keeps the half byte already sent.
        size_t sent = b ? size_t((t - p->tx_at) / b) : p->tx_queued;
        if (sent >= p->tx_queued) {
            p->tx_queued = 0;
        } else {
            p->tx_queued -= sent;
            t = p->tx_at + int64_t(sent) * b;  // the byte on the wire keeps its start
        }
    }
    // An emptied or stalled queue restarts its clock at the present, so time spent idle or held
    // back by CTS never counts as sending time.
    p->tx_at = p->tx_queued ? t : now();
}

// When the buffer falls to the wake-up level the tty calls the client's
// write_wakeup, as the UART's transmit interrupt would.
void tx_arm_wakeup(Port *p)
{
    // Every change to the queue or the line's settings moves the wake-up time, so the old event
    // goes first and at most one is pending per port.
    if (p->tx_wakeup_ev) {
        cancel_event(p->tx_wakeup_ev);
        p->tx_wakeup_ev = 0;
    }
    // A write cut short leaves the queue full, far above the level, so its writer gets a wake-up
    // as long as the line drains. While CTS holds the line nothing is armed; serdev_set_cts comes
    // back here when that changes.
    if (!p->open || !tx_draining(p) || p->tx_queued < kWakeupChars)
        return;
    // The wake-up comes when the queue drops just below the level: with 300 queued, 300 - 256 + 1
    // = 45 bytes must leave, which brings it to 255.
    int64_t at = p->tx_at + int64_t(p->tx_queued - kWakeupChars + 1) * byte_ns(p);
    p->tx_wakeup_ev = add_event(at, [p] {
        // Cleared before the callback runs, since a write made from there arms a new event and
        // must not cancel this spent one.
        p->tx_wakeup_ev = 0;
        run_inline(Kind::SoftIrq, "tty write wakeup", [p] {
            if (p->open && p->sd.ops && p->sd.ops->write_wakeup)
                p->sd.ops->write_wakeup(&p->sd);
        });
    });
}

// The tty layer's flip-buffer work: received bytes reach receive_buf here.
void rx_loop(Port *p, Ctx *me)
{
    for (;;) {
        if (me->exit_req)
            return;
        // With nobody to deliver to, the context sleeps until serdev_receive wakes it. Bytes left
        // over from a port since closed are dropped here.
        if (!p->open || p->rx.empty() || !p->sd.ops || !p->sd.ops->receive_buf) {
            if (!p->open)
                p->rx.clear();
            sleep_ctx(-1, false, "tty rx idle");
            continue;
        }
        // The client gets a copy, because serdev_receive may append to rx while receive_buf is
        // still running.
        std::vector<uint8_t> chunk(p->rx.begin(), p->rx.end());
        race::acquire(&p->sd);  // the client's state, set up before it opened the port
        p->in_receive = true;
        int n = p->sd.ops->receive_buf(&p->sd, chunk.data(), chunk.size());
        p->in_receive = false;
        // The list is emptied before anyone is woken, as a woken closer tests in_receive again and
        // may queue itself anew.
        for (Ctx *c : std::exchange(p->close_waiters, {}))
            wake(c);
        check_balance(&me->exec, "receive_buf");
        // A negative return consumes nothing, and one above the chunk's size is cut to it. If 60
        // of 100 bytes are taken, the other 40 stay at the front of rx and are offered again with
        // whatever arrives next.
        size_t used = n < 0 ? 0 : std::min(size_t(n), chunk.size());
        p->rx.erase(p->rx.begin(), p->rx.begin() + long(used));
        if (used < chunk.size())
            sleep_ctx(-1, false, "tty rx full");  // retried when more bytes arrive
    }
}

}  // namespace

// Closing a closed port does nothing, so a device-managed close may follow an explicit one.
void port_close(Port *p)
{
    if (!p->open)
        return;
    p->open = false;
    p->tx_queued = 0;
    // With open already false this only cancels the pending wake-up and arms no new one.
    tx_arm_wakeup(p);
    untrack(Cat::SerdevOpen, p);
    if (p->model) {
        BoardCall bc;
        p->model->on_close();
    }
}

}  // namespace simk

using namespace simk;

namespace sim {

serdev_controller *serdev_add(OfNode &node, std::shared_ptr<SerialPort> port)
{
    Api api;
    auto *p = new Port;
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
    // The port joins the list before its receive context starts and its device is registered, so
    // port_of finds it in any call those steps lead to.
    B().ports.push_back(p);
    Ctx *c = new_ctx("tty/" + p->name, Kind::Worker, nullptr);
    c->service = true;
    c->body = [p, c] { rx_loop(p, c); };
    p->rx_ctx = c;
    start_ctx(c);
    ProcessCall pc("kernel");
    dev_register(&p->sd.dev, Bus::Serdev, p->name, true);
    return &p->ctrl;
}

// Bytes for a closed port are lost. Otherwise they are only queued here; receive_buf runs later,
// in the port's own context.
void serdev_receive(serdev_controller *ctrl, const uint8_t *data, size_t len)
{
    Api api;
    Port *p = port_of(ctrl);
    if (!p || !p->open)
        return;
    p->rx.insert(p->rx.end(), data, data + len);
    wake(p->rx_ctx);
}

bool serdev_is_open(serdev_controller *ctrl)
{
    Port *p = port_of(ctrl);
    return p && p->open;
}

unsigned serdev_baud(serdev_controller *ctrl)
{
    Port *p = port_of(ctrl);
    return p ? p->baud : 0;
}

bool serdev_flow(serdev_controller *ctrl)
{
    Port *p = port_of(ctrl);
    return p && p->flow;
}

void serdev_set_cts(serdev_controller *ctrl, bool clear)
{
    Api api;
    Port *p = port_of(ctrl);
    if (!p)
        return;
    tx_settle(p);
    p->cts = clear;
    // The byte under way starts afresh from this instant, whichever way the line changed.
    p->tx_at = now();
    tx_arm_wakeup(p);
}

size_t serdev_tx_pending(serdev_controller *ctrl)
{
    Port *p = port_of(ctrl);
    if (!p)
        return 0;
    tx_settle(p);
    return p->tx_queued;
}

}  // namespace sim

extern "C" {

// ---- serial device bus ----
int __serdev_device_driver_register(struct serdev_device_driver *sdrv, struct module *owner)
{
    if (int err = should_fail("__serdev_device_driver_register", -ENOMEM))
        return err;
    sdrv->driver.owner = owner;
    Module *m = owner ? static_cast<Module *>(owner->__vx) : module_at(VX_CALLER);
    return drv_register(&sdrv->driver, Bus::Serdev, m, nullptr, sdrv);
}

int serdev_device_open(struct serdev_device *serdev)
{
    if (int err = should_fail("serdev_device_open", -EIO))
        return err;
    Port *p = port_of(serdev);
    if (!p)
        return -ENODEV;
    if (p->open)
        return -EBUSY;
    // Pairs with the acquire in rx_loop: what the client set up before opening is ordered before
    // its receive_buf.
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

void serdev_device_close(struct serdev_device *serdev)
{
    Port *p = port_of(serdev);
    if (!p || !p->open) {
        violation("serdev_device_close: port is not open (closed twice?)");
        return;
    }
    port_close(p);
    // As the tty layer cancels its buffer work: no receive_buf runs after.
    while (p->in_receive && self() != p->rx_ctx) {
        // The port is already closed, so no new receive_buf starts; this waits out the one in
        // progress. A close made from within receive_buf runs on rx_ctx and skips the wait, or it
        // would wait for itself.
        p->close_waiters.push_back(self());
        sleep_ctx(-1, false, "serdev_device_close");
    }
}

int devm_serdev_device_open(struct device *dev, struct serdev_device *serdev)
{
    int r = serdev_device_open(serdev);
    if (r)
        return r;
    Port *p = port_of(serdev);
    // The plain open's record is replaced by one under the devm name and with no module, since the
    // device's release action now closes the port.
    untrack(Cat::SerdevOpen, p);
    track(Cat::SerdevOpen, p, "devm_serdev_device_open " + p->name, nullptr);
    devres_add(dev, "devm_serdev_device_open", p, [p] { port_close(p); });
    return 0;
}

unsigned int serdev_device_set_baudrate(struct serdev_device *serdev, unsigned int speed)
{
    kcall();
    Port *p = port_of(serdev);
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
        // The model may take another rate than the one asked for, and the caller gets that one
        // back. A 0 leaves the port's old rate in force.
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

void serdev_device_set_flow_control(struct serdev_device *serdev, bool enable)
{
    Port *p = port_of(serdev);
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

// What fits in the transmit buffer goes to the far end now (the board
// records it as handed over); the rest is left to the caller.
static int port_write(Port *p, const unsigned char *buf, size_t count)
{
    if (!p->open)
        return -EIO;
    tx_settle(p);
    // With 4000 bytes queued only 95 more fit, and a full buffer makes this 0, which is not an
    // error.
    size_t n = std::min(count, kTxRoom - p->tx_queued);
    if (n && p->model) {
        BoardCall bc;
        p->model->on_write(buf, n, p->baud, p->flow);
    }
    p->tx_queued += n;
    tx_arm_wakeup(p);
    return int(n);
}

// As 6.6: writes what fits, waits for room (write_wakeup) until the time-out
// (0: none); returns the bytes written, or -ETIMEDOUT when none went.
int serdev_device_write(struct serdev_device *serdev, const unsigned char *buf, size_t count,
                        long timeout)
{
    kcall();
    if (atomic_context("serdev_device_write"))
        return -EINVAL;
    Port *p = port_of(serdev);
    if (!p)
        return -ENODEV;
    // Without a write_wakeup callback nothing would tell the waiting writer that room has come, so
    // such a client is refused.
    if (!serdev->ops || !serdev->ops->write_wakeup)
        return -EINVAL;
    if (timeout == 0)
        timeout = MAX_SCHEDULE_TIMEOUT;
    int written = 0;
    int ret = 0;
    // Held across the waits as well, so that two writers' bytes do not mix when one of them is
    // written in parts.
    mutex_lock(&serdev->write_lock);
    do {
        // Reset before the write, not after it: a wake-up that comes between filling the buffer
        // and waiting still counts. For 5000 bytes into an empty buffer, 4095 go first and the
        // last 905 after the wake-up.
        reinit_completion(&serdev->write_comp);
        ret = port_write(p, buf, count);
        if (ret < 0)
            break;
        written += ret;
        buf += ret;
        count -= size_t(ret);
        if (count == 0)
            break;
        // The wait returns the jiffies left, so all rounds share one time-out; 0 or a negative
        // value ends the loop.
        timeout =
            wait_for_completion_interruptible_timeout(&serdev->write_comp, (unsigned long)timeout);
    } while (timeout > 0);
    mutex_unlock(&serdev->write_lock);
    if (ret < 0)
        return ret;
    // Bytes already handed over win over a time-out or signal: the caller gets the short count and
    // learns of neither.
    if (timeout <= 0 && written == 0)
        return timeout == -ERESTARTSYS ? -ERESTARTSYS : -ETIMEDOUT;
    return written;
}

void serdev_device_write_wakeup(struct serdev_device *serdev)
{
    complete(&serdev->write_comp);
}

}  // extern "C"
