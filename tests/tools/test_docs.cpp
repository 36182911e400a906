// The node reference: the committed docs/nodes.md and docs/img/ are what
// `make docs` writes now, every loaded node type has its section and strip,
// and qddocs refuses input that would leave a node undocumented.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "host/registry.h"
#include "references.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path kDocs = QD_SOURCE_DIR "/docs";
constexpr const char* kHowToUpdate = "run `make docs` and commit docs/";

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// "line N: A | B" for the first line where the two texts part.
std::string firstDifference(const std::string& committed, const std::string& fresh) {
    std::istringstream a(committed), b(fresh);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb) return "they differ only in line endings";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(line) + ": committed \"" + (ha ? la : "(end)") + "\", fresh \"" +
                   (hb ? lb : "(end)") + "\"";
    }
}

struct Pixels {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> values;
    std::string error;
};

Pixels readPixels(const fs::path& file) {
    Pixels p;
    auto in = OIIO::ImageInput::open(file.string());
    if (!in) {
        p.error = OIIO::geterror();
        return p;
    }
    const OIIO::ImageSpec& spec = in->spec();
    p.width = spec.width;
    p.height = spec.height;
    p.channels = spec.nchannels;
    p.values.resize(static_cast<size_t>(p.width) * p.height * p.channels);
    if (!in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT8, p.values.data())) p.error = in->geterror();
    return p;
}

// qdinfo --json piped into qddocs, as scripts/docs.sh runs them; returns the
// folder written.
fs::path regenerate(const std::string& name) {
    const fs::path out = fs::path(qdtest::writeTempFile(name + ".stamp", "")).parent_path() / name;
    fs::remove_all(out);
    const qdtest::ToolRun info = qdtest::runTool("qdinfo", {"--json"});
    EXPECT_EQ(info.status, 0) << info.err;
    const qdtest::ToolRun docs = qdtest::runTool("qddocs", {"--info", "-", "--out", out.string()}, info.out);
    EXPECT_EQ(docs.status, 0) << docs.err;
    EXPECT_EQ(docs.err, "");
    return out;
}

// The markdown byte for byte; the strips decoded (8-bit values as
// fractions of 255) within the limits of their entries in the tolerance
// table: Embree's kernels differ by processor in the last bits of a hit,
// which moves a stochastic strip (curvature) by whole steps in places and
// the others by a step at most, while a change to a node, a strip, a label
// or the renderer's output moves values by far more.
TEST(Docs, CommittedReferenceIsCurrent) {
    if (const std::string why = qdtest::kernelSetUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const fs::path fresh = regenerate("docs");
    ASSERT_TRUE(fs::exists(fresh / "nodes.md"));
    ASSERT_TRUE(fs::exists(kDocs / "nodes.md")) << "docs/nodes.md is missing: " << kHowToUpdate;
    const std::string committedText = readText(kDocs / "nodes.md"), freshText = readText(fresh / "nodes.md");
    EXPECT_TRUE(committedText == freshText)
        << "docs/nodes.md is not what make docs writes now (" << firstDifference(committedText, freshText)
        << "): " << kHowToUpdate;

    const std::set<std::string> committed = filesIn(kDocs / "img"), written = filesIn(fresh / "img");
    for (const std::string& f : written)
        if (!committed.count(f)) ADD_FAILURE() << "docs/img/" << f << " is missing: " << kHowToUpdate;
    for (const std::string& f : committed)
        if (!written.count(f)) ADD_FAILURE() << "docs/img/" << f << " is no longer written: " << kHowToUpdate;
    for (const std::string& f : written) {
        if (!committed.count(f)) continue;
        const Pixels a = readPixels(kDocs / "img" / f), b = readPixels(fresh / "img" / f);
        ASSERT_EQ(a.error, "") << "docs/img/" << f;
        ASSERT_EQ(b.error, "") << f;
        if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
            ADD_FAILURE() << "docs/img/" << f << " is " << a.width << "x" << a.height << "x" << a.channels
                          << ", make docs writes " << b.width << "x" << b.height << "x" << b.channels << ": "
                          << kHowToUpdate;
            continue;
        }
        const auto fractions = [](const Pixels& p) {
            std::vector<float> v(p.values.begin(), p.values.end());
            for (float& x : v) x /= 255.0f;
            return v;
        };
        const std::string name = "docs/img/" + f;
        const qdtest::Tolerance t = qdtest::toleranceFor(name);
        const std::vector<float> written = fractions(b), committedValues = fractions(a);
        const qdtest::Difference d =
            qdtest::difference(written.data(), committedValues.data(), a.values.size(), a.channels, t);
        qdtest::report(name, d, t);
        const std::string passed = qdtest::verdict(d, t);
        EXPECT_EQ(passed, "") << name << " differs from what make docs writes now beyond " << qdtest::limitsOf(t)
                              << ": " << passed << " (" << qdtest::figures(d, t) << "): " << kHowToUpdate;
    }
}

// Each node type a tool loads has its section and its strip in the committed
// reference; a type of the standard library has its row in its category's
// section, and the category's strip, where it has one, its image.
TEST(Docs, EveryLoadedNodeTypeIsDocumented) {
    const std::string md = readText(kDocs / "nodes.md");
    const std::vector<const NodeEntry*> types = qdtest::pluginRegistry().all();
    ASSERT_GE(types.size(), 24u);
    for (const NodeEntry* e : types) {
        if (!e->category.empty()) {
            const size_t section = md.find("\n### " + e->category + "\n");
            ASSERT_NE(section, std::string::npos) << e->category << " has no section in docs/nodes.md: " << kHowToUpdate;
            const size_t next = md.find("\n### ", section + 1);
            const size_t row = md.find("| `" + e->name + "` |", section);
            EXPECT_TRUE(row != std::string::npos && row < next)
                << e->name << " has no row in the section of " << e->category << ": " << kHowToUpdate;
            // A category's strip, where the section shows one, is committed.
            const std::string image = "mtlx_" + e->category + ".png";
            const size_t strip = md.find("](img/" + image + ")", section);
            if (strip != std::string::npos && strip < next) {
                EXPECT_TRUE(fs::exists(kDocs / "img" / image)) << e->category << ": no docs/img/" << image;
            }
            continue;
        }
        EXPECT_NE(md.find("\n## " + e->name + "\n"), std::string::npos)
            << e->name << " has no section in docs/nodes.md: " << kHowToUpdate;
        EXPECT_NE(md.find("](img/" + e->name + ".png)"), std::string::npos) << e->name << ": no strip in docs/nodes.md";
        EXPECT_TRUE(fs::exists(kDocs / "img" / (e->name + ".png"))) << e->name << ": no docs/img/" << e->name << ".png";
    }
}

// What would leave a node type undocumented, or the reference inconsistent,
// is one line naming the file and what is missing, status 2, and nothing
// written.
TEST(Docs, IncompleteInputIsRefused) {
    const qdtest::ToolRun info = qdtest::runTool("qdinfo", {"--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const Json infoDoc = Json::parse(info.out);

    // Info without qdPattern; info with a type no plug-in provides.
    Json missing = infoDoc, extra = infoDoc;
    auto& nodes = missing["nodes"];
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const Json& n) { return n["name"] == "qdPattern"; }),
                nodes.end());
    extra["nodes"].push_back({{"name", "qdNotLoaded"}, {"output", "RGB"}, {"params", Json::array()}});

    // Strips without the qdFlake strip (mesh paths, relative to the strips
    // file, made absolute).
    Json strips = Json::parse(readText(QD_SOURCE_DIR "/examples/gallery/strips.json"));
    auto& list = strips["strips"];
    list.erase(std::remove_if(list.begin(), list.end(), [](const Json& s) { return s["type"] == "qdFlake"; }),
               list.end());
    for (Json& s : list)
        if (s.contains("objects"))
            for (Json& o : s["objects"])
                if (o.contains("file")) o["file"] = QD_SOURCE_DIR "/examples/gallery/" + o["file"].get<std::string>();
    const std::string stripsFile = qdtest::writeTempFile("strips.json", strips.dump());
    // Strips without the one of a standard category that shows a picture.
    Json standard = Json::parse(readText(QD_SOURCE_DIR "/examples/gallery/strips.json"));
    auto& standardList = standard["strips"];
    standardList.erase(std::remove_if(standardList.begin(), standardList.end(),
                                      [](const Json& s) { return s["type"] == "ND_noise2d_float"; }),
                       standardList.end());
    const std::string noNoiseFile = qdtest::writeTempFile("no-noise.json", standard.dump());
    // Strips with one for a type no plug-in provides.
    list.push_back({{"type", "qdNotLoaded"}, {"sweep", {{"x", {1, 2}}}}});
    const std::string staleFile = qdtest::writeTempFile("stale.json", strips.dump());

    // Notes without qdCache's, and notes whose qdCel headings climb out of
    // the node's section.
    const fs::path dir = fs::path(stripsFile).parent_path();
    const fs::path lacking = dir / "lacking", climbing = dir / "climbing";
    for (const fs::path& d : {lacking, climbing}) {
        fs::remove_all(d);
        fs::copy(kDocs / "choices", d);
    }
    fs::remove(lacking / "qdCache.md");
    std::ofstream(climbing / "qdCel.md", std::ios::binary) << "Text.\n\n```\n## in a fence\n```\n\n## Outside\n";

    const fs::path out = dir / "out";
    const std::string outDir = out.string();
    const struct {
        std::vector<std::string> args;
        std::string input, error;
    } kCases[] = {
        {{"--info", "-", "--out", outDir}, missing.dump(),
         "qddocs: standard input: the loaded node type 'qdPattern' is missing (run qdinfo --json with the same "
         "plug-ins)\n"},
        {{"--info", "-", "--out", outDir}, extra.dump(),
         "qddocs: standard input: node type 'qdNotLoaded': the node type is not loaded\n"},
        {{"--info", "-", "--out", outDir}, "{\"nodes\": [{\"name\": \"qdPattern\"}]}",
         "qddocs: standard input: node type 'qdPattern': needs 'output' of the kind qdinfo --json writes\n"},
        {{"--info", "-", "--strips", stripsFile, "--out", outDir}, info.out,
         "qddocs: " + stripsFile + ": no strip for the node type 'qdFlake'; every type needs one\n"},
        {{"--info", "-", "--strips", noNoiseFile, "--out", outDir}, info.out,
         "qddocs: " + noNoiseFile + ": no strip for the MaterialX category 'noise2d'; each category of the "
         "adjustment, noise, procedural and texture families needs one\n"},
        {{"--info", "-", "--strips", staleFile, "--out", outDir}, info.out,
         "qddocs: " + staleFile + ": strip 'qdNotLoaded': the node type is not loaded\n"},
        {{"--info", "-", "--notes", lacking.string(), "--out", outDir}, info.out,
         "qddocs: " + (lacking / "qdCache.md").string() +
             ": cannot read the file: No such file or directory (each node type needs its notes: the choices we "
             "made)\n"},
        {{"--info", "-", "--notes", climbing.string(), "--out", outDir}, info.out,
         "qddocs: " + (climbing / "qdCel.md").string() +
             ", line 7: headings in the notes start at ####, under the node's own\n"},
        {{"--out", outDir}, "", "qddocs: --info FILE is needed: the output of qdinfo --json\n"},
    };
    for (const auto& c : kCases) {
        fs::remove_all(out);
        const qdtest::ToolRun run = qdtest::runTool("qddocs", c.args, c.input);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out)) << c.error;
    }
}

}  // namespace
