// An object file's sections and symbol tables, read through libelf, which
// checks every offset, size and name against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Elf;

namespace simk {

struct ElfSymbol {
    std::string name;
    uint64_t value;
    uint64_t size;
    unsigned type;   // STT_*
    unsigned bind;   // STB_*
    unsigned shndx;  // SHN_UNDEF for an import
};

class ElfReader {
public:
    explicit ElfReader(const std::string &path);
    ~ElfReader();
    ElfReader(const ElfReader &) = delete;
    ElfReader &operator=(const ElfReader &) = delete;

    // A 64-bit ELF file whose section table lies in it.
    bool ok() const { return elf_ != nullptr; }
    // A fixed-address executable: symbols hold run-time addresses.
    bool executable() const { return executable_; }
    // The bytes of each section so named, appended to *out; false if one
    // lies outside the file.
    bool section(const char *name, std::string *out) const;
    // The symbols of each section of this type (SHT_SYMTAB, SHT_DYNSYM),
    // less the null symbol at index 0, appended to *out; false if a table
    // or one of its names lies outside the file.
    bool symbols(unsigned type, std::vector<ElfSymbol> *out) const;

private:
    int fd_ = -1;
    ::Elf *elf_ = nullptr;
    bool executable_ = false;
};

}  // namespace simk
