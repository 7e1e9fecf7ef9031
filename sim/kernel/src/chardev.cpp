// Character devices and their files.
#include "internal.h"
#include "tsan.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace simk {

// Emulates character devices from registration to file access: a driver registers numbers, a cdev,
// a class and a device, and a test opens the device by name and reaches the driver's operations
// through sim::File. dev_open goes from the name to the device number, and from there to the cdev
// whose range covers it. The file holds a module reference from then until release_file. All
// records sit in the lists of C(), including open files, so close_all_files can release a file
// while its File object lives on; File methods therefore check the released flag before they enter
// the driver.
ChardevState &C()
{
    static auto *c = new ChardevState;
    return *c;
}

namespace {

// Ranges are half open: a cdev added at minor 0 with count 2 covers minors 0 and 1. Returns null
// when no cdev covers the number.
cdev *cdev_for(__kernel_dev_t devt)
{
    for (auto &[first, c] : C().cdevs)
        if (devt >= first && devt < first + c->count)
            return c;
    return nullptr;
}

// What a file without a poll operation reports, as the kernel's vfs_poll.
constexpr unsigned int kDefaultPollMask = EPOLLIN | EPOLLOUT | EPOLLRDNORM | EPOLLWRNORM;

// The poll(2) of one file: every queue the driver hands to poll_wait gets a
// waiter of the polling context, so a wake-up on any of them ends the wait.
struct PollTable {
    poll_table pt{};  // first: the driver's callback finds the table from it
    Ctx *ctx;
    std::vector<std::unique_ptr<__vx_waiter>> entries;

    PollTable(Ctx *c, unsigned int key) : ctx(c)
    {
        pt._qproc = record;
        pt._key = key;
    }
    PollTable(const PollTable &) = delete;
    PollTable &operator=(const PollTable &) = delete;

    // Called through poll_wait for each queue the driver names. The cast holds only while pt stays
    // the first member of PollTable.
    static void record(file *f, wait_queue_head *wq, poll_table *p)
    {
        (void)f;
        auto *t = reinterpret_cast<PollTable *>(p);
        // A queue head that is still all zeroes has no links yet, and adding to it would follow a
        // null pointer.
        if (!wq->head.next)
            INIT_LIST_HEAD(&wq->head);
        auto w = std::make_unique<__vx_waiter>();
        w->ctx = t->ctx;
        w->state = TASK_INTERRUPTIBLE;
        // The largest value means no deadline on the waiter itself; the time-out is given to
        // sleep_ctx instead.
        w->deadline_ns = u64(-1);
        list_add_tail(&w->entry, &wq->head);
        // The queue links the waiter by address. Each one is a separate heap object, so growth of
        // the vector does not move it.
        t->entries.push_back(std::move(w));
    }

    // A wake-up between the driver's poll and the sleep must not be lost.
    void rearm()
    {
        for (auto &w : entries)
            w->woken = 0;
    }
    bool woken()
    {
        for (auto &w : entries)
            if (w->woken)
                return true;
        return false;
    }

    // Has to run before the table goes away, or the driver's queues would keep links to freed
    // waiters.
    void release()
    {
        for (auto &w : entries)
            list_del_init(&w->entry);
        entries.clear();
    }
};

}  // namespace

void init_chardev()
{
    auto *k = new KObj;
    k->name = k->path = "kernel";
    k->k.name = k->name.c_str();
    C().kobjs.push_back(k);
    C().kernel = k;
    kernel_kobj = &k->k;
    firmware_kobj = nullptr;
}

void reset_chardev()
{
    ChardevState &c = C();
    c.regions.clear();
    // alloc_chrdev_region counts down from here: the first region gets major 240, the next 239.
    c.next_major = 240;
    c.cdevs.clear();
    for (ClassRec *r : c.classes)
        delete r;
    c.classes.clear();
    for (ClassDev *d : c.devs) {
        d->dev.__vx = nullptr;
        delete d;
    }
    c.devs.clear();
    for (KObj *o : c.kobjs)
        delete o;
    c.kobjs.clear();
    c.kernel = nullptr;
    kernel_kobj = nullptr;
    // Drops only the pointers; the Impl of an opened file is deleted by File::close.
    c.files.clear();
    c.sysfs_removals.clear();
}

void module_gone_chardev(Module *m)
{
    for (auto it = C().cdevs.begin(); it != C().cdevs.end();) {
        // The cdev's own address is tested first, so ops is not read from a cdev that lies inside
        // the departing module. Either pointer left in the map would dangle.
        if (in_module(it->second, m) || (it->second->ops && in_module(it->second->ops, m)))
            it = C().cdevs.erase(it);
        else
            ++it;
    }
    for (KObj *o : C().kobjs) {
        auto &f = o->files;
        f.erase(
            std::remove_if(f.begin(), f.end(), [m](const attribute *a) { return in_module(a, m); }),
            f.end());
    }
}

}  // namespace simk

using namespace simk;

// ---- files of character devices ----
struct sim::File::Impl {
    file f{};
    inode ino{};
    const file_operations *fops = nullptr;
    module *owner = nullptr;
    // Set by release_file, which can run before File::close when all files are closed at once.
    bool released = false;
    std::string name;
};

namespace simk {

int release_file(sim::File::Impl *impl)
{
    int r = 0;
    // Marked and unlisted before the driver's release runs, so the file is not released a second
    // time.
    impl->released = true;
    auto &v = C().files;
    v.erase(std::remove(v.begin(), v.end(), impl), v.end());
    if (impl->fops && impl->fops->release) {
        ProcessCall pc("close");
        r = impl->fops->release(&impl->ino, &impl->f);
    }
    // Dropped only after release has returned, because that code belongs to the module.
    module_put(impl->owner);
    end_syscall();
    return r;
}

// A process that ends closes its files: the test's open files go at reset.
void close_all_files()
{
    // Walks a copy, since release_file erases entries from the list itself.
    for (sim::File::Impl *impl : std::vector<sim::File::Impl *>(C().files))
        release_file(impl);
}

}  // namespace simk

namespace sim {

std::shared_ptr<File> dev_open(const std::string &path, int flags, int *err)
{
    Api api;
    auto fail = [err](int e) -> std::shared_ptr<File> {
        if (err)
            *err = e;
        return nullptr;
    };
    // "/dev/foo" and "foo" name the same device.
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    ClassDev *cd = nullptr;
    for (ClassDev *d : C().devs)
        if (d->name == name)
            cd = d;
    if (!cd)
        return fail(-ENOENT);
    // -ENXIO means the device node exists but no cdev covers its number, for example after
    // cdev_del without device_destroy.
    cdev *c = cdev_for(cd->dev.devt);
    if (!c)
        return fail(-ENXIO);
    auto *impl = new File::Impl;
    impl->fops = c->ops;
    impl->name = "/dev/" + name;
    impl->owner = c->ops ? c->ops->owner : nullptr;
    // Taken before open is called, so the module counts as in use for as long as the file is open.
    if (!try_module_get(impl->owner)) {
        delete impl;
        return fail(-ENODEV);
    }
    impl->ino.i_rdev = cd->dev.devt;
    impl->ino.i_cdev = c;
    impl->f.f_op = c->ops;
    impl->f.f_flags = unsigned(flags);
    // The access mode is a value to compare, not a set of bits to test: O_RDONLY is 0.
    int acc = flags & O_ACCMODE;
    impl->f.f_mode = FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE |
                     (acc == O_RDONLY || acc == O_RDWR ? FMODE_READ : 0) |
                     (acc == O_WRONLY || acc == O_RDWR ? FMODE_WRITE : 0);
    impl->f.f_inode = &impl->ino;
    int r = int(user_call("open of " + impl->name, [impl] {
        ProcessCall pc("open");
        return impl->fops && impl->fops->open ? impl->fops->open(&impl->ino, &impl->f) : 0;
    }));
    // A failed open gets no release call; only the module reference is given back.
    if (r) {
        module_put(impl->owner);
        delete impl;
        return fail(r);
    }
    if (err)
        *err = 0;
    C().files.push_back(impl);
    return std::make_shared<File>(impl);
}

bool dev_exists(const std::string &path)
{
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path;
    for (ClassDev *d : C().devs)
        if (d->name == name)
            return true;
    return false;
}

// open_ is tested first because impl_ is null after close(). A file not opened for reading gives
// -EBADF, a driver without a read operation -EINVAL.
long File::read(void *buf, size_t n)
{
    Api api;
    if (!open_ || impl_->released)
        return -EBADF;
    if (!impl_->fops || !impl_->fops->read)
        return -EINVAL;
    if (!(impl_->f.f_mode & FMODE_READ))
        return -EBADF;
    // Makes buf known as user memory of n bytes for the duration of this call.
    UserRange ur(buf, n);
    return user_call("read of " + impl_->name, [&] {
        return impl_->fops->read(&impl_->f, static_cast<char *>(buf), n, &impl_->f.f_pos);
    });
}

long File::write(const void *buf, size_t n)
{
    Api api;
    if (!open_ || impl_->released)
        return -EBADF;
    if (!impl_->fops || !impl_->fops->write)
        return -EINVAL;
    if (!(impl_->f.f_mode & FMODE_WRITE))
        return -EBADF;
    UserRange ur(buf, n);
    return user_call("write of " + impl_->name, [&] {
        // The position is the same f_pos that read uses, so both move one file offset if the
        // driver updates it.
        return impl_->fops->write(&impl_->f, static_cast<const char *>(buf), n, &impl_->f.f_pos);
    });
}

// arg is passed on as a bare number; an argument that points to user memory needs the overload
// with a length. The open mode is not checked here.
long File::ioctl(unsigned int cmd, unsigned long arg)
{
    Api api;
    if (!open_ || impl_->released)
        return -EBADF;
    if (!impl_->fops || !impl_->fops->unlocked_ioctl)
        return -ENOTTY;
    long r = user_call("ioctl of " + impl_->name,
                       [&] { return impl_->fops->unlocked_ioctl(&impl_->f, cmd, arg); });
    // -ENOIOCTLCMD is internal to the kernel; user space sees -ENOTTY for an unknown command.
    return r == -ENOIOCTLCMD ? -ENOTTY : r;
}

long File::ioctl(unsigned int cmd, void *arg, size_t len)
{
    Api api;
    // Has to live until the inner ioctl returns, as the driver copies from or to arg during that
    // call.
    UserRange ur(arg, len);
    return ioctl(cmd, reinterpret_cast<unsigned long>(arg));
}

unsigned int File::poll()
{
    Api api;
    if (!open_ || impl_->released)
        return EPOLLERR;
    if (!impl_->fops || !impl_->fops->poll)
        return kDefaultPollMask;
    // With no callback in the table, poll_wait registers nothing, so this call leaves no waiter
    // behind.
    poll_table pt{};
    unsigned int r = impl_->fops->poll(&impl_->f, &pt);
    end_syscall();
    return r;
}

int File::poll(unsigned int events, int64_t timeout_ns)
{
    Api api;
    if (!open_ || impl_->released)
        return -EBADF;
    unsigned int filter = events | EPOLLERR | EPOLLHUP;
    // Without a poll operation the file counts as readable and writable. If neither was asked for,
    // the loop below waits for the time-out or a signal.
    if (!impl_->fops || !impl_->fops->poll) {
        if (kDefaultPollMask & filter)
            return int(kDefaultPollMask & filter);
    }
    PollTable pt(cur_exec()->ctx, filter);
    // Turned into an absolute time once, so repeated wake-ups do not stretch the wait: 2 ms asked
    // for at 5 ms ends at 7 ms. -1 stands for no limit.
    int64_t deadline = timeout_ns < 0 ? -1 : now() + timeout_ns;
    int ret = 0;
    // Each pass clears the wake flags, asks the driver and only then sleeps. A time-out leads to
    // one more pass, so an event that arrives right at the deadline is still returned.
    for (bool timed_out = false;;) {
        pt.rearm();
        unsigned int mask = impl_->fops && impl_->fops->poll ? impl_->fops->poll(&impl_->f, &pt.pt)
                                                             : kDefaultPollMask;
        pt.pt._qproc = nullptr;  // queues are taken on the first pass only
        if ((ret = int(mask & filter)) || timed_out)
            break;
        // Comes after the mask test, so events that are ready win over a pending signal.
        if (pt.ctx->sigpending) {
            ret = -EINTR;  // -ERESTARTNOHAND: a caught signal ends poll, SA_RESTART or not
            break;
        }
        if (pt.entries.empty() && impl_->fops && impl_->fops->poll && timeout_ns) {
            violation("poll of " + impl_->name + " by " +
                      describe_addr(reinterpret_cast<const void *>(impl_->fops->poll)) +
                      " handed no wait queue to poll_wait: only a time-out "
                      "or a signal ends this wait");
            if (timeout_ns < 0) {
                ret = -EINTR;  // nothing could end it
                break;
            }
        }
        // Skips the sleep if a queue was woken since rearm. A sleep that ends by wake-up or signal
        // just starts another pass, which finds out why.
        if (!pt.woken() && sleep_ctx(deadline, true, "poll") == kTimeout)
            timed_out = true;
    }
    pt.release();
    end_syscall();
    return ret;
}

int64_t File::llseek(int64_t offset, int whence)
{
    Api api;
    if (!open_ || impl_->released)
        return -EBADF;
    // nonseekable_open clears FMODE_LSEEK, which is how a driver gets -ESPIPE here.
    if (!(impl_->f.f_mode & FMODE_LSEEK) || !impl_->fops || !impl_->fops->llseek)
        return -ESPIPE;
    return impl_->fops->llseek(&impl_->f, offset, whence);
}

int File::close()
{
    Api api;
    if (!open_)
        return -EBADF;
    open_ = false;
    // A file already released by close_all_files does not reach the driver again and closes with
    // 0.
    int r = impl_->released ? 0 : release_file(impl_);
    delete impl_;
    impl_ = nullptr;
    return r;
}

File::~File()
{
    if (open_)
        close();
}

}  // namespace sim

extern "C" {

struct kobject *kernel_kobj;
struct kobject *firmware_kobj;

// ---- character device regions and cdevs ----
int alloc_chrdev_region(__kernel_dev_t *dev, unsigned int baseminor, unsigned int count,
                        const char *name)
{
    if (int err = should_fail("alloc_chrdev_region", -EBUSY))
        return err;
    unsigned int major = C().next_major--;
    C().regions.push_back(ChrRegion{major, baseminor, count, name ? name : ""});
    *dev = MKDEV(major, baseminor);
    // The major number itself serves as the tracking key, and unregister_chrdev_region rebuilds it
    // from the device number. Majors are not handed out again before a reset, so the key stays
    // unique.
    track(Cat::ChrRegion, reinterpret_cast<const void *>(uintptr_t(major)),
          std::string("alloc_chrdev_region ") + (name ? name : "") + " (major " +
              std::to_string(major) + ")",
          module_at(VX_CALLER));
    return 0;
}

void unregister_chrdev_region(__kernel_dev_t from, unsigned int count)
{
    (void)count;
    auto &v = C().regions;
    auto it = std::find_if(v.begin(), v.end(),
                           [from](const ChrRegion &r) { return r.major == MAJOR(from); });
    if (it == v.end()) {
        violation("unregister_chrdev_region(" + std::to_string(MAJOR(from)) +
                  "): region not registered (released twice?)");
        return;
    }
    v.erase(it);
    untrack(Cat::ChrRegion, reinterpret_cast<const void *>(uintptr_t(MAJOR(from))));
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
    // Wipes the whole structure, so fields a driver sets itself must be set after cdev_init.
    std::memset(cdev, 0, sizeof(*cdev));
    INIT_LIST_HEAD(&cdev->list);
    cdev->ops = fops;
}

int cdev_add(struct cdev *p, __kernel_dev_t dev, unsigned int count)
{
    if (int err = should_fail("cdev_add", -EBUSY))
        return err;
    // With minors 0 to 3 taken by one cdev, adding another at minor 2 gives -EBUSY.
    if (cdev_for(dev))
        return -EBUSY;
    p->dev = dev;
    p->count = count;
    // From here on dev_open can reach the driver if a device with this number exists, so its open
    // must be ready before cdev_add.
    C().cdevs[dev] = p;
    track(Cat::Cdev, p, "cdev_add " + std::to_string(MAJOR(dev)) + ":" + std::to_string(MINOR(dev)),
          module_at(VX_CALLER));
    return 0;
}

// Reads p->dev, so the cdev's memory must still be valid. Files already open keep their operations
// and are not closed.
void cdev_del(struct cdev *p)
{
    auto it = C().cdevs.find(p->dev);
    if (it == C().cdevs.end() || it->second != p) {
        violation("cdev_del: cdev not added (deleted twice?)");
        return;
    }
    C().cdevs.erase(it);
    untrack(Cat::Cdev, p);
}

struct __vx_class *class_create(const char *name)
{
    if (int err = should_fail("class_create", -ENOMEM))
        return static_cast<__vx_class *>(ERR_PTR(err));
    for (ClassRec *r : C().classes)
        if (r->name == name)
            return static_cast<__vx_class *>(ERR_PTR(-EEXIST));
    auto *r = new ClassRec;
    r->name = name;
    r->cls.name = r->name.c_str();
    r->cls.__vx = r;
    C().classes.push_back(r);
    track(Cat::Class, &r->cls, std::string("class_create ") + name, module_at(VX_CALLER));
    return &r->cls;
}

void class_destroy(const struct __vx_class *cls)
{
    if (IS_ERR_OR_NULL(cls))
        return;
    auto &v = C().classes;
    auto it = std::find_if(v.begin(), v.end(), [cls](ClassRec *r) { return &r->cls == cls; });
    if (it == v.end()) {
        violation("class_destroy: class destroyed twice");
        return;
    }
    // Devices have to be destroyed before their class. Those left are reported by name, and the
    // class is deleted all the same.
    for (ClassDev *d : C().devs)
        if (d->cls == cls)
            violation("class_destroy(" + (*it)->name + "): device " + d->name + " still exists");
    untrack(Cat::Class, cls);
    delete *it;
    v.erase(it);
}

struct device *device_create(const struct __vx_class *cls, struct device *parent,
                             __kernel_dev_t devt, void *drvdata, const char *fmt, ...)
{
    if (int err = should_fail("device_create", -ENOMEM))
        return static_cast<device *>(ERR_PTR(err));
    if (IS_ERR_OR_NULL(cls))
        return static_cast<device *>(ERR_PTR(-EINVAL));
    va_list ap;
    va_start(ap, fmt);
    std::string name = kvformat(fmt, ap);
    va_end(ap);
    // Names must be unique across all classes, because dev_open looks a device up by name alone.
    for (ClassDev *d : C().devs)
        if (d->name == name)
            return static_cast<device *>(ERR_PTR(-EEXIST));
    auto *d = new ClassDev;
    d->cls = cls;
    d->name = name;
    d->dev.parent = parent;
    d->dev.devt = devt;
    d->dev.driver_data = drvdata;
    d->dev.class_ = cls;
    C().devs.push_back(d);
    dev_register(&d->dev, Bus::Class, name, false);
    track(Cat::Device, &d->dev, "device_create " + name, module_at(VX_CALLER));
    return &d->dev;
}

// Class and number must both match; when nothing does, the call returns without a report.
void device_destroy(const struct __vx_class *cls, __kernel_dev_t devt)
{
    auto &v = C().devs;
    auto it = std::find_if(v.begin(), v.end(), [cls, devt](ClassDev *d) {
        return d->cls == cls && d->dev.devt == devt;
    });
    if (it == v.end())
        return;
    dev_unregister(&(*it)->dev);
    untrack(Cat::Device, &(*it)->dev);
    delete *it;
    v.erase(it);
}

// ---- files ----
__kernel_loff_t no_llseek(struct file *file, __kernel_loff_t offset, int whence)
{
    (void)file;
    (void)offset;
    (void)whence;
    return -ESPIPE;
}

int nonseekable_open(struct inode *inode, struct file *filp)
{
    (void)inode;
    // Takes back the seek and positioned-access bits that dev_open sets on every file. The result
    // is always 0, so a driver's open can return it directly.
    filp->f_mode &= ~(FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE);
    return 0;
}

}  // extern "C"
