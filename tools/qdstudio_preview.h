// qdstudio's live preview: the network composed into a preview scene and
// rendered progressively on a worker thread (a quick reduced frame, then
// the node thumbnails, then refinements up to the scene as qdrender renders
// it), each new network cancelling the work in progress. Results are
// published as events for the page.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gallery/gallery.h"
#include "pixels/image.h"
#include "pixels/texture_service.h"
#include "toolkit/json_input.h"

namespace qdstudio {

using qdhost::Json;

// The scene a network is shown on. Its nodes and objects refer to the
// network's root as "swatch" (the gallery's convention): a link to "swatch"
// (or "swatch.r" ...) and an object shader "swatch". With no root those
// links are dropped and such objects get no shader.
struct PreviewBase {
    Json scene = Json::object();
    std::string label;  // names the scene in messages; relative paths resolve from its folder
    int width = 320, height = 320;
};

// What a network alone is shown on: the shape of the objects that show the
// root (those the base scene shades with "lit" or "swatch"), the light of
// the environment, and the display's view.
struct Stage {
    enum class Shape { Sphere, Card, Cube, Mesh };
    Shape shape = Shape::Sphere;    // Sphere: the scene's own objects
    std::string mesh;               // Mesh: an OBJ file (absolute path)
    std::array<float, 6> meshBounds{};  // Mesh: its min and max corner, to fit it
    std::string environment;        // an HDR or EXR lat-long image (absolute); empty: the scene's lights
    std::string view;               // a view of the display; empty: the scene's own
};

// The base scene on the stage: each object showing the root takes the
// shape in its place (a card of side 2 facing +z, a cube of side 1.4 turned
// to show three faces, the mesh scaled to a size of 2), the image replaces
// any environment light (seen by the camera), and the view is set.
PreviewBase staged(const PreviewBase& base, const Stage& stage);

// The preview scene of `nodes` (a network's "nodes" array) with `root` (may
// be empty) at the size and samples given (samples 0: the scene's own).
// With `shader`, the root takes the place of the base scene's node "lit"
// as the shader of the objects "lit" shaded. Base-scene nodes whose names
// the network uses are renamed. InputError when the shader wiring has no
// "lit" to replace.
Json composeScene(const PreviewBase& base, const Json& nodes, const std::string& root, bool shader, int width,
                  int height, int samples = 0);

// Publishes events to any number of readers (server-sent events), keeping
// the most recent ones for readers that fall behind.
class EventHub {
public:
    // "event: <type>\ndata: <data>\n\n".
    void publish(const std::string& type, const Json& data);
    // The sequence number of the next event.
    uint64_t next() const;
    // Waits up to `timeout` for events from `seq` on; appends their text to
    // `out` and advances `seq`. False once the hub is closed.
    bool wait(uint64_t& seq, std::string& out, std::chrono::milliseconds timeout);
    void close();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> events_;
    uint64_t first_ = 0;  // sequence number of events_.front()
    bool closed_ = false;
};

struct PreviewOptions {
    int thumbnailSize = 64;
    int thumbnailSamples = 1;
    int threads = 0;  // 0: all cores
    // Reduced frames before the final one: the full size divided by each,
    // one sample per pixel.
    std::vector<int> reductions{4, 2};
    // The counter of versions, shared by the previews of one server so that
    // a page's versions only grow; null: the preview's own.
    std::shared_ptr<std::atomic<uint64_t>> versions;
    // The most node evaluations a sample may take (0: each scene's
    // options.maxEvaluations).
    uint64_t evaluationLimit = 0;
};

// What the preview renders for one edit: a whole scene document, refined up
// to its own size and samples, and a thumbnail per network node.
struct PreviewJob {
    Json scene = Json::object();  // its options.resolution and samples are the final frame's
    std::string label;            // names the scene in messages; relative paths resolve from its folder
    Json nodes = Json::array();   // the network's nodes, a thumbnail each
    double exposure = 0.0;        // stops added to the scene's own, in the frames' PNGs only (not /api/final's floats)
};

class Preview {
public:
    // `gallery` gives the swatch scene of the thumbnails and which node
    // types take the shader wiring there.
    Preview(const qdhost::Registry& registry, PreviewBase base, qdhost::Gallery gallery, EventHub& events,
            PreviewOptions options = {});
    ~Preview();
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // A job to show; cancels the work in progress. Returns the version its
    // events carry.
    uint64_t submit(PreviewJob job);
    // A checked network ({"nodes", "root"?}) on the base scene (composeScene).
    uint64_t submit(const Json& network, bool shader);

    // A stored image by id (the ids events carry), as PNG.
    std::shared_ptr<const std::string> png(uint64_t id) const;
    // The last final frame: version and image (floats), if any.
    struct Final {
        uint64_t version = 0;
        std::shared_ptr<const qdhost::Image> image;
        std::shared_ptr<const std::string> png;
    };
    std::optional<Final> lastFinal() const;
    // Events that bring a new reader up to date: the latest frame and the
    // current network's thumbnails.
    std::string snapshot() const;
    // Whether the worker is idle with nothing pending.
    bool idle() const;
    // Whether the worker is rendering or composing a job now.
    bool busy() const;
    // A reader of the events came or went. Once the last one has gone the
    // job in progress stops as an edit would stop it, and waits; a reader
    // coming back starts it again. Before the first reader, jobs run.
    void readerJoined();
    void readerLeft();

    const PreviewBase& base() const { return base_; }

private:
    struct Job : PreviewJob {
        uint64_t version = 0;
    };
    void loop();
    void run(const Job& job);
    void thumbnails(const Job& job);
    // Renders a scene document unless cancelled; false when cancelled.
    // `encoding` receives the scene's display encoding.
    bool renderScene(const Json& doc, const std::string& label, qdhost::Image& out,
                     qdhost::ImageEncoding* encoding = nullptr);
    uint64_t store(std::shared_ptr<const std::string> png);
    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

    const qdhost::Registry& registry_;
    const PreviewBase base_;
    const qdhost::Gallery gallery_;
    PreviewBase thumbBase_;
    EventHub& events_;
    const PreviewOptions options_;
    std::string tempDir_;
    std::unique_ptr<qdhost::TextureService> textures_;  // the job's, on the worker thread only

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Job> pending_;
    Job current_;  // the job in progress, while busy_
    bool busy_ = false, stop_ = false;
    int readers_ = -1;  // -1 until the first reader joins
    std::atomic<bool> cancel_{false};
    std::shared_ptr<std::atomic<uint64_t>> versions_;

    // Stored PNGs by id; the oldest go first.
    mutable std::mutex storeMutex_;
    std::map<uint64_t, std::shared_ptr<const std::string>> images_;
    uint64_t nextId_ = 1;
    std::optional<Final> final_;
    Json lastFrame_;                           // the latest frame event
    std::map<std::string, uint64_t> thumbIds_;  // thumbnail key -> image id
    std::map<std::string, Json> thumbEvents_;   // node -> its current thumbnail event

    std::thread worker_;
};

// The PNG bytes of an image's beauty (R, G, B, A), written by the image
// layer through `encoding` with `exposure` stops added to its own:
// qdrender's PNG of the same scene when `exposure` is 0 (and the encoding's
// bit depth 8). `scratch` is a folder for the file.
std::string encodePng(const qdhost::Image& image, const std::string& scratch,
                      const qdhost::ImageEncoding& encoding = {}, double exposure = 0.0);

}  // namespace qdstudio
