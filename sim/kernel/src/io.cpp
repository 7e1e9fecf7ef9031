// Register mapping (ioremap and the MMIO accessors, served by the board's
// models) and GPIO lines.
#include "internal.h"

#include <sys/mman.h>

#include <algorithm>

namespace simk {
namespace {

// Gives a module register windows and GPIO lines without hardware. ioremap reserves address space
// and records which physical range it stands for; the readl and writel family turns an address
// back into a physical one through those records and hands the access to the board callback
// registered for that range. Mappings and board regions are separate tables joined at each access,
// so a region can come or go while a mapping exists. GPIO lines form a third table, shared by the
// descriptor calls and the sim functions that query or watch a line. reset_io empties all three.
struct Region {
    uint64_t phys;
    uint64_t len;
    sim::MmioRead rd;
    sim::MmioWrite wr;
};
struct Mapping {
    uintptr_t va;
    size_t len;
    uint64_t phys;
};

struct Line {
    // -1 means the line was never driven, which is also what gpio_value answers for a line it has
    // no entry for.
    int value = -1;
    bool requested = false;
    std::function<void(int)> on_change;
};

struct IoState {
    std::vector<Region> regions;
    std::map<uintptr_t, Mapping> maps;
    std::map<int, Line> lines;
};
IoState &IO()
{
    // Allocated once and never destroyed, so the tables stay usable even while other static
    // objects are being torn down.
    static auto *s = new IoState;
    return *s;
}

std::pair<const Mapping *, const Region *> mmio_find(const volatile void *addr, uint64_t *off,
                                                     uint64_t *phys_out)
{
    auto a = uintptr_t(addr);
    auto &maps = IO().maps;
    // upper_bound gives the first mapping that starts above the address, so the one before it has
    // the greatest start not above it and is the only candidate. The end check below then rejects
    // addresses past its length.
    auto it = maps.upper_bound(a);
    if (it == maps.begin())
        return {nullptr, nullptr};
    --it;
    const Mapping &m = it->second;
    if (a >= m.va + m.len)
        return {nullptr, nullptr};
    // A mapping of physical 0x1000 accessed 0x14 bytes in gives 0x1014; with a board region
    // starting at 0x1010, the callback is then handed offset 4.
    uint64_t phys = m.phys + (a - m.va);
    *phys_out = phys;
    // the latest mapping of an address wins, so a test can replace a board model
    for (auto rit = IO().regions.rbegin(); rit != IO().regions.rend(); ++rit)
        if (const Region &r = *rit; phys >= r.phys && phys < r.phys + r.len) {
            *off = phys - r.phys;
            return {&m, &r};
        }
    *off = phys;
    return {&m, nullptr};
}

uint32_t mmio_read(const volatile void *addr, const char *call)
{
    kcall();
    uint64_t off = 0, phys = 0;
    auto [m, r] = mmio_find(addr, &off, &phys);
    if (!m) {
        violation(std::string(call) + "(" + hex(uintptr_t(addr)) +
                  "): address not mapped by ioremap");
        // An unmapped read yields all ones, which readw and readb truncate to 0xffff and 0xff. A
        // mapped address without a read callback yields 0 instead.
        return 0xffffffff;
    }
    if (!r || !r->rd) {
        violation(std::string(call) + " of physical " + hex(phys) + ": no board model there");
        return 0;
    }
    BoardCall bc;
    return r->rd(off);
}

void mmio_write(const volatile void *addr, uint32_t v, const char *call)
{
    kcall();
    uint64_t off = 0, phys = 0;
    auto [m, r] = mmio_find(addr, &off, &phys);
    if (!m) {
        violation(std::string(call) + "(" + hex(uintptr_t(addr)) +
                  "): address not mapped by ioremap");
        return;
    }
    if (!r || !r->wr) {
        violation(std::string(call) + " of physical " + hex(phys) + ": no board model there");
        return;
    }
    BoardCall bc;
    r->wr(off, v);
}

void line_set(int line, int value)
{
    Line &l = IO().lines[line];
    // A line starts at -1, so the first drive counts as a change even when it drives 0. Driving
    // the same value again does not call the callback.
    bool changed = l.value != value;
    // Stored before the callback runs, so a callback that asks gpio_value sees the new level.
    l.value = value;
    if (changed && l.on_change) {
        BoardCall bc;
        l.on_change(value);
    }
}

gpio_desc *gpiod_lookup(device *dev, const char *con_id, enum gpiod_flags flags, bool optional,
                        const void *caller, bool devm)
{
    if (int err = should_fail("gpiod_get", -EBUSY))
        return static_cast<gpio_desc *>(ERR_PTR(err));
    std::string prop = con_id ? std::string(con_id) + "-gpios" : "gpios";
    bool present = false;
    std::vector<uint32_t> v =
        dev ? prop_u32s(dev->of_node, prop.c_str(), &present) : std::vector<uint32_t>{};
    // Only a missing or empty property is softened for optional requests, which get a null
    // descriptor that gpiod_set_value ignores. An injected failure or a line already in use is
    // still an error pointer.
    if (!present || v.empty())
        return optional ? nullptr : static_cast<gpio_desc *>(ERR_PTR(-ENOENT));
    int line = int(v[0]);
    Line &l = IO().lines[line];
    // One holder per line: a second request gets -EBUSY until the devres action registered below
    // clears the flag.
    if (l.requested)
        return static_cast<gpio_desc *>(ERR_PTR(-EBUSY));
    l.requested = true;
    auto *g = new gpio_desc{line, devm, dev};
    // The level is driven only for output flags; a request as input leaves the recorded value
    // alone and triggers no callback.
    if (flags & GPIOD_FLAGS_BIT_DIR_OUT)
        line_set(line, (flags & GPIOD_FLAGS_BIT_DIR_VAL) ? 1 : 0);
    Module *owner = module_at(caller);
    track(Cat::Gpio, g, std::string(devm ? "devm_gpiod_get" : "gpiod_get") + " " + prop, owner);
    if (devm)
        devres_add(dev, "devm_gpiod_get", g, [g] {
            IO().lines[g->line].requested = false;
            untrack(Cat::Gpio, g);
            delete g;
        });
    return g;
}

}  // namespace

void reset_io()
{
    IoState &s = IO();
    // Pages go back to the host before the table is cleared, because the table holds the only
    // record of their addresses and lengths.
    for (auto &[va, m] : s.maps)
        munmap(reinterpret_cast<void *>(va), m.len);
    s.regions.clear();
    s.maps.clear();
    s.lines.clear();
}

}  // namespace simk

using namespace simk;

namespace sim {

void mmio_map(uint64_t phys, uint64_t len, MmioRead read, MmioWrite write)
{
    ensure_main();
    IO().regions.push_back(Region{phys, len, std::move(read), std::move(write)});
}

void mmio_unmap(uint64_t phys)
{
    ensure_main();
    auto &v = IO().regions;
    // Matches the start address exactly and removes every region registered there. An address in
    // the middle of a region removes nothing.
    v.erase(std::remove_if(v.begin(), v.end(), [phys](const Region &r) { return r.phys == phys; }),
            v.end());
}

int gpio_value(int line)
{
    auto it = IO().lines.find(line);
    return it == IO().lines.end() ? -1 : it->second.value;
}

void gpio_on_change(int line, std::function<void(int)> fn)
{
    IO().lines[line].on_change = std::move(fn);
}

}  // namespace sim

extern "C" {

// ---- register mapping ----
void __iomem *ioremap(phys_addr_t offset, size_t size)
{
    if (should_fail("ioremap", -ENOMEM) || size == 0)
        return nullptr;
    // Rounds up to whole 4096-byte pages: size 1 gives 4096 and size 4097 gives 8192. The rounded
    // length is what mmio_find accepts and what munmap later gets.
    size_t len = (size + 4095) & ~size_t(4095);
    // PROT_NONE makes a plain pointer dereference fault, so registers can be reached only through
    // the accessors. The reservation also keeps the address range from being handed out for
    // anything else.
    void *va = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (va == MAP_FAILED)
        return nullptr;
    IO().maps[uintptr_t(va)] = Mapping{uintptr_t(va), len, offset};
    track(Cat::Ioremap, va, "ioremap " + hex(offset) + " (" + std::to_string(size) + " bytes)",
          module_at(VX_CALLER));
    return va;
}

void iounmap(volatile void __iomem *addr)
{
    if (!addr)
        return;
    // The lookup is by exact start, so the pointer must be the one ioremap returned, not one
    // advanced into the window.
    auto it = IO().maps.find(uintptr_t(addr));
    if (it == IO().maps.end()) {
        violation("iounmap(" + hex(uintptr_t(addr)) + "): not mapped (unmapped twice?)");
        return;
    }
    munmap(reinterpret_cast<void *>(it->second.va), it->second.len);
    untrack(Cat::Ioremap, reinterpret_cast<const void *>(it->second.va));
    IO().maps.erase(it);
}

u32 readl(const volatile void __iomem *addr)
{
    return mmio_read(addr, "readl");
}
u16 readw(const volatile void __iomem *addr)
{
    return u16(mmio_read(addr, "readw"));
}
u8 readb(const volatile void __iomem *addr)
{
    return u8(mmio_read(addr, "readb"));
}
void writel(u32 value, volatile void __iomem *addr)
{
    mmio_write(addr, value, "writel");
}
void writew(u16 value, volatile void __iomem *addr)
{
    mmio_write(addr, value, "writew");
}
void writeb(u8 value, volatile void __iomem *addr)
{
    mmio_write(addr, value, "writeb");
}

// ---- GPIO ----
struct gpio_desc *gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
    return gpiod_lookup(dev, con_id, flags, false, VX_CALLER, false);
}
struct gpio_desc *devm_gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
    return gpiod_lookup(dev, con_id, flags, false, VX_CALLER, true);
}
struct gpio_desc *devm_gpiod_get_optional(struct device *dev, const char *con_id,
                                          enum gpiod_flags flags)
{
    return gpiod_lookup(dev, con_id, flags, true, VX_CALLER, true);
}

void gpiod_set_value(struct gpio_desc *desc, int value)
{
    kcall();
    if (!desc || IS_ERR(desc))
        return;
    line_set(desc->line, value ? 1 : 0);
}

}  // extern "C"
