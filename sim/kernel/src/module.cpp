// insmod/rmmod: dlopen as the module loader, exports between modules,
// module reference counts.
#include "elf_reader.h"
#include "internal.h"
#include "tsan.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace simk {

// Loads simulated kernel modules with dlopen and keeps them in one load-ordered list, mods().
// insmod() checks imports against the exports of loaded modules and then the kernel's own symbols,
// maps the object, records its address ranges and runs its init routine. rmmod() refuses while
// another module or a reference holds the module; otherwise it runs the exit routine, reports
// leaks through check_gone() and unmaps through drop(). The address ranges let module_at() charge
// a call or resource to the module whose code made it. The deps and users sets mirror each other,
// so both sides change together.
struct Module {
    std::string name;
    std::string path;
    void *handle = nullptr;
    void *global_handle = nullptr;
    struct module *mod = nullptr;
    int (*init)() = nullptr;
    void (*exit)() = nullptr;
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    std::map<std::string, const void *> exports;
    std::set<std::string> gpl_only;
    std::set<Module *> deps;
    std::set<Module *> users;
};

namespace {

std::vector<Module *> &mods()
{
    static auto *v = new std::vector<Module *>;
    return *v;
}
// Set just around dlopen() in insmod(), so __vx_export_symbol() knows which module an export
// belongs to. It is null at other times, and an export made then is reported.
Module *loading = nullptr;

Module *find_mod(const std::string &name)
{
    for (Module *m : mods())
        if (m->name == name)
            return m;
    return nullptr;
}

// Undefined global symbols of a shared object, from its .dynsym, and the
// license its .modinfo names (the last one). False for a file that is no
// 64-bit ELF object or has a table outside the file.
bool undefined_symbols(const std::string &path, std::vector<std::string> *out, std::string *license)
{
    ElfReader elf(path);
    std::string modinfo;
    std::vector<ElfSymbol> syms;
    if (!elf.ok() || !elf.section(".modinfo", &modinfo) || !elf.symbols(SHT_DYNSYM, &syms))
        return false;
    // .modinfo is a run of NUL-terminated strings. With "license=GPL" at offset 0, strlen gives 11
    // and the next string starts at offset 12.
    for (size_t p = 0; p < modinfo.size(); p += std::strlen(modinfo.c_str() + p) + 1)
        if (!modinfo.compare(p, 8, "license="))
            *license = modinfo.c_str() + p + 8;
    // Weak undefined symbols are left out: they may stay unresolved without failing the load.
    for (const ElfSymbol &s : syms)
        if (s.shndx == SHN_UNDEF && s.bind == STB_GLOBAL)
            out->push_back(s.name);
    return true;
}

struct RangeQuery {
    uintptr_t base;
    std::vector<std::pair<uintptr_t, uintptr_t>> *out;
};

// Callback for dl_iterate_phdr: returning 0 moves on to the next object, and 1 ends the walk once
// the object with the wanted load address has been handled.
int collect_ranges(struct dl_phdr_info *info, size_t, void *data)
{
    auto *q = static_cast<RangeQuery *>(data);
    if (info->dlpi_addr != q->base)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const auto &ph = info->dlpi_phdr[i];
        // Ranges are half-open absolute addresses. A load address of 0x700000 with p_vaddr 0x1000
        // and p_memsz 0x500 gives 0x701000 up to but not including 0x701500. p_memsz rather than
        // the file size is used so that .bss is covered.
        if (ph.p_type == PT_LOAD)
            q->out->push_back(
                {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
    }
    return 1;
}

// Turns a path or file name into the name used as the key in mods(). "/x/my-drv.ko.so" loses its
// directory, then ".so", then ".ko", and ends as "my_drv". The size tests keep a name that is
// nothing but a suffix from becoming empty.
std::string base_name(const std::string &path)
{
    std::string n = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)
        n.resize(n.size() - 3);
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".ko") == 0)
        n.resize(n.size() - 3);
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

// Gives up both dlopen references, since the object stays mapped while either is held. m must
// still be valid here because its path, name and ranges are used after the dlclose calls.
void close_module(Module *m)
{
    if (m->global_handle)
        dlclose(m->global_handle);
    if (m->handle)
        dlclose(m->handle);
    // RTLD_NOLOAD yields a handle just when the object is still mapped. That probe takes a
    // reference of its own, which has to be closed again.
    void *still = dlopen(m->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still) {
        dlclose(still);
        violation("rmmod " + m->name +
                  ": the module's object is still mapped after unload; "
                  "its data would not be fresh on the next load");
        return;
    }
    // The next load here is a new module: nothing it does races with this one.
    for (auto [lo, hi] : m->ranges)
        race::forget(reinterpret_cast<void *>(lo), hi - lo);
}

// Resources the module did not give back, then everything of it that could still run.
void check_gone(Module *m, const std::string &when)
{
    // The object is still mapped during these steps; callers run drop() afterwards.
    module_gone_work(m);
    module_gone_sync(m);
    module_gone_drivers(m);
    check_freed_memory(false);
    // Passing true also clears the owner in the leaked records, so they hold no pointer to the
    // Module that drop() is about to delete.
    for (const std::string &what : leaks_of(m, true))
        add_leak(when + " " + m->name + ": leaked " + what);
    abandon_owned(m);
}

// Takes the module out of its exporters' users sets, which may let those exporters be unloaded,
// then out of mods(), and deletes it last because close_module() still reads it. It runs no exit
// routine and checks no leaks.
void drop(Module *m)
{
    for (Module *d : m->deps)
        d->users.erase(m);
    mods().erase(std::remove(mods().begin(), mods().end(), m), mods().end());
    close_module(m);
    delete m;
}

}  // namespace

// Finds the module whose mapped segments contain addr. A null result is what module_name_of()
// prints as "kernel".
Module *module_at(const void *addr)
{
    auto a = uintptr_t(addr);
    for (Module *m : mods())
        for (auto &r : m->ranges)
            if (a >= r.first && a < r.second)
                return m;
    if (loading)
        for (auto &r : loading->ranges)
            if (a >= r.first && a < r.second)
                return loading;
    return nullptr;
}

bool in_module(const void *addr, Module *m)
{
    auto a = uintptr_t(addr);
    for (auto &r : m->ranges)
        if (a >= r.first && a < r.second)
            return true;
    return false;
}

std::string module_name_of(Module *m)
{
    return m ? m->name : "kernel";
}

void reset_modules()
{
    // Walks a copy because drop() erases from mods().
    for (Module *m : std::vector<Module *>(mods()))
        drop(m);
}

// Unloads newest first, so that importers tend to go before the modules they import from. A
// successful rmmod() changes the vector and invalidates the iterator, so the scan restarts at the
// newest module, which also retries those that were busy before.
void unload_all_modules()
{
    for (int pass = 0; pass < 2; pass++) {
        for (auto it = mods().rbegin(); it != mods().rend();) {
            Module *m = *it;
            if (sim::rmmod(m->name) == 0)
                it = mods().rbegin();
            else
                ++it;
        }
    }
    // What refuses to go (a file still open) goes without its exit routine.
    for (Module *m : std::vector<Module *>(mods())) {
        // From here on try_module_get() refuses new references to this module.
        m->mod->state = MODULE_STATE_GOING;
        check_gone(m, "reset");
        drop(m);
    }
}

}  // namespace simk

using namespace simk;

extern "C" {

void __vx_export_symbol(const char *name, const void *addr, int gpl_only)
{
    if (!loading) {
        violation(std::string("EXPORT_SYMBOL(") + name + ") outside a module load");
        return;
    }
    // The first module to export a name keeps it, so import lookup in insmod() meets at most one
    // exporter per symbol.
    for (Module *m : mods())
        if (m->exports.count(name)) {
            violation(std::string("EXPORT_SYMBOL(") + name + "): already exported by " + m->name);
            return;
        }
    loading->exports[name] = addr;
    if (gpl_only)
        loading->gpl_only.insert(name);
}

// A null module stands for code built into the kernel, which cannot be unloaded, so the call
// succeeds without counting. A module in the COMING state can be referenced, for instance from its
// own init routine.
bool try_module_get(struct module *module)
{
    if (!module)
        return true;
    if (module->state == MODULE_STATE_GOING)
        return false;
    atomic_inc(&module->refcnt);
    return true;
}

void module_put(struct module *module)
{
    if (!module)
        return;
    // Checked before the decrement, so an extra put is reported and leaves the count at zero.
    if (atomic_read(&module->refcnt) <= 0) {
        violation(std::string("module_put(") + module->name + "): reference released twice");
        return;
    }
    atomic_dec(&module->refcnt);
}

int module_refcount(struct module *mod)
{
    return mod ? atomic_read(&mod->refcnt) : 0;
}

}  // extern "C"

namespace sim {

std::string module_path(const std::string &name)
{
    return std::string(VX_MODULE_DIR) + "/" + name + ".so";
}

// Returns 0 or a negative errno. Imports are checked from the file before dlopen(), so a refused
// module has run none of its code.
int insmod(const std::string &path_in)
{
    Api api;
    // A name without a slash is looked up in the module directory; anything with a slash is taken
    // as a path.
    std::string path = path_in.find('/') == std::string::npos ? module_path(path_in) : path_in;
    std::string name = base_name(path);
    // The comparison uses the normalised name, so "my-drv" is refused while "my_drv" is loaded.
    if (find_mod(name))
        return -EEXIST;
    std::vector<std::string> undef;
    std::string license;
    if (access(path.c_str(), R_OK) != 0 || !undefined_symbols(path, &undef, &license))
        return -ENOENT;
    // The license string has to match one of these exactly. An empty one matches none, so such a
    // module cannot import GPL-only symbols.
    static const std::set<std::string> gpl_ok = {
        "GPL",          "GPL v2",       "GPL and additional rights",
        "Dual BSD/GPL", "Dual MIT/GPL", "Dual MPL/GPL"};
    bool gpl = gpl_ok.count(license) != 0;
    if (license.empty())
        log_line(LOGLEVEL_WARNING, name + ": module license 'unspecified' taints kernel.\n", false);

    // Resolve imports the way the module loader does: exports of loaded
    // modules first, then the kernel; anything else refuses the load.
    std::set<Module *> deps;
    std::vector<std::string> missing;
    for (const std::string &sym : undef) {
        Module *exporter = nullptr;
        bool private_sym = false;
        // private_sym records that a loaded module has the symbol but does not export it. Without
        // it, such a symbol could be resolved by accident through an object opened with
        // RTLD_GLOBAL.
        for (Module *m : mods()) {
            if (m->exports.count(sym))
                exporter = m;
            else if (dlsym(m->handle, sym.c_str()))
                private_sym = true;
        }
        // With license "Proprietary" and a GPL-only export, gpl is false and the count is 1, so
        // the symbol falls through to the missing list.
        if (exporter && (gpl || !exporter->gpl_only.count(sym))) {
            deps.insert(exporter);
            continue;
        }
        if (exporter) {
            missing.push_back(sym);  // GPL-only export, module not GPL
            continue;
        }
        if (private_sym || !dlsym(RTLD_DEFAULT, sym.c_str()))
            missing.push_back(sym);
    }
    // The check waits until the loop is done so that each missing symbol gets its own log line.
    if (!missing.empty()) {
        for (const std::string &sym : missing)
            log_line(LOGLEVEL_WARNING, name + ": Unknown symbol " + sym + " (err -2)\n", false);
        return -ENOENT;
    }

    auto *m = new Module;
    m->name = name;
    m->path = path;
    m->deps = deps;
    loading = m;
    // RTLD_NOW makes unresolved functions fail here instead of at their first call. RTLD_LOCAL
    // keeps the module's symbols from later loads unless it turns out to export something.
    m->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    loading = nullptr;
    if (!m->handle) {
        std::string err = dlerror();
        std::string msg = name + ": " + err;
        auto pos = err.find("undefined symbol: ");
        // 18 is the length of "undefined symbol: ", so what follows it is the symbol. An
        // unresolved symbol returns -ENOENT, other load errors -ENOEXEC.
        if (pos != std::string::npos)
            msg = name + ": Unknown symbol " + err.substr(pos + 18) + " (err -2)";
        log_line(LOGLEVEL_WARNING, msg + "\n", false);
        delete m;
        return pos != std::string::npos ? -ENOENT : -ENOEXEC;
    }
    m->mod = static_cast<struct module *>(dlsym(m->handle, "__this_module"));
    // The module is not yet in mods() or in a users set, so closing and deleting it is enough;
    // drop() is for later failures.
    if (!m->mod) {
        log_line(LOGLEVEL_WARNING, name + ": not built with vx_kernel_module (no __this_module)\n",
                 false);
        dlclose(m->handle);
        delete m;
        return -ENOEXEC;
    }
    link_map *lm = nullptr;
    // l_addr equals the dlpi_addr that collect_ranges() compares against, which picks this object
    // out of those in the process.
    if (dlinfo(m->handle, RTLD_DI_LINKMAP, &lm) == 0 && lm) {
        RangeQuery q{lm->l_addr, &m->ranges};
        dl_iterate_phdr(collect_ranges, &q);
    }
    // Reopening a mapped object with RTLD_GLOBAL makes its symbols available to modules loaded
    // later. This second reference is closed separately in close_module().
    if (!m->exports.empty())
        m->global_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
    m->init = reinterpret_cast<int (*)()>(dlsym(m->handle, "init_module"));
    m->exit = reinterpret_cast<void (*)()>(dlsym(m->handle, "cleanup_module"));
    std::snprintf(m->mod->name, sizeof(m->mod->name), "%s", name.c_str());
    m->mod->__vx = m;
    atomic_set(&m->mod->refcnt, 0);
    m->mod->state = MODULE_STATE_COMING;
    for (Module *d : deps)
        d->users.insert(m);
    // Listed before init runs, so module_at() can already attribute what the init routine
    // allocates or calls.
    mods().push_back(m);

    int ret = 0;
    if (m->init) {
        ProcessCall pc("insmod");
        ret = m->init();
    }
    // After a failed init the exit routine is not called, as in the kernel; init must have undone
    // its own work, and what it left is reported as a leak.
    if (ret < 0) {
        m->mod->state = MODULE_STATE_GOING;
        check_gone(m, "insmod");
        drop(m);
        return ret;
    }
    // A positive result is logged but still counts as success, and insmod() returns 0.
    if (ret > 0)
        log_line(LOGLEVEL_WARNING,
                 kformat("%s: 'init_module'->init suspiciously returned %d, it should follow 0/-E "
                         "convention\n",
                         name.c_str(), ret),
                 false);
    m->mod->state = MODULE_STATE_LIVE;
    return 0;
}

int rmmod(const std::string &name_in)
{
    Api api;
    std::string name = base_name(name_in);
    Module *m = find_mod(name);
    if (!m)
        return -ENOENT;
    // Importers hold addresses inside this module and referrers may still call into it, so either
    // kind of use blocks the unload.
    if (!m->users.empty() || atomic_read(&m->mod->refcnt) > 0)
        return -EBUSY;
    // A module with an init routine but no exit routine is permanent. One with neither can be
    // unloaded.
    if (m->init && !m->exit)
        return -EBUSY;
    m->mod->state = MODULE_STATE_GOING;
    if (m->exit) {
        ProcessCall pc("rmmod");
        m->exit();
    }
    check_gone(m, "rmmod");
    drop(m);
    return 0;
}

bool module_loaded(const std::string &name)
{
    ensure_main();
    return find_mod(base_name(name)) != nullptr;
}

int module_refcount(const std::string &name)
{
    ensure_main();
    Module *m = find_mod(base_name(name));
    return m ? atomic_read(&m->mod->refcnt) : -ENOENT;
}

// Looks through the module's own handle, so symbols it did not export can be found too. The
// pointer is good until the module is unloaded.
void *module_symbol(const std::string &module, const std::string &symbol)
{
    ensure_main();
    Module *m = find_mod(base_name(module));
    return m ? dlsym(m->handle, symbol.c_str()) : nullptr;
}

}  // namespace sim
