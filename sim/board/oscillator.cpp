/*
 * Turns a frequency that is constant within a segment into a running cycle count. Time-based
 * queries first call advance(), which closes a segment at each whole second passed and draws new
 * noise, while set_code() closes one early. Closed segments gather in seg_cycles_, so a query adds
 * only the open segment's share.
 */
#include "oscillator.h"

#include <cmath>

namespace vx {

Oscillator::Oscillator(const OscillatorParams &p) : p_(p), rng_(p.seed)
{
    noise_ = rng_.normal(p_.noise_ppb);
    start_segment(0);
}

double Oscillator::segment_ppb(int64_t t)
{
    return p_.offset_ppb + p_.slope_ppb_per_code * (double(code_) - 0x8000) +
           p_.drift_ppb_per_s * (double(t) / kNsPerSec) + noise_;
}

void Oscillator::start_segment(int64_t t)
{
    seg_start_ = t;
    seg_hz_ = p_.nominal_hz * (1.0 + segment_ppb(t) * 1e-9);
}

void Oscillator::advance(int64_t now)
{
    while (next_tick_ <= now) {
        seg_cycles_ += (long double)seg_hz_ * (next_tick_ - seg_start_) / kNsPerSec;
        noise_ = rng_.normal(p_.noise_ppb);
        start_segment(next_tick_);
        next_tick_ += kNsPerSec;
    }
}

long double Oscillator::cycles(int64_t now)
{
    advance(now);
    return seg_cycles_ + (long double)seg_hz_ * (now - seg_start_) / kNsPerSec;
}

void Oscillator::set_code(uint16_t code, int64_t now)
{
    // The cycles up to now must be booked at the old frequency before code_ changes. The new
    // segment keeps the present noise draw.
    seg_cycles_ = cycles(now);
    code_ = code;
    start_segment(now);
}

double Oscillator::error_ppb(int64_t now)
{
    advance(now);
    return (seg_hz_ / p_.nominal_hz - 1.0) * 1e9;
}

double Oscillator::frequency_hz(int64_t now)
{
    advance(now);
    return seg_hz_;
}

int64_t Oscillator::time_of_cycle(long double target, int64_t now)
{
    long double c = cycles(now);
    if (c >= target)
        return now;
    long double dt = (target - c) * kNsPerSec / seg_hz_;
    return now + int64_t(std::ceil((double)dt));
}

}  // namespace vx
