// The ELF reader that decides which files are plug-ins, over real, cut and
// corrupted libraries.
#include <elf.h>

#include <random>

#include "host/elf_symbols.h"
#include "testing.h"

namespace {

using qdhost::ElfExport;

ElfExport exportIn(const std::string& bytes) {
    return qdhost::elfExport(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "NodeLoader");
}

TEST(ElfSymbols, FindsNodeLoaderInPluginsOnly) {
    EXPECT_EQ(qdhost::elfExport(QD_TEST_PLUGIN_DIR "/qdRemapFloat.so", "NodeLoader"), ElfExport::Exported);
    EXPECT_EQ(qdhost::elfExport(QD_TEST_FIXTURE_PLUGIN_DIR "/bad/badNoLoader.so", "NodeLoader"), ElfExport::Missing);
    // A plug-in imports what it calls: an undefined symbol is no export.
    EXPECT_EQ(qdhost::elfExport(QD_TEST_PLUGIN_DIR "/qdRemapFloat.so", "AiMsgWarning"), ElfExport::Missing);
    EXPECT_EQ(qdhost::elfExport("/lib/x86_64-linux-gnu/libm.so.6", "NodeLoader"), ElfExport::Missing);
    EXPECT_EQ(qdhost::elfExport("/lib/x86_64-linux-gnu/libm.so.6", "cos"), ElfExport::Exported);  // an ifunc
    EXPECT_EQ(qdhost::elfExport(qdtest::writeTempFile("text.so", "INPUT(-lm)\n"), "NodeLoader"), ElfExport::NotShared);
    EXPECT_EQ(qdhost::elfExport("/nonexistent.so", "NodeLoader"), ElfExport::NotShared);
    EXPECT_EQ(qdhost::elfExport("/tmp", "NodeLoader"), ElfExport::NotShared);
}

// Every prefix, and copies with header fields and random bytes spoiled:
// never a crash, never an export that is not there.
TEST(ElfSymbols, CutAndCorruptFilesAreNeverRead) {
    const std::string plugin = qdtest::readFile(QD_TEST_PLUGIN_DIR "/qdRemapFloat.so");
    ASSERT_EQ(exportIn(plugin), ElfExport::Exported);
    for (size_t n = 0; n < plugin.size(); n += 1 + n / 50) {
        const ElfExport e = exportIn(plugin.substr(0, n));
        // Section headers lie at the end: any cut loses them.
        EXPECT_EQ(e, ElfExport::NotShared) << n << " bytes";
    }
    const auto header = [&](auto field, auto value) {
        std::string copy = plugin;
        Elf64_Ehdr eh;
        std::memcpy(&eh, copy.data(), sizeof eh);
        eh.*field = value;
        std::memcpy(copy.data(), &eh, sizeof eh);
        return copy;
    };
    EXPECT_EQ(exportIn(header(&Elf64_Ehdr::e_type, Elf64_Half{ET_EXEC})), ElfExport::NotShared);
    EXPECT_EQ(exportIn(header(&Elf64_Ehdr::e_shoff, Elf64_Off{~0ull - 10})), ElfExport::NotShared);
    EXPECT_EQ(exportIn(header(&Elf64_Ehdr::e_shnum, Elf64_Half{0xFFFF})), ElfExport::NotShared);
    EXPECT_EQ(exportIn(header(&Elf64_Ehdr::e_shentsize, Elf64_Half{1})), ElfExport::NotShared);
    std::string wrongClass = plugin;
    wrongClass[EI_CLASS] = ELFCLASS32;
    EXPECT_EQ(exportIn(wrongClass), ElfExport::NotShared);

    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        std::string copy = plugin;
        for (int k = 0; k < 64; ++k)
            copy[random() % copy.size()] = static_cast<char>(random());
        const ElfExport e = exportIn(copy);  // any answer but a crash; ASan checks the reads
        EXPECT_TRUE(e == ElfExport::Exported || e == ElfExport::Missing || e == ElfExport::NotShared);
    }
}

}  // namespace
