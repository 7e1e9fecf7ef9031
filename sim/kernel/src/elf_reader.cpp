/*
 * Opens an ELF file once and answers queries about its sections and symbols from the same libelf
 * handle. The constructor does the checking and leaves the handle null on failure, after which
 * each query returns false. Queries walk the section table and append to the caller's output, so a
 * query that fails midway can leave partial results there.
 */
#include "elf_reader.h"

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <cstring>

namespace simk {

ElfReader::ElfReader(const std::string &path)
{
    // libelf must be told the version before any other call; the static makes that happen once per
    // process.
    static const bool version_ok = elf_version(EV_CURRENT) != EV_NONE;
    if (!version_ok)
        return;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
    // libelf reads a section table that does not fit in the file as none.
    GElf_Ehdr eh;
    size_t shnum = 0, shstrndx = 0;
    // A rejected file ends with elf_ null, while the descriptor stays open until the destructor
    // closes it.
    if (elf_ && elf_kind(elf_) == ELF_K_ELF && gelf_getclass(elf_) == ELFCLASS64 &&
        gelf_getehdr(elf_, &eh) && elf_getshdrnum(elf_, &shnum) == 0 && shnum > 0 &&
        elf_getshdrstrndx(elf_, &shstrndx) == 0) {
        executable_ = eh.e_type == ET_EXEC;
        return;
    }
    if (elf_)
        elf_end(elf_);
    elf_ = nullptr;
}

ElfReader::~ElfReader()
{
    if (elf_)
        elf_end(elf_);
    if (fd_ >= 0)
        close(fd_);
}

bool ElfReader::section(const char *name, std::string *out) const
{
    size_t shstrndx = 0;
    if (!elf_ || elf_getshdrstrndx(elf_, &shstrndx) != 0)
        return false;
    for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf_, scn));) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh))
            return false;
        const char *n = elf_strptr(elf_, shstrndx, sh.sh_name);
        if (!n || std::strcmp(n, name) != 0)
            continue;
        Elf_Data *d = elf_getdata(scn, nullptr);
        if (!d)
            return false;
        if (d->d_buf)  // SHT_NOBITS: no bytes in the file
            out->append(static_cast<const char *>(d->d_buf), d->d_size);
    }
    // Finding no section of that name also gives true, with *out unchanged.
    return true;
}

bool ElfReader::symbols(unsigned type, std::vector<ElfSymbol> *out) const
{
    if (!elf_)
        return false;
    for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf_, scn));) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh))
            return false;
        if (sh.sh_type != type)
            continue;
        Elf_Data *d = elf_getdata(scn, nullptr);
        if (!d || !sh.sh_entsize)
            return false;
        // A table of 72 bytes with 24-byte entries has 3 entries, of which 1 and 2 are read.
        size_t n = sh.sh_size / sh.sh_entsize;
        for (size_t k = 1; k < n; k++) {
            GElf_Sym y;
            if (!gelf_getsym(d, int(k), &y))
                return false;
            // For a symbol table, sh_link is the index of the string section that holds its names.
            const char *name = elf_strptr(elf_, sh.sh_link, y.st_name);
            if (!name)
                return false;
            out->push_back(ElfSymbol{name, y.st_value, y.st_size, unsigned(GELF_ST_TYPE(y.st_info)),
                                     unsigned(GELF_ST_BIND(y.st_info)), y.st_shndx});
        }
    }
    return true;
}

}  // namespace simk
