// Seeded random source for the board models.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace vx {

// mt19937_64 is fully specified by the standard, and the normal draw is our
// own (Box-Muller), so a seed gives the same run on every library.
class Rng {
public:
    explicit Rng(uint64_t seed = 1) : gen_(seed) {}

    void seed(uint64_t s)
    {
        gen_.seed(s);
        have_spare_ = false;
    }

    // Uniform in [0, 1).
    double uniform() { return double(gen_() >> 11) * (1.0 / 9007199254740992.0); }

    // Uniform integer in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(gen_() % uint64_t(hi - lo + 1)); }

    double normal(double sigma)
    {
        if (sigma == 0)
            return 0;
        if (have_spare_) {
            have_spare_ = false;
            return spare_ * sigma;
        }
        double u1 = uniform(), u2 = uniform();
        if (u1 < 1e-300)
            u1 = 1e-300;
        double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2 * M_PI * u2);
        have_spare_ = true;
        return r * std::cos(2 * M_PI * u2) * sigma;
    }

    uint8_t byte() { return uint8_t(gen_()); }

private:
    std::mt19937_64 gen_;
    double spare_ = 0;
    bool have_spare_ = false;
};

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t ms(int64_t v)
{
    return v * 1000000;
}
constexpr int64_t us(int64_t v)
{
    return v * 1000;
}
constexpr int64_t sec(int64_t v)
{
    return v * kNsPerSec;
}

}  // namespace vx
