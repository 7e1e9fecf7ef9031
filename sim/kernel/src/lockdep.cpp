// The lock validator, as the kernel's: every order in which locks were
// taken, by any context, forms a graph; a new order that closes a cycle is a
// possible deadlock, reported with both call sites and the locks' names. A
// spinlock that a hard interrupt handler takes, and that is also taken with
// interrupts enabled, deadlocks when the interrupt comes in between.
// Locks are classed by name (the kernel classes by initialisation site), so
// the per-port locks of one structure are one class.
#include "internal.h"

#include <cstring>

namespace simk {
namespace {

struct Use {
    std::string ctx;
    const void *site = nullptr;
};

struct Class {
    std::string name;
    bool mutex = false;
    bool in_hardirq = false;
    Use hardirq;  // first use in a hard interrupt handler
    bool irqs_on = false;
    Use irqs_on_use;  // first use with interrupts enabled elsewhere
    bool irq_reported = false;
};

// An order seen: `from` was held when `to` was taken.
struct Order {
    std::string ctx;
    const void *from_site;
    const void *to_site;
};

struct Lockdep {
    std::map<std::pair<std::string, bool>, Class> classes;  // by name and kind
    std::map<std::pair<Class *, Class *>, Order> orders;
    std::map<Class *, std::vector<Class *>> after;  // edges from a class
    std::set<std::pair<Class *, Class *>> reported;
};
Lockdep &L()
{
    static auto *l = new Lockdep;
    return *l;
}

Class *class_of(const char *name, bool mutex)
{
    // a mutex and a spinlock of one name (two drivers' &priv->lock) are
    // different locks, and only a spinlock has interrupt safety to check
    Class &c = L().classes[{name ? name : "?", mutex}];
    if (c.name.empty()) {
        c.name = name ? name : "?";
        c.mutex = mutex;
    }
    return &c;
}

const char *kind_of(const Class *c)
{
    return c->mutex ? "mutex" : "spinlock";
}

// A path of orders from `from` to `to`, as the classes on it.
bool path(Class *from, Class *to, std::vector<Class *> *out, std::set<Class *> *seen)
{
    if (from == to) {
        out->push_back(to);
        return true;
    }
    if (!seen->insert(from).second)
        return false;
    for (Class *n : L().after[from])
        if (path(n, to, out, seen)) {
            out->push_back(from);
            return true;
        }
    return false;
}

std::string describe_order(Class *a, Class *b)
{
    const Order &o = L().orders[{a, b}];
    return o.ctx + " took " + kind_of(a) + " " + a->name + " (at " + describe_addr(o.from_site) +
           ") then " + kind_of(b) + " " + b->name + " (at " + describe_addr(o.to_site) + ")";
}

void check_order(Exec *e, const Held &h, Class *held, Class *taken, const void *site)
{
    Lockdep &l = L();
    if (held == taken || l.orders.count({held, taken}))
        return;
    std::vector<Class *> back;
    std::set<Class *> seen;
    if (path(taken, held, &back, &seen) && l.reported.insert({held, taken}).second) {
        // back holds held..taken reversed: the orders taken -> ... -> held
        std::string msg = "lock order: " + e->name + " takes " + kind_of(taken) + " " +
                          taken->name + " (at " + describe_addr(site) + ") holding " +
                          kind_of(held) + " " + held->name + " (taken at " + describe_addr(h.site) +
                          "), the reverse of an order seen before:";
        for (size_t i = back.size() - 1; i > 0; i--)
            msg += "\n  " + describe_order(back[i], back[i - 1]);
        msg += "\n  a possible deadlock between them";
        violation(msg);
    }
    l.orders[{held, taken}] = Order{e->name, h.site, site};
    l.after[held].push_back(taken);
}

void check_irq_safety(Exec *e, Class *c, const void *site)
{
    if (c->mutex)
        return;
    if (e->kind == Kind::HardIrq) {
        if (!c->in_hardirq) {
            c->in_hardirq = true;
            c->hardirq = Use{e->name, site};
        }
    } else if (!e->irq_off && e->kind != Kind::Hardware) {
        if (!c->irqs_on) {
            c->irqs_on = true;
            c->irqs_on_use = Use{e->name, site};
        }
    }
    if (c->in_hardirq && c->irqs_on && !c->irq_reported) {
        c->irq_reported = true;
        violation("interrupt safety: spinlock " + c->name + " is taken in hard-irq context by " +
                  c->hardirq.ctx + " (at " + describe_addr(c->hardirq.site) +
                  ") and with interrupts enabled by " + c->irqs_on_use.ctx + " (at " +
                  describe_addr(c->irqs_on_use.site) +
                  "): the interrupt coming while that holder runs deadlocks its CPU "
                  "(take it with spin_lock_irqsave there)");
    }
}

}  // namespace

void lock_acquired(Exec *e, const void *lock, const char *name, bool mutex, const void *site)
{
    (void)lock;
    Class *c = class_of(name, mutex);
    for (const Held &h : e->held)
        check_order(e, h, class_of(h.name, h.mutex), c, site);
    check_irq_safety(e, c, site);
}

void reset_lockdep()
{
    Lockdep &l = L();
    l.classes.clear();
    l.orders.clear();
    l.after.clear();
    l.reported.clear();
}

}  // namespace simk
