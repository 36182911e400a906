// The core's helpers for bad input: the nearest valid name, excerpts of
// input in messages, and the ELF reader that decides which files are
// plug-ins, over real, cut and corrupted libraries.
#include <elf.h>

#include <fstream>
#include <random>
#include <sstream>

#include "host/elf_symbols.h"
#include "host/input_text.h"
#include "host/suggest.h"
#include "testing.h"

namespace {

using qdhost::ElfExport;

TEST(Suggest, NearestNameWhenCloseEnough) {
    const std::vector<std::string> params = {"frequency", "octaves", "lacunarity", "P", "mode", "time"};
    struct Case {
        const char* typed;
        const char* expected;
    };
    const Case cases[] = {
        {"frequncy", "frequency"},    // a letter dropped
        {"freqeuncy", "frequency"},   // two swapped
        {"Octaves", "octaves"},       // case only
        {"lacunarty", "lacunarity"},
        {"tme", "time"},
        {"p", "P"},
        {"q", ""},                    // one letter off a one-letter name is no typo
        {"octopus", ""},
        {"", ""},
        {"zzzzzzzz", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qdhost::nearestName(c.typed, params), c.expected) << c.typed;
    EXPECT_EQ(qdhost::didYouMean("moed", params), " (did you mean 'mode'?)");
    EXPECT_EQ(qdhost::didYouMean("xyz", params), "");
    // A huge name is not compared at all (the distance is quadratic).
    EXPECT_EQ(qdhost::nearestName(std::string(1 << 20, 'f'), params), "");
    // The first of equally near names wins.
    EXPECT_EQ(qdhost::nearestName("abcd", {"abcx", "abcy"}), "abcx");
}

TEST(InputText, ExcerptsAreShortAndPrintable) {
    using namespace std::string_literals;
    EXPECT_EQ(qdhost::excerpt("name"), "name");
    EXPECT_EQ(qdhost::excerpt(std::string(60, 'a')), std::string(60, 'a'));
    EXPECT_EQ(qdhost::excerpt(std::string(61, 'a')), std::string(60, 'a') + "...");
    EXPECT_EQ(qdhost::excerpt("a\0b\n\x1b\x7f"s), "a\\x00b\\x0a\\x1b\\x7f");
    // A cut never splits a UTF-8 sequence: 59 ASCII then a two-byte letter.
    EXPECT_EQ(qdhost::excerpt(std::string(59, 'a') + "\xc3\xa9" + "zz"), std::string(59, 'a') + "...");
    EXPECT_EQ(qdhost::quote(std::string(100, 'x')), "'" + std::string(60, 'x') + "...'");
    EXPECT_EQ(qdhost::quotePath("/a/" + std::string(200, 'd')), "'/a/" + std::string(200, 'd') + "'");

    EXPECT_NO_THROW(qdhost::checkName("diffuse_color.1", "the name", "here"));
    try {
        qdhost::checkName("a\tb", "the channel name", "scene.json: options");
        ADD_FAILURE();
    } catch (const qdhost::InputError& e) {
        EXPECT_STREQ(e.what(), "scene.json: options: the channel name 'a\\x09b' contains a control character");
    }
}

TEST(InputText, FilesAndLinesAreBounded) {
    const std::string path = qdtest::writeTempFile("f.json", std::string(5000, ' ') + "{}");
    EXPECT_EQ(qdhost::readTextFile(path).size(), 5002u);
    try {
        qdhost::readTextFile(path, 4096);
        ADD_FAILURE();
    } catch (const qdhost::InputError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": the file is larger than 0 MiB");
    }
    // Lines: the last one may lack its newline; a blank line still counts.
    const std::string lines = qdtest::writeTempFile("l.txt", "one\n\nthree");
    std::FILE* f = std::fopen(lines.c_str(), "rb");
    qdhost::LineReader reader(f, "l.txt");
    std::string line;
    std::vector<std::pair<size_t, std::string>> got;
    while (reader.next(line)) got.emplace_back(reader.lineNumber(), line);
    std::fclose(f);
    EXPECT_EQ(got, (std::vector<std::pair<size_t, std::string>>{{1, "one"}, {2, ""}, {3, "three"}}));
}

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
