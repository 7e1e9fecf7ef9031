// Names of code in reports: the function an address lies in, from the
// object's full symbol table (static functions too), printed as the
// kernel's %pS prints it: "name+0xoff/0xsize [module]".
#include "elf_reader.h"
#include "internal.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>

namespace simk {
namespace {

struct Sym {
    uintptr_t start;
    uintptr_t size;
    std::string name;
};

struct SymFile {
    uintptr_t base = 0;
    bool absolute = false;  // a fixed-address executable: symbols hold run-time addresses
    std::vector<Sym> syms;  // by start
};

// Functions and objects of the file's .symtab, or of .dynsym when stripped.
SymFile read_symbols(const std::string &path)
{
    SymFile out;
    ElfReader elf(path);
    if (!elf.ok())
        return out;
    out.absolute = elf.executable();
    for (unsigned type : {unsigned(SHT_SYMTAB), unsigned(SHT_DYNSYM)}) {
        std::vector<ElfSymbol> all;
        if (!out.syms.empty() || !elf.symbols(type, &all))
            continue;  // a table outside the file names nothing
        for (const ElfSymbol &y : all)
            if ((y.type == STT_FUNC || y.type == STT_OBJECT) && y.shndx != SHN_UNDEF && y.size)
                out.syms.push_back(Sym{uintptr_t(y.value), uintptr_t(y.size), y.name});
    }
    std::sort(out.syms.begin(), out.syms.end(),
              [](const Sym &a, const Sym &b) { return a.start < b.start; });
    return out;
}

std::mutex sym_mutex;

// The symbol holding addr in the object loaded at base from path, or null;
// *off is addr's offset in it.
const Sym *symbol_at(const std::string &path, uintptr_t base, uintptr_t addr, uintptr_t *off)
{
    static auto *files = new std::map<std::string, SymFile>;
    auto it = files->find(path);
    if (it == files->end() || it->second.base != base) {  // first seen, or loaded anew
        SymFile f = read_symbols(path);
        f.base = base;
        it = files->insert_or_assign(path, std::move(f)).first;
    }
    const SymFile &f = it->second;
    uintptr_t key = f.absolute ? addr : addr - base;
    auto next = std::upper_bound(f.syms.begin(), f.syms.end(), key,
                                 [](uintptr_t k, const Sym &s) { return k < s.start; });
    if (next == f.syms.begin())
        return nullptr;
    const Sym &s = *std::prev(next);
    if (key >= s.start + s.size)
        return nullptr;
    *off = key - s.start;
    return &s;
}

}  // namespace

std::string symbol_of(const void *addr, bool with_offset)
{
    Dl_info info{};
    if (!addr || !dladdr(addr, &info) || !info.dli_fname)
        return hex(uintptr_t(addr));
    Module *m = module_at(addr);
    std::string where = m ? " [" + module_name_of(m) + "]" : "";  // built in: no module named
    std::lock_guard<std::mutex> lk(sym_mutex);
    uintptr_t off = 0;
    if (const Sym *s = symbol_at(info.dli_fname, uintptr_t(info.dli_fbase), uintptr_t(addr), &off))
        return s->name + (with_offset ? "+" + hex(off) + "/" + hex(s->size) : "") + where;
    std::string file = info.dli_fname;
    return file.substr(file.rfind('/') + 1) + "+" +
           hex(uintptr_t(addr) - uintptr_t(info.dli_fbase)) + where;
}

std::string describe_addr(const void *addr)
{
    return symbol_of(addr, true);
}

}  // namespace simk
