// What a render leaves behind and says: image files replaced only whole,
// progress for a terminal and for a log, the threads it runs, requested
// channels nothing wrote, and OBJ lines the mesh reader passes over.
#include <sys/mount.h>
#include <sys/resource.h>

#include <OpenImageIO/imageio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "image/image_io.h"
#include "render/progress.h"
#include "render/render.h"
#include "render/scene.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using namespace qdhost;
using qdtest::runTool;

using qdtest::readFile;

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A noisy picture: images that compress to tens of kilobytes.
std::string noiseScene(int width, int height, int samples, const std::string& output) {
    return R"({"options": {"resolution": [)" + std::to_string(width) + ", " + std::to_string(height) +
           R"(], "samples": )" + std::to_string(samples) + R"(, "output": ")" + output + R"("},
      "nodes": [{"name": "f", "type": "qdFractal", "params": {"octaves": 6, "frequency": 9}}],
      "objects": [{"name": "s", "type": "sphere", "shader": "f", "radius": 1.8}]})";
}

// Renders into its own folder `dir`: a good file first, then the same with
// less room than the image needs. The good file must survive byte for byte,
// with status 2, one line naming the file, and nothing left beside it.
void expectFailedWriteKeepsTheFile(const std::string& dir, const std::string& name, const qdtest::ToolOptions& tight,
                                   const std::function<void()>& beforeSecond, const std::string& why) {
    const std::string scene = dir + "/scene.json", out = dir + "/" + name;
    std::ofstream(scene) << noiseScene(160, 120, 1, name);
    const auto good = runTool("qdrender", {"--quiet", scene});
    ASSERT_EQ(good.status, 0) << good.err;
    const std::string before = readFile(out);
    ASSERT_GT(before.size(), 12000u) << name;
    if (beforeSecond) beforeSecond();
    const auto files = filesIn(dir);
    // The second picture differs, so that a replaced file would show.
    std::ofstream(scene) << noiseScene(160, 120, 2, name);
    const auto run = runTool("qdrender", {"--quiet", scene}, "", tight);
    EXPECT_EQ(run.status, 2) << name;
    // TIFF is written by its library, which names the write that failed.
    if (fs::path(name).extension() == ".tif")
        EXPECT_EQ(run.err.rfind("qdrender: " + out + ": cannot write: ", 0), 0u) << run.err;
    else
        EXPECT_EQ(run.err, "qdrender: " + out + ": cannot write: " + why + "\n") << name;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(readFile(out), before) << name;
    EXPECT_EQ(filesIn(dir), files) << name;
}

TEST(OutputFiles, AWriteCutShortKeepsThePreviousImage) {
    // A file-size limit, which any user may set: the same failure as a full disk.
    qdtest::ToolOptions tight;
    tight.limits = {{RLIMIT_FSIZE, 8 * 1024}};
    for (const char* name : {"r.png", "r.exr", "r.tif"}) {
        const std::string dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path().string() + "/" + name;
        fs::create_directories(dir);
        expectFailedWriteKeepsTheFile(dir, name, tight, nullptr, "File too large");
    }
}

TEST(OutputFiles, AFullDiskKeepsThePreviousImage) {
    const std::string dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path().string() + "/disk";
    fs::create_directories(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); AWriteCutShortKeepsThePreviousImage covers the same with a file-size limit";
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};
    // Fills the disk but for 6 KiB, once the good image is written.
    auto fill = [&] {
        {
            std::ofstream f(dir + "/filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (f.write(block.data(), block.size())) {}
        }
        fs::resize_file(dir + "/filler", fs::file_size(dir + "/filler") - 6 * 1024);
    };
    for (const char* name : {"r.png", "r.exr"}) {
        fs::remove(dir + "/filler");
        for (const auto& f : filesIn(dir)) fs::remove(dir + "/" + f);
        expectFailedWriteKeepsTheFile(dir, name, {}, fill, "No space left on device");
    }
}

// A noisy picture with eight layers beside the beauty: in PNG, nine files.
std::string layeredScene(int samples) {
    return R"({"options": {"resolution": [96, 72], "samples": )" + std::to_string(samples) + R"(, "output": "set.png",
        "channels": ["Z", "N", "P", "uv", "albedo", "object", "node:f", "node:g"]},
      "nodes": [{"name": "f", "type": "qdFractal", "params": {"octaves": 6, "frequency": 9}},
                {"name": "g", "type": "qdFractal", "params": {"octaves": 4, "frequency": 3}}],
      "objects": [{"name": "s", "type": "sphere", "shader": "f", "radius": 1.8}]})";
}

std::string renderSetOf(const std::string& file) {
    auto in = OIIO::ImageInput::open(file);
    if (!in) return "";
    return std::string(in->spec().get_string_attribute("qd:renderSet")) + "/" +
           std::string(in->spec().get_string_attribute("qd:renderSetFiles"));
}

TEST(OutputFiles, TheFilesOfARenderAreReplacedAsOneSet) {
    const std::string dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path().string() + "/set";
    fs::create_directories(dir);
    // Room for some of the set's files but not for all: a small disk when
    // one can be mounted, else a file-size limit that the larger files pass.
    const bool disk = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") == 0;
    struct Unmount {
        std::string dir;
        bool mounted;
        ~Unmount() {
            if (mounted) umount2(dir.c_str(), MNT_DETACH);
        }
    } unmount{dir, disk};
    const std::string scene = dir + "/scene.json";
    std::ofstream(scene) << layeredScene(1);
    const auto good = runTool("qdrender", {"--quiet", scene});
    ASSERT_EQ(good.status, 0) << good.err;
    const auto files = filesIn(dir);
    ASSERT_EQ(files.size(), 10u);  // the scene and nine images
    std::map<std::string, std::string> before;
    size_t total = 0, largest = 0;
    for (const auto& f : files) {
        before[f] = readFile(dir + "/" + f);
        total += before[f].size();
        largest = std::max(largest, before[f].size());
    }
    qdtest::ToolOptions tight;
    if (disk) {
        std::ofstream f(dir + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (f.write(block.data(), block.size())) {}
        f.close();
        fs::resize_file(dir + "/filler", fs::file_size(dir + "/filler") - total / 2);
    } else {
        tight.limits = {{RLIMIT_FSIZE, largest - 1}};
    }
    std::ofstream(scene) << layeredScene(2);  // another picture: a replaced file would show
    const auto run = runTool("qdrender", {"--quiet", scene}, "", tight);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    for (const auto& [f, bytes] : before) {
        if (f == "scene.json") continue;
        EXPECT_EQ(readFile(dir + "/" + f), bytes) << f << " was replaced";
    }
    fs::remove(dir + "/filler");
    EXPECT_EQ(filesIn(dir), files) << "temporaries left behind";
    // With room, the new set replaces the old one whole: all nine files
    // differ, and name the same set of nine.
    const auto again = runTool("qdrender", {"--quiet", scene});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::string set = renderSetOf(dir + "/set.png");
    EXPECT_EQ(set.size(), 18u) << set;
    for (const auto& [f, bytes] : before) {
        if (f == "scene.json") continue;
        EXPECT_NE(readFile(dir + "/" + f), bytes) << f << " was not replaced";
        EXPECT_EQ(renderSetOf(dir + "/" + f), set) << f;
    }
}

TEST(OutputFiles, BakedImagesAreReplacedOnlyWhole) {
    const std::string net = qdtest::writeTempFile(
        "net.json", R"({"nodes": [{"name": "f", "type": "qdFractal", "params": {"octaves": 6, "frequency": 30}}]})");
    const std::string image = qdtest::writeTempFile("bake.png", "");
    ASSERT_EQ(runTool("qdshade", {"--bake", "96x96", "--image", image, net}).status, 0);
    const std::string before = readFile(image);
    ASSERT_GT(before.size(), 10000u);
    qdtest::ToolOptions tight;
    tight.limits = {{RLIMIT_FSIZE, 8 * 1024}};
    const auto run = runTool("qdshade", {"--bake", "128x128", "--image", image, net}, "", tight);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdshade: " + image + ": cannot write: File too large\n");
    EXPECT_EQ(readFile(image), before);
    for (const auto& f : filesIn(fs::path(image).parent_path().string()))
        EXPECT_EQ(f.find(".partial"), std::string::npos) << f;
}

// An output that cannot hold the render (by the format table) is refused
// before the render starts: one line on stderr and no progress (which a log
// gets at every tenth), status 2, and no file at all.
TEST(OutputFiles, AnOutputThatCannotHoldTheRenderIsRefusedBeforeRendering) {
    const fs::path dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path() / "early";
    struct Case {
        std::string output, options;
        std::vector<std::string> extra;
        std::string message;
    };
    const Case cases[] = {
        {"r.hdr", "", {}, "r.hdr: cannot write: HDR holds no alpha, and the image has one (.exr, .png"},
        {"r.bmp", "", {}, "r.bmp: cannot write: unknown image format (by extension: .exr, .png"},
        {"r", "", {}, "r: cannot write: unknown image format"},
        {"r.jpg", "", {"--bit-depth", "16"}, "r.jpg: bit depth 16: JPEG stores 8 bits only"},
        {"r.exr", R"(, "bitDepth": 8)", {}, "r.exr: bit depth 8: EXR stores float values"},
        // A layer's own file must be writable too.
        {"r.png", R"(, "channels": ["Z"])", {}, "r.Z.png: cannot write: it is a folder"},
        {"r.png", R"(, "cryptomatte": ["object"])", {}, "r.png: options.cryptomatte needs an EXR output"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir / "r.Z.png");
        const std::string scene = (dir / "scene.json").string();
        std::ofstream(scene) << R"({"options": {"resolution": [48, 32], "output": ")" + c.output + "\"" + c.options +
                                    R"(}, "objects": [{"name": "s", "type": "sphere"}]})";
        std::vector<std::string> args = c.extra;
        args.push_back(scene);
        const auto run = runTool("qdrender", args);
        EXPECT_EQ(run.status, 2) << c.output;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("qdrender: " + (dir / "").string() + c.message, 0), 0u) << run.err;
        EXPECT_EQ(filesIn(dir.string()), (std::vector<std::string>{"r.Z.png", "scene.json"})) << c.output;
    }
    // The formats that take the render write it.
    for (const char* name : {"r.exr", "r.png", "r.tif", "r.jpg"}) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string scene = (dir / "scene.json").string();
        std::ofstream(scene) << R"({"options": {"resolution": [8, 8], "output": ")" + std::string(name) +
                                    R"("}, "objects": [{"name": "s", "type": "sphere"}]})";
        const auto run = runTool("qdrender", {"--quiet", scene});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
    }
}

TEST(OutputFiles, SamplingFlagsOverrideTheScene) {
    const fs::path dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path() / "sampling-flags";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string scene = (dir / "scene.json").string(), out = (dir / "r.exr").string();
    std::ofstream(scene) << R"({"options": {"resolution": [48, 32], "samples": 2, "minSamples": 4,
      "channels": ["samples"], "output": "r.exr"}, "objects": [{"name": "s", "type": "sphere"}]})";
    // The samples each pixel took: fewest and most.
    auto samples = [&](const std::vector<std::string>& flags, int width, int height) {
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"--quiet", scene});
        const auto run = runTool("qdrender", args);
        EXPECT_EQ(run.status, 0) << run.err;
        const Image img = readImage(out);
        EXPECT_EQ(img.width, width);
        EXPECT_EQ(img.height, height);
        const size_t nc = img.channels.size();
        EXPECT_EQ(img.channels.back(), "samples");
        std::pair<float, float> range{INFINITY, 0.0f};
        for (size_t p = 0; p + nc <= img.pixels.size(); p += nc) {
            range.first = std::min(range.first, img.pixels[p + nc - 1]);
            range.second = std::max(range.second, img.pixels[p + nc - 1]);
        }
        return range;
    };
    EXPECT_EQ(samples({}, 48, 32), std::make_pair(4.0f, 4.0f));
    EXPECT_EQ(samples({"--samples", "5", "--resolution", "20", "10"}, 20, 10), std::make_pair(25.0f, 25.0f));
    // Flat grey converges at minSamples, the sphere's rim does not.
    EXPECT_EQ(samples({"--samples", "5", "--adaptive-threshold", "0.01"}, 48, 32), std::make_pair(4.0f, 25.0f));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case bad[] = {
        {{"--samples", "0", scene}, "qdrender: --samples: expects a whole number from 1 to 64, got '0'\n"},
        {{"--resolution", "20", scene}, "qdrender: --resolution"},
        {{"--resolution", "0", "10", scene}, "qdrender: --resolution: expects a whole number from 1 to 16384, got '0'\n"},
        {{"--adaptive-threshold", "2", scene}, "qdrender: --adaptive-threshold: expects a number from 0 to 1, got '2'\n"},
        {{"--samples", "4"}, "qdrender: --samples overrides a scene's options: it needs SCENE.json\n"},
        {{"--resolution", "8", "8", "--region", "0", "0", "9", "9", scene}, "qdrender: --region 0 0 9 9: must lie inside the 8x8 frame"},
    };
    for (const Case& c : bad) {
        fs::remove(out);
        const auto run = runTool("qdrender", c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_FALSE(fs::exists(out)) << c.message;
    }
}

TEST(OutputFiles, ThreadsKeepToTheLimitInEveryPool) {
    // Counted from the first progress line (the scene is loaded, its ray
    // tracer built, the render under way) to the end, the image written. The
    // scene's texture loads the image layer with it: a scene without one
    // loads the layer during the render, on a thread of its own, and the
    // layer's libraries briefly start (and it stops) a logging pool of theirs.
    const std::string texture = qdtest::writeTempFile("paint.exr", "");
    ASSERT_EQ(std::system(("oiiotool --pattern checker 8x8 3 -o " + texture).c_str()), 0);
    qdhost::Json doc = qdhost::Json::parse(noiseScene(300, 200, 3, "t.exr"));
    doc["nodes"].push_back({{"name", "paint"}, {"type", "qdsImage"}, {"params", {{"filename", texture}}}});
    doc["nodes"][0]["params"]["color1"] = {{"link", "paint"}};
    const std::string scene = qdtest::writeTempFile("scene.json", doc.dump());
    for (int threads : {1, 3}) {
        // The main thread (waiting), the render's workers, the ray tracer's
        // builders (its caller one of them) and the progress reporter; with
        // one thread, the main thread, the worker and the reporter.
#ifdef QD_TSAN_BUILD
        const int runtime = 1;  // ThreadSanitizer's own background thread
#else
        const int runtime = 0;
#endif
        const int limit = 1 + threads + (threads - 1) + 1 + runtime;
        // The fewest of up to three runs: a pool that stays up is seen in
        // every run, while threads that an image library's dependency starts
        // and ends while the program loads can, on a loaded machine under
        // ThreadSanitizer, still be ending when the first line appears.
        int peak = 0;
        for (int attempt = 0; attempt < 3 && (attempt == 0 || peak > limit); ++attempt) {
            qdtest::ToolOptions o;
            o.countThreadsFrom = "qdrender: ";
            const auto run = runTool("qdrender", {"--threads", std::to_string(threads), scene}, "", o);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_GE(run.peakThreads, 1);
            peak = attempt == 0 ? run.peakThreads : std::min(peak, run.peakThreads);
        }
        EXPECT_LE(peak, limit) << threads << " threads";
    }
}

TEST(OutputFiles, ProgressInALogIsALineAtEveryTenth) {
    const std::string scene = qdtest::writeTempFile("scene.json", noiseScene(200, 150, 3, "p.png"));
    const auto run = runTool("qdrender", {"--threads", "1", scene});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    std::istringstream lines(run.err);
    std::string line, last;
    int previous = 0;
    const std::regex step(R"(qdrender: +(\d+)%  \d+\.\ds elapsed  \d+\.\ds remaining)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, step)) {
            const int pct = std::stoi(m[1]);
            EXPECT_EQ(pct % 10, 0) << line;
            EXPECT_GT(pct, previous) << line;
            EXPECT_LT(pct, 100) << line;
            previous = pct;
        } else {
            last = line;
            EXPECT_FALSE(std::getline(lines, line)) << "after the last line: " << line;
        }
    }
    EXPECT_TRUE(std::regex_match(last, std::regex(R"(qdrender: 100%  \d+\.\ds elapsed)"))) << last;
}

TEST(OutputFiles, ProgressOnATerminalRedrawsOneBar) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    qdhost::Progress p(f, true);
    p.update(0, 200, 0.05);   // nothing done: no estimate yet
    p.update(50, 200, 1.0);
    p.update(150, 200, 3.0);
    p.finish(4.0);
    std::rewind(f);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    std::vector<std::string> frames;
    for (size_t at = 0; (at = text.find('\r', at)) != std::string::npos; ++at)
        frames.push_back(text.substr(at + 1, text.find('\r', at + 1) - at - 1));
    ASSERT_EQ(frames.size(), 4u) << text;
    EXPECT_EQ(frames[0], "qdrender: [....................]   0%  0.1s elapsed");
    EXPECT_EQ(frames[1], "qdrender: [#####...............]  25%  1.0s elapsed  3.0s remaining");
    EXPECT_EQ(frames[2], "qdrender: [###############.....]  75%  3.0s elapsed  1.0s remaining");
    // The last frame blanks what the longer one before it left, and ends the line.
    EXPECT_EQ(frames[3], "qdrender: [####################] 100%  4.0s elapsed                \n");
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

// Work that stops early ends no line: the bar is blanked and the cursor
// left at the line's start for the message that says why; in a log, nothing.
TEST(OutputFiles, AnAbandonedBarIsBlanked) {
    for (bool terminal : {true, false}) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        qdhost::Progress p(f, terminal);
        p.update(50, 200, 1.0);
        const long drawn = std::ftell(f);
        p.abandon();
        std::rewind(f);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        const std::string after = text.substr(static_cast<size_t>(drawn));
        if (terminal) {
            EXPECT_EQ(after, "\r" + std::string(drawn - 1, ' ') + "\r");
        } else {
            EXPECT_EQ(after, "");  // the 20 % line stays, and nothing follows it
            EXPECT_EQ(text, "qdrender:  20%  1.0s elapsed  3.0s remaining\n");
        }
    }
}

// A render whose output cannot be written (here a view the configuration
// lacks: only the image layer knows) stops as soon as that is known, while
// the layer loads beside it: one line naming the view, no file, and no
// progress line at 100 % from a render of many seconds on one thread.
TEST(OutputFiles, ARenderWithABadOutputStopsEarlyAndWritesNothing) {
    const std::string dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path().string() + "/bad-view";
    fs::create_directories(dir);
    const std::string scene = dir + "/scene.json";
    std::ofstream(scene) << noiseScene(640, 480, 10, "v.png");
    const auto run = runTool("qdrender", {"--threads", "1", "--view", "Filmic", scene});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.find("100%"), std::string::npos) << run.err;
    const size_t last = run.err.rfind("qdrender: ");
    ASSERT_NE(last, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(last).rfind("qdrender: view 'Filmic'", 0), 0u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"scene.json"});
}

TEST(OutputFiles, ARequestedChannelNothingWroteIsOneWarning) {
    const std::string scene = qdtest::writeTempFile("scene.json", R"({
      "options": {"resolution": [24, 16], "output": "c.exr", "channels": ["tint", "diffuse", "Z", "N", "uv", "node:aov"]},
      "nodes": [{"name": "aov", "type": "qdTestAov"}],
      "objects": [{"name": "s", "type": "sphere", "shader": "aov"}]})");
    const auto run = runTool("qdrender", {"--quiet", "--plugins", QD_TEST_RENDER_PLUGIN_DIR, scene});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "warning: output channel 'diffuse' was requested, but no node wrote it\n");
}

// The OBJ lines the reader passes over: one warning per kind, with the count
// and the first line; a vertex that is not finite is an error at its line.
TEST(OutputFiles, ObjLinesTheReaderSkipsAreNamed) {
    const std::string obj = qdtest::writeTempFile("m.obj",
                                                  "# a triangle\n"
                                                  "v 0 0 0\n"
                                                  "v 1 0 0\n"
                                                  "v 0 1 0 # comment\n"
                                                  "vt garbage\n"
                                                  "hello world\n"
                                                  "f 1 2\n"
                                                  "usemtl red\n"
                                                  "bevel on\n"
                                                  "f 1 2 3\n"
                                                  "p 1\n"
                                                  "l 1 2\n"
                                                  "f 1 2\n");
    const std::string scene = qdtest::writeTempFile(
        "scene.json", R"({"objects": [{"name": "m", "type": "mesh", "file": "m.obj"}]})");
    qdtest::Warnings warnings;
    auto s = qdhost::loadSceneFile(scene, qdtest::registry());
    EXPECT_EQ(s->objects[0].mesh.indices.size(), 3u);
    const std::string at = scene + ": object 'm', key 'file': mesh file '" + obj + "': ";
    EXPECT_EQ(warnings.items, (std::vector<std::string>{
                                  at + "'vt' numbers unreadable, read as 0 on 1 line, first on line 5",
                                  at + "unknown statement skipped on 2 lines, first on line 6",
                                  at + "face with fewer than 3 corners skipped on 2 lines, first on line 7",
                                  at + "line or point element skipped (not rendered) on 2 lines, first on line 11",
                              }));

    for (const char* bad : {"nan", "-inf", "1e999"}) {
        qdtest::writeTempFile("m.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 ") + bad + " 0\nf 1 2 3\n");
        try {
            qdhost::loadSceneFile(scene, qdtest::registry());
            ADD_FAILURE() << bad << " loaded";
        } catch (const qdhost::InputError& e) {
            EXPECT_EQ(std::string(e.what()), at + "line 3: vertex coordinate '" + bad + "' is not a finite number");
        }
    }
    // A clean file says nothing.
    qdtest::Warnings none;
    qdtest::writeTempFile("m.obj", "o tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\ns off\nf 1/1/1 2/1/1 3//1\n");
    qdhost::loadSceneFile(scene, qdtest::registry());
    EXPECT_EQ(none.items, std::vector<std::string>{});
}

}  // namespace
