// The kernel's printf dialect (%pe, %pOF, %pS, %*ph ...) and the log calls.
#include "internal.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include <cstdio>
#include <cstring>

namespace simk {
namespace {

// Expects a negative error value; a positive or unlisted one gives null, and the caller then
// prints the number.
const char *errname(long err)
{
    switch (-err) {
    case EPERM:
        return "-EPERM";
    case ENOENT:
        return "-ENOENT";
    case EINTR:
        return "-EINTR";
    case EIO:
        return "-EIO";
    case ENXIO:
        return "-ENXIO";
    case EAGAIN:
        return "-EAGAIN";
    case ENOMEM:
        return "-ENOMEM";
    case EFAULT:
        return "-EFAULT";
    case EBUSY:
        return "-EBUSY";
    case EEXIST:
        return "-EEXIST";
    case ENODEV:
        return "-ENODEV";
    case EINVAL:
        return "-EINVAL";
    case ENOSPC:
        return "-ENOSPC";
    case ENOTTY:
        return "-ENOTTY";
    case ETIMEDOUT:
        return "-ETIMEDOUT";
    case EOPNOTSUPP:
        return "-EOPNOTSUPP";
    case ERESTARTSYS:
        return "-ERESTARTSYS";
    case EPROBE_DEFER:
        return "-EPROBE_DEFER";
    case ENOTSUPP:
        return "-ENOTSUPP";
    default:
        return nullptr;
    }
}

// Handles what follows %p. On entry f points at the first extension letter, and on return it is
// past the extension, so kvformat goes on with the ordinary text after it.
std::string pointer_ext(const char *&f, const void *p, int width)
{
    char c = *f;
    char b[64];
    if (c == 'e') {
        ++f;
        // The pointer's bits are the error code itself, so a pointer made from -12 prints as
        // -ENOMEM. Nothing is dereferenced.
        long err = long(p);
        const char *n = errname(err);
        if (n)
            return n;
        std::snprintf(b, sizeof(b), "%ld", err);
        return b;
    }
    if (c == 'O' && f[1] == 'F') {
        f += 2;
        bool name_only = *f == 'n';
        if (name_only)
            ++f;
        const device_node *np = static_cast<const device_node *>(p);
        if (!np)
            return "(null)";
        if (name_only)
            return np->name ? np->name : "";
        std::string path;
        // Climbs from the node towards the root and puts each name in front. A node uart@0 below
        // soc gives "/soc/uart@0"; the root has no parent, adds nothing and comes out as "/".
        for (const device_node *n = np; n && n->parent; n = n->parent)
            path = "/" + std::string(n->full_name ? n->full_name : "") + path;
        return path.empty() ? "/" : path;
    }
    if (c == 'S' || c == 's' || c == 'F' || c == 'f' || c == 'B') {
        ++f;
        return symbol_of(p, c == 'S' || c == 'F' || c == 'B');
    }
    if (c == 'M' || c == 'm') {
        ++f;
        // Both forms read exactly six bytes at p; only the colons differ.
        const unsigned char *m = static_cast<const unsigned char *>(p);
        std::snprintf(b, sizeof(b),
                      c == 'M' ? "%02x:%02x:%02x:%02x:%02x:%02x" : "%02x%02x%02x%02x%02x%02x", m[0],
                      m[1], m[2], m[3], m[4], m[5]);
        return b;
    }
    if (c == 'I' && f[1] == '4') {
        f += 2;
        const unsigned char *a = static_cast<const unsigned char *>(p);
        std::snprintf(b, sizeof(b), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        return b;
    }
    if (c == 'h') {
        ++f;
        // The letter after h picks the separator: C a colon, D a dash, N none, and no letter a
        // space. Three bytes 01 02 0a printed with C give "01:02:0a".
        char sep = ' ';
        if (*f == 'C' || *f == 'D' || *f == 'N') {
            sep = *f == 'C' ? ':' : *f == 'D' ? '-' : '\0';
            ++f;
        }
        // The field width is the number of bytes to dump. It is 1 when missing, and the loop stops
        // after 64 bytes however large it is.
        int n = width > 0 ? width : 1;
        std::string s;
        const unsigned char *d = static_cast<const unsigned char *>(p);
        for (int i = 0; i < n && i < 64; i++) {
            if (i && sep)
                s += sep;
            std::snprintf(b, sizeof(b), "%02x", d[i]);
            s += b;
        }
        return s;
    }
    // The whole run of letters and digits is consumed, or the rest of the extension would appear
    // as text after the pointer.
    while (*f && (std::isalnum(static_cast<unsigned char>(*f))))
        ++f;  // unknown extension: print the pointer
    std::snprintf(b, sizeof(b), "%p", p);
    return b;
}

}  // namespace

// Takes the format apart one conversion at a time, fetches each argument with the type its length
// modifier names, and lets the host's snprintf print it from a rebuilt specifier. Only %p and its
// extensions are formatted here, as the host does not know them.
std::string kvformat(const char *fmt, va_list ap_in)
{
    va_list ap;
    // Arguments are read from a copy, so the caller's list is not advanced and the caller still
    // has to end it.
    va_copy(ap, ap_in);
    std::string out;
    char fmt_one[64];
    char buf[512];
    for (const char *f = fmt; *f;) {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        // Remembers where the conversion began, so that an unknown one can be copied out
        // unchanged.
        const char *start = f++;
        if (*f == '%') {
            out += '%';
            ++f;
            continue;
        }
        std::string flags;
        // The test of *f is needed because strchr also finds the terminating zero, which would
        // carry the loop past the end of the format.
        while (*f && std::strchr("-+ #0", *f))
            flags += *f++;
        // -1 stands for no width given, which mk then leaves out.
        int width = -1;
        bool star_w = false;
        if (*f == '*') {
            width = va_arg(ap, int);
            star_w = true;
            ++f;
        } else if (std::isdigit(static_cast<unsigned char>(*f))) {
            width = 0;
            while (std::isdigit(static_cast<unsigned char>(*f)))
                width = width * 10 + (*f++ - '0');
        }
        int prec = -1;
        if (*f == '.') {
            ++f;
            // A dot without digits means precision 0, which differs from the -1 of no precision:
            // "%.s" prints nothing.
            prec = 0;
            if (*f == '*') {
                prec = va_arg(ap, int);
                ++f;
            } else {
                while (std::isdigit(static_cast<unsigned char>(*f)))
                    prec = prec * 10 + (*f++ - '0');
            }
        }
        std::string len;
        while (*f && std::strchr("hlLqjzt", *f))
            len += *f++;
        // At the end of the format conv becomes zero and f stays put, so a cut-off "%5" reaches
        // the default case and is printed as it stands.
        char conv = *f ? *f++ : '\0';
        // Rebuilds the specifier with the width and precision already resolved to numbers.
        // Integers pass "ll" since their value has been widened, so "%08lx" becomes "%08llx".
        auto mk = [&](const char *lenmod) {
            std::string s = "%" + flags;
            if (width >= 0)
                s += std::to_string(width);
            if (prec >= 0)
                s += "." + std::to_string(prec);
            s += lenmod;
            s += conv;
            std::snprintf(fmt_one, sizeof(fmt_one), "%s", s.c_str());
        };
        switch (conv) {
        case 'd':
        case 'i': {
            // The value is narrowed to the named length before it is widened, so 255 printed with
            // %hhd gives -1.
            long long v;
            // Each length is taken as the caller passed it, though some are
            // the same type here; %hhd sign-extends.
            // NOLINTBEGIN(bugprone-branch-clone,bugprone-signed-char-misuse,cert-str34-c)
            if (len == "ll" || len == "L" || len == "q" || len == "j")
                v = va_arg(ap, long long);
            else if (len == "l" || len == "z" || len == "t")
                v = va_arg(ap, long);
            else if (len == "hh")
                v = (signed char)va_arg(ap, int);
            else if (len == "h")
                v = (short)va_arg(ap, int);
            else
                v = va_arg(ap, int);
            // NOLINTEND(bugprone-branch-clone,bugprone-signed-char-misuse,cert-str34-c)
            mk("ll");
            std::snprintf(buf, sizeof(buf), fmt_one, v);
            out += buf;
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            // Narrowing works as for signed values but without sign extension: 511 printed with
            // %hhu gives 255.
            unsigned long long v;
            // NOLINTBEGIN(bugprone-branch-clone): as for %d
            if (len == "ll" || len == "L" || len == "q" || len == "j")
                v = va_arg(ap, unsigned long long);
            else if (len == "l" || len == "z" || len == "t")
                v = va_arg(ap, unsigned long);
            else if (len == "hh")
                v = (unsigned char)va_arg(ap, unsigned int);
            else if (len == "h")
                v = (unsigned short)va_arg(ap, unsigned int);
            else
                v = va_arg(ap, unsigned int);
            // NOLINTEND(bugprone-branch-clone)
            mk("ll");
            std::snprintf(buf, sizeof(buf), fmt_one, v);
            out += buf;
            break;
        }
        case 'c': {
            int v = va_arg(ap, int);
            mk("");
            std::snprintf(buf, sizeof(buf), fmt_one, v);
            out += buf;
            break;
        }
        case 's': {
            const char *v = va_arg(ap, const char *);
            if (!v)
                v = "(null)";
            mk("");
            // Strings can be longer than buf, so a first pass only measures and a second writes
            // into a string of the right size. As the precision is part of fmt_one, "%.*s" may be
            // given a buffer without a terminator, provided it holds that many bytes.
            int n = std::snprintf(nullptr, 0, fmt_one, v);
            std::string tmp(size_t(n) + 1, '\0');
            std::snprintf(tmp.data(), tmp.size(), fmt_one, v);
            // Removes the extra byte that was there for snprintf's terminator.
            tmp.resize(size_t(n));
            out += tmp;
            break;
        }
        case 'p': {
            const void *v = va_arg(ap, const void *);
            // Any letter directly after %p is taken as an extension, so text cannot follow a plain
            // pointer without a separator. A plain pointer is printed unhashed as 16 hex digits:
            // 0x1000 gives 0000000000001000.
            if (*f && std::isalpha(static_cast<unsigned char>(*f))) {
                out += pointer_ext(f, v, star_w || width >= 0 ? width : -1);
            } else {
                std::snprintf(buf, sizeof(buf), "%016llx", (unsigned long long)uintptr_t(v));
                out += buf;
            }
            break;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G': {
            // A long double has to be fetched as its own type, or the argument list would get out
            // of step; it is then printed with double precision.
            double v = len == "L" ? double(va_arg(ap, long double)) : va_arg(ap, double);
            mk("");
            std::snprintf(buf, sizeof(buf), fmt_one, v);
            out += buf;
            break;
        }
        default:
            // Copies the raw specifier to the output. No argument is taken for it, because its
            // type is not known.
            out.append(start, f);
            break;
        }
    }
    va_end(ap);
    return out;
}

namespace {

void vlog(const char *fmt, va_list ap)
{
    int level = LOGLEVEL_WARNING;  // the kernel's default message level
    bool cont = false;
    // A level prefix is the marker byte followed by one character. Several may be stacked, in
    // which case the last digit wins, and 'c' marks a continuation of the previous line. Testing
    // fmt[1] keeps the step of two from passing the terminator.
    while (fmt[0] == KERN_SOH_ASCII && fmt[1]) {
        if (fmt[1] >= '0' && fmt[1] <= '7')
            level = fmt[1] - '0';
        else if (fmt[1] == 'c')
            cont = true;
        fmt += 2;
    }
    std::string text = kvformat(fmt, ap);
    log_line(level, text, cont);
}

void vdev_log(int level, const struct device *dev, const char *fmt, va_list ap)
{
    std::string text = kvformat(fmt, ap);
    // The result has the form "driver device: text", with the bus or class name in place of the
    // driver while none is bound.
    if (dev)
        text = std::string(dev_driver_string(dev)) + " " + dev_name(dev) + ": " + text;
    else
        text = "(NULL device *): " + text;
    log_line(level, text, false);
}

}  // namespace
}  // namespace simk

using namespace simk;

extern "C" {

int _printk(const char *fmt, ...)
{
    kcall();
    va_list ap;
    va_start(ap, fmt);
    vlog(fmt, ap);
    va_end(ap);
    return 0;
}

// Defines one log function per level. A macro is used because each needs its own variadic argument
// list, which it hands on to the shared vdev_log.
#define VX_DEV_LOG(fn, level)                                                                      \
    void fn(const struct device *dev, const char *fmt, ...)                                        \
    {                                                                                              \
        kcall();                                                                                   \
        va_list ap;                                                                                \
        va_start(ap, fmt);                                                                         \
        vdev_log(level, dev, fmt, ap);                                                             \
        va_end(ap);                                                                                \
    }
VX_DEV_LOG(_dev_err, LOGLEVEL_ERR)
VX_DEV_LOG(_dev_warn, LOGLEVEL_WARNING)
VX_DEV_LOG(_dev_info, LOGLEVEL_INFO)

void dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
    kcall();
    // Stays in force when the level string is null or is not the marker byte followed by a digit
    // from 0 to 7.
    int lv = LOGLEVEL_WARNING;
    if (level && level[0] == KERN_SOH_ASCII && level[1] >= '0' && level[1] <= '7')
        lv = level[1] - '0';
    va_list ap;
    va_start(ap, fmt);
    vdev_log(lv, dev, fmt, ap);
    va_end(ap);
}

// Returns the number of characters stored, without the terminator, so callers can add it to an
// offset. With size 4, "hello" is stored as "hel" and the result is 3. Size 0 leaves the buffer
// untouched.
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
    if (!size)
        return 0;
    std::string s = kvformat(fmt, args);
    size_t n = std::min(s.size(), size - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = 0;
    return int(n);
}

// Returns the length the full text would have, even when it was cut: "hello" with size 4 gives 5.
// A result of size or more therefore tells the caller about truncation, and size 0 can be used to
// measure.
int __vx_vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
    std::string s = kvformat(fmt, args);
    if (size) {
        size_t n = std::min(s.size(), size - 1);
        std::memcpy(buf, s.data(), n);
        buf[n] = 0;
    }
    return int(s.size());
}

int __vx_vsprintf(char *buf, const char *fmt, va_list args)
{
    // The size is only nominal, as the function is not told the real one; the caller must provide
    // room for the whole text and its terminator.
    return __vx_vsnprintf(buf, size_t(INT_MAX), fmt, args);
}

int __vx_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = __vx_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int __vx_sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = __vx_vsnprintf(buf, size_t(INT_MAX), fmt, ap);
    va_end(ap);
    return n;
}

// The kernel's vsscanf: no '+' sign, integers wrap instead of saturating,
// conversions stop at the first field that does not match.
int __vx_vsscanf(const char *buf, const char *fmt, va_list args)
{
    // Kept from the start to the end of the scan, since %n reports the distance from buf.
    const char *str = buf;
    int num = 0;
    while (*fmt) {
        // Whitespace in the format matches any amount in the input, including none.
        if (std::isspace(static_cast<unsigned char>(*fmt))) {
            fmt = skip_spaces(fmt);
            str = skip_spaces(str);
            continue;
        }
        // Ordinary characters, and "%%" for a percent sign, must match exactly. The first
        // difference ends the scan with the count reached so far.
        if (*fmt != '%' || fmt[1] == '%') {
            if (*fmt == '%')
                fmt++;
            if (*fmt++ != *str++)
                break;
            continue;
        }
        if (!*++fmt)
            break;
        bool skip = false;
        if (*fmt == '*') {
            skip = true;
            fmt++;
        }
        int width = -1;
        if (std::isdigit(static_cast<unsigned char>(*fmt))) {
            width = 0;
            while (std::isdigit(static_cast<unsigned char>(*fmt)))
                width = width * 10 + (*fmt++ - '0');
            // An explicit width of 0 could never take a character, so the scan ends there.
            if (width <= 0)
                break;
        }
        std::string q;
        while (*fmt && std::strchr("hlLzjt", *fmt))
            q += *fmt++;
        char c = *fmt++;
        if (!c)
            break;
        // Handled before the check for end of input, so it also works after the last field. It
        // stores the offset but does not add to the count.
        if (c == 'n') {
            if (!skip)
                *va_arg(args, int *) = int(str - buf);
            continue;
        }
        if (!*str)
            break;
        if (c == 'c') {
            // Neither skips leading whitespace nor writes a terminator. If the input ends early,
            // fewer characters are stored and the field still counts.
            int n = width < 0 ? 1 : width;
            char *out = skip ? nullptr : va_arg(args, char *);
            for (; n > 0 && *str; n--, str++)
                if (out)
                    *out++ = *str;
            if (!skip)
                num++;
            continue;
        }
        if (c == 's') {
            str = skip_spaces(str);
            // The destination needs one byte more than the width for the terminator; without a
            // width, only whitespace or the end of the input limits the copy.
            char *out = skip ? nullptr : va_arg(args, char *);
            int n = width < 0 ? INT_MAX : width;
            for (; n > 0 && *str && !std::isspace(static_cast<unsigned char>(*str)); n--, str++)
                if (out)
                    *out++ = *str;
            if (out)
                *out = 0;
            if (!skip)
                num++;
            continue;
        }
        unsigned base = 10;
        bool is_sign = false;
        switch (c) {
        case 'o':
            base = 8;
            break;
        case 'x':
        case 'X':
            base = 16;
            break;
        case 'i':
            // Base 0 means that the base is worked out from the number's prefix further down.
            base = 0;
            is_sign = true;
            break;
        case 'd':
            is_sign = true;
            break;
        case 'u':
            break;
        default:
            // Other conversions are not supported and end the scan, keeping the fields stored so
            // far.
            return num;
        }
        str = skip_spaces(str);
        const char *p = str;
        // Looks at the first digit, past a minus sign if one is allowed, before an argument is
        // fetched. A field that does not match therefore leaves its destination unwritten.
        char digit = *p;
        if (is_sign && digit == '-')
            digit = p[1];
        if (!digit || (base == 16 && !std::isxdigit(static_cast<unsigned char>(digit))) ||
            (base == 10 && !std::isdigit(static_cast<unsigned char>(digit))) ||
            (base == 8 && (!std::isdigit(static_cast<unsigned char>(digit)) || digit > '7')) ||
            (base == 0 && !std::isdigit(static_cast<unsigned char>(digit))))
            break;
        // Counts the characters the field may still use; the sign and a 0x prefix are charged
        // against it too.
        int left = width < 0 ? INT_MAX : width;
        bool neg = false;
        if (is_sign && *p == '-') {
            neg = true;
            p++;
            left--;
        }
        if (base == 0) {
            base = 10;
            // A leading 0 selects octal and 0x selects hex, so %i reads "017" as 15 and "0x1f" as
            // 31. The prefix counts only if a hex digit follows and fits in the width: with %2i,
            // "0x1f" yields 0 and the scan goes on at the x.
            if (p[0] == '0') {
                base = 8;
                if ((p[1] == 'x' || p[1] == 'X') &&
                    std::isxdigit(static_cast<unsigned char>(p[2])) && left > 2) {
                    base = 16;
                    p += 2;
                    left -= 2;
                }
            }
        } else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && left > 2) {
            // %x accepts the prefix but does not need it, so "0x1f" and "1f" both give 31.
            p += 2;
            left -= 2;
        }
        unsigned long long v = 0;
        for (; left > 0 && *p; p++, left--) {
            unsigned d;
            if (*p >= '0' && *p <= '9')
                d = unsigned(*p - '0');
            else if (*p >= 'a' && *p <= 'f')
                d = unsigned(*p - 'a' + 10);
            else if (*p >= 'A' && *p <= 'F')
                d = unsigned(*p - 'A' + 10);
            else
                break;
            // Stops at a digit that is too large for the base: with %o, "178" gives 15 and leaves
            // the 8 for the next field.
            if (d >= base)
                break;
            v = v * base + d;  // wraps, as the kernel's parser does
        }
        if (neg)
            v = 0ULL - v;
        str = p;
        // A suppressed field has consumed its input but takes no argument and is not counted.
        if (skip)
            continue;
        // Storing truncates to the destination's width without an error, so 300 read with %hhu
        // becomes 44. Signed and unsigned conversions share these stores because the bits are the
        // same.
        if (q == "hh")
            *va_arg(args, unsigned char *) = static_cast<unsigned char>(v);
        else if (q == "h")
            *va_arg(args, unsigned short *) = static_cast<unsigned short>(v);
        else if (q == "l" || q == "z" || q == "t")
            *va_arg(args, unsigned long *) = static_cast<unsigned long>(v);
        else if (q == "ll" || q == "L" || q == "j")
            *va_arg(args, unsigned long long *) = v;
        else
            *va_arg(args, unsigned int *) = static_cast<unsigned int>(v);
        num++;
    }
    return num;
}

int __vx_sscanf(const char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = __vx_vsscanf(buf, fmt, ap);
    va_end(ap);
    return n;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vscnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int sysfs_emit(char *buf, const char *fmt, ...)
{
    // The buffer must start on a page boundary, because the limit below assumes that a whole page
    // is available from it. A pointer into the middle of the page is reported and nothing is
    // written.
    if (!buf || (uintptr_t(buf) & (PAGE_SIZE - 1))) {
        violation("sysfs_emit: buffer is not the page handed to show()");
        return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    // Longer output is cut to PAGE_SIZE - 1 characters, and the return value is the stored length.
    int n = vscnprintf(buf, PAGE_SIZE, fmt, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
