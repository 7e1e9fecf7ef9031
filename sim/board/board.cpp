/*
 * Builds a simulated board and connects it to a simulated kernel through register blocks, an I2C
 * bus, a device tree and a serial port. Time drives it: each second's edge reaches the timer at
 * once and the PHYs after their latency, and a burst of sentences follows on the UART. Delayed
 * work goes through later(), which drops it once the board is being torn down. The simulator's
 * state is global and is reset when a board is made and destroyed, so only one can exist at a
 * time. The hooks module has to be loaded before vx_pps and removed after it.
 */
#include "board.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "lan8841.h"

namespace vx {

namespace {

// Mixes the board's seed into the part's own, so one number repeats a whole run. A board seed of 0
// leaves the part's seed as it is. The receiver's version uses another multiplier, which keeps the
// two noise sources from moving together.
OscillatorParams seeded(OscillatorParams p, uint64_t seed)
{
    p.seed ^= seed * 0x9E3779B97F4A7C15ULL;
    return p;
}

ReceiverParams seeded(ReceiverParams p, uint64_t seed)
{
    p.seed ^= seed * 0xBF58476D1CE4E5B9ULL;
    return p;
}

// Returned by reference for a port without a driver, so they have to outlive the call.
const std::vector<PhcOp> kNoOps;
const std::vector<PhyEnableRequest> kNoEnables;
const std::vector<PhcCapture> kNoCaptures;

}  // namespace

// The UART's far end: the receiver listens at its own speed.
class Board::Uart : public sim::SerialPort {
public:
    explicit Uart(Board &b) : b_(b) {}
    unsigned take_baud(unsigned baud) override
    {
        // A limit of 0 means none. With a limit of 115200 a request for 460800 gets 115200, and
        // the caller learns the speed really set from the result.
        unsigned max = b_.opt_.uart_max_baud;
        return max && baud > max ? max : baud;
    }
    void on_config(unsigned baud, bool flow) override
    {
        b_.uart_cfg_.push_back({sim::now_ns(), baud, flow});
    }
    void on_write(const uint8_t *data, size_t len, unsigned baud, bool flow) override
    {
        int64_t now = sim::now_ns();
        // The entry copies the bytes, as the caller's buffer need not last beyond this call.
        b_.uart_tx_.push_back({now, baud, flow, {data, data + len}});
        b_.gnss_.receive(data, len, baud, now);
    }

private:
    Board &b_;
};

// Queues fn for time t, bound to the life of the board. A queued call cannot be taken back, so it
// holds a weak token and does nothing once the destructor has dropped alive_. Callbacks that
// capture this should go through here.
template <class F> void Board::later(int64_t t, F fn)
{
    std::weak_ptr<int> alive = alive_;
    sim::at(t, [alive, fn = std::move(fn)]() mutable {
        if (!alive.expired())
            fn();
    });
}

// The comma expression in osc_'s initialiser resets the simulator before the members after it read
// the time or use the oscillator. Members are initialised in the order of their declaration, so
// osc_ has to stay declared ahead of them.
Board::Board(const BoardOptions &opt)
    : opt_(opt),
      osc_((sim::reset(), seeded(opt.osc, opt.seed))),
      tpm_(osc_, ccm_),
      iomuxc_(make_iomuxc()),
      gpio2_(make_gpio2()),
      dac_(osc_, sim::now_ns()),
      gnss_(seeded(opt.gnss, opt.seed)),
      uart_rng_(opt.seed * 0x94D049BB133111EBULL + 0x2545F4914F6CDD1DULL)
{
    int64_t now = sim::now_ns();
    for (int i = 0; i < 2; i++)
        phc_[i] = std::make_unique<PhyClock>(osc_, opt_.phy[i], now);
    // The system clock starts at the receiver's UTC plus the chosen error.
    sim::set_realtime_ns(gnss_.utc_ns(now) + opt_.sysclock_offset_ns);

    // The timer's own callback is left idle. The board calls tpm_irq_check() itself after captures
    // and overflows.
    tpm_.on_irq = [] {};
    tpm_.set_ext_clock(opt_.ext_clock, now);
    // A change of clock alters how fast the counter runs, so an overflow already queued would come
    // at the wrong time.
    ccm_.on_change = [this] {
        tpm_.clock_changed(sim::now_ns());
        schedule_overflow();
    };
    auto block = [](auto read, auto write) {
        return std::make_pair(sim::MmioRead(read), sim::MmioWrite(write));
    };
    auto tpm = block([this](uint64_t off) { return tpm_.read(uint32_t(off), sim::now_ns()); },
                     [this](uint64_t off, uint32_t v) {
                         tpm_.write(uint32_t(off), v, sim::now_ns());
                         // A register write can start, stop or reload the counter, so the next
                         // overflow is worked out anew.
                         schedule_overflow();
                     });
    sim::mmio_map(kLptpm4Base, kBlockLen, tpm.first, tpm.second);
    sim::mmio_map(
        kCcmBase, kBlockLen, [this](uint64_t off) { return ccm_.read(uint32_t(off)); },
        [this](uint64_t off, uint32_t v) { ccm_.write(uint32_t(off), v); });
    sim::mmio_map(
        kIomuxcBase, kBlockLen, [this](uint64_t off) { return iomuxc_.read(uint32_t(off)); },
        [this](uint64_t off, uint32_t v) { iomuxc_.write(uint32_t(off), v); });
    sim::mmio_map(
        kGpio2Base, kBlockLen, [this](uint64_t off) { return gpio2_.read(uint32_t(off)); },
        [this](uint64_t off, uint32_t v) { gpio2_.write(uint32_t(off), v); });

    if (opt_.i2c_bus1)
        sim::i2c_add_adapter(1, [this](uint16_t addr, uint16_t flags, uint8_t *buf, uint16_t len) {
            // Nothing else answers on bus 1; the DAC is write-only here.
            if (addr != Dac8571::kAddr)
                return -ENXIO;
            // The current code is read back high byte first: 0x1234 gives 0x12, then 0x34. Any
            // further bytes repeat the low one.
            if (flags & 0x0001 /* I2C_M_RD */) {
                for (uint16_t i = 0; i < len; i++)
                    buf[i] = uint8_t(i == 0 ? dac_.code() >> 8 : dac_.code());
                return 0;
            }
            dac_.write(buf, len, sim::now_ns());
            return 0;
        });

    // The tree also allocates the interrupt line that the first edge may raise, so it is built
    // before an edge is queued.
    build_tree();
    schedule_edge(gnss_.next_edge_second(now));
    sim::settle();
}

// Modules leave while the PHY drivers they are attached to still exist, vx_pps first. The token
// goes next, so nothing queued can reach a driver that is being freed, and the simulator is reset
// last.
Board::~Board()
{
    if (vx_pps_loaded_)
        unload_vx_pps();
    if (hooks_loaded_)
        unload_hooks();
    alive_.reset();
    for (auto &l : lan_)
        l.reset();
    for (auto &l : unbound_)
        l.reset();
    sim::reset();
}

// Describes the hardware to the kernel first and creates the devices afterwards. The options can
// leave out single nodes, properties or links, so a driver can be tried against an incomplete
// tree.
void Board::build_tree()
{
    irq_ = sim::irq_alloc();
    sim::OfNode &root = sim::of_root();
    if (opt_.pwm4_node) {
        sim::OfNode &pwm = sim::of_node("pwm4", &root);
        if (opt_.pwm4_irq)
            pwm.interrupts(irq_);
    }
    sim::OfNode *mac[2];
    const char *mac_name[2] = {"ethernet@42890000", "ethernet@428a0000"};
    const char *mac_compat[2] = {"nxp,imx93-dwmac-eqos", "fsl,imx93-fec"};
    for (int i = 0; i < 2; i++) {
        mac[i] = &sim::of_node(mac_name[i], &root);
        // Without a compatible string the node exists but gets no platform device, so a lookup
        // through it finds none.
        if (opt_.mac_platform_device[i])
            mac[i]->compatible(mac_compat[i]);
        sim::OfNode &mdio = sim::of_node("mdio", mac[i]);
        phy_node_[i] = &sim::of_node("ethernet-phy@" + std::to_string(opt_.phy_mdio[i]), &mdio);
        if (opt_.mac_phy_handle[i])
            mac[i]->phandle("phy-handle", *phy_node_[i]);
    }
    // Shared by both timing nodes, which therefore point at the same MACs and the same LED line.
    auto timing = [&](const std::string &name) {
        sim::OfNode &t = sim::of_node(name, &root).compatible("gtop,ppstimer");
        t.phandle("port0-mac", *mac[0]);
        if (opt_.port1_mac)
            t.phandle("port1-mac", *mac[1]);
        if (opt_.pps_led)
            t.gpio("pps-led", kLedLine);
    };
    timing("timing");
    if (opt_.second_timing_node)
        timing("timing2");
    sim::gpio_on_change(kLedLine, [this](int v) { led_.push_back({sim::now_ns(), v}); });

    sim::OfNode &serial = sim::of_node("serial@44380000", &root);
    uart_node_ = &sim::of_node("gnss", &serial).compatible("veltrosa,pps-uart");
    if (opt_.uart_current_speed)
        uart_node_->prop_u32("current-speed", *opt_.uart_current_speed);
    if (opt_.uart_hw_flow_control)
        uart_node_->prop_bool("hw-flow-control");

    // Devices are made from the nodes as they stand, so the properties have to be complete by now.
    sim::of_populate();
    uart_ = std::make_shared<Uart>(*this);
    serdev_ = sim::serdev_add(*uart_node_, uart_);
    // late_phy names the port that add_late_phy() will bring up later. A value that is no port
    // number probes both here.
    for (int i = 0; i < 2; i++)
        if (opt_.late_phy != i)
            probe_phy(i);
}

void Board::probe_phy(int port)
{
    probe_driver(port, sim::phy_add(*phy_node_[port], opt_.phy_mdio[port]));
}

// Puts a new driver on an existing device. The PHY's clock belongs to the board, so it keeps its
// time when drivers come and go. If the hooks are loaded the driver is attached now; otherwise
// load_hooks() does it.
void Board::probe_driver(int port, phy_device *pd)
{
    lan_[port] = std::make_unique<Lan8841>(pd, *phc_[port], opt_.phy_irq_delay_ns);
    if (hooks_loaded_ && opt_.phy_attach[port])
        lan_[port]->attach();
}

void Board::unbind_phy(int port, bool detach_first)
{
    if (!lan_[port])
        return;
    // The old driver object is parked, not freed: bind_phy() needs its device and phc_captures()
    // can still read what it captured.
    unbound_[port] = std::move(lan_[port]);
    unbound_[port]->unbind(detach_first && hooks_loaded_);
}

// Works only for a port that was unbound before and has no driver now. The parked object stays
// where it is, and holder() prefers the new one.
void Board::bind_phy(int port)
{
    if (lan_[port] || !unbound_[port])
        return;
    probe_driver(port, unbound_[port]->phydev());
}

// The bound driver, else the parked one, else null for a port that never had one or was removed.
Lan8841 *Board::holder(int port) const
{
    return lan_[port] ? lan_[port].get() : unbound_[port].get();
}

void Board::add_late_phy()
{
    // The range test guards the index, as late_phy may hold a value that is no port. Once the PHY
    // is there, another call adds nothing.
    if (opt_.late_phy >= 0 && opt_.late_phy < 2 && !lan_[opt_.late_phy])
        probe_phy(opt_.late_phy);
    sim::settle();
}

void Board::phy_config(int port)
{
    if (lan_[port])
        lan_[port]->config();
}

// The device pointer is fetched before both drivers are freed, as it can only be had through them.
// Detaching comes first, while the driver is whole, and the device itself goes last.
void Board::remove_phy(int port)
{
    if (!holder(port))
        return;
    phy_device *pd = holder(port)->phydev();
    if (lan_[port] && hooks_loaded_)
        lan_[port]->detach();
    // Neither stand-in may outlive the device: a bind or a queued capture
    // would reach it through a freed phy_device.
    lan_[port].reset();
    unbound_[port].reset();
    sim::phy_remove(pd);
    sim::settle();
}

PhyClock &Board::phc(int port)
{
    return *phc_[port];
}

// A port without a driver reports function 0 and channel 0.
Board::Pin Board::phy_pin(int port, int pin) const
{
    Pin p{0, 0};
    if (lan_[port])
        lan_[port]->pin(pin, &p.func, &p.chan);
    return p;
}

const std::vector<PhyEnableRequest> &Board::phy_enable_requests(int port) const
{
    return lan_[port] ? lan_[port]->enable_requests() : kNoEnables;
}

void Board::fail_phy_enable(int port, int err)
{
    if (lan_[port])
        lan_[port]->fail_enable(err);
}

int Board::drop_phy_op(int port, const std::string &op)
{
    return lan_[port] ? lan_[port]->drop_op(op.c_str()) : -EINVAL;
}

// Returns false when the port has no driver or the driver does not take the capture. settle() lets
// the work it sets off finish before the caller looks at the results.
bool Board::phy_capture_raw(int port, uint32_t sec32, uint32_t nsec)
{
    if (!lan_[port] || !lan_[port]->raw_capture(sec32, nsec, sim::now_ns(), 0))
        return false;
    sim::settle();
    return true;
}

// Injects a counter value directly, then checks the interrupt just as on_edge() does after a real
// pulse; without the check the handler would not run.
bool Board::lptpm4_capture_raw(uint32_t c2v)
{
    if (!tpm_.capture_raw(c2v, sim::now_ns()))
        return false;
    tpm_irq_check();
    sim::settle();
    return true;
}

phy_device *Board::phydev(int port) const
{
    return lan_[port] ? lan_[port]->phydev() : nullptr;
}

ptp_clock_info *Board::ptp_info(int port) const
{
    return lan_[port] ? lan_[port]->info() : nullptr;
}

const std::vector<PhcOp> &Board::phc_ops(int port) const
{
    return lan_[port] ? lan_[port]->ops() : kNoOps;
}

const std::vector<PhcCapture> &Board::phc_captures(int port) const
{
    // Goes through holder(), so captures can be read after an unbind, while phc_ops() is empty for
    // an unbound port.
    const Lan8841 *l = holder(port);
    return l ? l->captures() : kNoCaptures;
}

// Empties the lists that the accessors hand out by reference, so copy what is needed first.
// Drivers that are parked after an unbind keep theirs.
void Board::clear_records()
{
    dac_.clear_frames();
    uart_tx_.clear();
    uart_rx_.clear();
    uart_cfg_.clear();
    led_.clear();
    for (auto &l : lan_)
        if (l)
            l->clear_records();
    sim::pps_events_clear();
}

// ---- PPS edge and what hangs on it ----

int64_t Board::next_edge(int64_t t) const
{
    return gnss_.edge_time(gnss_.next_edge_second(t));
}

// Keeps one edge queued at a time. Each time is computed from the number of the second, not from
// the edge before, so no error builds up.
void Board::schedule_edge(int64_t s)
{
    int64_t edge = gnss_.edge_time(s);
    later(edge, [this, s, edge] {
        on_edge(s, edge);
        schedule_edge(s + 1);
    });
}

void Board::on_edge(int64_t s, int64_t edge)
{
    // Without a pulse neither the timer nor the PHYs capture, but the burst below is still sent,
    // since the receiver's sentences do not depend on its pulse.
    if (gnss_.pps_at(edge)) {
        tpm_.pps_edge(edge);
        tpm_irq_check();
        for (int i = 0; i < 2; i++) {
            int64_t lat = opt_.phy[i].capture_latency_ns;
            // The capture takes place late but is handed the true time of the edge. The driver is
            // looked up when the time comes, as it may have been unbound in between.
            later(edge + lat, [this, i, edge] {
                if (lan_[i])
                    lan_[i]->pps_capture(edge);
            });
        }
    }
    send_burst(s, edge);
}

// The sentences are composed at the edge and handed over after the receiver's delay, so a change
// made in between does not alter their content.
void Board::send_burst(int64_t s, int64_t edge)
{
    later(edge + gnss_.params().nmea_delay_ns,
          [this, lines = gnss_.burst(s, edge)]() { deliver_burst(lines, sim::now_ns()); });
}

// The port's speed when the burst starts decides what it makes of the burst.
void Board::deliver_burst(const std::vector<std::string> &lines, int64_t start)
{
    if (!serdev_ || lines.empty())
        return;
    unsigned baud = sim::serdev_baud(serdev_);
    uint64_t rx_baud = gnss_.baud();
    std::vector<uint8_t> seen;
    std::vector<int64_t>
        arrived;  // when each seen byte is in, spread over its sentence's wire time
    std::vector<size_t> ends;
    uint64_t wire = 0;
    for (const std::string &line : lines) {
        // What the port makes of the sentence at its speed can differ in length from what was
        // sent, so both lengths are needed below.
        std::vector<uint8_t> v = gnss_.line_view(line, baud);
        uint64_t m = v.size();
        // A byte on the wire takes ten bits: start, eight data, stop. The seen bytes are spread
        // evenly over the time the sent ones take. If 80 sent bytes at 9600 baud are seen as 40,
        // the 20th arrives after 41.7 ms and the 40th after 83.3 ms.
        for (uint64_t j = 1; j <= m; j++)
            arrived.push_back(start + int64_t((wire * m + line.size() * j) * 10 *
                                              uint64_t(kNsPerSec) / (rx_baud * m)));
        // Counts bytes sent, not seen, because the receiver's speed sets the timing.
        wire += line.size();
        seen.insert(seen.end(), v.begin(), v.end());
        ends.push_back(seen.size());
    }
    size_t from = 0;
    // Each piece is handed on when its last byte has arrived. The pieces follow each other without
    // gaps.
    for (size_t cut : uart_cuts(ends, seen.size())) {
        later(arrived[cut - 1], [this, piece = std::vector<uint8_t>(seen.begin() + long(from),
                                                                    seen.begin() + long(cut))] {
            // The port may have been closed since the burst began. Its bytes are then lost and not
            // recorded either.
            if (!serdev_ || !sim::serdev_is_open(serdev_))
                return;
            uart_rx_.push_back(
                {sim::now_ns(), sim::serdev_baud(serdev_), sim::serdev_flow(serdev_), piece});
            sim::serdev_receive(serdev_, piece.data(), piece.size());
        });
        from = cut;
    }
}

// Ends (exclusive) of the pieces a burst of `total` bytes is handed on in.
std::vector<size_t> Board::uart_cuts(const std::vector<size_t> &sentence_ends, size_t total)
{
    const UartDelivery &d = opt_.uart_delivery;
    if (d.mode == UartDelivery::Sentences)
        return sentence_ends;
    std::vector<size_t> cuts;
    // Chunk sizes are used in turn and start over. Sizes 10 and 3 for 25 bytes give cuts at 10,
    // 13, 23 and 25.
    for (size_t pos = 0, i = 0; pos < total; i++) {
        size_t rest = total - pos, n;
        if (d.mode == UartDelivery::Chunks)
            n = d.chunks.empty() ? rest : d.chunks[i % d.chunks.size()];
        else if (uart_rng_.range(0, 7) == 0)
            n = rest;
        else  // log-uniform: short pieces as often as long ones
            n = size_t(std::exp(uart_rng_.uniform() * std::log(double(rest) + 1)));
        // At least one byte per piece lets the loop end even for a chunk size of 0, and the upper
        // bound makes the last cut equal to total.
        pos += std::clamp<size_t>(n, 1, rest);
        cuts.push_back(pos);
    }
    return cuts;
}

// The line is level-triggered and the hard handler runs inline: while a
// flag stays set with its enable, the interrupt comes again. A handler that
// never clears it is given up on after a few passes, as the kernel disables
// a screaming line.
void Board::tpm_irq_check()
{
    for (int pass = 0; pass < 4 && tpm_.irq_asserted() && sim::irq_requested(irq_); pass++)
        sim::irq_raise(irq_);
}

// Queues the next overflow of the timer. Queued calls cannot be cancelled, so each call raises the
// generation number, and an older callback sees that it no longer matches and does nothing.
void Board::schedule_overflow()
{
    uint64_t gen = ++overflow_gen_;
    int64_t t = tpm_.next_overflow(sim::now_ns());
    // A negative time means that no overflow is coming. The raised generation has already disarmed
    // the older callback.
    if (t < 0)
        return;
    // At least 1 ns ahead, so that an overflow that is due now cannot requeue itself for ever at
    // the same instant.
    later(std::max(t, sim::now_ns() + 1), [this, gen] {
        if (gen != overflow_gen_)
            return;
        // The counter is brought up to the present first, so that the overflow flag is set when
        // the interrupt is checked.
        tpm_.update(sim::now_ns());
        tpm_irq_check();
        schedule_overflow();
    });
}

// ---- modules ----

std::string Board::module_path(const std::string &name)
{
    return std::string(VX_MODULE_DIR) + "/" + name + ".so";
}

// A missing file is reported separately and also on stderr, so that a module not built is not
// mistaken for one that refuses to load. err is left alone on success.
static int insmod_checked(const std::string &name, std::string &err)
{
    std::string path = Board::module_path(name);
    if (!std::filesystem::exists(path)) {
        err = "vx::Board: module " + name + " is not built: " + path + " missing";
        std::fprintf(stderr, "%s\n", err.c_str());
        return -ENOENT;
    }
    int rc = sim::insmod(path);
    if (rc)
        err = "vx::Board: insmod " + path + " failed: " + std::to_string(rc);
    return rc;
}

// Safe to repeat: with the hooks in place it returns 0 at once. If the load fails nothing is
// attached and the flag stays clear.
int Board::load_hooks()
{
    if (hooks_loaded_)
        return 0;
    int rc = insmod_checked("vxpps", last_error_);
    if (rc)
        return rc;
    hooks_loaded_ = true;
    // The hooks are part of the kernel image on the board: the PHYs probe
    // with them present.
    for (int i = 0; i < 2; i++)
        if (lan_[i] && opt_.phy_attach[i])
            lan_[i]->attach();
    sim::settle();
    return 0;
}

int Board::unload_hooks()
{
    if (!hooks_loaded_)
        return 0;
    // The drivers let go before the module is removed, so that none still refers to it.
    for (auto &l : lan_)
        if (l)
            l->detach();
    int rc = sim::rmmod("vxpps");
    if (rc) {
        // The module refused to go, so the drivers are attached again and hooks_loaded_ stays
        // true.
        for (auto &l : lan_)
            if (l)
                l->attach();
        return rc;
    }
    hooks_loaded_ = false;
    return 0;
}

int Board::load_vx_pps()
{
    if (vx_pps_loaded_)
        return 0;
    int rc = insmod_checked("vx_pps", last_error_);
    if (rc == 0)
        vx_pps_loaded_ = true;
    return rc;
}

int Board::unload_vx_pps()
{
    if (!vx_pps_loaded_)
        return 0;
    int rc = sim::rmmod("vx_pps");
    // The flag falls only when the module has really gone, so a failed removal can be tried again.
    if (rc == 0)
        vx_pps_loaded_ = false;
    return rc;
}

// If vx_pps fails to load, the hooks remain. A second call then passes over them and tries vx_pps
// again.
int Board::load()
{
    int rc = load_hooks();
    return rc ? rc : load_vx_pps();
}

// If vx_pps cannot be removed the hooks are left in place beneath it.
int Board::unload()
{
    int rc = unload_vx_pps();
    return rc ? rc : unload_hooks();
}

// ---- user-facing files ----

static std::string filter_path(const std::string &name)
{
    // A bare name such as gpsfix becomes /sys/pps_filter/gpsfix; a name with a slash is taken as a
    // full path.
    return name.find('/') == std::string::npos ? "/sys/pps_filter/" + name : name;
}

sim::SysfsResult Board::sysfs_read(const std::string &name) const
{
    return sim::sysfs_read(filter_path(name));
}

long Board::sysfs_write(const std::string &name, const std::string &text)
{
    return sim::sysfs_write(filter_path(name), text);
}

std::shared_ptr<sim::File> Board::open_vx_pps(int flags, int *err)
{
    return sim::dev_open("/dev/vx_pps", flags, err);
}

}  // namespace vx
