// qdrender: renders a scene with the node library; with no scene, a gallery
// of every loaded node type.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/messages.h"
#include "host/thread_limit.h"
#include "host/network.h"
#include "image/image_io.h"
#include "image/textures.h"
#include "materialx/library.h"
#include "materialx/materialx.h"
#include "gallery/gallery.h"
#include "surfaces/host_types.h"
#include "render/render.h"
#include "render/scene.h"

using namespace qdhost;

namespace {

const char* kUsage = R"(usage: qdrender [--plugins DIR]... [--threads N] [--region X0 Y0 X1 Y1]
                [--output FILE] [--display NAME] [--view NAME] [--bit-depth 8|16|float]
                [--quiet] [--from-image FRAME.exr] [--gallery FILE | SCENE.json]
       qdrender --help | --version

Renders SCENE.json to the file its options name (or --output FILE); .exr,
.tif, .png and .jpg by extension. With no scene, renders a gallery of every
loaded node type to qd-gallery.png in the current folder. Prints the files
written.

--threads N       threads, 1 to 255 (default: the scene's option, else all
                  cores): the render's, and the ray tracer's and image
                  library's pools too
--region X0 Y0 X1 Y1
                  render only pixels X0 <= x < X1, Y0 <= y < Y1 (y = 0 the top
                  row); EXR and TIFF keep the crop's place in the frame, so
                  that oiiotool can stitch the parts
--output FILE     overrides the scene's output file
--gallery FILE    the gallery's swatch settings (with no scene); default
                  ../share/qd/gallery.json from this program's folder when
                  present, else the source tree's
                  )" QD_SOURCE_GALLERY R"(
--from-image FRAME.exr
                  writes FRAME.exr (the scene's whole frame in scene-linear
                  floats, e.g. stitched region renders) to the scene's output
                  as a render of the scene is written, instead of rendering
--display NAME, --view NAME
                  the display and view that 8- and 16-bit files are encoded
                  for (default: the scene's options, else sRGB, Standard;
                  view Raw writes the values untransformed); float files
                  (EXR, TIFF) stay scene-linear
--bit-depth 8|16|float
                  overrides options.bitDepth: 16 for 16-bit PNG or TIFF, 8
                  for 8-bit TIFF, float for float TIFF
--quiet           no progress on stderr (on a terminal a bar redrawn in
                  place, otherwise a line at every tenth)
--plugins DIR     plug-in directory (it must exist), searched before
                  QD_PLUGIN_PATH and the build's own
--help            this text
--version         the version of qdrender and of the node interface

Bad input prints one line on stderr and exits with status 2, writing nothing.
An image file is replaced only once written whole: a write that fails (a full
disk) keeps the previous file, exits with status 2 and says why.
)";

struct Options {
    std::vector<std::string> pluginDirs;
    std::string scene, output, gallery, fromImage;
    RenderSettings settings;
    std::string display, view;
    int bitDepth = 0;
    bool quiet = false;
    bool help = false, version = false;
};

int parseBitDepth(const std::string& text) {
    if (text == "float") return 32;
    if (text == "8" || text == "16") return std::stoi(text);
    throw InputError("--bit-depth: expects 8, 16 or float, got '" + text + "'");
}

Options parseArgs(int argc, char** argv) {
    Options o;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) throw InputError(a + " needs a value");
            return argv[++k];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        } else if (a == "--version") {
            o.version = true;
            return o;
        } else if (a == "--plugins") {
            o.pluginDirs.push_back(value());
        } else if (a == "--threads") {
            o.settings.threads = parseThreads(value());
        } else if (a == "--output") {
            o.output = value();
        } else if (a == "--gallery") {
            o.gallery = value();
        } else if (a == "--from-image") {
            o.fromImage = value();
        } else if (a == "--display") {
            o.display = value();
        } else if (a == "--view") {
            o.view = value();
        } else if (a == "--bit-depth") {
            o.bitDepth = parseBitDepth(value());
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--region") {
            Region& r = o.settings.region;
            int* fields[4] = {&r.x0, &r.y0, &r.x1, &r.y1};
            for (int* f : fields) *f = parseWholeNumber(value(), "--region", 0, 16384);
        } else if (!a.empty() && a[0] == '-') {
            throw InputError("unknown option " + quote(a) + " (see qdrender --help)");
        } else if (o.scene.empty()) {
            o.scene = a;
        } else {
            throw InputError("more than one scene given: " + quote(a));
        }
    }
    if (!o.gallery.empty() && !o.scene.empty())
        throw InputError("--gallery is for the gallery, not for a scene ('" + o.scene + "')");
    if (!o.fromImage.empty()) {
        const Region& r = o.settings.region;
        if (o.scene.empty()) throw InputError("--from-image needs the SCENE.json whose frame it is");
        if (r.x0 || r.y0 || r.x1 || r.y1) throw InputError("--from-image writes a whole frame: no --region");
    }
    o.settings.progress = !o.quiet;
    return o;
}

// A whole frame of the scene read from a float file, to be written as a
// render of the scene is.
Image frameFromFile(const std::string& file, const Scene& scene) {
    Image image = readImage(file);
    const bool whole = image.fullWidth == 0 || (image.x == 0 && image.y == 0 && image.fullWidth == image.width &&
                                                 image.fullHeight == image.height);
    if (!whole || image.width != scene.options.width || image.height != scene.options.height)
        throw InputError(file + ": --from-image expects the scene's whole " + std::to_string(scene.options.width) +
                         "x" + std::to_string(scene.options.height) + " frame, got " + std::to_string(image.width) +
                         "x" + std::to_string(image.height) + (whole ? "" : " (a region)"));
    image.x = image.y = image.fullWidth = image.fullHeight = 0;
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options o = parseArgs(argc, argv);
        if (o.help || o.version) {
            writeStdout(o.help ? std::string(kUsage) : versionText("qdrender") + "\n");
            closeStdout();
            return 0;
        }
        // Every pool of the process (the ray tracer's too) keeps to --threads.
        setThreadLimit(o.settings.threads);
        qdmtlx::registerNetworkReader();
        Registry registry;
        addHostTypes(registry);
        loadPlugins(registry, o.pluginDirs);
        qdmtlx::addStandardGraphs(registry);
        // The command line's display, view and bit depth over the scene's.
        auto encodingOf = [&](ImageEncoding e) {
            if (!o.display.empty()) e.display = o.display;
            if (!o.view.empty()) e.view = o.view;
            if (o.bitDepth) e.bitDepth = o.bitDepth;
            return e;
        };
        if (o.scene.empty()) {
            const std::string path = o.output.empty() ? "qd-gallery.png" : o.output;
            const Gallery gallery = readGallery(o.gallery.empty() ? defaultGalleryFile() : o.gallery);
            const ImageEncoding encoding = encodingOf({});
            checkOutput(path, encoding);
            const Image image = renderGallery(gallery, registry, o.settings);
            writeImage(path, image, encoding);
            writeStdout(path + "\n");
            closeStdout();
            return 0;
        }
        const std::unique_ptr<TextureService> textures = makeTextureService();
        auto scene = loadSceneFile(o.scene, registry, textures.get());
        const std::string path = o.output.empty() ? scene->options.output : o.output;
        const ImageEncoding encoding = encodingOf(scene->options.encoding);
        checkOutput(path, encoding);
        if (!scene->options.cryptomatte.empty()) {
            std::string ext = std::filesystem::path(path).extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".exr")
                throw InputError(path + ": options.cryptomatte needs an EXR output (its ids and manifest are floats and metadata)");
        }
        checkedRegion(*scene, o.settings.region);
        const Image image = o.fromImage.empty() ? render(*scene, o.settings) : frameFromFile(o.fromImage, *scene);
        for (const std::string& f : writeRender(path, image, encoding)) writeStdout(f + "\n");
        closeStdout();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdrender: %s\n", e.what());
        return 2;
    }
}
