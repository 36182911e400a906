// qdstudio: a local web page for look development. A node editor over every
// loaded node type, a live progressive preview of the network, a thumbnail
// per node, and networks opened and saved in one folder.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/cli.h"
#include "host/messages.h"
#include "materialx/library.h"
#include "materialx/materialx.h"
#include "qdstudio_server.h"
#include "gallery/gallery.h"
#include "surfaces/host_types.h"

using namespace qdhost;

namespace {

const char* kUsage = R"(usage: qdstudio [--port P] [--listen ADDR] [--scene SCENE.json] [--gallery FILE]
                [--size N] [--page DIR] [--plugins DIR]... [FOLDER]

Serves the look-development page on http://ADDR:P/ (prints the address):
a node editor over every loaded node type, a live preview of the network,
a thumbnail per node, and networks opened and saved as .json or .mtlx in
FOLDER (default: the current folder).

--port P          port (default 8440; 0: any free port)
--listen ADDR     address to listen on (default 127.0.0.1, this machine only)
--scene SCENE.json
                  the preview scene: a scene whose nodes and objects name the
                  network's root "swatch" (default: the gallery's swatch scene)
--gallery FILE    the gallery file: the swatch scene and the thumbnails' wiring
                  (default as qdrender's)
--size N          preview size on the swatch scene (default 320)
--page DIR        the page's files (default: the build's)
--plugins DIR     plug-in directory, searched before QD_PLUGIN_PATH and the
                  build's own

Requests must come from the page itself: another Host or Origin gets 403.
Files outside FOLDER are refused. Bad input at start-up prints one line on
stderr and exits with status 2.
)";

struct Options {
    qdstudio::StudioConfig config;
    std::vector<std::string> pluginDirs;
};

Options parseArgs(int argc, char** argv) {
    Options o;
    o.config.page = QD_STUDIO_PAGE_DIR;
    bool folder = false;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) throw InputError(a + " needs a value");
            return argv[++k];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--port") {
            o.config.port = parseWholeNumber(value(), "--port", 0, 65535);
        } else if (a == "--listen") {
            o.config.listen = value();
        } else if (a == "--scene") {
            o.config.scene = value();
        } else if (a == "--gallery") {
            o.config.gallery = value();
        } else if (a == "--size") {
            o.config.size = parseWholeNumber(value(), "--size", 8, 4096);
        } else if (a == "--page") {
            o.config.page = value();
        } else if (a == "--plugins") {
            o.pluginDirs.push_back(value());
        } else if (!a.empty() && a[0] == '-') {
            throw InputError("unknown option '" + a + "' (see qdstudio --help)");
        } else if (!folder) {
            o.config.folder = a;
            folder = true;
        } else {
            throw InputError("more than one folder given: '" + a + "'");
        }
    }
    if (o.config.gallery.empty()) o.config.gallery = defaultGalleryFile();
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM end the server cleanly: a thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    try {
        Options o = parseArgs(argc, argv);
        qdmtlx::registerNetworkReader();
        Registry registry;
        addHostTypes(registry);
        loadPlugins(registry, o.pluginDirs);
        qdmtlx::addStandardGraphs(registry);
        qdstudio::Studio studio(registry, o.config);
        studio.bind();
        std::thread waiter([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            studio.stop();
        });
        waiter.detach();
        std::printf("qdstudio: serving %s on %s\n", std::filesystem::absolute(o.config.folder).lexically_normal().c_str(),
                    studio.url().c_str());
        std::fflush(stdout);
        studio.run();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdstudio: %s\n", e.what());
        return 2;
    }
}
