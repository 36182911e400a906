// qdstudio's web server: the page, the node tables, files in one folder,
// and the live preview as server-sent events. Safe by default: it listens on
// 127.0.0.1, answers only requests addressed to itself (Host) from its own
// page (Origin, Sec-Fetch-Site), keeps file access inside the folder and
// bounds request sizes.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/json_input.h"
#include "toolkit/json_output.h"
#include "qdstudio_files.h"
#include "qdstudio_preview.h"

namespace httplib {
class Server;
}

namespace qdstudio {

struct StudioConfig {
    std::string folder = ".";       // files are read and written only in here
    std::string listen = "127.0.0.1";
    int port = 8440;                // 0: any free port
    std::string scene;              // the preview scene file; empty: the gallery's swatch scene
    std::string gallery;            // the gallery file (swatch scene, thumbnails)
    std::string page;               // the page's files
    int size = 320;                 // preview size on the swatch scene
    size_t maxRequest = 4u << 20;   // request bodies beyond this get 413
    PreviewOptions preview;
};

// The node types as qdinfo --json lists them.
qdhost::OrderedJson nodeTypesJson(const qdhost::Registry& registry);

// The preview scene a network is shown on: the gallery's swatch scene at
// `size`, or the scene file (whose "swatch" references are the root; its own
// resolution, else `size` square). InputError names the file at fault.
PreviewBase previewBase(const StudioConfig& config, const qdhost::Gallery& gallery);

class Studio {
public:
    // Throws qdhost::InputError for a bad folder, scene, gallery or page folder.
    Studio(const qdhost::Registry& registry, StudioConfig config);
    ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // Binds the address; returns the port. Throws InputError when it cannot.
    int bind();
    // Serves until stop(); call after bind().
    void run();
    void stop();

    // "http://ADDR:PORT/" once bound.
    std::string url() const;
    Preview& preview() { return *preview_; }

    // Whether a request with these headers may be answered (Host names this
    // server; Origin, when present, is its own; Sec-Fetch-Site, when
    // present, is same-origin or none).
    bool allowed(const std::string& host, const std::string* origin, const std::string* fetchSite) const;

private:
    void routes();
    const qdhost::Registry& registry_;
    const StudioConfig config_;
    std::unique_ptr<Folder> folder_;
    EventHub events_;
    std::unique_ptr<Preview> preview_;
    std::unique_ptr<httplib::Server> server_;
    std::string nodesText_;
    int port_ = 0;
    std::atomic<int> streams_{0};
};

}  // namespace qdstudio
