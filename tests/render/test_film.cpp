// The film: pixel filters against their integrals, opaque and transparent
// alpha (composited by oiiotool), utility channels against analytic values
// and qdshade, Cryptomatte decoded from qdrender's EXR, and bit-identical
// pixels for any thread count and region.
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "host/vecmath.h"
#include "render/cryptomatte.h"
#include "render/film.h"
#include "render/pixel_filter.h"
#include "surfaces/host_types.h"
#include "render/render.h"
#include "render_testing.h"
#include "testing.h"

namespace {

using namespace qdhost;

using qdtest::renderRegistry;

// Loads with the fixture registry, so qdTestColor and qdTestAov resolve. The label "scene" is what
// error messages start with, and BadOptionsNameTheKey compares whole messages including that
// prefix.
std::unique_ptr<Scene> scene(const Json& doc) {
    return loadScene(doc, renderRegistry(), "scene");
}

// Reads every channel and string attribute of an image file.
struct FileImage {
    // Width and height stay 0 and the vectors empty when the file could not be opened, so a caller
    // can assert on the size or channel count before it reads pixels.
    int width = 0, height = 0;
    std::vector<std::string> channels;
    std::vector<float> pixels;
    OIIO::ImageSpec spec;
    // Finds a channel by its full name, such as "object.id" or "CryptoObject00.R". A missing name
    // records a non-fatal failure and yields index 0, so the test goes on and can report further
    // mismatches.
    int channel(const std::string& name) const {
        for (size_t k = 0; k < channels.size(); ++k)
            if (channels[k] == name) return static_cast<int>(k);
        ADD_FAILURE() << "no channel " << name;
        return 0;
    }
    float at(int x, int y, const std::string& name) const {
        // Pixels are interleaved, row by row from the top. In a 24-wide image with 4 channels,
        // pixel (3, 2) starts at (2 * 24 + 3) * 4 = 204. The cast makes the product size_t rather
        // than int.
        return pixels[(static_cast<size_t>(y) * width + x) * channels.size() + channel(name)];
    }
};

FileImage readFile(const std::string& path) {
    FileImage img;
    auto in = OIIO::ImageInput::open(path);
    if (!in) return img;
    // The spec is copied because the input closes when this function returns, and the Cryptomatte
    // test reads its string attributes later.
    img.spec = in->spec();
    img.width = img.spec.width;
    img.height = img.spec.height;
    img.channels = img.spec.channelnames;
    img.pixels.resize(static_cast<size_t>(img.width) * img.height * img.channels.size());
    // Asks for the first subimage at full resolution, all channels converted to float. Integer
    // files therefore arrive scaled to 0..1, which is why the PNG test multiplies by 255 before
    // comparing.
    in->read_image(0, 0, 0, img.spec.nchannels, OIIO::TypeDesc::FLOAT, img.pixels.data());
    return img;
}

// A channel of an in-memory render.
float at(const Image& img, int x, int y, const std::string& name) {
    const auto it = std::find(img.channels.begin(), img.channels.end(), name);
    EXPECT_NE(it, img.channels.end()) << name;
    // The iterator's distance from the start of the channel list is the channel's offset within
    // the interleaved pixel.
    return img.pixels[(static_cast<size_t>(y) * img.width + x) * img.channels.size() + (it - img.channels.begin())];
}

// ---------------------------------------------------------------------------
// Pixel filters

// The filters' profiles as documented, written out again here.
double profile(PixelFilter f, double width, double x) {
    const double r = width / 2, pi = 3.14159265358979323846;
    // The support is open: a position exactly half a width from the centre already counts as
    // outside.
    if (std::fabs(x) >= r) return 0.0;
    switch (f) {
    case PixelFilter::Box: return 1.0;
    case PixelFilter::Triangle: return 1.0 - std::fabs(x) / r;
    case PixelFilter::Gaussian: {
        // Sigma is a quarter of the width, so the edge lies two sigmas out, where the bell is
        // still exp(-2), about 0.135. Subtracting that value lets the profile fall to 0 at the
        // edge instead of ending in a step.
        const double s = width / 4;
        return std::exp(-x * x / (2 * s * s)) - std::exp(-r * r / (2 * s * s));
    }
    case PixelFilter::BlackmanHarris:
        // The terms all add because x is measured from the centre: there they sum to 1, while at
        // half a width the cosines alternate in sign and leave about 0.00006. The usual form with
        // alternating signs starts at the window's left end.
        return 0.35875 + 0.48829 * std::cos(2 * pi * x / width) + 0.14128 * std::cos(4 * pi * x / width) +
               0.01168 * std::cos(6 * pi * x / width);
    }
    return 0.0;
}

// The share of the filter's integral left of `d` pixels from the centre.
double filterIntegral(PixelFilter f, double width, double d) {
    // Midpoint rule over the filter's support. With width 2 each step is 0.0001 and the first
    // sample lies at -0.99995, fine enough for the 2e-4 tolerance that the sampler test uses.
    const int steps = 20000;
    double below = 0.0, total = 0.0;
    for (int k = 0; k < steps; ++k) {
        const double x = -width / 2 + (k + 0.5) * width / steps;
        const double v = profile(f, width, x);
        total += v;
        if (x < d) below += v;
    }
    // Dividing by the total makes the profile's scale irrelevant, so the profiles need no
    // normalizing. The result is 0 for d at or left of the support and 1 to the right of it.
    return below / total;
}

// A plane facing the camera covers the frame left of the column at pixel
// x = 20.3; a pixel's alpha is the share of its filter left of the edge.
TEST(PixelFilter, HalfPlaneEdgeMatchesTheFiltersIntegral) {
    const int width = 40, height = 4;
    const double edge = 20.3;
    // Half of the camera's 40 degree field of view, which spans the frame's height; the width
    // follows from the aspect ratio.
    const double tanHalf = std::tan(20.0 * 3.14159265358979 / 180.0);
    // Inverts the camera projection at distance 5: pixel 20.3 of 40 is 0.015 in -1..1 screen
    // space, and 5 * 0.015 * tan(20 degrees) * 40 / 4 gives a world x of about 0.273.
    const double x0 = 5.0 * (2.0 * edge / width - 1.0) * tanHalf * width / height;
    struct Case {
        const char* filter;
        PixelFilter kind;
        double width;  // box 1 is left to the default
    };
    const Case cases[] = {
        {"box", PixelFilter::Box, 1.0},      {"box", PixelFilter::Box, 2.5},
        {"triangle", PixelFilter::Triangle, 2.0}, {"gaussian", PixelFilter::Gaussian, 2.0},
        {"gaussian", PixelFilter::Gaussian, 3.0}, {"blackman-harris", PixelFilter::BlackmanHarris, 3.0},
    };
    for (const Case& c : cases) {
        // The plane is turned by 90 degrees to face the camera. Being 20 wide and centred at x0 -
        // 10, it has its right edge at x0, and its left edge near -19.7 lies outside the frame,
        // whose half width is about 18.2. Only one edge is thus in view.
        Json doc = {
            {"options", {{"resolution", {width, height}}, {"samples", 32}, {"transparent", true},
                         {"filter", c.filter}}},
            {"camera", {{"position", {0, 0, 5}}, {"lookAt", {0, 0, 0}}, {"fov", 40}}},
            {"nodes", Json::parse(R"([{"name": "white", "type": "qdTestColor", "params": {"value": [1, 1, 1]}}])")},
            {"objects", Json::array({{{"name", "wall"}, {"type", "plane"}, {"size", 20}, {"shader", "white"},
                                      {"transform", {{"rotate", {90, 0, 0}}, {"translate", {x0 - 10.0, 0, 0}}}}}})}};
        // Box with width 1 leaves the key out, so that case also checks that the default width is
        // 1.
        if (c.kind != PixelFilter::Box || c.width != 1.0) doc["options"]["filterWidth"] = c.width;
        const auto s = scene(doc);
        const Image img = render(*s, RenderSettings{});
        // These columns bracket the edge with room to spare, as the widest filter here reaches 1.5
        // pixels from a centre. Pixel 20 has its centre at 20.5, so the edge is at -0.2 and the
        // box of width 1 expects a share of 0.3.
        for (int x = 16; x <= 24; ++x) {
            const double expected = filterIntegral(c.kind, c.width, edge - (x + 0.5));
            // The render estimates the share from a finite number of samples, so the match is to
            // 0.01 rather than exact.
            EXPECT_NEAR(at(img, x, 1, "A"), expected, 0.01) << c.filter << " " << c.width << " at x " << x;
            EXPECT_FLOAT_EQ(at(img, x, 1, "R"), at(img, x, 1, "A")) << c.filter;  // premultiplied white
        }
        // Pixels farther than half the width from the edge are whole.
        EXPECT_EQ(at(img, 20 - static_cast<int>(c.width / 2 + 1.5), 1, "A"), 1.0f) << c.filter;
        // The extra 1.5 covers both the rounding down to a whole pixel and the centre's half
        // pixel. For width 3 this is column 23, whose centre is 3.2 from the edge; for width 2.5
        // it is column 22, 1.7 plus half a pixel away. No sample can cross the edge, so the
        // comparison is exact.
        EXPECT_EQ(at(img, 20 + static_cast<int>(c.width / 2 + 1.5), 1, "A"), 0.0f) << c.filter;
    }
}

// The sampler maps a uniform u to an offset by inverting the filter's running integral. Feeding
// the offset back into filterIntegral must therefore return u, which tests the sampler against a
// separately computed integral.
TEST(PixelFilter, SamplerDrawsFromTheProfile) {
    for (PixelFilter f : {PixelFilter::Box, PixelFilter::Triangle, PixelFilter::Gaussian, PixelFilter::BlackmanHarris}) {
        const float w = defaultFilterWidth(f);
        const FilterSampler sampler(f, w);
        // The profiles are symmetric, so half of the weight lies left of the centre and u = 0.5
        // must map to it.
        EXPECT_NEAR(sampler.offset(0.5f), 0.0f, 1e-4f);
        EXPECT_GE(sampler.offset(0.0f), -w / 2);
        // u runs from 0 up to but not including 1, so the upper bound is tried just below 1.
        EXPECT_LE(sampler.offset(0.99999f), w / 2);
        // The offset below which a share u of the filter lies.
        for (float u : {0.05f, 0.2f, 0.35f, 0.8f, 0.97f})
            EXPECT_NEAR(filterIntegral(f, w, sampler.offset(u)), u, 2e-4) << static_cast<int>(f) << " at " << u;
    }
}

// A scene's renders share the sampler its commit built; options changed
// since get one of their own that draws what a fresh sampler would.
TEST(PixelFilter, SceneKeepsItsSamplerWhileTheOptionsHold) {
    auto s = scene(Json::parse(R"({"options": {"resolution": [4, 4], "filter": "gaussian", "filterWidth": 2},
                                   "objects": []})"));
    const auto a = s->filterSampler();
    // Compares the returned objects themselves, not their contents: a second call with unchanged
    // options must hand back the same sampler.
    EXPECT_EQ(s->filterSampler(), a);
    // The first pair changes only the width, the second changes the kind and sets the width back
    // to 2. A check that looked at just one of the two options would wrongly reuse the kept
    // sampler in one of these cases.
    for (auto [f, w] : {std::pair{PixelFilter::Gaussian, 2.5f}, std::pair{PixelFilter::Triangle, 2.0f}}) {
        s->options.filter = f;
        s->options.filterWidth = w;
        const auto b = s->filterSampler();
        EXPECT_NE(b, a);
        const FilterSampler own(f, w);
        // Exact equality: the sampler made on demand must follow the same arithmetic as one
        // constructed directly, or pixels would depend on how the options were set.
        for (float u : {0.0f, 0.1f, 0.5f, 0.77f, 0.999f}) EXPECT_EQ(b->offset(u), own.offset(u)) << u;
    }
}

// The offset never steps back as u grows: checked on both sides of every
// 1/16384 of u (where a lookup that starts its search in the wrong bin would
// show as a jump back), at the ends, and for narrow and wide filters whose
// bins crowd or spread over u.
TEST(PixelFilter, SamplerOffsetGrowsWithU) {
    for (PixelFilter f : {PixelFilter::Box, PixelFilter::Triangle, PixelFilter::Gaussian, PixelFilter::BlackmanHarris})
        for (float w : {0.25f, defaultFilterWidth(f), 7.3f, 16.0f}) {
            const FilterSampler sampler(f, w);
            float previous = sampler.offset(0.0f);
            EXPECT_GE(previous, -w / 2);
            int steps = 0;
            for (int j = 1; j <= 16384; ++j) {
                // u = 1 is outside the sampler's range, so the last step uses the largest float
                // below 1 instead.
                const float edge = j < 16384 ? static_cast<float>(j) / 16384.0f : std::nextafter(1.0f, 0.0f);
                // The three values are the neighbouring floats around the edge in rising order.
                // The loop depends on that order, since each offset is compared with the one
                // before it, across edges too.
                for (float u : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 1.0f)}) {
                    // For the last edge, the next float up is 1 itself, which the sampler is not
                    // asked for.
                    if (u >= 1.0f) continue;
                    const float x = sampler.offset(u);
                    // Equal offsets are allowed, as neighbouring u values may round to the same
                    // position. Steps back are counted rather than reported one by one, so a
                    // broken filter gives a single message instead of up to 49151.
                    if (x < previous) ++steps;
                    previous = x;
                }
            }
            EXPECT_EQ(steps, 0) << "filter " << static_cast<int>(f) << " width " << w;
            // After the loop, previous holds the offset for the largest u below 1. It must stay
            // inside the support and lie right of the centre, so a sampler that returns a constant
            // at or left of the centre fails here.
            EXPECT_LE(previous, w / 2);
            EXPECT_GT(previous, 0.0f);
        }
}

// ---------------------------------------------------------------------------
// Determinism

// Every kind of channel, a Cryptomatte of both kinds, objects at the frame's
// edges, and a size that is not a multiple of the tile size.
Json busyScene(const char* filter) {
    // Object "t" has no shader and only "b" runs the node that writes "tint", so the frame mixes
    // hits with and without each kind of value. The grain and lit nodes add procedural and sampled
    // indirect shading, whose results must not depend on the tile order.
    Json doc = Json::parse(R"({
      "options": {"resolution": [45, 37], "samples": 3, "transparent": true,
                  "channels": ["Z", "N", "P", "uv", "albedo", "object", "node:grain", "tint"],
                  "cryptomatte": ["object", "shader"]},
      "camera": {"position": [0, 2, 6], "lookAt": [0, 0.5, 0]},
      "lights": [{"type": "point", "position": [3, 5, 4], "intensity": 40}],
      "nodes": [{"name": "grain", "type": "qdFractal", "params": {"octaves": 3}},
                {"name": "lit", "type": "qdsLitSurface", "params": {"indirectSamples": 2,
                                                                    "diffuseColor": {"link": "grain"}}},
                {"name": "aov", "type": "qdTestAov"}],
      "objects": [
        {"name": "s", "type": "sphere", "shader": "lit", "transform": {"translate": [-1, 1, 0]}},
        {"name": "b", "type": "box", "shader": "aov", "transform": {"rotate": [0, 40, 0], "translate": [1.2, 0.5, 0]}},
        {"name": "t", "type": "sphere", "radius": 0.3, "transform": {"translate": [0.1, 0.3, 1.5]}},
        {"name": "g", "type": "plane", "shader": "lit", "size": 6}
      ]})");
    // The filter is set after parsing, so one scene text serves every filter name.
    doc["options"]["filter"] = filter;
    return doc;
}

using qdtest::samePixels;

TEST(Film, BitIdenticalForAnyThreadCountAndRegion) {
    for (const char* filter : kPixelFilterNames) {
        const auto s = scene(busyScene(filter));
        RenderSettings one;
        // One thread gives the reference image; the other thread counts and the regions are
        // compared with it.
        one.threads = 1;
        const Image full = render(*s, one);
        // In order: RGBA, Z, N, P, uv, albedo, object, node:grain, tint, and two Cryptomatte
        // layers. Each layer has 12 channels because the default depth of 6 needs three groups of
        // two (id, coverage) pairs. The sum is 47.
        ASSERT_EQ(full.channels.size(), 4u + 1 + 3 + 3 + 2 + 3 + 1 + 3 + 3 + 2 * 12) << filter;
        for (int threads : {2, 7, 0}) {
            RenderSettings many;
            many.threads = threads;
            EXPECT_TRUE(samePixels(full, render(*s, many))) << filter << " on " << threads << " threads";
        }
        // Four regions, none on tile boundaries, stitch to the frame.
        const size_t nc = full.channels.size();
        // Bounds are half open, and the four sizes 23x11, 22x11, 7x26 and 38x26 add up to the
        // frame's 1665 pixels, so each pixel is compared exactly once.
        for (Region r : {Region{0, 0, 23, 11}, Region{23, 0, 45, 11}, Region{0, 11, 7, 37}, Region{7, 11, 45, 37}}) {
            RenderSettings crop;
            crop.region = r;
            crop.threads = 3;
            const Image part = render(*s, crop);
            EXPECT_EQ(part.attributes, full.attributes) << filter;  // the same manifests in every region
            bool same = true;
            // Row y of the part is row y + y0 of the frame, starting at column x0: for the last
            // region, row 0 begins at pixel 11 * 45 + 7 = 502. The bytes are compared, so infinite
            // depths match and even a differing sign of zero would count.
            for (int y = 0; y < part.height; ++y)
                same = same && std::memcmp(&part.pixels[static_cast<size_t>(y) * part.width * nc],
                                           &full.pixels[((static_cast<size_t>(y) + r.y0) * full.width + r.x0) * nc],
                                           part.width * nc * sizeof(float)) == 0;
            EXPECT_TRUE(same) << filter << " region " << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1;
        }
    }
}

// A pixel resolves from the samples it took, however many: the beauty and
// output channels average all of them, hit channels the hits, coverage
// counts per object; start() forgets the previous pixel.
TEST(Film, PixelResolvesFromTheSamplesItTook) {
    // "aside" takes object index 0 but is off the tested ray, so the ball's id is 1 and cannot be
    // confused with a zero left by default. A Cryptomatte depth of 1 leaves room for a single
    // pair, although the channels still come in a group of four.
    const auto s = scene(Json::parse(R"({
      "options": {"resolution": [8, 8], "channels": ["Z", "object", "tint"], "cryptomatte": ["object"],
                  "cryptomatteDepth": 1},
      "camera": {"position": [0, 0, 5], "lookAt": [0, 0, 0]},
      "nodes": [{"name": "aov", "type": "qdTestAov"}],
      "objects": [{"name": "aside", "type": "sphere", "transform": {"translate": [9, 0, 0]}},
                  {"name": "ball", "type": "sphere", "shader": "aov"}]})"));
    const Film film(*s, Region{0, 0, 8, 8});
    // The image's channel list has the same order as the floats that resolve() writes, so a
    // position in it is an index into the output.
    const std::vector<std::string> names = film.newImage(1).channels;
    ASSERT_EQ(names.size(), film.stride());
    // A missing name returns NaN, which equals nothing, so the comparison that asked for it fails
    // as well.
    auto value = [&](const std::vector<float>& out, const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        EXPECT_NE(it, names.end()) << name;
        return it == names.end() ? NAN : out[it - names.begin()];
    };
    ShadingThread thread(*s, 0);
    const CameraRays camera(s->camera, 8, 8);
    FilmPixel pixel(film);
    ShaderGlobals sg;
    RGB hit;
    // A ray from (0, 0, 5) straight down the z axis meets the unit ball at z = 1. The call must
    // come before addHit, which takes the shading globals, the thread's sample and the color that
    // it fills in.
    ASSERT_TRUE(thread.shadeCamera({0, 0, 5}, {0, 0, -1}, sg, hit));
    pixel.start();
    // The second argument is the miss's alpha: this one acts as an opaque background, while the
    // last miss below adds neither color nor alpha. Together they show that a miss still counts
    // towards the average.
    pixel.addMiss({0.25f, 0.5f, 1.0f}, 1.0f);
    pixel.addHit(hit, {sg, thread.sample(), camera});
    pixel.addMiss({0.0f, 0.0f, 0.0f}, 0.0f);
    // Filled with a value that no channel here should have, so a float that resolve() fails to
    // write shows up in the checks.
    std::vector<float> out(film.stride(), -7.0f);
    pixel.resolve(out.data());
    // The expected values multiply by 1/3 instead of dividing by 3, since the two can round
    // differently and most checks below are exact.
    const float third = 1.0f / 3.0f;
    EXPECT_EQ(value(out, "R"), (0.25f + hit.r) * third);
    EXPECT_EQ(value(out, "B"), (1.0f + hit.b) * third);
    // The alphas 1, 1 and 0 of background, hit and empty sample.
    EXPECT_EQ(value(out, "A"), 2.0f * third);
    // The distance from z = 5 to the ball's front at z = 1. Averaging over all three samples would
    // give 4/3 instead.
    EXPECT_NEAR(value(out, "Z"), 4.0f, 1e-5f);  // the one hit's
    EXPECT_EQ(value(out, "object.id"), 1.0f);
    // The node writes 0.5 on its one hit, and the two misses count as 0.
    EXPECT_EQ(value(out, "tint.B"), 0.5f * third);
    EXPECT_EQ(value(out, "CryptoObject00.R"), cryptomatteId(murmurHash3("ball", 4)));
    // One of three samples hit the ball. The misses belong to no object, so they lower the
    // coverage without taking a rank of their own.
    EXPECT_EQ(value(out, "CryptoObject00.G"), third);
    // The second pair of the group lies past the depth of 1 and must be 0.
    EXPECT_EQ(value(out, "CryptoObject00.B"), 0.0f);
    EXPECT_EQ(pixel.written(), (std::vector<char>{1, 0, 1}));  // Z and tint had values; object is counted

    // The second pixel has no hit at all, so anything left over from the first would be visible in
    // the hit channels, the coverage or the ids.
    pixel.start();
    pixel.addMiss({1.0f, 1.0f, 1.0f}, 1.0f);
    pixel.resolve(out.data());
    EXPECT_EQ(value(out, "R"), 1.0f);
    // With no hits there is nothing to average: depth becomes infinity and the object id -1, as 0
    // would name a real object.
    EXPECT_EQ(value(out, "Z"), INFINITY);
    EXPECT_EQ(value(out, "object.id"), -1.0f);
    EXPECT_EQ(value(out, "tint.B"), 0.0f);
    EXPECT_EQ(value(out, "CryptoObject00.R"), 0.0f);
    EXPECT_EQ(value(out, "CryptoObject00.G"), 0.0f);
}

// ---------------------------------------------------------------------------
// Alpha

// A sphere before a plate: opaque, the background shows with alpha 1;
// transparent, oiiotool --over puts the plate exactly where nothing was hit.
TEST(Film, TransparentRenderCompositesOverAPlate) {
    const Json doc = Json::parse(R"({
      "options": {"resolution": [24, 16], "samples": 3},
      "background": [0.3, 0.1, 0.05],
      "nodes": [{"name": "c", "type": "qdTestColor", "params": {"value": [0.9, 0.6, 0.3]}}],
      "objects": [{"name": "ball", "type": "sphere", "radius": 0.8, "shader": "c"}]})");
    const std::string sceneFile = qdtest::writeTempFile("ball.json", doc.dump());
    const std::string opaqueFile = qdtest::writeTempFile("opaque.exr", "");
    // The plug-in folder is passed because the scene uses qdTestColor, a fixture that the tool has
    // to load by itself in its own process.
    auto run = qdtest::runTool("qdrender", {"--quiet", "--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", "--output",
                                            opaqueFile, sceneFile});
    ASSERT_EQ(run.status, 0) << run.err;
    const FileImage opaque = readFile(opaqueFile);
    for (int y = 0; y < opaque.height; ++y)
        for (int x = 0; x < opaque.width; ++x) EXPECT_EQ(opaque.at(x, y, "A"), 1.0f) << x << "," << y;
    // The corner lies outside the ball and the middle pixel inside it, so these show the plain
    // background and the plain shader color.
    EXPECT_FLOAT_EQ(opaque.at(0, 0, "R"), 0.3f);
    EXPECT_FLOAT_EQ(opaque.at(0, 0, "B"), 0.05f);
    EXPECT_FLOAT_EQ(opaque.at(12, 8, "G"), 0.6f);

    // A copy with one option changed, so any difference between the two renders comes from
    // "transparent".
    Json transparent = doc;
    transparent["options"]["transparent"] = true;
    const std::string transparentScene = qdtest::writeTempFile("ball-transparent.json", transparent.dump());
    const std::string fg = qdtest::writeTempFile("fg.exr", ""), plate = qdtest::writeTempFile("plate.exr", ""),
                      comp = qdtest::writeTempFile("comp.exr", "");
    run = qdtest::runTool("qdrender", {"--quiet", "--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", "--output", fg,
                                       transparentScene});
    ASSERT_EQ(run.status, 0) << run.err;
    // The first command makes a 24x16 plate of one color with alpha 1, the second lays the render
    // over it. Joined by &&, a failure of either gives a non-zero status. The foreground has to be
    // named first for --over.
    ASSERT_EQ(std::system(("oiiotool --pattern constant:color=0.2,0.4,0.8,1 24x16 4 -o " + plate + " && oiiotool " +
                           fg + " " + plate + " --over -o " + comp)
                              .c_str()),
              0);
    const FileImage f = readFile(fg), c = readFile(comp);
    ASSERT_EQ(c.width, 24);
    int clear = 0, covered = 0, edges = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const float a = f.at(x, y, "A");
            if (a == 0.0f) {
                ++clear;
                EXPECT_EQ(f.at(x, y, "R"), 0.0f);
                // Over computes F + (1 - a) * B. With F and a both 0 this is the plate's value
                // exactly, so no tolerance is needed.
                EXPECT_EQ(c.at(x, y, "R"), 0.2f);
                EXPECT_EQ(c.at(x, y, "G"), 0.4f);
                EXPECT_EQ(c.at(x, y, "B"), 0.8f);
            } else if (a == 1.0f) {
                ++covered;
                EXPECT_FLOAT_EQ(f.at(x, y, "R"), 0.9f);
                // At alpha 1 the plate's share is multiplied by 0, so the composite must equal the
                // render exactly.
                EXPECT_EQ(c.at(x, y, "R"), f.at(x, y, "R"));
                EXPECT_EQ(c.at(x, y, "G"), f.at(x, y, "G"));
            } else {
                ++edges;  // premultiplied: colour and alpha scale together
                EXPECT_FLOAT_EQ(f.at(x, y, "R") / a, 0.9f);
                // The over formula written out for blue. At alpha 0.5 the render holds 0.15 and
                // the plate adds 0.5 * 0.8, which gives 0.55.
                EXPECT_NEAR(c.at(x, y, "B"), f.at(x, y, "B") + (1 - a) * 0.8f, 1e-6f);
            }
        }
    // The three counts make sure that each branch was met; a frame without partly covered pixels
    // would pass without testing premultiplication.
    EXPECT_GT(clear, 0);
    EXPECT_GT(covered, 0);
    EXPECT_GT(edges, 0);
}

// The beauty of a PNG goes through the sRGB view: a frame-filling 0.5 grey
// is stored as 188 of 255.
TEST(Film, QdrenderPngFollowsTheView) {
    // An OCIO variable in the environment could select another color configuration and change the
    // stored values. The tool inherits this environment, so it is cleared before the run.
    unsetenv("OCIO");
    const Json doc = Json::parse(R"({
      "options": {"resolution": [8, 6], "samples": 1},
      "camera": {"position": [0, 0, 5], "lookAt": [0, 0, 0]},
      "nodes": [{"name": "c", "type": "qdTestColor", "params": {"value": [0.5, 0.5, 0.5]}}],
      "objects": [{"name": "wall", "type": "plane", "size": 40, "shader": "c", "transform": {"rotate": [90, 0, 0]}}]})");
    const std::string sceneFile = qdtest::writeTempFile("grey.json", doc.dump());
    // The sRGB curve takes 0.5 to about 0.7354, and times 255 this is 187.5, stored as 188. The
    // Raw view leaves 0.5 alone, and 127.5 is stored as 128.
    for (const auto& [view, stored] : {std::pair<std::string, float>{"", 188}, {"Raw", 128}}) {
        const std::string png = qdtest::writeTempFile("grey" + view + ".png", "");
        std::vector<std::string> args = {"--quiet", "--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good", "--output", png};
        // The empty name passes no --view at all, so the first round checks the default view.
        if (!view.empty()) args.insert(args.end(), {"--view", view});
        args.push_back(sceneFile);
        const auto run = qdtest::runTool("qdrender", args);
        ASSERT_EQ(run.status, 0) << run.err;
        const FileImage img = readFile(png);
        ASSERT_EQ(img.channels.size(), 4u);
        // Four floats per pixel, as asserted above, so k stands on red and k + 3 on alpha.
        for (size_t k = 0; k < img.pixels.size(); k += 4) {
            EXPECT_NEAR(img.pixels[k] * 255.0f, stored, 1e-3f) << view;
            EXPECT_EQ(img.pixels[k + 3], 1.0f);
        }
    }
}

// ---------------------------------------------------------------------------
// Utility channels

// The camera's unit ray through a pixel position, as the renderer makes it.
Vec3 cameraRay(const Camera& c, int w, int h, float px, float py) {
    // Builds the camera's frame: forward, right as forward x up, and the true up as right x
    // forward, which is perpendicular to both even when the camera looks down at an angle.
    const Vec3 f = normalize(c.lookAt - c.position), r = normalize(cross(f, c.up)), u = cross(r, f);
    const float t = std::tan(c.fov * 0.5f * 3.14159265358979f / 180.0f), aspect = float(w) / float(h);
    // Maps the pixel position to -1..1 and scales it to the plane at distance 1. The y term is
    // flipped because rows count downwards. In a 21x15 frame the position (10.5, 7.5) gives 0 for
    // both, the forward direction itself.
    const float x = (2.0f * px / w - 1.0f) * t * aspect, y = (1.0f - 2.0f * py / h) * t;
    return normalize(f + r * x + u * y);
}

TEST(UtilityChannels, DepthOfASphereIsTheAnalyticDistance) {
    // A box filter a thousandth of a pixel wide: every sample on the pixel centre.
    const auto s = scene(Json::parse(R"({
      "options": {"resolution": [21, 15], "samples": 2, "filter": "box", "filterWidth": 0.001, "channels": ["Z", "N"]},
      "camera": {"position": [0.5, 1, 5], "lookAt": [0, 0, 0]},
      "objects": [{"name": "ball", "type": "sphere", "radius": 1.5, "transform": {"translate": [0.2, -0.1, 0.3]}}]})"));
    const Image img = render(*s, RenderSettings{});
    const Vec3 centre{0.2f, -0.1f, 0.3f}, org = s->camera.position;
    const Vec3 forward = normalize(s->camera.lookAt - org);
    int hits = 0;
    // Four pixels on the ball, at and around the middle, and the corner (0, 0), which misses it.
    for (const auto& [x, y] : {std::pair{10, 7}, {6, 5}, {14, 9}, {12, 3}, {0, 0}}) {
        const Vec3 d = cameraRay(s->camera, 21, 15, x + 0.5f, y + 0.5f);
        // |org + t d - centre| = radius, nearest t.
        const Vec3 oc = org - centre;
        // The direction has unit length, so the quadratic's leading factor is 1 and b is half of
        // the linear term. The halves make the roots -b plus or minus sqrt(disc), without a factor
        // of 2 or 4.
        const double b = dot(oc, d), disc = b * b - (dot(oc, oc) - 1.5 * 1.5);
        if (disc < 0) {
            EXPECT_EQ(at(img, x, y, "Z"), INFINITY) << x << "," << y;  // nothing seen
            continue;
        }
        ++hits;
        const double t = -b - std::sqrt(disc);
        // Z is measured along the viewing axis, not along the ray, so the distance t is scaled by
        // the cosine between the ray and the forward direction. At the middle pixel the two are
        // the same.
        EXPECT_NEAR(at(img, x, y, "Z"), t * dot(d, forward), 1e-4) << x << "," << y;
        const Vec3 n = normalize(org + d * static_cast<float>(t) - centre);
        EXPECT_NEAR(at(img, x, y, "N.X"), n.x, 1e-3) << x << "," << y;
        EXPECT_NEAR(at(img, x, y, "N.Z"), n.z, 1e-3) << x << "," << y;
    }
    // Guards the table: had the rays missed, the loop would have checked nothing but infinities.
    EXPECT_EQ(hits, 4);
}

// With one sample per pixel, a node channel and the P channel hold one
// shading point: qdshade, given that point, computes the same value.
TEST(UtilityChannels, NodeChannelEqualsQdshadeAtTheSamePoint) {
    // The same node list goes into the rendered scene and into qdshade's network, so both evaluate
    // equal parameters.
    const Json nodes = Json::parse(R"([
      {"name": "grain", "type": "qdFractal", "params": {"frequency": 3, "octaves": 4, "color2": [1, 0.5, 0.2]}},
      {"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "grain"}}}])");
    const Json doc = {
        {"options", {{"resolution", {16, 12}}, {"samples", 1}, {"transparent", true},
                     {"channels", {"P", "node:grain"}}}},
        {"camera", {{"position", {0, 1, 4}}, {"lookAt", {0, 0.3, 0}}}},
        {"lights", Json::parse(R"([{"type": "distant", "direction": [0, -1, 0]}])")},
        {"nodes", nodes},
        {"objects", Json::parse(R"([{"name": "ball", "type": "sphere", "shader": "lit"},
                                    {"name": "floor", "type": "plane", "shader": "lit",
                                     "transform": {"translate": [0, -1, 0]}}])")}};
    const auto s = loadScene(doc, qdtest::pluginRegistry(), "scene");
    const Image img = render(*s, RenderSettings{});
    std::string input;
    std::vector<std::pair<int, int>> pixels;
    char line[160];
    // Every second row and third column, at most 36 points, keeps the run short while covering
    // both objects.
    for (int y = 0; y < img.height; y += 2)
        for (int x = 0; x < img.width; x += 3) {
            // With one sample and a transparent background, alpha is either 0 or 1; a pixel that
            // hit nothing has no shading point to send.
            if (at(img, x, y, "A") != 1.0f) continue;
            // Nine significant digits are enough to bring a float back bit for bit. With fewer,
            // qdshade would shade a slightly different point and the exact comparisons below would
            // fail.
            std::snprintf(line, sizeof line, "{\"P\": [%.9g, %.9g, %.9g]}\n", at(img, x, y, "P.X"), at(img, x, y, "P.Y"),
                          at(img, x, y, "P.Z"));
            input += line;
            pixels.emplace_back(x, y);
        }
    ASSERT_GT(pixels.size(), 10u);
    // The root is the grain node itself, not the lit surface, because the node channel holds that
    // node's own output.
    const std::string net = qdtest::writeTempFile("grain.json", Json{{"nodes", nodes}, {"root", "grain"}}.dump());
    const auto run = qdtest::runTool("qdshade", {net}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream out(run.out);
    std::string result;
    for (const auto& [x, y] : pixels) {
        // qdshade answers with one line per input point in the same order, so the lines pair up
        // with the pixels collected above.
        ASSERT_TRUE(std::getline(out, result));
        const Json v = Json::parse(result)["out"];
        EXPECT_EQ(at(img, x, y, "node_grain.R"), v[0].get<float>()) << x << "," << y;
        EXPECT_EQ(at(img, x, y, "node_grain.G"), v[1].get<float>()) << x << "," << y;
        EXPECT_EQ(at(img, x, y, "node_grain.B"), v[2].get<float>()) << x << "," << y;
    }
}

// Albedo, object and uv average the samples that hit: an edge pixel shows
// the object's own value, not one darkened by its coverage; output
// channels average all samples, as the beauty does.
TEST(UtilityChannels, HitChannelsAverageTheHitsAndObjectIsTheMostCovering) {
    // The spheres sit apart on either side of the middle, so column 15 of 30 separates them and no
    // pixel holds both. A partly covered pixel is therefore one object against the empty
    // background.
    const auto s = scene(Json::parse(R"({
      "options": {"resolution": [30, 20], "samples": 4, "transparent": true,
                  "channels": ["albedo", "object", "uv", "tint"]},
      "camera": {"position": [0, 0, 6], "lookAt": [0, 0, 0]},
      "nodes": [{"name": "red", "type": "qdsLitSurface", "params": {"diffuseColor": [0.7, 0.2, 0.1]}},
                {"name": "aov", "type": "qdTestAov"}],
      "objects": [{"name": "left", "type": "sphere", "shader": "red", "transform": {"translate": [-1.1, 0, 0]}},
                  {"name": "right", "type": "sphere", "shader": "aov", "transform": {"translate": [1.1, 0, 0]}}]})"));
    const Image img = render(*s, RenderSettings{});
    int edges = 0;
    std::set<int> seen;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const float a = at(img, x, y, "A"), id = at(img, x, y, "object.id");
            // Nothing was hit, so the averages over hits have no samples: the id is -1 and the
            // albedo 0.
            if (a == 0.0f) {
                EXPECT_EQ(id, -1.0f);
                EXPECT_EQ(at(img, x, y, "albedo.R"), 0.0f);
                continue;
            }
            seen.insert(static_cast<int>(id));
            if (x < 15) {  // the lit sphere: its albedo wherever it is seen
                EXPECT_EQ(id, 0.0f) << x << "," << y;
                // Holds on edge pixels too: at alpha 0.25 the albedo is still 0.7, not 0.175.
                EXPECT_FLOAT_EQ(at(img, x, y, "albedo.R"), 0.7f) << x << "," << y;
                EXPECT_FLOAT_EQ(at(img, x, y, "albedo.B"), 0.1f) << x << "," << y;
            } else {  // the channel node: no albedo; its output channel scales with coverage
                EXPECT_EQ(id, 1.0f) << x << "," << y;
                EXPECT_EQ(at(img, x, y, "albedo.G"), 0.0f) << x << "," << y;
                // Output channels divide by all samples, so at alpha 0.25 the node's 0.5 becomes
                // 0.125.
                EXPECT_FLOAT_EQ(at(img, x, y, "tint.B"), 0.5f * a) << x << "," << y;
                EXPECT_GT(at(img, x, y, "uv.V"), 0.0f);
                EXPECT_LT(at(img, x, y, "uv.V"), 1.0f);
            }
            edges += a < 1.0f;
        }
    // Full pixels look the same under both ways of averaging; only partly covered ones tell them
    // apart, so enough of them must occur.
    EXPECT_GT(edges, 10);
    EXPECT_EQ(seen, (std::set<int>{0, 1}));
}

// ---------------------------------------------------------------------------
// Cryptomatte

// Three objects in view, two sharing a shader and one with none, and one
// out of view: decoded from qdrender's EXR.
TEST(Cryptomatte, QdrenderWritesIdsCoveragesAndManifests) {
    // The camera is at z = 6 looking towards the origin, so "hidden" at z = 20 is behind it. The
    // moon stands in front of the ball's right side, which gives pixels shared by two objects with
    // the same shader.
    const Json doc = Json::parse(R"({
      "options": {"resolution": [40, 24], "samples": 3, "transparent": true, "channels": ["object"],
                  "cryptomatte": ["object", "shader"], "cryptomatteDepth": 4},
      "camera": {"position": [0, 0, 6], "lookAt": [0, 0, 0]},
      "nodes": [{"name": "red", "type": "qdTestColor", "params": {"value": [1, 0, 0]}},
                {"name": "blue", "type": "qdTestColor", "params": {"value": [0, 0, 1]}}],
      "objects": [{"name": "ball", "type": "sphere", "shader": "red", "transform": {"translate": [-1.4, 0, 0]}},
                  {"name": "moon", "type": "sphere", "radius": 0.6, "shader": "red", "transform": {"translate": [0, 0.2, 1]}},
                  {"name": "cube", "type": "box", "transform": {"rotate": [20, 30, 0], "translate": [1.4, 0, 0]}},
                  {"name": "hidden", "type": "sphere", "shader": "blue", "transform": {"translate": [0, 0, 20]}}]})");
    const std::string sceneFile = qdtest::writeTempFile("crypto.json", doc.dump());
    const std::string exr = qdtest::writeTempFile("crypto.exr", "");
    const auto run = qdtest::runTool("qdrender", {"--quiet", "--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good",
                                                  "--output", exr, sceneFile});
    ASSERT_EQ(run.status, 0) << run.err;
    const FileImage img = readFile(exr);
    ASSERT_GT(img.width, 0);
    // Both lists are indexed by object id, in the scene's order. The cube has no shader, so its
    // entry is the name reserved for that.
    const std::vector<std::string> objectNames = {"ball", "moon", "cube", "hidden"};
    const std::vector<std::string> shaderOf = {"red", "red", kNoShaderName, "blue"};
    auto hash = [](const std::string& s) { return murmurHash3(s.data(), s.size()); };

    for (const std::string layer : {"CryptoObject", "CryptoMaterial"}) {
        const bool objects = layer == "CryptoObject";
        // Metadata under the first seven hex digits of the layer name's hash.
        const std::string key = "cryptomatte/" + hashHex(hash(layer)).substr(0, 7) + "/";
        EXPECT_EQ(std::string(img.spec.get_string_attribute(key + "name")), layer);
        EXPECT_EQ(std::string(img.spec.get_string_attribute(key + "hash")), "MurmurHash3_32");
        EXPECT_EQ(std::string(img.spec.get_string_attribute(key + "conversion")), "uint32_to_float32");
        const Json manifest = Json::parse(std::string(img.spec.get_string_attribute(key + "manifest")));
        // The set merges repeated names: four objects, but only three materials, because ball and
        // moon both use "red".
        std::set<std::string> names(objects ? objectNames.begin() : shaderOf.begin(),
                                    objects ? objectNames.end() : shaderOf.end());
        ASSERT_EQ(manifest.size(), names.size()) << manifest.dump();  // the hidden object's names too
        // The manifest holds the hash as eight hex digits, whereas the pixels hold the float that
        // cryptomatteId makes of it.
        for (const std::string& n : names) EXPECT_EQ(manifest.at(n), hashHex(hash(n))) << n;

        // Two groups of two (id, coverage) pairs for depth 4.
        for (const char* c : {"00.R", "00.G", "00.B", "00.A", "01.R", "01.G", "01.B", "01.A"})
            EXPECT_NE(std::find(img.channels.begin(), img.channels.end(), layer + c), img.channels.end()) << c;
        // Depth 4 fills exactly two groups, so a third would mean that the depth was rounded up
        // too far.
        EXPECT_EQ(std::find(img.channels.begin(), img.channels.end(), layer + "02.R"), img.channels.end());
        int whole = 0, shared = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                // Starts above any possible coverage, so the first rank passes the ordering check.
                float sum = 0.0f, previous = 2.0f;
                std::vector<float> ids;
                // Ranks 0 and 1 are the RG and BA halves of group 00, ranks 2 and 3 those of group
                // 01.
                for (int rank = 0; rank < 4; ++rank) {
                    const std::string group = layer + (rank < 2 ? "00" : "01");
                    const float id = img.at(x, y, group + (rank % 2 ? ".B" : ".R"));
                    const float coverage = img.at(x, y, group + (rank % 2 ? ".A" : ".G"));
                    EXPECT_LE(coverage, previous) << "ranked by coverage at " << x << "," << y;
                    previous = coverage;
                    sum += coverage;
                    if (coverage > 0.0f) {
                        ids.push_back(id);
                    } else {
                        // A pair without coverage must not carry an id left over from another
                        // pixel.
                        EXPECT_EQ(id, 0.0f);
                    }
                }
                // Each sample that hit counts for one name, and the three visible objects fit
                // within the depth of 4, so no coverage is dropped and the sum is the pixel's
                // alpha.
                EXPECT_NEAR(sum, img.at(x, y, "A"), 1e-6f) << layer << " at " << x << "," << y;
                // The object id is -1 here, so this has to come before the lookups that use it as
                // an index.
                if (ids.empty()) continue;
                // The most covering id is the hash of the most covering object's name.
                const int object = static_cast<int>(img.at(x, y, "object.id"));
                const std::string& name = objects ? objectNames[object] : shaderOf[object];
                // A material's coverage sums over its objects, so it need not follow the most
                // covering object. With the cube on 4 samples and ball and moon on 3 each, the
                // object is the cube, but "red" leads with 6. Materials are therefore compared
                // only where a single one is present.
                if (objects || ids.size() == 1) {
                    EXPECT_EQ(ids[0], cryptomatteId(hash(name))) << x << "," << y;
                }
                whole += img.at(x, y, layer + "00.G") == 1.0f;
                shared += ids.size() > 1;
            }
        // Both kinds of pixel must occur: some covered wholly by one name, and some where several
        // names are ranked.
        EXPECT_GT(whole, 50) << layer;
        EXPECT_GT(shared, 0) << layer;
    }

    // A region carries the same manifests though it sees one object only.
    const std::string part = qdtest::writeTempFile("crypto-part.exr", "");
    // Columns 0 to 7 of 40 over the full height, the left end of the frame.
    const auto partRun = qdtest::runTool("qdrender", {"--quiet", "--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good",
                                                      "--region", "0", "0", "8", "24", "--output", part, sceneFile});
    ASSERT_EQ(partRun.status, 0) << partRun.err;
    const FileImage p = readFile(part);
    for (const std::string layer : {"CryptoObject", "CryptoMaterial"}) {
        const std::string key = "cryptomatte/" + hashHex(hash(layer)).substr(0, 7) + "/manifest";
        // Compared as text, so the order of the names has to match as well, not just the entries.
        EXPECT_EQ(std::string(p.spec.get_string_attribute(key)), std::string(img.spec.get_string_attribute(key)));
    }
}

// The example scene writes every kind of channel, each with values.
TEST(Film, ChannelsExampleWritesEveryKind) {
    const std::string file = QD_SOURCE_DIR "/examples/scenes/channels.json";
    Json doc = readJsonFile(file);
    // Smaller and with fewer samples than a real render needs; the checks ask only which channels
    // exist and whether they hold values.
    doc["options"]["resolution"] = {48, 30};
    doc["options"]["samples"] = 1;
    const auto s = loadScene(doc, qdtest::pluginRegistry(), file);
    // Utility channels of every filter, a node channel and an output channel.
    std::set<FilmChannel::Filter> utilities;
    int nodes = 0, outputs = 0;
    // A channel bound to a node and one filled by the nodes' own output are counted apart; the
    // rest are utility channels, of which the set records each way of combining samples.
    for (const FilmChannel& c : filmChannels(*s, "channels")) {
        if (c.node) ++nodes;
        else if (c.fromNodes) ++outputs;
        else utilities.insert(c.filter);
    }
    EXPECT_EQ(utilities, (std::set<FilmChannel::Filter>{FilmChannel::Filter::HitSamples, FilmChannel::Filter::MostCovering}));
    EXPECT_EQ(nodes, 1);
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(s->options.cryptomatte, (std::vector<std::string>{"object", "shader"}));
    const Image img = render(*s, RenderSettings{});
    // The first four channels are the beauty and alpha, so the requested ones start at index 4.
    for (size_t c = 4; c < img.channels.size(); ++c) {
        bool nonZero = false;
        for (size_t p = c; p < img.pixels.size(); p += img.channels.size()) nonZero = nonZero || img.pixels[p] != 0.0f;
        // Cryptomatte channels may be 0 throughout, since the deeper ranks stay empty unless
        // enough names meet in one pixel.
        EXPECT_TRUE(nonZero || img.channels[c].find("Crypto") != std::string::npos) << img.channels[c];
    }
}

// ---------------------------------------------------------------------------
// Options

TEST(Film, BadOptionsNameTheKey) {
    struct Case {
        Json options;
        std::string message;
    };
    const Case cases[] = {
        {{{"filter", "sinc"}}, "key 'filter': expects \"box\", \"triangle\", \"gaussian\" or \"blackman-harris\""},
        {{{"filterWidth", 0}}, "key 'filterWidth': expects a width in pixels above 0, at most 16"},
        {{{"filterWidth", 17}}, "key 'filterWidth': expects a width in pixels above 0, at most 16"},
        {{{"transparent", 1}}, "key 'transparent': expects true or false"},
        {{{"cryptomatte", {"material"}}}, "key 'cryptomatte': expects an array of \"object\" and \"shader\""},
        {{{"cryptomatte", {"object", "object"}}}, "key 'cryptomatte': 'object' is named twice"},
        {{{"cryptomatteDepth", 0}}, "key 'cryptomatteDepth': expects an integer from 1 to 16"},
        {{{"bitDepth", 12}}, "key 'bitDepth': expects 8, 16 or \"float\""},
        {{{"view", 2}}, "key 'view': expects a string"},
        {{{"channels", {"Z", "N", "Z"}}}, "key 'channels': 'Z' is named twice"},
        {{{"channels", {"node:nothing"}}}, "key 'channels': 'node:nothing': no node named 'nothing'"},
    };
    for (const Case& c : cases) {
        try {
            // The scene holds nothing but the options, so the error must come from loading,
            // without a render.
            scene(Json{{"options", c.options}});
            ADD_FAILURE() << c.options.dump();
        } catch (const InputError& e) {
            // The whole text is compared, with the source label and the section in front of the
            // key. An exception of another type is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()), "scene: options, " + c.message);
        }
    }
}

TEST(Film, EncodingOptionsAndTheirDefaults) {
    // An empty document is a valid scene, so it shows the defaults.
    const auto plain = scene(Json::object());
    EXPECT_EQ(plain->options.filter, PixelFilter::Gaussian);
    EXPECT_EQ(plain->options.filterWidth, 2.0f);
    EXPECT_FALSE(plain->options.transparent);
    EXPECT_EQ(plain->options.cryptomatteDepth, 6);
    const auto box = scene(Json::parse(R"({"options": {"filter": "box"}})"));
    // The default width depends on the chosen filter: 1 for box, 2 for gaussian and 3 for
    // blackman-harris. Naming a filter without a width must not keep the gaussian's 2.
    EXPECT_EQ(box->options.filterWidth, 1.0f);
    // The last argument serves as the scene's path, and its folder is what the relative
    // colorConfig is joined to.
    const auto set = loadScene(Json::parse(R"({"options": {"filter": "blackman-harris", "colorConfig": "looks/show.ocio",
                                                             "display": "sRGB", "view": "Raw", "bitDepth": "float"}})"),
                               renderRegistry(), "shots/a/scene.json");
    EXPECT_EQ(set->options.filterWidth, 3.0f);
    EXPECT_EQ(set->options.encoding.colorConfig, "shots/a/looks/show.ocio");  // relative to the scene
    EXPECT_EQ(set->options.encoding.view, "Raw");
    // The word "float" is stored as the number 32, next to the integer depths 8 and 16.
    EXPECT_EQ(set->options.encoding.bitDepth, 32);
}

TEST(Film, CryptomatteNeedsAnExrAndWritesNothingElse) {
    const std::string sceneFile =
        qdtest::writeTempFile("c.json", R"({"options": {"resolution": [4, 4], "cryptomatte": ["object"]},
                                          "objects": [{"name": "ball", "type": "sphere"}]})");
    // The path is only composed, not made with writeTempFile as elsewhere, because the last check
    // needs the file to be absent before the run.
    const std::string png = std::filesystem::path(sceneFile).parent_path() / "c.png";
    const auto run = qdtest::runTool("qdrender", {"--quiet", "--output", png, sceneFile});
    EXPECT_EQ(run.status, 2);
    // Matching all of stderr also shows that nothing else was printed before the tool gave up.
    EXPECT_EQ(run.err, "qdrender: " + png + ": options.cryptomatte needs an EXR output (its ids and manifest are "
                                            "floats and metadata)\n");
    EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
