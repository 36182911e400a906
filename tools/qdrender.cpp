// qdrender: renders a scene with the node library; with no scene, a gallery
// of every loaded node type.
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
#include "materialx/materialx.h"
#include "render/gallery.h"
#include "render/host_types.h"
#include "render/render.h"
#include "render/scene.h"

using namespace qdhost;

namespace {

const char* kUsage = R"(usage: qdrender [--plugins DIR]... [--threads N] [--region X0 Y0 X1 Y1]
                [--output FILE] [--quiet] [--gallery FILE | SCENE.json]
       qdrender --help | --version

Renders SCENE.json to the file its options name (or --output FILE); .png,
.exr and .tif by extension. With no scene, renders a gallery of every loaded
node type to qd-gallery.png in the current folder. Prints the files written.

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
    std::string scene, output, gallery;
    RenderSettings settings;
    bool quiet = false;
    bool help = false, version = false;
};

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
    o.settings.progress = !o.quiet;
    return o;
}

// The gallery file of an installed or copied build (share/qd beside bin/),
// else the one in the source tree this program was built from.
std::string defaultGallery() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = exe.parent_path() / ".." / "share" / "qd" / "gallery.json";
        if (std::filesystem::exists(beside, ec)) return beside.lexically_normal().string();
    }
    return QD_SOURCE_GALLERY;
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
        if (o.scene.empty()) {
            const std::string path = o.output.empty() ? "qd-gallery.png" : o.output;
            const Gallery gallery = readGallery(o.gallery.empty() ? defaultGallery() : o.gallery);
            checkWritable(path);
            const Image image = renderGallery(gallery, registry, o.settings);
            writeImage(path, image);
            writeStdout(path + "\n");
            closeStdout();
            return 0;
        }
        auto scene = loadSceneFile(o.scene, registry);
        const std::string path = o.output.empty() ? scene->options.output : o.output;
        checkWritable(path);
        checkedRegion(*scene, o.settings.region);
        const Image image = render(*scene, o.settings);
        for (const std::string& f : writeRender(path, image)) writeStdout(f + "\n");
        closeStdout();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdrender: %s\n", e.what());
        return 2;
    }
}
