// qdstudio: a local web page for look development. A node editor over every
// loaded node type, a live progressive preview of the network, a thumbnail
// per node, and networks opened and saved in one folder.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/install_tree.h"
#include "host/messages.h"
#include "materialx/library.h"
#include "materialx/materialx.h"
#include "qdstudio_server.h"
#include "gallery/gallery.h"
#include "surfaces/host_types.h"
#include "toolkit/command_line.h"
#include "toolkit/thread_limit.h"

using namespace qdhost;

namespace {

// parseArgs hands this text and kNotes to the CommandLine, so a changed default or file kind has
// to be changed here as well.
const char* kAbout = R"(Serves the look-development page on http://ADDR:P/ (prints the address):
a node editor over every loaded node type, a live preview of the network
(on a stage of its own, or in the scene being edited), a thumbnail per
node, and networks (.json, .mtlx) and scenes opened and saved in FOLDER
(default: the current folder).
)";

// The status promised here is the value main returns from its catch block, so the two change
// together.
const char* kNotes = R"(Requests must come from the page itself: another Host or Origin gets 403.
Files outside FOLDER are refused. Bad input at start-up prints one line on
stderr and exits with status 2.
)";

// pluginDirs stays outside the studio's config because main loads the plugins into the registry
// before it builds the Studio.
struct Options {
    qdstudio::StudioConfig config;
    std::vector<std::string> pluginDirs;
};

// The options, or nullopt when --help or --version has been answered.
std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    // Set before parsing, so that a --page on the command line replaces it.
    o.config.page = dataFile("studio");
    CommandLine cli("qdstudio", kAbout, kNotes);
    cli.positional("FOLDER", o.config.folder, "folder", "");
    cli.option("--port", o.config.port, "P", "port (default 8440; 0: any free port)")->check(wholeNumber(0, 65535));
    cli.option("--listen", o.config.listen, "ADDR", "address to listen on (default 127.0.0.1, this machine only)")
        ->check(notEmpty("an address"));
    cli.option("--scene", o.config.scene, "SCENE.json",
               "the preview scene: a scene whose nodes and objects name the network's root \"swatch\" "
               "(default: the gallery's swatch scene)")
        ->check(fileName());
    cli.option("--gallery", o.config.gallery, "FILE",
               "the gallery file: the swatch scene and the thumbnails' wiring (default as qdrender's)")
        ->check(fileName());
    cli.option("--size", o.config.size, "N", "preview size on the swatch scene (default 320)")
        ->check(wholeNumber(8, 4096));
    cli.option("--page", o.config.page, "DIR",
               "the page's files (default: studio/ in the data folder, $QD_DATA_DIR, else ../share/qd from this "
               "program's folder)")
        ->check(notEmpty("a folder name"));
    cli.plugins(o.pluginDirs);
    cli.threads(o.config.preview.threads, "default all cores: the preview's renders, and every pool they use");
    cli.evaluationLimit(o.config.preview.evaluationLimit);
    cli.usage({"--port", "--listen", "--scene", "--gallery", "--size", "--page", "--plugins", "--threads",
               "--max-evaluations", "FOLDER"});
    if (!cli.parse(argc, argv)) return std::nullopt;
    // Looked up after parsing, so the default is used only when --gallery left the field empty.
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
    // Blocked before main starts a thread, because a new thread inherits the mask of the one that
    // creates it. In a thread that left SIGTERM unblocked, the signal's default action would end
    // the process before sigwait could take it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a connection the browser has closed fails with EPIPE
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    try {
        const std::optional<Options> parsed = parseArgs(argc, argv);
        if (!parsed) return 0;
        const Options& o = *parsed;
        setThreadLimit(o.config.preview.threads);
        qdmtlx::registerNetworkReader();
        // Filled completely (host types, plugins, standard graphs) before the Studio receives it,
        // and declared before the Studio so that it is destroyed after it.
        Registry registry;
        addHostTypes(registry);
        loadPlugins(registry, o.pluginDirs);
        qdmtlx::addStandardGraphs(registry);
        qdstudio::Studio studio(registry, o.config);
        // Binding comes before the address is printed: with --port 0 the system picks the port
        // number only at this point.
        studio.bind();
        std::thread waiter([&] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            studio.stop();
        });
        std::printf("qdstudio: serving %s on %s\n", std::filesystem::absolute(o.config.folder).lexically_normal().c_str(),
                    studio.url().c_str());
        // stdout is fully buffered when it is a pipe or a file, so without the flush a program
        // waiting for the address would not see it while the server runs.
        std::fflush(stdout);
        studio.run();
        // The waiter is done with the studio before it goes (woken if the
        // server ended without a signal).
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdstudio: %s\n", e.what());
        return 2;
    }
}
