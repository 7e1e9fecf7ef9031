// i.MX93 register blocks used by the timing module: LPTPM4, CCM, IOMUXC, GPIO2.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "oscillator.h"

namespace vx {

constexpr uint64_t kLptpm4Base = 0x424F0000;
constexpr uint64_t kCcmBase = 0x44450000;
constexpr uint64_t kIomuxcBase = 0x443C0000;
constexpr uint64_t kGpio2Base = 0x43810000;
constexpr uint32_t kBlockLen = 0x1000;

namespace tpm {
constexpr uint32_t VERID = 0x00, PARAM = 0x04, GLOBAL = 0x08, SC = 0x10, CNT = 0x14, MOD = 0x18,
                   STATUS = 0x1C, C0SC = 0x20, C0V = 0x24, C2SC = 0x30, C2V = 0x34, CONF = 0x84;
constexpr uint32_t SC_PS = 0x7, SC_CMOD = 0x18, SC_CMOD_INC = 0x08, SC_TOIE = 0x40, SC_TOF = 0x80;
constexpr uint32_t CSC_ELSA = 0x04, CSC_ELSB = 0x08, CSC_MSA = 0x10, CSC_MSB = 0x20,
                   CSC_MODE = 0x3C, CSC_CHIE = 0x40, CSC_CHF = 0x80;
constexpr uint32_t STATUS_CH2F = 0x04, STATUS_TOF = 0x100;
}  // namespace tpm

constexpr uint32_t kCcmTpm4Root = 0x980;  // clock root 19
constexpr uint32_t kCcmMuxExt1 = 3;

// Plain register file with reset values; unknown offsets read 0.
class RegFile {
public:
    explicit RegFile(std::map<uint32_t, uint32_t> reset = {}) : regs_(std::move(reset)) {}
    uint32_t read(uint32_t off) const
    {
        auto it = regs_.find(off);
        return it == regs_.end() ? 0 : it->second;
    }
    void write(uint32_t off, uint32_t v) { regs_[off] = v; }

private:
    std::map<uint32_t, uint32_t> regs_;
};

// CCM: clock-root control registers with their SET/CLR/TOG aliases.
class Ccm {
public:
    uint32_t read(uint32_t off) const;
    void write(uint32_t off, uint32_t v);
    // Source select of root 19 (0 osc_24m .. 3 clk_ext1), divider, gate.
    uint32_t tpm4_mux() const { return (tpm4_root_ >> 8) & 3; }
    uint32_t tpm4_div() const { return (tpm4_root_ & 0xFF) + 1; }
    bool tpm4_off() const { return tpm4_root_ & (1u << 24); }

    std::function<void()> on_change;

private:
    uint32_t tpm4_root_ = 0;
    RegFile other_;
};

// LPTPM4: a 32-bit up-counter on the external 25 MHz clock (through CCM root
// 19), channel-2 input capture and overflow flags, one interrupt line.
class Lptpm4 {
public:
    Lptpm4(Oscillator &osc, Ccm &ccm);

    uint32_t read(uint32_t off, int64_t now);
    void write(uint32_t off, uint32_t v, int64_t now);

    // The PPS rising edge reaches channel 2's input.
    void pps_edge(int64_t now);
    // An edge whose capture latches value instead of the counter; false
    // (nothing latched) while channel 2 does not capture.
    bool capture_raw(uint32_t value, int64_t now);
    // Brings TOF up to date; the board calls it at next_overflow().
    void update(int64_t now);
    // When the counter will next wrap, or -1 while it is stopped.
    int64_t next_overflow(int64_t now);

    bool counting() const { return counting_; }
    uint32_t counter(int64_t now);
    bool irq_asserted() const;
    // CCM root changed: the counter clock may have started or stopped.
    void clock_changed(int64_t now) { rebase(now); }
    // Whether the oscillator reaches clk_ext1 at all.
    void set_ext_clock(bool present, int64_t now)
    {
        ext_clock_ = present;
        rebase(now);
    }
    // MOD and channel set-up are synchronised to the counter clock: without
    // one, writes to them are never taken.
    bool clocked() const;

    // Called whenever the interrupt line may have changed level.
    std::function<void()> on_irq;

private:
    void rebase(int64_t now);
    uint64_t ticks(int64_t now);
    void set_flags(uint32_t status_bits);

    Oscillator &osc_;
    Ccm &ccm_;
    uint32_t sc_ = 0, mod_ = 0xFFFFFFFF, status_ = 0, conf_ = 0;
    uint32_t c0sc_ = 0, c0v_ = 0, c2sc_ = 0, c2v_ = 0;
    bool counting_ = false;
    bool ext_clock_ = true;
    uint32_t base_count_ = 0;  // counter value at the last rebase
    uint64_t base_tick_ = 0;   // divided clock ticks at the last rebase
    uint64_t wraps_seen_ = 0;
};

// Reset values as the board's pin set-up leaves them; read only by the dump.
RegFile make_iomuxc();
RegFile make_gpio2();

}  // namespace vx
