// Text from outside in messages: whatever a file holds (a value of 50 MB,
// terminal escape sequences, bytes that are not UTF-8), every loader's
// message is one short line of valid UTF-8 with no control character, and
// names the file and, where there is one, the line.
#include "testing.h"

namespace {

using qdtest::runTool;

std::string mtlx(const std::string& node) {
    return "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n  <nodegraph name=\"g\">\n    " + node +
           "\n    <output name=\"out\" type=\"float\" nodename=\"a\" />\n  </nodegraph>\n</materialx>\n";
}

// Name, type and value go into the attributes unescaped, so callers pass them as XML source:
// "&#27;" reaches the loader as the ESC character, and a raw 0xe9 byte stays as it is.
std::string remapInput(const std::string& name, const std::string& type, const std::string& value) {
    return mtlx("<qdRemapFloat name=\"a\" type=\"float\"><input name=\"" + name + "\" type=\"" + type +
                "\" value=\"" + value + "\" /></qdRemapFloat>");
}

bool validUtf8WithoutControls(const std::string& line) {
    if (qdhost::firstInvalidUtf8(line) != std::string::npos) return false;
    for (const char c : line)
        if (qdhost::isControlCharacter(static_cast<unsigned char>(c))) return false;
    // U+009B, the one-character form of ESC [, is the two bytes C2 9B in UTF-8, so it is looked
    // for as a pair.
    return line.find("\xc2\x9b") == std::string::npos;
}

TEST(HostileText, EveryLoadersMessageIsOneShortPrintableLineNamingTheFile) {
    const std::string huge(50 << 20, 'x');
    const std::string escapes = "&#27;[2J&#27;]0;owned&#7;";  // clear the screen, set the title, ring
    struct Case {
        const char* what;
        std::string name, text;
        // Only a prefix: the oversized cases stop after ten repeated letters, which leaves open
        // where the loader cuts the value.
        std::string at;  // what the message starts with after the tool's name and the file
    };
    // Byte positions count from 1: in "caf\xe9" the bad byte is at 4. The JSON case reports column
    // 15, the closing quote after that byte (column 14), because 0xe9 opens a longer sequence and
    // the quote cannot continue it.
    const Case cases[] = {
        {"a MaterialX value of 50 MB", "huge.mtlx", remapInput("input", "float", huge),
         ":4: input 'input' of 'a': value 'xxxxxxxxxx"},
        {"a MaterialX value of terminal escapes", "escapes.mtlx", remapInput("input", "float", escapes),
         ":4: input 'input' of 'a': value '\\x1b[2J\\x1b]0;owned\\x07': expects a number"},
        {"a MaterialX input name of escapes", "name.mtlx", remapInput(escapes, "float", "1"),
         ":4: input '\\x1b[2J\\x1b]0;owned\\x07' of 'a': qdRemapFloat has no such input"},
        {"a MaterialX element of 1 MB", "element.mtlx", mtlx("<" + std::string(1 << 20, 'q') + " name=\"a\" />"),
         ":4: <qqqqqqqqqq"},
        {"a MaterialX value that is not UTF-8", "latin1.mtlx", remapInput("input", "float", "caf\xe9"),
         ":4: <input> 'input': attribute 'value' is not UTF-8 (byte 0xe9 at 4)"},
        {"a MaterialX string that is not UTF-8", "string.mtlx",
         mtlx("<qdsImage name=\"a\" type=\"color3\"><input name=\"filename\" type=\"string\" value=\"\xff.png\" />"
              "</qdsImage>"),
         ":4: <input> 'filename': attribute 'value' is not UTF-8 (byte 0xff at 1)"},
        {"a JSON string that is not UTF-8", "latin1.json", "{\"nodes\": [\n{\"name\": \"caf\xe9\", \"type\": \"qdRemapFloat\"}]}",
         ": parse error at line 2, column 15: syntax error while parsing value - invalid string: ill-formed UTF-8 "
         "byte; last read: '\"caf\\xe9"},
        {"a JSON link to a node named in 1 MB", "link.json",
         "{\"nodes\": [{\"name\": \"a\", \"type\": \"qdRemapFloat\", \"params\": {\"input\": {\"link\": \"" +
             std::string(1 << 20, 'n') + "\"}}}]}",
         ": node 'a', parameter 'input': link to missing node 'nnnnnnnnnn"},
    };
    for (const Case& c : cases) {
        const std::string file = qdtest::writeTempFile(c.name, c.text);
        for (const char* tool : {"qdshade", "qdinfo"}) {
            // Both tools must read the file first. The conversion target takes the other format's
            // extension, so "link.json" would become "link.json.mtlx".
            const auto run = std::string(tool) == "qdshade"
                                 ? runTool("qdshade", {file}, "{}\n")
                                 : runTool("qdinfo", {"--convert", file, file + (c.name.find(".json") != std::string::npos ? ".mtlx" : ".json")});
            const std::string what = std::string(c.what) + " through " + tool;
            EXPECT_EQ(run.status, 2) << what;
            // Stops the test here, because size() - 1 would wrap and back() is undefined on an
            // empty string.
            ASSERT_FALSE(run.err.empty()) << what;
            // Only the final newline is taken off; one further in stays in the line for the checks
            // below.
            const std::string line = run.err.substr(0, run.err.size() - 1);
            EXPECT_EQ(run.err.back(), '\n') << what;
            EXPECT_TRUE(validUtf8WithoutControls(line)) << what << ": " << qdhost::excerpt(line, 400);
            // The limit counts the tool's name and the full path of the temporary file too.
            EXPECT_LT(line.size(), 400u) << what;
            // rfind from position 0 can match only at the start, so this is a prefix test that
            // does not search the rest of the line.
            EXPECT_EQ(line.rfind(std::string(tool) + ": " + file + c.at, 0), 0u) << what << ": " << line;
        }
    }
}

}  // namespace
