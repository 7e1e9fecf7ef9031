// Reports: violations, leaks, the kernel log and recorded calls; the crash
// handler that names the interleaving seed.
#include "internal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace simk {

// Collects what the simulation has to report in one Reporting object: violations, leaks, log
// records and recorded calls. Kernel-side code adds to it through violation(), add_leak(),
// log_line() and record_call(), and the sim functions hand out copies or clear it. Separately,
// install_crash_report() hooks the fatal signals so that a prepared line is written before the
// previous handler takes over.
Reporting &R()
{
    static Reporting *r = new Reporting;
    return *r;
}

// Crash reports name the seed: the handler writes a prepared line, then the
// previous handler (the default, or the sanitizer's) takes the signal.
char g_crash_line[1024];
size_t g_crash_len = 0;

namespace {

struct sigaction g_prev_sig[32];
bool g_crash_installed = false;

void on_crash(int sig)
{
    // write() may be called from a signal handler, stdio may not; hence the line prepared in
    // advance.
    if (g_crash_len)
        (void)!write(2, g_crash_line, g_crash_len);
    // With the old action back in place, returning from a fault repeats the faulting instruction
    // and raises the signal again for that handler. An abort has no such instruction to repeat, so
    // it is raised by hand.
    sigaction(sig, &g_prev_sig[sig], nullptr);
    if (sig == SIGABRT)
        raise(sig);
}

}  // namespace

void install_crash_report()
{
    // A second install would save on_crash as the previous handler, and a crash would then loop.
    if (g_crash_installed)
        return;
    g_crash_installed = true;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction sa {};
        sa.sa_handler = on_crash;
        sigemptyset(&sa.sa_mask);
        // Leaves the signal unblocked inside the handler, so the raise() in on_crash() takes
        // effect at once.
        sa.sa_flags = SA_NODEFER;
        sigaction(sig, &sa, &g_prev_sig[sig]);
    }
}

// ---- reporting ----
void violation(const std::string &msg)
{
    Reporting &r = R();
    r.violations.push_back(msg);
    std::fprintf(stderr, "vxsim: violation: %s\n", msg.c_str());
    if (W().interleave)
        std::fprintf(stderr, "vxsim: under interleaving seed %llu; replay: %s\n",
                     (unsigned long long)W().seed, W().replay.c_str());
    // quiet silences the callback alone; the message is still stored and printed.
    if (r.handler && !r.quiet)
        r.handler(msg);
}

// A leak ends up in both lists, as violation() records it too.
void add_leak(const std::string &msg)
{
    R().leaks.push_back(msg);
    violation(msg);
}

// Adds a record, or extends the last one if cont is set and that one had no newline. "a" followed
// by a continuation "b\n" gives one record with text "ab" and raw "ab\n", keeping the first part's
// level and time.
void log_line(int level, const std::string &text, bool cont)
{
    Reporting &r = R();
    std::string t = text;
    bool closed = !t.empty() && t.back() == '\n';
    if (closed)
        t.pop_back();
    if (cont && r.last_open && !r.log.empty()) {
        r.log.back().text += t;
        r.log.back().raw += text;
    } else {
        r.log.push_back(sim::LogEntry{level, t, now(), text});
    }
    r.last_open = !closed;
    if (r.echo)
        std::fprintf(stderr, "[%6lld.%06lld] <%d> %s\n", (long long)(now() / 1000000000),
                     (long long)(now() % 1000000000 / 1000), r.log.back().level,
                     r.log.back().text.c_str());
}

std::string hex(uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

std::string kformat(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = kvformat(fmt, ap);
    va_end(ap);
    return s;
}

void record_call(const char *name, const void *caller)
{
    Reporting &r = R();
    if (r.recording)
        r.calls.push_back(sim::Call{name, module_name_of(module_at(caller))});
}

}  // namespace simk

using namespace simk;

namespace sim {

// A message without its newline stays an open record, unseen by readers,
// until a later message closes it: printk keeps it open for a KERN_CONT.
static size_t log_visible()
{
    const Reporting &r = R();
    return r.log.size() - (r.last_open && !r.log.empty() ? 1 : 0);
}

std::vector<LogEntry> log()
{
    const std::vector<LogEntry> &all = R().log;
    return std::vector<LogEntry>(all.begin(), all.begin() + long(log_visible()));
}

void log_clear()
{
    R().log.clear();
    // Nothing is left to continue, so the next message starts a record of its own.
    R().last_open = false;
}

// Matches the whole text of a record, not a part of it. A negative level accepts records of any
// level.
bool log_contains(std::string_view text, int level)
{
    const std::vector<LogEntry> &all = R().log;
    for (size_t i = 0; i < log_visible(); i++)
        if (all[i].text == text && (level < 0 || all[i].level == level))
            return true;
    return false;
}

void set_log_echo(bool on)
{
    R().echo = on;
}

// Switching on starts with an empty list; switching off keeps the calls for reading.
void record_calls(bool on)
{
    R().recording = on;
    if (on)
        R().calls.clear();
}

std::vector<Call> calls()
{
    return R().calls;
}

std::vector<std::string> violations()
{
    return R().violations;
}

void clear_violations()
{
    R().violations.clear();
}

void on_violation(std::function<void(const std::string &)> fn)
{
    R().handler = std::move(fn);
}

std::vector<std::string> leaks()
{
    return R().leaks;
}

}  // namespace sim
