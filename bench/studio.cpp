// qdstudio through its HTTP API, the server in-process on all cores: edit to
// first frame, edit to the final frame beside qdrender of the same scene,
// and the thumbnails' cost per edit. An edit is a POST of the network; the
// frames are timed as their events arrive on the event stream.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench_host.h"
#include "image/image_io.h"
#include "qdstudio_server.h"
#include "render/render.h"
#include "render/scene.h"

namespace {

using Clock = std::chrono::steady_clock;
using qdhost::Json;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

struct Event {
    std::string type;
    Json data;
    Clock::time_point at;
};

// A studio on a free port with one reader of its event stream.
class Session {
public:
    Session() {
        folder_ = std::filesystem::temp_directory_path() / ("qdstudio-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        qdstudio::StudioConfig config;
        config.folder = folder_.string();
        config.port = 0;
        config.page = QD_STUDIO_PAGE_DIR;
        config.gallery = QD_SOURCE_DIR "/examples/gallery/gallery.json";
        studio_ = std::make_unique<qdstudio::Studio>(qdbench::pluginRegistry(), config);
        port_ = studio_->bind();
        server_ = std::thread([this] { studio_->run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        reader_ = std::thread([this] { read(); });
        // The stream is open once its first comment arrives.
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }
    ~Session() {
        studio_->stop();
        server_.join();
        reader_.join();
        studio_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Posts a network; returns its version (0 on a refusal).
    uint64_t edit(const Json& network) {
        auto r = client_->Post("/api/preview", Json{{"network", network}}.dump(), "application/json");
        if (!r || r->status != 200) return 0;
        return Json::parse(r->body)["version"].get<uint64_t>();
    }

    // Waits for the first event of `type` for `version` that `pred` accepts.
    template <class Pred>
    Event waitFor(const std::string& type, uint64_t version, Pred pred) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            for (auto it = events_.begin(); it != events_.end(); ++it)
                if (it->type == type && it->data.value("version", uint64_t(0)) == version && pred(it->data)) {
                    Event e = *it;
                    events_.erase(events_.begin(), it + 1);
                    return e;
                }
            if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !events_.empty() && fresh_; }))
                return Event{"timeout", Json(), Clock::now()};
            fresh_ = false;
        }
    }
    Event waitFor(const std::string& type, uint64_t version) {
        return waitFor(type, version, [](const Json&) { return true; });
    }

    qdstudio::Studio& studio() { return *studio_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    void read() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(120, 0);
        std::string buf;
        c.Get("/api/events", [&](const char* data, size_t len) {
            const auto now = Clock::now();
            buf.append(data, len);
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
            for (size_t end; (end = buf.find("\n\n")) != std::string::npos; buf.erase(0, end + 2)) {
                const std::string block = buf.substr(0, end);
                const size_t ev = block.find("event: "), da = block.find("\ndata: ");
                if (ev != 0 || da == std::string::npos) continue;
                events_.push_back({block.substr(7, da - 7), Json::parse(block.substr(da + 7)), now});
                fresh_ = true;
            }
            cv_.notify_all();
            return true;
        });
    }

    std::filesystem::path folder_;
    std::unique_ptr<qdstudio::Studio> studio_;
    int port_ = 0;
    std::thread server_, reader_;
    std::unique_ptr<httplib::Client> client_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Event> events_;
    bool open_ = false, fresh_ = false;
};

// The look being developed: stripes distorting a fractal, in the surface colour.
Json look(int octaves, double frequency = 4.0, double gain = 0.5) {
    Json n = Json::parse(R"({"nodes": [
        {"name": "stripes", "type": "qdPattern", "params": {"axis": "Y"}},
        {"name": "noise", "type": "qdFractal", "params": {"frequency": 2.5, "distortion": {"link": "stripes.g"},
         "color1": [0.1, 0.12, 0.35], "color2": [0.95, 0.8, 0.45]}}], "root": "noise"})");
    n["nodes"][0]["params"]["frequency"] = frequency;
    n["nodes"][1]["params"]["octaves"] = octaves;
    n["nodes"][1]["params"]["gain"] = gain;
    return n;
}

// Edits as a slider drag sends them: each one as soon as the previous
// edit's first frame is back, so each cancels the refinement under way.
void StudioEditToFirstFrame(benchmark::State& state) {
    Session s;
    std::vector<double> latencies;
    int k = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const uint64_t v = s.edit(look(3 + k++ % 6));
        const Event e = s.waitFor("frame", v, [](const Json& d) { return d["level"] == 0; });
        if (e.type != "frame") return state.SkipWithError("no first frame");
        const double t = ms(e.at - start);
        latencies.push_back(t);
        state.SetIterationTime(t / 1000.0);
    }
    state.counters["median_ms"] = median(latencies);
    state.counters["p90_ms"] = percentile(latencies, 0.9);
}
BENCHMARK(StudioEditToFirstFrame)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// Edit to the final frame (rendered and encoded as PNG), beside qdrender's
// work on the same scene in-process (load, render, write the PNG) and
// qdrender the process (with its start-up and plug-in loading).
void StudioEditToFinalFrame(benchmark::State& state) {
    Session s;
    std::vector<double> finals, renders, processes;
    int k = 0;
    for (auto _ : state) {
        const Json network = look(3 + k++ % 6);
        const auto start = Clock::now();
        const uint64_t v = s.edit(network);
        const Event e = s.waitFor("frame", v, [](const Json& d) { return d["final"] == true; });
        if (e.type != "frame") return state.SkipWithError("no final frame");
        finals.push_back(ms(e.at - start));
        state.SetIterationTime(finals.back() / 1000.0);

        state.PauseTiming();
        const qdstudio::PreviewBase& base = s.studio().preview().base();
        Json scene = qdstudio::composeScene(base, network["nodes"], "noise", false, base.width, base.height);
        const auto r0 = Clock::now();
        const auto loaded = qdhost::loadScene(scene, qdbench::pluginRegistry(), base.label);
        qdhost::writeRender((s.folder() / "inprocess.png").string(), qdhost::render(*loaded, {}));
        renders.push_back(ms(Clock::now() - r0));
        scene["options"]["output"] = (s.folder() / "bench.png").string();
        const std::string file = (s.folder() / "scene.json").string();
        std::ofstream(file) << scene.dump();
        const std::string cmd = std::string(QD_BENCH_BIN_DIR) + "/qdrender --quiet " + file + " > /dev/null";
        const auto p0 = Clock::now();
        if (std::system(cmd.c_str()) != 0) return state.SkipWithError("qdrender failed");
        processes.push_back(ms(Clock::now() - p0));
        state.ResumeTiming();
    }
    state.counters["final_ms"] = median(finals);
    state.counters["render_ms"] = median(renders);
    state.counters["qdrender_ms"] = median(processes);
    state.counters["x_render"] = median(finals) / median(renders);
    state.counters["x_qdrender"] = median(finals) / median(processes);
}
BENCHMARK(StudioEditToFinalFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The thumbnails an edit renders again: an edit of the upstream node
// renders both nodes' thumbnails, one of the downstream node its own.
void StudioThumbnailsPerEdit(benchmark::State& state) {
    const bool upstream = state.range(0) != 0;
    Session s;
    std::vector<double> times;
    double rendered = 0;
    int k = 0;
    for (auto _ : state) {
        ++k;
        // A value not seen before, so that no thumbnail comes from the cache.
        const Json network = upstream ? look(5, 2.0 + 0.01 * k) : look(5, 4.0, 0.3 + 0.001 * k);
        const uint64_t v = s.edit(network);
        const Event e = s.waitFor("thumbs", v);
        if (e.type != "thumbs") return state.SkipWithError("no thumbnails");
        times.push_back(e.data["ms"].get<double>());
        rendered += e.data["rendered"].get<double>();
        state.SetIterationTime(times.back() / 1000.0);
        s.waitFor("frame", v, [](const Json& d) { return d["final"] == true; });
    }
    state.counters["thumbs_ms"] = median(times);
    state.counters["rendered"] = rendered / static_cast<double>(times.size());
}
BENCHMARK(StudioThumbnailsPerEdit)->Arg(1)->Arg(0)->UseManualTime()->Iterations(24)->Unit(benchmark::kMillisecond);

}  // namespace
