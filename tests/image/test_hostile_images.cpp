// Images from outside: sizes their headers declare beyond the limits are
// refused before a pixel is read, and files cut short or corrupt are errors
// naming them, whether they are found when a texture opens or by a lookup,
// with nothing of the image libraries' own on stderr.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "image/image_io.h"
#include "image/textures.h"
#include "pixels/texture_service.h"
#include "render/render.h"
#include "testing.h"

namespace {

using namespace qdhost;

void put32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

void put32le(std::string& s, uint32_t v) {
    for (int shift = 0; shift <= 24; shift += 8) s += static_cast<char>((v >> shift) & 0xff);
}

std::string chunk(const std::string& type, const std::string& data) {
    std::string c;
    put32(c, static_cast<uint32_t>(data.size()));
    c += type + data;
    put32(c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), static_cast<uInt>(c.size() - 4))));
    return c;
}

// An 8-bit RGB PNG whose header declares `w` x `h`, holding the rows of a
// `rows` x `w` image of grey 128 (fewer rows than declared, when asked).
std::string pngFile(uint32_t w, uint32_t h, uint32_t rows) {
    std::string ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string raw;
    for (uint32_t y = 0; y < rows; ++y) raw += '\0' + std::string(3 * w, '\x80');
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A PNM header declaring `w` x `h`, with a few bytes of pixels.
std::string pnmFile(long w, long h) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(64, '\x80');
}

// An uncompressed true-colour TGA header declaring `w` x `h` at 24 bits,
// with a few bytes of pixels.
std::string tgaFile(uint16_t w, uint16_t h) {
    std::string s(18, '\0');
    s[2] = 2;
    s[12] = static_cast<char>(w & 0xff), s[13] = static_cast<char>(w >> 8);
    s[14] = static_cast<char>(h & 0xff), s[15] = static_cast<char>(h >> 8);
    s[16] = 24;
    return s + std::string(64, '\x80');
}

// A PNG file with a text chunk after its header that declares `bytes`
// bytes and holds a few.
std::string withTextChunk(const std::string& png, uint32_t bytes) {
    std::string s = png.substr(0, 33);  // the signature and IHDR
    put32(s, bytes);
    return s + "tEXtComment" + std::string(1, '\0') + "a few" + png.substr(33);
}

// An OpenEXR file with a string attribute before its own, `name`
// declaring `bytes` bytes and holding `value`.
std::string withAttribute(const std::string& exr, const std::string& name, uint32_t bytes,
                          const std::string& value = "") {
    std::string s = exr.substr(0, 8) + name + std::string("\0string\0", 8);
    put32le(s, bytes);
    return s + value + exr.substr(8);
}

// An OpenEXR file whose data window runs `w` x `h` from the origin.
std::string withDataWindow(std::string exr, uint32_t w, uint32_t h) {
    const std::string key("dataWindow\0box2i\0", 17);
    const size_t at = exr.find(key) + key.size() + 4;
    std::string box;
    for (const uint32_t v : {0u, 0u, w - 1, h - 1}) put32le(box, v);
    return exr.replace(at, 16, box);
}

std::string cut(const std::string& bytes, double fraction) {
    return bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
}

// What `f` writes to stderr, with its exception's message (if any) in `error`.
std::string stderrOf(const std::function<void()>& f, std::string& error) {
    std::fflush(stderr);
    const std::string path = qdtest::writeTempFile("stderr.txt", "");
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    dup2(fd, 2);
    close(fd);
    error.clear();
    try {
        f();
    } catch (const InputError& e) {
        error = e.what();
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return qdtest::readFile(path);
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

std::string exrFile(const std::string& name, int w, int h) {
    Image img;
    img.width = w;
    img.height = h;
    img.channels = {"R", "G", "B"};
    img.pixels.assign(static_cast<size_t>(w) * h * 3, 0.25f);
    const std::string path = qdtest::writeTempFile(name, "");
    writeImage(path, img);
    return path;
}

// Every way an image from outside is read: as a texture, as an environment
// map, as a frame (qdrender --from-image).
struct Reader {
    const char* what;
    std::function<void(const std::string&)> read;
};

std::vector<Reader> readers(TextureService& service) {
    return {{"texture", [&](const std::string& f) { service.open(f, ""); }},
            {"environment", [&](const std::string& f) { service.readRGB(f); }},
            {"frame", [](const std::string& f) { readImage(f); }}};
}

TEST(HostileImages, DeclaredSizesOverTheLimitsAreRefusedBeforeAnyPixel) {
    auto service = makeTextureService();
    struct Case {
        const char* what;
        std::string name, bytes, error;  // error: "" when the image reads
    };
    const std::string exr = qdtest::readFile(exrFile("small.exr", 4, 4));
    const Case cases[] = {
        {"a PNG of 100000 x 100000", "huge.png", pngFile(100000, 100000, 1),
         "the image declares 100000 x 100000 pixels, more than 65536 on a side"},
        {"a PNM of 20000 x 20000", "many.ppm", pnmFile(20000, 20000),
         "the image declares 20000 x 20000 pixels, more than the 268435456 (16384 x 16384) an image may have"},
        {"an EXR of 100000 x 4", "window.exr", withDataWindow(exr, 100000, 4),
         "the image declares 100000 x 4 pixels, more than 65536 on a side"},
        {"a TGA of 2048 x 0", "empty.tga", tgaFile(2048, 0), "the image declares 2048 x 0 pixels"},
        {"a PNG of 65536 x 1", "wide.png", pngFile(65536, 1, 1), ""},
        {"an EXR of 4 x 4", "small.exr", exr, ""},
    };
    const long before = residentKiB();
    for (const Case& c : cases) {
        const std::string path = qdtest::writeTempFile(c.name, c.bytes);
        for (const Reader& r : readers(*service)) {
            std::string error;
            const std::string err = stderrOf([&] { r.read(path); }, error);
            if (c.error.empty()) {
                EXPECT_EQ(error, "") << c.what << " as " << r.what;
            } else {
                EXPECT_EQ(error, "'" + path + "': " + c.error) << c.what << " as " << r.what;
            }
            EXPECT_EQ(err, "") << c.what << " as " << r.what;
        }
    }
    // Nothing of the declared sizes was ever allocated.
    EXPECT_LT(residentKiB() - before, 64 * 1024);
}

TEST(HostileImages, FilesCutShortAreErrorsNamingThemWithNothingOnStderr) {
    const std::string exr = qdtest::readFile(exrFile("whole.exr", 64, 64));
    struct Case {
        const char* what;
        std::string name, bytes;
        std::string why = "";  // after "cannot read it: ", when it matters
    };
    const Case cases[] = {
        {"a PNG cut in half", "cut.png", cut(pngFile(64, 64, 64), 0.5)},
        {"a PNG of fewer rows than it declares", "short.png", pngFile(64, 64, 20)},
        {"an EXR cut in half", "cut.exr", cut(exr, 0.5)},
        // OpenEXR would allocate (and clear) the 2 GiB before reading it.
        {"an EXR with an attribute of 2 GiB", "bomb.exr", withAttribute(exr, "comments", 0x7ffffff0),
         "its attribute 'comments' declares 2147483632 bytes, and the file has " + std::to_string(exr.size() - 8) +
             " left"},
        {"a PNG with a text chunk of 1.4 GB", "text.png", withTextChunk(pngFile(8, 8, 8), 0x55000000),
         "its chunk 'tEXt' declares 1426063360 bytes, and the file has " +
             std::to_string(withTextChunk(pngFile(8, 8, 8), 0).size() - 33 - 12) + " left"},
        // Names run to 255 bytes, long-names flag or not.
        {"an EXR with an attribute of 2 GiB after a name of 40 bytes", "bomb40.exr",
         withAttribute(withAttribute(exr, "comments", 0x7ffffff0), std::string(40, 'a'), 5, "hello"),
         "its attribute 'comments' declares 2147483632 bytes, and the file has " + std::to_string(exr.size() - 8) +
             " left"},
    };
    for (const Case& c : cases) {
        const std::string path = qdtest::writeTempFile(c.name, c.bytes);
        auto service = makeTextureService();  // a fresh cache: nothing of the file is known yet
        for (const Reader& r : readers(*service)) {
            std::string error;
            const std::string err = stderrOf([&] { r.read(path); }, error);
            EXPECT_EQ(error.rfind(path + ": cannot read", 0), 0u) << c.what << " as " << r.what << ": " << error;
            if (!c.why.empty()) {
                EXPECT_EQ(error, path + ": cannot read it: " + c.why) << c.what << " as " << r.what;
            }
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
            EXPECT_EQ(err, "") << c.what << " as " << r.what;
        }
    }
}

TEST(HostileImages, ATileThatCannotBeReadFailsTheRenderThatLooksItUp) {
    // A tiled, mip-mapped TIFF whose coarse levels read (so it opens) and
    // one of whose finest tiles is corrupt.
    const std::string path = qdtest::writeTempFile("tiled.tif", "");
    {
        OIIO::ImageBuf source(OIIO::ImageSpec(256, 256, 3, OIIO::TypeDesc::FLOAT));
        for (OIIO::ImageBuf::Iterator<float> it(source); !it.done(); ++it)
            for (int c = 0; c < 3; ++c) it[c] = static_cast<float>((it.x() * 7 + it.y() * 3 + c) % 97) / 97.0f;
        OIIO::ImageSpec config;
        config.tile_width = config.tile_height = 64;
        config.attribute("compression", "zip");
        ASSERT_TRUE(OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, source, path, config))
            << OIIO::geterror();
    }
    std::string bytes = qdtest::readFile(path);
    // Level 0 comes first: garble a tile in its middle.
    for (size_t k = bytes.size() / 3; k < bytes.size() / 3 + 2000; ++k) bytes[k] = static_cast<char>(k * 131);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    auto service = makeTextureService();
    const std::string scene = R"({
      "options": {"resolution": [256, 256], "samples": 1},
      "camera": {"projection": "orthographic", "orthoWidth": 2, "position": [0, 5, 0], "lookAt": [0, 0, 0], "up": [0, 0, -1]},
      "nodes": [{"name": "paint", "type": "qdsImage", "params": {"filename": ")" + path + R"(", "filter": "closest"}}],
      "objects": [{"name": "g", "type": "plane", "size": 2, "shader": "paint"}]})";
    // It opens: the probe reads the coarsest level. The render's lookups
    // read the finest, whose corrupt tile fails it. (A TIFF: OpenEXR's tile
    // reads take a lock inside OpenEXR that code inlined into OpenImageIO
    // releases, which ThreadSanitizer, told to ignore OpenImageIO's calls,
    // reads as a lock never released.)
    const auto s = loadScene(parseJson(scene, "scene"), qdtest::pluginRegistry(), "scene", service.get());
    std::string error;
    const std::string err = stderrOf([&] { render(*s, RenderSettings{}); }, error);
    EXPECT_EQ(error.rfind(path + ": cannot read it: ", 0), 0u) << error;
    EXPECT_EQ(err, "");
}

TEST(HostileImages, EveryToolStopsWithOneLineNamingTheFileAndWritesNothing) {
    const std::string dir = std::filesystem::path(qdtest::writeTempFile("x", "")).parent_path().string();
    qdtest::writeTempFile("cut.png", cut(pngFile(64, 64, 64), 0.5));
    qdtest::writeTempFile("huge.png", pngFile(100000, 100000, 1));
    struct Case {
        const char* tool;
        std::string file;   // the bad image
        std::string input;  // the network or scene that reads it
        std::string output;
    };
    auto texture = [](const std::string& file) {
        return R"({"nodes": [{"name": "paint", "type": "qdsImage", "params": {"filename": ")" + file + R"("}}], "root": "paint"})";
    };
    auto sky = [&](const std::string& file, const std::string& out) {
        return R"({"options": {"resolution": [8, 8], "samples": 1, "output": ")" + out + R"("},
                   "lights": [{"type": "environment", "file": ")" + file + R"("}],
                   "objects": [{"name": "ball", "type": "sphere"}]})";
    };
    auto painted = [&](const std::string& file, const std::string& out) {
        return R"({"options": {"resolution": [8, 8], "samples": 1, "output": ")" + out + R"("},
                   "nodes": [{"name": "paint", "type": "qdsImage", "params": {"filename": ")" + file + R"("}}],
                   "objects": [{"name": "ball", "type": "sphere", "shader": "paint"}]})";
    };
    // The standard library's image node: a file that is not there gives its
    // default, one that is there and bad is an error as for qdsImage.
    auto standard = [](const std::string& file) {
        return R"({"nodes": [{"name": "paint", "type": "ND_image_color3", "params": {"file": ")" + file + R"("}}], "root": "paint"})";
    };
    auto standardPainted = [&](const std::string& file, const std::string& out) {
        return R"({"options": {"resolution": [8, 8], "samples": 1, "output": ")" + out + R"("},
                   "nodes": [{"name": "paint", "type": "ND_image_color3", "params": {"file": ")" + file + R"("}}],
                   "objects": [{"name": "ball", "type": "sphere", "shader": "paint"}]})";
    };
    const Case cases[] = {
        {"qdshade", "cut.png", texture("cut.png"), "shaded.jsonl"},
        {"qdshade", "huge.png", texture("huge.png"), "shaded.jsonl"},
        {"qdshade", "cut.png", standard("cut.png"), "shaded.jsonl"},
        {"qdshade", "huge.png", standard("huge.png"), "shaded.jsonl"},
        {"qdrender", "cut.png", standardPainted("cut.png", "painted.exr"), "painted.exr"},
        {"qdrender", "cut.png", painted("cut.png", "painted.exr"), "painted.exr"},
        {"qdrender", "huge.png", painted("huge.png", "painted.exr"), "painted.exr"},
        {"qdrender", "cut.png", sky("cut.png", "sky.exr"), "sky.exr"},
        {"qdrender", "huge.png", sky("huge.png", "sky.png"), "sky.png"},
    };
    for (const Case& c : cases) {
        const std::string input = qdtest::writeTempFile("reads-bad-image.json", c.input);
        const std::string out = dir + "/" + c.output;
        const bool shade = std::string(c.tool) == "qdshade";
        const qdtest::ToolRun run = shade ? qdtest::runTool("qdshade", {"--output", out, input}, "{}\n")
                                          : qdtest::runTool("qdrender", {"--quiet", input});
        const std::string what = std::string(c.tool) + " reading " + c.file + " from " + c.output;
        EXPECT_EQ(run.status, 2) << what;
        EXPECT_NE(run.err.find(c.file), std::string::npos) << what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << what;
    }
}

}  // namespace
