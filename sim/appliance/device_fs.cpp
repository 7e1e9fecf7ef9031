// FUSE bridge from real processes to the simulated device and sysfs files.
//
// The session loop runs on a thread of its own, outside the simulation: it
// only posts work into the simulation (sim::post), where a user task makes
// the call and replies. Replies come from simulation threads; once unmount
// has begun they are dropped, so nothing writes to a closed channel.
#define FUSE_USE_VERSION 35
#include "device_fs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../kernel/sim.h"
#include "sandbox.h"

namespace vx::appliance {

namespace {

// The device, the filter directory and the root have fixed inode numbers, and attribute i of the
// mounted list gets kFirstAttr + i: the third name, index 2, is inode 12. The handlers turn an
// inode back into an index by subtracting kFirstAttr, so a new fixed inode has to stay below 10.
constexpr fuse_ino_t kRoot = FUSE_ROOT_ID, kDevice = 2, kFilterDir = 3, kFirstAttr = 10;
// Seconds the kernel may reuse a name or its attributes without asking again. Both stay the same
// for the whole mount, so a cached answer cannot go stale.
constexpr double kAttrTimeout = 1.0;
constexpr int kErestartsys = 512;  // kernel-internal: a signal ended the wait

// A kernel result as a user errno: restarts become plain interruptions.
int user_errno(long r)
{
    // Takes the kernel's negative form: -512 to -516 become EINTR, while -5 comes out as 5, EIO.
    long e = -r;
    return e >= kErestartsys && e <= kErestartsys + 4 ? EINTR : int(e);
}

// gnssd reads a byte at a time: the last caller's name is kept, or
// reading it from /proc each time slows every read on the way to gnssd.
// No pid stands for "none kept": FUSE gives 0 for a caller it cannot see.
std::string caller_name(fuse_req_t req)
{
    // Thread-local, so no lock is needed; the handlers call this on the session loop's thread
    // before they post.
    thread_local std::optional<pid_t> last_pid;
    thread_local std::string last_name;
    const fuse_ctx *c = fuse_req_ctx(req);
    if (c->pid == last_pid)
        return last_name;
    // When the file cannot be opened or is empty, name stays empty and the task is called "user".
    std::ifstream in("/proc/" + std::to_string(c->pid) + "/comm");
    std::string name;
    std::getline(in, name);
    last_pid = c->pid;
    last_name = name.empty() ? "user" : name;
    return last_name;
}

}  // namespace

// The session's user data, which each handler gets back through of(). The fields above mu are set
// by mount before the loop thread needs them, so handlers and tasks read attrs without the lock.
struct DeviceFs::Impl {
    // One open of an attribute file. Until a read at offset 0 has succeeded, shown is false and
    // reads further in return nothing.
    struct AttrOpen {
        size_t index;
        bool shown = false;
        std::string text;  // what show gave at the first read, as sysfs keeps it
    };
    // One read of the device on its way. The entry exists before its task does, so an interrupt
    // that comes early is kept in the flag and acted on once there is a task.
    struct BlockedRead {
        std::shared_ptr<sim::Task> task;
        bool interrupted = false;
    };

    fuse_session *se = nullptr;
    std::thread loop;
    std::string dir;
    int connection = -1;
    std::vector<std::string> attrs;

    mutable std::mutex mu;  // guards everything below
    bool alive = false;
    // One counter numbers device opens, attribute opens and reads, so a handle of one kind never
    // matches an entry of another.
    uint64_t next_id = 1;
    std::map<uint64_t, std::shared_ptr<sim::File>> devices;
    std::map<uint64_t, AttrOpen> attr_opens;
    std::map<uint64_t, BlockedRead> reads;

    static Impl *of(fuse_req_t req) { return static_cast<Impl *>(fuse_req_userdata(req)); }

    // Replies only while serving; f makes the fuse_reply_* call.
    template <class F> void reply(F f)
    {
        // The lock is held across the reply itself: once unmount has cleared alive under mu, no
        // reply is still running and none can start. f must not take mu, and code that already
        // holds mu tests alive itself instead of calling this.
        std::lock_guard<std::mutex> lk(mu);
        if (alive)
            f();
    }

    // Runs fn in a user task of the simulation named after the caller.
    void in_task(fuse_req_t req, std::function<void()> fn)
    {
        // The name is looked up here, on the loop's thread, and copied into the posted work, which
        // then does not need the request's context.
        std::string comm = caller_name(req);
        sim::post([comm, fn = std::move(fn)] { sim::spawn(comm, fn); });
    }

    bool stat_of(fuse_ino_t ino, struct stat *st) const
    {
        std::memset(st, 0, sizeof *st);
        st->st_ino = ino;
        if (ino == kRoot || ino == kFilterDir) {
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
        } else if (ino == kDevice) {
            // A regular file to the kernel: a device node would be opened
            // as the host's own device.
            st->st_mode = S_IFREG | 0600;
            st->st_nlink = 1;
        } else if (ino >= kFirstAttr && ino < kFirstAttr + attrs.size()) {
            st->st_mode = S_IFREG | 0660;
            st->st_nlink = 1;
            // One page, the size sysfs itself reports for an attribute whatever its text; a read
            // returns the real length.
            st->st_size = 4096;
        } else {
            return false;
        }
        return true;
    }

    std::string attr_path(size_t index) const { return "/sys/pps_filter/" + attrs[index]; }
};

namespace {

using Impl = DeviceFs::Impl;

void fs_lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    Impl *fs = Impl::of(req);
    fuse_entry_param e = {};
    e.attr_timeout = e.entry_timeout = kAttrTimeout;
    if (parent == kRoot && std::strcmp(name, "vx_pps") == 0)
        e.ino = kDevice;
    else if (parent == kRoot && std::strcmp(name, "pps_filter") == 0)
        e.ino = kFilterDir;
    else if (parent == kFilterDir)
        for (size_t i = 0; i < fs->attrs.size(); i++)
            if (fs->attrs[i] == name)
                e.ino = kFirstAttr + i;
    // An inode of 0 means no name matched. It is answered with ENOENT, since an entry reply with
    // inode 0 would let the kernel cache the absence.
    if (!e.ino || !fs->stat_of(e.ino, &e.attr)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_entry(req, &e);
}

void fs_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
{
    struct stat st;
    if (!Impl::of(req)->stat_of(ino, &st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &st, kAttrTimeout);
}

// Truncation on open for writing ("echo 1 > file") changes nothing here.
void fs_setattr(fuse_req_t req, fuse_ino_t ino, struct stat *, int, fuse_file_info *fi)
{
    fs_getattr(req, ino, fi);
}

void fs_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *)
{
    Impl *fs = Impl::of(req);
    // Both directories give the root as "..", as the filter directory lies directly below it.
    std::vector<std::pair<std::string, fuse_ino_t>> entries = {{".", ino}, {"..", kRoot}};
    if (ino == kRoot) {
        entries.push_back({"vx_pps", kDevice});
        entries.push_back({"pps_filter", kFilterDir});
    } else if (ino == kFilterDir) {
        for (size_t i = 0; i < fs->attrs.size(); i++)
            entries.push_back({fs->attrs[i], kFirstAttr + i});
    } else {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::string buf;
    // Each entry carries the offset of the one after it, and the kernel passes back the last one
    // it got. If the first three root entries fit, the next call comes with off 3 and starts at
    // "pps_filter"; with off 4 the loop adds nothing, and the empty reply ends the listing.
    for (size_t i = size_t(off); i < entries.size(); i++) {
        struct stat st;
        fs->stat_of(entries[i].second, &st);
        // With no buffer, fuse_add_direntry only returns the padded size, so an entry that would
        // not fit whole is left for the next call.
        size_t need = fuse_add_direntry(req, nullptr, 0, entries[i].first.c_str(), nullptr, 0);
        if (buf.size() + need > size)
            break;
        size_t at = buf.size();
        buf.resize(at + need);
        fuse_add_direntry(req, buf.data() + at, need, entries[i].first.c_str(), &st, off_t(i + 1));
    }
    fuse_reply_buf(req, buf.data(), buf.size());
}

void fs_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    Impl *fs = Impl::of(req);
    // Reads bypass the page cache and reach fs_read each time. Without this the kernel would go by
    // the reported size, which is 0 for the device, and serve attributes from old pages.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (ino >= kFirstAttr && ino < kFirstAttr + fs->attrs.size()) {
        // An attribute open is answered at once on the loop's thread, because nothing in the
        // simulation is touched until the first read or write.
        std::lock_guard<std::mutex> lk(fs->mu);
        fi->fh = fs->next_id++;
        fs->attr_opens[fi->fh] = {size_t(ino - kFirstAttr), false, {}};
        if (fs->alive)
            fuse_reply_open(req, fi);
        return;
    }
    if (ino != kDevice) {
        fuse_reply_err(req, ino == kRoot || ino == kFilterDir ? EISDIR : ENOENT);
        return;
    }
    fi->nonseekable = 1;
    // fi belongs to libfuse and is valid only during this call, so the task works on a copy.
    fuse_file_info info = *fi;
    // The open flags that matter to the device: access mode and O_NONBLOCK.
    int flags = info.flags & (O_ACCMODE | O_NONBLOCK);
    fs->in_task(req, [fs, req, info, flags]() mutable {
        int err = 0;
        std::shared_ptr<sim::File> f = sim::dev_open("/dev/vx_pps", flags, &err);
        if (!f) {
            fs->reply([&] { fuse_reply_err(req, user_errno(err)); });
            return;
        }
        // The test of alive and the entry in devices share one lock: either unmount finds the file
        // in the map and closes it, or this task sees alive false and closes it.
        std::unique_lock<std::mutex> lk(fs->mu);
        if (!fs->alive) {
            // Files are closed without mu, here and elsewhere, so the module's close code cannot
            // hold up the session loop, which needs the lock.
            lk.unlock();
            f->close();
            return;
        }
        info.fh = fs->next_id++;
        fs->devices[info.fh] = f;
        fuse_reply_open(req, &info);
    });
}

// Called by the session loop, possibly after the reply: the read is looked up.
void on_interrupt(fuse_req_t req, void *data)
{
    Impl *fs = Impl::of(req);
    uint64_t id = reinterpret_cast<uintptr_t>(data);
    std::lock_guard<std::mutex> lk(fs->mu);
    auto it = fs->reads.find(id);
    if (it == fs->reads.end())
        return;
    it->second.interrupted = true;
    if (std::shared_ptr<sim::Task> t = it->second.task)
        sim::post([t] { sim::signal(t); });
}

// Registers the read, posts it into the simulation and spawns a task that may block in the module.
// The interrupt can come at each of these stages, so the flag is tested before the spawn and again
// when the task is stored.
void read_device(Impl *fs, fuse_req_t req, size_t size, uint64_t fh)
{
    uint64_t id;
    {
        std::lock_guard<std::mutex> lk(fs->mu);
        id = fs->next_id++;
        fs->reads[id] = {};
    }
    // Called after the entry exists and without mu: if the request is already interrupted, libfuse
    // runs on_interrupt from inside this call, and that takes the lock.
    fuse_req_interrupt_func(req, on_interrupt, reinterpret_cast<void *>(uintptr_t(id)));
    std::string comm = caller_name(req);
    sim::post([fs, req, size, fh, id, comm] {
        {
            std::lock_guard<std::mutex> lk(fs->mu);
            // Interrupted before a task existed: the read is answered here and never reaches the
            // device, so it consumes no data.
            if (fs->reads[id].interrupted) {
                fs->reads.erase(id);
                if (fs->alive)
                    fuse_reply_err(req, EINTR);
                return;
            }
        }
        auto task = sim::spawn(comm, [fs, req, size, fh, id] {
            // The shared pointer keeps the file object alive while the read blocks, even if the
            // map entry is removed meanwhile.
            std::shared_ptr<sim::File> f;
            {
                std::lock_guard<std::mutex> lk(fs->mu);
                auto it = fs->devices.find(fh);
                if (it != fs->devices.end())
                    f = it->second;
            }
            std::vector<char> buf(size);
            long n = f ? f->read(buf.data(), size) : -EBADF;
            // The entry goes before the reply and under the same lock, so a late interrupt no
            // longer finds this read.
            std::lock_guard<std::mutex> lk(fs->mu);
            fs->reads.erase(id);
            if (!fs->alive)
                return;
            if (n < 0)
                fuse_reply_err(req, user_errno(n));
            else
                fuse_reply_buf(req, buf.data(), size_t(n));
        });
        std::lock_guard<std::mutex> lk(fs->mu);
        auto it = fs->reads.find(id);
        // The task may already have finished and removed its entry; looking it up with find avoids
        // creating a new one that nobody would erase.
        if (it == fs->reads.end())
            return;
        it->second.task = task;
        // An interrupt between the first test and this point found no task to signal, so the
        // signal is sent now.
        if (it->second.interrupted)
            sim::signal(task);
    });
}

void reply_slice(Impl *fs, fuse_req_t req, const std::string &text, size_t size, off_t off)
{
    // The offset is clamped first, so the subtraction below cannot wrap: 6 characters read from
    // offset 4 give 2 bytes, and from offset 10 none, which the reader takes as end of file.
    size_t at = std::min(text.size(), size_t(off));
    size_t n = std::min(size, text.size() - at);
    fs->reply([&] { fuse_reply_buf(req, text.data() + at, n); });
}

void fs_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi)
{
    Impl *fs = Impl::of(req);
    if (ino == kDevice) {
        read_device(fs, req, size, fi->fh);
        return;
    }
    uint64_t fh = fi->fh;
    size_t index;
    {
        std::lock_guard<std::mutex> lk(fs->mu);
        auto it = fs->attr_opens.find(fh);
        if (it == fs->attr_opens.end()) {
            if (fs->alive)
                fuse_reply_err(req, EBADF);
            return;
        }
        // sysfs shows at a read from the start and serves the rest from that text.
        if (off != 0) {
            std::string text = it->second.shown ? it->second.text : std::string();
            size_t at = std::min(text.size(), size_t(off));
            if (fs->alive)
                fuse_reply_buf(req, text.data() + at, std::min(size, text.size() - at));
            return;
        }
        // Only the index is taken out of the lock; the show call runs later in a task, when the
        // open may have been released.
        index = it->second.index;
    }
    std::string path = fs->attr_path(index);
    fs->in_task(req, [fs, req, path, fh, size, off] {
        sim::SysfsResult r = sim::sysfs_read(path);
        // A failed show leaves the text of an earlier successful read in place.
        if (r.rc < 0) {
            fs->reply([&] { fuse_reply_err(req, user_errno(r.rc)); });
            return;
        }
        {
            std::lock_guard<std::mutex> lk(fs->mu);
            auto it = fs->attr_opens.find(fh);
            // Looked up again, because a release during the show call would have made the earlier
            // iterator invalid.
            if (it != fs->attr_opens.end()) {
                it->second.shown = true;
                it->second.text = r.text;
            }
        }
        reply_slice(fs, req, r.text, size, off);
    });
}

void fs_write(fuse_req_t req, fuse_ino_t ino, const char *data, size_t size, off_t,
              fuse_file_info *fi)
{
    Impl *fs = Impl::of(req);
    // Copied because the request's buffer is not valid once this handler returns. The offset is
    // ignored: each write becomes one write or store call of its own.
    std::string text(data, size);
    uint64_t fh = fi->fh;
    if (ino == kDevice) {
        fs->in_task(req, [fs, req, text, fh] {
            std::shared_ptr<sim::File> f;
            {
                std::lock_guard<std::mutex> lk(fs->mu);
                auto it = fs->devices.find(fh);
                if (it != fs->devices.end())
                    f = it->second;
            }
            long n = f ? f->write(text.data(), text.size()) : -EBADF;
            fs->reply([&] {
                if (n < 0)
                    fuse_reply_err(req, user_errno(n));
                else
                    fuse_reply_write(req, size_t(n));
            });
        });
        return;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lk(fs->mu);
        auto it = fs->attr_opens.find(fh);
        if (it != fs->attr_opens.end())
            path = fs->attr_path(it->second.index);
    }
    // attr_path always begins with "/sys", so an empty path can only mean that the handle is
    // unknown.
    if (path.empty()) {
        fs->reply([&] { fuse_reply_err(req, EBADF); });
        return;
    }
    fs->in_task(req, [fs, req, path, text] {
        long n = sim::sysfs_write(path, text);
        fs->reply([&] {
            // A store may report more than it was given; the count sent back is limited to the
            // bytes received, as a larger one is no valid answer to a write.
            if (n < 0)
                fuse_reply_err(req, user_errno(n));
            else
                fuse_reply_write(req, std::min(size_t(n), text.size()));
        });
    });
}

void fs_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void *arg, fuse_file_info *fi,
              unsigned flags, const void *in_buf, size_t in_bufsz, size_t out_bufsz)
{
    Impl *fs = Impl::of(req);
    // 32-bit callers on a 64-bit kernel are refused, as no argument layout is converted here.
    if (ino != kDevice || (flags & FUSE_IOCTL_COMPAT)) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    uint64_t fh = fi->fh;
    // One buffer serves both directions: the input is copied in, the device call may overwrite it,
    // and out_bufsz bytes go back. A command that only returns 32 bytes starts with 32 zero bytes;
    // one that carries no data leaves the buffer empty, and its argument is then passed on as a
    // plain number.
    std::vector<char> buf(std::max(in_bufsz, out_bufsz));
    if (in_bufsz)
        std::memcpy(buf.data(), in_buf, in_bufsz);
    unsigned long value = reinterpret_cast<unsigned long>(arg);
    fs->in_task(req, [fs, req, cmd, value, fh, buf, out_bufsz]() mutable {
        std::shared_ptr<sim::File> f;
        {
            std::lock_guard<std::mutex> lk(fs->mu);
            auto it = fs->devices.find(fh);
            if (it != fs->devices.end())
                f = it->second;
        }
        long r = !f            ? -EBADF
                 : buf.empty() ? f->ioctl(cmd, value)
                               : f->ioctl(cmd, buf.data(), buf.size());
        fs->reply([&] {
            if (r < 0)
                fuse_reply_err(req, user_errno(r));
            else
                fuse_reply_ioctl(req, int(r), out_bufsz ? buf.data() : nullptr, out_bufsz);
        });
    });
}

// Sent each time a descriptor is closed, duplicates included, so the file must stay open here. The
// close happens in fs_release, which comes once the last descriptor is gone.
void fs_flush(fuse_req_t req, fuse_ino_t, fuse_file_info *)
{
    fuse_reply_err(req, 0);
}

void fs_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
{
    Impl *fs = Impl::of(req);
    uint64_t fh = fi->fh;
    if (ino != kDevice) {
        std::lock_guard<std::mutex> lk(fs->mu);
        fs->attr_opens.erase(fh);
        if (fs->alive)
            fuse_reply_err(req, 0);
        return;
    }
    fs->in_task(req, [fs, req, fh] {
        std::shared_ptr<sim::File> f;
        {
            // Taking the file out of the map under the lock decides who closes it: unmount empties
            // the same map, so the file is closed by one of the two, not both.
            std::lock_guard<std::mutex> lk(fs->mu);
            auto it = fs->devices.find(fh);
            if (it != fs->devices.end()) {
                f = it->second;
                fs->devices.erase(it);
            }
        }
        if (f)
            f->close();
        fs->reply([&] { fuse_reply_err(req, 0); });
    });
}

// Operations left null get libfuse's own answer; opening a directory, for example, succeeds
// without a handler here.
const fuse_lowlevel_ops kOps = [] {
    fuse_lowlevel_ops o = {};
    o.lookup = fs_lookup;
    o.getattr = fs_getattr;
    o.setattr = fs_setattr;
    o.readdir = fs_readdir;
    o.open = fs_open;
    o.read = fs_read;
    o.write = fs_write;
    o.ioctl = fs_ioctl;
    o.flush = fs_flush;
    o.release = fs_release;
    return o;
}();

}  // namespace

DeviceFs::DeviceFs() : impl_(std::make_unique<Impl>()) {}

// The loop thread must be joined before Impl goes, since destroying a running std::thread ends the
// program.
DeviceFs::~DeviceFs()
{
    if (impl_->se)
        unmount();
}

// On failure se is null again and why holds the reason, so mount can be retried and the destructor
// has nothing to undo. The order of attrs fixes the inode numbers for the whole mount.
bool DeviceFs::mount(const std::string &dir, const std::vector<std::string> &attrs,
                     std::string *why)
{
    Impl &fs = *impl_;
    fs.dir = dir;
    fs.attrs = attrs;
    const char *argv[] = {"vxsim", "-o", "allow_other,fsname=vxsim,subtype=vxsim"};
    // The first argument is only the program name. allow_other lets processes of other users reach
    // the files, which FUSE otherwise limits to the user who mounted.
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    fs.se = fuse_session_new(&args, &kOps, sizeof kOps, &fs);
    fuse_opt_free_args(&args);
    if (!fs.se) {
        *why = "FUSE session could not be made";
        return false;
    }
    if (fuse_session_mount(fs.se, dir.c_str()) != 0) {
        fuse_session_destroy(fs.se);
        fs.se = nullptr;
        *why = "FUSE mount at " + dir + " failed";
        return false;
    }
    // Set before the thread starts, or the first requests would go unanswered.
    fs.alive = true;
    fs.loop = std::thread([se = fs.se] { fuse_session_loop(se); });
    // Known now: the file system must not be touched while it stops.
    fs.connection = sandbox::fuse_connection(dir);
    return true;
}

// Stops replies, ends the loop, destroys the session, then clears up in the simulation. Replies
// must stop first because they use the session destroyed below; a second call finds se null and
// returns.
void DeviceFs::unmount()
{
    Impl &fs = *impl_;
    if (!fs.se)
        return;
    {
        std::lock_guard<std::mutex> lk(fs.mu);
        fs.alive = false;
    }
    // This only sets a flag, which the loop sees once its blocking read of the channel returns;
    // hence the abort that follows.
    fuse_session_exit(fs.se);
    // Aborting the connection ends every request and the loop's read, also
    // while some process still holds a file open.
    if (!sandbox::abort_fuse(fs.connection, fs.dir + "-ctl"))
        sandbox::detach(fs.dir);
    fs.loop.join();
    fuse_session_unmount(fs.se);
    fuse_session_destroy(fs.se);
    fs.se = nullptr;

    // Reads still blocked in the simulation end; open files close.
    std::vector<std::shared_ptr<sim::Task>> blocked;
    std::vector<std::shared_ptr<sim::File>> files;
    {
        // Only copies are taken under the lock. The signals and closes follow without it, because
        // a read that ends needs mu to remove its entry.
        std::lock_guard<std::mutex> lk(fs.mu);
        for (auto &r : fs.reads)
            if (r.second.task)
                blocked.push_back(r.second.task);
        for (auto &f : fs.devices)
            files.push_back(f.second);
        fs.devices.clear();
    }
    for (auto &t : blocked)
        sim::signal(t);
    sim::settle();
    for (auto &f : files)
        f->close();
}

// Counts device opens whose release has not been handled yet; open attribute files are not
// included.
int DeviceFs::open_devices() const
{
    std::lock_guard<std::mutex> lk(impl_->mu);
    return int(impl_->devices.size());
}

}  // namespace vx::appliance
