// Managed resources: released in reverse order when the driver detaches.
#include "internal.h"

#include <algorithm>
#include <cstring>

namespace simk {

// Appends a record to the device's list, whose order devres_release_all later reverses. An
// unregistered device has no list, so the release callback is dropped without being run and the
// resource stays with the caller.
void devres_add(device *dev, const std::string &what, const void *key,
                std::function<void()> release)
{
    Dev *d = dev_of(dev);
    if (!d) {
        violation(what + ": device is not registered");
        return;
    }
    d->devres.push_back(Devres{what, key, std::move(release)});
}

void devres_release_all(Dev *d)
{
    // Each record is moved out and popped before its callback runs, so a callback may itself add
    // or remove records without disturbing the one in hand. The loop goes on until such late
    // additions are released too.
    while (!d->devres.empty()) {
        Devres r = std::move(d->devres.back());
        d->devres.pop_back();
        r.release();
    }
}

}  // namespace simk

using namespace simk;

extern "C" {

// ---- devres ----
static void *devm_alloc(struct device *dev, size_t size, gfp_t gfp, const char *what,
                        const void *caller, bool zero)
{
    if ((gfp & __GFP_DIRECT_RECLAIM))
        atomic_context(what);
    if (should_fail(what, -ENOMEM))
        return nullptr;
    if (!dev_of(dev)) {
        violation(std::string(what) + ": device is not registered");
        return nullptr;
    }
    // A size of 0 still allocates one byte, so that a null result means failure and nothing else.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    // Memory that was not asked to be zeroed gets a visible pattern, so a reader of unset fields
    // does not find zeroes by luck.
    std::memset(p, zero ? 0 : 0xcc, size);
    track(Cat::Devm, p,
          std::string(what) + "(" + std::to_string(size) + ") from " + describe_addr(caller),
          module_at(caller), size);
    devres_add(dev, what, p, [p, size] {
        // The description is copied before untrack drops the entry it comes from, because
        // release_memory still needs it.
        std::string desc = tracked(Cat::Devm, p) ? tracked(Cat::Devm, p)->what : "devm memory";
        untrack(Cat::Devm, p);
        release_memory(p, size, desc, "devres release");
    });
    return p;
}

void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
    return devm_alloc(dev, size, gfp, "devm_kzalloc", VX_CALLER, true);
}

int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
    kcall();  // the kernel allocates the record (GFP_KERNEL)
    if (should_fail("devm_add_action", -ENOMEM))
        return -ENOMEM;
    // The action's address serves as the key by which devm_remove_action and module_gone_drivers
    // find this record again.
    devres_add(dev, "devm_add_action", reinterpret_cast<const void *>(action),
               [action, data] { action(data); });
    return 0;
}

void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
    (void)data;
    Dev *d = dev_of(dev);
    if (!d)
        return;
    for (auto it = d->devres.begin(); it != d->devres.end(); ++it)
        if (it->key == reinterpret_cast<const void *>(action)) {
            // The record goes away without its action being run. Erasing invalidates the iterator,
            // hence the immediate return.
            d->devres.erase(it);
            return;
        }
}
}  // extern "C"
