// qdrender: renders a scene with the node library; with no scene, a gallery
// of every loaded node type of ours.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/messages.h"
#include "host/network.h"
#include "image/image_formats.h"
#include "image/output_files.h"
#include "image_layer.h"
#include "materialx/library.h"
#include "materialx/materialx.h"
#include "gallery/gallery.h"
#include "surfaces/host_types.h"
#include "render/render.h"
#include "render/scene.h"
#include "toolkit/command_line.h"
#include "toolkit/thread_limit.h"

using namespace qdhost;

namespace {

const char* kAbout = R"(Renders SCENE.json to the file its options name (or --output FILE). With no
scene, renders a gallery of every loaded node type of ours (not MaterialX's
standard library) to qd-gallery.png in the current folder. Prints the files
written.
)";

const char* kNotes = R"(Bad input prints one line on stderr and exits with status 2, writing nothing;
so does an output that cannot hold the render (a format without alpha, a
bit depth it lacks), before anything is rendered. An image file is replaced
only once written whole: a write that fails (a full disk) keeps the previous
file, exits with status 2 and says why.
)";

// An option left off the command line keeps a value that main can tell from a given one: an empty
// string or vector, nullopt, or 0 for bitDepth and evaluationLimit. In each of those cases main
// falls back to the scene's own setting or to the gallery's default.
struct Options {
    std::vector<std::string> pluginDirs;
    std::string scene, output, gallery, fromImage;
    RenderSettings settings;
    std::string display, view;
    int bitDepth = 0;
    // Optional because 0 stops is a real request: --exposure 0 must be able to override a scene
    // that asks for 2.
    std::optional<float> exposure;
    // Overrides of the scene's options.
    std::optional<int> samples;
    // Empty, or width then height.
    std::vector<int> resolution;
    std::optional<float> adaptiveThreshold;
    bool quiet = false;
    uint64_t evaluationLimit = 0;  // 0: the scene's options.maxEvaluations
};

// The options, or nullopt when --help or --version has been answered.
std::optional<Options> parseArgs(int argc, char** argv) {
    // Values are first parsed into plain locals, where a default of 0 cannot be told from a typed
    // 0. They move into the optionals further down, and only when the option was given.
    Options o;
    std::vector<int> region;
    float exposure = 0.0f, threshold = 0.0f;
    int samples = 0;
    CommandLine cli("qdrender", kAbout, kNotes);
    cli.positional("SCENE.json", o.scene, "scene", "");
    cli.plugins(o.pluginDirs);
    cli.threads(o.settings.threads,
                "default the scene's options.threads, else all cores. It bounds every pool: the render's, the ray "
                "tracer's and the image library's. The image is bit-identical for every thread count");
    cli.evaluationLimit(o.evaluationLimit);
    // The range check covers each number by itself. How the four relate to each other is tested
    // after parsing, and how they fit the frame only in main, once the resolution is known.
    cli.values("--region", region, 4, "X0 Y0 X1 Y1",
               "renders only the pixels X0 <= x < X1, Y0 <= y < Y1 (y = 0 the top row); EXR and TIFF keep the "
               "crop's place in the frame, so that oiiotool can stitch the parts")
        ->check(wholeNumber(0, 16384));
    cli.option("--samples", samples, "N",
               "overrides options.samples: N x N camera samples per pixel (1 to 64), the most a pixel takes "
               "with adaptive sampling")
        ->check(wholeNumber(1, 64));
    cli.values("--resolution", o.resolution, 2, "W H", "overrides options.resolution: W x H pixels (1 to 16384)")
        ->check(wholeNumber(1, 16384));
    cli.option("--adaptive-threshold", threshold, "T",
               "overrides options.adaptiveThreshold: a pixel stops once its noise estimate is under T, after "
               "options.minSamples samples (0 to 1; 0 takes every sample)")
        ->check(number(0, 1));
    cli.option("--output", o.output, "FILE",
               "overrides options.output; the format follows the extension. Float files hold the scene-linear "
               "values, 8- and 16-bit files the colour through a display and view; the layers of "
               "options.channels go to files of their own, <stem>.<layer><ext>, in formats that hold one "
               "layer a file")
        ->check(fileName());
    cli.option("--display", o.display, "NAME",
               "the display that 8- and 16-bit files are encoded for (default: options.display, else the "
               "colour configuration's default, sRGB)");
    cli.option("--view", o.view, "NAME",
               "the view of that display (default: options.view, else the display's default, Standard; Raw "
               "writes the values untransformed)");
    // A transform rather than a check, because the target is an int while the text may be the word
    // float: it has to be rewritten as a number before it is stored.
    cli.option("--bit-depth", o.bitDepth, "8|16|float",
               "overrides options.bitDepth: 16 for 16-bit PNG or TIFF, 8 for 8-bit TIFF, float for float TIFF")
        ->transform(bitDepth());
    cli.option("--exposure", exposure, "STOPS",
               "overrides options.exposure: 8- and 16-bit files show the scene-linear values times 2^STOPS "
               "(-32 to 32) through the view; float files keep them as rendered")
        ->check(number(-32, 32));
    cli.flag("--quiet", o.quiet,
             "no progress on stderr (on a terminal a bar redrawn in place, otherwise a line at every tenth)");
    cli.option("--from-image", o.fromImage, "FRAME.exr",
               "writes FRAME.exr (the scene's whole frame in scene-linear floats, e.g. stitched region renders) "
               "to the scene's output as a render of the scene is written, instead of rendering")
        ->check(fileName());
    cli.option("--gallery", o.gallery, "FILE",
               "the gallery's swatch settings (with no scene); default examples/gallery/gallery.json in the "
               "data folder ($QD_DATA_DIR, else ../share/qd from this program's folder)")
        ->check(fileName());
    cli.usage({"--plugins", "--threads", "--max-evaluations", "--samples", "--resolution", "--adaptive-threshold",
               "--region", "--output", "--display", "--view", "--bit-depth", "--exposure", "--quiet", "--from-image",
               either({"--gallery", "SCENE.json"})});
    if (!cli.parse(argc, argv)) return std::nullopt;
    if (cli.given("--exposure")) o.exposure = exposure;
    if (cli.given("--samples")) o.samples = samples;
    if (cli.given("--adaptive-threshold")) o.adaptiveThreshold = threshold;
    // These three are written into the scene's options, which the gallery branch of main does not
    // have. The output, display, view, bit depth, exposure and region options are not listed
    // because the gallery uses them too.
    for (const char* sceneOnly : {"--samples", "--resolution", "--adaptive-threshold"})
        if (cli.given(sceneOnly) && o.scene.empty())
            throw InputError(std::string(sceneOnly) + " overrides a scene's options: it needs SCENE.json");

    // The bounds are half-open, so 0 0 16 8 covers 16 x 8 pixels, while 16 0 16 8 has x0 equal to
    // x1 and is refused as empty.
    if (!region.empty()) {
        Region& r = o.settings.region;
        r = {region[0], region[1], region[2], region[3]};
        if (r.x0 >= r.x1 || r.y0 >= r.y1)
            throw InputError("--region " + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " +
                             std::to_string(r.x1) + " " + std::to_string(r.y1) +
                             ": the region is empty; it needs X0 < X1 and Y0 < Y1");
    }
    if (cli.given("--gallery") && !o.scene.empty())
        throw InputError("--gallery is for the gallery, not for a scene ('" + o.scene + "')");
    // frameFromFile compares the image with the scene's size, so a scene is required, and it
    // accepts whole frames only, which a region would contradict.
    if (cli.given("--from-image")) {
        if (o.scene.empty()) throw InputError("--from-image needs the SCENE.json whose frame it is");
        if (!region.empty()) throw InputError("--from-image writes a whole frame: no --region");
    }
    o.settings.progress = !o.quiet;
    return o;
}

// A whole frame of the scene read from a float file, to be written as a
// render of the scene is.
Image frameFromFile(const std::string& file, const Scene& scene) {
    Image image = imageLayer().readImage(file);
    // A full width of 0 counts as a file without crop information and passes as whole. Otherwise
    // the image must start at the origin and fill its own full size: 960 x 540 pixels at (0, 0)
    // with a full size of 1920 x 1080 is a region and is refused.
    const bool whole = image.fullWidth == 0 || (image.x == 0 && image.y == 0 && image.fullWidth == image.width &&
                                                 image.fullHeight == image.height);
    // main applies --resolution before it calls this, so the size compared is the overridden one:
    // with --resolution 640 360 the file must hold 640 x 360 pixels, whatever the scene file says.
    if (!whole || image.width != scene.options.width || image.height != scene.options.height)
        throw InputError(file + ": --from-image expects the scene's whole " + std::to_string(scene.options.width) +
                         "x" + std::to_string(scene.options.height) + " frame, got " + std::to_string(image.width) +
                         "x" + std::to_string(image.height) + (whole ? "" : " (a region)"));
    // The placement is cleared so that the writer gets a frame without a crop record, whichever of
    // the two accepted forms the file had.
    image.x = image.y = image.fullWidth = image.fullHeight = 0;
    return image;
}

}  // namespace

// The gallery and the scene branch keep the same order: settle the overrides, check that the
// output can hold the result, compute, write, then print the names written. Errors travel as
// exceptions to the handler at the end, which turns them into one line on stderr and status 2.
int main(int argc, char** argv) {
    try {
        const std::optional<Options> parsed = parseArgs(argc, argv);
        if (!parsed) return 0;
        const Options& o = *parsed;
        // Every pool of the process (the ray tracer's too) keeps to --threads.
        setThreadLimit(o.settings.threads);
        qdmtlx::registerNetworkReader();
        // The registry is complete before the gallery or the scene is read against it. It is also
        // declared ahead of them, so it outlives what is built on it.
        Registry registry;
        addHostTypes(registry);
        loadPlugins(registry, o.pluginDirs);
        qdmtlx::addStandardGraphs(registry);
        // The command line's display, view and bit depth over the scene's.
        auto encodingOf = [&](ImageEncoding e) {
            // Works on its own copy and replaces only the fields that were given. An exposure of 0
            // still counts as given, because the test is whether the optional holds a value, not
            // what the value is.
            if (!o.display.empty()) e.display = o.display;
            if (!o.view.empty()) e.view = o.view;
            if (o.bitDepth) e.bitDepth = o.bitDepth;
            if (o.exposure) e.exposure = *o.exposure;
            return e;
        };
        if (o.scene.empty()) {
            const std::string path = o.output.empty() ? "qd-gallery.png" : o.output;
            const Gallery gallery = readGallery(o.gallery.empty() ? defaultGalleryFile() : o.gallery);
            // There is no scene to take an encoding from, so the command line is laid over a
            // default one.
            const ImageEncoding encoding = encodingOf({});
            imageLayer().checkOutput(path, encoding, {"R", "G", "B"});  // the gallery's channels
            const Image image = renderGallery(gallery, registry, o.settings);
            imageLayer().writeImage(path, image, encoding);
            writeStdout(path + "\n");
            closeStdout();
            return 0;
        }
        auto scene = loadSceneFile(o.scene, registry, &layerTextures(), o.evaluationLimit);
        // The overrides go into the scene before anything reads its options: the channel list, the
        // region check, the size test in frameFromFile and the render itself all see the final
        // values.
        if (o.samples) scene->options.samples = *o.samples;
        if (!o.resolution.empty()) {
            scene->options.width = o.resolution[0];
            scene->options.height = o.resolution[1];
        }
        if (o.adaptiveThreshold) scene->options.adaptiveThreshold = *o.adaptiveThreshold;
        const std::string path = o.output.empty() ? scene->options.output : o.output;
        const ImageEncoding encoding = encodingOf(scene->options.encoding);
        // What the output can hold is checked here; what only the image
        // libraries know (their writers, the colour configuration) while the
        // render starts.
        const std::vector<std::string> channels = renderChannels(*scene);
        checkOutputFile(path, encoding.bitDepth, channels);
        if (!scene->options.cryptomatte.empty() && !imageFormatOf(path)->layers) {
            // Its ids and manifest go into one file with every layer.
            std::string layered;
            // Builds the list of formats for the message from the table, so a new layered format
            // appears in it by itself. Two such formats, A and B, give "A or B".
            for (const ImageFormat& f : kImageFormats)
                if (f.layers) layered += (layered.empty() ? "" : " or ") + std::string(f.name);
            throw InputError(path + ": options.cryptomatte needs an " + layered +
                             " output (its ids and manifest are floats and metadata)");
        }
        // Comes after the resolution override, so that the region is tested against the frame that
        // will really be rendered.
        checkedRegion(*scene, o.settings.region);
        // The image layer loads while the render runs (once its threads have
        // started); a render whose output cannot be written stops and writes
        // nothing.
        std::atomic<bool> badOutput{false};
        OutputCheck check(path, encoding, channels, badOutput);
        // The parsed options are const, so the cancel flag and the start callback go into a copy.
        RenderSettings settings = o.settings;
        settings.cancel = &badOutput;
        settings.started = [&] { check.start(); };
        // With --from-image there is no render to call the started callback, so check.start() does
        // not run and finish() has to work without it.
        const Image image = o.fromImage.empty() ? render(*scene, settings) : frameFromFile(o.fromImage, *scene);
        // Must stay between the render and the write: once badOutput has cancelled a render, its
        // image must not reach writeRender.
        check.finish();
        // One render can produce several files, since layers may go to files of their own. Each
        // name is printed on its own line.
        for (const std::string& f : imageLayer().writeRender(path, image, encoding)) writeStdout(f + "\n");
        closeStdout();
        return exitWithoutTeardown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdrender: %s\n", e.what());
        return 2;
    }
}
