/*
 * Models a timer and its clock root, with the count worked out from oscillator cycles on demand
 * instead of stepped. A running count is base_count_ plus the ticks since base_tick_, modulo mod_
 * + 1, and rebase() renews that base. Register accesses and captures call update() first, so wraps
 * that have passed raise the overflow flag before anything else happens. Flag and register changes
 * are announced through on_irq, and irq_asserted() combines the flags with their enable bits.
 */
#include "soc_regs.h"

#include <cmath>

namespace vx {

uint32_t Ccm::read(uint32_t off) const
{
    if ((off & ~0xFu) == kCcmTpm4Root)
        return tpm4_root_;
    return other_.read(off);
}

void Ccm::write(uint32_t off, uint32_t v)
{
    if ((off & ~0xFu) != kCcmTpm4Root) {
        other_.write(off, v);
        return;
    }
    // The low four offset bits choose how v is applied: store, set, clear or toggle bits. With 0x3
    // in the register, writing 0x1 at offset 0x8 leaves 0x2.
    switch (off & 0xF) {
    case 0x0:
        tpm4_root_ = v;
        break;
    case 0x4:
        tpm4_root_ |= v;
        break;
    case 0x8:
        tpm4_root_ &= ~v;
        break;
    case 0xC:
        tpm4_root_ ^= v;
        break;
    default:
        return;
    }
    tpm4_root_ &= 0x010003FF;
    if (on_change)
        on_change();
}

Lptpm4::Lptpm4(Oscillator &osc, Ccm &ccm) : osc_(osc), ccm_(ccm) {}

uint64_t Lptpm4::ticks(int64_t now)
{
    // The prescaler is a power of two on top of the root divider: a divider of 1 with a prescaler
    // field of 3 gives 8 cycles per tick.
    uint64_t div = uint64_t(ccm_.tpm4_div()) << (sc_ & tpm::SC_PS);
    return uint64_t(std::floor(osc_.cycles(now))) / div;
}

uint32_t Lptpm4::counter(int64_t now)
{
    if (!counting_)
        return base_count_;
    uint64_t period = uint64_t(mod_) + 1;
    // With mod_ = 999, a base of 990 and 25 ticks since, n is 1015 and the counter reads 15.
    uint64_t n = uint64_t(base_count_) + (ticks(now) - base_tick_);
    return uint32_t(n % period);
}

// Freeze the count at now and restart the accounting from there.
void Lptpm4::rebase(int64_t now)
{
    // Both calls must come before counting_ is evaluated anew: they settle pending wraps and the
    // count while the old running state still holds.
    update(now);
    base_count_ = counter(now);
    counting_ = (sc_ & tpm::SC_CMOD) == tpm::SC_CMOD_INC && ext_clock_ &&
                ccm_.tpm4_mux() == kCcmMuxExt1 && !ccm_.tpm4_off();
    base_tick_ = counting_ ? ticks(now) : 0;
    wraps_seen_ = 0;
}

void Lptpm4::update(int64_t now)
{
    if (!counting_)
        return;
    uint64_t period = uint64_t(mod_) + 1;
    uint64_t wraps = (uint64_t(base_count_) + (ticks(now) - base_tick_)) / period;
    // wraps_seen_ counts wraps since the last rebase. Several wraps between two calls raise the
    // flag once.
    if (wraps > wraps_seen_) {
        wraps_seen_ = wraps;
        set_flags(tpm::STATUS_TOF);
    }
}

int64_t Lptpm4::next_overflow(int64_t now)
{
    if (!counting_)
        return -1;
    uint64_t period = uint64_t(mod_) + 1;
    uint64_t div = uint64_t(ccm_.tpm4_div()) << (sc_ & tpm::SC_PS);
    // With mod_ = 999, a base of 990 and no wrap seen, the target lies 10 ticks after base_tick_.
    // A stopped counter has no overflow and gives -1.
    uint64_t target_tick = base_tick_ + (wraps_seen_ + 1) * period - base_count_;
    return osc_.time_of_cycle((long double)target_tick * div, now);
}

void Lptpm4::set_flags(uint32_t bits)
{
    status_ |= bits;
    if (on_irq)
        on_irq();
}

bool Lptpm4::clocked() const
{
    return !ccm_.tpm4_off() && (ccm_.tpm4_mux() != kCcmMuxExt1 || ext_clock_);
}

bool Lptpm4::irq_asserted() const
{
    return ((status_ & tpm::STATUS_CH2F) && (c2sc_ & tpm::CSC_CHIE)) ||
           ((status_ & tpm::STATUS_TOF) && (sc_ & tpm::SC_TOIE));
}

void Lptpm4::pps_edge(int64_t now)
{
    capture_raw(counter(now), now);
}

bool Lptpm4::capture_raw(uint32_t value, int64_t now)
{
    update(now);
    // Input capture needs the counter clock to synchronise the input.
    bool capture = (c2sc_ & (tpm::CSC_MSA | tpm::CSC_MSB)) == 0 && (c2sc_ & tpm::CSC_ELSA);
    if (!counting_ || !capture)
        return false;
    // A new capture replaces the old value even if its flag is still set.
    c2v_ = value;
    set_flags(tpm::STATUS_CH2F);
    return true;
}

uint32_t Lptpm4::read(uint32_t off, int64_t now)
{
    update(now);
    switch (off) {
    case tpm::VERID:
        return 0x05000007;
    case tpm::PARAM:
        return 0x00200004;  // 32-bit counter, 4 channels
    case tpm::SC:
        return sc_ | ((status_ & tpm::STATUS_TOF) ? tpm::SC_TOF : 0);
    case tpm::CNT:
        return counter(now);
    case tpm::MOD:
        return mod_;
    case tpm::STATUS:
        return status_;
    case tpm::C0SC:
        return c0sc_;
    case tpm::C0V:
        return c0v_;
    case tpm::C2SC:
        return c2sc_ | ((status_ & tpm::STATUS_CH2F) ? tpm::CSC_CHF : 0);
    case tpm::C2V:
        return c2v_;
    case tpm::CONF:
        return conf_;
    default:
        return 0;
    }
}

void Lptpm4::write(uint32_t off, uint32_t v, int64_t now)
{
    update(now);
    switch (off) {
    case tpm::SC:
        if (v & tpm::SC_TOF)
            status_ &= ~tpm::STATUS_TOF;
        sc_ = v & (tpm::SC_PS | tpm::SC_CMOD | tpm::SC_TOIE);
        rebase(now);
        break;
    case tpm::CNT:  // any write clears the counter
        update(now);
        base_count_ = 0;
        base_tick_ = counting_ ? ticks(now) : 0;
        wraps_seen_ = 0;
        break;
    case tpm::MOD:
        if (!clocked())
            return;
        // The count must be settled with the old period before mod_ changes. If it then exceeds
        // the new limit, say 1500 against 999, it restarts at 0.
        rebase(now);
        mod_ = v;
        if (base_count_ > mod_)
            base_count_ = 0;
        break;
    case tpm::STATUS:
        status_ &= ~(v & (tpm::STATUS_CH2F | tpm::STATUS_TOF));
        break;
    case tpm::C0SC:
        c0sc_ = v & 0x7C;
        break;
    case tpm::C0V:
        c0v_ = v;
        break;
    case tpm::C2SC:
        // Writing the flag bit as one clears the flag even without a clock, while the mode and
        // enable bits are taken only when clocked.
        if (v & tpm::CSC_CHF)
            status_ &= ~tpm::STATUS_CH2F;
        if (clocked())
            c2sc_ = v & (tpm::CSC_MODE | tpm::CSC_CHIE);
        break;
    case tpm::C2V:
        c2v_ = v;
        break;
    case tpm::CONF:
        conf_ = v;
        break;
    default:
        return;
    }
    // A write may have changed a flag or an enable bit, and so the result of irq_asserted().
    if (on_irq)
        on_irq();
}

RegFile make_iomuxc()
{
    return RegFile(std::map<uint32_t, uint32_t>{
        {0x014, 0x00000000},    // SW_MUX_CTL_PAD_GPIO_IO01: GPIO2_IO01
        {0x198, 0x00000002},    // SW_MUX_CTL_PAD_PDM_BIT_STREAM1: CCM ext clk
        {0x1C4, 0x0000031E},    // SW_PAD_CTL_PAD_GPIO_IO01
        {0x1E8, 0x0000031E},    // SW_PAD_CTL_PAD_GPIO_IO10
        {0x368, 0x00000001}});  // DAISY CCMSRCGPCMIX_EXT1_CLK
}

RegFile make_gpio2()
{
    return RegFile(std::map<uint32_t, uint32_t>{{0x54, 0x00000002}});  // PDDR: IO01 is an output
}

}  // namespace vx
