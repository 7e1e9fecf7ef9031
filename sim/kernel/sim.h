// The simulated kernel as the board models and the tests see it.
//
// One simulated CPU: every kernel context (process context of insmod, rmmod
// and of the calls below, hard and threaded interrupts, workqueue workers,
// kernel threads, spawned user tasks) is a fiber on one host thread; one runs at
// a time, until it sleeps, waits or ends (or, in interleaving mode, until the
// seeded scheduler switches at a kernel call). Virtual time advances only
// when every context is idle, so runs are deterministic and fast.
//
// Calls made by the test's own thread return once the system has settled at
// the current virtual time (everything runnable has run). Hardware callbacks
// (at(), MMIO, I2C, serial port models) run inline in a "hardware" context
// and must not block.
//
// A test fixture typically does: SetUp { sim::reset(); sim::on_violation(
// [](auto& m) { ADD_FAILURE() << m; }); } TearDown { sim::on_violation(nullptr);
// sim::reset(); }. Kernel C is built with vx_kernel_module() (KernelModule.cmake);
// C++ reaches kernel types through <vxsim/kapi.h> or the <linux/...> names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct device;
struct device_node;
struct platform_device;
struct phy_device;
struct serdev_controller;
struct serdev_device;
struct i2c_adapter;
struct ptp_clock;
struct ptp_clock_info;

namespace sim {

// ---- world and virtual time ----
void reset();                  // fresh kernel: no modules, devices, log or failures; time 0
int64_t now_ns();              // monotonic virtual time
void run_for(int64_t ns);      // let the system run for ns of virtual time
void run_until(int64_t t_ns);  // ... until the given virtual time
void settle();                 // run what is runnable now, without advancing time
void at(int64_t t_ns, std::function<void()> fn);  // hardware event at a virtual time
void after(int64_t delay_ns, std::function<void()> fn);
void set_live(bool on, double speed = 1.0);  // pace virtual time to the wall clock
// The one call that is safe from a thread outside the simulation (a bridge to
// a real process, say): fn runs in a hardware context at the current virtual
// time, as soon as the simulation runs (at once in live mode). Blocking work
// belongs in a task fn starts with sim::spawn.
void post(std::function<void()> fn);
// Contexts the world holds: running or waiting, and ended ones a task or a
// kernel thread's caller may still name. Stays flat however many tasks end.
size_t contexts();
constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerUs = 1000;

// ---- interleaving: the orderings of a two-CPU machine, seeded ----
// From interleave(seed) until interleave_off() or reset(): any runnable
// context may be switched in at any emulated kernel call of another (locks,
// atomics, register access, kfifo, wait and wake, work and timer calls, user
// copies, printk); hardware events due now may come at any kernel call of a
// context with interrupts on; hard interrupt handlers and timers run in
// contexts of their own, beside the others; a context that wants a lock held
// elsewhere waits for its holder. The same seed gives the same run. `replay`
// is the command that reruns the case; violations and crashes print it with
// the seed. Module tests use VxPps::for_each_seed (tests/module/fixture.h).
void interleave(uint64_t seed, const std::string &replay = "");
void interleave_off();
std::optional<uint64_t> interleave_seed();  // empty while off
const char *interleave_replay();            // the replay command; "" while off
// The seeds a race test runs: VX_SEED=n gives {n}; VX_SEEDS=k gives 1..k;
// otherwise 1..default_count.
std::vector<uint64_t> race_seeds(int default_count);

// ---- system clock: realtime = monotonic + offset ----
int64_t realtime_ns();
void set_realtime_ns(int64_t ns);
struct ClockSet {
    int64_t at_ns;    // monotonic time of the set
    int64_t from_ns;  // realtime before
    int64_t to_ns;    // realtime after
};
std::vector<ClockSet> clock_sets();

// ---- modules ----
// path: a .so path, or a bare module name looked up in the build's modules dir.
int insmod(const std::string &path);  // 0 or negative errno
int rmmod(const std::string &name);   // -EBUSY while in use, -ENOENT if not loaded
bool module_loaded(const std::string &name);
int module_refcount(const std::string &name);
void *module_symbol(const std::string &module, const std::string &symbol);
std::string module_path(const std::string &name);

// ---- log ----
struct LogEntry {
    int level;         // 0 (emerg) .. 7 (debug)
    std::string text;  // without the trailing newline
    int64_t t_ns;
    std::string raw;  // exactly as printed: newline (or its absence) included
};
std::vector<LogEntry> log();
void log_clear();
bool log_contains(std::string_view text, int level = -1);  // exact text of one entry
void set_log_echo(bool on);                                // also print to stderr

// ---- misuse and leaks ----
// A violation names the call: sleeping in atomic context, unbalanced locks,
// double release, resources left after rmmod, ...
std::vector<std::string> violations();
void clear_violations();
void on_violation(std::function<void(const std::string &)> fn);  // e.g. ADD_FAILURE
std::vector<std::string> leaks();      // resources a removed module did not return
std::vector<std::string> resources();  // everything tracked and outstanding now

// ---- call recorder: some kernel calls, in the order they were made ----
// Recorded: kfree, kfifo_free, kthread_stop, free_irq, irq_dispose_mapping,
// sysfs_remove_file, kobject_put, platform_driver_unregister.
struct Call {
    std::string name;    // the kernel call
    std::string module;  // module the call came from ("kernel" otherwise)
};
void record_calls(bool on);  // starts an empty record (on) or stops recording
std::vector<Call> calls();

// ---- fault injection: the nth next call of `point` fails, and count-1 after it ----
void fail(const std::string &point, int nth = 1, int count = 1, int err = 0);
void fail_clear();
int fail_hits(const std::string &point);

// ---- register mapping ----
using MmioRead = std::function<uint32_t(uint64_t offset)>;
using MmioWrite = std::function<void(uint64_t offset, uint32_t value)>;
// The latest mapping covering an address serves it (a test may replace a board model).
void mmio_map(uint64_t phys, uint64_t len, MmioRead read, MmioWrite write);
void mmio_unmap(uint64_t phys);  // removes the mappings that start at phys

// ---- interrupts ----
int irq_alloc();          // a free Linux irq number
void irq_raise(int irq);  // hard handler now, thread function after
bool irq_requested(int irq);
std::string irq_name(int irq);
void run_threaded_irq(std::function<void()> fn, const std::string &name = "irq/phy");

// ---- device tree ----
class OfNode {
public:
    OfNode &compatible(std::initializer_list<std::string> compat);
    OfNode &compatible(const std::string &compat) { return compatible({compat}); }
    OfNode &prop(const std::string &name, const std::string &value);
    OfNode &prop_u32(const std::string &name, uint32_t value)
    {
        return prop_u32(name, std::vector<uint32_t>{value});
    }
    OfNode &prop_u32(const std::string &name, const std::vector<uint32_t> &values);
    OfNode &prop_bool(const std::string &name);
    OfNode &phandle(const std::string &name, OfNode &target);
    OfNode &gpio(const std::string &con_id, int line);  // "<con_id>-gpios"
    OfNode &interrupts(int irq);
    OfNode &child(const std::string &full_name);
    device_node *dn() const { return dn_; }
    const std::string &full_name() const;
    explicit OfNode(device_node *dn) : dn_(dn) {}

private:
    device_node *dn_;
};
OfNode &of_root();
OfNode &of_node(const std::string &full_name, OfNode *parent = nullptr);  // new node
OfNode *of_find(const std::string &full_name);
void of_populate();  // platform devices for compatible nodes not yet populated
platform_device *platform_device_add(OfNode &node);
platform_device *platform_device_of(OfNode &node);
int bind(device *dev);    // probe with the matching driver; -EPROBE_DEFER parks it
int unbind(device *dev);  // remove through the driver core
bool bound(const device *dev);

// ---- I2C ----
// One message: write (flags without I2C_M_RD) or read into buf. Return 0 or -errno.
using I2cXfer = std::function<int(uint16_t addr, uint16_t flags, uint8_t *buf, uint16_t len)>;
i2c_adapter *i2c_add_adapter(int nr, I2cXfer xfer);

// ---- GPIO lines (numbered by the board in "<name>-gpios") ----
int gpio_value(int line);  // -1 while nobody drives it
void gpio_on_change(int line, std::function<void(int value)> fn);

// ---- serial device bus ----
class SerialPort {
public:
    virtual ~SerialPort() = default;
    virtual void on_open() {}
    virtual void on_close() {}
    virtual void on_config(unsigned baud, bool flow)
    {
        (void)baud;
        (void)flow;
    }
    // The speed the port takes when asked for baud, as its clock allows
    // (what serdev_device_set_baudrate returns); 0: it keeps its speed.
    virtual unsigned take_baud(unsigned baud) { return baud; }
    virtual void on_write(const uint8_t *data, size_t len, unsigned baud, bool flow) = 0;
};
// node: the client device's node (child of the UART); the serdev device binds to
// the serdev driver whose of_match_table matches it.
serdev_controller *serdev_add(OfNode &node, std::shared_ptr<SerialPort> port);
// Bytes from the far end; they reach receive_buf from the port's rx context.
void serdev_receive(serdev_controller *ctrl, const uint8_t *data, size_t len);
inline void serdev_receive(serdev_controller *ctrl, std::string_view s)
{
    serdev_receive(ctrl, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}
bool serdev_is_open(serdev_controller *ctrl);
unsigned serdev_baud(serdev_controller *ctrl);
bool serdev_flow(serdev_controller *ctrl);
// The far end's clear-to-send (on at first). With hardware flow control on,
// the port's transmit buffer drains only while it is on.
void serdev_set_cts(serdev_controller *ctrl, bool clear);
// Bytes written and not yet on the wire.
size_t serdev_tx_pending(serdev_controller *ctrl);

// ---- PHY devices ----
phy_device *phy_add(OfNode &node, int mdio_addr);  // retries deferred probes
void phy_remove(phy_device *phydev);
// The managed releases of the PHY's driver, newest first, as the driver core
// runs them when the driver unbinds; the device stays.
void phy_release(phy_device *phydev);

// ---- LinuxPPS ----
struct PpsEvent {
    std::string source;  // the source's name, e.g. "vx-pps"
    int event;           // PPS_CAPTUREASSERT, ...
    int64_t sec;
    long nsec;
    int64_t t_ns;  // monotonic time of the event
};
std::vector<PpsEvent> pps_events();
void pps_events_clear();
bool pps_source_registered(const std::string &name);
struct PpsSource {
    std::string name;  // as copied from pps_source_info
    std::string path;
    int mode;            // info->mode
    int default_params;  // as passed to pps_register_source
    bool echo;           // an echo function was given
    std::string dev;     // name of info->dev, empty without one
};
std::optional<PpsSource> pps_source(const std::string &name);

// ---- sysfs: "/sys/<dir>/<file>" or "<dir>/<file>" ----
struct SysfsResult {
    long rc;           // bytes shown or -errno
    std::string text;  // what show wrote
};
SysfsResult sysfs_read(const std::string &path);
long sysfs_write(const std::string &path, const std::string &text);
bool sysfs_exists(const std::string &path);
int sysfs_mode(const std::string &path);  // a file's mode as its attribute gives it, or -ENOENT
// Files ("dir/file") and directories ("dir") removed since reset, in order.
std::vector<std::string> sysfs_removals();

// ---- process context ----
// Runs fn in the test's process context as a system call would (comm names the
// caller); returns once the system has settled. Use it to call module functions.
void call(const std::string &comm, const std::function<void()> &fn);

// ---- user tasks and signals ----
class Task;
// Runs fn in a new process context (a user process making system calls).
std::shared_ptr<Task> spawn(const std::string &name, std::function<void()> fn);
bool task_done(const std::shared_ptr<Task> &task);
// How the process handles the signal: its handler ends an interrupted call
// with EINTR, or was installed with SA_RESTART, so a call the driver ended
// with -ERESTARTSYS starts again (as the kernel decides on the way back to
// user space). A driver's -ERESTARTSYS with no signal pending reaches user
// space as error 512 and is reported.
enum class Handler { Interrupt, Restart };
// Interrupts an interruptible wait of the task, or of the test's own context.
void signal(const std::shared_ptr<Task> &task, Handler how = Handler::Interrupt);
void signal_main(Handler how = Handler::Interrupt);

// ---- character devices ----
// A user pointer that was never handed to the kernel: copy_*_user fail on it.
inline void *const bad_user_ptr = reinterpret_cast<void *>(0x10);
class File {
public:
    long read(void *buf, size_t n);
    long write(const void *buf, size_t n);
    long ioctl(unsigned int cmd, unsigned long arg);
    long ioctl(unsigned int cmd, void *arg, size_t len);  // arg is user memory of len bytes
    unsigned int poll();                                  // the driver's mask now, without waiting
    // poll(2) on this file: waits up to timeout_ns (<0: without limit, 0: not
    // at all) for one of `events` (EPOLLERR and EPOLLHUP always count), woken
    // through the queues the driver hands to poll_wait. The events ready, 0
    // after the time-out, -EINTR when a signal ends the wait.
    int poll(unsigned int events, int64_t timeout_ns);
    int64_t llseek(int64_t offset, int whence);
    int close();
    bool is_open() const { return open_; }
    ~File();

    struct Impl;
    explicit File(Impl *impl) : impl_(impl) {}
    File(const File &) = delete;
    File &operator=(const File &) = delete;

private:
    Impl *impl_;
    bool open_ = true;
};
// flags: O_RDONLY / O_RDWR / O_NONBLOCK ...; null on failure with *err = -errno
std::shared_ptr<File> dev_open(const std::string &path, int flags, int *err = nullptr);
bool dev_exists(const std::string &path);

}  // namespace sim
