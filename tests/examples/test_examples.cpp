// Every file under examples/, run through its tool and compared with its
// stored output under tests/examples/reference/, so that an example whose
// output changes, or that stops running, is caught.
//
// What runs is decided by the file's top-level JSON keys:
//   "objects"                a scene: qdrender at 64 pixels across (the
//                            height to the scene's aspect), one camera
//                            sample per pixel, to EXR: reference/NAME.exr
//   "nodes" and at most      a network: qdshade --bake 32x32 to EXR,
//   "root" beside it         reference/NAME.exr, and qdshade over the
//                            sample lines of samples.jsonl, reference/NAME.jsonl
//   anything else            data that a tool reads (the gallery's table):
//                            not run, and reported as a skipped test
// Files that are not JSON (meshes, MaterialX documents) are inputs of scenes,
// not run on their own.
//
// Tolerance: each image is compared within the limits tests/tolerances.json
// states for it (references.h): qdshade's outputs bit for bit, as they hold
// under every math-library variant; renders within the spread measured
// across Embree's kernel sets, whose hits differ in the last bits, and a
// render of a stochastic node (curvature at one sample per pixel) by its
// statistics. The sample lines match bit for bit. Each comparison prints its
// figures ("[ compare  ]" lines). ctest runs the scenes once more per kernel
// set (QD_KERNEL_SET); one the processor cannot run is skipped.
//
// QD_UPDATE_REFERENCES=1 (make references, scripts/update-references.sh,
// which pins the oldest kernel set, so that any machine stores the same
// renders) stores each output that is not bit for bit its reference, or has
// none, as the new reference, and removes references whose example is gone.
#include <Imath/ImathBox.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "example_list.h"
#include "references.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const fs::path kExamples = QD_SOURCE_DIR "/examples";
const fs::path kReferences = QD_SOURCE_DIR "/tests/examples/reference";
const fs::path kSampleLines = QD_SOURCE_DIR "/tests/examples/samples.jsonl";
constexpr const char* kBakeSize = "32x32";
constexpr int kRenderWidth = 64;
constexpr const char* kHowToUpdate =
    "run `make references` (scripts/update-references.sh BUILD) to store the current outputs as the references, "
    "then look at what changed and commit it";

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every JSON file under examples/, relative to it, sorted; not those of a
// standalone project (a folder with its own CMakeLists.txt: the plug-in
// template), which name its own node types.
std::vector<std::string> exampleFiles() {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(kExamples); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && fs::exists(it->path() / "CMakeLists.txt"))
            it.disable_recursion_pending();
        else if (it->is_regular_file() && it->path().extension() == ".json")
            files.push_back(fs::relative(it->path(), kExamples).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

enum class Kind { Network, Scene, Data };

Kind kindOf(const Json& doc) {
    if (!doc.is_object()) return Kind::Data;
    if (doc.contains("objects")) return Kind::Scene;
    for (const auto& item : doc.items())
        if (item.key() != "nodes" && item.key() != "root") return Kind::Data;
    return doc.contains("nodes") ? Kind::Network : Kind::Data;
}

// The stored outputs of an example: the image first, then (networks) the
// sample lines.
std::vector<fs::path> referencesOf(const std::string& example, Kind kind) {
    const fs::path stem = (kReferences / example).replace_extension();
    if (kind == Kind::Network) return {fs::path(stem) += ".exr", fs::path(stem) += ".jsonl"};
    if (kind == Kind::Scene) return {fs::path(stem) += ".exr"};
    return {};
}

std::string shown(const fs::path& file) {
    return fs::relative(file, QD_SOURCE_DIR).generic_string();
}

std::string missingReference(const std::string& example, const fs::path& reference) {
    return "examples/" + example + " has no reference " + shown(reference) + ": " + kHowToUpdate;
}

// Images.

struct Picture {
    int width = 0, height = 0;
    std::vector<std::string> channels;
    std::vector<float> values;
    std::string kernelSet;  // qd:kernelSet, the set a render was traced with
    std::string error;
};

// Every channel of an EXR file, read with OpenEXR itself: it loads in a
// fraction of the time OpenImageIO takes, and every example pays that once
// per test process. Channels come in the file's (alphabetical) order.
Picture readPicture(const fs::path& file) {
    Picture p;
    try {
        Imf::InputFile in(file.c_str());
        const Imath::Box2i window = in.header().dataWindow();
        p.width = window.max.x - window.min.x + 1;
        p.height = window.max.y - window.min.y + 1;
        for (auto c = in.header().channels().begin(); c != in.header().channels().end(); ++c)
            p.channels.push_back(c.name());
        if (const auto* set = in.header().findTypedAttribute<Imf::StringAttribute>("qd:kernelSet"))
            p.kernelSet = set->value();
        const size_t nc = p.channels.size();
        p.values.resize(static_cast<size_t>(p.width) * p.height * nc);
        Imf::FrameBuffer frame;
        for (size_t k = 0; k < nc; ++k)
            frame.insert(p.channels[k], Imf::Slice::Make(Imf::FLOAT, p.values.data() + k, window,
                                                         nc * sizeof(float), nc * sizeof(float) * p.width));
        in.setFrameBuffer(frame);
        in.readPixels(window.min.y, window.max.y);
    } catch (const std::exception& e) {
        p.error = "cannot read " + file.string() + ": " + e.what();
    }
    return p;
}

std::string join(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ",") + n;
    return s;
}

// "" when `out` is within `tolerance` of `ref`, else which limit it passes,
// its figures and where the largest difference is. Prints the figures.
std::string compareImages(const std::string& name, const Picture& out, const Picture& ref,
                          const qdtest::Tolerance& tolerance) {
    if (!out.error.empty()) return out.error;
    if (!ref.error.empty()) return ref.error;
    std::ostringstream s;
    s.precision(9);
    if (out.width != ref.width || out.height != ref.height) {
        s << "the output is " << out.width << "x" << out.height << ", the reference " << ref.width << "x"
          << ref.height;
        return s.str();
    }
    if (out.channels != ref.channels)
        return "the output has channels " + join(out.channels) + ", the reference " + join(ref.channels);
    const size_t nc = ref.channels.size();
    const qdtest::Difference d =
        qdtest::difference(out.values.data(), ref.values.data(), ref.values.size(), nc, tolerance);
    qdtest::report(name, d, tolerance);
    const std::string passed = qdtest::verdict(d, tolerance);
    if (passed.empty()) return "";
    const size_t worst = d.largestAt, pixel = worst / nc;
    s << passed << " (" << qdtest::figures(d, tolerance) << "; the largest at pixel (" << pixel % ref.width << ", "
      << pixel / ref.width << ") channel " << ref.channels[worst % nc] << ": " << out.values[worst]
      << ", reference " << ref.values[worst] << ")";
    return s.str();
}

bool sameImage(const Picture& a, const Picture& b) {
    if (!a.error.empty() || !b.error.empty() || a.width != b.width || a.height != b.height ||
        a.channels != b.channels)
        return false;
    for (size_t k = 0; k < a.values.size(); ++k)
        if (!qdtest::sameFloat(a.values[k], b.values[k])) return false;
    return true;
}

// JSON lines: numbers compare as the 32-bit floats qdshade wrote, bit for
// bit; integers, strings, keys and lengths exactly.

void diffJson(const Json& out, const Json& ref, const std::string& path, std::vector<std::string>& diffs) {
    const auto differs = [&] {
        diffs.push_back((path.empty() ? "" : path + ": ") + out.dump() + ", reference " + ref.dump());
    };
    if (out.is_number_integer() && ref.is_number_integer()) {
        if (out != ref) differs();
    } else if (out.is_number() && ref.is_number()) {
        if (!qdtest::sameFloat(out.get<float>(), ref.get<float>())) differs();
    } else if (out.type() != ref.type()) {
        differs();
    } else if (out.is_object()) {
        std::set<std::string> keys;
        for (const auto& item : out.items()) keys.insert(item.key());
        for (const auto& item : ref.items()) keys.insert(item.key());
        for (const std::string& key : keys) {
            const std::string at = path.empty() ? key : path + "." + key;
            if (!out.contains(key)) diffs.push_back(at + ": missing, reference " + ref[key].dump());
            else if (!ref.contains(key)) diffs.push_back(at + ": " + out[key].dump() + ", not in the reference");
            else diffJson(out[key], ref[key], at, diffs);
        }
    } else if (out.is_array()) {
        if (out.size() != ref.size()) return differs();
        for (size_t k = 0; k < out.size(); ++k) diffJson(out[k], ref[k], path + "[" + std::to_string(k) + "]", diffs);
    } else if (out != ref) {
        differs();
    }
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "" when the lines match, else the first few differences.
std::string compareLines(const std::string& out, const std::string& ref) {
    const std::vector<std::string> a = splitLines(out), b = splitLines(ref);
    if (a.size() != b.size())
        return std::to_string(a.size()) + " output lines, the reference has " + std::to_string(b.size());
    std::vector<std::string> diffs;
    for (size_t k = 0; k < a.size(); ++k) {
        const Json x = Json::parse(a[k], nullptr, false), y = Json::parse(b[k], nullptr, false);
        if (x.is_discarded() || y.is_discarded()) {
            if (a[k] != b[k]) diffs.push_back("line " + std::to_string(k + 1) + ": " + a[k] + ", reference " + b[k]);
            continue;
        }
        std::vector<std::string> found;
        diffJson(x, y, "", found);
        for (const std::string& d : found) diffs.push_back("line " + std::to_string(k + 1) + ": " + d);
    }
    if (diffs.empty()) return "";
    std::string s = std::to_string(diffs.size()) + " values differ:";
    for (size_t k = 0; k < std::min<size_t>(diffs.size(), 8); ++k) s += "\n  " + diffs[k];
    if (diffs.size() > 8) s += "\n  ...";
    return s;
}

// Compares a new output with its reference, or stores it as the reference
// when updating (and it differs).
void check(const std::string& example, const std::string& what, const fs::path& output, const fs::path& reference,
           const std::string& difference, const std::string& limits = "") {
    if (qdtest::updatingReferences()) {
        if (!fs::exists(reference) || !difference.empty()) {
            fs::create_directories(reference.parent_path());
            fs::copy_file(output, reference, fs::copy_options::overwrite_existing);
            std::printf("stored %s\n", shown(reference).c_str());
        }
        return;
    }
    if (!fs::exists(reference)) {
        ADD_FAILURE() << missingReference(example, reference);
        return;
    }
    if (!difference.empty())
        ADD_FAILURE() << "examples/" << example << ": the " << what << " differs from " << shown(reference)
                      << limits << ": " << difference << "\nThe new output is " << output.string() << ". If the change is meant, "
                      << kHowToUpdate << ".";
}

// Compares an image with its reference within the table's limits; when
// updating, stores it unless it is the reference bit for bit.
void checkImage(const std::string& example, const std::string& what, const fs::path& output,
                const fs::path& reference) {
    const std::string name = shown(reference);
    const qdtest::Tolerance tolerance = qdtest::toleranceFor(name);
    std::string difference, described = what;
    if (fs::exists(reference)) {
        const Picture out = readPicture(output), ref = readPicture(reference);
        if (!out.kernelSet.empty()) described += " traced with the kernel set " + out.kernelSet;
        difference = qdtest::updatingReferences() ? (sameImage(out, ref) ? "" : "changed")
                                                  : compareImages(name, out, ref, tolerance);
    }
    check(example, described, output, reference, difference, " beyond " + qdtest::limitsOf(tolerance));
}

void checkNetwork(const std::string& example) {
    const std::string file = (kExamples / example).string();
    const std::vector<fs::path> refs = referencesOf(example, Kind::Network);

    const fs::path image = qdtest::writeTempFile("bake.exr", "");
    const qdtest::ToolRun bake =
        qdtest::runTool("qdshade", {"--threads", "2", "--bake", kBakeSize, "--image", image.string(), file});
    ASSERT_EQ(bake.status, 0) << "qdshade --bake " << kBakeSize << " examples/" << example << ":\n" << bake.err;
    checkImage(example, std::string("bake (") + kBakeSize + ")", image, refs[0]);

    const qdtest::ToolRun shade = qdtest::runTool("qdshade", {file}, readText(kSampleLines));
    ASSERT_EQ(shade.status, 0) << "qdshade examples/" << example << " < " << shown(kSampleLines) << ":\n" << shade.err;
    const fs::path lines = qdtest::writeTempFile("samples.jsonl", shade.out);
    check(example, "evaluation of " + shown(kSampleLines) + " (bit-exact)", lines, refs[1],
          fs::exists(refs[1]) ? compareLines(shade.out, readText(refs[1])) : "");
}

void checkScene(const std::string& example, Json scene) {
    if (const std::string why = qdtest::kernelSetUnavailable(); !why.empty()) GTEST_SKIP() << why;
    const fs::path file = kExamples / example;
    Json& options = scene["options"];
    // With no resolution the scene renders at the renderer's default, 320x240.
    const Json resolution = options.value("resolution", Json::array({320, 240}));
    ASSERT_TRUE(resolution.is_array() && resolution.size() == 2 && resolution[0].is_number() &&
                resolution[1].is_number() && resolution[0].get<double>() > 0)
        << "examples/" << example << ": options.resolution " << resolution;
    const double aspect = resolution[1].get<double>() / resolution[0].get<double>();
    const int height = std::max(1, static_cast<int>(std::lround(kRenderWidth * aspect)));
    options["resolution"] = {kRenderWidth, height};
    options["samples"] = 1;
    // Mesh, environment and texture files are named relative to the scene's folder.
    auto absolute = [&](Json& holder, const char* key) {
        if (holder.is_object() && holder.contains(key) && holder[key].is_string() &&
            fs::path(holder[key].get<std::string>()).is_relative())
            holder[key] = (file.parent_path() / holder[key].get<std::string>()).string();
    };
    for (Json& object : scene["objects"]) absolute(object, "file");
    absolute(scene, "nodes");  // a node file (its own texture names start from its folder)
    if (scene.contains("lights") && scene["lights"].is_array())
        for (Json& light : scene["lights"]) absolute(light, "file");
    if (scene.contains("nodes") && scene["nodes"].is_array())
        for (Json& node : scene["nodes"])
            if (node.is_object() && node.value("type", "") == "qdsImage" && node.contains("params"))
                absolute(node["params"], "filename");
    const std::string derived = qdtest::writeTempFile("scene.json", scene.dump(1));
    const fs::path image = qdtest::writeTempFile("render.exr", "");
    const qdtest::ToolRun render =
        qdtest::runTool("qdrender", {"--quiet", "--threads", "2", "--output", image.string(), derived});
    ASSERT_EQ(render.status, 0) << "qdrender examples/" << example << " at " << kRenderWidth << "x" << height
                                << " (" << derived << "):\n" << render.err;
    std::ostringstream what;
    what << "render (" << kRenderWidth << "x" << height << ", 1 sample per pixel)";
    checkImage(example, what.str(), image, referencesOf(example, Kind::Scene)[0]);
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, MatchesItsReference) {
    const std::string example = GetParam();
    Json doc;
    try {
        doc = qdhost::readJsonFile((kExamples / example).string());
    } catch (const std::exception& e) {
        FAIL() << "examples/" << example << ": " << e.what();
    }
    switch (kindOf(doc)) {
    case Kind::Network: return checkNetwork(example);
    case Kind::Scene: return checkScene(example, doc);
    case Kind::Data:
        GTEST_SKIP() << "examples/" << example
                     << ": neither a scene (\"objects\") nor a network (only \"nodes\" and \"root\"), so data a tool reads";
    }
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = fs::path(info.param).replace_extension().generic_string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(kBuiltExamples), testName);

TEST(ExampleReferences, EveryExampleHasItsReferencesAndEveryReferenceAnExample) {
    const std::vector<std::string> examples = exampleFiles();
    EXPECT_EQ(examples, kBuiltExamples)
        << "examples/ changed since the build listed it: build again (make test does) so that ctest runs every example";
    std::set<fs::path> wanted;
    for (const std::string& example : examples) {
        Json doc;
        try {
            doc = qdhost::readJsonFile((kExamples / example).string());
        } catch (const std::exception&) {
            continue;  // its own test reports it
        }
        for (const fs::path& reference : referencesOf(example, kindOf(doc))) {
            wanted.insert(reference);
            if (!qdtest::updatingReferences() && !fs::exists(reference))
                ADD_FAILURE() << missingReference(example, reference);
        }
    }
    std::vector<fs::path> stale;
    if (fs::exists(kReferences))
        for (const auto& e : fs::recursive_directory_iterator(kReferences))
            if (e.is_regular_file() && !wanted.count(e.path())) stale.push_back(e.path());
    for (const fs::path& file : stale) {
        if (qdtest::updatingReferences()) {
            fs::remove(file);
            std::printf("removed %s\n", shown(file).c_str());
        } else {
            ADD_FAILURE() << shown(file) << " is the reference of no example: remove it (make references does)";
        }
    }
}

}  // namespace
