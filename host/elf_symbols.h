// Which symbols a shared library exports, read from its ELF dynamic symbol
// table without loading it: the plug-in loader opens only libraries that
// export NodeLoader, so that no other library's initialisers run.
#pragma once

#include <cstddef>
#include <string>

namespace qdhost {

enum class ElfExport {
    Exported,   // a defined, global function of that name (or an indirect one)
    Missing,    // an ELF shared object of this machine without it (a
                // position-independent executable is one too)
    NotShared,  // not an ELF shared object of this machine, or malformed
};

// Reads `path` (a regular file of at most 256 MiB) and looks `symbol` up in the
// dynamic symbol table (.dynsym and its string table, found through the
// section headers). Every offset is checked against the file, so a
// truncated or corrupt file is NotShared, never a crash.
ElfExport elfExport(const std::string& path, const char* symbol);

// The same over a file's bytes in memory.
ElfExport elfExport(const unsigned char* data, size_t size, const char* symbol);

}  // namespace qdhost
