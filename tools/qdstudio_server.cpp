#include "qdstudio_server.h"

#include <httplib.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "toolkit/json_keys.h"
#include "toolkit/json_output.h"
#include "host/network.h"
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
constexpr size_t kMaxNodes = 4096;
constexpr const char* kNetworkLabel = "network";

void reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump() + "\n", "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    reply(res, status, {{"error", message}});
}

// The request body as a JSON object.
Json bodyJson(const httplib::Request& req) {
    try {
        Json j = Json::parse(req.body);
        if (!j.is_object()) throw HttpError(400, "the request body must be a JSON object");
        return j;
    } catch (const Json::exception& e) {
        throw HttpError(400, std::string("the request body is not JSON: ") + e.what());
    }
}

// A network document from the page: {"nodes": [...], "root"?: "name"}.
const Json& networkOf(const Json& body) {
    if (!body.contains("network") || !body["network"].is_object())
        throw HttpError(400, "the request needs a \"network\" object");
    const Json& n = body["network"];
    if (n.contains("nodes") && n["nodes"].is_array() && n["nodes"].size() > kMaxNodes)
        throw HttpError(413, "more than " + std::to_string(kMaxNodes) + " nodes");
    return n;
}

// Runs a handler, turning its exceptions into answers: HttpError as given,
// InputError (bad input: the tools' message) as 422, anything else as 500.
template <class F>
void guarded(httplib::Response& res, F&& f) {
    try {
        f();
    } catch (const HttpError& e) {
        refuse(res, e.status, e.what());
    } catch (const InputError& e) {
        reply(res, 422, errorJson(e.what()));
    } catch (const std::exception& e) {
        refuse(res, 500, e.what());
    }
}

std::string lower(std::string s) {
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

bool isLoopback(const std::string& bytes) {
    if (bytes.size() == 4) return static_cast<unsigned char>(bytes[0]) == 127;
    return bytes == std::string(15, '\0') + '\1';
}

bool isWildcard(const std::string& bytes) {
    return !bytes.empty() && bytes == std::string(bytes.size(), '\0');
}

}  // namespace

OrderedJson nodeTypesJson(const qdhost::Registry& registry) {
    OrderedJson doc;
    doc["nodes"] = OrderedJson::array();
    for (const NodeEntry* e : registry.all()) doc["nodes"].push_back(typeJson(*e));
    return doc;
}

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
    if (keys.has("nodes"))
        for (const Json& n : keys["nodes"])
            if (n.is_object() && n.value("name", Json()) == "swatch")
                throw InputError(config.scene + ": the node name 'swatch' is reserved for the network's root");
    if (keys.has("options") && keys["options"].is_object() && keys["options"].contains("resolution")) {
        const Json& r = keys["options"]["resolution"];
        if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer())
            throw InputError(config.scene + ": options: \"resolution\" expects [width, height]");
        base.width = r[0].get<int>();
        base.height = r[1].get<int>();
    }
    return base;
}

Studio::Studio(const qdhost::Registry& registry, StudioConfig config)
    : registry_(registry), config_(std::move(config)) {
    folder_ = std::make_unique<Folder>(config_.folder);
    const qdhost::Gallery gallery = qdhost::readGallery(config_.gallery);
    PreviewBase base = previewBase(config_, gallery);
    // The empty network on the preview scene must load: a bad scene file is
    // reported now rather than on the first edit.
    qdhost::loadScene(composeScene(base, Json::array(), "", false, 1, 1, 1), registry_, base.label);
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(config_.page) / "index.html", ec))
        throw InputError(config_.page + ": no index.html (build the page, or name its folder with --page)");
    nodesText_ = nodeTypesJson(registry_).dump() + "\n";
    preview_ = std::make_unique<Preview>(registry_, std::move(base), gallery, events_, config_.preview);
    server_ = std::make_unique<httplib::Server>();
    routes();
}

Studio::~Studio() {
    stop();
    // The event streams end first, then the server, then the preview worker.
    server_.reset();
    preview_.reset();
}

bool Studio::allowed(const std::string& host, const std::string* origin, const std::string* fetchSite) const {
    // Host: "name:port" or "[v6]:port" with this server's port.
    std::string name, port;
    if (!host.empty() && host[0] == '[') {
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
        if (!isWildcard(listen) && bytes != listen) return false;
        if (isWildcard(listen) && isWildcard(bytes)) return false;
    }
    if (origin && lower(*origin) != "http://" + lower(host)) return false;
    if (fetchSite && *fetchSite != "same-origin" && *fetchSite != "none") return false;
    return true;
}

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
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        refuse(res, 500, "the request failed");
    });
    if (!s.set_mount_point("/", config_.page))
        throw InputError(config_.page + ": cannot serve the page from this folder");

    s.Get("/api/nodes", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(nodesText_, "application/json");
    });
    s.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) {
        const PreviewBase& b = preview_->base();
        reply(res, 200, {{"folder", folder_->root().string()}, {"scene", b.label}, {"width", b.width},
                         {"height", b.height}});
    });
    s.Get("/api/files", [this](const httplib::Request&, httplib::Response& res) {
        guarded(res, [&] { reply(res, 200, {{"networks", folder_->list(true)}, {"files", folder_->list(false)}}); });
    });
    s.Get("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const std::string rel = req.get_param_value("path");
            const fs::path path = folder_->forReading(rel);
            reply(res, 200, {{"path", rel}, {"network", openNetwork(path, rel, registry_)}});
        });
    });
    s.Post("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const Json body = bodyJson(req);
            if (!body.contains("path") || !body["path"].is_string()) throw HttpError(400, "the request needs a \"path\"");
            const std::string rel = body["path"].get<std::string>();
            const fs::path path = folder_->forWriting(rel);
            saveNetwork(networkOf(body), path, rel, registry_);
            reply(res, 200, {{"path", rel}, {"saved", true}});
        });
    });
    s.Post("/api/preview", [this](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const Json body = bodyJson(req);
            const Json& network = networkOf(body);
            const std::string wiring = body.value("wiring", "diffuse");
            if (wiring != "diffuse" && wiring != "shader")
                throw HttpError(400, "\"wiring\" expects \"diffuse\" or \"shader\"");
            // The network loads as a network file would, with the tools' messages.
            const qdhost::JsonKeys keys(network, kNetworkLabel, "expects an object with \"nodes\"");
            keys.only({"nodes", "root"});
            if (!keys.has("nodes")) throw InputError(std::string(kNetworkLabel) + ": needs a \"nodes\" array");
            {
                qdhost::Network check(registry_);
                qdhost::loadNodes(keys["nodes"], check, kNetworkLabel);
                if (keys.has("root")) {
                    if (!keys["root"].is_string())
                        throw InputError(std::string(kNetworkLabel) + ": \"root\" must be a node name");
                    if (!check.find(keys["root"].get<std::string>()))
                        throw InputError(std::string(kNetworkLabel) + ": root " +
                                         quote(keys["root"].get<std::string>()) + " is not a node");
                }
            }
            const uint64_t version = preview_->submit(network, wiring == "shader");
            reply(res, 200, {{"version", version}});
        });
    });
    s.Get(R"(/api/image/(\d{1,18})\.png)", [this](const httplib::Request& req, httplib::Response& res) {
        const auto png = preview_->png(std::stoull(req.matches[1].str()));
        if (!png) return refuse(res, 404, "no such image (a newer one replaced it)");
        res.set_content(*png, "image/png");
    });
    s.Get("/api/final", [this](const httplib::Request& req, httplib::Response& res) {
        const auto final = preview_->lastFinal();
        if (!final) return refuse(res, 404, "no final frame yet");
        const qdhost::Image& im = *final->image;
        res.set_header("X-Version", std::to_string(final->version));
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
    s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        if (streams_.fetch_add(1) >= kMaxStreams) {
            --streams_;
            return refuse(res, 503, "too many event streams open");
        }
        auto seq = std::make_shared<uint64_t>(events_.next());
        auto pending = std::make_shared<std::string>(": qdstudio\n\n" + preview_->snapshot());
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seq, pending](size_t, httplib::DataSink& sink) {
                std::string out;
                out.swap(*pending);
                if (out.empty()) {
                    if (!events_.wait(*seq, out, std::chrono::seconds(10))) {
                        sink.done();
                        return true;
                    }
                    if (out.empty()) out = ": keep-alive\n\n";
                }
                return sink.write(out.data(), out.size());
            },
            [this](bool) { --streams_; });
    });
}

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

void Studio::run() {
    server_->listen_after_bind();
}

void Studio::stop() {
    events_.close();
    if (server_) server_->stop();
}

std::string Studio::url() const {
    const std::string bytes = ipBytes(config_.listen);
    const std::string host = bytes.size() == 16 ? "[" + config_.listen + "]" : config_.listen;
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

}  // namespace qdstudio
