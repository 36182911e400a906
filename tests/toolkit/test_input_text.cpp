// The tools' helpers for bad input: the nearest valid name, excerpts of
// input in messages, and files and lines read within their limits.
#include <filesystem>

#include "toolkit/input_text.h"
#include "toolkit/suggest.h"
#include "testing.h"

namespace {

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
    // Bytes that are not UTF-8, and C1 controls, are escaped: what a message
    // holds is valid UTF-8 and shows as text on a terminal.
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},  // é € 🙂 kept
        {"a\xff" "b", "a\\xff" "b"},                    // never a UTF-8 byte
        {"\x9b" "31m", "\\x9b31m"},                      // a lone continuation byte (a C1 CSI)
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},               // U+009B, the C1 control itself
        {"\xc0\xaf", "\\xc0\\xaf"},                        // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},        // beyond U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                        // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qdhost::excerpt(c.in), c.out);
        EXPECT_EQ(qdhost::firstInvalidUtf8(qdhost::excerpt(c.in)), std::string::npos) << c.out;
    }
    EXPECT_EQ(qdhost::firstInvalidUtf8("ok \xc3\xa9 \xff"), 6u);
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
    // A file that cannot be read says why.
    for (const auto& [file, why] : {std::pair{std::string("/nonexistent/f.json"), "No such file or directory"},
                                    std::pair{std::filesystem::path(path).parent_path().string(), "it is a folder"}}) {
        try {
            qdhost::readTextFile(file);
            ADD_FAILURE() << file;
        } catch (const qdhost::InputError& e) {
            EXPECT_EQ(std::string(e.what()), file + ": cannot read the file: " + why);
        }
    }
    // A stream (a pipe) is cut at the limit too.
    std::FILE* pipe = popen("head -c 5000 /dev/zero", "r");
    ASSERT_TRUE(pipe);
    EXPECT_THROW(qdhost::readText(pipe, "the pipe", 4096), qdhost::InputError);
    pclose(pipe);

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

}  // namespace
