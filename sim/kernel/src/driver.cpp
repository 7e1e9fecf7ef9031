// Driver core: devices and drivers on their buses, bind and unbind,
// deferred probe, platform devices.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <cstring>

namespace simk {

const bus_type platform_bus_type = {"platform"};
const bus_type serdev_bus_type = {"serial"};
const bus_type mdio_bus_type = {"mdio_bus"};
const bus_type i2c_bus_type = {"i2c"};

namespace {

// Keeps the name's storage beside the platform_device whose name pointer refers to it. Instances
// live on the heap and are held by pointer, so neither address changes until reset_drivers deletes
// them.
struct PDev {
    platform_device pd{};
    std::string name;
};

// The lists hold plain pointers. An entry of deferred is also in devices while the device is
// registered, so dev_unregister has to take it out of both before deleting it.
struct DriverState {
    std::vector<Dev *> devices;
    std::vector<Drv *> drivers;
    std::vector<Dev *> deferred;
    std::vector<PDev *> pdevs;
    work_struct deferred_work{};
};
DriverState &D()
{
    // Allocated once and never destroyed, so code that runs during program exit can still use it.
    static auto *d = new DriverState;
    return *d;
}

// The bus must agree first, then the device tree table is tried. Platform devices have two more
// chances, the id table and then plain equality of device and driver names; on other buses only
// the device tree table can match.
bool matches(Drv *r, Dev *d)
{
    if (r->bus != d->bus)
        return false;
    if (match_table(r->drv->of_match_table, d->dev->of_node))
        return true;
    if (d->bus == Bus::Platform) {
        auto *pd = to_platform_device(d->dev);
        if (r->pdrv && r->pdrv->id_table)
            for (const platform_device_id *id = r->pdrv->id_table; id->name[0]; id++)
                if (pd->name && !std::strcmp(id->name, pd->name))
                    return true;
        return pd->name && r->drv->name && !std::strcmp(pd->name, r->drv->name);
    }
    return false;
}

void remove_deferred(Dev *d)
{
    auto &v = D().deferred;
    // Does nothing to the list when the device is not in it, so callers need not check first.
    v.erase(std::remove(v.begin(), v.end(), d), v.end());
    d->deferred = false;
}

// Probe and remove of a device run under its lock, one after another.
struct DeviceLock {
    // The lock is tied to scope, so each of the early returns in call_probe releases it.
    explicit DeviceLock(const device *dev) : dev(dev) { race::acquire(dev); }
    ~DeviceLock() { race::release(dev); }
    const device *dev;
};

// Prefers the bus-specific probe and falls back to the generic one in device_driver. A driver with
// no probe at all binds successfully.
int call_probe(Dev *d, Drv *r)
{
    DeviceLock lock(d->dev);
    if (r->bus == Bus::Platform && r->pdrv && r->pdrv->probe)
        return r->pdrv->probe(to_platform_device(d->dev));
    if (r->bus == Bus::Serdev && r->sdrv && r->sdrv->probe)
        return r->sdrv->probe(to_serdev_device(d->dev));
    if (r->drv->probe)
        return r->drv->probe(d->dev);
    return 0;
}

// Unlike call_probe, this does not fall back to the generic remove once a platform or serdev
// driver structure is present. For platform drivers remove wins over remove_new, and its return
// value only causes a warning: the unbind goes ahead.
void call_remove(Dev *d, Drv *r)
{
    DeviceLock lock(d->dev);
    if (r->bus == Bus::Platform && r->pdrv) {
        auto *pd = to_platform_device(d->dev);
        if (r->pdrv->remove) {
            if (r->pdrv->remove(pd))
                _dev_warn(d->dev,
                          "remove callback returned a non-zero value. This will be ignored.\n");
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

// Binds the device before calling probe, so the callback already sees dev->driver, and undoes the
// binding if probe fails. The caller must have checked that the device is unbound and the driver
// matches.
int really_probe(Dev *d, Drv *r)
{
    d->dev->driver = r->drv;
    d->drv = r;
    d->probing = true;
    int ret = call_probe(d, r);
    check_balance(cur_exec(), "probe of " + d->name);
    d->probing = false;
    if (ret == 0) {
        // The device leaves the deferred list before the others are retried. A successful probe
        // may have supplied what they were waiting for, which is why the retry is triggered here.
        remove_deferred(d);
        trigger_deferred();
        return 0;
    }
    // Managed resources go first, while the driver pointers are still set, so that release
    // callbacks run with the device in the state they were registered in.
    devres_release_all(d);
    d->dev->driver = nullptr;
    d->drv = nullptr;
    d->dev->driver_data = nullptr;
    if (ret == -EPROBE_DEFER) {
        // The flag keeps a device that defers several times from being listed more than once.
        if (!d->deferred) {
            d->deferred = true;
            D().deferred.push_back(d);
        }
    } else if (ret != -ENODEV && ret != -ENXIO) {
        // -ENODEV and -ENXIO say that the device is not there or not supported, so they pass
        // without a message, as does a deferral.
        log_line(
            LOGLEVEL_WARNING,
            kformat("%s: probe of %s failed with error %d\n", r->drv->name, d->name.c_str(), ret),
            false);
    }
    return ret;
}

// Tries only the first matching driver in registration order: if its probe fails, that error is
// returned and later matches are not tried. A device already bound counts as success, and no match
// gives -ENODEV.
int attach(Dev *d)
{
    if (d->drv)
        return 0;
    for (Drv *r : D().drivers)
        if (matches(r, d))
            return really_probe(d, r);
    return -ENODEV;
}

// Undoes a successful really_probe: the remove callback first, then the managed resources it may
// still use, then the pointers. With call false the remove callback is skipped, as
// module_gone_drivers needs.
void detach(Dev *d, bool call)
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

extern "C" void deferred_probe_work_func(struct work_struct *work)
{
    (void)work;
    // Works on a copy because a successful or deferring probe edits the deferred list during the
    // loop.
    std::vector<Dev *> list = D().deferred;
    // An earlier probe in this pass may have unregistered a later device and deleted its Dev. The
    // pointer is therefore looked up in devices before it is dereferenced.
    for (Dev *d : list)
        if (std::find(D().devices.begin(), D().devices.end(), d) != D().devices.end() && !d->drv)
            attach(d);
}

}  // namespace

Dev *dev_of(const device *dev)
{
    // The back pointer is set by dev_register and cleared by dev_unregister and reset_drivers, so
    // null means that the device is not registered.
    return dev ? static_cast<Dev *>(dev->__vx) : nullptr;
}

Dev *dev_register(device *dev, Bus bus, const std::string &name, bool do_attach)
{
    auto *d = new Dev;
    d->dev = dev;
    d->bus = bus;
    d->name = name;
    // Must be set before attach, since a probe reaches its Dev through dev_of, for instance when
    // it adds managed resources.
    dev->__vx = d;
    // Points into the Dev's own string, so the name must not be changed while the device is
    // registered.
    dev->kobj.name = d->name.c_str();
    switch (bus) {
    case Bus::Platform:
        dev->bus = &platform_bus_type;
        break;
    case Bus::Serdev:
        dev->bus = &serdev_bus_type;
        break;
    case Bus::Mdio:
        dev->bus = &mdio_bus_type;
        break;
    case Bus::I2c:
        dev->bus = &i2c_bus_type;
        break;
    default:
        break;
    }
    D().devices.push_back(d);
    if (do_attach && attach(d) == 0)
        trigger_deferred();
    return d;
}

void dev_unregister(device *dev)
{
    Dev *d = dev_of(dev);
    if (!d)
        return;
    // The driver is detached while the device is still listed and reachable through dev_of,
    // because its remove callback may use both.
    detach(d, true);
    // Catches records added while no driver was bound, for which detach returns early.
    devres_release_all(d);
    remove_deferred(d);
    auto &v = D().devices;
    v.erase(std::remove(v.begin(), v.end(), d), v.end());
    dev->__vx = nullptr;
    delete d;
}

// Registers the driver and at once probes every unbound device that matches. It returns 0 even if
// those probes fail, since a failed probe does not undo the registration.
int drv_register(device_driver *drv, Bus bus, Module *owner, platform_driver *pdrv,
                 serdev_device_driver *sdrv)
{
    auto *r = new Drv;
    r->drv = drv;
    r->bus = bus;
    r->owner = owner;
    r->pdrv = pdrv;
    r->sdrv = sdrv;
    drv->__vx = r;
    switch (bus) {
    case Bus::Platform:
        drv->bus = &platform_bus_type;
        break;
    case Bus::Serdev:
        drv->bus = &serdev_bus_type;
        break;
    default:
        break;
    }
    D().drivers.push_back(r);
    track(Cat::Driver, drv, std::string("driver ") + (drv->name ? drv->name : "?") + " registered",
          owner);
    // Iterates over a copy, as a probe may register further devices and so reallocate the list.
    for (Dev *d : std::vector<Dev *>(D().devices))
        if (!d->drv && matches(r, d))
            really_probe(d, r);
    return 0;
}

// Only queues the work, so waiting devices are probed later and not from inside the probe that
// triggered this. Nothing is queued when no device waits or the workqueue does not exist.
void trigger_deferred()
{
    if (!D().deferred.empty() && system_wq)
        queue_work(system_wq, &D().deferred_work);
}

void init_drivers()
{
    init_of();
    __vx_init_work(&D().deferred_work, deferred_probe_work_func);
}

void reset_drivers()
{
    DriverState &s = D();
    // Frees the records without running remove callbacks or managed releases. Devices come before
    // pdevs because d->dev may point into a PDev, which has to be alive while its back pointer is
    // cleared.
    for (Dev *d : s.devices) {
        d->dev->__vx = nullptr;
        delete d;
    }
    for (Drv *r : s.drivers)
        delete r;
    for (PDev *p : s.pdevs)
        delete p;
    s.devices.clear();
    s.drivers.clear();
    s.deferred.clear();
    s.pdevs.clear();
    reset_of();
    reset_irqs();
    reset_io();
}

// Drops everything the departing module left registered. Its drivers are detached without calling
// their remove callbacks, and the loop uses a copy because it erases from the real list.
void module_gone_drivers(Module *m)
{
    for (Drv *r : std::vector<Drv *>(D().drivers)) {
        if (r->owner != m)
            continue;
        for (Dev *d : D().devices)
            if (d->drv == r)
                detach(d, false);
        auto &v = D().drivers;
        v.erase(std::remove(v.begin(), v.end(), r), v.end());
        delete r;
    }
    // managed actions a module left on devices it does not drive would call into it
    for (Dev *d : D().devices) {
        auto &v = d->devres;
        for (auto it = v.begin(); it != v.end();) {
            // Only records made by devm_add_action carry a function address as key, so the name is
            // tested before the key. They are reported and erased without being run.
            if (it->what == "devm_add_action" && in_module(it->key, m)) {
                add_leak("rmmod " + module_name_of(m) + ": devm_add_action " +
                         describe_addr(it->key) + " still registered on " + d->name);
                it = v.erase(it);
            } else {
                ++it;
            }
        }
    }
    module_gone_irqs(m);
    module_gone_bus(m);
    module_gone_chardev(m);
}

}  // namespace simk

using namespace simk;

namespace sim {

static Node *N(device_node *dn)
{
    return node_of(dn);
}

platform_device *platform_device_of(OfNode &node)
{
    return N(node.dn())->pdev;
}

// Creates the node's device once; a second call returns the existing one, even if no driver has
// bound to it.
platform_device *platform_device_add(OfNode &node)
{
    Api api;
    Node *n = N(node.dn());
    if (n->pdev)
        return n->pdev;
    auto *p = new PDev;
    bool has_reg = false;
    std::vector<uint32_t> reg = prop_u32s(&n->dn, "reg", &has_reg);
    // The first reg cell is printed in hex before the node name, so a node "serial" with reg
    // 0x1000 becomes "1000.serial". Without a usable reg the full node name serves.
    p->name = has_reg && !reg.empty() ? kformat("%x.%s", reg[0], n->name.c_str()) : n->full_name;
    p->pd.name = p->name.c_str();
    p->pd.id = PLATFORM_DEVID_NONE;
    p->pd.dev.of_node = &n->dn;
    p->pd.dev.parent = nullptr;
    // Stored before registration, so a probe that looks up the node's device already finds it.
    n->pdev = &p->pd;
    D().pdevs.push_back(p);
    {
        ProcessCall pc("kernel");
        dev_register(&p->pd.dev, Bus::Platform, p->name, true);
    }
    return &p->pd;
}

// Creates devices for compatible nodes directly below the root or a "simple-bus" node. Children of
// other nodes are left alone, and nodes that already have a device are skipped, so it can be
// called again.
void of_populate()
{
    Api api;
    for (Node *n : all_nodes()) {
        if (!n->parent || n->pdev || !of_find_property(&n->dn, "compatible", nullptr))
            continue;
        bool bus_child =
            n->parent == of_root_node() || node_compatible(&n->parent->dn, "simple-bus");
        if (bus_child)
            platform_device_add(*n->handle);
    }
}

// Returns -ENODEV both for an unregistered device and when no driver matches, -EBUSY if it is
// already bound, and otherwise the result of the probe.
int bind(device *dev)
{
    Api api;
    ProcessCall pc("bind");
    Dev *d = dev_of(dev);
    if (!d)
        return -ENODEV;
    if (d->drv)
        return -EBUSY;
    return attach(d);
}

int unbind(device *dev)
{
    Api api;
    ProcessCall pc("unbind");
    Dev *d = dev_of(dev);
    // Checked here because detach silently ignores an unbound device, while the caller is to get
    // an error.
    if (!d || !d->drv)
        return -ENODEV;
    detach(d, true);
    return 0;
}

bool bound(const device *dev)
{
    Dev *d = dev_of(dev);
    return d && d->drv;
}

}  // namespace sim

extern "C" {

// ---- devices ----
const char *dev_name(const struct device *dev)
{
    // The registered name comes first; init_name and then the kobject name cover devices that were
    // not registered. The last resort is an empty string, so callers can print the result
    // unchecked.
    Dev *d = dev_of(dev);
    if (d)
        return d->name.c_str();
    if (dev && dev->init_name)
        return dev->init_name;
    return dev && dev->kobj.name ? dev->kobj.name : "";
}

// Gives the prefix for log lines: the bound driver's name, or else that of the bus or the class.
// The same device is therefore logged under another prefix before and after it is bound.
const char *dev_driver_string(const struct device *dev)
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

void put_device(struct device *dev)
{
    if (!dev)
        return;
    if (!ref_put(dev, module_at(VX_CALLER)))
        violation(std::string("put_device(") + dev_name(dev) + "): reference released twice");
}

void driver_unregister(struct device_driver *drv)
{
    auto *r = drv ? static_cast<Drv *>(drv->__vx) : nullptr;
    auto &v = D().drivers;
    // The pointer is compared with the list before it is dereferenced, so a stale or foreign value
    // is reported instead of followed.
    if (!r || std::find(v.begin(), v.end(), r) == v.end()) {
        violation(std::string("driver_unregister(") + (drv && drv->name ? drv->name : "?") +
                  "): driver not registered");
        return;
    }
    // Devices are detached while the driver is still listed. The copy is needed because a remove
    // callback may unregister child devices and change the list.
    for (Dev *d : std::vector<Dev *>(D().devices))
        if (d->drv == r)
            detach(d, true);
    v.erase(std::remove(v.begin(), v.end(), r), v.end());
    untrack(Cat::Driver, drv);
    drv->__vx = nullptr;
    delete r;
}

int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
    if (int err = should_fail("__platform_driver_register", -ENOMEM))
        return err;
    drv->driver.owner = owner;
    // Ownership decides what module_gone_drivers cleans up. Without a module structure, the module
    // containing the calling code is taken as the owner.
    Module *m = owner ? static_cast<Module *>(owner->__vx) : module_at(VX_CALLER);
    return drv_register(&drv->driver, Bus::Platform, m, drv, nullptr);
}

void platform_driver_unregister(struct platform_driver *drv)
{
    record_call("platform_driver_unregister", VX_CALLER);
    driver_unregister(&drv->driver);
}

}  // extern "C"
