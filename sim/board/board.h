// vx::Board: the simulated appliance board for tests, vxsim and benchmarks.
//
// One Board at a time (the kernel emulation is one world). Constructing a
// Board resets that world and builds the board:
//   - device tree: "gtop,ppstimer" node "timing" (port0-mac, port1-mac,
//     pps-led-gpios), MAC platform devices "ethernet@42890000" and
//     "ethernet@428a0000" with phy-handle, PHY nodes at MDIO 1 and 2, the
//     node "pwm4" carrying the LPTPM4 interrupt, and the serial device
//     "veltrosa,pps-uart" under "serial@44380000";
//   - LPTPM4, CCM, IOMUXC and GPIO2 mapped at their physical bases;
//   - the DAC8571 on I2C bus 1 at 0x4C, driving the oscillator;
//   - the GNSS receiver on the UART, its PPS edge wired to LPTPM4 channel 2
//     and to pin 4 of both PHYs;
//   - two LAN8841 PHY clocks with their driver side (PTP clock registered).
// Hardware runs from time 0 whether or not modules are loaded.
//
// Typical use:
//   vx::BoardOptions opt;              // defaults: see the structs' fields
//   opt.osc.offset_ppb = 2000;
//   vx::Board b(opt);
//   b.gnss().add_fault({vx::FaultKind::Silence, vx::sec(30), vx::sec(40), {}});
//   ASSERT_EQ(b.load(), 0);            // hooks, then vx_pps
//   b.run_for(vx::sec(20));
//   b.dac_frames(); b.sysfs_read("gpsfix"); b.phc_ops(0); sim::log();
// Default board: oscillator +1500 ppb at mid-scale, 1.5 ppb per DAC code,
// no drift or noise; DAC at zero scale until written; receiver at 9600 baud,
// talker GN, GPS+GLONASS, fix quality 1, PPS at every UTC second (first edge
// at 0.5 s, 15 ns jitter), sentences from 80 ms after the edge, reaching the
// serial client in pieces cut at seeded random points; PHY clocks on
// the oscillator, 40 ns capture latency, reading 0 at power-up; system clock
// 1.5 s ahead of UTC.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dac8571.h"
#include "oscillator.h"
#include "phy_clock.h"
#include "receiver.h"
#include "soc_regs.h"

#include "../kernel/sim.h"

namespace vx {

// How the receiver's bytes reach the serial client's receive callback. A
// burst leaves the receiver back to back; each piece is handed on when its
// last byte is on the wire, and a burst's end always closes a piece.
struct UartDelivery {
    enum Mode {
        Random,     // cut at points drawn from the board's seed: one byte up to the whole burst
        Sentences,  // one call per sentence
        Chunks,     // pieces of the sizes in `chunks`, in turn from each burst's start
    } mode = Random;
    std::vector<size_t> chunks;
};

struct BoardOptions {
    uint64_t seed = 1;  // mixed into every model's seed
    OscillatorParams osc;
    ReceiverParams gnss;
    PhyClockParams phy[2];
    int phy_mdio[2] = {1, 2};           // port 0's PHY at 1 gives event port 0
    bool phy_attach[2] = {true, true};  // false: the PHY never attaches to the hooks

    // Device-tree shape.
    bool pwm4_node = true;
    bool pwm4_irq = true;                        // the node carries an interrupt
    bool port1_mac = true;                       // "port1-mac" present
    bool mac_phy_handle[2] = {true, true};       // false: that MAC has no "phy-handle"
    bool mac_platform_device[2] = {true, true};  // false: no compatible, never populated
    int late_phy = -1;                           // port whose PHY registers only at add_late_phy()
    bool pps_led = true;
    bool i2c_bus1 = true;
    bool ext_clock = true;  // false: no clock reaches clk_ext1, LPTPM4 never takes its set-up
    bool second_timing_node = false;
    std::optional<uint32_t> uart_current_speed;  // property absent when empty
    bool uart_hw_flow_control = false;
    uint32_t uart_max_baud = 0;  // the port's clock allows no more (0: any)
    UartDelivery uart_delivery;

    // Interrupt latency of the PHY's capture interrupt to its threaded handler.
    int64_t phy_irq_delay_ns = us(150);
    // System clock at power-up relative to true UTC.
    int64_t sysclock_offset_ns = ms(1500);
};

struct UartWrite {
    int64_t t_ns;
    unsigned baud;
    bool flow;
    std::vector<uint8_t> bytes;
    std::string text() const { return {bytes.begin(), bytes.end()}; }
};

struct UartConfig {
    int64_t t_ns;
    unsigned baud;
    bool flow;
};

enum class PhcOpKind { Set, Step };
struct PhcOp {
    int64_t t_ns;
    PhcOpKind kind;
    int64_t value_ns;   // time set, or step
    int64_t before_ns;  // clock reading just before
    // A set as its registers took it: 48 bits of seconds, 30 of
    // nanoseconds, which the clock does not normalise (1e9 and above stay).
    int64_t sec = 0;
    int64_t nsec = 0;
};

// One capture of a PHY, as its driver handled it.
struct PhcCapture {
    int64_t edge_ns;  // simulated time of the PPS edge
    int channel;      // external-timestamp channel of pin 4
    int64_t sec;      // as delivered (sign-extended from 32 bits)
    int64_t nsec;
    bool delivered;  // handed to the hooks' subscribers
};

// An enable request the PTP clock received (attach's arming among them).
struct PhyEnableRequest {
    int64_t t_ns;
    int type;  // PTP_CLK_REQ_EXTTS = 0
    unsigned index;
    unsigned flags;
    int on;
    int rc_injected;  // error the board made it fail with, or 0
};

struct LedChange {
    int64_t t_ns;
    int value;
};

class Lan8841;

class Board {
public:
    explicit Board(const BoardOptions &opt = {});
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    const BoardOptions &options() const { return opt_; }

    // ---- modules: 0 or negative errno; a missing .so gives -ENOENT and
    // last_error() names the path ----
    int load_hooks();    // insmod vxpps.so, then each probed PHY attaches
    int unload_hooks();  // each PHY detaches, then rmmod
    int load_vx_pps();   // insmod vx_pps.so (hooks must be loaded)
    int unload_vx_pps();
    int load();    // hooks (if needed), then vx_pps
    int unload();  // vx_pps, then hooks
    bool hooks_loaded() const { return hooks_loaded_; }
    const std::string &last_error() const { return last_error_; }
    static std::string module_path(const std::string &name);

    // ---- time ----
    int64_t now() const { return sim::now_ns(); }
    void run_for(int64_t ns) { sim::run_for(ns); }
    void run_until(int64_t t_ns) { sim::run_until(t_ns); }
    int64_t utc_ns() const { return gnss_.utc_ns(now()); }  // true UTC now
    // Simulated time of the next PPS edge at or after t (jitter included).
    int64_t next_edge(int64_t t) const;

    // ---- sysfs: name is a file of pps_filter or a full path ----
    sim::SysfsResult sysfs_read(const std::string &name) const;
    long sysfs_write(const std::string &name, const std::string &text);

    // ---- /dev/vx_pps (flags as open(2): O_RDONLY, O_NONBLOCK, ...) ----
    // The handle reads, writes, ioctls and closes as a user process would;
    // pass sim::bad_user_ptr for a faulting buffer. A blocking read from a
    // task made with sim::spawn() is interrupted with sim::signal(task), one
    // from the test's own thread with sim::signal_main().
    std::shared_ptr<sim::File> open_vx_pps(int flags, int *err = nullptr);

    // ---- hardware models ----
    Oscillator &osc() { return osc_; }
    Lptpm4 &lptpm4() { return tpm_; }
    Ccm &ccm() { return ccm_; }
    Dac8571 &dac() { return dac_; }
    GnssReceiver &gnss() { return gnss_; }
    PhyClock &phc(int port);
    phy_device *phydev(int port) const;  // null while not registered
    ptp_clock_info *ptp_info(int port) const;
    int lptpm4_irq() const { return irq_; }
    // The receiver's serial port: sim::serdev_receive() on it delivers
    // bytes as the receiver would; its device binds the UART driver.
    serdev_controller *uart_port() const { return serdev_; }
    int led_gpio_line() const { return kLedLine; }

    // Registers the late PHY (BoardOptions::late_phy); deferred probes retry.
    void add_late_phy();
    // The PHY driver's configuration step: resets the PTP unit's captures
    // and lets the hooks arm pin 4 again.
    void phy_config(int port);
    // Unbinds and removes a PHY (its driver detaches from the hooks first),
    // bound or unbound; a later bind_phy finds nothing to bind.
    void remove_phy(int port);
    // Unbinds the PHY's driver, the device staying (its MAC holds it): the
    // hooks forget its clock when the managed releases run, or first by
    // vxpps_detach (detach_first). bind_phy probes the driver again.
    void unbind_phy(int port, bool detach_first = false);
    void bind_phy(int port);
    // PTP unit of a PHY: pin function and channel as the clock sees them.
    struct Pin {
        unsigned func, chan;
    };
    Pin phy_pin(int port, int pin) const;
    const std::vector<PhyEnableRequest> &phy_enable_requests(int port) const;
    // Every later enable request of the port fails with err (0: none fail).
    void fail_phy_enable(int port, int err);
    // Clears one clock operation ("settime64", "adjtime", "gettime64",
    // "enable", "verify"); 0, or -EINVAL for an unknown name.
    int drop_phy_op(int port, const std::string &op);
    // A pin-4 capture with raw register values (32-bit seconds, nanoseconds),
    // handled by the PHY's threaded interrupt at once; returns after it ran.
    // False (nothing happens) while pin 4 is not an enabled EXTTS channel.
    bool phy_capture_raw(int port, uint32_t sec32, uint32_t nsec);
    // A channel-2 capture of LPTPM4 latching c2v, handled by the capture
    // interrupt at once; returns after it ran. False (nothing happens)
    // while channel 2 does not capture. Pair with FaultKind::NoPps to keep
    // the receiver's own edges out.
    bool lptpm4_capture_raw(uint32_t c2v);

    // ---- what peers saw ----
    const std::vector<DacFrame> &dac_frames() const { return dac_.frames(); }
    const std::vector<UartWrite> &uart_tx() const { return uart_tx_; }  // host -> receiver
    const std::vector<UartWrite> &uart_rx() const { return uart_rx_; }  // receiver -> host
    const std::vector<UartConfig> &uart_configs() const { return uart_cfg_; }
    const std::vector<PhcOp> &phc_ops(int port) const;
    // After an unbind, the unbound driver's until the next bind.
    const std::vector<PhcCapture> &phc_captures(int port) const;
    const std::vector<LedChange> &led_changes() const { return led_; }
    std::vector<sim::ClockSet> clock_sets() const { return sim::clock_sets(); }
    std::vector<sim::PpsEvent> pps_events() const { return sim::pps_events(); }
    // Recorded-traffic reset (models keep their state).
    void clear_records();

private:
    static constexpr int kLedLine = 17;
    class Uart;

    void build_tree();
    void schedule_edge(int64_t utc_sec);
    void on_edge(int64_t utc_sec, int64_t edge);
    void send_burst(int64_t utc_sec, int64_t edge);
    void deliver_burst(const std::vector<std::string> &lines, int64_t start);
    std::vector<size_t> uart_cuts(const std::vector<size_t> &sentence_ends, size_t total);
    void tpm_irq_check();
    void schedule_overflow();
    void probe_phy(int port);
    void probe_driver(int port, phy_device *pd);
    Lan8841 *holder(int port) const;  // the port's driver stand-in, bound or unbound
    template <class F> void later(int64_t t, F fn);

    BoardOptions opt_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    Oscillator osc_;
    Ccm ccm_;
    Lptpm4 tpm_;
    RegFile iomuxc_, gpio2_;
    Dac8571 dac_;
    GnssReceiver gnss_;
    Rng uart_rng_;
    std::unique_ptr<PhyClock> phc_[2];
    std::unique_ptr<Lan8841> lan_[2];
    std::unique_ptr<Lan8841> unbound_[2];  // kept for handlers under way
    sim::OfNode *phy_node_[2] = {};
    sim::OfNode *uart_node_ = nullptr;
    serdev_controller *serdev_ = nullptr;
    std::shared_ptr<Uart> uart_;
    int irq_ = -1;
    uint64_t overflow_gen_ = 0;
    bool hooks_loaded_ = false;
    bool vx_pps_loaded_ = false;
    std::string last_error_;
    std::vector<UartWrite> uart_tx_, uart_rx_;
    std::vector<UartConfig> uart_cfg_;
    std::vector<LedChange> led_;
};

}  // namespace vx
