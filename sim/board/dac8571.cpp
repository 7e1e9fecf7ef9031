#include "dac8571.h"

namespace vx {

int Dac8571::write(const uint8_t *buf, size_t len, int64_t now)
{
    DacFrame f{now, kAddr, std::vector<uint8_t>(buf, buf + len), false, code_};
    // Only complete load-and-update frames move the output; the chip acks
    // every byte regardless.
    if (len == 3 && buf[0] == kCtrlLoad) {
        code_ = uint16_t(buf[1] << 8 | buf[2]);
        osc_.set_code(code_, now);
        f.loaded = true;
        f.code = code_;
    }
    frames_.push_back(std::move(f));
    return int(len);
}

}  // namespace vx
