// Slab, strings and number parsing, kfifo, calendar.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <deque>
#include <limits>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace simk {

// Backs a module's allocations, string helpers, number parsing, kfifos and calendar conversions
// with host code that reports misuse. Each block is tracked with its size and caller; freeing
// looks that record up, drops it and passes the block to release_memory, which slab blocks and
// kfifo buffers share. There, timers and work still inside are stopped and reported, and the block
// is poisoned and usually quarantined until eviction or check_freed_memory verifies the poison.
// The number parsers end in parse_ull, with wrappers adding sign and range checks. The kfifo
// operations share helpers that copy in small pieces.
void *kalloc(size_t size, gfp_t flags, const char *what, const void *caller, bool zero)
{
    // sleeping allocation in atomic context is reported; it still succeeds
    if (flags & __GFP_DIRECT_RECLAIM)
        atomic_context((std::string(what) + "(GFP_KERNEL)").c_str());
    if (should_fail(what, -ENOMEM))
        return nullptr;
    // A zero-size request gets a marker that is not null, so a caller's failure check passes. It
    // is not tracked, and kfree_checked accepts it without a report.
    if (size == 0)
        return ZERO_SIZE_PTR;
    void *p = std::malloc(size);
    if (!p)
        return nullptr;
    if (zero || (flags & __GFP_ZERO))
        std::memset(p, 0, size);
    else
        std::memset(p, 0xcc, size);  // uninitialised memory is not zero in the kernel
    Module *owner = module_at(caller);
    track(Cat::Mem, p,
          std::string(what) + "(" + std::to_string(size) + ") from " + describe_addr(caller), owner,
          size);
    return p;
}

namespace {

// Freed memory stays poisoned a while before it goes back to the host's
// allocator, so a late write to it shows. The sanitizer build hands it back
// at once: the sanitizer watches freed memory itself.
constexpr uint8_t kPoisonFree = 0x6b;  // the kernel's POISON_FREE
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kQuarantineBytes = 0;
#else
// 4u << 20 is 4194304 bytes, the most freed memory held back at one time.
constexpr size_t kQuarantineBytes = 4u << 20;
#endif

struct Freed {
    uint8_t *p;
    size_t size;
    std::string what;
};
struct Quarantine {
    // Oldest block at the front, so eviction follows the order of freeing. Blocks in here still
    // belong to the host allocator's live set, so their addresses cannot return from malloc, and a
    // second kfree of one finds no record instead of somebody else's block.
    std::deque<Freed> blocks;
    size_t bytes = 0;
};
Quarantine &Q()
{
    static auto *q = new Quarantine;
    return *q;
}

void check_poison(const Freed &f)
{
    for (size_t i = 0; i < f.size; i++)
        if (f.p[i] != kPoisonFree) {
            violation(f.what + ": written after it was freed (byte " + std::to_string(i) + " of " +
                      std::to_string(f.size) + " is " + hex(f.p[i]) + ", not the poison " +
                      hex(kPoisonFree) + ")");
            // One report per block is enough; the first damaged byte gives the offset to look for.
            return;
        }
}

}  // namespace

void release_memory(void *p, size_t size, const std::string &what, const char *call)
{
    // Must come before the poisoning, which would overwrite the timers and work items that these
    // calls have to find and stop.
    std::vector<std::string> active = stop_timers_in(p, size);
    for (std::string &w : stop_work_in(p, size))
        active.push_back(std::move(w));
    for (const std::string &a : active)
        violation(std::string(call) + " of " + what + ": it still holds " + a +
                  "; stopped here, as the kernel's object debugging does");
    std::memset(p, kPoisonFree, size);
    // With no quarantine, or for a block that alone exceeds it, the memory goes back at once.
    // Queueing such a block would push out everything else and then itself.
    if (!kQuarantineBytes || size > kQuarantineBytes) {
        std::free(p);
        return;
    }
    Quarantine &q = Q();
    q.blocks.push_back(Freed{static_cast<uint8_t *>(p), size, what});
    q.bytes += size;
    while (q.bytes > kQuarantineBytes) {
        Freed &f = q.blocks.front();
        // Last chance to notice a late write, since the memory leaves our hands on the next line.
        check_poison(f);
        std::free(f.p);
        q.bytes -= f.size;
        q.blocks.pop_front();
    }
}

void check_freed_memory(bool release)
{
    Quarantine &q = Q();
    for (const Freed &f : q.blocks) {
        check_poison(f);
        if (release)
            std::free(f.p);
    }
    if (release) {
        q.blocks.clear();
        q.bytes = 0;
    } else {  // reported once
        // Poisons the blocks again, so damage already reported does not show up at the next check
        // or at eviction.
        for (const Freed &f : q.blocks)
            std::memset(f.p, kPoisonFree, f.size);
    }
}

void kfree_checked(const void *p, const char *call)
{
    if (!p || p == ZERO_SIZE_PTR)
        return;
    const Res *r = tracked(Cat::Mem, p);
    if (!r) {
        violation(std::string(call) + "(" + hex(uintptr_t(p)) +
                  "): not allocated by kmalloc or already freed (double free)");
        return;
    }
    // Size and description are copied out first, so nothing is read through the record once
    // untrack has dropped it.
    size_t size = r->size;
    std::string what = r->what;
    untrack(Cat::Mem, p);
    release_memory(const_cast<void *>(p), size, what, call);
}

}  // namespace simk

using namespace simk;

namespace {

// The kernel's integer parser: optional base prefix, digits, one trailing newline.
int parse_ull(const char *s, unsigned int base, unsigned long long *res)
{
    if (!s)
        return -EINVAL;
    if (s[0] == '+')
        s++;
    if (base == 0) {
        // A hex prefix counts only with a hex digit after it. "0x1f" is read in base 16, "010" in
        // base 8 gives 8, and "0x" alone falls to base 8, where the x stops the digits and the
        // parse ends in -EINVAL.
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit((unsigned char)s[2])) {
            base = 16;
            s += 2;
        } else if (s[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
    }
    unsigned long long v = 0;
    int n = 0;
    for (;; s++, n++) {
        unsigned int d;
        char c = *s;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'z')
            d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z')
            d = unsigned(c - 'A' + 10);
        else
            break;
        // A digit outside the base ends the number like any other character, so "19" in base 8
        // stops at the 9 and fails the end check below.
        if (d >= base)
            break;
        // Tests for overflow without causing it. In base 10 with v at 1844674407370955161, a digit
        // 5 just fits and gives the 64-bit maximum, while 6 lowers the limit to
        // 1844674407370955160 and returns -ERANGE.
        if (v > (ULLONG_MAX - d) / base)
            return -ERANGE;
        v = v * base + d;
    }
    // Rejects input without digits, such as an empty string or a lone sign.
    if (n == 0)
        return -EINVAL;
    if (*s == '\n')
        s++;
    if (*s)
        return -EINVAL;
    *res = v;
    return 0;
}

int parse_ll(const char *s, unsigned int base, long long *res)
{
    unsigned long long t;
    if (s && s[0] == '-') {
        int r = parse_ull(s + 1, base, &t);
        if (r)
            return r;
        // The negative side reaches one further than the positive: a magnitude of
        // 9223372036854775808 is LLONG_MIN. Subtracting from 0ULL negates in unsigned arithmetic,
        // where that value cannot overflow.
        if (t > (unsigned long long)LLONG_MAX + 1)
            return -ERANGE;
        *res = (long long)(0ULL - t);
        return 0;
    }
    int r = parse_ull(s, base, &t);
    if (r)
        return r;
    if (t > (unsigned long long)LLONG_MAX)
        return -ERANGE;
    *res = (long long)t;
    return 0;
}

template <typename T> int parse_unsigned(const char *s, unsigned int base, T *res)
{
    unsigned long long t;
    int r = parse_ull(s, base, &t);
    if (r)
        return r;
    // Compared at full width before narrowing, so "4294967296" for a 32-bit result is -ERANGE and
    // not 0. On any error the caller's result is left unwritten.
    if (t > (unsigned long long)std::numeric_limits<T>::max())
        return -ERANGE;
    *res = T(t);
    return 0;
}

template <typename T> int parse_signed(const char *s, unsigned int base, T *res)
{
    long long t;
    int r = parse_ll(s, base, &t);
    if (r)
        return r;
    // Both ends need a check here, as the value already carries its sign.
    if (t < (long long)std::numeric_limits<T>::min() ||
        t > (long long)std::numeric_limits<T>::max())
        return -ERANGE;
    *res = T(t);
    return 0;
}

}  // namespace

extern "C" {

// ---- slab ----
void *kmalloc(size_t size, gfp_t flags)
{
    return kalloc(size, flags, "kmalloc", VX_CALLER, false);
}
void *kzalloc(size_t size, gfp_t flags)
{
    return kalloc(size, flags, "kzalloc", VX_CALLER, true);
}
void kfree(const void *objp)
{
    record_call("kfree", VX_CALLER);
    kfree_checked(objp, "kfree");
}

// ---- strings ----
char *strnstr(const char *s1, const char *s2, size_t len)
{
    size_t l2 = std::strlen(s2);
    if (!l2)
        return const_cast<char *>(s1);
    // Stops once fewer than l2 bytes remain, so a match must lie wholly within len: searching
    // "abcd" for "cd" with len 3 finds nothing. The terminator of s1 is not looked for, so len
    // must not exceed its readable bytes.
    while (len >= l2) {
        len--;
        if (!std::memcmp(s1, s2, l2))
            return const_cast<char *>(s1);
        s1++;
    }
    return nullptr;
}

long strscpy(char *dest, const char *src, size_t count)
{
    if (count == 0)
        return -E2BIG;
    size_t n = strnlen(src, count);
    // No terminator within count bytes means the text does not fit. "abcd" into 4 bytes stores
    // "abc" and returns -E2BIG, while "abc" fits with its terminator and returns 3.
    if (n == count) {
        std::memcpy(dest, src, count - 1);
        dest[count - 1] = 0;
        return -E2BIG;
    }
    std::memcpy(dest, src, n + 1);
    return long(n);
}

char *skip_spaces(const char *str)
{
    while (std::isspace((unsigned char)*str))
        ++str;
    return const_cast<char *>(str);
}

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
    return parse_ull(s, base, res);
}
int kstrtoll(const char *s, unsigned int base, long long *res)
{
    return parse_ll(s, base, res);
}
int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
    return parse_unsigned(s, base, res);
}
int kstrtoint(const char *s, unsigned int base, int *res)
{
    return parse_signed(s, base, res);
}

// ---- kfifo: free-running in/out counters over a power-of-two buffer ----
int __vx_kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
    // A power of two lets the mask stand in for a modulo, also when the counters wrap: a request
    // for 100 elements becomes 128 with mask 127.
    size = (unsigned int)roundup_pow_of_two(size);
    fifo->in = 0;
    fifo->out = 0;
    fifo->esize = (unsigned int)esize;
    // Failure paths leave data null and mask 0, a state that __vx_kfifo_free accepts without a
    // report.
    if (size < 2) {
        fifo->data = nullptr;
        fifo->mask = 0;
        return -EINVAL;
    }
    if (gfp_mask & __GFP_DIRECT_RECLAIM)
        atomic_context("kfifo_alloc(GFP_KERNEL)");
    if (int err = should_fail("kfifo_alloc", -ENOMEM)) {
        fifo->data = nullptr;
        fifo->mask = 0;
        return err;
    }
    fifo->data = std::calloc(size, esize);
    if (!fifo->data) {
        fifo->mask = 0;
        return -ENOMEM;
    }
    fifo->mask = size - 1;
    track(Cat::Kfifo, fifo->data,
          "kfifo_alloc(" + std::to_string(size) + ") from " + describe_addr(VX_CALLER),
          module_at(VX_CALLER), size * esize);
    return 0;
}

void __vx_kfifo_free(struct __kfifo *fifo)
{
    kcall();
    record_call("kfifo_free", VX_CALLER);
    // Freeing an empty or already cleared kfifo only resets the fields again. A buffer that is set
    // but not tracked is reported and not handed to the allocator.
    if (fifo->data) {
        if (const Res *r = tracked(Cat::Kfifo, fifo->data)) {
            size_t size = r->size;
            std::string what = r->what;
            untrack(Cat::Kfifo, fifo->data);
            release_memory(fifo->data, size, what, "kfifo_free");
        } else
            violation("kfifo_free: buffer not allocated by kfifo_alloc or freed twice");
    }
    fifo->in = 0;
    fifo->out = 0;
    fifo->esize = 0;
    // With the pointer cleared, a later write is reported by kfifo_in_at, and a later read returns
    // 0.
    fifo->data = nullptr;
    fifo->mask = 0;
}

// The copies go in pieces with a kernel call between them, and the counter
// moves after the copy: as in the kernel, nothing makes a kfifo operation
// atomic but the caller's lock, so an interleaving can tear a record. The
// race detector sees the counters and bytes as the module's own accesses.
constexpr unsigned int kKfifoPiece = 8;

static void kfifo_copy(struct __kfifo *fifo, char *user, unsigned int len, unsigned int off,
                       bool in)
{
    unsigned int size = fifo->mask + 1;
    unsigned int esize = fifo->esize;
    off &= fifo->mask;
    if (esize != 1) {
        off *= esize;
        size *= esize;
        len *= esize;
    }
    char *data = static_cast<char *>(fifo->data);
    for (unsigned int done = 0; done < len;) {
        unsigned int at = (off + done) & (size - 1);
        // Each piece ends at the request, the buffer's end or 8 bytes, whichever is nearest. With
        // 16 one-byte elements, offset 14 and length 10, it copies 2 bytes at 14 and then 8 at 0.
        unsigned int n = std::min({len - done, size - at, kKfifoPiece});
        if (done)
            kcall();
        if (in) {
            race::write(data + at, n);
            std::memcpy(data + at, user + done, n);
        } else {
            race::read(data + at, n);
            std::memcpy(user + done, data + at, n);
        }
        done += n;
    }
}

static unsigned int kfifo_in_at(struct __kfifo *fifo, const void *buf, unsigned int len,
                                const void *caller)
{
    race::Frame frame(caller);
    kcall();
    race::read(&fifo->out, sizeof(fifo->out));
    race::read(&fifo->in, sizeof(fifo->in));
    // Unsigned subtraction keeps the fill level right across wraparound: with in at 2 and out at
    // 0xfffffffe it is 4, leaving 4 free of 8. A request larger than the free room is cut short,
    // not refused.
    unsigned int unused = (fifo->mask + 1) - (fifo->in - fifo->out);
    if (len > unused)
        len = unused;
    if (!fifo->data) {
        // the kernel writes through the NULL buffer of a freed kfifo
        violation("kfifo_in: kfifo not allocated (used after kfifo_free?)");
        return 0;
    }
    // Position is fixed before the copy and the counter is set from it afterwards, so a reader
    // does not see the new elements counted before their bytes are in place. Two producers need a
    // lock, or both may fill the same slots.
    unsigned int at = fifo->in;
    kfifo_copy(fifo, const_cast<char *>(static_cast<const char *>(buf)), len, at, true);
    kcall();
    race::write(&fifo->in, sizeof(fifo->in));
    fifo->in = at + len;
    return len;
}

static unsigned int kfifo_out_at(struct __kfifo *fifo, void *buf, unsigned int len, bool take,
                                 const void *caller)
{
    race::Frame frame(caller);
    kcall();
    race::read(&fifo->in, sizeof(fifo->in));
    race::read(&fifo->out, sizeof(fifo->out));
    unsigned int l = fifo->in - fifo->out;
    if (len > l)
        len = l;
    if (!fifo->data)
        return 0;
    unsigned int at = fifo->out;
    kfifo_copy(fifo, static_cast<char *>(buf), len, at, false);
    // A peek leaves the out counter alone, so the next read returns the same elements. Taking
    // moves it only after the copy, which keeps a producer from reusing the slots too early.
    if (take) {
        kcall();
        race::write(&fifo->out, sizeof(fifo->out));
        fifo->out = at + len;
    }
    return len;
}

unsigned int __vx_kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
    return kfifo_in_at(fifo, buf, len, VX_CALLER);
}

unsigned int __vx_kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
    return kfifo_out_at(fifo, buf, len, false, VX_CALLER);
}

unsigned int __vx_kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
    return kfifo_out_at(fifo, buf, len, true, VX_CALLER);
}

// ---- calendar ----
struct timespec64 ns_to_timespec64(s64 nsec)
{
    struct timespec64 ts = {0, 0};
    if (!nsec)
        return ts;
    s64 sec = nsec / NSEC_PER_SEC;
    s64 rem = nsec % NSEC_PER_SEC;
    // C++ division rounds toward zero, but tv_nsec must not be negative. For -1 the quotient is 0
    // and the remainder -1, which become -1 second and 999999999 nanoseconds.
    if (rem < 0) {
        sec--;
        rem += NSEC_PER_SEC;
    }
    ts.tv_sec = sec;
    ts.tv_nsec = long(rem);
    return ts;
}

time64_t mktime64(const unsigned int year0, const unsigned int mon0, const unsigned int day,
                  const unsigned int hour, const unsigned int min, const unsigned int sec)
{
    // For 1 January 1970 the month becomes 11 and the year 1969. The leap and month terms give 492
    // - 19 + 4 + 336 + 1 = 814, the years give 718685, and their sum of 719499 cancels the
    // constant, so midnight comes out as 0.
    unsigned int mon = mon0, year = year0;
    // 1..12 -> 11,12,1..10: February last, for its leap day
    if (0 >= (int)(mon -= 2)) {
        mon += 12;
        year -= 1;
    }
    return ((((time64_t)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
              (time64_t)(year * 365) /* in 32 bits, as the kernel's */ - 719499) *
                 24 +
             hour) *
                60 +
            min) *
               60 +
           sec;
}

}  // extern "C"
