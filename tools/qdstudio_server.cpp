/*
 * Serves the editor page over HTTP and turns its requests into previews, file reads and saves. A
 * request first passes the host and origin check, then a handler run under guarded(), which maps
 * exceptions to status codes. Each client id has a session holding an event hub and a Preview;
 * posting a network checks it, composes a scene and submits it, and the results reach the page
 * through its event stream and the image routes. The session map, the stream counts and the
 * stopped flag share sessionsMutex_. bind() must come before run(), because the port it settles on
 * is part of the request check.
 */
#include "qdstudio_server.h"

#include <httplib.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "toolkit/json_keys.h"
#include "toolkit/json_output.h"
#include "host/network.h"
#include "image/color_management.h"
#include "image/textures.h"
#include "render/mesh.h"
#include "render/scene.h"
#include "qdstudio_http.h"
#include "toolkit/type_json.h"

namespace qdstudio {

namespace fs = std::filesystem;
using qdhost::InputError;
using qdhost::OrderedJson;
using qdhost::ParamDecl;
using qdhost::ParamType;
using qdhost::quote;
using qdhost::typeJson;

namespace {

constexpr int kMaxStreams = 8;   // event streams at once; each holds a server thread
constexpr const char* kEventsPath = "/api/events";
// An event stream waits for events this long at a time, then checks that
// its page is still there; after kQuietTicks of them it sends a keep-alive.
constexpr std::chrono::milliseconds kEventTick{50};
// 200 waits of 50 ms make about 10 seconds of silence before a keep-alive goes out.
constexpr int kQuietTicks = 200;
constexpr size_t kMaxSessions = 8;  // pages with a preview of their own
// The limit is inclusive: 4096 nodes pass networkOf(), 4097 are answered with 413.
constexpr size_t kMaxNodes = 4096;
constexpr const char* kNetworkLabel = "network";

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // Every text in an answer is UTF-8 (messages quote input through
    // excerpt()); should one not be, it is written with U+FFFD, not refused.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    reply(res, status, {{"error", message}});
}

// The request body as a JSON object; a body that is not JSON (bad UTF-8
// included) is a 400 naming its line and column, as a file's would be.
Json bodyJson(const httplib::Request& req) {
    Json j;
    try {
        j = qdhost::parseJson(req.body, "the request body");
    } catch (const InputError& e) {
        throw HttpError(400, e.what());
    }
    // Valid JSON may still be an array or a number, on which the handlers' body.value("...") would
    // throw a type error and come out as a 500.
    if (!j.is_object()) throw HttpError(400, "the request body must be a JSON object");
    return j;
}

// A network document from the page: {"nodes": [...], "root"?: "name"}.
const Json& networkOf(const Json& body) {
    // The result refers into `body`, so the caller must keep the body alive for as long as it uses
    // the network.
    if (!body.contains("network") || !body["network"].is_object())
        throw HttpError(400, "the request needs a \"network\" object");
    const Json& n = body["network"];
    // Only the size is judged here, before any node is loaded. A missing or non-array "nodes"
    // passes and is refused later by the callers, with a message naming the network or the file.
    if (n.contains("nodes") && n["nodes"].is_array() && n["nodes"].size() > kMaxNodes)
        throw HttpError(413, "more than " + std::to_string(kMaxNodes) + " nodes");
    return n;
}

// Runs a handler, turning its exceptions into answers: HttpError as given,
// InputError (bad input: the tools' message) as 422, anything else as 500.
template <class F>
void guarded(httplib::Response& res, F&& f) {
    // C++ takes the first catch clause that matches, so the two specific types must stay ahead of
    // std::exception.
    try {
        f();
    } catch (const HttpError& e) {
        // An HttpError may bring fields of its own, such as the "version" of a save conflict; the
        // message joins them as "error".
        Json body = e.body;
        body["error"] = e.what();
        reply(res, e.status, body);
    } catch (const InputError& e) {
        reply(res, 422, errorJson(e.what()));
    } catch (const std::exception& e) {
        refuse(res, 500, e.what());
    }
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be; hence
    // the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An IP literal's bytes (v4: 4, v6: 16); empty when `s` is none.
std::string ipBytes(const std::string& s) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
    if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
    return "";
}

// For IPv4 the whole 127.x.x.x block counts; for IPv6 just ::1, which is fifteen zero bytes and a
// one. An empty string (no IP literal) matches neither case.
bool isLoopback(const std::string& bytes) {
    if (bytes.size() == 4) return static_cast<unsigned char>(bytes[0]) == 127;
    return bytes == std::string(15, '\0') + '\1';
}

bool isWildcard(const std::string& bytes) {
    return !bytes.empty() && bytes == std::string(bytes.size(), '\0');
}

// A page's client id: up to 64 letters, digits, '-' and '_' ("" for none).
void checkClient(const std::string& client) {
    if (client.size() > 64) throw HttpError(400, "\"client\" is too long");
    for (const char c : client)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            throw HttpError(400, "\"client\" holds letters, digits, '-' and '_' only");
}

}  // namespace

OrderedJson nodeTypesJson(const qdhost::Registry& registry) {
    OrderedJson doc;
    doc["nodes"] = OrderedJson::array();
    for (const NodeEntry* e : registry.all()) doc["nodes"].push_back(typeJson(*e));
    return doc;
}

// Without a configured scene the gallery's scene is used at config.size squared. A configured
// scene keeps that size too unless its options give a resolution, which then replaces both sides.
PreviewBase previewBase(const StudioConfig& config, const qdhost::Gallery& gallery) {
    PreviewBase base;
    base.width = base.height = config.size;
    if (config.scene.empty()) {
        base.scene = gallery.scene;
        base.label = gallery.file;
        return base;
    }
    base.scene = qdhost::readJsonFile(config.scene);
    base.label = config.scene;
    const qdhost::JsonKeys keys(base.scene, config.scene, "expects a scene object");
    if (keys.has("nodes") && !keys["nodes"].is_array())
        throw InputError(config.scene + ": \"nodes\" must be an array here: the network joins them");
    // The name is compared as a JSON value, so a node with no name or a name that is not a string
    // does not match and is left for the scene loader to judge.
    if (keys.has("nodes"))
        for (const Json& n : keys["nodes"])
            if (n.is_object() && n.value("name", Json()) == "swatch")
                throw InputError(config.scene + ": the node name 'swatch' is reserved for the network's root");
    if (keys.has("options") && keys["options"].is_object() && keys["options"].contains("resolution")) {
        const Json& r = keys["options"]["resolution"];
        // The test is of the JSON type, not the value: [640, 480] passes, [640.0, 480] is refused.
        if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer())
            throw InputError(config.scene + ": options: \"resolution\" expects [width, height]");
        base.width = r[0].get<int>();
        base.height = r[1].get<int>();
    }
    return base;
}

Studio::Studio(const qdhost::Registry& registry, StudioConfig config)
    : registry_(registry), config_(std::move(config)) {
    // The order matters: previewBase() falls back on the gallery, the trial load needs the base
    // scene, and its evaluation limit is needed before any session or network check.
    folder_ = std::make_unique<Folder>(config_.folder);
    gallery_ = qdhost::readGallery(config_.gallery);
    base_ = previewBase(config_, gallery_);
    // The empty network on the preview scene must load: a bad scene file is
    // reported now rather than on the first edit.
    const auto empty = qdhost::loadScene(composeScene(base_, Json::array(), "", false, 1, 1, 1), registry_,
                                         base_.label, qdhost::makeTextureService().get(),
                                         config_.preview.evaluationLimit);
    // The limit in force once the scene has loaded is kept, so that networks checked on their own
    // in previewJob(), save() and the file route meet the same limit as on the preview scene.
    evaluationLimit_ = empty->network.evaluationLimit();
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(config_.page) / "index.html", ec))
        throw InputError(config_.page + ": no index.html (build the page, or name its folder with --page)");
    // The node list is turned to text once here, and each request for it is answered with this
    // string.
    nodesText_ = nodeTypesJson(registry_).dump() + "\n";
    ConnectionLimits limits;
    limits.headBytes = config_.maxHead;
    limits.headerLines = config_.maxHeaderLines;
    limits.lastingPaths = {kEventsPath};
    server_ = std::make_unique<BoundedServer>(limits);
    routes();
}

Studio::~Studio() {
    // Closing the hubs makes waiting event streams return. The handlers and the streams' closing
    // callbacks use this object and its sessions, so the server has to be gone before sessions_ is
    // cleared.
    stop();
    // The event streams end first, then the server, then the previews' workers.
    server_.reset();
    sessions_.clear();
}

// The preview of the client without an id, created on first use. The reference does not keep its
// session alive, so it holds only as long as sessions_ keeps that entry.
Preview& Studio::preview() {
    return *session("")->preview;
}

// Finds or creates a client's session and marks it as just used. The returned shared_ptr keeps the
// session alive for the caller even if another page's arrival evicts it from the map.
std::shared_ptr<Studio::Session> Studio::session(const std::string& client) {
    checkClient(client);
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    // This adds an empty entry for a new client before there is room for it. `slot` refers into
    // the map, and the eviction loop relies on it staying valid while other entries are erased.
    auto& slot = sessions_[client];
    if (!slot) {
        // Room for a new page: the longest unused session without an open
        // stream goes.
        while (sessions_.size() > kMaxSessions) {
            // The new client's empty entry is already counted: with 8 sessions present the size is
            // 9, one session is evicted and the loop ends at 8.
            auto oldest = sessions_.end();
            // The null test passes over the new client's still empty entry. Among the sessions
            // without a stream the smallest `used` is the one idle longest.
            for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
                if (it->second && it->second->streams == 0 && (oldest == sessions_.end() || it->second->used < oldest->second->used))
                    oldest = it;
            // Each of the other sessions has a stream open. The empty entry is taken out again
            // before refusing, because publishToAll() and stop() use the entries without a null
            // test.
            if (oldest == sessions_.end()) {
                sessions_.erase(client);
                throw HttpError(503, "too many pages open on this server");
            }
            sessions_.erase(oldest);
        }
        auto s = std::make_shared<Session>();
        PreviewOptions options = config_.preview;
        // With one counter for all sessions, a page whose session was evicted and made anew still
        // sees versions larger than those it had.
        options.versions = versions_;
        options.evaluationLimit = evaluationLimit_;  // the thumbnails' scene too
        s->preview = std::make_unique<Preview>(registry_, base_, gallery_, s->events, options);
        // stop() closes the hubs that exist when it runs; one created afterwards must be closed
        // here, or its stream would go on waiting for events.
        if (stopped_) s->events.close();
        slot = std::move(s);
    }
    // A running count rather than a clock: a larger value means used more recently. Only session()
    // advances it, so fetching images or the final frame does not keep a session from being
    // evicted.
    slot->used = ++uses_;
    return slot;
}

// Looks up without creating, so a request for an image or final frame from an unknown client does
// not start a preview or evict another page's. Null when there is none.
std::shared_ptr<Studio::Session> Studio::existingSession(const std::string& client) {
    checkClient(client);
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    const auto it = sessions_.find(client);
    return it == sessions_.end() ? nullptr : it->second;
}

// The sessions are copied under the lock and published to after it is released, so publishing does
// not hold up session lookups, and a session evicted meanwhile stays alive until its event is in.
void Studio::publishToAll(const std::string& type, const Json& data) {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        for (const auto& [client, s] : sessions_) all.push_back(s);
    }
    for (const auto& s : all) s->events.publish(type, data);
}

std::array<float, 6> Studio::meshBounds(const fs::path& obj) {
    // The version is taken before the mesh is read. If the file changes in between, the box is
    // stored under the older version and the next call reads the mesh again.
    const std::string version = fileVersions_.of(obj);
    {
        std::lock_guard<std::mutex> lock(boundsMutex_);
        const auto it = bounds_.find(obj.string());
        if (it != bounds_.end() && it->second.first == version) return it->second.second;
    }
    // The file is read without the lock, so a large mesh does not block lookups of others. Two
    // requests may then read the same mesh; the later one simply stores its result over the first.
    const qdhost::Mesh mesh = qdhost::readObjMesh(obj.string(), obj.filename().string());
    // The box below starts from positions[0], so an empty mesh has to be refused first.
    if (mesh.positions.empty()) throw InputError(obj.filename().string() + ": the mesh has no vertices");
    // Starting from the first vertex rather than zero keeps the origin out of the box when the
    // mesh lies elsewhere. Vertices (1,2,3) and (4,0,5) give the minimum (1,0,3) and the maximum
    // (4,2,5).
    std::array<float, 6> b = {mesh.positions[0].x, mesh.positions[0].y, mesh.positions[0].z,
                              mesh.positions[0].x, mesh.positions[0].y, mesh.positions[0].z};
    for (const Vec3& p : mesh.positions) {
        b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y), b[2] = std::min(b[2], p.z);
        b[3] = std::max(b[3], p.x), b[4] = std::max(b[4], p.y), b[5] = std::max(b[5], p.z);
    }
    std::lock_guard<std::mutex> lock(boundsMutex_);
    bounds_[obj.string()] = {version, b};
    return b;
}

Stage Studio::stageOf(const Json& j) {
    Stage stage;
    const qdhost::JsonKeys keys(j, "stage", "expects an object");
    // "exposure" is listed so that a stage carrying it is accepted, but it is not part of the
    // Stage: previewJob() reads it from the request.
    keys.only({"shape", "mesh", "environment", "view", "exposure"});
    const std::string shape = keys.string("shape", "sphere");
    if (shape == "sphere") stage.shape = Stage::Shape::Sphere;
    else if (shape == "card") stage.shape = Stage::Shape::Card;
    else if (shape == "cube") stage.shape = Stage::Shape::Cube;
    else if (shape == "mesh") stage.shape = Stage::Shape::Mesh;
    else throw HttpError(400, "stage: \"shape\" expects \"sphere\", \"card\", \"cube\" or \"mesh\"");
    if (stage.shape == Stage::Shape::Mesh) {
        const std::string mesh = keys.string("mesh", "");
        if (mesh.empty()) throw HttpError(400, "stage: the mesh shape needs a \"mesh\" (an .obj file in the folder)");
        const fs::path obj = folder_->forAsset(mesh, {".obj"});
        stage.mesh = obj.string();
        stage.meshBounds = meshBounds(obj);
    }
    if (const std::string env = keys.string("environment", ""); !env.empty())
        stage.environment = folder_->forAsset(env, {".hdr", ".exr"}).string();
    stage.view = keys.string("view", "");
    return stage;
}

// Checks the posted network, then builds the job in one of two ways: into a scene file of the
// folder, or onto the base scene, staged if asked. All the checks run in the request, so their
// errors answer it directly and nothing has been submitted yet.
PreviewJob Studio::previewJob(const Json& body) {
    const Json& network = networkOf(body);
    // The network loads as a network file would, with the tools' messages.
    const qdhost::JsonKeys keys(network, kNetworkLabel, "expects an object with \"nodes\"");
    keys.only({"nodes", "root"});
    if (!keys.has("nodes")) throw InputError(std::string(kNetworkLabel) + ": needs a \"nodes\" array");
    {
        // This network exists only to raise the loader's errors and is dropped at the end of the
        // block; the job carries the JSON nodes, not the loaded ones.
        qdhost::Network check(registry_);
        check.setEvaluationLimit(evaluationLimit_);
        qdhost::loadNodes(keys["nodes"], check, kNetworkLabel);
        if (keys.has("root")) {
            if (!keys["root"].is_string())
                throw InputError(std::string(kNetworkLabel) + ": \"root\" must be a node name");
            // The root can be looked up only once the nodes are loaded. Leaving "root" out is
            // allowed and reaches composeScene() as an empty name.
            if (!check.find(keys["root"].get<std::string>()))
                throw InputError(std::string(kNetworkLabel) + ": root " + quote(keys["root"].get<std::string>()) +
                                 " is not a node");
        }
    }
    PreviewJob job;
    job.nodes = keys["nodes"];
    // Read before the branch on "scene", so exposure applies to a folder scene as well; the rest
    // of the stage is used only with the base scene.
    if (body.contains("stage") && body["stage"].is_object() && body["stage"].contains("exposure")) {
        const Json& e = body["stage"]["exposure"];
        // The type is tested first because get<double>() throws on a value that is not a number.
        // Both ends are allowed: 20 and -20 pass, 20.5 is refused.
        if (!e.is_number() || !std::isfinite(e.get<double>()) || std::fabs(e.get<double>()) > 20)
            throw HttpError(400, "stage: \"exposure\" expects a number of stops from -20 to 20");
        job.exposure = e.get<double>();
    }
    if (body.contains("scene")) {
        // A scene of the folder with the network as its node list, exactly as
        // qdrender renders the saved scene.
        if (!body["scene"].is_string()) throw HttpError(400, "\"scene\" expects a scene file of the folder");
        const std::string rel = body["scene"].get<std::string>();
        const fs::path path = folder_->forReading(rel);
        Json scene = qdhost::parseJson(readFileText(path, rel), rel);
        if (!isScene(scene)) throw HttpError(400, quote(rel) + ": not a scene (a scene has \"objects\")");
        // The scene's own node list gives way to the network's, unsaved edits included. The
        // network's "root" plays no part here, since the scene's objects name their shaders
        // themselves.
        scene["nodes"] = job.nodes;
        job.scene = std::move(scene);
        // The full path, not the relative name, serves as the label, because the scene's relative
        // file paths resolve from the label's folder.
        job.label = path.string();
        return job;
    }
    const std::string wiring = body.value("wiring", "diffuse");
    if (wiring != "diffuse" && wiring != "shader") throw HttpError(400, "\"wiring\" expects \"diffuse\" or \"shader\"");
    // staged() returns a changed copy, so one request's stage does not leak into the next; without
    // a stage the base scene is shown as it is.
    const PreviewBase base = body.contains("stage") ? staged(base_, stageOf(body["stage"])) : base_;
    job.scene = composeScene(base, job.nodes, network.value("root", ""), wiring == "shader", base.width, base.height);
    job.label = base.label;
    return job;
}

// Writes a network to a file of the folder, or into the node list of a scene. The new text is
// built and checked in full before the write, so a network or scene that does not load leaves the
// file on disk untouched.
Json Studio::save(const Json& body) {
    if (!body.contains("path") || !body["path"].is_string()) throw HttpError(400, "the request needs a \"path\"");
    const std::string rel = body["path"].get<std::string>();
    const fs::path path = folder_->forWriting(rel);
    const Json& network = networkOf(body);
    if (body.contains("base") && !body["base"].is_string() && !body["base"].is_null())
        throw HttpError(400, "\"base\" expects the version the file was opened at");
    // A missing or null "base" becomes an empty string, meaning the page has not opened the file;
    // saving over an existing file is then refused with the "exists" message.
    const std::string base = body.contains("base") && body["base"].is_string() ? body["base"].get<std::string>() : "";

    // A save's version check and its write, one save of a file at a time
    // (saves of different files seldom share a lock: a few, chosen by path).
    std::lock_guard<std::mutex> lock(saveLocks_[std::hash<std::string>{}(path.string()) % saveLocks_.size()]);
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    const std::string existing = exists ? readFileText(path, rel) : "";
    const std::string current = exists ? versionOf(existing) : "";
    // If a page opened the file at version A and another has since saved B, base A differs from
    // current B and the answer is 409. It carries B, and sending B as the base overwrites the
    // file. With no file on disk the base is not compared, so a deleted file is written anew.
    if (exists && base != current) {
        HttpError conflict(409, base.empty() ? quote(rel) + " exists: open it, or overwrite it"
                                             : quote(rel) + " changed on disk since it was opened: reload it, or "
                                                            "overwrite it with this network");
        conflict.body = {{"version", current}};
        throw conflict;
    }
    std::string text;
    // What is there now: a scene keeps all but its node list; anything else
    // (a network, a file that does not parse) is replaced whole. A new file
    // saved from a scene ("scene": the scene's path) is that scene with
    // this node list.
    std::string sceneText = existing;
    if (!exists && body.contains("scene") && body["scene"].is_string() && path.extension() == ".json") {
        const std::string from = body["scene"].get<std::string>();
        sceneText = readFileText(folder_->forReading(from), from);
    }
    Json existingDoc;
    // The last argument turns parse exceptions off: text that does not parse gives a discarded
    // value instead, which leads to replacing the file whole rather than failing the save.
    if (path.extension() == ".json" && !sceneText.empty()) existingDoc = Json::parse(sceneText, nullptr, false);
    if (isScene(existingDoc)) {
        // A scene: its node list replaced in the text, everything else kept
        // byte for byte; the scene must load as qdrender would load it.
        if (existingDoc.contains("nodes") && existingDoc["nodes"].is_string())
            throw InputError(rel + ": its nodes are in " + quote(existingDoc["nodes"].get<std::string>()) +
                             ": save the network there");
        const qdhost::JsonKeys keys(network, rel, "expects an object with \"nodes\"");
        keys.only({"nodes", "root"});
        // A scene has no place for the network's "root": keys.only() lets it through, but only the
        // node list goes into the text.
        if (!keys.has("nodes") || !keys["nodes"].is_array()) throw InputError(rel + ": needs a \"nodes\" array");
        {
            qdhost::Network check(registry_);
            check.setEvaluationLimit(evaluationLimit_);
            qdhost::loadNodes(keys["nodes"], check, rel);
        }
        text = sceneWithNodes(sceneText, keys["nodes"], registry_);
        // Loaded only for its errors, from the very text about to be written. This catches what
        // the node check alone can't, such as an object whose shader names a node the network no
        // longer has.
        qdhost::loadScene(qdhost::parseJson(text, rel), registry_, path.string(), qdhost::makeTextureService().get(),
                          config_.preview.evaluationLimit);
    } else {
        text = networkText(network, path.extension().string(), path.stem().string(), rel, registry_,
                           evaluationLimit_);
    }
    writeFileText(path, text, rel);
    // Taken from the text just written, as /api/file takes it from the text it reads, so the page
    // can send it back as the base of its next save.
    const std::string version = versionOf(text);
    // The event goes to every session, the saver's included, and carries the client id of the
    // save.
    publishToAll("files", {{"path", rel}, {"version", version}, {"client", body.value("client", "")}});
    return {{"path", rel}, {"saved", true}, {"version", version}};
}

// Decides whether a request comes from this server's own page. The Host must always fit; a null
// `origin` or `fetchSite` means the header was not sent and its check is skipped.
bool Studio::allowed(const std::string& host, const std::string* origin, const std::string* fetchSite) const {
    // Host: "name:port" or "[v6]:port" with this server's port.
    std::string name, port;
    if (!host.empty() && host[0] == '[') {
        // "[::1]:8080" gives the name ::1 and the port 8080. The brackets are needed because an
        // IPv6 address has colons of its own; without a closing bracket followed by a colon the
        // host is refused.
        const size_t close = host.find(']');
        if (close == std::string::npos || host.compare(close + 1, 1, ":") != 0) return false;
        name = host.substr(1, close - 1);
        port = host.substr(close + 2);
    } else {
        const size_t colon = host.rfind(':');
        if (colon == std::string::npos) return false;
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    if (port != std::to_string(port_)) return false;
    name = lower(name);
    const std::string listen = ipBytes(config_.listen);
    if (name == "localhost") {
        // A name, but one that never leaves this machine.
        if (!(isLoopback(listen) || isWildcard(listen))) return false;
    } else {
        // Any other name could be rebound by its owner to this address:
        // only IP literals, and only this server's own.
        const std::string bytes = ipBytes(name);
        if (bytes.empty()) return false;
        // Listening on one address, only that address is accepted. Listening on all of them, any
        // IP literal is, except the wildcard itself, which the next line refuses.
        if (!isWildcard(listen) && bytes != listen) return false;
        if (isWildcard(listen) && isWildcard(bytes)) return false;
    }
    if (origin && lower(*origin) != "http://" + lower(host)) return false;
    // Browsers send "none" when the user opens the address directly, which has to work for the
    // first load of the page. "same-site" and "cross-site" are refused.
    if (fetchSite && *fetchSite != "same-origin" && *fetchSite != "none") return false;
    return true;
}

// Sets up the server before it listens: the thread pool, limits and headers, the check run ahead
// of routing, then the page's folder and the API routes. The handlers capture `this`, so the
// Studio must outlive the server.
void Studio::routes() {
    httplib::Server& s = *server_;
    // Threads for every event stream and as many other requests at once,
    // whatever the core count.
    s.new_task_queue = [] { return new httplib::ThreadPool(2 * kMaxStreams); };
    s.set_payload_max_length(config_.maxRequest);
    s.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        // The page loads nothing from anywhere else.
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
         "frame-ancestors 'none'; form-action 'none'"},
    });
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const std::string origin = req.get_header_value("Origin");
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        // A missing header reads as an empty string, so has_header() decides between the text and
        // null: an absent Origin is let through, an empty one is not.
        if (!allowed(host, req.has_header("Origin") ? &origin : nullptr,
                     req.has_header("Sec-Fetch-Site") ? &site : nullptr)) {
            refuse(res, 403, "this server answers only its own page at " + url());
            return httplib::Server::HandlerResponse::Handled;
        }
        // A JSON body needs a CORS preflight from other sites, which gets no answer.
        if (req.method == "POST" && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            refuse(res, 415, "requests carry application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Catches what is thrown outside guarded(), and answers with a fixed text instead of the
    // exception's message.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        refuse(res, 500, "the request failed");
    });
    if (!s.set_mount_point("/", config_.page))
        throw InputError(config_.page + ": cannot serve the page from this folder");

    s.Get("/api/nodes", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(nodesText_, "application/json");
    });
    s.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
        guarded(res, [&] {
            // The views the stage offers: those of the configuration's
            // default display, as the scene's options would choose them.
            const qdhost::DisplayTransform display{qdhost::ImageEncoding{}};
            reply(res, 200, {{"folder", folder_->root().string()}, {"scene", base_.label}, {"width", base_.width},
                             {"height", base_.height}, {"display", display.display()}, {"view", display.view()},
                             {"views", display.views()}});
        });
    });
    s.Get("/api/files", [this](const httplib::Request&, httplib::Response& res) {
        guarded(res, [&] {
            // One walk of the folder: pages ask every few seconds.
            const std::vector<std::string> files = folder_->list(false);
            std::vector<std::string> networks;
            Json versions = Json::object();
            for (const std::string& f : files) {
                const std::string ext = fs::path(f).extension().string();
                if (ext != ".json" && ext != ".mtlx") continue;
                networks.push_back(f);
                versions[f] = fileVersions_.of(folder_->root() / f);
            }
            reply(res, 200, {{"networks", networks}, {"files", files}, {"versions", versions}});
        });
    });
    s.Get("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const std::string rel = req.get_param_value("path");
            const fs::path path = folder_->forReading(rel);
            const std::string text = readFileText(path, rel);
            // Only a .json file can be a scene. For other extensions the document stays null and
            // the file is opened as a network below.
            Json doc = path.extension() == ".json" ? qdhost::parseJson(text, rel) : Json();
            if (!isScene(doc)) {
                reply(res, 200, {{"path", rel}, {"kind", "network"}, {"network", openNetwork(path, rel, registry_, evaluationLimit_)},
                                 {"version", versionOf(text)}});
                return;
            }
            // A scene: its node list to edit, its objects and their shaders.
            if (doc.contains("nodes") && doc["nodes"].is_string())
                throw InputError(rel + ": its nodes are in " + quote(doc["nodes"].get<std::string>()) +
                                 ": open that file (qdstudio edits a scene's own node list)");
            // A scene without "nodes" opens with an empty list, ready for its first node.
            const Json nodes = doc.value("nodes", Json::array());
            {
                qdhost::Network check(registry_);
                check.setEvaluationLimit(evaluationLimit_);
                qdhost::loadNodes(nodes, check, rel);
            }
            Json objects = Json::array();
            // Objects without a name are left out, and an object without a shader is listed with
            // null.
            if (doc["objects"].is_array())
                for (const Json& o : doc["objects"])
                    if (o.is_object() && o.contains("name"))
                        objects.push_back({{"name", o["name"]}, {"shader", o.value("shader", Json())}});
            reply(res, 200, {{"path", rel}, {"kind", "scene"}, {"network", {{"nodes", nodes}}}, {"objects", objects},
                             {"version", versionOf(text)}});
        });
    });
    s.Post("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] { reply(res, 200, save(bodyJson(req))); });
    });
    s.Post("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const Json body = bodyJson(req);
            const auto s = session(body.value("client", ""));
            // Each session has its own Preview, so submitting cancels only this page's earlier
            // work. The version returned is the one the job's events carry, which lets the page
            // match them to this edit.
            const uint64_t version = s->preview->submit(previewJob(body));
            reply(res, 200, {{"version", version}});
        });
    });
    // At most 18 digits are matched, so the number stays below 10^18 and std::stoull can't
    // overflow its 64 bits; a longer id finds no route.
    s.Get(R"(/api/image/(\d{1,18})\.png)", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            // Each Preview numbers its images from 1, so the id means something only together with
            // the client it belongs to.
            const auto s = existingSession(req.get_param_value("client"));
            const auto png = s ? s->preview->png(std::stoull(req.matches[1].str())) : nullptr;
            if (!png) return refuse(res, 404, "no such image (a newer one replaced it)");
            res.set_content(*png, "image/png");
        });
    });
    s.Get("/api/final", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const auto s = existingSession(req.get_param_value("client"));
            // The result holds shared pointers to the image and its PNG, so both stay valid here
            // even if a newer final frame replaces them during the answer.
            const auto final = s ? s->preview->lastFinal() : std::nullopt;
            if (!final) return refuse(res, 404, "no final frame yet");
            const qdhost::Image& im = *final->image;
            res.set_header("X-Version", std::to_string(final->version));
            // The raw floats carry no header of their own; size and channel order travel here. A
            // 320 x 320 image of R,G,B,A is 320 * 320 * 4 * 4 = 1,638,400 bytes.
            res.set_header("X-Width", std::to_string(im.width));
            res.set_header("X-Height", std::to_string(im.height));
            std::string channels;
            for (const std::string& c : im.channels) channels += (channels.empty() ? "" : ",") + c;
            res.set_header("X-Channels", channels);
            if (req.get_param_value("format") == "png") return res.set_content(*final->png, "image/png");
            // Raw little-endian 32-bit floats, channels interleaved, top row first.
            res.set_content(reinterpret_cast<const char*>(im.pixels.data()), im.pixels.size() * sizeof(float),
                            "application/octet-stream");
        });
    });
    s.Get(kEventsPath, [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const auto session = this->session(req.get_param_value("client"));
            {
                // Counting and taking a place happen under one lock, so two pages can't both get
                // the last stream. The count also shields the session from eviction in session().
                std::lock_guard<std::mutex> lock(sessionsMutex_);
                int open = 0;
                for (const auto& [client, s] : sessions_) open += s->streams;
                if (open >= kMaxStreams) return refuse(res, 503, "too many event streams open");
                ++session->streams;
            }
            session->preview->readerJoined();
            // The position is taken before the snapshot. An event published between the two is
            // then sent twice, in the snapshot and from the hub, rather than lost.
            auto seq = std::make_shared<uint64_t>(session->events.next());
            // A line starting with a colon is a comment in the event stream format, which readers
            // ignore; it gives the page a first chunk at once even when the snapshot is empty.
            auto pending = std::make_shared<std::string>(": qdstudio\n\n" + session->preview->snapshot());
            auto quiet = std::make_shared<int>(0);
            // The provider is called again and again after this handler has returned, so its
            // position, pending text and tick count live on the heap and it holds the session
            // itself.
            res.set_chunked_content_provider(
                "text/event-stream",
                [session, seq, pending, quiet](size_t, httplib::DataSink& sink) {
                    std::string out;
                    // The swap empties the pending text, so the opening chunk goes out once and
                    // later calls wait on the hub.
                    out.swap(*pending);
                    if (out.empty()) {
                        // False means the hub is closed, as stop() does; the stream then ends in
                        // good order and frees its thread.
                        if (!session->events.wait(*seq, out, kEventTick)) {
                            sink.done();
                            return true;
                        }
                        if (out.empty()) {
                            if (!sink.is_writable()) return false;  // the page has gone
                            // Returning true without writing has the provider called again, so
                            // each call lasts one tick at most and a page that has gone is noticed
                            // soon.
                            if (++*quiet < kQuietTicks) return true;
                            out = ": keep-alive\n\n";
                        }
                    }
                    *quiet = 0;
                    return sink.write(out.data(), out.size());
                },
                // The page gone, its preview stops until one comes back.
                [this, session](bool) {
                    {
                        std::lock_guard<std::mutex> lock(sessionsMutex_);
                        // From here the session may be evicted if this was its last stream; the
                        // captured pointer keeps it alive for the readerLeft() call below.
                        --session->streams;
                    }
                    session->preview->readerLeft();
                });
        });
    });
}

// Takes the port without serving yet, so that url() and allowed() know it before the first
// request. Port 0 lets the system choose a free one, which is returned.
int Studio::bind() {
    if (config_.port == 0) {
        port_ = server_->bind_to_any_port(config_.listen);
        if (port_ < 0) throw InputError("cannot listen on " + config_.listen);
    } else {
        if (!server_->bind_to_port(config_.listen, config_.port))
            throw InputError("cannot listen on " + config_.listen + " port " + std::to_string(config_.port));
        port_ = config_.port;
    }
    return port_;
}

// Blocks the calling thread until stop() is called.
void Studio::run() {
    server_->listen_after_bind();
}

void Studio::serve(int sock) {
    server_->serve(sock);
}

void Studio::stop() {
    {
        std::lock_guard<std::mutex> lock(sessionsMutex_);
        // Set under the lock that session() holds while creating, so a new session either is in
        // the map for the loop below or sees the flag and closes its own hub.
        stopped_ = true;
        for (const auto& [client, s] : sessions_) s->events.close();
    }
    if (server_) server_->stop();
}

std::string Studio::url() const {
    const std::string bytes = ipBytes(config_.listen);
    const std::string host = bytes.size() == 16 ? "[" + config_.listen + "]" : config_.listen;
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

}  // namespace qdstudio
