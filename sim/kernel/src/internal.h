// Shared state of the kernel emulation. Only one context runs kernel code at
// a time, so the kernel-side tables need no locks; the scheduler's own state
// is guarded by World::m.
#pragma once

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>

#include <ucontext.h>
#include <unordered_map>
#include <vector>

#include "sim.h"
#include <vxsim/kapi.h>

namespace simk {

enum class Kind { Process, HardIrq, SoftIrq, IrqThread, Worker, Kthread, Hardware };
const char *kind_name(Kind k);

struct Ctx;
struct Module;

// A lock an execution holds, with where it took it.
struct Held {
    const void *lock;
    const char *name;
    bool mutex;
    const void *site;
};

// What runs on the CPU now: a context, or an inline interrupt/timer/hardware body.
struct Exec {
    Kind kind = Kind::Process;
    std::string name;
    Ctx *ctx = nullptr;
    std::vector<spinlock_t *> spins;
    std::vector<Held> held;  // spinlocks and mutexes, in the order taken
    int irq_off = 0;
};

enum class St { New, Runnable, Running, Sleeping, IdleWait, Dead, Abandoned };
enum Reason {
    kWoken = 0,
    kTimeout = 1,
    kSignal = 2,
    kAtomic = 3
};  // kAtomic: may not or cannot sleep

// A context is a fiber on the simulation's one host thread: switching is a
// swapcontext, not a hand-over between threads.
struct Ctx {
    std::string name;
    Kind kind;
    ucontext_t uc{};
    void *race_fiber = nullptr;  // the race detector's fiber (VX_TSAN)
    void *stack = nullptr;       // mapping, with a guard page below the stack
    size_t stack_len = 0;
    int api_depth = 0;  // nesting of sim:: calls made from this context
    St st = St::New;
    bool interruptible = false;
    int reason = kWoken;
    uint64_t tmo_ev = 0;
    bool sigpending = false;
    bool sig_restart = false;  // the pending signal's handler has SA_RESTART
    bool is_main = false;
    int64_t idle_deadline = 0;
    int64_t block_start = 0;
    const char *block_call = "";
    Exec exec;
    task_struct task{};
    std::function<void()> body;
    // sim-owned service loops stop when asked; others are abandoned at reset
    bool service = false;
    bool exit_req = false;
    // kernel threads
    bool should_stop = false;
    bool skip_body = false;
    int result = 0;
    Module *owner = nullptr;
    std::vector<Ctx *> exit_waiters;
    // user memory handed in by the current system call
    std::vector<std::pair<uintptr_t, size_t>> user_ranges;
    // interleaving: the highest priority runnable context runs
    int64_t prio = 0;
    // what it runs, for hang reports (kthread function, work item, handler)
    const void *fn = nullptr;
    // the lock it waits for, for deadlock reports
    const struct mutex *wait_mutex = nullptr;
    const spinlock_t *wait_spin = nullptr;
    // a deadlock was reported: its sleeps fail at once until the test's call returns
    bool doomed = false;
    // a sim::Task names it, so it outlives its end until the task goes
    bool handle = false;
    // ended holding a mutex, which still names it as owner
    bool pinned = false;
    bool retired = false;
};

struct Event {
    int64_t t;
    uint64_t seq;
    uint64_t id;
    Ctx *ctx;  // timeout of a sleeping context, or null
    std::function<void()> fn;
};
struct EventLater {
    bool operator()(const Event &a, const Event &b) const
    {
        return a.t != b.t ? a.t > b.t : a.seq > b.seq;
    }
};

// ---- scheduler internals (context.cpp, scheduler.cpp, vtime.cpp) ----
// Kernel calls at one virtual instant beyond which the busiest context is
// reported as a livelock: far above any real start-up or shutdown.
constexpr uint64_t kLivelockCalls = 1000000;
constexpr int64_t kDefaultRealtimeOffset = 1767225600LL * 1000000000LL;  // 2026-01-01
struct World {
    std::mutex m;
    int64_t now = 0;
    Ctx *cur = nullptr;
    Ctx *main = nullptr;
    Exec *exec = nullptr;
    std::deque<Ctx *> runq;
    std::priority_queue<Event, std::vector<Event>, EventLater> events;
    std::set<uint64_t> live_events;
    uint64_t next_id = 1;
    uint64_t next_seq = 0;
    std::vector<Ctx *> all;
    // Ended or reset, still named by a task or a kernel thread's caller.
    // Its own lock (taken after m, never before): a task may go while m is
    // held, from inside the simulation or from any thread.
    std::mutex retired_m;
    std::vector<Ctx *> retired;
    std::vector<Ctx *> finished;  // done since the last switch: their stacks go next
    bool live = false;
    double speed = 1.0;
    std::chrono::steady_clock::time_point wall_anchor;
    int64_t virt_anchor = 0;
    std::deque<std::function<void()>> posted;  // from threads outside the simulation
    std::condition_variable live_cv;
    // interleaving mode
    bool interleave = false;
    uint64_t seed = 0;
    uint64_t rng = 0;
    int64_t prio_floor = 0;
    uint64_t event_one_in = 8;
    uint64_t change_one_in = 16;
    std::string replay;
};
World &W();
// The context running now (fibers: one host thread runs them all), and
// whether this host thread is the simulation's.
extern Ctx *g_self;
extern thread_local bool tl_sim_thread;
// Orders for the race detector what ran before a move of time before all after it.
extern char g_race_now;
extern char g_race_before;
void race_time_moved();
int64_t random_prio(World &w);
// Runs `to` on this host thread; returns when something switches back to
// `from` (never, for a context that is done).
void switch_to(Ctx *from, Ctx *to);
// Moves virtual time to t; in live mode waits for the wall clock, and returns
// false early (time moved less) when another thread posts work meanwhile.
bool advance_to(std::unique_lock<std::mutex> &lk, int64_t t);
bool next_event_time(int64_t *t);
void wake_locked(Ctx *c, int reason);
[[noreturn]] void fatal(const std::string &msg);
// Hands the CPU to the next runnable context, running due events and moving
// virtual time while nothing is runnable; returns when `me` runs again.
void schedule_away(std::unique_lock<std::mutex> &lk, Ctx *me);
// New random priorities for every live context, none lowered.
void reprioritize(World &w);

// ---- reporting internals (report.cpp) ----
struct Reporting {
    std::vector<std::string> violations;
    std::vector<std::string> leaks;
    std::function<void(const std::string &)> handler;
    bool quiet = false;
    std::vector<sim::LogEntry> log;
    bool last_open = false;
    bool echo = false;
    int64_t rt_offset = kDefaultRealtimeOffset;
    std::vector<sim::ClockSet> clock_sets;
    bool recording = false;
    std::vector<sim::Call> calls;
};
Reporting &R();
// The crash handler's line: set while interleaving, empty otherwise.
extern char g_crash_line[1024];
extern size_t g_crash_len;
void install_crash_report();

// ---- fault injection internals (fault.cpp) ----
struct FailRule {
    int nth;
    int count;
    int err;
    int seen = 0;
    int hits = 0;
};
std::map<std::string, FailRule> &faults();
// ---- scheduler (context.cpp, scheduler.cpp, vtime.cpp) ----
// Every emulated kernel call passes kcall(): it counts calls at one virtual
// instant (livelock bound) and, in interleaving mode, may switch contexts or
// let due hardware events in. One compare on the common path.
extern uint64_t g_calls_now;
extern uint64_t g_calls_limit;
void kcall_slow();
inline void kcall()
{
    if (__builtin_expect(++g_calls_now >= g_calls_limit, 0))
        kcall_slow();
}
bool interleaving();
// True while a hardware event runs with every context idle (no kernel call
// is in progress anywhere): an interrupt raised then is taken at once.
bool idle_event();
// Sleep without the atomic-context check: idle service loops of interrupt
// contexts and spinning on a lock held by another CPU.
int sleep_raw(int64_t deadline, bool interruptible, const char *call);
Ctx *self();
Exec *cur_exec();
void ensure_main();
Ctx *main_ctx();
int64_t now();
Ctx *new_ctx(const std::string &name, Kind kind, std::function<void()> body);
void start_ctx(Ctx *c);
bool wake(Ctx *c, int reason = kWoken);
void abandon(Ctx *c);
// The sim::Task naming c goes: a context that has ended goes with it.
void release_handle(Ctx *c);
void abandon_owned(Module *m);  // kernel threads a removed module left running
// Sleep the running context until woken, deadline (ns, <0: none) or signal.
int sleep_ctx(int64_t deadline, bool interruptible, const char *call);
// Sleep until the context is Dead.
void wait_dead(Ctx *c, const char *call);
uint64_t add_event(int64_t t, std::function<void()> fn);
void cancel_event(uint64_t id);
bool event_pending(uint64_t id);
void settle_main();
void idle_wait(int64_t until);
bool atomic_context(const char *call, bool report = true);  // true when sleeping is forbidden
int64_t tick_time(unsigned long j);  // virtual time at which jiffies reaches j
void update_jiffies();

// Runs fn as an inline context of the given kind (hard irq, timer, hardware).
void run_inline(Kind kind, const std::string &name, const std::function<void()> &fn);
void check_balance(Exec *e, const std::string &where);

// Guard of every sim:: entry: the test's own calls return settled.
struct Api {
    Api();
    ~Api();
    Api(const Api &) = delete;
    Api &operator=(const Api &) = delete;
};
// Around calls into board models from kernel code: sim:: calls they make are
// nested, never the test's own (no settling in the middle of a kernel call).
struct BoardCall {
    BoardCall();
    ~BoardCall();
    BoardCall(const BoardCall &) = delete;
    BoardCall &operator=(const BoardCall &) = delete;
};
// Process context of a call made on behalf of the test (insmod, sysfs, ...).
struct ProcessCall {
    explicit ProcessCall(const char *comm);
    ~ProcessCall();
    Exec *exec;
    std::string saved_name;
};

// ---- lock validator (lockdep.cpp) ----
// Called before e takes lock (a spinlock or a mutex) at site: checks the
// order against every lock e holds and the lock's interrupt safety.
void lock_acquired(Exec *e, const void *lock, const char *name, bool mutex, const void *site);
void reset_lockdep();

// ---- reporting ----
void violation(const std::string &msg);
void add_leak(const std::string &msg);
void log_line(int level, const std::string &text, bool cont);
std::string kvformat(const char *fmt, va_list ap);
std::string kformat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string describe_addr(const void *addr);                // "fn+0x1c/0x60 [module]" (symbols.cpp)
std::string symbol_of(const void *addr, bool with_offset);  // %pS, %ps
std::string hex(uint64_t v);

// Adds the call to sim::calls() while recording; caller is VX_CALLER.
void record_call(const char *name, const void *caller);

// ---- fault injection: 0, or the (negative) errno the call must fail with ----
int should_fail(const char *point, int default_err);

// ---- resources (leak accounting) ----
enum class Cat {
    Mem,
    Kfifo,
    Ioremap,
    Irq,
    IrqMap,
    Workqueue,
    Kthread,
    Kobject,
    ChrRegion,
    Cdev,
    Class,
    Device,
    Pps,
    I2cClient,
    I2cAdapterRef,
    SerdevOpen,
    Gpio,
    Ptp,
    Driver,
    Timer,
    Devm,
};
struct Res {
    std::string what;
    Module *owner;
    size_t size;
};
void track(Cat cat, const void *key, const std::string &what, Module *owner, size_t size = 0);
bool untrack(Cat cat, const void *key);
const Res *tracked(Cat cat, const void *key);
void ref_get(const void *obj, const std::string &what, Module *owner);
bool ref_put(const void *obj, Module *owner);
int ref_count(const void *obj);
std::vector<std::string> leaks_of(Module *m, bool release);
std::vector<std::string> all_resources();
void reset_resources();

// ---- modules (module.cpp) ----
Module *module_at(const void *addr);
std::string module_name_of(Module *m);
void reset_modules();
void unload_all_modules();
bool in_module(const void *addr, Module *m);

// ---- allocation helpers (lib.cpp) ----
void *kalloc(size_t size, gfp_t flags, const char *what, const void *caller, bool zero);
void kfree_checked(const void *p, const char *call);
// Memory going back: timers and work still active in it are reported and
// stopped; it is poisoned and held a while (lib.cpp).
void release_memory(void *p, size_t size, const std::string &what, const char *call);
// Reports freed memory written since; release: hand it all back (reset).
void check_freed_memory(bool release);
// Timers armed and work pending inside [p, p + size), stopped; what they were.
std::vector<std::string> stop_timers_in(const void *p, size_t size);
std::vector<std::string> stop_work_in(const void *p, size_t size);

// ---- per-area resets and rmmod clean-up ----
void reset_sync();
void reset_work();
void reset_drivers();
void reset_bus();
void reset_chardev();
void init_work();
void init_drivers();
void init_chardev();
void stop_services();
void module_gone_work(Module *m);
void module_gone_sync(Module *m);
void module_gone_drivers(Module *m);
void module_gone_bus(Module *m);
void module_gone_chardev(Module *m);

// ---- driver core (driver.cpp), devres (devres.cpp) ----
enum class Bus { Platform, Serdev, Mdio, I2c, Class, Other };
struct Drv;
struct Devres {
    std::string what;
    const void *key;
    std::function<void()> release;
};
struct Dev {
    device *dev = nullptr;
    Bus bus = Bus::Other;
    std::string name;
    Drv *drv = nullptr;
    bool deferred = false;
    bool probing = false;
    std::vector<Devres> devres;
};
struct Drv {
    device_driver *drv = nullptr;
    Bus bus = Bus::Other;
    platform_driver *pdrv = nullptr;
    serdev_device_driver *sdrv = nullptr;
    Module *owner = nullptr;
};
extern const bus_type platform_bus_type;
extern const bus_type serdev_bus_type;
extern const bus_type mdio_bus_type;
extern const bus_type i2c_bus_type;
Dev *dev_of(const device *dev);
Dev *dev_register(device *dev, Bus bus, const std::string &name, bool attach);
void dev_unregister(device *dev);
int drv_register(device_driver *drv, Bus bus, Module *owner, platform_driver *pdrv,
                 serdev_device_driver *sdrv);
void trigger_deferred();
void irqs_enabled();  // interrupts back on: take those raised meanwhile
void devres_add(device *dev, const std::string &what, const void *key,
                std::function<void()> release);
void devres_release_all(Dev *d);

// ---- device tree (of.cpp) ----
struct Node {
    device_node dn{};
    std::string name;
    std::string full_name;
    Node *parent = nullptr;
    std::vector<Node *> children;
    std::deque<property> props;
    std::deque<std::string> prop_names;
    std::deque<std::vector<uint8_t>> prop_values;
    std::unique_ptr<sim::OfNode> handle;
    platform_device *pdev = nullptr;
};
Node *node_of(const device_node *dn);
std::vector<uint32_t> prop_u32s(const device_node *dn, const char *name, bool *present);
Node *new_node(const std::string &full_name, Node *parent);
std::vector<Node *> all_nodes();  // depth first from the root
Node *of_root_node();
bool node_compatible(const device_node *dn, const char *compat);
const of_device_id *match_table(const of_device_id *t, const device_node *dn);
void init_of();
void reset_of();

// ---- interrupts (irq.cpp); register mapping and GPIO (io.cpp) ----
void reset_irqs();
void module_gone_irqs(Module *m);
void reset_io();

// ---- character devices and sysfs internals (chardev.cpp, sysfs.cpp) ----

struct ChrRegion {
    unsigned int major;
    unsigned int baseminor;
    unsigned int count;
    std::string name;
};

struct ClassDev {
    device dev{};
    const __vx_class *cls;
    std::string name;
};

struct ClassRec {
    __vx_class cls{};
    std::string name;
};

struct KObj {
    kobject k{};
    std::string name;
    std::string path;
    KObj *parent = nullptr;
    int refs = 1;
    std::vector<const attribute *> files;
};

struct ChardevState {
    std::vector<ChrRegion> regions;
    unsigned int next_major = 240;
    std::map<__kernel_dev_t, cdev *> cdevs;
    std::vector<ClassRec *> classes;
    std::vector<ClassDev *> devs;
    std::vector<KObj *> kobjs;
    KObj *kernel = nullptr;
    std::vector<sim::File::Impl *> files;
    std::vector<std::string> sysfs_removals;
};

ChardevState &C();
// The result user space sees (user.cpp); kRestart: make the call again.
constexpr long kRestart = LONG_MIN;
long user_result(long r, const std::string &what);
// The file layer takes its own locks and buffers before the driver's
// operation runs: a point where another CPU's work may come first.
template <class F> long user_call(const std::string &what, F &&fn)
{
    for (;;) {
        kcall();
        long r = user_result(fn(), what);
        if (r != kRestart)
            return r;
    }
}

// ---- bus internals (bus.cpp, serdev.cpp) ----

struct Adapter {
    i2c_adapter adap{};
    sim::I2cXfer xfer;
    std::set<uint16_t> used;
};

struct Client {
    i2c_client client{};
    std::string name;
};

struct Port {
    serdev_controller ctrl{};
    serdev_device sd{};
    std::string name;
    std::shared_ptr<sim::SerialPort> model;
    bool open = false;
    unsigned baud = 9600;
    bool flow = false;
    std::deque<uint8_t> rx;
    Ctx *rx_ctx = nullptr;
    bool in_receive = false;           // receive_buf is running
    std::vector<Ctx *> close_waiters;  // closers waiting for it to return
    // Transmit buffer: tx_queued bytes not yet sent as of tx_at; they leave
    // one per 10 bit times while the line may send.
    size_t tx_queued = 0;
    int64_t tx_at = 0;
    bool cts = true;
    uint64_t tx_wakeup_ev = 0;
};

struct Phy {
    phy_device phy{};
    std::string name;
};

struct Runner {
    Ctx *ctx = nullptr;
    std::deque<std::function<void()>> q;
};

struct BusState {
    std::map<int, std::unique_ptr<Adapter>> adapters;
    std::vector<Client *> clients;
    std::vector<Port *> ports;
    std::vector<Phy *> phys;
    int next_mdio = 0;
    std::vector<ptp_clock *> clocks;
    int next_ptp = 0;
    std::vector<pps_device *> pps;
    int next_pps = 0;
    std::vector<sim::PpsEvent> pps_events;
    std::map<std::string, Runner> runners;
};

BusState &B();

void port_close(Port *p);

// ---- user memory of the current system call ----
struct UserRange {
    UserRange(const void *p, size_t n);
    ~UserRange();
    Ctx *ctx;
};
void end_syscall();
void close_all_files();

#define VX_CALLER __builtin_return_address(0)

}  // namespace simk

// Kernel objects that are opaque to C.
struct workqueue_struct;
struct gpio_desc {
    int line;
    bool devm;
    device *dev;
};
