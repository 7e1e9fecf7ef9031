// 25 MHz voltage-controlled oscillator tuned by the DAC.
#pragma once

#include <cstdint>

#include "rng.h"

namespace vx {

struct OscillatorParams {
    double nominal_hz = 25e6;
    double offset_ppb = 1500;         // error at mid-scale code 0x8000
    double slope_ppb_per_code = 1.5;  // frequency rises with the code
    double drift_ppb_per_s = 0;       // ageing / warm-up, linear in time
    double noise_ppb = 0;             // white frequency noise, one draw per second
    uint64_t seed = 1;
};

// Frequency is piecewise constant: a new segment starts at every DAC code
// change and at every whole second (drift and noise are re-evaluated then).
// Queries must not go back in time past the latest segment start.
class Oscillator {
public:
    explicit Oscillator(const OscillatorParams &p = {});

    const OscillatorParams &params() const { return p_; }

    void set_code(uint16_t code, int64_t now_ns);
    uint16_t code() const { return code_; }

    // Cycles since time 0 (fractional).
    long double cycles(int64_t now_ns);
    // Error from nominal at now, in ppb.
    double error_ppb(int64_t now_ns);
    double frequency_hz(int64_t now_ns);
    // Earliest time at or after now at which cycles() reaches target,
    // assuming the present frequency holds (callers re-check).
    int64_t time_of_cycle(long double target, int64_t now_ns);

private:
    void advance(int64_t now_ns);
    void start_segment(int64_t t);
    double segment_ppb(int64_t t);

    OscillatorParams p_;
    Rng rng_;
    uint16_t code_ = 0x8000;
    int64_t seg_start_ = 0;
    long double seg_cycles_ = 0;
    double seg_hz_ = 0;
    double noise_ = 0;
    int64_t next_tick_ = kNsPerSec;
};

}  // namespace vx
