// Image files: what each format stores of a premultiplied, scene-linear
// render (display encoding, alpha, bit depth, metadata), data kept raw,
// and a render split into one file per layer for 8-bit formats.
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <regex>
#include <sstream>

#include "host/input_error.h"
#include "image/image_formats.h"
#include "image/image_io.h"
#include "testing.h"

namespace {

using namespace qdhost;

// A file that cannot be opened leaves this default: no channels and no pixels, which the tests'
// checks on `nchannels` catch before they index anything.
struct ReadBack {
    OIIO::ImageSpec spec;
    std::vector<float> pixels;  // as stored, scaled to 0..1 for integers
    // Samples are interleaved, so the green of pixel 1 in a four-channel file is 1 * 4 + 1 = index
    // 5. `c` must stay below the stored channel count: `at(0, 3)` on a three-channel file would
    // give the red of pixel 1.
    float at(int p, int c) const { return pixels[static_cast<size_t>(p) * spec.nchannels + c]; }
};

// Opens the file twice: once to learn its size, channels and stored type, then again with a reader
// hint before taking the pixels. The spec kept is the one from the first, plain open.
ReadBack readBack(const std::string& path) {
    ReadBack r;
    auto in = OIIO::ImageInput::open(path);
    if (!in) return r;
    r.spec = in->spec();
    r.pixels.resize(static_cast<size_t>(r.spec.width) * r.spec.height * r.spec.nchannels);
    // Read the stored values: no conversion of unassociated alpha.
    OIIO::ImageSpec config;
    // Without the hint OpenImageIO multiplies a PNG's colour by its alpha on reading, and the edge
    // pixel would no longer show the 0.735 that the file holds.
    config.attribute("oiio:UnassociatedAlpha", 1);
    in->close();
    in = OIIO::ImageInput::open(path, &config);
    // Asking for FLOAT makes OpenImageIO scale integers to 0..1, an 8-bit 188 becoming 188 / 255 =
    // 0.737, so one set of expected values serves every bit depth.
    in->read_image(0, 0, 0, r.spec.nchannels, OIIO::TypeDesc::FLOAT, r.pixels.data());
    return r;
}

// Two pixels of a premultiplied beauty: opaque grey 0.5, and grey 0.5 at
// half coverage (stored as 0.25, alpha 0.5).
Image beauty() {
    Image img;
    img.width = 2;
    img.height = 1;
    img.channels = {"R", "G", "B", "A"};
    img.pixels = {0.5f, 0.5f, 0.5f, 1.0f, 0.25f, 0.25f, 0.25f, 0.5f};
    return img;
}

// With OCIO unset and no configuration named, the encoding falls back to the built-in
// configuration, whose name and sRGB values the tests expect. A variable left in the developer's
// shell would otherwise change the results.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("OCIO"); }
};

// Writes the same two pixels once per row and compares what was stored. The edge pixel (0.25 at
// alpha 0.5) tells the orders of work apart: PNG divides first, 0.25 / 0.5 = 0.5, and encodes to
// 0.735; integer TIFF multiplies that by alpha again, 0.368; JPEG encodes 0.25 as it stands,
// 0.537.
TEST_F(ImageFiles, EachFormatStoresTheBeautyItsOwnWay) {
    // From the sRGB curve: 1.055 * 0.5^(1 / 2.4) - 0.055 = 0.735356.
    const float srgbHalf = 0.735356f;  // scene-linear 0.5 through the sRGB view
    struct Case {
        const char* file;
        // 0 leaves the depth to the format, which gives float for EXR and 8 bits for PNG in the
        // rows below.
        int bitDepth;
        OIIO::TypeDesc::BASETYPE type;
        int channels;
        float opaque, edge, edgeAlpha;  // the grey stored in each pixel, the edge's alpha
        const char* space;
        // Rounding to an integer is off by at most half a code step, so 0.6 of a step passes
        // correct rounding and fails a value one step away. Float files must match exactly, and
        // JPEG gets two steps because its compression is lossy.
        float tolerance;
    };
    const Case cases[] = {
        // Float files: scene-linear and premultiplied, as rendered.
        {"a.exr", 0, OIIO::TypeDesc::FLOAT, 4, 0.5f, 0.25f, 0.5f, "lin_rec709", 0.0f},
        {"a.tif", 0, OIIO::TypeDesc::FLOAT, 4, 0.5f, 0.25f, 0.5f, "lin_rec709", 0.0f},
        // PNG stores the colour without alpha multiplied in: the edge's own grey.
        {"a.png", 0, OIIO::TypeDesc::UINT8, 4, srgbHalf, srgbHalf, 0.5f, "sRGB", 0.6f / 255},
        {"b.png", 16, OIIO::TypeDesc::UINT16, 4, srgbHalf, srgbHalf, 0.5f, "sRGB", 0.6f / 65535},
        // Integer TIFF: encoded, then premultiplied.
        {"b.tif", 8, OIIO::TypeDesc::UINT8, 4, srgbHalf, srgbHalf * 0.5f, 0.5f, "sRGB", 0.6f / 255},
        {"c.tif", 16, OIIO::TypeDesc::UINT16, 4, srgbHalf, srgbHalf * 0.5f, 0.5f, "sRGB", 0.6f / 65535},
        // JPEG has no alpha: the beauty over black, encoded.
        {"a.jpg", 0, OIIO::TypeDesc::UINT8, 3, srgbHalf, 0.537099f, 1.0f, "sRGB", 2.0f / 255},
    };
    for (const Case& c : cases) {
        const std::string path = qdtest::writeTempFile(c.file, "");
        ImageEncoding e;
        e.bitDepth = c.bitDepth;
        writeImage(path, beauty(), e);
        const ReadBack r = readBack(path);
        // Fatal, because the lookups below index by the stored channel count.
        ASSERT_EQ(r.spec.nchannels, c.channels) << c.file;
        EXPECT_EQ(r.spec.format.basetype, c.type) << c.file;
        EXPECT_NEAR(r.at(0, 0), c.opaque, c.tolerance) << c.file;
        EXPECT_NEAR(r.at(1, 1), c.edge, c.tolerance) << c.file;
        if (c.channels == 4) {
            EXPECT_NEAR(r.at(0, 3), 1.0f, c.tolerance) << c.file;
            EXPECT_NEAR(r.at(1, 3), c.edgeAlpha, c.tolerance) << c.file;
        }
        // Keys of their own where the format keeps them, a description everywhere.
        const bool display = c.type != OIIO::TypeDesc::FLOAT;
        const std::string ext = std::filesystem::path(c.file).extension().string();
        // An absent attribute reads as an empty string, so the float rows, which expect "" for
        // view and display, also fail if a display transform is recorded for values that had none.
        if (ext == ".exr" || ext == ".png") {
            EXPECT_EQ(std::string(r.spec.get_string_attribute("qd:colorSpace")), c.space) << c.file;
            EXPECT_EQ(std::string(r.spec.get_string_attribute("qd:colorConfig")), "qd-default (built in)") << c.file;
            EXPECT_EQ(std::string(r.spec.get_string_attribute("qd:view")), display ? "Standard" : "") << c.file;
            EXPECT_EQ(std::string(r.spec.get_string_attribute("qd:display")), display ? "sRGB" : "") << c.file;
        }
        EXPECT_EQ(std::string(r.spec.get_string_attribute("ImageDescription")),
                  "qd: colour space " + std::string(c.space) + ", configuration qd-default (built in)" +
                      (display ? ", display sRGB, view Standard" : ""))
            << c.file;
    }
}

// The flag `data` keeps values away from the view: 0.5 must come back as 0.5 and not as 0.735.
// Values an integer cannot hold go to the nearest end, 2 and infinity to 1, -1 and -infinity to 0,
// and NaN becomes 0.
TEST_F(ImageFiles, DataStaysRawAndIntegersSaturate) {
    Image img;
    img.width = 4;
    img.height = 1;
    img.channels = {"R", "G", "B"};
    img.pixels = {0.5f, 0.25f, 1.0f, NAN, -1.0f, 2.0f, INFINITY, -INFINITY, 0.0f, 0.1f, 0.2f, 0.3f};
    img.data = true;
    img.attributes = {{"cryptomatte/0123456/name", "CryptoObject"}};
    const std::string png = qdtest::writeTempFile("data.png", "");
    writeImage(png, img);
    const ReadBack r = readBack(png);
    const float expected[] = {0.5f, 0.25f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.1f, 0.2f, 0.3f};
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(r.pixels[k], expected[k], 0.6f / 255) << k;
    EXPECT_EQ(std::string(r.spec.get_string_attribute("qd:colorSpace")), "raw");
    EXPECT_EQ(std::string(r.spec.get_string_attribute("qd:view")), "");
    EXPECT_EQ(std::string(r.spec.get_string_attribute("cryptomatte/0123456/name")), "CryptoObject");

    // The raw view writes colour untransformed too.
    img.data = false;
    // Unlike data, which records no view, colour written this way names "Raw" in its metadata. The
    // write replaces the file above, so both reads below see the new one.
    ImageEncoding raw;
    raw.view = "Raw";
    writeImage(png, img, raw);
    EXPECT_NEAR(readBack(png).pixels[0], 0.5f, 0.6f / 255);
    EXPECT_EQ(std::string(readBack(png).spec.get_string_attribute("qd:view")), "Raw");
}

TEST_F(ImageFiles, FormatsRefuseBitDepthsTheyDoNotStore) {
    struct Case {
        const char* file;
        int bitDepth;
        const char* message;
    };
    const Case cases[] = {
        // Then the formats that store the asked depth (the list grows with the table).
        {"x.png", 32, "bit depth float: PNG stores 8 or 16 bits (float: .exr, .tif"},
        {"x.jpg", 16, "bit depth 16: JPEG stores 8 bits only (16 bits: .png"},
        {"x.exr", 8, "bit depth 8: EXR stores float values (8 bits: .png"},
        {"x.hdr", 16, "bit depth 16: HDR stores float values (16 bits: .png"},
        {"x.tif", 12, "bit depth 12: expects 8, 16 or float"},
    };
    for (const Case& c : cases) {
        const std::string path = std::filesystem::path(qdtest::writeTempFile("probe", "")).parent_path() / c.file;
        // The file must be absent beforehand, or the check after the loop could not tell a refused
        // write from a leftover.
        std::filesystem::remove(path);
        ImageEncoding e;
        e.bitDepth = c.bitDepth;
        // Step 0 asks `checkOutput`, which needs only the channel names, and step 1 attempts the
        // write itself. Both must refuse with the same message.
        for (int step = 0; step < 2; ++step) {
            try {
                if (step == 0) checkOutput(path, e, beauty().channels);
                else writeImage(path, beauty(), e);
                ADD_FAILURE() << c.file;
            } catch (const InputError& err) {
                // `rfind` from position 0 tests for a prefix, so the list of formats that ends the
                // message can grow without breaking the test.
                EXPECT_EQ(std::string(err.what()).rfind(path + ": " + c.message, 0), 0u) << err.what();
            }
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << c.file;
    }
}

// Pass a resolved depth: 0, which stands for the format's default elsewhere, would come out as
// FLOAT here.
OIIO::TypeDesc::BASETYPE storedType(int bitDepth) {
    return bitDepth == 8 ? OIIO::TypeDesc::UINT8 : bitDepth == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
}

// Each row of the format table against OpenImageIO's writers and readers:
// every bit depth and channel count a row claims is written and reads back
// so, and every other one is refused with no file left.
TEST_F(ImageFiles, TheFormatTableTellsWhatEachFormatHolds) {
    const std::filesystem::path dir = std::filesystem::path(qdtest::writeTempFile("probe", "")).parent_path();
    int file = 0;
    for (const ImageFormat& f : kImageFormats) {
        for (const char* ext : f.extensions) {
            // Slots of the extension array may be null.
            if (!ext) continue;
            // A new name for every write (t0, t1 and so on, plus the extension), cleared of
            // leftovers, so that the existence checks speak of that write alone.
            auto fresh = [&] {
                const std::string path = (dir / ("t" + std::to_string(file++) + ext)).string();
                std::filesystem::remove(path);
                return path;
            };
            // Three channels, so that a format's handling of alpha cannot decide the bit depth
            // checks.
            Image rgb = beauty();
            rgb.channels = {"R", "G", "B"};
            rgb.pixels = {0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f};
            for (int depth : {0, 8, 16, 32}) {
                const std::string path = fresh();
                ImageEncoding e;
                e.bitDepth = depth;
                const int stored = depth == 0 ? f.defaultBitDepth : depth;
                if (storesBitDepth(f, stored)) {
                    ASSERT_NO_THROW(writeImage(path, rgb, e)) << path << " at " << depth;
                    EXPECT_EQ(readBack(path).spec.format.basetype, storedType(stored)) << path << " at " << depth;
                } else {
                    EXPECT_THROW(checkOutput(path, e, rgb.channels), InputError) << path << " at " << depth;
                    EXPECT_THROW(writeImage(path, rgb, e), InputError) << path << " at " << depth;
                    EXPECT_FALSE(std::filesystem::exists(path)) << path;
                }
            }
            const std::vector<std::vector<std::string>> layouts = {
                {"Y"}, {"R", "G"}, {"R", "G", "B"}, {"R", "G", "B", "A"}, {"R", "G", "B", "A", "Z"}};
            for (const auto& channels : layouts) {
                const std::string path = fresh();
                Image img;
                img.width = 2;
                img.height = 1;
                img.channels = channels;
                img.pixels.assign(2 * channels.size(), 0.5f);
                const bool alpha = channels.size() >= 4;
                // A flattening format merges alpha into the colour, so RGBA is stored as 4 - 1 = 3
                // channels.
                const size_t stored = channels.size() - (alpha && f.alpha == AlphaKind::Flattened ? 1 : 0);
                // Bit n of `channelCounts` stands for n stored channels: a mask with bits 1 and 3
                // set (binary 1010) accepts Y and RGB but refuses two channels. A format without
                // alpha refuses the layouts of four and five channels whatever its mask says.
                const bool holds = !(alpha && f.alpha == AlphaKind::None) &&
                                   (f.channelCounts == kAnyChannels || (f.channelCounts >> stored & 1u));
                if (holds) {
                    ASSERT_NO_THROW(writeImage(path, img)) << path << " of " << channels.size();
                    EXPECT_EQ(static_cast<size_t>(readBack(path).spec.nchannels), stored) << path;
                } else {
                    // One file of these channels; a render would split them.
                    EXPECT_THROW(writeImage(path, img), InputError) << path << " of " << channels.size();
                    EXPECT_FALSE(std::filesystem::exists(path)) << path;
                }
            }
        }
    }
}

// README's table of formats has one row per format, with its extensions.
TEST(ImageFormats, ReadmeHasARowForEachFormat) {
    const std::string readme = qdtest::readFile(QD_SOURCE_DIR "/README.md");
    const size_t start = readme.find("\n### File formats\n");
    ASSERT_NE(start, std::string::npos);
    // The search starts one past the heading so as not to find the heading itself. If no section
    // follows, `find` gives npos and `substr` stops at the end of the text.
    const std::string section = readme.substr(start, readme.find("\n### ", start + 1) - start);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(section);
    const std::regex extension("`(\\.[a-z0-9]+)`");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> exts;
        for (std::sregex_iterator m(line.begin(), line.end(), extension), end; m != end; ++m) exts.push_back((*m)[1]);
        // The table's header line also begins with a bar and a space, but a line quoting no
        // extension is no format's row.
        if (!exts.empty()) rows.push_back(exts);
    }
    std::vector<std::vector<std::string>> table;
    for (const ImageFormat& f : kImageFormats) {
        std::vector<std::string> exts;
        for (const char* e : f.extensions)
            if (e) exts.push_back(e);
        table.push_back(exts);
    }
    // Order counts, both of the rows and of the extensions within a row.
    EXPECT_EQ(rows, table);
}

// A render with a one-, two- and three-channel layer beside the beauty.
TEST_F(ImageFiles, RenderLayersGoToTheirOwnRawFiles) {
    Image img;
    img.width = 1;
    img.height = 1;
    img.channels = {"R", "G", "B", "A", "Z", "uv.U", "uv.V", "N.X", "N.Y", "N.Z"};
    img.pixels = {0.5f, 0.5f, 0.5f, 1.0f, 0.75f, 0.25f, 0.5f, 0.1f, 0.2f, 0.3f};
    const std::string png = qdtest::writeTempFile("layers.png", "");
    const auto files = writeRender(png, img);
    // Fatal, since the files are indexed up to 3 below. The beauty keeps the path asked for and
    // comes first, and the layers follow in channel order.
    ASSERT_EQ(files.size(), 4u);
    const std::string dir = std::filesystem::path(png).parent_path().string() + "/";
    EXPECT_EQ(files, (std::vector<std::string>{png, dir + "layers.Z.png", dir + "layers.uv.png", dir + "layers.N.png"}));
    EXPECT_NEAR(readBack(files[0]).pixels[0], 0.735356f, 0.6f / 255);  // the beauty through the view
    const ReadBack z = readBack(files[1]), uv = readBack(files[2]), n = readBack(files[3]);
    ASSERT_EQ(z.spec.nchannels, 1);
    EXPECT_NEAR(z.pixels[0], 0.75f, 0.6f / 255);
    ASSERT_EQ(uv.spec.nchannels, 3);  // a zero third channel
    EXPECT_NEAR(uv.pixels[0], 0.25f, 0.6f / 255);
    EXPECT_NEAR(uv.pixels[1], 0.5f, 0.6f / 255);
    EXPECT_EQ(uv.pixels[2], 0.0f);
    ASSERT_EQ(n.spec.nchannels, 3);
    EXPECT_NEAR(n.pixels[2], 0.3f, 0.6f / 255);
    for (const std::string& f : files) EXPECT_EQ(std::string(readBack(f).spec.get_string_attribute("qd:colorSpace")), f == png ? "sRGB" : "raw");

    const std::string exr = qdtest::writeTempFile("layers.exr", "");
    // EXR holds any set of named channels, so nothing is split and all ten stay in the one file.
    EXPECT_EQ(writeRender(exr, img), std::vector<std::string>{exr});
    EXPECT_EQ(readBack(exr).spec.nchannels, 10);
}

}  // namespace
