// Kobjects and sysfs: the files a module adds, read and written as a shell would.
#include "internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace simk {

namespace {

// Only compares addresses and never follows k, so a null pointer or one whose object is gone gives
// nullptr instead of a bad read. kobject_put and the file calls rely on this to recognise a
// kobject that is no longer listed.
KObj *kobj_of(const kobject *k)
{
    for (KObj *o : C().kobjs)
        if (&o->k == k)
            return o;
    return nullptr;
}

// Ends the life of o, so the caller's kobject pointer dangles afterwards. Only the directory's
// path is recorded; files still attached get no entries of their own.
void kobj_remove(KObj *o)
{
    C().sysfs_removals.push_back(o->path);
    // Children outlive their parent: they stay listed under their old full path, and only the link
    // to the deleted object is cleared.
    for (KObj *c : std::vector<KObj *>(C().kobjs))
        if (c->parent == o)
            c->parent = nullptr;
    auto &v = C().kobjs;
    v.erase(std::remove(v.begin(), v.end(), o), v.end());
    delete o;
}

// Brings a path to the form kept in KObj::path, with no leading slash: "/sys/a/b" and "/a/b" both
// become "a/b".
std::string sys_path(std::string p)
{
    if (p.rfind("/sys/", 0) == 0)
        p = p.substr(5);
    while (!p.empty() && p.front() == '/')
        p.erase(p.begin());
    return p;
}

// (kobject, attribute) of a sysfs file path
std::pair<KObj *, const attribute *> sys_find(const std::string &path_in)
{
    std::string p = sys_path(path_in);
    // The last slash splits it, since kobject paths contain slashes themselves: "a/b/c" is file
    // "c" of kobject "a/b". Without a slash there is no directory to search.
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return {nullptr, nullptr};
    std::string dir = p.substr(0, slash), file = p.substr(slash + 1);
    // Both halves of the pair are set or both are null, so callers need to test only the first.
    for (KObj *o : C().kobjs)
        if (o->path == dir)
            for (const attribute *a : o->files)
                if (file == a->name)
                    return {o, a};
    return {nullptr, nullptr};
}

}  // namespace

}  // namespace simk

using namespace simk;

namespace sim {

SysfsResult sysfs_read(const std::string &path)
{
    Api api;
    auto [o, a] = sys_find(path);
    if (!o)
        return {-ENOENT, ""};
    // Holds only because the attribute is embedded as the attr member of a kobj_attribute; one
    // registered on its own would give a wild pointer here.
    auto *ka = container_of(const_cast<attribute *>(a), struct kobj_attribute, attr);
    if (!ka->show)
        return {-EIO, ""};
    char *page = static_cast<char *>(std::aligned_alloc(PAGE_SIZE, PAGE_SIZE));
    std::memset(page, 0, PAGE_SIZE);
    kobject *kobj = &o->k;  // clang 14 captures no structured binding
    long r = user_call("sysfs show of " + path, [&] {
        ProcessCall pc("cat");
        return long(ka->show(kobj, ka, page));
    });
    // as 6.6: a full page or more means a truncated or overflowed result
    if (r >= long(PAGE_SIZE)) {
        std::string msg =
            "fill_read_buffer: " + describe_addr(reinterpret_cast<const void *>(ka->show)) +
            " returned bad count";
        log_line(LOGLEVEL_WARNING, msg + "\n", false);
        violation(msg + " " + std::to_string(r) + " for " + path +
                  " (a show gives at most PAGE_SIZE - 1)");
        // Lowered only after the message has used the real count. With 4096-byte pages, a show
        // returning 5000 is reported as 5000 and read as 4095 bytes, which keeps the copy below
        // inside the page.
        r = long(PAGE_SIZE) - 1;
    }
    // A negative result passes through as the error, with empty text.
    SysfsResult res{r, r > 0 ? std::string(page, size_t(r)) : std::string()};
    std::free(page);
    return res;
}

long sysfs_write(const std::string &path, const std::string &text)
{
    Api api;
    auto [o, a] = sys_find(path);
    if (!o)
        return -ENOENT;
    auto *ka = container_of(const_cast<attribute *>(a), struct kobj_attribute, attr);
    if (!ka->store)
        return -EIO;
    if (text.empty())
        return 0;  // an empty write never reaches store
    if (text.size() > PAGE_SIZE)
        return -E2BIG;  // a sysfs file takes one page in one write
    // the page and a terminating NUL after it
    char *page = static_cast<char *>(std::aligned_alloc(PAGE_SIZE, 2 * PAGE_SIZE));
    // One byte past the page is cleared so that a text of exactly PAGE_SIZE still ends in NUL. The
    // allocation is two pages because aligned_alloc wants a multiple of the alignment.
    std::memset(page, 0, PAGE_SIZE + 1);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): zeroed past the text above
    std::memcpy(page, text.data(), text.size());
    kobject *kobj = &o->k;  // clang 14 captures no structured binding
    long r = user_call("sysfs store of " + path, [&] {
        ProcessCall pc("echo");
        return long(ka->store(kobj, ka, page, text.size()));
    });
    std::free(page);
    // The store's own result, even if it took fewer bytes than given: the rest is not written
    // again.
    return r;
}

std::vector<std::string> sysfs_removals()
{
    return C().sysfs_removals;
}

// The mode and the error share one int, so a negative value means there is no such file.
int sysfs_mode(const std::string &path)
{
    auto [o, a] = sys_find(path);
    return o ? int(a->mode) : -ENOENT;
}

bool sysfs_exists(const std::string &path)
{
    if (sys_find(path).first)
        return true;
    std::string p = sys_path(path);
    // Not a file, so it may be a directory, which is a kobject's whole path.
    for (KObj *o : C().kobjs)
        if (o->path == p)
            return true;
    return false;
}

}  // namespace sim

extern "C" {

// ---- kobjects and sysfs ----
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
    if (should_fail("kobject_create_and_add", -ENOMEM) || !name)
        return nullptr;
    // A null or unlisted parent puts the kobject at the top level; otherwise parent "a" and name
    // "b" give "a/b".
    KObj *p = parent ? kobj_of(parent) : nullptr;
    std::string path = p ? p->path + "/" + name : std::string(name);
    for (KObj *o : C().kobjs)
        if (o->path == path) {
            log_line(LOGLEVEL_ERR, "sysfs: cannot create duplicate filename '/" + path + "'\n",
                     false);
            return nullptr;
        }
    auto *o = new KObj;
    o->name = name;
    o->path = path;
    o->parent = p;
    // Points into o->name's buffer, so that string must stay unchanged while the kobject lives.
    o->k.name = o->name.c_str();
    o->k.parent = parent;
    C().kobjs.push_back(o);
    track(Cat::Kobject, &o->k, "kobject_create_and_add " + path, module_at(VX_CALLER));
    return &o->k;
}

void kobject_put(struct kobject *kobj)
{
    record_call("kobject_put", VX_CALLER);
    if (!kobj)
        return;
    KObj *o = kobj_of(kobj);
    if (!o || o->refs <= 0) {
        violation("kobject_put: kobject released twice");
        return;
    }
    if (--o->refs == 0) {
        // Must precede kobj_remove, which frees the memory kobj points into.
        untrack(Cat::Kobject, kobj);
        kobj_remove(o);
    }
}

int sysfs_create_file(struct kobject *kobj, const struct attribute *attr)
{
    if (int err = should_fail("sysfs_create_file", -ENOMEM))
        return err;
    KObj *o = kobj_of(kobj);
    if (!o || !attr || !attr->name)
        return -EINVAL;
    for (const attribute *a : o->files)
        if (!std::strcmp(a->name, attr->name)) {
            log_line(LOGLEVEL_ERR,
                     "sysfs: cannot create duplicate filename '/" + o->path + "/" + attr->name +
                         "'\n",
                     false);
            return -EEXIST;
        }
    // The pointer is kept, not a copy: the attribute and its name must stay valid until removed,
    // as every lookup reads them.
    o->files.push_back(attr);
    return 0;
}

void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr)
{
    record_call("sysfs_remove_file", VX_CALLER);
    KObj *o = kobj_of(kobj);
    if (!o)
        return;
    auto &f = o->files;
    // Matched by address, not by name as on creation. An attribute that isn't attached leaves no
    // record and changes nothing.
    if (std::find(f.begin(), f.end(), attr) != f.end())
        C().sysfs_removals.push_back(o->path + "/" + attr->name);
    f.erase(std::remove(f.begin(), f.end(), attr), f.end());
}

int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
    for (struct attribute **a = grp->attrs; a && *a; a++) {
        int r = sysfs_create_file(kobj, *a);
        if (r) {
            // Undoes the files before the failing one: if the third fails, the first two are
            // removed, and both appear in sysfs_removals.
            for (struct attribute **b = grp->attrs; b != a; b++)
                sysfs_remove_file(kobj, *b);
            return r;
        }
    }
    return 0;
}

void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
    for (struct attribute **a = grp->attrs; a && *a; a++)
        sysfs_remove_file(kobj, *a);
}

}  // extern "C"
