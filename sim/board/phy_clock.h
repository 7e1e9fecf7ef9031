// LAN8841 PTP hardware clock: runs on the board oscillator or its own
// crystal; captures its time at the PPS edge on a GPIO pin.
#pragma once

#include <cstdint>

#include "oscillator.h"

namespace vx {

struct PhyClockParams {
    bool from_oscillator = true;  // else its own 25 MHz crystal
    double crystal_ppb = 0;
    int64_t capture_latency_ns = 40;  // pin to timestamp unit
    int64_t start_ns = 0;             // clock reading at power-up
};

class PhyClock {
public:
    PhyClock(Oscillator &osc, const PhyClockParams &p, int64_t now);

    const PhyClockParams &params() const { return p_; }
    int64_t time_at(int64_t now);  // ns since 1970 on the clock's own scale
    void set(int64_t phc_ns, int64_t now);
    void step(int64_t delta_ns, int64_t now);

private:
    Oscillator &osc_;
    PhyClockParams p_;
    int64_t ref_phc_;
    int64_t ref_t_;
    long double ref_cycles_;
};

}  // namespace vx
