// User space as the kernel sees it: the memory a system call hands in, user
// tasks and their signals.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace simk {

UserRange::UserRange(const void *p, size_t n)
{
    ctx = cur_exec()->ctx;
    // sim::bad_user_ptr stands for memory the process does not own
    if (ctx)
        ctx->user_ranges.push_back(
            {p == sim::bad_user_ptr ? 0 : uintptr_t(p), p == sim::bad_user_ptr ? 0 : n});
}

UserRange::~UserRange()
{
    if (ctx && !ctx->user_ranges.empty())
        ctx->user_ranges.pop_back();
}

void end_syscall()
{
    check_balance(cur_exec(), "file operation");
    Ctx *c = cur_exec()->ctx;
    if (c)
        c->sigpending = false;
}

// What user space sees of a call's result: the return to user space turns a
// restart code into EINTR or a new call when a signal is pending, and lets it
// through as it is when none is.
long user_result(long r, const std::string &what)
{
    Ctx *c = cur_exec()->ctx;
    bool signalled = c && c->sigpending;
    bool sa_restart = c && c->sig_restart;
    end_syscall();
    if (r != -ERESTARTSYS && r != -ERESTARTNOINTR && r != -ERESTARTNOHAND)
        return r;
    if (!signalled) {
        violation(what + " returned " + std::to_string(r) +
                  " with no signal pending: user space sees error " + std::to_string(-r));
        return r;
    }
    if (r == -ERESTARTNOINTR || (r == -ERESTARTSYS && sa_restart))
        return kRestart;
    return -EINTR;
}

}  // namespace simk

using namespace simk;

namespace sim {

void call(const std::string &comm, const std::function<void()> &fn)
{
    Api api;
    ProcessCall pc(comm.c_str());
    fn();
    end_syscall();
}

// ---- user tasks ----
class Task {
public:
    ~Task() { release_handle(ctx); }
    Ctx *ctx;
};

std::shared_ptr<Task> spawn(const std::string &name, std::function<void()> fn)
{
    Api api;
    Ctx *c = new_ctx(name, Kind::Process, std::move(fn));
    c->handle = true;
    start_ctx(c);
    auto t = std::make_shared<Task>();
    t->ctx = c;
    return t;
}

// A task seen done has its effects seen too, as a process that waited for it.
bool task_done(const std::shared_ptr<Task> &task)
{
    if (!task || task->ctx->st != St::Dead)
        return false;
    race::acquire(&task->ctx->task);
    return true;
}

void signal(const std::shared_ptr<Task> &task, Handler how)
{
    Api api;
    if (!task || task->ctx->st == St::Dead)
        return;
    task->ctx->sigpending = true;
    task->ctx->sig_restart = how == Handler::Restart;
    wake(task->ctx, kSignal);
}

void signal_main(Handler how)
{
    Api api;
    Ctx *m = main_ctx();
    m->sigpending = true;
    m->sig_restart = how == Handler::Restart;
    wake(m, kSignal);
}

}  // namespace sim

extern "C" {

// ---- user memory ----
static size_t user_span(const void *p, unsigned long n)
{
    Ctx *c = cur_exec()->ctx;
    if (!c)
        return 0;
    auto a = uintptr_t(p);
    for (auto &[start, len] : c->user_ranges)
        if (a >= start && a < start + len)
            return std::min<size_t>(n, start + len - a);
    return 0;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
    kcall();
    atomic_context("copy_to_user");
    size_t ok = user_span(to, n);
    if (ok)
        std::memcpy(to, from, ok);
    return n - ok;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
    kcall();
    atomic_context("copy_from_user");
    size_t ok = user_span(from, n);
    if (ok)
        std::memcpy(to, from, ok);
    if (ok < n)
        std::memset(static_cast<char *>(to) + ok, 0, n - ok);
    return n - ok;
}

}  // extern "C"
