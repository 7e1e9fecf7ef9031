// TI DAC8571 on I2C bus 1 at 0x4C, driving the oscillator's control voltage.
#pragma once

#include <cstdint>
#include <vector>

#include "oscillator.h"

namespace vx {

struct DacFrame {
    int64_t t_ns;
    uint16_t addr;
    std::vector<uint8_t> bytes;
    bool loaded;    // the frame changed the output
    uint16_t code;  // output code after the frame
};

class Dac8571 {
public:
    static constexpr uint16_t kAddr = 0x4C;
    // Control byte: load the data into the DAC register and update the output.
    static constexpr uint8_t kCtrlLoad = 0x10;

    // The chip powers up at zero scale.
    Dac8571(Oscillator &osc, int64_t now) : osc_(osc) { osc_.set_code(code_, now); }

    // One I2C write addressed to this chip. Returns bytes acknowledged.
    int write(const uint8_t *buf, size_t len, int64_t now);

    uint16_t code() const { return code_; }
    const std::vector<DacFrame> &frames() const { return frames_; }
    void clear_frames() { frames_.clear(); }

private:
    Oscillator &osc_;
    uint16_t code_ = 0;
    std::vector<DacFrame> frames_;
};

}  // namespace vx
