// Names of code in reports: the function an address lies in, from the
// object's full symbol table (static functions too), printed as the
// kernel's %pS prints it: "name+0xoff/0xsize [module]".
#include "internal.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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
SymFile read_symbols(const std::string& path)
{
    SymFile out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    struct stat st{};
    if (fstat(fd, &st) != 0 || size_t(st.st_size) < sizeof(Elf64_Ehdr)) {
        close(fd);
        return out;
    }
    size_t size = size_t(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return out;
    auto* base = static_cast<const unsigned char*>(map);
    auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_ident[EI_CLASS] == ELFCLASS64 &&
        eh->e_shoff + size_t(eh->e_shnum) * sizeof(Elf64_Shdr) <= size) {
        out.absolute = eh->e_type == ET_EXEC;
        auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
        for (unsigned type : {unsigned(SHT_SYMTAB), unsigned(SHT_DYNSYM)}) {
            for (int i = 0; i < eh->e_shnum && out.syms.empty(); i++) {
                const Elf64_Shdr& s = sh[i];
                if (s.sh_type != type || s.sh_link >= eh->e_shnum || s.sh_offset + s.sh_size > size)
                    continue;
                const Elf64_Shdr& strsec = sh[s.sh_link];
                if (strsec.sh_offset + strsec.sh_size > size)
                    continue;
                auto* syms = reinterpret_cast<const Elf64_Sym*>(base + s.sh_offset);
                const char* strtab = reinterpret_cast<const char*>(base + strsec.sh_offset);
                for (size_t k = 1; k < s.sh_size / sizeof(Elf64_Sym); k++) {
                    const Elf64_Sym& y = syms[k];
                    int t = ELF64_ST_TYPE(y.st_info);
                    if ((t != STT_FUNC && t != STT_OBJECT) || y.st_shndx == SHN_UNDEF || !y.st_size ||
                        y.st_name >= strsec.sh_size)
                        continue;
                    out.syms.push_back(Sym{uintptr_t(y.st_value), uintptr_t(y.st_size),
                                           std::string(strtab + y.st_name,
                                                       strnlen(strtab + y.st_name, strsec.sh_size - y.st_name))});
                }
            }
        }
        std::sort(out.syms.begin(), out.syms.end(), [](const Sym& a, const Sym& b) { return a.start < b.start; });
    }
    munmap(map, size);
    return out;
}

std::mutex sym_mutex;

// The symbol holding addr in the object loaded at base from path, or null;
// *off is addr's offset in it.
const Sym* symbol_at(const std::string& path, uintptr_t base, uintptr_t addr, uintptr_t* off)
{
    static auto* files = new std::map<std::string, SymFile>;
    auto it = files->find(path);
    if (it == files->end() || it->second.base != base) {  // first seen, or loaded anew
        SymFile f = read_symbols(path);
        f.base = base;
        it = files->insert_or_assign(path, std::move(f)).first;
    }
    const SymFile& f = it->second;
    uintptr_t key = f.absolute ? addr : addr - base;
    auto next = std::upper_bound(f.syms.begin(), f.syms.end(), key,
                                 [](uintptr_t k, const Sym& s) { return k < s.start; });
    if (next == f.syms.begin())
        return nullptr;
    const Sym& s = *std::prev(next);
    if (key >= s.start + s.size)
        return nullptr;
    *off = key - s.start;
    return &s;
}

}  // namespace

std::string symbol_of(const void* addr, bool with_offset)
{
    Dl_info info{};
    if (!addr || !dladdr(addr, &info) || !info.dli_fname)
        return hex(uintptr_t(addr));
    Module* m = module_at(addr);
    std::string where = m ? " [" + module_name_of(m) + "]" : "";  // built in: no module named
    std::lock_guard<std::mutex> lk(sym_mutex);
    uintptr_t off = 0;
    if (const Sym* s = symbol_at(info.dli_fname, uintptr_t(info.dli_fbase), uintptr_t(addr), &off))
        return s->name + (with_offset ? "+" + hex(off) + "/" + hex(s->size) : "") + where;
    std::string file = info.dli_fname;
    return file.substr(file.rfind('/') + 1) + "+" + hex(uintptr_t(addr) - uintptr_t(info.dli_fbase)) + where;
}

std::string describe_addr(const void* addr) { return symbol_of(addr, true); }

}  // namespace simk
