// qdstudio's web server: the page, the node tables, files in one folder,
// and the live preview as server-sent events. Safe by default: it listens on
// 127.0.0.1, answers only requests addressed to itself (Host) from its own
// page (Origin, Sec-Fetch-Site), keeps file access inside the folder and
// bounds request sizes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qdstudio_documents.h"
#include "toolkit/json_input.h"
#include "toolkit/json_output.h"
#include "qdstudio_files.h"
#include "qdstudio_preview.h"

namespace qdstudio {

class BoundedServer;  // qdstudio_http.h

struct StudioConfig {
    std::string folder = ".";       // files are read and written only in here
    std::string listen = "127.0.0.1";
    int port = 8440;                // 0: any free port
    std::string scene;              // the preview scene file; empty: the gallery's swatch scene
    std::string gallery;            // the gallery file (swatch scene, thumbnails)
    std::string page;               // the page's files
    int size = 320;                 // preview size on the swatch scene
    size_t maxRequest = 4u << 20;   // request bodies beyond this get 413
    size_t maxHead = 32 * 1024;     // request heads (request line, headers) beyond this get 431
    size_t maxHeaderLines = 100;    // and so do more header lines than this
    PreviewOptions preview;         // its evaluationLimit (--max-evaluations) bounds every network loaded
};

// The node types as qdinfo --json lists them.
qdhost::OrderedJson nodeTypesJson(const qdhost::Registry& registry);

// The preview scene a network is shown on: the gallery's swatch scene at
// `size`, or the scene file (whose "swatch" references are the root; its own
// resolution, else `size` square). InputError names the file at fault.
PreviewBase previewBase(const StudioConfig& config, const qdhost::Gallery& gallery);

// Each page (a "client" id it makes up) has a session of its own: its event
// stream and its preview, so that pages on one folder neither cancel nor
// show each other's renders. Requests without a client share one session.
// Saves carry the version of the file they were based on; a file changed
// since is not overwritten (409). Every page hears of every save.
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
    // Answers one connection on `sock`, then closes it, as run() answers
    // the connections it accepts (for the fuzzer; bind() first, for the
    // port that Host must name).
    void serve(int sock);

    // "http://ADDR:PORT/" once bound.
    std::string url() const;
    // The preview of requests without a client.
    Preview& preview();
    // The scene networks are shown on, before any stage.
    const PreviewBase& base() const { return base_; }

    // Whether a request with these headers may be answered (Host names this
    // server; Origin, when present, is its own; Sec-Fetch-Site, when
    // present, is same-origin or none).
    bool allowed(const std::string& host, const std::string* origin, const std::string* fetchSite) const;

private:
    struct Session {
        EventHub events;
        std::unique_ptr<Preview> preview;
        int streams = 0;     // open event streams; guarded by sessionsMutex_
        uint64_t used = 0;   // when last asked for, in the order of requests
    };
    void routes();
    // The session of a client id ("" for none), made when first asked for;
    // HttpError for a malformed id, or when every session is in use.
    std::shared_ptr<Session> session(const std::string& client);
    // The session of a client id, if it has one.
    std::shared_ptr<Session> existingSession(const std::string& client);
    void publishToAll(const std::string& type, const Json& data);
    // The preview job of a network request ({"network", "wiring", "stage"}
    // or {"network", "scene"}).
    PreviewJob previewJob(const Json& body);
    Stage stageOf(const Json& stage);
    std::array<float, 6> meshBounds(const std::filesystem::path& obj);
    // Saves a network or a scene's node list; the reply's body.
    Json save(const Json& body);

    const qdhost::Registry& registry_;
    const StudioConfig config_;
    std::unique_ptr<Folder> folder_;
    PreviewBase base_;
    qdhost::Gallery gallery_;
    std::shared_ptr<std::atomic<uint64_t>> versions_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::mutex sessionsMutex_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    uint64_t uses_ = 0;
    bool stopped_ = false;
    std::array<std::mutex, 16> saveLocks_;  // a save's version check and its write, by path
    VersionCache fileVersions_;
    std::mutex boundsMutex_;
    std::map<std::string, std::pair<std::string, std::array<float, 6>>> bounds_;  // OBJ -> (version, bounds)
    std::unique_ptr<BoundedServer> server_;
    std::string nodesText_;
    int port_ = 0;
    uint64_t evaluationLimit_ = 0;  // what networks load under: the option's, else the preview scene's
};

}  // namespace qdstudio
