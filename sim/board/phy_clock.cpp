/*
 * Computes a clock reading as a reference reading plus the time elapsed since, taken from
 * oscillator cycles or from simulated time scaled by crystal_ppb. set() replaces all three
 * reference values together, and step() builds on it.
 */
#include "phy_clock.h"

#include <cmath>

namespace vx {

PhyClock::PhyClock(Oscillator &osc, const PhyClockParams &p, int64_t now)
    : osc_(osc),
      p_(p),
      ref_phc_(p.start_ns),
      ref_t_(now),
      ref_cycles_(osc.cycles(now))
{
}

int64_t PhyClock::time_at(int64_t now)
{
    long double elapsed;
    if (p_.from_oscillator)
        elapsed = (osc_.cycles(now) - ref_cycles_) * kNsPerSec / osc_.params().nominal_hz;
    else
        elapsed = (long double)(now - ref_t_) * (1.0L + p_.crystal_ppb * 1e-9L);
    return ref_phc_ + int64_t(std::floor(elapsed));
}

void PhyClock::set(int64_t phc_ns, int64_t now)
{
    ref_phc_ = phc_ns;
    ref_t_ = now;
    ref_cycles_ = osc_.cycles(now);
}

void PhyClock::step(int64_t delta_ns, int64_t now)
{
    set(time_at(now) + delta_ns, now);
}

}  // namespace vx
