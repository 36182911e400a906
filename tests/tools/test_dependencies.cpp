// What the core, the plug-ins and the tools load: the node runtime, the
// toolkit and every plug-in link no renderer or image library, the renderer,
// the host's node types and the gallery no image library; qdinfo and
// qdshade's evaluation never load the image layer, only qdshade --bake
// does, and qdrender loads it only to read or write an image.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "testing.h"

namespace {

// The libraries that belong to the renderer and the image layer alone.
const std::regex kRendererOrImage("embree|openimageio|tbb|tinyobjloader", std::regex::icase);

std::string quoted(const std::string& path) {
    EXPECT_EQ(path.find('\''), std::string::npos) << path;
    return "'" + path + "'";
}

struct Captured {
    int status = -1;
    std::string out;
};

// Runs `command` through the shell and returns what it printed on stdout.
Captured capture(const std::string& command) {
    Captured c;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return c;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) c.out.append(buffer, n);
    c.status = pclose(pipe);
    return c;
}

// For each of `files`, the libraries that ldd lists for it and that belong
// to the renderer or the image layer, one a line.
std::map<std::string, std::string> rendererOrImageLibraries(const std::vector<std::string>& files) {
    std::string command = "ldd";
    for (const std::string& f : files) command.append(" ").append(quoted(f));
    const Captured ldd = capture(command);
    EXPECT_EQ(ldd.status, 0) << command << ":\n" << ldd.out;
    // ldd names each file on a line of its own ("FILE:") before its libraries.
    std::map<std::string, std::string> found, libc;
    std::string file = files.size() == 1 ? files[0] : "";
    std::istringstream lines(ldd.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '\t' && line.back() == ':') {
            file = line.substr(0, line.size() - 1);
            continue;
        }
        if (line.find("libc.so") != std::string::npos) libc[file] = line;
        if (std::regex_search(line, kRendererOrImage)) found[file] += line + "\n";
    }
    for (const std::string& f : files)
        EXPECT_TRUE(libc.count(f)) << "ldd lists no C library for " << f << ":\n" << ldd.out;
    return found;
}

// The shared objects the dynamic loader initialised while running bin/TOOL
// with `args` (the "calling init:" lines of LD_DEBUG=libs), one a line;
// `status` is the exit status expected.
std::string loadedObjects(const std::string& tool, const std::string& args, const std::string& input, int status = 0) {
    const std::string in = qdtest::writeTempFile(tool + ".in", input);
    const Captured run = capture("LD_DEBUG=libs " + quoted(std::string(QD_TEST_BIN_DIR) + "/" + tool) + " " +
                                 args + " < " + quoted(in) + " 2>&1 >/dev/null");
    EXPECT_EQ(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, status) << tool << " " << args << ":\n" << run.out;
    std::istringstream lines(run.out);
    std::string objects;
    const std::string mark = "calling init: ";
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find(mark); at != std::string::npos) objects += line.substr(at + mark.size()) + "\n";
    EXPECT_NE(objects.find("libqdhost.so"), std::string::npos) << tool << " " << args << ":\n" << run.out;
    return objects;
}

TEST(Dependencies, CoreToolkitAndPluginsLinkNoRendererOrImageLibrary) {
    std::vector<std::string> files = {QD_TEST_QDHOST_LIBRARY, QD_TEST_TOOLKIT_LIBRARY};
    for (const auto& entry : std::filesystem::directory_iterator(QD_TEST_PLUGIN_DIR))
        if (entry.path().extension() == ".so") files.push_back(entry.path().string());
    ASSERT_GE(files.size(), 2u) << "no plug-ins in " << QD_TEST_PLUGIN_DIR;
    for (const auto& [file, libraries] : rendererOrImageLibraries(files))
        ADD_FAILURE() << file << " links\n" << libraries;

    // The same check finds them where they belong.
    const std::string renderer = rendererOrImageLibraries({QD_TEST_RENDERER_LIBRARY})[QD_TEST_RENDERER_LIBRARY];
    for (const char* name : {"libembree", "libtbb", "libtinyobjloader"})
        EXPECT_NE(renderer.find(name), std::string::npos) << name << " in\n" << renderer;
    const std::string image = rendererOrImageLibraries({QD_TEST_IMAGE_LIBRARY})[QD_TEST_IMAGE_LIBRARY];
    EXPECT_NE(image.find("libOpenImageIO"), std::string::npos) << image;
}

// The host's own node types and the gallery stand on the renderer alone, so
// that the tools that link them (qdinfo, qddocs) load the image layer only
// when they write an image.
TEST(Dependencies, SurfacesAndGalleryLinkNoImageLibrary) {
    const std::regex image("openimageio|opencolorio|libqdimage", std::regex::icase);
    for (const std::string file : {QD_TEST_SURFACES_LIBRARY, QD_TEST_GALLERY_LIBRARY}) {
        const Captured ldd = capture("ldd " + quoted(file));
        ASSERT_EQ(ldd.status, 0) << file;
        EXPECT_NE(ldd.out.find("libqdrenderer"), std::string::npos) << file << ":\n" << ldd.out;
        std::smatch m;
        EXPECT_FALSE(std::regex_search(ldd.out, m, image)) << file << " links " << m.str() << ":\n" << ldd.out;
    }
}

TEST(Dependencies, OnlyQdshadeBakeLoadsTheImageLayer) {
    const std::regex imageLayer("openimageio|libqdimage", std::regex::icase);
    const std::string network = QD_SOURCE_DIR "/examples/fractal-uv.json";
    const std::string info = loadedObjects("qdinfo", "--json", "");
    EXPECT_FALSE(std::regex_search(info, imageLayer)) << "qdinfo --json loads\n" << info;
    const std::string listing = loadedObjects("qdinfo", "", "");
    EXPECT_FALSE(std::regex_search(listing, imageLayer)) << "qdinfo loads\n" << listing;
#ifndef QD_ASAN_BUILD  // the AddressSanitizer build links qdshade with the image layer (tools/CMakeLists.txt)
    const std::string shade = loadedObjects("qdshade", quoted(network), "{}\n");
    EXPECT_FALSE(std::regex_search(shade, imageLayer)) << "qdshade's evaluation loads\n" << shade;
#endif

    const std::string image = qdtest::writeTempFile("bake.exr", "");
    const std::string bake = loadedObjects("qdshade", "--bake 4x4 --image " + quoted(image) + " " + quoted(network), "");
    EXPECT_NE(bake.find("/libqdimage.so"), std::string::npos) << "qdshade --bake loads\n" << bake;
    EXPECT_NE(bake.find("libOpenImageIO"), std::string::npos) << "qdshade --bake loads\n" << bake;
}

// The renderer library and qdrender link no image library (ldd); qdrender
// loads the image layer while it renders, to write, and a scene or an
// output it refuses never loads it.
TEST(Dependencies, QdrenderLoadsTheImageLayerOnlyToWrite) {
    const std::regex imageLibrary("openimageio|opencolorio|libqdimage", std::regex::icase);
    std::vector<std::string> linked = {QD_TEST_RENDERER_LIBRARY};
#ifndef QD_ASAN_BUILD  // the AddressSanitizer build links qdrender with the image layer (tools/CMakeLists.txt)
    linked.push_back(QD_TEST_BIN_DIR "/qdrender");
#endif
    for (const std::string& file : linked) {
        const Captured ldd = capture("ldd " + quoted(file));
        ASSERT_EQ(ldd.status, 0) << ldd.out;
        EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.out;
        EXPECT_FALSE(std::regex_search(ldd.out, imageLibrary)) << file << " links\n" << ldd.out;
    }

    // A scene it refuses, and an output whose format cannot hold the render.
    const std::string bad = qdtest::writeTempFile("bad-scene.json", R"({"objects": [{"name": "b", "type": "blob"}]})");
    const std::string noAlpha = qdtest::writeTempFile(
        "hdr-scene.json", R"({"options": {"resolution": [4, 4], "output": "r.hdr"}, "objects": []})");
    for (const std::string& scene : {bad, noAlpha}) {
        const std::string refused = loadedObjects("qdrender", "--quiet " + quoted(scene), "", 2);
#ifndef QD_ASAN_BUILD
        EXPECT_FALSE(std::regex_search(refused, imageLibrary)) << "qdrender refusing " << scene << " loads\n" << refused;
#endif
    }
    const std::string image = qdtest::writeTempFile("tiny.exr", "");
    const std::string scene = qdtest::writeTempFile(
        "tiny-scene.json", R"({"options": {"resolution": [4, 4], "output": ")" + image + R"("},
                               "objects": [{"name": "b", "type": "sphere"}]})");
    const std::string rendered = loadedObjects("qdrender", "--quiet " + quoted(scene), "");
    EXPECT_NE(rendered.find("/libqdimage.so"), std::string::npos) << "qdrender loads\n" << rendered;
    EXPECT_NE(rendered.find("libOpenImageIO"), std::string::npos) << "qdrender loads\n" << rendered;
    EXPECT_GT(std::filesystem::file_size(image), 0u);
}

}  // namespace
