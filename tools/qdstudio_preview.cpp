/*
 * Turns a node network into preview pictures while the user edits it. A submitted network is
 * composed into a base scene and left as the single pending job. One worker thread renders that
 * job from coarse to full size, fits the node thumbnails in after the first level, and encodes
 * each picture as a PNG. A picture is stored under an id before the event naming that id is
 * published, so a reader of the event can fetch it. The job state is guarded by mutex_, the
 * pictures and latest events by storeMutex_, and EventHub has a lock of its own.
 */
#include "qdstudio_preview.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "image/image_io.h"
#include "image/textures.h"
#include "qdstudio_files.h"
#include "render/render.h"
#include "render/scene.h"

namespace qdstudio {

namespace fs = std::filesystem;
using qdhost::InputError;
using qdhost::quote;

namespace {

// The names by which a base scene marks where the network goes: links to the first lead to the
// network's root, and so do links to the second when the network is a shader.
constexpr const char* kSwatch = "swatch";
constexpr const char* kLit = "lit";
constexpr size_t kStoredImages = 512;
// A reader more than this many events behind loses the oldest of them.
constexpr size_t kKeptEvents = 256;

// Whether the link text `target` ("node" or "node.c") names node `name`;
// the rest ("" or ".c") goes to `suffix`.
bool refersTo(const std::string& target, const std::string& name, std::string& suffix) {
    if (target == name) {
        suffix.clear();
        return true;
    }
    // Exactly one character may follow the dot: "swatch.r" (8 = 6 + 2) gives the suffix ".r",
    // while "swatch.rgb" does not match.
    if (target.size() == name.size() + 2 && target.compare(0, name.size(), name) == 0 && target[name.size()] == '.') {
        suffix = target.substr(name.size());
        return true;
    }
    return false;
}

// The blank line ends an event in an event stream. dump() without an indent escapes line breaks
// inside strings, so the data stays on its one "data:" line.
std::string eventText(const std::string& type, const Json& data) {
    return "event: " + type + "\ndata: " + data.dump() + "\n\n";
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The names of the nodes `name` reads from, itself included.
std::set<std::string> upstream(const std::string& name, const std::map<std::string, const Json*>& byName) {
    std::set<std::string> seen;
    std::vector<std::string> todo{name};
    while (!todo.empty()) {
        const std::string n = todo.back();
        todo.pop_back();
        const auto it = byName.find(n);
        // Names without a node are left out of the result. A name seen before stops here, which
        // ends the walk on a cycle and visits a shared input once.
        if (it == byName.end() || !seen.insert(n).second) continue;
        const Json& node = *it->second;
        if (!node.contains("params")) continue;
        for (const auto& [key, value] : node["params"].items()) {
            if (!value.is_object() || !value.contains("link") || !value["link"].is_string()) continue;
            const std::string link = value["link"].get<std::string>();
            // The whole link is tried first, so a node that is itself named "a.r" wins over
            // component "r" of node "a".
            if (byName.count(link)) todo.push_back(link);
            else if (link.size() > 2 && link[link.size() - 2] == '.') todo.push_back(link.substr(0, link.size() - 2));
        }
    }
    return seen;
}

}  // namespace

// Works on a copy, so the caller's base keeps its own objects, lights and view. A sphere stage
// leaves the objects as they are, and an empty environment or view leaves that part alone.
PreviewBase staged(const PreviewBase& base, const Stage& stage) {
    PreviewBase out = base;
    Json& scene = out.scene;
    if (stage.shape != Stage::Shape::Sphere && scene.contains("objects") && scene["objects"].is_array()) {
        for (Json& o : scene["objects"]) {
            if (!o.is_object() || !o.contains("shader") || !o["shader"].is_string()) continue;
            std::string suffix;
            const std::string shader = o["shader"].get<std::string>();
            // Only objects that show the previewed material change shape; the rest of the set
            // stays.
            if (!refersTo(shader, kLit, suffix) && !refersTo(shader, kSwatch, suffix)) continue;
            // The shape goes where the object was.
            Json at = {0.0, 0.0, 0.0};
            if (o.contains("transform") && o["transform"].is_object() && o["transform"].contains("translate"))
                at = o["transform"]["translate"];
            // Built afresh from these four keys, since the old object's type and dimensions would
            // not fit the new shape.
            Json shaped = Json::object();
            for (const char* key : {"name", "shader", "traceSets", "user"})
                if (o.contains(key)) shaped[key] = o[key];
            switch (stage.shape) {
            case Stage::Shape::Card:
                shaped["type"] = "plane";
                shaped["size"] = 2.0;
                shaped["transform"] = {{"rotate", {90.0, 0.0, 0.0}}, {"translate", at}};
                break;
            case Stage::Shape::Cube: {
                Json t = at;
                // Lowers the box by 0.3, so an object at y = 1.0 gives a box at 0.7. A translate
                // that is not three entries with a numeric y is passed on unchanged.
                if (t.is_array() && t.size() == 3 && t[1].is_number()) t[1] = t[1].get<double>() - 0.3;
                shaped["type"] = "box";
                shaped["size"] = {1.4, 1.4, 1.4};
                shaped["transform"] = {{"rotate", {0.0, 35.0, 0.0}}, {"translate", t}};
                break;
            }
            case Stage::Shape::Mesh: {
                const auto& b = stage.meshBounds;
                // The longest side of the bounds, kept above zero so that a mesh reduced to a
                // point does not divide by zero below.
                const float extent = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2], 1e-6f});
                const double scale = 2.0 / extent;
                Json t = Json::array();
                for (int k = 0; k < 3; ++k) {
                    const double centre = 0.5 * (b[k] + b[k + 3]);
                    const double place = at.is_array() && at.size() == 3 && at[k].is_number() ? at[k].get<double>() : 0.0;
                    // Brings the mesh's centre to the old object's place, taking the scale to
                    // apply before the translation. With x from 0 to 4 as the longest side, scale
                    // is 0.5 and centre 2, so x becomes place - 1 and the mesh spans place - 1 to
                    // place + 1.
                    t.push_back(place - scale * centre);
                }
                shaped["type"] = "mesh";
                shaped["file"] = stage.mesh;
                shaped["transform"] = {{"scale", scale}, {"translate", t}};
                break;
            }
            // Not reached, as the test before the loop excludes it; it completes the switch.
            case Stage::Shape::Sphere: break;
            }
            o = shaped;
        }
    }
    if (!stage.environment.empty()) {
        // The stage's environment replaces those of the scene, and other lights keep their order.
        Json lights = Json::array();
        if (scene.contains("lights") && scene["lights"].is_array())
            for (const Json& l : scene["lights"])
                if (!(l.is_object() && l.value("type", "") == "environment")) lights.push_back(l);
        lights.push_back({{"type", "environment"}, {"file", stage.environment}, {"visibleToCamera", true}});
        scene["lights"] = lights;
    }
    if (!stage.view.empty()) scene["options"]["view"] = stage.view;
    return out;
}

// Joins the network to the base scene: network nodes go in unchanged, base nodes are renamed where
// names clash, and links in the base scene are redirected to match. Nodes on both sides must have
// a name, or at() throws.
Json composeScene(const PreviewBase& base, const Json& nodes, const std::string& root, bool shader, int width,
                  int height, int samples) {
    Json scene = base.scene;
    const Json baseNodes = scene.value("nodes", Json::array());
    std::set<std::string> taken, baseNames;
    for (const Json& n : nodes) taken.insert(n.at("name").get<std::string>());
    bool hasLit = false;
    for (const Json& n : baseNodes) {
        baseNames.insert(n.at("name").get<std::string>());
        hasLit = hasLit || n["name"] == kLit;
    }
    // Without this node nothing in the base scene would link to the network's shader, and the
    // picture would not show it.
    if (shader && !hasLit)
        throw InputError(base.label + ": the shader wiring replaces the scene's node " + quote(kLit) + ", which it lacks");

    // Base nodes whose names the network uses get fresh ones.
    std::map<std::string, std::string> rename;
    for (const std::string& name : baseNames) {
        if (!taken.count(name)) continue;
        // If both sides have a node "noise", the base one becomes "noise~preview", with "~" added
        // until neither side uses the name.
        std::string fresh = name + "~preview";
        while (taken.count(fresh) || baseNames.count(fresh)) fresh += "~";
        rename[name] = fresh;
    }
    // A link or shader name in the base scene, as the composed scene has it
    // ("" for none).
    auto retarget = [&](const std::string& target) -> std::string {
        std::string suffix;
        // Tested before the renames, so a base link to "swatch" reaches the root even if the
        // network has a node of that name. With root "mix", "swatch.r" becomes "mix.r".
        if (refersTo(target, kSwatch, suffix) || (shader && refersTo(target, kLit, suffix)))
            return root.empty() ? "" : root + suffix;
        for (const auto& [from, to] : rename)
            if (refersTo(target, from, suffix)) return to + suffix;
        return target;
    };

    Json out = nodes;
    for (Json n : baseNodes) {
        const std::string name = n["name"].get<std::string>();
        // The root stands in for this node, and links to it are redirected below.
        if (shader && name == kLit) continue;
        if (rename.count(name)) n["name"] = rename[name];
        if (n.contains("params") && n["params"].is_object()) {
            Json params = Json::object();
            for (const auto& [key, value] : n["params"].items()) {
                if (value.is_object() && value.contains("link") && value["link"].is_string()) {
                    const std::string t = retarget(value["link"].get<std::string>());
                    // With an empty root the parameter is dropped altogether, so no link is left
                    // pointing at nothing.
                    if (!t.empty()) params[key] = {{"link", t}};
                } else {
                    params[key] = value;
                }
            }
            n["params"] = params;
        }
        out.push_back(n);
    }
    scene["nodes"] = out;
    if (scene.contains("objects") && scene["objects"].is_array())
        for (Json& o : scene["objects"]) {
            if (!o.is_object() || !o.contains("shader") || !o["shader"].is_string()) continue;
            const std::string t = retarget(o["shader"].get<std::string>());
            // An object whose shader would be the missing root loses the key, as a parameter does
            // above.
            if (t.empty()) o.erase("shader");
            else o["shader"] = t;
        }
    scene["options"]["resolution"] = {width, height};
    // Zero or less keeps the sample count of the base scene.
    if (samples > 0) scene["options"]["samples"] = samples;
    return scene;
}

// An event's sequence number is first_ plus its index in events_. Dropping from the front
// therefore has to raise first_ by one each time, or readers would be given the wrong events.
void EventHub::publish(const std::string& type, const Json& data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(eventText(type, data));
        while (events_.size() > kKeptEvents) {
            events_.pop_front();
            ++first_;
        }
    }
    cv_.notify_all();
}

// The number the next published event will get; a reader that starts from it receives only later
// events.
uint64_t EventHub::next() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_ + events_.size();
}

// Appends the events from `seq` on to `out` and moves `seq` past them, ready for the next call. A
// timeout also returns true, with `out` unchanged; false means the hub is closed, even if events
// were still unread.
bool EventHub::wait(uint64_t& seq, std::string& out, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || seq < first_ + events_.size(); });
    if (closed_) return false;
    // A reader at 10 when the oldest kept event is 300 continues from 300; without this the index
    // below would wrap around.
    if (seq < first_) seq = first_;
    for (; seq < first_ + events_.size(); ++seq) out += events_[seq - first_];
    return true;
}

void EventHub::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

// The picture goes through a file in `scratch`, because the image writer takes a path.
std::string encodePng(const qdhost::Image& image, const std::string& scratch, const qdhost::ImageEncoding& encoding,
                      double exposure) {
    // The beauty alone (R, G, B, A of the render), through the scene's
    // display, view and exposure plus the page's, in the page's 8 bits.
    qdhost::ImageEncoding display = encoding;
    display.bitDepth = 0;
    // The page's exposure is added to the scene's, so 0 shows the scene as it was set up.
    display.exposure = static_cast<float>(encoding.exposure + exposure);
    // Channel indices in R, G, B, A order, whatever the order in the image: channels Z, B, G, R
    // give 3, 2, 1.
    std::vector<int> from;
    for (const char* name : {"R", "G", "B", "A"})
        for (size_t c = 0; c < image.channels.size(); ++c)
            if (image.channels[c] == name) from.push_back(static_cast<int>(c));
    if (from.empty()) throw std::runtime_error("the frame has no colour channels");
    qdhost::Image beauty;
    const qdhost::Image* out = &image;
    // An image with nothing but colour channels is written as it is, without a copy.
    if (from.size() != image.channels.size()) {
        beauty.width = image.width;
        beauty.height = image.height;
        beauty.attributes = image.attributes;
        for (const int c : from) beauty.channels.push_back(image.channels[c]);
        const size_t n = static_cast<size_t>(image.width) * image.height, stride = image.channels.size();
        beauty.pixels.resize(n * from.size());
        // Pixels are interleaved. With five channels of which the first four are kept, the third
        // value of pixel 2 moves from index 12 to 10.
        for (size_t p = 0; p < n; ++p)
            for (size_t c = 0; c < from.size(); ++c) beauty.pixels[p * from.size() + c] = image.pixels[p * stride + from[c]];
        out = &beauty;
    }
    // Shared by all calls in the process and atomic, so calls on different threads do not write to
    // the same file name.
    static std::atomic<uint64_t> counter{0};
    const std::string path = scratch + "/frame-" + std::to_string(counter++) + ".png";
    qdhost::writeImage(path, *out, display);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::error_code ec;
    fs::remove(path, ec);
    // Checked after the removal, so that a failed read leaves no file behind.
    if (!in) throw std::runtime_error("cannot read back the encoded frame");
    return ss.str();
}

// Version numbers come from the counter in the options if there is one, so previews sharing it
// never give out the same number. That initialiser reads options_, which must stay declared before
// versions_.
Preview::Preview(const qdhost::Registry& registry, PreviewBase base, qdhost::Gallery gallery, EventHub& events,
                 PreviewOptions options)
    : registry_(registry),
      base_(std::move(base)),
      gallery_(std::move(gallery)),
      events_(events),
      options_(options),
      versions_(options_.versions ? options_.versions : std::make_shared<std::atomic<uint64_t>>(0)) {
    thumbBase_.scene = gallery_.scene;
    thumbBase_.label = gallery_.file;
    thumbBase_.width = thumbBase_.height = options_.thumbnailSize;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qdstudio-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so `pattern` holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder in " + pattern);
    tempDir_ = pattern;
    // Started last, as the thread uses the members set above.
    worker_ = std::thread([this] { loop(); });
}

// Cancelling lets a render in progress end early. The join must come before the folder is removed,
// since the worker writes its frames there.
Preview::~Preview() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        cancel_ = true;
    }
    cv_.notify_all();
    worker_.join();
    std::error_code ec;
    fs::remove_all(tempDir_, ec);
}

// Only the newest job waits: one still pending is overwritten and never rendered. The version is
// taken under the lock, so a later version always replaces an earlier one.
uint64_t Preview::submit(PreviewJob job) {
    std::lock_guard<std::mutex> lock(mutex_);
    Job next;
    static_cast<PreviewJob&>(next) = std::move(job);
    next.version = ++*versions_;
    const uint64_t version = next.version;
    pending_ = std::move(next);
    // Stops the render in progress; loop() clears the flag when it takes the next job.
    cancel_ = true;
    cv_.notify_all();
    return version;
}

// Composes on the caller's thread and before locking, so a faulty network throws to the caller and
// leaves the current job running.
uint64_t Preview::submit(const Json& network, bool shader) {
    PreviewJob job;
    job.nodes = network.at("nodes");
    job.scene = composeScene(base_, job.nodes, network.value("root", ""), shader, base_.width, base_.height);
    job.label = base_.label;
    return submit(std::move(job));
}

// A job held back because no reader is connected still counts as pending, so this is false then.
bool Preview::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !busy_ && !pending_;
}

bool Preview::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

void Preview::readerJoined() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative count lets jobs run without readers, as loop() only holds them at exactly 0. The
    // first reader makes it 1, and from then on readers decide.
    readers_ = std::max(readers_, 0) + 1;
    cv_.notify_all();
}

void Preview::readerLeft() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A finished job must not be queued again, hence the test of busy_.
    if (--readers_ > 0 || !busy_) return;
    // The job in progress waits for a reader, unless a newer one does.
    if (!pending_) pending_ = current_;
    cancel_ = true;
}

void Preview::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || (pending_.has_value() && readers_ != 0); });
            if (stop_) return;
            job = std::move(*pending_);
            pending_.reset();
            // A copy for readerLeft(), which may queue the same job again under its old version.
            current_ = job;
            busy_ = true;
            // Cleared under the lock that takes the job, so a submit() arriving afterwards sets it
            // again and is not lost.
            cancel_ = false;
        }
        try {
            run(job);
        } catch (const std::exception& e) {
            // A cancelled job has been replaced or will run again, so its failure is not reported.
            // Both handlers also keep the worker alive, as an exception leaving a thread ends the
            // process.
            if (!cancelled()) {
                Json err = errorJson(e.what());
                err["version"] = job.version;
                events_.publish("problem", err);
            }
        } catch (...) {
            if (!cancelled()) events_.publish("problem", {{"version", job.version}, {"error", "the render failed"}});
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
        }
        cv_.notify_all();
    }
}

// Returns false when cancelled, and `out` must then not be used, as the render may have stopped
// partway. run() has to set textures_ first.
bool Preview::renderScene(const Json& doc, const std::string& label, qdhost::Image& out,
                          qdhost::ImageEncoding* encoding) {
    if (cancelled()) return false;
    const std::unique_ptr<qdhost::Scene> scene =
        qdhost::loadScene(doc, registry_, label, textures_.get(), options_.evaluationLimit);
    if (encoding) *encoding = scene->options.encoding;
    qdhost::RenderSettings settings;
    settings.threads = options_.threads;
    // The renderer watches this flag, through which submit(), readerLeft() and the destructor stop
    // it from other threads.
    settings.cancel = &cancel_;
    out = qdhost::render(*scene, settings);
    return !cancelled();
}

// Takes storeMutex_ itself, so callers must not hold it. Ids have to start above 0, which
// thumbnails() reads as "no picture".
uint64_t Preview::store(std::shared_ptr<const std::string> png) {
    std::lock_guard<std::mutex> lock(storeMutex_);
    const uint64_t id = nextId_++;
    images_[id] = std::move(png);
    if (images_.size() > kStoredImages) {
        // The oldest go first, but never the ones the page shows now.
        std::set<uint64_t> current;
        if (lastFrame_.contains("id")) current.insert(lastFrame_["id"].get<uint64_t>());
        for (const auto& [node, event] : thumbEvents_)
            if (event.contains("id")) current.insert(event["id"].get<uint64_t>());
        // Stops at the limit or at the end of the map, so the store can stay above the limit when
        // the remaining pictures are all in use.
        for (auto it = images_.begin(); it != images_.end() && images_.size() > kStoredImages;) {
            // The new picture is spared too, as no event names it yet.
            if (current.count(it->first) || it->first == id) {
                ++it;
                continue;
            }
            // Forgets the thumbnail keys that led to this picture; otherwise thumbnails() would
            // hand out an id that png() no longer finds.
            for (auto t = thumbIds_.begin(); t != thumbIds_.end();)
                t = t->second == it->first ? thumbIds_.erase(t) : std::next(t);
            it = images_.erase(it);
        }
    }
    return id;
}

// Null for an unknown or dropped id. The shared pointer keeps the bytes alive for a caller even if
// store() drops the picture meanwhile.
std::shared_ptr<const std::string> Preview::png(uint64_t id) const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    const auto it = images_.find(id);
    return it == images_.end() ? nullptr : it->second;
}

// Empty until a first full frame is done; afterwards it keeps the last one while newer jobs are
// still rendering.
std::optional<Preview::Final> Preview::lastFinal() const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    return final_;
}

// Brings a newly connected page up to date, in the same text form as the hub's events.
std::string Preview::snapshot() const {
    std::lock_guard<std::mutex> lock(storeMutex_);
    std::string s;
    if (!lastFrame_.is_null()) s += eventText("frame", lastFrame_);
    for (const auto& [node, event] : thumbEvents_) s += eventText("thumb", event);
    return s;
}

void Preview::run(const Job& job) {
    const auto start = std::chrono::steady_clock::now();
    // Environment maps and qdsImage textures are read through the image
    // layer, as qdrender reads them; a service of the job's own, so that
    // what it opens goes with it.
    textures_ = qdhost::makeTextureService();
    // The final frame's size and samples: the scene's own (the renderer's
    // defaults where it names none).
    const qdhost::RenderOptions defaults;
    int width = defaults.width, height = defaults.height, samples = defaults.samples;
    bool adaptive = false;  // the final frame's pixels may stop before `samples` squared
    if (const Json* o = job.scene.contains("options") ? &job.scene["options"] : nullptr; o && o->is_object()) {
        // Anything but two integers leaves the default size.
        if (o->contains("resolution") && (*o)["resolution"].is_array() && (*o)["resolution"].size() == 2 &&
            (*o)["resolution"][0].is_number_integer() && (*o)["resolution"][1].is_number_integer()) {
            width = (*o)["resolution"][0].get<int>();
            height = (*o)["resolution"][1].get<int>();
        }
        if (o->contains("samples") && (*o)["samples"].is_number_integer()) samples = (*o)["samples"].get<int>();
        adaptive = o->contains("adaptiveThreshold") && (*o)["adaptiveThreshold"].is_number() &&
                   (*o)["adaptiveThreshold"].get<double>() > 0.0;
    }
    const int levels = static_cast<int>(options_.reductions.size());
    // One step more than there are reductions, the last being the full frame. Reductions 8 and 4
    // at width 640 give 80, 160 and then 640.
    for (int level = 0; level <= levels; ++level) {
        const bool final = level == levels;
        const int div = final ? 1 : std::max(1, options_.reductions[level]);
        // A reduction larger than the picture still leaves one pixel: 5 / 8 is 0, raised to 1.
        const int w = std::max(1, width / div), h = std::max(1, height / div);
        Json doc = job.scene;
        if (!final) {
            doc["options"]["resolution"] = {w, h};
            doc["options"]["samples"] = 1;
        }
        auto image = std::make_shared<qdhost::Image>();
        qdhost::ImageEncoding encoding;
        if (!renderScene(doc, job.label, *image, &encoding)) return;
        auto png = std::make_shared<const std::string>(encodePng(*image, tempDir_, encoding, job.exposure));
        const uint64_t id = store(png);
        Json event = {{"version", job.version}, {"level", level},    {"final", final},
                      {"width", w},             {"height", h},       {"id", id},
                      {"samples", final ? samples * samples : 1},    {"ms", msSince(start)},
                      {"adaptive", final && adaptive}};
        {
            std::lock_guard<std::mutex> lock(storeMutex_);
            lastFrame_ = event;
            if (final) final_ = Final{job.version, image, png};
        }
        events_.publish("frame", event);
        // The page gets a coarse frame first and the thumbnails next, before the slower levels.
        // With no reductions, level 0 is already the full frame.
        if (level == 0) {
            thumbnails(job);
            if (cancelled()) return;
        }
    }
}

void Preview::thumbnails(const Job& job) {
    const auto start = std::chrono::steady_clock::now();
    const Json& nodes = job.nodes;
    std::map<std::string, const Json*> byName;
    // These pointers lead into job.nodes, which must not change while the map is in use.
    for (const Json& n : nodes) byName[n.at("name").get<std::string>()] = &n;
    std::set<std::string> present;
    int rendered = 0;
    for (const Json& n : nodes) {
        const std::string name = n["name"].get<std::string>();
        const std::string type = n["type"].get<std::string>();
        present.insert(name);
        const auto sw = gallery_.swatches.find(type);
        const NodeEntry* entry = registry_.find(type);
        const bool shader = (sw != gallery_.swatches.end() && sw->second.shader) || (entry && entry->group == "shader");
        // The node and everything upstream of it, in network order: the
        // thumbnail changes exactly when this does.
        const std::set<std::string> up = upstream(name, byName);
        Json sub = Json::array();
        for (const Json& m : nodes)
            if (up.count(m["name"].get<std::string>())) sub.push_back(m);
        // Serves as the cache key: the same sub-network, root and kind find the earlier picture.
        // The job's exposure is left out, as thumbnails are encoded without it.
        const std::string key = Json{{"nodes", sub}, {"root", name}, {"shader", shader}}.dump();

        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(storeMutex_);
            const auto it = thumbIds_.find(key);
            if (it != thumbIds_.end()) id = it->second;
        }
        Json event = {{"node", name}, {"version", job.version}};
        if (!id) {
            try {
                const Json doc = composeScene(thumbBase_, sub, name, shader, thumbBase_.width, thumbBase_.height,
                                              options_.thumbnailSamples);
                qdhost::Image image;
                // Cancelled, so the closing "thumbs" event is not sent and the newer job's round
                // takes over.
                if (!renderScene(doc, thumbBase_.label, image)) return;
                id = store(std::make_shared<const std::string>(encodePng(image, tempDir_)));
                ++rendered;
                // Locked only after store() has returned, as that locks the same mutex and would
                // otherwise deadlock.
                std::lock_guard<std::mutex> lock(storeMutex_);
                thumbIds_[key] = id;
            } catch (const std::exception& e) {
                if (cancelled()) return;
                // One node's failure becomes part of its own event, and the other nodes still get
                // their thumbnails.
                event["error"] = e.what();
            }
        }
        if (id) event["id"] = id;
        bool changed;
        {
            std::lock_guard<std::mutex> lock(storeMutex_);
            const auto it = thumbEvents_.find(name);
            // An unchanged picture is not announced again, but an error is repeated in every
            // round.
            changed = it == thumbEvents_.end() || it->second.value("id", uint64_t(0)) != id || event.contains("error");
            // Recorded even when not published, so snapshot() has the current version and store()
            // keeps the picture.
            thumbEvents_[name] = event;
        }
        if (changed) events_.publish("thumb", event);
    }
    {
        std::lock_guard<std::mutex> lock(storeMutex_);
        // Nodes gone from the network leave the snapshot, and their pictures may then be dropped
        // by store().
        for (auto it = thumbEvents_.begin(); it != thumbEvents_.end();)
            it = present.count(it->first) ? std::next(it) : thumbEvents_.erase(it);
    }
    // Marks the end of a round; `rendered` is 0 when no new thumbnail had to be made.
    events_.publish("thumbs", {{"version", job.version}, {"rendered", rendered}, {"ms", msSince(start)}});
}

}  // namespace qdstudio
