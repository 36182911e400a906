// qdshade's command-line contract: input, output, threads, bake, bad input.
#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <sstream>

#include "testing.h"

namespace {

using qdtest::runTool;
using Json = nlohmann::json;

// Takes its own copy, so the caller's list stays as it was. The option goes in front, which leaves
// the caller's arguments in order and the network last.
std::vector<std::string> withFixtures(std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good"});
    return args;
}

// u feeds r, and idle is linked to nothing. That makes the evaluation counts telling: a node on
// the way to the root is counted, one beside it stays at 0.
const char* kRemapOfU = R"({"nodes": [
    {"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "u"}, "RMPbias": 0.3}},
    {"name": "u", "type": "qdTestFloat", "params": {"useU": true}},
    {"name": "idle", "type": "qdTestColor"}], "root": "r"})";

TEST(Qdshade, OneResultLinePerSampleInOrder) {
    const std::string net = qdtest::writeTempFile("net.json", kRemapOfU);
    const auto run = runTool("qdshade", withFixtures({net}),
                             "{\"u\": 0.25}\n\n{\"u\": 0.5, \"tid\": 3}\n{\"u\": \"nan\"}\n{}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = qdtest::jsonLines(run.out);
    ASSERT_EQ(out.size(), 4u);  // the blank line is skipped
    // The bias curve raises the input to ln(bias) / ln(0.5), which sends 0.5 to the bias itself.
    // Here 0.25 is 0.5 squared, so the result is 0.3 squared, about 0.09.
    EXPECT_FLOAT_EQ(out[0]["out"].get<float>(), powf(0.25f, logf(0.3f) / logf(0.5f)));
    EXPECT_EQ(out[2]["out"], "nan");  // the remap clamps, but the mask mix adds 0 * NaN
    // An empty object is a valid sample; its u falls back to 0, which the curve leaves at 0.
    EXPECT_EQ(out[3]["out"], 0.0);
    EXPECT_EQ(out[0]["opacity"], Json::parse("[1.0, 1.0, 1.0]"));
    EXPECT_EQ(out[0]["aovs"], Json::object());
    EXPECT_EQ(out[0]["warnings"], Json::array());
    // Counts belong to one sample and do not add up over the run: r and u were each evaluated once
    // for this line.
    EXPECT_EQ(out[0]["evals"], Json::parse(R"({"r": 1, "u": 1, "idle": 0})"));
}

TEST(Qdshade, EvaluationCountsOfAHundredThousandNodesInNetworkOrder) {
    // Every node's count in the order of the file, not of the names; a
    // network this size loads and answers in well under a second.
    constexpr int kNodes = 100000;
    Json nodes = Json::array();
    // The root comes first in the file and links to n99999, the node written right after it. These
    // two are the only ones the result needs.
    nodes.push_back({{"name", "root"}, {"type", "qdRemapFloat"}, {"params", {{"input", {{"link", "n99999"}}}}}});
    // Names run downwards from n99999 to n1, which with the root makes 100000 nodes. Counting down
    // matters: output sorted by name would put n1 first and fail the order check.
    for (int k = kNodes - 1; k > 0; --k) {
        std::string name = "n";
        name += std::to_string(k);
        nodes.push_back({{"name", name}, {"type", "qdRemapFloat"}});
    }
    const std::string net = qdtest::writeTempFile("wide.json", Json{{"nodes", nodes}, {"root", "root"}}.dump());
    const auto run = runTool("qdshade", {net}, "{}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // The parsed object is good for looking up counts but not for their order, because
    // nlohmann::json keeps object keys sorted. The order is therefore checked on the raw text
    // below.
    const Json evals = Json::parse(run.out).at("evals");
    ASSERT_EQ(evals.size(), static_cast<size_t>(kNodes));
    // In order: each name further on in the line than the one before.
    size_t at = run.out.find("\"evals\"");
    for (size_t k = 0; k < nodes.size(); ++k) {
        const std::string name = nodes[k]["name"].get<std::string>();
        // Only the nodes at 0 and 1, the root and n99999, are evaluated. A name missing from the
        // output gives -1 and fails as well.
        ASSERT_EQ(evals.value(name, -1), k < 2 ? 1 : 0) << name;
        // The search goes on from the previous hit, so the whole check is one pass over the line,
        // and a name that appears too early is not found. The quotes and the colon keep n1 from
        // matching n10.
        at = run.out.find("\"" + name + "\":", at);
        ASSERT_NE(at, std::string::npos) << name << " out of order";
    }
}

TEST(Qdshade, FloatsReadBackToTheSameValue) {
    const std::string net = qdtest::writeTempFile(
        "net.json", R"({"nodes": [{"name": "c", "type": "qdTestColor", "params": {"value": [0.1, "inf", "nan"]}}]})");
    const auto run = runTool("qdshade", withFixtures({net}), "{}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // Takes the text up to the second comma, which ends the second component. It is compared as
    // text because parsing would hide extra digits: 0.1 must print as 0.1, not as the longer
    // decimal of the nearest float. Infinity and NaN are strings, as JSON has no numbers for them.
    EXPECT_EQ(run.out.substr(0, run.out.find(',', run.out.find(',') + 1)), R"({"out":[0.1,"inf")");
    EXPECT_NE(run.out.find(R"("nan"])"), std::string::npos);
}

TEST(Qdshade, ThreadsKeepInputOrderAndUseWorkerIndices) {
    // The cache-free network gives the same results; order must be kept.
    std::string input;
    // u runs from 0 to 0.995 in steps of 0.005, so no two samples are the same and swapped lines
    // would show. 200 samples do not divide evenly among 7 threads.
    for (int i = 0; i < 200; ++i) input += "{\"u\": " + std::to_string(i / 200.0) + "}\n";
    const std::string net = qdtest::writeTempFile("net.json", kRemapOfU);
    const auto one = runTool("qdshade", withFixtures({net}), input);
    const auto many = runTool("qdshade", withFixtures({"--threads", "7", net}), input);
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(one.out, many.out);
}

TEST(Qdshade, InputAndOutputFiles) {
    const std::string net = qdtest::writeTempFile("net.json", kRemapOfU);
    const std::string in = qdtest::writeTempFile("in.jsonl", "{\"u\": 1}\n");
    // This path does not exist beforehand, so the run has to create its output, not just replace a
    // file.
    const std::string out = in + ".result";
    const auto run = runTool("qdshade", withFixtures({"--input", in, "--output", out, net}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    std::ifstream f(out);
    std::string line;
    std::getline(f, line);
    // An input of 1 stays 1 under the bias curve whatever the exponent, so the comparison can be
    // exact.
    EXPECT_EQ(Json::parse(line)["out"], 1.0);
}

// Bakes a one-node float network and returns the first channel, top row first.
std::vector<float> bake(const std::string& params, int w, int h) {
    const std::string net = qdtest::writeTempFile(
        "bake.json", R"({"nodes": [{"name": "f", "type": "qdTestFloat", "params": {)" + params + "}}]}");
    // Creates an empty file just to get a path; the bake then has to replace it with a real image.
    const std::string image = qdtest::writeTempFile("bake.exr", "");
    const auto run = runTool("qdshade", withFixtures({"--bake", std::to_string(w) + "x" + std::to_string(h),
                                                      "--image", image, net}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(image), std::string::npos);  // prints where it wrote
    auto in = OIIO::ImageInput::open(image);
    // An unreadable image gives an empty list, which fails the caller's comparison instead of
    // crashing on a null pointer.
    if (!in) return {};
    const OIIO::ImageSpec spec = in->spec();
    EXPECT_EQ(spec.width, w);
    EXPECT_EQ(spec.height, h);
    EXPECT_EQ(spec.nchannels, 3);
    std::vector<float> px(static_cast<size_t>(w) * h * spec.nchannels);
    in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data());
    std::vector<float> first;
    // Steps from pixel to pixel over the interleaved channels, keeping the first of each. The
    // other two must equal it, since a float result has just one value to give.
    for (size_t k = 0; k < px.size(); k += spec.nchannels) {
        first.push_back(px[k]);
        EXPECT_EQ(px[k], px[k + 1]);  // float output as grey
        EXPECT_EQ(px[k], px[k + 2]);
    }
    return first;
}

TEST(Qdshade, BakesUAtPixelCentresAndVZeroAtTheBottom) {
    // The centre of pixel x lies at (x + 0.5) / width, so four pixels give 0.125, 0.375, 0.625 and
    // 0.875. In the second bake the top row comes first and holds the larger v: 0.75, then 0.25.
    // These values are exact in binary, so equality is fair.
    EXPECT_EQ(bake(R"("useU": true)", 4, 1), (std::vector<float>{0.125f, 0.375f, 0.625f, 0.875f}));
    EXPECT_EQ(bake(R"("useV": true)", 1, 2), (std::vector<float>{0.75f, 0.25f}));
}

// A constant 0.5 grey baked to every kind of file: float files keep the
// scene-linear value, 8- and 16-bit files follow the display and view.
TEST(Qdshade, BakedFilesFollowTheView) {
    // The tool inherits this environment, and OCIO would point it to another colour configuration,
    // with other views and other stored values. It stays unset for later tests in the same
    // process.
    unsetenv("OCIO");
    const std::string net = qdtest::writeTempFile(
        "grey.json", R"({"nodes": [{"name": "g", "type": "qdTestColor", "params": {"value": [0.5, 0.5, 0.5]}}]})");
    struct Case {
        const char* file;
        std::vector<std::string> flags;
        OIIO::TypeDesc::BASETYPE type;
        double stored, tolerance;  // the stored value (0..255, 0..65535 or float)
        const char* view;
    };
    // Under the sRGB curve 0.5 becomes 1.055 * 0.5^(1/2.4) - 0.055, about 0.7354: times 255 that
    // is 187.5, stored as 188, and times 65535 about 48192. Raw skips the curve: 0.5 * 255 =
    // 127.5, stored as 128. The last case also shows that display and view names are accepted in
    // lower case.
    const Case cases[] = {
        {"g.png", {}, OIIO::TypeDesc::UINT8, 188, 1, "Standard"},
        {"g.exr", {}, OIIO::TypeDesc::FLOAT, 0.5, 0, ""},
        {"g.tif", {}, OIIO::TypeDesc::FLOAT, 0.5, 0, ""},
        {"g16.png", {"--bit-depth", "16"}, OIIO::TypeDesc::UINT16, 48192, 1, "Standard"},
        {"g8.tif", {"--bit-depth", "8"}, OIIO::TypeDesc::UINT8, 188, 1, "Standard"},
        {"g.jpg", {}, OIIO::TypeDesc::UINT8, 188, 1, "Standard"},
        {"g.hdr", {}, OIIO::TypeDesc::FLOAT, 0.5, 0, ""},
        {"raw.png", {"--view", "Raw"}, OIIO::TypeDesc::UINT8, 128, 1e-3, "Raw"},
        {"raw.jpg", {"--display", "srgb", "--view", "raw"}, OIIO::TypeDesc::UINT8, 128, 1, "Raw"},
    };
    for (const Case& c : cases) {
        const std::string image = qdtest::writeTempFile(c.file, "");
        std::vector<std::string> args = {"--bake", "3x2", "--image", image};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back(net);
        const auto run = runTool("qdshade", withFixtures(args));
        ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
        auto in = OIIO::ImageInput::open(image);
        ASSERT_TRUE(in) << c.file;
        const OIIO::ImageSpec spec = in->spec();
        EXPECT_EQ(spec.format.basetype, c.type) << c.file;
        std::vector<double> px(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
        ASSERT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::DOUBLE, px.data()));
        // OpenImageIO returns integer pixels as 0 to 1 when they are read as floating point, so
        // they are scaled back to the stored range; float files are compared as they are.
        const double scale = c.type == OIIO::TypeDesc::UINT8 ? 255 : c.type == OIIO::TypeDesc::UINT16 ? 65535 : 1;
        for (double v : px) EXPECT_NEAR(v * scale, c.stored, c.tolerance + 1e-4) << c.file;
        const std::string description(spec.get_string_attribute("ImageDescription"));
        // Files that went through a view must name it in their description, and scene-linear files
        // must not mention one, so a reader can tell which kind a file is.
        if (*c.view) EXPECT_NE(description.find(std::string("view ") + c.view), std::string::npos) << description;
        else EXPECT_EQ(description.find("view"), std::string::npos) << description;
    }
}

TEST(Qdshade, BadInputIsOneLineAndExitTwoWithNoOutput) {
    const std::string good = qdtest::writeTempFile("good.json", kRemapOfU);
    // The value missing after the name is noticed at the closing brace. On the second line two
    // blanks, the opening brace, the quoted name, the colon and a blank take columns 1 to 11, so
    // the error is at column 12.
    const std::string syntax = qdtest::writeTempFile("syntax.json", "{\"nodes\": [\n  {\"name\": }\n]}");
    // An image path in the test's folder that does not exist yet.
    auto fresh = [&](const std::string& name) {
        // Any file left at this path is removed first; otherwise the check at the end could not
        // tell an old image from one written by a refused bake.
        const std::string p = std::filesystem::path(good).parent_path() / name;
        std::filesystem::remove(p);
        return p;
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string message;
    };
    // Each case has one thing wrong and is otherwise complete, so the message can be traced to it.
    // Paths are made by fresh() while this list is built, before the first run starts.
    const std::vector<Case> cases = {
        {"malformed network", {syntax}, "", "syntax.json: parse error at line 2, column 12"},
        {"unreadable network", {"/nonexistent/net.json"}, "", "/nonexistent/net.json: cannot read the file"},
        {"malformed sample", {good}, "{}\n{\"u\": 0.5,\n", "stdin: line 2: parse error"},
        {"sample of wrong type", {good}, "{\"u\": [1]}\n", "stdin: line 1, key 'u': expects a number"},
        {"unknown sample key", {good}, "{\"q\": 1}\n", "stdin: line 1, key 'q': unknown key"},
        {"thread index out of range", {good}, "{\"tid\": 256}\n", "key 'tid': expects an integer from 0 to 255"},
        {"sample not an object", {good}, "[1, 2]\n", "stdin: line 1: expects a JSON object"},
        {"unknown option", {"--frobnicate", good}, "", "unknown option '--frobnicate'"},
        {"bad thread count", {"--threads", "256", good}, "", "--threads: expects a whole number from 0 to 255"},
        {"bake without image", {"--bake", "4x4", good}, "", "--bake needs --image"},
        {"bad bake size", {"--bake", "4by4", "--image", "x.png", good}, "", "--bake: expects WxH"},
        {"unwritable image", {"--bake", "2x2", "--image", "/nonexistent/dir/x.png", good}, "", "cannot write"},
        {"unreadable input", {"--input", "/nonexistent/in", good}, "", "/nonexistent/in: cannot read"},
        {"unknown view", {"--bake", "2x2", "--image", fresh("v.png"), "--view", "Filmic", good}, "",
         "view 'Filmic': display 'sRGB' of colour configuration qd-default (built in) has 'Standard', 'ACES 1.0 SDR-video', 'Raw'"},
        {"float PNG", {"--bake", "2x2", "--image", fresh("f.png"), "--bit-depth", "float", good}, "",
         "f.png: bit depth float: PNG stores 8 or 16 bits"},
        {"bad bit depth", {"--bake", "2x2", "--image", fresh("b.png"), "--bit-depth", "12", good}, "",
         "--bit-depth: expects 8, 16 or float, got '12'"},
        {"unknown image format", {"--bake", "2x2", "--image", fresh("u.bmp"), good}, "",
         "u.bmp: cannot write: unknown image format"},
        {"empty output name", {"--output", "", good}, "", "--output: expects a file name, got ''"},
        {"bake size out of range", {"--bake", "0x4", "--image", fresh("z.png"), good}, "",
         "--bake: expects WxH, each from 1 to 65536, got '0x4'"},
        {"view without bake", {"--view", "Raw", good}, "", "--display, --view and --bit-depth go with --bake"},
        {"no network", {}, "", "no NETWORK.json given"},
    };
    for (const Case& c : cases) {
        const auto run = runTool("qdshade", withFixtures(c.args), c.input);
        EXPECT_EQ(run.status, 2) << c.what;
        // In the malformed sample case the first line is good, and still its result must not be
        // printed: a failed run gives no partial output that could be taken for a whole one.
        EXPECT_TRUE(run.out.empty()) << c.what << ": " << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    }
    // These are the names handed to fresh() above. A refused bake must be turned down before its
    // image file is created.
    for (const char* name : {"v.png", "f.png", "b.png", "u.bmp", "z.png"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(good).parent_path() / name)) << name;
}

TEST(Qdshade, HelpListsTheSampleKeysAndDefaults) {
    const auto run = runTool("qdshade", {"--help"});
    EXPECT_EQ(run.status, 0);
    // The help is where users learn which keys a sample may have, so a key dropped from it fails
    // here. The last entry checks that a default value is shown too.
    for (const char* key : {"Ngf", "dPdv", "Ro", "area", "fi", "tid", "Rr", "Rt", "object", "user", "messages",
                            "Rd = (0, 0, -1)"})
        EXPECT_NE(run.out.find(key), std::string::npos) << key;
}

TEST(Qdshade, SurvivesGarbage) {
    const std::string good = qdtest::writeTempFile("good.json", kRemapOfU);
    // The long run of opening brackets is aimed at the depth of the JSON parser: one that called
    // itself for each level could run out of stack, where an ordinary parse error is expected.
    const std::string garbage[] = {"\x01\x02\xff\xfe", "{\"P\": [1, 2, {\"x\": 1}]}", "{\"user\": {\"a\": [1]}}",
                                   "{\"messages\": {\"m\": 3}}", std::string(100000, '['), "nul\0l"};
    for (const std::string& g : garbage) {
        const auto run = runTool("qdshade", withFixtures({good}), g + "\n");
        // The label is cut to 20 characters so that a failure does not print the long input in
        // full.
        EXPECT_EQ(run.status, 2) << g.substr(0, 20);
    }
}

}  // namespace
