/*
 * Decides from a library's bytes whether it exports a given function. The path overload reads the
 * file into memory and hands the bytes to the other overload, which checks the ELF header, walks
 * the section headers to the dynamic symbol table and compares names there. Section offsets and
 * sizes come from the file itself, so fits tests a range before read copies from it. A file that
 * can't be opened, or whose headers don't check out, ends as NotShared.
 */
#include "elf_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qdhost {

namespace {

// Larger files are no plug-in.
constexpr uint64_t kLargestRead = uint64_t(256) << 20;

#if UINTPTR_MAX > 0xFFFFFFFFu
// A process can load only libraries of its own word size and byte order, so the file's header is
// compared with these constants.
constexpr unsigned char kClass = ELFCLASS64;
using Ehdr = Elf64_Ehdr;
using Shdr = Elf64_Shdr;
using Sym = Elf64_Sym;
inline unsigned char symType(unsigned char info) { return ELF64_ST_TYPE(info); }
inline unsigned char symBind(unsigned char info) { return ELF64_ST_BIND(info); }
#else
constexpr unsigned char kClass = ELFCLASS32;
using Ehdr = Elf32_Ehdr;
using Shdr = Elf32_Shdr;
using Sym = Elf32_Sym;
inline unsigned char symType(unsigned char info) { return ELF32_ST_TYPE(info); }
inline unsigned char symBind(unsigned char info) { return ELF32_ST_BIND(info); }
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

// [offset, offset + count * size) inside a file of `total` bytes.
bool fits(uint64_t offset, uint64_t count, uint64_t size, uint64_t total) {
    if (offset > total || size == 0) return count == 0 && offset <= total;
    // Dividing the room left avoids the overflow that offset + count * size could have: with
    // offset 64, size 64 and total 200, 136 / 64 leaves room for 2 entries, so a count of 3 is
    // refused.
    return count <= (total - offset) / size;
}

// Copies T out with memcpy, as an offset in the file need not be aligned for T. The caller must
// have checked the range.
template <class T>
T read(const unsigned char* data, uint64_t offset) {
    T v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

}  // namespace

ElfExport elfExport(const unsigned char* data, size_t size, const char* symbol) {
    if (!data || size < sizeof(Ehdr) || std::memcmp(data, ELFMAG, SELFMAG) != 0) return ElfExport::NotShared;
    const auto eh = read<Ehdr>(data, 0);
    if (eh.e_ident[EI_CLASS] != kClass || eh.e_ident[EI_DATA] != kData || eh.e_type != ET_DYN)
        return ElfExport::NotShared;
    if (eh.e_shentsize != sizeof(Shdr) || !fits(eh.e_shoff, eh.e_shnum, sizeof(Shdr), size))
        return ElfExport::NotShared;
    const size_t nameLength = std::strlen(symbol);
    bool sawTable = false;
    for (unsigned k = 0; k < eh.e_shnum; ++k) {
        const auto sh = read<Shdr>(data, eh.e_shoff + uint64_t(k) * sizeof(Shdr));
        if (sh.sh_type != SHT_DYNSYM) continue;
        if (sh.sh_entsize != sizeof(Sym) || sh.sh_link >= eh.e_shnum) return ElfExport::NotShared;
        const auto strings = read<Shdr>(data, eh.e_shoff + uint64_t(sh.sh_link) * sizeof(Shdr));
        if (strings.sh_type != SHT_STRTAB || !fits(sh.sh_offset, sh.sh_size / sizeof(Sym), sizeof(Sym), size) ||
            !fits(strings.sh_offset, strings.sh_size, 1, size))
            return ElfExport::NotShared;
        sawTable = true;
        const uint64_t count = sh.sh_size / sizeof(Sym);
        for (uint64_t i = 0; i < count; ++i) {
            const auto sym = read<Sym>(data, sh.sh_offset + i * sizeof(Sym));
            // The name, with its terminating NUL, must lie inside the string table.
            if (sym.st_name >= strings.sh_size || strings.sh_size - sym.st_name < nameLength + 1) continue;
            const auto* name = reinterpret_cast<const char*>(data + strings.sh_offset + sym.st_name);
            // Comparing the NUL too makes the match exact: a symbol that merely starts with the
            // wanted name differs in that byte.
            if (std::memcmp(name, symbol, nameLength + 1) != 0) continue;
            const unsigned char bind = symBind(sym.st_info);
            const unsigned char type = symType(sym.st_info);
            // SHN_UNDEF marks a symbol the library imports. An entry that fails this test doesn't
            // end the search.
            if (sym.st_shndx != SHN_UNDEF && (type == STT_FUNC || type == STT_GNU_IFUNC) &&
                (bind == STB_GLOBAL || bind == STB_WEAK))
                return ElfExport::Exported;
        }
    }
    return sawTable ? ElfExport::Missing : ElfExport::NotShared;
}

ElfExport elfExport(const std::string& path, const char* symbol) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ElfExport::NotShared;
    struct stat st{};
    std::vector<unsigned char> bytes;
    // Read into memory rather than mapped: a file cut short meanwhile cannot
    // fault.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= kLargestRead) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            // The :: is needed, or the template above would hide the POSIX call.
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // Keep only what arrived, so that the checks run against bytes of the file and not the
        // zero fill.
        bytes.resize(got);
    }
    close(fd);
    return elfExport(bytes.data(), bytes.size(), symbol);
}

}  // namespace qdhost
