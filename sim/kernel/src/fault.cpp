// Fault injection: a test makes chosen kernel calls fail.
#include "internal.h"

#include <algorithm>
#include <cstdlib>

namespace simk {

std::map<std::string, FailRule> &faults()
{
    static auto *f = new std::map<std::string, FailRule>;
    return *f;
}

// ---- fault injection ----
int should_fail(const char *point, int default_err)
{
    auto &f = faults();
    auto it = f.find(point);
    if (it == f.end())
        return 0;
    FailRule &r = it->second;
    ++r.seen;
    // With nth 2 and count 3, calls 2, 3 and 4 fail and the fifth succeeds again.
    if (r.seen >= r.nth && r.seen < r.nth + r.count) {
        ++r.hits;
        // Either sign is accepted for err: 5 and -5 both give -5, and 0 selects the caller's
        // default.
        return r.err ? -std::abs(r.err) : default_err;
    }
    return 0;
}

}  // namespace simk

using namespace simk;

namespace sim {

void fail(const std::string &point, int nth, int count, int err)
{
    // Replaces an existing rule and with it the seen and hit counts.
    faults()[point] = FailRule{std::max(nth, 1), std::max(count, 1), err};
}

void fail_clear()
{
    faults().clear();
}

int fail_hits(const std::string &point)
{
    auto it = faults().find(point);
    return it == faults().end() ? 0 : it->second.hits;
}

}  // namespace sim
