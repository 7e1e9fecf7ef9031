// Driver core (bind, unbind, deferred probe, devres), device tree, platform
// devices, interrupts, register mapping and GPIO lines.
#include "internal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace simk {

struct Node {
    device_node dn{};
    std::string name;
    std::string full_name;
    Node* parent = nullptr;
    std::vector<Node*> children;
    std::deque<property> props;
    std::deque<std::string> prop_names;
    std::deque<std::vector<uint8_t>> prop_values;
    std::unique_ptr<sim::OfNode> handle;
    platform_device* pdev = nullptr;
};

const bus_type platform_bus_type = {"platform"};
const bus_type serdev_bus_type = {"serial"};
const bus_type mdio_bus_type = {"mdio_bus"};
const bus_type i2c_bus_type = {"i2c"};

namespace {

struct PDev {
    platform_device pd{};
    std::string name;
};

struct Irq {
    int irq = 0;
    bool requested = false;
    irq_handler_t handler = nullptr;
    irq_handler_t thread_fn = nullptr;
    unsigned long flags = 0;
    const char* name = nullptr;
    std::string name_copy;
    void* dev_id = nullptr;
    Ctx* thread = nullptr;
    bool thread_pending = false;
    bool thread_running = false;
    // interleaving mode: the hard handler runs in a context of its own
    Ctx* hard = nullptr;
    bool hard_pending = false;
    bool hard_running = false;
    int disable_depth = 0;
    bool pending_while_disabled = false;
    bool pending_while_masked = false;
    std::vector<Ctx*> sync_waiters;
    unsigned long count = 0;
};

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
    int value = -1;
    bool requested = false;
    std::function<void(int)> on_change;
};

struct DriverState {
    std::vector<Dev*> devices;
    std::vector<Drv*> drivers;
    std::vector<Dev*> deferred;
    std::vector<Node*> nodes;
    Node* root = nullptr;
    uint32_t next_phandle = 1;
    std::vector<PDev*> pdevs;
    std::map<int, std::unique_ptr<Irq>> irqs;
    std::deque<Irq*> masked;  // raised while interrupts were off
    int irq_depth = 0;
    int next_irq = 20;
    std::vector<Region> regions;
    std::map<uintptr_t, Mapping> maps;
    std::map<int, Line> lines;
    work_struct deferred_work{};
};
DriverState& D()
{
    static auto* d = new DriverState;
    return *d;
}

bool node_compatible(const device_node* dn, const char* compat)
{
    int len = 0;
    const char* p = static_cast<const char*>(of_get_property(dn, "compatible", &len));
    if (!p)
        return false;
    for (const char* e = p + len; p < e; p += std::strlen(p) + 1)
        if (!std::strcmp(p, compat))
            return true;
    return false;
}

const of_device_id* match_table(const of_device_id* t, const device_node* dn)
{
    if (!t || !dn)
        return nullptr;
    for (; t->name[0] || t->type[0] || t->compatible[0]; t++)
        if (t->compatible[0] && node_compatible(dn, t->compatible))
            return t;
    return nullptr;
}

bool matches(Drv* r, Dev* d)
{
    if (r->bus != d->bus)
        return false;
    if (match_table(r->drv->of_match_table, d->dev->of_node))
        return true;
    if (d->bus == Bus::Platform) {
        auto* pd = to_platform_device(d->dev);
        if (r->pdrv && r->pdrv->id_table)
            for (const platform_device_id* id = r->pdrv->id_table; id->name[0]; id++)
                if (pd->name && !std::strcmp(id->name, pd->name))
                    return true;
        return pd->name && r->drv->name && !std::strcmp(pd->name, r->drv->name);
    }
    return false;
}

void remove_deferred(Dev* d)
{
    auto& v = D().deferred;
    v.erase(std::remove(v.begin(), v.end(), d), v.end());
    d->deferred = false;
}

int call_probe(Dev* d, Drv* r)
{
    if (r->bus == Bus::Platform && r->pdrv && r->pdrv->probe)
        return r->pdrv->probe(to_platform_device(d->dev));
    if (r->bus == Bus::Serdev && r->sdrv && r->sdrv->probe)
        return r->sdrv->probe(to_serdev_device(d->dev));
    if (r->drv->probe)
        return r->drv->probe(d->dev);
    return 0;
}

void call_remove(Dev* d, Drv* r)
{
    if (r->bus == Bus::Platform && r->pdrv) {
        auto* pd = to_platform_device(d->dev);
        if (r->pdrv->remove) {
            if (r->pdrv->remove(pd))
                _dev_warn(d->dev, "remove callback returned a non-zero value. This will be ignored.\n");
        } else if (r->pdrv->remove_new) {
            r->pdrv->remove_new(pd);
        }
    } else if (r->bus == Bus::Serdev && r->sdrv) {
        if (r->sdrv->remove)
            r->sdrv->remove(to_serdev_device(d->dev));
    } else if (r->drv->remove) {
        r->drv->remove(d->dev);
    }
}

int really_probe(Dev* d, Drv* r)
{
    d->dev->driver = r->drv;
    d->drv = r;
    d->probing = true;
    int ret = call_probe(d, r);
    check_balance(cur_exec(), "probe of " + d->name);
    d->probing = false;
    if (ret == 0) {
        remove_deferred(d);
        trigger_deferred();
        return 0;
    }
    devres_release_all(d);
    d->dev->driver = nullptr;
    d->drv = nullptr;
    d->dev->driver_data = nullptr;
    if (ret == -EPROBE_DEFER) {
        if (!d->deferred) {
            d->deferred = true;
            D().deferred.push_back(d);
        }
    } else if (ret != -ENODEV && ret != -ENXIO) {
        log_line(LOGLEVEL_WARNING,
                 kformat("%s: probe of %s failed with error %d\n", r->drv->name, d->name.c_str(), ret),
                 false);
    }
    return ret;
}

int attach(Dev* d)
{
    if (d->drv)
        return 0;
    for (Drv* r : D().drivers)
        if (matches(r, d))
            return really_probe(d, r);
    return -ENODEV;
}

void detach(Dev* d, bool call)
{
    if (!d->drv)
        return;
    if (call)
        call_remove(d, d->drv);
    check_balance(cur_exec(), "remove of " + d->name);
    devres_release_all(d);
    d->dev->driver = nullptr;
    d->drv = nullptr;
    d->dev->driver_data = nullptr;
}

extern "C" void deferred_probe_work_func(struct work_struct* work)
{
    (void)work;
    std::vector<Dev*> list = D().deferred;
    for (Dev* d : list)
        if (std::find(D().devices.begin(), D().devices.end(), d) != D().devices.end() && !d->drv)
            attach(d);
}

Node* new_node(const std::string& full_name, Node* parent)
{
    auto* n = new Node;
    n->full_name = full_name;
    n->name = full_name.substr(0, full_name.find('@'));
    n->dn.name = n->name.c_str();
    n->dn.full_name = n->full_name.c_str();
    n->dn.__vx = n;
    n->parent = parent;
    if (parent) {
        n->dn.parent = &parent->dn;
        if (parent->children.empty()) {
            parent->dn.child = &n->dn;
        } else {
            parent->children.back()->dn.sibling = &n->dn;
        }
        parent->children.push_back(n);
    }
    n->handle = std::make_unique<sim::OfNode>(&n->dn);
    D().nodes.push_back(n);
    return n;
}

void set_prop(Node* n, const std::string& name, std::vector<uint8_t> value)
{
    for (size_t i = 0; i < n->prop_names.size(); i++) {
        if (n->prop_names[i] == name) {
            n->prop_values[i] = std::move(value);
            n->props[i].value = n->prop_values[i].data();
            n->props[i].length = int(n->prop_values[i].size());
            return;
        }
    }
    n->prop_names.push_back(name);
    n->prop_values.push_back(std::move(value));
    property p{};
    p.name = n->prop_names.back().data();
    p.value = n->prop_values.back().data();
    p.length = int(n->prop_values.back().size());
    n->props.push_back(p);
    for (size_t i = 0; i < n->props.size(); i++)
        n->props[i].next = i + 1 < n->props.size() ? &n->props[i + 1] : nullptr;
    n->dn.properties = &n->props.front();
}

std::vector<uint8_t> be32s(const std::vector<uint32_t>& v)
{
    std::vector<uint8_t> out;
    for (uint32_t x : v) {
        out.push_back(uint8_t(x >> 24));
        out.push_back(uint8_t(x >> 16));
        out.push_back(uint8_t(x >> 8));
        out.push_back(uint8_t(x));
    }
    return out;
}

void dfs(Node* n, std::vector<Node*>* out)
{
    out->push_back(n);
    for (Node* c : n->children)
        dfs(c, out);
}

std::vector<Node*> all_nodes()
{
    std::vector<Node*> v;
    if (D().root)
        dfs(D().root, &v);
    return v;
}

Irq* irq_rec(unsigned int irq)
{
    auto it = D().irqs.find(int(irq));
    return it == D().irqs.end() ? nullptr : it->second.get();
}

void wake_sync_waiters(Irq* d);

void irq_thread_loop(Irq* d, Ctx* me)
{
    for (;;) {
        if (me->exit_req)
            return;
        if (!d->thread_pending) {
            sleep_ctx(-1, false, "irq thread idle");
            continue;
        }
        d->thread_pending = false;
        d->thread_running = true;
        me->fn = reinterpret_cast<const void*>(d->thread_fn);
        d->thread_fn(d->irq, d->dev_id);
        check_balance(&me->exec, me->name);
        d->thread_running = false;
        wake_sync_waiters(d);
    }
}

void deliver(Irq* d);

void wake_sync_waiters(Irq* d)
{
    std::vector<Ctx*> w;
    w.swap(d->sync_waiters);
    for (Ctx* c : w)
        wake(c);
}

void wake_thread(Irq* d, irqreturn_t ret)
{
    if ((ret & IRQ_WAKE_THREAD) && d->thread_fn && d->thread) {
        d->thread_pending = true;
        wake(d->thread);
    }
}

// Interleaving mode: the hard handler as another CPU would run it, beside
// the context it would otherwise interrupt.
void hard_irq_loop(Irq* d, Ctx* me)
{
    for (;;) {
        if (me->exit_req)
            return;
        if (!d->hard_pending || !d->requested || d->disable_depth) {
            sleep_raw(-1, false, "irq idle");
            continue;
        }
        d->hard_pending = false;
        d->hard_running = true;
        d->count++;
        me->fn = reinterpret_cast<const void*>(d->handler);
        irqreturn_t ret = d->handler(d->irq, d->dev_id);
        check_balance(&me->exec, me->name);
        d->hard_running = false;
        wake_sync_waiters(d);
        wake_thread(d, ret);
    }
}

void raise_beside(Irq* d)
{
    if (!d->handler) {
        wake_thread(d, IRQ_WAKE_THREAD);
        return;
    }
    if (!d->hard) {
        Ctx* c = new_ctx("irq/" + std::to_string(d->irq) + "-" + d->name_copy, Kind::HardIrq, nullptr);
        c->service = true;
        c->body = [d, c] { hard_irq_loop(d, c); };
        d->hard = c;
        start_ctx(c);
    }
    d->hard_pending = true;
    wake(d->hard);
}

// Interrupts raised while the CPU had them off (irqsave, a hard handler
// running) are taken once they are back on, as the interrupt controller would.
void deliver_masked()
{
    Exec* e = cur_exec();
    if (e->irq_off || e->kind == Kind::HardIrq || D().irq_depth)
        return;
    for (int n = 0; !D().masked.empty(); n++) {
        Irq* d = D().masked.front();
        D().masked.pop_front();
        d->pending_while_masked = false;
        if (n > 1000) {
            violation("interrupt storm on irq " + std::to_string(d->irq) + " (" + d->name_copy +
                      "): the handler never clears its source");
            D().masked.clear();
            return;
        }
        if (d->requested && !d->disable_depth)
            deliver(d);
    }
}

void raise(Irq* d)
{
    if (d->disable_depth) {
        d->pending_while_disabled = true;
        return;
    }
    if (interleaving() && !idle_event()) {
        raise_beside(d);
        return;
    }
    Exec* e = cur_exec();
    if (e->irq_off || e->kind == Kind::HardIrq || D().irq_depth) {
        if (!d->pending_while_masked) {
            d->pending_while_masked = true;
            D().masked.push_back(d);
        }
        return;
    }
    deliver(d);
    deliver_masked();
}

void deliver(Irq* d)
{
    d->count++;
    irqreturn_t ret = IRQ_WAKE_THREAD;
    D().irq_depth++;
    if (d->handler)
        run_inline(Kind::HardIrq, "irq/" + std::to_string(d->irq) + "-" + d->name_copy,
                   [d, &ret] { ret = d->handler(d->irq, d->dev_id); });
    D().irq_depth--;
    wake_thread(d, ret);
}

void sync_irq(Irq* d, const char* call)
{
    while (d->hard_running || d->thread_pending || d->thread_running) {
        d->sync_waiters.push_back(cur_exec()->ctx);
        if (sleep_ctx(-1, false, call) == kAtomic)
            return;
    }
}

void release_irq(Irq* d)
{
    if (d->hard) {
        d->hard->exit_req = true;
        wake(d->hard);
        wait_dead(d->hard, "free_irq");
        d->hard = nullptr;
        d->hard_pending = false;
    }
    if (d->thread) {
        d->thread->exit_req = true;
        wake(d->thread);
        wait_dead(d->thread, "free_irq");
        d->thread = nullptr;
    }
    d->requested = false;
    auto& mq = D().masked;
    mq.erase(std::remove(mq.begin(), mq.end(), d), mq.end());
    d->pending_while_masked = false;
    d->handler = d->thread_fn = nullptr;
    d->dev_id = nullptr;
    untrack(Cat::Irq, d);
}

std::pair<const Mapping*, const Region*> mmio_find(const volatile void* addr, uint64_t* off, uint64_t* phys_out)
{
    auto a = uintptr_t(addr);
    auto& maps = D().maps;
    auto it = maps.upper_bound(a);
    if (it == maps.begin())
        return {nullptr, nullptr};
    --it;
    const Mapping& m = it->second;
    if (a >= m.va + m.len)
        return {nullptr, nullptr};
    uint64_t phys = m.phys + (a - m.va);
    *phys_out = phys;
    // the latest mapping of an address wins, so a test can replace a board model
    for (auto rit = D().regions.rbegin(); rit != D().regions.rend(); ++rit)
        if (const Region& r = *rit; phys >= r.phys && phys < r.phys + r.len) {
            *off = phys - r.phys;
            return {&m, &r};
        }
    *off = phys;
    return {&m, nullptr};
}

uint32_t mmio_read(const volatile void* addr, const char* call)
{
    kcall();
    uint64_t off = 0, phys = 0;
    auto [m, r] = mmio_find(addr, &off, &phys);
    if (!m) {
        violation(std::string(call) + "(" + hex(uintptr_t(addr)) + "): address not mapped by ioremap");
        return 0xffffffff;
    }
    if (!r || !r->rd) {
        violation(std::string(call) + " of physical " + hex(phys) + ": no board model there");
        return 0;
    }
    BoardCall bc;
    return r->rd(off);
}

void mmio_write(const volatile void* addr, uint32_t v, const char* call)
{
    kcall();
    uint64_t off = 0, phys = 0;
    auto [m, r] = mmio_find(addr, &off, &phys);
    if (!m) {
        violation(std::string(call) + "(" + hex(uintptr_t(addr)) + "): address not mapped by ioremap");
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
    Line& l = D().lines[line];
    bool changed = l.value != value;
    l.value = value;
    if (changed && l.on_change) {
        BoardCall bc;
        l.on_change(value);
    }
}

gpio_desc* gpiod_lookup(device* dev, const char* con_id, enum gpiod_flags flags, bool optional,
                        const void* caller, bool devm)
{
    if (int err = should_fail("gpiod_get", -EBUSY))
        return static_cast<gpio_desc*>(ERR_PTR(err));
    std::string prop = con_id ? std::string(con_id) + "-gpios" : "gpios";
    bool present = false;
    std::vector<uint32_t> v = dev ? prop_u32s(dev->of_node, prop.c_str(), &present) : std::vector<uint32_t>{};
    if (!present || v.empty())
        return optional ? nullptr : static_cast<gpio_desc*>(ERR_PTR(-ENOENT));
    int line = int(v[0]);
    Line& l = D().lines[line];
    if (l.requested)
        return static_cast<gpio_desc*>(ERR_PTR(-EBUSY));
    l.requested = true;
    auto* g = new gpio_desc{line, devm, dev};
    if (flags & GPIOD_FLAGS_BIT_DIR_OUT)
        line_set(line, (flags & GPIOD_FLAGS_BIT_DIR_VAL) ? 1 : 0);
    Module* owner = module_at(caller);
    track(Cat::Gpio, g, std::string(devm ? "devm_gpiod_get" : "gpiod_get") + " " + prop, owner);
    if (devm)
        devres_add(dev, "devm_gpiod_get", g, [g] {
            D().lines[g->line].requested = false;
            untrack(Cat::Gpio, g);
            delete g;
        });
    return g;
}

}  // namespace

Node* node_of(const device_node* dn) { return dn ? static_cast<Node*>(dn->__vx) : nullptr; }

std::vector<uint32_t> prop_u32s(const device_node* dn, const char* name, bool* present)
{
    std::vector<uint32_t> out;
    int len = 0;
    const auto* p = static_cast<const uint8_t*>(of_get_property(dn, name, &len));
    if (present)
        *present = p != nullptr;
    for (int i = 0; p && i + 4 <= len; i += 4)
        out.push_back(uint32_t(p[i]) << 24 | uint32_t(p[i + 1]) << 16 | uint32_t(p[i + 2]) << 8 | p[i + 3]);
    return out;
}

Dev* dev_of(const device* dev) { return dev ? static_cast<Dev*>(dev->__vx) : nullptr; }

Dev* dev_register(device* dev, Bus bus, const std::string& name, bool do_attach)
{
    auto* d = new Dev;
    d->dev = dev;
    d->bus = bus;
    d->name = name;
    dev->__vx = d;
    dev->kobj.name = d->name.c_str();
    switch (bus) {
    case Bus::Platform: dev->bus = &platform_bus_type; break;
    case Bus::Serdev: dev->bus = &serdev_bus_type; break;
    case Bus::Mdio: dev->bus = &mdio_bus_type; break;
    case Bus::I2c: dev->bus = &i2c_bus_type; break;
    default: break;
    }
    D().devices.push_back(d);
    if (do_attach && attach(d) == 0)
        trigger_deferred();
    return d;
}

void dev_unregister(device* dev)
{
    Dev* d = dev_of(dev);
    if (!d)
        return;
    detach(d, true);
    devres_release_all(d);
    remove_deferred(d);
    auto& v = D().devices;
    v.erase(std::remove(v.begin(), v.end(), d), v.end());
    dev->__vx = nullptr;
    delete d;
}

int drv_register(device_driver* drv, Bus bus, Module* owner, platform_driver* pdrv,
                 serdev_device_driver* sdrv)
{
    auto* r = new Drv;
    r->drv = drv;
    r->bus = bus;
    r->owner = owner;
    r->pdrv = pdrv;
    r->sdrv = sdrv;
    drv->__vx = r;
    switch (bus) {
    case Bus::Platform: drv->bus = &platform_bus_type; break;
    case Bus::Serdev: drv->bus = &serdev_bus_type; break;
    default: break;
    }
    D().drivers.push_back(r);
    track(Cat::Driver, drv, std::string("driver ") + (drv->name ? drv->name : "?") + " registered", owner);
    for (Dev* d : std::vector<Dev*>(D().devices))
        if (!d->drv && matches(r, d))
            really_probe(d, r);
    return 0;
}

void trigger_deferred()
{
    if (!D().deferred.empty() && system_wq)
        queue_work(system_wq, &D().deferred_work);
}

void devres_add(device* dev, const std::string& what, const void* key, std::function<void()> release)
{
    Dev* d = dev_of(dev);
    if (!d) {
        violation(what + ": device is not registered");
        return;
    }
    d->devres.push_back(Devres{what, key, std::move(release)});
}

void devres_release_all(Dev* d)
{
    while (!d->devres.empty()) {
        Devres r = std::move(d->devres.back());
        d->devres.pop_back();
        r.release();
    }
}

void irqs_enabled() { deliver_masked(); }

void init_drivers()
{
    D().root = new_node("", nullptr);
    D().root->dn.full_name = "/";
    __vx_init_work(&D().deferred_work, deferred_probe_work_func);
}

void reset_drivers()
{
    DriverState& s = D();
    for (Dev* d : s.devices) {
        d->dev->__vx = nullptr;
        delete d;
    }
    for (Drv* r : s.drivers)
        delete r;
    for (Node* n : s.nodes)
        delete n;
    for (PDev* p : s.pdevs)
        delete p;
    for (auto& [va, m] : s.maps)
        munmap(reinterpret_cast<void*>(va), m.len);
    s.devices.clear();
    s.drivers.clear();
    s.deferred.clear();
    s.nodes.clear();
    s.pdevs.clear();
    s.root = nullptr;
    s.next_phandle = 1;
    s.irqs.clear();
    s.masked.clear();
    s.irq_depth = 0;
    s.next_irq = 20;
    s.regions.clear();
    s.maps.clear();
    s.lines.clear();
}

void module_gone_drivers(Module* m)
{
    for (Drv* r : std::vector<Drv*>(D().drivers)) {
        if (r->owner != m)
            continue;
        for (Dev* d : D().devices)
            if (d->drv == r)
                detach(d, false);
        auto& v = D().drivers;
        v.erase(std::remove(v.begin(), v.end(), r), v.end());
        delete r;
    }
    // managed actions a module left on devices it does not drive would call into it
    for (Dev* d : D().devices) {
        auto& v = d->devres;
        for (auto it = v.begin(); it != v.end();) {
            if (it->what == "devm_add_action" && in_module(it->key, m)) {
                add_leak("rmmod " + module_name_of(m) + ": devm_add_action " + describe_addr(it->key) +
                         " still registered on " + d->name);
                it = v.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [n, d] : D().irqs)
        if (d->requested && (in_module(reinterpret_cast<const void*>(d->handler), m) ||
                             in_module(reinterpret_cast<const void*>(d->thread_fn), m)))
            release_irq(d.get());
    module_gone_bus(m);
    module_gone_chardev(m);
}

}  // namespace simk

using namespace simk;

// ---- the board's device tree builder ----
namespace sim {

static Node* N(device_node* dn) { return node_of(dn); }

OfNode& OfNode::compatible(std::initializer_list<std::string> compat)
{
    std::vector<uint8_t> v;
    for (const std::string& c : compat) {
        v.insert(v.end(), c.begin(), c.end());
        v.push_back(0);
    }
    set_prop(N(dn_), "compatible", v);
    return *this;
}

OfNode& OfNode::prop(const std::string& name, const std::string& value)
{
    std::vector<uint8_t> v(value.begin(), value.end());
    v.push_back(0);
    set_prop(N(dn_), name, v);
    return *this;
}

OfNode& OfNode::prop_u32(const std::string& name, const std::vector<uint32_t>& values)
{
    set_prop(N(dn_), name, be32s(values));
    return *this;
}

OfNode& OfNode::prop_bool(const std::string& name)
{
    set_prop(N(dn_), name, {});
    return *this;
}

OfNode& OfNode::phandle(const std::string& name, OfNode& target)
{
    Node* t = N(target.dn_);
    if (!t->dn.phandle) {
        t->dn.phandle = D().next_phandle++;
        set_prop(t, "phandle", be32s({t->dn.phandle}));
    }
    set_prop(N(dn_), name, be32s({t->dn.phandle}));
    return *this;
}

OfNode& OfNode::gpio(const std::string& con_id, int line)
{
    set_prop(N(dn_), con_id + "-gpios", be32s({uint32_t(line)}));
    return *this;
}

OfNode& OfNode::interrupts(int irq)
{
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(dn_, "interrupts", &present);
    v.push_back(uint32_t(irq));
    set_prop(N(dn_), "interrupts", be32s(v));
    return *this;
}

OfNode& OfNode::child(const std::string& full_name) { return of_node(full_name, this); }

const std::string& OfNode::full_name() const { return N(dn_)->full_name; }

OfNode& of_root()
{
    ensure_main();
    if (!D().root)
        init_drivers();
    return *D().root->handle;
}

OfNode& of_node(const std::string& full_name, OfNode* parent)
{
    Node* p = N((parent ? *parent : of_root()).dn());
    return *new_node(full_name, p)->handle;
}

OfNode* of_find(const std::string& full_name)
{
    for (Node* n : all_nodes())
        if (n->full_name == full_name)
            return n->handle.get();
    return nullptr;
}

platform_device* platform_device_of(OfNode& node) { return N(node.dn())->pdev; }

platform_device* platform_device_add(OfNode& node)
{
    Api api;
    Node* n = N(node.dn());
    if (n->pdev)
        return n->pdev;
    auto* p = new PDev;
    bool has_reg = false;
    std::vector<uint32_t> reg = prop_u32s(&n->dn, "reg", &has_reg);
    p->name = has_reg && !reg.empty() ? kformat("%x.%s", reg[0], n->name.c_str()) : n->full_name;
    p->pd.name = p->name.c_str();
    p->pd.id = PLATFORM_DEVID_NONE;
    p->pd.dev.of_node = &n->dn;
    p->pd.dev.parent = nullptr;
    n->pdev = &p->pd;
    D().pdevs.push_back(p);
    {
        ProcessCall pc("kernel");
        dev_register(&p->pd.dev, Bus::Platform, p->name, true);
    }
    return &p->pd;
}

void platform_device_remove(platform_device* pdev)
{
    Api api;
    ProcessCall pc("kernel");
    Node* n = node_of(pdev->dev.of_node);
    dev_unregister(&pdev->dev);
    if (n)
        n->pdev = nullptr;
}

void of_populate()
{
    Api api;
    for (Node* n : all_nodes()) {
        if (!n->parent || n->pdev || !of_find_property(&n->dn, "compatible", nullptr))
            continue;
        bool bus_child = n->parent == D().root || node_compatible(&n->parent->dn, "simple-bus");
        if (bus_child)
            platform_device_add(*n->handle);
    }
}

int bind(device* dev)
{
    Api api;
    ProcessCall pc("bind");
    Dev* d = dev_of(dev);
    if (!d)
        return -ENODEV;
    if (d->drv)
        return -EBUSY;
    return attach(d);
}

int unbind(device* dev)
{
    Api api;
    ProcessCall pc("unbind");
    Dev* d = dev_of(dev);
    if (!d || !d->drv)
        return -ENODEV;
    detach(d, true);
    return 0;
}

bool bound(const device* dev)
{
    Dev* d = dev_of(dev);
    return d && d->drv;
}

void mmio_map(uint64_t phys, uint64_t len, MmioRead read, MmioWrite write)
{
    ensure_main();
    D().regions.push_back(Region{phys, len, std::move(read), std::move(write)});
}

void mmio_unmap(uint64_t phys)
{
    ensure_main();
    auto& v = D().regions;
    v.erase(std::remove_if(v.begin(), v.end(), [phys](const Region& r) { return r.phys == phys; }), v.end());
}

int irq_alloc()
{
    ensure_main();
    int n = D().next_irq++;
    auto d = std::make_unique<Irq>();
    d->irq = n;
    D().irqs[n] = std::move(d);
    return n;
}

void irq_raise(int irq)
{
    Api api;
    Irq* d = irq_rec(unsigned(irq));
    if (!d || !d->requested)
        return;
    raise(d);
}

bool irq_requested(int irq)
{
    Irq* d = irq_rec(unsigned(irq));
    return d && d->requested;
}

std::string irq_name(int irq)
{
    Irq* d = irq_rec(unsigned(irq));
    return d && d->requested ? d->name_copy : "";
}

int gpio_value(int line)
{
    auto it = D().lines.find(line);
    return it == D().lines.end() ? -1 : it->second.value;
}

void gpio_on_change(int line, std::function<void(int)> fn) { D().lines[line].on_change = std::move(fn); }

}  // namespace sim

extern "C" {

// ---- devices ----
const char* dev_name(const struct device* dev)
{
    Dev* d = dev_of(dev);
    if (d)
        return d->name.c_str();
    if (dev && dev->init_name)
        return dev->init_name;
    return dev && dev->kobj.name ? dev->kobj.name : "";
}

int dev_set_name(struct device* dev, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string n = kvformat(fmt, ap);
    va_end(ap);
    Dev* d = dev_of(dev);
    if (d) {
        d->name = n;
        dev->kobj.name = d->name.c_str();
    }
    return 0;
}

const char* dev_driver_string(const struct device* dev)
{
    if (!dev)
        return "";
    if (dev->driver && dev->driver->name)
        return dev->driver->name;
    if (dev->bus)
        return dev->bus->name;
    if (dev->class_)
        return dev->class_->name;
    return "";
}

struct device* get_device(struct device* dev)
{
    if (dev)
        ref_get(dev, std::string("device reference to ") + dev_name(dev), module_at(VX_CALLER));
    return dev;
}

void put_device(struct device* dev)
{
    if (!dev)
        return;
    if (!ref_put(dev, module_at(VX_CALLER)))
        violation(std::string("put_device(") + dev_name(dev) + "): reference released twice");
}

int driver_register(struct device_driver* drv)
{
    return drv_register(drv, Bus::Other, drv->owner ? static_cast<Module*>(drv->owner->__vx) : nullptr,
                        nullptr, nullptr);
}

void driver_unregister(struct device_driver* drv)
{
    auto* r = drv ? static_cast<Drv*>(drv->__vx) : nullptr;
    auto& v = D().drivers;
    if (!r || std::find(v.begin(), v.end(), r) == v.end()) {
        violation(std::string("driver_unregister(") + (drv && drv->name ? drv->name : "?") +
                  "): driver not registered");
        return;
    }
    for (Dev* d : std::vector<Dev*>(D().devices))
        if (d->drv == r)
            detach(d, true);
    v.erase(std::remove(v.begin(), v.end(), r), v.end());
    untrack(Cat::Driver, drv);
    drv->__vx = nullptr;
    delete r;
}

int device_attach(struct device* dev)
{
    Dev* d = dev_of(dev);
    return d && attach(d) == 0 ? 1 : 0;
}

void device_release_driver(struct device* dev)
{
    Dev* d = dev_of(dev);
    if (d)
        detach(d, true);
}

bool device_is_bound(struct device* dev) { return sim::bound(dev); }

int __platform_driver_register(struct platform_driver* drv, struct module* owner)
{
    if (int err = should_fail("__platform_driver_register", -ENOMEM))
        return err;
    drv->driver.owner = owner;
    Module* m = owner ? static_cast<Module*>(owner->__vx) : module_at(VX_CALLER);
    return drv_register(&drv->driver, Bus::Platform, m, drv, nullptr);
}

void platform_driver_unregister(struct platform_driver* drv)
{
    record_call("platform_driver_unregister", VX_CALLER);
    driver_unregister(&drv->driver);
}

int platform_get_irq_optional(struct platform_device* pdev, unsigned int num)
{
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(pdev->dev.of_node, "interrupts", &present);
    return num < v.size() ? int(v[num]) : -ENXIO;
}

int platform_get_irq(struct platform_device* pdev, unsigned int num)
{
    int r = platform_get_irq_optional(pdev, num);
    if (r < 0)
        _dev_err(&pdev->dev, "IRQ index %u not found\n", num);
    return r;
}

struct resource* platform_get_resource(struct platform_device* pdev, unsigned int type, unsigned int num)
{
    (void)pdev;
    (void)type;
    (void)num;
    return nullptr;
}

void platform_device_put(struct platform_device* pdev)
{
    if (pdev)
        put_device(&pdev->dev);
}

// ---- devres ----
static void* devm_alloc(struct device* dev, size_t size, gfp_t gfp, const char* what, const void* caller,
                        bool zero)
{
    if ((gfp & __GFP_DIRECT_RECLAIM))
        atomic_context(what);
    if (should_fail(what, -ENOMEM))
        return nullptr;
    if (!dev_of(dev)) {
        violation(std::string(what) + ": device is not registered");
        return nullptr;
    }
    void* p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    std::memset(p, zero ? 0 : 0xcc, size);
    track(Cat::Devm, p, std::string(what) + "(" + std::to_string(size) + ") from " + describe_addr(caller),
          module_at(caller), size);
    devres_add(dev, what, p, [p, size] {
        std::string desc = tracked(Cat::Devm, p) ? tracked(Cat::Devm, p)->what : "devm memory";
        untrack(Cat::Devm, p);
        release_memory(p, size, desc, "devres release");
    });
    return p;
}

void* devm_kmalloc(struct device* dev, size_t size, gfp_t gfp)
{
    return devm_alloc(dev, size, gfp, "devm_kmalloc", VX_CALLER, (gfp & __GFP_ZERO) != 0);
}
void* devm_kzalloc(struct device* dev, size_t size, gfp_t gfp)
{
    return devm_alloc(dev, size, gfp, "devm_kzalloc", VX_CALLER, true);
}
void* devm_kcalloc(struct device* dev, size_t n, size_t size, gfp_t gfp)
{
    if (size && n > SIZE_MAX / size)
        return nullptr;
    return devm_alloc(dev, n * size, gfp, "devm_kcalloc", VX_CALLER, true);
}
void* devm_kmalloc_array(struct device* dev, size_t n, size_t size, gfp_t gfp)
{
    if (size && n > SIZE_MAX / size)
        return nullptr;
    return devm_alloc(dev, n * size, gfp, "devm_kmalloc_array", VX_CALLER, false);
}
char* devm_kstrdup(struct device* dev, const char* s, gfp_t gfp)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(devm_alloc(dev, n, gfp, "devm_kstrdup", VX_CALLER, false));
    if (p)
        std::memcpy(p, s, n);
    return p;
}
char* devm_kasprintf(struct device* dev, gfp_t gfp, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = kvformat(fmt, ap);
    va_end(ap);
    auto* p = static_cast<char*>(devm_alloc(dev, s.size() + 1, gfp, "devm_kasprintf", VX_CALLER, false));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void devm_kfree(struct device* dev, const void* p)
{
    Dev* d = dev_of(dev);
    if (!p)
        return;
    if (d)
        for (auto it = d->devres.begin(); it != d->devres.end(); ++it)
            if (it->key == p) {
                Devres r = std::move(*it);
                d->devres.erase(it);
                r.release();
                return;
            }
    violation("devm_kfree(" + hex(uintptr_t(p)) + "): not a managed allocation of this device");
}

int devm_add_action(struct device* dev, void (*action)(void*), void* data)
{
    if (should_fail("devm_add_action", -ENOMEM))
        return -ENOMEM;
    devres_add(dev, "devm_add_action", reinterpret_cast<const void*>(action), [action, data] { action(data); });
    return 0;
}

int devm_add_action_or_reset(struct device* dev, void (*action)(void*), void* data)
{
    int r = devm_add_action(dev, action, data);
    if (r)
        action(data);
    return r;
}

void devm_remove_action(struct device* dev, void (*action)(void*), void* data)
{
    (void)data;
    Dev* d = dev_of(dev);
    if (!d)
        return;
    for (auto it = d->devres.begin(); it != d->devres.end(); ++it)
        if (it->key == reinterpret_cast<const void*>(action)) {
            d->devres.erase(it);
            return;
        }
}

// ---- device tree ----
struct device_node* of_node_get(struct device_node* node)
{
    if (node)
        ref_get(node, std::string("of_node reference to ") + node->full_name, module_at(VX_CALLER));
    return node;
}

void of_node_put(struct device_node* node)
{
    if (!node)
        return;
    if (!ref_put(node, module_at(VX_CALLER)))
        violation(std::string("of_node_put(") + node->full_name + "): reference released twice");
}

static device_node* node_ref(Node* n, const void* caller, const char* call)
{
    if (!n)
        return nullptr;
    ref_get(&n->dn, std::string("of_node reference to ") + n->full_name + " (" + call + ")",
            module_at(caller));
    return &n->dn;
}

static void put_from(device_node* from, const void* caller)
{
    if (from && !ref_put(from, module_at(caller)))
        violation(std::string("of_node_put(") + from->full_name + "): reference released twice");
}

struct device_node* of_find_node_by_name(struct device_node* from, const char* name)
{
    std::vector<Node*> v = all_nodes();
    size_t i = 0;
    if (from)
        while (i < v.size() && &v[i]->dn != from)
            i++;
    if (from)
        i++;
    Node* found = nullptr;
    for (; i < v.size(); i++)
        if (v[i]->parent && v[i]->name == name) {
            found = v[i];
            break;
        }
    put_from(from, VX_CALLER);
    return node_ref(found, VX_CALLER, "of_find_node_by_name");
}

struct device_node* of_find_compatible_node(struct device_node* from, const char* type, const char* compat)
{
    (void)type;
    std::vector<Node*> v = all_nodes();
    size_t i = 0;
    if (from) {
        while (i < v.size() && &v[i]->dn != from)
            i++;
        i++;
    }
    Node* found = nullptr;
    for (; i < v.size(); i++)
        if (node_compatible(&v[i]->dn, compat)) {
            found = v[i];
            break;
        }
    put_from(from, VX_CALLER);
    return node_ref(found, VX_CALLER, "of_find_compatible_node");
}

struct device_node* of_find_node_by_path(const char* path)
{
    Node* n = D().root;
    std::string p = path ? path : "";
    size_t pos = 1;
    while (n && pos < p.size()) {
        size_t e = p.find('/', pos);
        std::string part = p.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        Node* next = nullptr;
        for (Node* c : n->children)
            if (c->full_name == part || c->name == part)
                next = c;
        n = next;
        pos = e == std::string::npos ? p.size() : e + 1;
    }
    return node_ref(n, VX_CALLER, "of_find_node_by_path");
}

struct device_node* of_find_node_by_phandle(phandle handle)
{
    for (Node* n : all_nodes())
        if (handle && n->dn.phandle == handle)
            return node_ref(n, VX_CALLER, "of_find_node_by_phandle");
    return nullptr;
}

struct device_node* of_get_parent(const struct device_node* node)
{
    Node* n = node_of(node);
    return node_ref(n ? n->parent : nullptr, VX_CALLER, "of_get_parent");
}

struct device_node* of_get_next_child(const struct device_node* node, struct device_node* prev)
{
    Node* n = node_of(node);
    Node* next = nullptr;
    if (n) {
        if (!prev) {
            next = n->children.empty() ? nullptr : n->children.front();
        } else {
            auto it = std::find(n->children.begin(), n->children.end(), node_of(prev));
            if (it != n->children.end() && ++it != n->children.end())
                next = *it;
        }
    }
    put_from(prev, VX_CALLER);
    return node_ref(next, VX_CALLER, "of_get_next_child");
}

struct device_node* of_get_child_by_name(const struct device_node* node, const char* name)
{
    Node* n = node_of(node);
    if (n)
        for (Node* c : n->children)
            if (c->name == name)
                return node_ref(c, VX_CALLER, "of_get_child_by_name");
    return nullptr;
}

struct device_node* of_parse_phandle(const struct device_node* np, const char* phandle_name, int index)
{
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(np, phandle_name, &present);
    if (index < 0 || size_t(index) >= v.size())
        return nullptr;
    for (Node* n : all_nodes())
        if (v[size_t(index)] && n->dn.phandle == v[size_t(index)])
            return node_ref(n, VX_CALLER, "of_parse_phandle");
    return nullptr;
}

struct property* of_find_property(const struct device_node* np, const char* name, int* lenp)
{
    if (!np)
        return nullptr;
    for (property* p = np->properties; p; p = p->next)
        if (!std::strcmp(p->name, name)) {
            if (lenp)
                *lenp = p->length;
            return p;
        }
    return nullptr;
}

const void* of_get_property(const struct device_node* np, const char* name, int* lenp)
{
    property* p = of_find_property(np, name, lenp);
    return p ? p->value : nullptr;
}

int of_property_read_u32_index(const struct device_node* np, const char* propname, u32 index, u32* out)
{
    int len = 0;
    if (!of_find_property(np, propname, &len))
        return -EINVAL;
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(np, propname, &present);
    if (!len)
        return -ENODATA;
    if (index >= v.size())
        return -EOVERFLOW;
    *out = v[index];
    return 0;
}

int of_property_read_u32_array(const struct device_node* np, const char* propname, u32* out, size_t sz)
{
    int len = 0;
    if (!of_find_property(np, propname, &len))
        return -EINVAL;
    if (!len)
        return -ENODATA;
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(np, propname, &present);
    if (v.size() < sz)
        return -EOVERFLOW;
    for (size_t i = 0; i < sz; i++)
        out[i] = v[i];
    return 0;
}

int of_property_read_u64(const struct device_node* np, const char* propname, u64* out)
{
    u32 v[2];
    int r = of_property_read_u32_array(np, propname, v, 2);
    if (!r)
        *out = (u64(v[0]) << 32) | v[1];
    return r;
}

int of_property_read_string(const struct device_node* np, const char* propname, const char** out)
{
    int len = 0;
    property* p = of_find_property(np, propname, &len);
    if (!p)
        return -EINVAL;
    if (!len)
        return -ENODATA;
    if (strnlen(static_cast<const char*>(p->value), size_t(len)) >= size_t(len))
        return -EILSEQ;
    *out = static_cast<const char*>(p->value);
    return 0;
}

int of_property_count_elems_of_size(const struct device_node* np, const char* propname, int elem_size)
{
    int len = 0;
    if (!of_find_property(np, propname, &len))
        return -EINVAL;
    if (elem_size <= 0 || len % elem_size)
        return -EINVAL;
    return len / elem_size;
}

bool of_property_read_bool(const struct device_node* np, const char* propname)
{
    return of_find_property(np, propname, nullptr) != nullptr;
}

int of_device_is_compatible(const struct device_node* device, const char* compat)
{
    return node_compatible(device, compat) ? 1 : 0;
}

bool of_device_is_available(const struct device_node* device)
{
    const char* s = static_cast<const char*>(of_get_property(device, "status", nullptr));
    return device && (!s || !std::strcmp(s, "okay") || !std::strcmp(s, "ok"));
}

const struct of_device_id* of_match_node(const struct of_device_id* matches, const struct device_node* node)
{
    return match_table(matches, node);
}

const struct of_device_id* of_match_device(const struct of_device_id* matches, const struct device* dev)
{
    return dev ? match_table(matches, dev->of_node) : nullptr;
}

const void* of_device_get_match_data(const struct device* dev)
{
    if (!dev || !dev->driver)
        return nullptr;
    const of_device_id* id = match_table(dev->driver->of_match_table, dev->of_node);
    return id ? id->data : nullptr;
}

struct platform_device* of_find_device_by_node(struct device_node* np)
{
    Node* n = node_of(np);
    if (!n || !n->pdev)
        return nullptr;
    ref_get(&n->pdev->dev, std::string("device reference to ") + dev_name(&n->pdev->dev) +
            " (of_find_device_by_node)", module_at(VX_CALLER));
    return n->pdev;
}

// ---- interrupts ----
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
                         unsigned long flags, const char* name, void* dev)
{
    if (int err = should_fail("request_threaded_irq", -EBUSY))
        return err;
    Irq* d = irq_rec(irq);
    if (!d || (!handler && !thread_fn))
        return -EINVAL;
    if (d->requested)
        return -EBUSY;
    if ((flags & IRQF_NO_THREAD) && !handler)
        return -EINVAL;
    d->requested = true;
    d->handler = handler;
    d->thread_fn = thread_fn;
    d->flags = flags;
    d->name = name;
    d->name_copy = name ? name : "";
    d->dev_id = dev;
    d->disable_depth = (flags & IRQF_NO_AUTOEN) ? 1 : 0;
    if (thread_fn) {
        Ctx* c = new_ctx("irq/" + std::to_string(irq) + "-" + d->name_copy, Kind::IrqThread, nullptr);
        c->service = true;
        c->body = [d, c] { irq_thread_loop(d, c); };
        d->thread = c;
        start_ctx(c);
    }
    track(Cat::Irq, d, "request_threaded_irq " + std::to_string(irq) + " (" + d->name_copy + ")",
          module_at(VX_CALLER));
    return 0;
}

int devm_request_threaded_irq(struct device* dev, unsigned int irq, irq_handler_t handler,
                              irq_handler_t thread_fn, unsigned long irqflags, const char* devname,
                              void* dev_id)
{
    int r = request_threaded_irq(irq, handler, thread_fn, irqflags, devname, dev_id);
    if (r)
        return r;
    Irq* d = irq_rec(irq);
    untrack(Cat::Irq, d);
    devres_add(dev, "devm_request_threaded_irq", d, [irq, dev_id] { free_irq(irq, dev_id); });
    track(Cat::Irq, d, "devm_request_threaded_irq " + std::to_string(irq), nullptr);
    return 0;
}

const void* free_irq(unsigned int irq, void* dev_id)
{
    record_call("free_irq", VX_CALLER);
    Irq* d = irq_rec(irq);
    if (!d || !d->requested || d->dev_id != dev_id) {
        violation("free_irq(" + std::to_string(irq) + "): interrupt not requested (freed twice?)");
        return nullptr;
    }
    if (atomic_context("free_irq"))
        return nullptr;
    sync_irq(d, "free_irq");
    const char* name = d->name;
    release_irq(d);
    return name;
}

void synchronize_irq(unsigned int irq)
{
    kcall();
    Irq* d = irq_rec(irq);
    if (d && !atomic_context("synchronize_irq"))
        sync_irq(d, "synchronize_irq");
}

void disable_irq_nosync(unsigned int irq)
{
    kcall();
    if (Irq* d = irq_rec(irq))
        d->disable_depth++;
}

void disable_irq(unsigned int irq)
{
    disable_irq_nosync(irq);
    synchronize_irq(irq);
}

void enable_irq(unsigned int irq)
{
    kcall();
    Irq* d = irq_rec(irq);
    if (!d)
        return;
    if (d->disable_depth == 0) {
        violation("enable_irq(" + std::to_string(irq) + "): unbalanced enable");
        return;
    }
    if (d->disable_depth == 1 && d->hard && d->hard_pending)
        wake(d->hard);
    if (--d->disable_depth == 0 && d->pending_while_disabled) {
        d->pending_while_disabled = false;
        raise(d);
    }
}

unsigned int irq_of_parse_and_map(struct device_node* node, int index)
{
    bool present = false;
    std::vector<uint32_t> v = prop_u32s(node, "interrupts", &present);
    if (index < 0 || size_t(index) >= v.size())
        return 0;
    Irq* d = irq_rec(v[size_t(index)]);
    if (!d)
        return 0;
    // As in 6.6: the existing mapping, shared and not counted.
    return unsigned(d->irq);
}

// Tears the mapping down for everyone: wrong while the interrupt is in use.
void irq_dispose_mapping(unsigned int virq)
{
    record_call("irq_dispose_mapping", VX_CALLER);
    Irq* d = irq_rec(virq);
    if (d && d->requested)
        violation("irq_dispose_mapping(" + std::to_string(virq) + "): interrupt still requested by " +
                  d->name_copy);
}

// ---- register mapping ----
void __iomem* ioremap(phys_addr_t offset, size_t size)
{
    if (should_fail("ioremap", -ENOMEM) || size == 0)
        return nullptr;
    size_t len = (size + 4095) & ~size_t(4095);
    void* va = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (va == MAP_FAILED)
        return nullptr;
    D().maps[uintptr_t(va)] = Mapping{uintptr_t(va), len, offset};
    track(Cat::Ioremap, va, "ioremap " + hex(offset) + " (" + std::to_string(size) + " bytes)",
          module_at(VX_CALLER));
    return va;
}

void iounmap(volatile void __iomem* addr)
{
    if (!addr)
        return;
    auto it = D().maps.find(uintptr_t(addr));
    if (it == D().maps.end()) {
        violation("iounmap(" + hex(uintptr_t(addr)) + "): not mapped (unmapped twice?)");
        return;
    }
    munmap(reinterpret_cast<void*>(it->second.va), it->second.len);
    untrack(Cat::Ioremap, reinterpret_cast<const void*>(it->second.va));
    D().maps.erase(it);
}

void __iomem* devm_ioremap(struct device* dev, resource_size_t offset, resource_size_t size)
{
    void* p = ioremap(offset, size);
    if (p) {
        untrack(Cat::Ioremap, p);
        track(Cat::Ioremap, p, "devm_ioremap " + hex(offset), nullptr);
        devres_add(dev, "devm_ioremap", p, [p] { iounmap(p); });
    }
    return p;
}

void __iomem* devm_platform_ioremap_resource(struct platform_device* pdev, unsigned int index)
{
    bool present = false;
    std::vector<uint32_t> reg = prop_u32s(pdev->dev.of_node, "reg", &present);
    if (reg.size() < 2 * (index + 1))
        return ERR_PTR(-EINVAL);
    void* p = devm_ioremap(&pdev->dev, reg[2 * index], reg[2 * index + 1]);
    return p ? p : ERR_PTR(-ENOMEM);
}

u32 readl(const volatile void __iomem* addr) { return mmio_read(addr, "readl"); }
u16 readw(const volatile void __iomem* addr) { return u16(mmio_read(addr, "readw")); }
u8 readb(const volatile void __iomem* addr) { return u8(mmio_read(addr, "readb")); }
void writel(u32 value, volatile void __iomem* addr) { mmio_write(addr, value, "writel"); }
void writew(u16 value, volatile void __iomem* addr) { mmio_write(addr, value, "writew"); }
void writeb(u8 value, volatile void __iomem* addr) { mmio_write(addr, value, "writeb"); }


// ---- GPIO ----
struct gpio_desc* gpiod_get(struct device* dev, const char* con_id, enum gpiod_flags flags)
{
    return gpiod_lookup(dev, con_id, flags, false, VX_CALLER, false);
}
struct gpio_desc* gpiod_get_optional(struct device* dev, const char* con_id, enum gpiod_flags flags)
{
    return gpiod_lookup(dev, con_id, flags, true, VX_CALLER, false);
}
struct gpio_desc* devm_gpiod_get(struct device* dev, const char* con_id, enum gpiod_flags flags)
{
    return gpiod_lookup(dev, con_id, flags, false, VX_CALLER, true);
}
struct gpio_desc* devm_gpiod_get_optional(struct device* dev, const char* con_id, enum gpiod_flags flags)
{
    return gpiod_lookup(dev, con_id, flags, true, VX_CALLER, true);
}

void gpiod_put(struct gpio_desc* desc)
{
    if (!desc)
        return;
    if (!untrack(Cat::Gpio, desc)) {
        violation("gpiod_put: descriptor released twice");
        return;
    }
    D().lines[desc->line].requested = false;
    delete desc;
}

void devm_gpiod_put(struct device* dev, struct gpio_desc* desc) { devm_kfree(dev, desc); }

void gpiod_set_value(struct gpio_desc* desc, int value)
{
    kcall();
    if (!desc || IS_ERR(desc))
        return;
    line_set(desc->line, value ? 1 : 0);
}

void gpiod_set_value_cansleep(struct gpio_desc* desc, int value)
{
    atomic_context("gpiod_set_value_cansleep");
    gpiod_set_value(desc, value);
}

int gpiod_get_value(const struct gpio_desc* desc)
{
    if (!desc || IS_ERR(desc))
        return 0;
    int v = sim::gpio_value(desc->line);
    return v < 0 ? 0 : v;
}

int gpiod_get_value_cansleep(const struct gpio_desc* desc) { return gpiod_get_value(desc); }

int gpiod_direction_output(struct gpio_desc* desc, int value)
{
    gpiod_set_value(desc, value);
    return 0;
}

int gpiod_direction_input(struct gpio_desc* desc)
{
    (void)desc;
    return 0;
}

int gpiod_to_irq(const struct gpio_desc* desc)
{
    (void)desc;
    return -ENXIO;
}

}  // extern "C"
