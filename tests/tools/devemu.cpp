// SPDX-License-Identifier: GPL-2.0
// LD_PRELOAD layer that stands in for the board's devices while a tool runs
// unchanged: i2c-dev bus 0 (an HD44780 LCD at 0x3E, a 2 KiB EEPROM at 0x50
// to 0x57 behind the write-protect line 28), the GPIO v2 character device
// /dev/gpiochip0 and PTP clock devices. Sleeps advance a virtual clock and
// every device transaction is appended, stamped with that clock, to a log.
//
// Environment:
//   VXEMU_LOG     log file (appended; one event a line: "<ns> <event> <path> ...")
//   VXEMU_EEPROM  file holding the 2048 EEPROM bytes; unset: no EEPROM answers
//   VXEMU_ABSENT  colon-separated device paths that do not exist
//   VXEMU_FAIL    comma-separated faults: i2c-slave, lcd-absent, eeprom-address,
//                 eeprom-write, eeprom-read, gpio-request, ptp-setfunc, ptp-extts
// Real devices are never touched: other /dev/i2c-*, /dev/gpiochip* and
// /dev/ptp* paths do not exist.

#undef _FORTIFY_SOURCE
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/ptp_clock.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Size of the table indexed by descriptor number; new_fd() refuses numbers at or above it.
constexpr int max_fds = 4096;
constexpr unsigned chip_lines = 32;
constexpr unsigned wp_line = 28;
// Eight blocks of 256 bytes, one for each slave address from 0x50 to 0x57.
constexpr size_t eeprom_size = 2048;
// Must stay a power of two, because the page wrap in i2c_write() uses it as a bit mask.
constexpr size_t eeprom_page = 16;
constexpr uint8_t lcd_address = 0x3E;

// missing: a device of a family we emulate that this board lacks.
enum class kind { none, missing, i2c, chip, lines, ptp };

// State behind one emulated descriptor. The slave address serves the bus only; the offsets,
// directions and count serve a line request only. Index i in those arrays is the position within
// the request, matching bit i of the ioctl masks, and not the line number on the chip.
struct device {
    kind type = kind::none;
    std::string path;
    int slave = 0;  // i2c-dev starts at address 0, where nothing answers
    unsigned offsets[GPIO_V2_LINES_MAX] = {};
    bool output[GPIO_V2_LINES_MAX] = {};
    unsigned num_lines = 0;
};

// Indexed by descriptor number. An entry of type none means the descriptor belongs to the real
// system.
device g_fds[max_fds];
// Starts at 0 in each process and moves only in advance(), so events between two sleeps carry the
// same stamp.
uint64_t g_now_ns;
int g_log_fd = -1;
// Set when a request claims a line and cleared when its descriptor is closed. Both line arrays are
// indexed by chip offset.
bool g_requested[chip_lines];
// Closing a request leaves the level as it was last driven.
int g_level[chip_lines];
// One pointer for the whole 2048 bytes, shared by all eight slave addresses. It lives as long as
// the process, whereas the contents are in a file and outlast it.
unsigned g_eeprom_pointer;

// Looks for a whole entry in the comma-separated list. The variable is read again at each call.
bool fault(const char *name)
{
    const char *list = std::getenv("VXEMU_FAIL");
    if (!list)
        return false;
    const size_t len = std::strlen(name);
    // A hit counts only with a separator or an end of the string on both sides; otherwise the
    // search goes on behind it. Testing for the start of the list first keeps p[-1] from reading
    // ahead of the string.
    for (const char *p = list; (p = std::strstr(p, name)); p += len)
        if ((p == list || p[-1] == ',') && (p[len] == ',' || p[len] == 0))
            return true;
    return false;
}

// Same matching as fault(), with colons. /dev/ptp1 does not match an entry /dev/ptp10, because the
// character after the hit is 0 and not a separator.
bool absent(const char *path)
{
    const char *list = std::getenv("VXEMU_ABSENT");
    if (!list)
        return false;
    const size_t len = std::strlen(path);
    for (const char *p = list; (p = std::strstr(p, path)); p += len)
        if ((p == list || p[-1] == ':') && (p[len] == ':' || p[len] == 0))
            return true;
    return false;
}

// Symbolic names keep the log readable without error numbers. An error not listed here appears as
// EOTHER.
const char *errname(int err)
{
    switch (err) {
    case ENOENT:
        return "ENOENT";
    case ENXIO:
        return "ENXIO";
    case EIO:
        return "EIO";
    case EBUSY:
        return "EBUSY";
    case EINVAL:
        return "EINVAL";
    case EPERM:
        return "EPERM";
    case ENOTTY:
        return "ENOTTY";
    case EOPNOTSUPP:
        return "EOPNOTSUPP";
    case EREMOTEIO:
        return "EREMOTEIO";
    case EBADF:
        return "EBADF";
    }
    return "EOTHER";
}

// Appends one stamped event. The log is opened at the first event, and without VXEMU_LOG events
// are dropped silently. Files are reached by raw system calls, which bypass the open() and write()
// defined below. Those calls may change errno, so callers log first and set errno afterwards
// through fail().
void log_event(const char *fmt, ...)
{
    if (g_log_fd < 0) {
        const char *path = std::getenv("VXEMU_LOG");
        if (!path)
            return;
        g_log_fd = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (g_log_fd < 0)
            return;
    }
    char line[1024];
    int n = std::snprintf(line, sizeof(line), "%llu ", static_cast<unsigned long long>(g_now_ns));
    va_list ap;
    va_start(ap, fmt);
    // The size passed leaves one byte free for the newline. On overflow the return value is the
    // length the text would have had, so n can exceed the buffer and is cut to 1022; the newline
    // then lands at index 1022 and 1023 bytes are written.
    n += std::vsnprintf(line + n, sizeof(line) - n - 1, fmt, ap);
    va_end(ap);
    if (n > static_cast<int>(sizeof(line)) - 2)
        n = sizeof(line) - 2;
    line[n++] = '\n';
    syscall(SYS_write, g_log_fd, line, n);  // one append per event keeps lines whole
}

// Gives for example "[a0 0a 1b]", and "[]" for no bytes. The four-byte buffer holds a space, two
// digits and the terminator.
std::string hex_bytes(const void *data, size_t n)
{
    std::string s = "[";
    char byte[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(byte, sizeof(byte), i ? " %02x" : "%02x",
                      static_cast<const uint8_t *>(data)[i]);
        s += byte;
    }
    return s + "]";
}

// Used as the return value of a failing call, after any logging.
int fail(int err)
{
    errno = err;
    return -1;
}

// Takes an eventfd from the kernel as a placeholder, so the number is a real descriptor that
// cannot collide with the program's other files and can be closed normally.
int new_fd(kind type, const char *path)
{
    int fd = static_cast<int>(syscall(SYS_eventfd2, 0, EFD_CLOEXEC));
    if (fd < 0 || fd >= max_fds)
        return fail(EMFILE);
    // Begins with a cleared entry, so no slave address or line list from an earlier use of the
    // number remains.
    g_fds[fd] = device{};
    g_fds[fd].type = type;
    g_fds[fd].path = path;
    return fd;
}

// Sorts a path by its text alone; a relative path to a device is not recognised. /dev/i2c-1 starts
// like a bus but is not bus 0, so it is missing, while a path starting with /dev/ptp counts as a
// clock. A null path is left to the real function.
kind classify(const char *path)
{
    if (!path)
        return kind::none;
    if (std::strncmp(path, "/dev/i2c-", 9) == 0)
        return std::strcmp(path, "/dev/i2c-0") == 0 ? kind::i2c : kind::missing;
    if (std::strncmp(path, "/dev/gpiochip", 13) == 0)
        return std::strcmp(path, "/dev/gpiochip0") == 0 ? kind::chip : kind::missing;
    if (std::strncmp(path, "/dev/ptp", 8) == 0)
        return kind::ptp;
    return kind::none;
}

// Returns -2 when the path is not ours.
int emulated_open(const char *path)
{
    // A return of -1 is a failure of an emulated device with errno set, and must not fall through
    // to the real open().
    kind type = classify(path);
    if (type == kind::none)
        return -2;
    if (type == kind::missing || absent(path)) {
        log_event("open %s ENOENT", path);
        return fail(ENOENT);
    }
    int fd = new_fd(type, path);
    if (fd >= 0)
        log_event("open %s %d", path, fd);
    return fd;
}

// Returns null for a descriptor that callers have to pass on to the real function. The range is
// tested before the table is indexed.
device *emulated(int fd)
{
    if (fd < 0 || fd >= max_fds || g_fds[fd].type == kind::none)
        return nullptr;
    return &g_fds[fd];
}

// EEPROM backing file: the 2048 bytes as stored.
int eeprom_file(int flags)
{
    // Opened anew for each transfer by a raw system call. The caller closes the result, which is
    // -1 when the variable is unset or the file cannot be opened.
    const char *path = std::getenv("VXEMU_EEPROM");
    if (!path)
        return -1;
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC));
}

bool eeprom_answers(int slave)
{
    return slave >= 0x50 && slave <= 0x57 && std::getenv("VXEMU_EEPROM");
}

// Handles one message as one bus transaction. For the EEPROM the first byte sets the pointer and
// the rest is data, so a single byte only positions a later read. An error is logged and returned
// before the pointer or the contents change.
ssize_t i2c_write(device &dev, const uint8_t *buf, size_t n)
{
    const int wp = g_level[wp_line];
    const std::string bytes = hex_bytes(buf, n);
    int err = 0;
    if (dev.slave == lcd_address && !fault("lcd-absent")) {
        // accepted
    } else if (eeprom_answers(dev.slave) && n >= 1) {
        // The length tells the two faults apart: one byte is an address write, more than one a
        // data write.
        if ((n == 1 && fault("eeprom-address")) || (n > 1 && fault("eeprom-write")))
            err = EREMOTEIO;
    } else {
        // Nothing acknowledges at this address. An empty message to the EEPROM ends here too, so
        // buf[0] below is read only when at least one byte exists.
        err = ENXIO;
    }
    if (err) {
        log_event("i2c-write %s 0x%02x wp=%d %s %s", dev.path.c_str(), dev.slave, wp, bytes.c_str(),
                  errname(err));
        return fail(err);
    }
    if (eeprom_answers(dev.slave)) {
        // Slave 0x52 with first byte 0xA0 gives (0x52 - 0x50) * 256 + 0xA0 = 0x2A0.
        const unsigned block = static_cast<unsigned>(dev.slave - 0x50) * 256;
        g_eeprom_pointer = block + buf[0];
        // The EEPROM stores only while its write-protect input is low; data
        // beyond the end of the 16-byte page wraps to the page start.
        if (n > 1 && wp == 0) {
            int file = eeprom_file(O_RDWR);
            // Starts at 1 to skip the address byte, and stores byte by byte because a page wrap
            // can split the data.
            for (size_t i = 1; file >= 0 && i < n; i++) {
                syscall(SYS_pwrite64, file, &buf[i], 1, static_cast<off_t>(g_eeprom_pointer));
                // From 0x2AF the page is 0x2A0 and the next offset is 0x2B0 & 15 = 0, so the
                // following byte goes to 0x2A0.
                const unsigned page = g_eeprom_pointer & ~(eeprom_page - 1);
                g_eeprom_pointer = page | ((g_eeprom_pointer + 1) & (eeprom_page - 1));
            }
            if (file >= 0)
                syscall(SYS_close, file);
        }
    }
    // With the line high the message is still acknowledged in full although nothing was stored.
    // Only the wp field in the log shows the difference.
    log_event("i2c-write %s 0x%02x wp=%d %s %zu", dev.path.c_str(), dev.slave, wp, bytes.c_str(),
              n);
    return static_cast<ssize_t>(n);
}

// Reads from the shared pointer onwards. The slave address decides only whether the EEPROM
// answers, not which block is read; that was fixed by the preceding write. The LCD does not answer
// reads.
ssize_t i2c_read(device &dev, uint8_t *buf, size_t n)
{
    if (!eeprom_answers(dev.slave)) {
        log_event("i2c-read %s 0x%02x %zu ENXIO", dev.path.c_str(), dev.slave, n);
        return fail(ENXIO);
    }
    // Bytes the backing file cannot supply read as erased.
    std::memset(buf, 0xFF, n);
    int file = eeprom_file(O_RDONLY);
    for (size_t i = 0; i < n; i++) {
        if (file >= 0)
            syscall(SYS_pread64, file, &buf[i], 1, static_cast<off_t>(g_eeprom_pointer));
        // A read runs on across pages and wraps only at the end of the chip, from 0x7FF to 0,
        // unlike the page wrap of a write.
        g_eeprom_pointer = (g_eeprom_pointer + 1) % eeprom_size;
    }
    if (file >= 0)
        syscall(SYS_close, file);
    size_t got = n;
    // The short read reports one byte less, but the pointer has already moved by the full count.
    if (fault("eeprom-read") && n > 0)
        got = n - 1;
    log_event("i2c-read %s 0x%02x %zu %s", dev.path.c_str(), dev.slave, got,
              hex_bytes(buf, got).c_str());
    return static_cast<ssize_t>(got);
}

// The ioctl argument is the address itself and not a pointer. Selecting an address does not probe
// it, so an absent device shows only at the first transfer.
int i2c_ioctl(device &dev, unsigned long request, unsigned long arg)
{
    if (request != I2C_SLAVE && request != I2C_SLAVE_FORCE) {
        log_event("ioctl-unknown %s 0x%lx ENOTTY", dev.path.c_str(), request);
        return fail(ENOTTY);
    }
    // Slave addresses have seven bits. A refused selection keeps the previous address.
    if (arg > 0x7F || fault("i2c-slave")) {
        const int err = arg > 0x7F ? EINVAL : EBUSY;
        log_event("i2c-slave %s 0x%02lx %s", dev.path.c_str(), arg, errname(err));
        return fail(err);
    }
    dev.slave = static_cast<int>(arg);
    log_event("i2c-slave %s 0x%02lx", dev.path.c_str(), arg);
    return 0;
}

bool all_zero(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i])
            return false;
    return true;
}

// Works in stages: validate the whole request, describe it for the log, look for conflicts, then
// claim the lines. Nothing is claimed before the checks have passed, so a refused request changes
// neither levels nor ownership.
int chip_get_line(device &dev, gpio_v2_line_request *req)
{
    // Only direction flags are supported; a request with any other flag, such as edge detection or
    // bias, ends in EINVAL.
    const __u64 known = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
    auto &cfg = req->config;
    // The counts are checked before the loops below use them as array bounds.
    bool valid = req->num_lines >= 1 && req->num_lines <= GPIO_V2_LINES_MAX &&
                 cfg.num_attrs <= GPIO_V2_LINE_NUM_ATTRS_MAX &&
                 all_zero(req->padding, sizeof(req->padding)) &&
                 all_zero(cfg.padding, sizeof(cfg.padding)) && req->event_buffer_size == 0;
    __u64 flags[GPIO_V2_LINES_MAX] = {}, values = 0;
    for (unsigned i = 0; valid && i < req->num_lines; i++) {
        flags[i] = cfg.flags;
        valid = req->offsets[i] < chip_lines;
        // The same line may not appear twice in one request.
        for (unsigned j = 0; valid && j < i; j++)
            valid = req->offsets[j] != req->offsets[i];
    }
    // An attribute applies to the lines whose bit is set in its mask, bit i standing for the i-th
    // requested line. Flags given this way replace the common ones, and output values are gathered
    // into one bit set.
    for (unsigned a = 0; valid && a < cfg.num_attrs; a++) {
        const auto &attr = cfg.attrs[a];
        for (unsigned i = 0; i < req->num_lines; i++) {
            if (!(attr.mask >> i & 1))
                continue;
            if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS)
                flags[i] = attr.attr.flags;
            else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES)
                values |= attr.attr.values & (__u64{1} << i);
            else
                valid = false;
        }
    }
    // A line may be input, output or neither, but not both.
    for (unsigned i = 0; valid && i < req->num_lines; i++)
        valid = !(flags[i] & ~known) && (flags[i] & known) != known;

    // One byte longer than the name field, which may be filled without a terminator.
    char consumer[GPIO_MAX_NAME_SIZE + 1] = {};
    std::memcpy(consumer, req->consumer, GPIO_MAX_NAME_SIZE);
    std::string lines;
    // Runs for invalid requests as well, so the log shows what was asked. The second bound is
    // needed because the count may be the invalid part.
    for (unsigned i = 0; i < req->num_lines && i < GPIO_V2_LINES_MAX; i++) {
        char line[48];
        const bool out = flags[i] & GPIO_V2_LINE_FLAG_OUTPUT;
        std::snprintf(line, sizeof(line), " %u:%s", req->offsets[i],
                      out                                  ? (values >> i & 1 ? "out=1" : "out=0")
                      : flags[i] & GPIO_V2_LINE_FLAG_INPUT ? "in"
                                                           : "as-is");
        lines += line;
    }
    int err = !valid ? EINVAL : fault("gpio-request") ? EBUSY : 0;
    // Skipped after an earlier error, since an offset that failed validation could lie outside the
    // array.
    for (unsigned i = 0; !err && i < req->num_lines; i++)
        if (g_requested[req->offsets[i]])
            err = EBUSY;
    if (err) {
        log_event("gpio-request %s consumer=%s%s %s", dev.path.c_str(), consumer, lines.c_str(),
                  errname(err));
        return fail(err);
    }
    // The request gets a descriptor of its own but keeps the chip's path, so its events are logged
    // under /dev/gpiochip0.
    int fd = new_fd(kind::lines, dev.path.c_str());
    if (fd < 0)
        return -1;
    device &line_dev = g_fds[fd];
    line_dev.num_lines = req->num_lines;
    for (unsigned i = 0; i < req->num_lines; i++) {
        const unsigned offset = req->offsets[i];
        line_dev.offsets[i] = offset;
        line_dev.output[i] = flags[i] & GPIO_V2_LINE_FLAG_OUTPUT;
        g_requested[offset] = true;
        if (line_dev.output[i])
            g_level[offset] = static_cast<int>(values >> i & 1);
    }
    // The new descriptor travels back in the request structure; the ioctl itself returns 0.
    req->fd = fd;
    log_event("gpio-request %s consumer=%s%s", dev.path.c_str(), consumer, lines.c_str());
    return 0;
}

// Gets or sets levels, where bit i of mask and bits means the i-th line of the request.
int lines_ioctl(device &dev, unsigned long request, void *arg)
{
    auto *vals = static_cast<gpio_v2_line_values *>(arg);
    if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) {
        // Lines outside the mask read as 0. Reading levels leaves no event in the log.
        vals->bits = 0;
        for (unsigned i = 0; i < dev.num_lines; i++)
            if (vals->mask >> i & 1 && g_level[dev.offsets[i]])
                vals->bits |= __u64{1} << i;
        return 0;
    }
    if (request != GPIO_V2_LINE_SET_VALUES_IOCTL) {
        log_event("ioctl-unknown %s 0x%lx ENOTTY", dev.path.c_str(), request);
        return fail(ENOTTY);
    }
    // Refuses an empty mask and bits beyond the last line: with one line, mask 0x2 shifted right
    // by 1 leaves 1. The count is compared with 64 first because shifting a 64-bit value by 64 is
    // undefined.
    if (vals->mask == 0 || (dev.num_lines < 64 && vals->mask >> dev.num_lines)) {
        log_event("gpio-set %s EINVAL", dev.path.c_str());
        return fail(EINVAL);
    }
    std::string changes;
    // The first pass checks directions and builds the log text, and levels change only in the
    // second. A mask that includes an input therefore changes no line at all.
    for (unsigned i = 0; i < dev.num_lines; i++) {
        if (!(vals->mask >> i & 1))
            continue;
        if (!dev.output[i]) {
            log_event("gpio-set %s %u EPERM", dev.path.c_str(), dev.offsets[i]);
            return fail(EPERM);
        }
        char change[24];
        std::snprintf(change, sizeof(change), " %u=%d", dev.offsets[i],
                      static_cast<int>(vals->bits >> i & 1));
        changes += change;
    }
    for (unsigned i = 0; i < dev.num_lines; i++)
        if (vals->mask >> i & 1)
            g_level[dev.offsets[i]] = static_cast<int>(vals->bits >> i & 1);
    log_event("gpio-set %s%s", dev.path.c_str(), changes.c_str());
    return 0;
}

// Records the two supported requests and keeps no state. Reserved bytes that are not zero do not
// fail the call; they show as zero=0 in the log for a test to check.
int ptp_ioctl(device &dev, unsigned long request, void *arg)
{
    if (request == PTP_PIN_SETFUNC) {
        auto *desc = static_cast<ptp_pin_desc *>(arg);
        const bool zero =
            all_zero(desc->name, sizeof(desc->name)) && all_zero(desc->rsv, sizeof(desc->rsv));
        const bool refused = fault("ptp-setfunc");
        log_event("ptp-setfunc %s index=%u func=%u chan=%u zero=%d%s", dev.path.c_str(),
                  desc->index, desc->func, desc->chan, zero, refused ? " EOPNOTSUPP" : "");
        return refused ? fail(EOPNOTSUPP) : 0;
    }
    if (request == PTP_EXTTS_REQUEST) {
        auto *req = static_cast<ptp_extts_request *>(arg);
        const bool zero = all_zero(req->rsv, sizeof(req->rsv));
        const bool refused = fault("ptp-extts");
        log_event("ptp-extts %s index=%u flags=0x%02x zero=%d%s", dev.path.c_str(), req->index,
                  req->flags, zero, refused ? " EINVAL" : "");
        return refused ? fail(EINVAL) : 0;
    }
    log_event("ioctl-unknown %s 0x%lx ENOTTY", dev.path.c_str(), request);
    return fail(ENOTTY);
}

// Finds the next definition of the name after this library, which is the one the program would
// have called without the preload. F has to match that function's signature.
template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The clock moves before the event is logged, so a sleep is stamped with the time at which it
// ends.
void advance(uint64_t ns)
{
    g_now_ns += ns;
    log_event("sleep - %llu", static_cast<unsigned long long>(ns));
}

// Runs before main(). Without it the levels would start at 0, and the EEPROM would accept writes
// from a tool that never requested the line.
__attribute__((constructor)) void init_levels()
{
    // Unrequested lines float high through their pull-ups: protected.
    for (int &level : g_level)
        level = 1;
}

// Tries the emulated devices first and otherwise calls the real function of the given name. The
// openat family takes a directory descriptor in front, so it needs its own call signature.
int open_common(const char *name, int dirfd, const char *path, int flags, mode_t mode, bool at)
{
    int fd = emulated_open(path);
    if (fd != -2)
        return fd;
    if (at)
        return real<int (*)(int, const char *, int, ...)>(name)(dirfd, path, flags, mode);
    return real<int (*)(const char *, int, ...)>(name)(path, flags, mode);
}

mode_t mode_arg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common("open", AT_FDCWD, path, flags, mode, false);
}

// Programs built for large file offsets call this name, so it has to be intercepted as well.
int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common("open64", AT_FDCWD, path, flags, mode, false);
}

// glibc's names for the checked open(): the calls of a fortified build.
int __open_2(const char *path, int flags)  // NOLINT(bugprone-reserved-identifier)
{
    return open_common("__open_2", AT_FDCWD, path, flags, 0, false);
}

int __open64_2(const char *path, int flags)  // NOLINT(bugprone-reserved-identifier)
{
    return open_common("__open64_2", AT_FDCWD, path, flags, 0, false);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common("openat", dirfd, path, flags, mode, true);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common("openat64", dirfd, path, flags, mode, true);
}

// Only an explicit close by the program passes through here. Descriptors the kernel closes at
// process exit leave neither a release nor a close event.
int close(int fd)
{
    if (device *dev = emulated(fd)) {
        if (dev->type == kind::lines) {
            std::string lines;
            for (unsigned i = 0; i < dev->num_lines; i++) {
                // Frees the line for a later request; its level stays.
                g_requested[dev->offsets[i]] = false;
                lines += " " + std::to_string(dev->offsets[i]);
            }
            log_event("gpio-release %s%s", dev->path.c_str(), lines.c_str());
        } else {
            log_event("close %s", dev->path.c_str());
        }
        *dev = device{};
    }
    // Closes the eventfd placeholder or the program's own file alike. The table entry is cleared
    // before this, so a number reused by the kernel is not taken for a device.
    return static_cast<int>(syscall(SYS_close, fd));
}

// Fetches the argument as a pointer whatever the request; the bus branch turns it back into an
// integer because I2C_SLAVE passes a plain address.
int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    device *dev = emulated(fd);
    if (!dev)
        return real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
    switch (dev->type) {
    case kind::i2c:
        return i2c_ioctl(*dev, request, reinterpret_cast<unsigned long>(arg));
    case kind::chip:
        if (request == GPIO_V2_GET_LINE_IOCTL)
            return chip_get_line(*dev, static_cast<gpio_v2_line_request *>(arg));
        log_event("ioctl-unknown %s 0x%lx ENOTTY", dev->path.c_str(), request);
        return fail(ENOTTY);
    case kind::lines:
        return lines_ioctl(*dev, request, arg);
    case kind::ptp:
        return ptp_ioctl(*dev, request, arg);
    // Not reached: emulated() filters out type none, and a missing device never gets a descriptor.
    // The cases are listed so that the switch names each kind.
    case kind::none:
    case kind::missing:
        break;
    }
    return fail(ENOTTY);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    device *dev = emulated(fd);
    if (!dev)
        return real<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, n);
    // Among the emulated devices only the bus takes written data; chip, line and clock descriptors
    // are used through ioctl().
    if (dev->type != kind::i2c) {
        log_event("write %s EINVAL", dev->path.c_str());
        return fail(EINVAL);
    }
    return i2c_write(*dev, static_cast<const uint8_t *>(buf), n);
}

ssize_t read(int fd, void *buf, size_t n)
{
    device *dev = emulated(fd);
    if (!dev)
        return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, n);
    // Event reads from line or clock descriptors are not emulated and fail with EINVAL.
    if (dev->type != kind::i2c) {
        log_event("read %s EINVAL", dev->path.c_str());
        return fail(EINVAL);
    }
    return i2c_read(*dev, static_cast<uint8_t *>(buf), n);
}

// Returns at once. usleep(5000) moves the clock by 5000000 ns; widening to 64 bits first keeps the
// product from overflowing for long sleeps.
int usleep(useconds_t us)
{
    advance(uint64_t{us} * 1000);
    return 0;
}

int nanosleep(const struct timespec *req, struct timespec *rem)
{
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000)
        return fail(EINVAL);
    advance(static_cast<uint64_t>(req->tv_sec) * 1000000000 + static_cast<uint64_t>(req->tv_nsec));
    // The virtual sleep is never interrupted, so no time remains.
    if (rem)
        *rem = {};
    return 0;
}

// Unlike nanosleep(), this function returns the error number itself, so the result is converted
// from -1 and errno. The clock chosen by the caller makes no difference.
int clock_nanosleep(clockid_t, int flags, const struct timespec *req, struct timespec *rem)
{
    // Absolute deadlines have no meaning on the virtual clock.
    if (flags & TIMER_ABSTIME)
        return EINVAL;
    return nanosleep(req, rem) < 0 ? errno : 0;
}

}  // extern "C"
