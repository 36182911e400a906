// qdstudio's server in-process: its safety rules over HTTP, files opened and
// saved with the tools' messages, the final preview against qdrender, the
// thumbnails' invalidation, and the render loop's cancel flag.
#include <gtest/gtest.h>
#include <httplib.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "qdstudio_server.h"
#include "render/render.h"
#include "render/scene.h"
#include "testing.h"

namespace fs = std::filesystem;
using qdhost::Json;
using qdstudio::Studio;
using qdstudio::StudioConfig;

namespace {

// Replaces the whole file, in binary mode so that the bytes land exactly as given. The stream is a
// temporary that closes at the end of the statement, so a request sent next reads the finished
// file. The parent folder must exist.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The process id keeps test processes running side by side out of each other's folders. Ids are
// reused, so anything an earlier run left under the same name is removed before the folder is
// created.
fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("qdstudio-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Spliced as raw text into request bodies and also parsed for comparisons, so it must remain a
// complete JSON object by itself.
const char* kFractal = R"({"nodes": [{"name": "noise", "type": "qdFractal", "params": {"octaves": 3}}], "root": "noise"})";

// A studio serving a temporary folder on a free port, with a file and a
// folder outside it that links inside lead to.
class StudioServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name goes into the path, so each test of the fixture has a folder of
        // its own.
        base_ = freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder_ = base_ / "served";
        fs::create_directories(folder_ / "sub");
        fs::create_directories(base_ / "outside");
        // The word "confidential" is planted in the files outside the served folder and in none
        // inside it, so finding it in an answer proves that a file outside was read.
        spit(base_ / "secret.json", R"({"nodes": [{"name": "confidential", "type": "qdFractal"}]})");
        spit(base_ / "outside" / "x.json", R"({"nodes": [{"name": "confidential", "type": "qdFractal"}]})");
        fs::create_symlink(base_ / "secret.json", folder_ / "escape.json");
        fs::create_directory_symlink(base_ / "outside", folder_ / "linkdir");
        spit(folder_ / "notes.txt", "not a network");
        spit(folder_ / "look.json", kFractal);

        StudioConfig config;
        config.folder = folder_.string();
        // Port 0 asks the system for a free port; bind() below returns the one it got.
        config.port = 0;
        config.page = QD_STUDIO_PAGE_DIR;
        config.gallery = QD_SOURCE_GALLERY;
        // A low limit, so that a request can exceed it with a body of only 70 KiB.
        config.maxRequest = 64 * 1024;
        config.preview.threads = 2;
        studio_ = std::make_unique<Studio>(qdtest::pluginRegistry(), config);
        // Binding comes before the thread starts, so port_ is known here and the client below is
        // built for the right address.
        port_ = studio_->bind();
        thread_ = std::thread([this] { studio_->run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(60, 0);
    }
    // The order matters: stop() lets run() return, the join waits for that, and only then may the
    // studio the thread was using be destroyed. The folder goes last, once the server no longer
    // serves it.
    void TearDown() override {
        studio_->stop();
        thread_.join();
        studio_.reset();
        fs::remove_all(base_);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // The result is empty when no answer came at all, so tests check it before they read a status
    // or body.
    httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
        return client_->Get(path.c_str(), headers);
    }
    // The JSON content type is the default because the server answers other types with 415; the
    // test of form posts passes its own.
    httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {},
                         const char* type = "application/json") {
        return client_->Post(path.c_str(), headers, body, type);
    }
    // Waits for the final frame of preview version `version` (of a client's page).
    httplib::Result finalOf(uint64_t version, const std::string& client = "", const std::string& format = "") {
        // An empty client is still sent as "client=", which stands for the page of a preview
        // posted without a client. The format is left out unless given, and the answer is then raw
        // floats.
        const std::string path = "/api/final?client=" + client + (format.empty() ? "" : "&format=" + format);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            auto r = get(path);
            // The version must match exactly, because the server may still hold the final frame of
            // an earlier preview while the new one renders. Waiting for a version that a later
            // preview has replaced runs into the deadline.
            if (r && r->status == 200 && r->get_header_value("X-Version") == std::to_string(version)) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Records the failure without leaving the test, since this helper has to return a result;
        // the caller gets whatever the server answers now.
        ADD_FAILURE() << "no final frame of version " << version;
        return get(path);
    }

    // Posts a preview request; its version (0 with a failure recorded when refused).
    uint64_t preview(const Json& body) {
        // Uses EXPECT, not ASSERT: an ASSERT returns without a value, which a function with a
        // result cannot do. Callers see 0 when the request was refused.
        auto r = post("/api/preview", body.dump());
        EXPECT_TRUE(r && r->status == 200) << body << ": " << (r ? r->body : "no answer");
        return r && r->status == 200 ? Json::parse(r->body)["version"].get<uint64_t>() : 0;
    }

    // base_ holds everything a test writes and is what TearDown removes; folder_ is the part
    // inside it that the studio serves. Files placed directly in base_ are therefore outside the
    // server's reach.
    fs::path base_, folder_;
    std::unique_ptr<Studio> studio_;
    std::thread thread_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(StudioServer, RefusesRequestsFromElsewhereAndFilesOutsideTheFolder) {
    const std::string port = std::to_string(port_);
    // "P" is a placeholder for the path. It comes before the network in the text, so the search in
    // saveTo finds it first.
    const std::string save = R"({"path": "P", "network": )" + std::string(kFractal) + "}";
    // Swaps the three characters "P", quotes included, for the path written as a JSON string, so
    // "../evil.json" arrives quoted and escaped as it should be.
    auto saveTo = [&](const std::string& p) {
        std::string s = save;
        return s.replace(s.find("\"P\""), 3, Json(p).dump());
    };
    struct Case {
        const char* what;
        std::string method, path, body;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"the page itself", "GET", "/", "", {}, 200},
        {"a file inside", "GET", "/api/file?path=look.json", "", {}, 200},
        {"a parent path", "GET", "/api/file?path=../secret.json", "", {}, 403},
        {"a parent path after a folder", "GET", "/api/file?path=sub/../../secret.json", "", {}, 403},
        {"an absolute path", "GET", "/api/file?path=" + (base_ / "secret.json").string(), "", {}, 403},
        {"a link to a file outside", "GET", "/api/file?path=escape.json", "", {}, 403},
        {"a link to a folder outside", "GET", "/api/file?path=linkdir/x.json", "", {}, 403},
        {"not a network file", "GET", "/api/file?path=notes.txt", "", {}, 400},
        {"no such file", "GET", "/api/file?path=missing.json", "", {}, 404},
        {"saving to a parent path", "POST", "/api/file", saveTo("../evil.json"), {}, 403},
        {"saving through a link to a file", "POST", "/api/file", saveTo("escape.json"), {}, 403},
        {"saving into a linked folder", "POST", "/api/file", saveTo("linkdir/new.json"), {}, 403},
        {"a foreign Host", "GET", "/api/nodes", "", {{"Host", "evil.example:" + port}}, 403},
        {"a foreign Host for the page", "GET", "/", "", {{"Host", "evil.example:" + port}}, 403},
        {"a name rebound to this address", "GET", "/api/info", "", {{"Host", "rebind.example:" + port}}, 403},
        {"another port", "GET", "/api/info", "", {{"Host", "127.0.0.1:1"}}, 403},
        {"localhost", "GET", "/api/info", "", {{"Host", "localhost:" + port}}, 200},
        {"a foreign Origin", "POST", "/api/preview", std::string(R"({"network": )") + kFractal + "}",
         {{"Origin", "http://evil.example"}}, 403},
        {"an opaque Origin", "GET", "/api/info", "", {{"Origin", "null"}}, 403},
        {"its own Origin", "GET", "/api/info", "", {{"Origin", "http://127.0.0.1:" + port}}, 200},
        {"a cross-site fetch", "GET", "/api/file?path=look.json", "", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"an oversized request", "POST", "/api/preview", std::string(70 * 1024, ' '), {}, 413},
    };
    for (const Case& c : cases) {
        auto r = c.method == "GET" ? get(c.path, c.headers) : post(c.path, c.body, c.headers);
        // Even a refusal must arrive as an HTTP answer; a dropped connection ends the test here.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        // Refusals are searched too, since an error message could quote the file it refuses.
        EXPECT_EQ(r->body.find("confidential"), std::string::npos) << c.what;
    }
    // A form post from another site carries no JSON type.
    auto form = post("/api/preview", "network=1", {}, "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    // The type is refused before the body's meaning counts: a browser can send a form across sites
    // without asking first, but not a JSON body.
    EXPECT_EQ(form->status, 415);
    // A 403 alone does not prove that nothing was written, so the places the refused saves aimed
    // at are checked on disk, through their real paths.
    EXPECT_FALSE(fs::exists(base_ / "evil.json"));
    EXPECT_FALSE(fs::exists(base_ / "outside" / "new.json"));
    EXPECT_EQ(qdtest::readFile(base_ / "secret.json"), R"({"nodes": [{"name": "confidential", "type": "qdFractal"}]})");
    // The listing leaves out what leads outside.
    auto list = get("/api/files");
    ASSERT_TRUE(list);
    // escape.json and linkdir are missing because they lead outside, and notes.txt because it is
    // not a network; sub is empty.
    EXPECT_EQ(Json::parse(list->body)["networks"], Json::array({"look.json"}));
}

TEST_F(StudioServer, BadNetworksGetTheToolsMessagesWithTheirPlaceAndTheServerGoesOn) {
    struct Case {
        std::string network;
        int status;
        std::string error, node, param;
    };
    // Each row breaks one rule of a network. An empty node or param means the message has no such
    // place to point at, as with a wrong root or an unknown top-level key.
    const std::vector<Case> cases = {
        {R"({"nodes": [{"name": "a", "type": "qdFractal", "params": {"octaves": 2.5}}]})", 422,
         "network: node 'a', parameter 'octaves': expects an integer", "a", "octaves"},
        {R"({"nodes": [{"name": "a", "type": "qdFractal", "params": {"nope": 1}}]})", 422,
         "network: node 'a', parameter 'nope': qdFractal has no such parameter", "a", "nope"},
        {R"({"nodes": [{"name": "a", "type": "qdFractal", "params": {"octaves": {"link": "b"}}}]})", 422,
         "network: node 'a', parameter 'octaves': link to missing node 'b'", "a", "octaves"},
        {R"({"nodes": [{"name": "a", "type": "qdNoSuchType"}]})", 422, "node 'a': unknown node type 'qdNoSuchType'",
         "a", ""},
        {R"({"nodes": [{"name": "a", "type": "qdFractal"}], "root": "b"})", 422, "network: root 'b' is not a node", "",
         ""},
        {R"({"nodes": [], "extra": 1})", 422, "network: unknown key 'extra'", "", ""},
    };
    for (const Case& c : cases) {
        auto r = post("/api/preview", R"({"network": )" + c.network + "}");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, c.status) << c.network << ": " << r->body;
        const Json body = Json::parse(r->body);
        EXPECT_EQ(body["error"], c.error);
        // value() falls back to an empty string, so a reply that leaves the key out satisfies a
        // row that expects none.
        EXPECT_EQ(body.value("node", ""), c.node) << c.network;
        EXPECT_EQ(body.value("param", ""), c.param) << c.network;
    }
    auto notJson = post("/api/preview", "{nope");
    ASSERT_TRUE(notJson);
    // Text that is not JSON is a bad request, 400; the networks above parsed as JSON and failed on
    // their content, which is 422.
    EXPECT_EQ(notJson->status, 400);
    // A valid network right after the failures shows that none of them left the server unable to
    // preview.
    auto ok = post("/api/preview", R"({"network": )" + std::string(kFractal) + "}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

TEST_F(StudioServer, SavesAndOpensJsonAndMaterialXAsTheToolsReadThem) {
    // One pass per format, and the second also saves into a subfolder.
    for (const char* file : {"out.json", "sub/out.mtlx"}) {
        auto saved = post("/api/file", std::string(R"({"path": ")") + file + R"(", "network": )" + kFractal + "}");
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->status, 200) << saved->body;
        // qdshade evaluates the saved file exactly as the network it was given.
        const std::string input = R"({"P": [0.3, 0.2, 0.1]})" "\n";
        // look.json holds the same network as the request, so it serves as the reference.
        // Comparing what both files evaluate to catches a value that was changed on the way into
        // the file, whatever the format looks like.
        const auto fromFile = qdtest::runTool("qdshade", {(folder_ / file).string()}, input);
        const auto fromSource = qdtest::runTool("qdshade", {(folder_ / "look.json").string()}, input);
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        EXPECT_EQ(Json::parse(fromFile.out)["out"], Json::parse(fromSource.out)["out"]) << file;

        auto opened = get(std::string("/api/file?path=") + file);
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->status, 200) << opened->body;
        // The way back: the network read from the file must equal the one sent, for MaterialX too,
        // with its names, parameter values and root.
        EXPECT_EQ(Json::parse(opened->body)["network"], Json::parse(kFractal)) << file;
    }
    // A network MaterialX cannot hold is refused, naming node and parameter,
    // and nothing is written.
    const std::string floatIntoInt = R"({"path": "bad.mtlx", "network": {"nodes": [
        {"name": "s", "type": "qdInputScalar"},
        {"name": "f", "type": "qdFractal", "params": {"octaves": {"link": "s"}}}], "root": "f"}})";
    // The network links the scalar node "s" into "octaves", an integer parameter. The error has to
    // name "f", the node that owns the parameter, not the node the link comes from.
    auto refused = post("/api/file", floatIntoInt);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    const Json err = Json::parse(refused->body);
    EXPECT_EQ(err.value("node", ""), "f") << err;
    EXPECT_EQ(err.value("param", ""), "octaves") << err;
    // rfind with position 0 tests for a prefix: the message must start with the file's name as the
    // page gave it.
    EXPECT_EQ(err["error"].get<std::string>().rfind("bad.mtlx: ", 0), 0u) << err;
    EXPECT_FALSE(fs::exists(folder_ / "bad.mtlx"));
    // A broken file opens as an error naming the file and line.
    spit(folder_ / "broken.mtlx", "<materialx version=\"1.39\">\n  <qdFractal name=\"n\" type=\"color3\">\n"
                                  "    <input name=\"octaves\" type=\"integer\" value=\"x\"/>\n  </qdFractal>\n"
                                  "</materialx>\n");
    auto broken = get("/api/file?path=broken.mtlx");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 422);
    const Json b = Json::parse(broken->body);
    // The value "x" stands on the third line of the text above, so the place is 3, the line of the
    // input and not that of its node.
    EXPECT_EQ(b["error"].get<std::string>().rfind("broken.mtlx:3: ", 0), 0u) << b;
    EXPECT_EQ(b.value("node", ""), "n");
    EXPECT_EQ(b.value("param", ""), "octaves");
}

// The files of the folder, hidden ones too.
std::set<std::string> filesIn(const fs::path& dir) {
    // Collects names only and does not descend into subfolders. Links are listed as themselves,
    // dangling ones included, and the set makes comparisons independent of the order in which the
    // system lists them.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// A temporary name planted in the folder, leading out of it, is no path
// for a save: each save writes a temporary of its own, inside, and the
// file it replaces stays a file.
TEST_F(StudioServer, ASaveWritesItsOwnTemporaryInsideTheFolder) {
    spit(base_ / "outside" / "victim.json", "keep me\n");
    // This planted link leads to an existing file: a save that wrote through it would overwrite
    // the victim.
    fs::create_symlink(base_ / "outside" / "victim.json", folder_ / ".v.json.partial");
    // This one leads to a name that does not exist yet: a save that wrote through it would create
    // planted.json outside the folder.
    fs::create_symlink(base_ / "outside" / "planted.json", folder_ / ".w.json.partial");
    const std::set<std::string> before = filesIn(folder_);
    for (const char* name : {"v.json", "w.json"}) {
        auto r = post("/api/file", std::string(R"({"path": ")") + name + R"(", "network": )" + kFractal + "}");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        // symlink_status looks at the entry itself. Following links, a link to a regular file
        // would pass as one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder_ / name))) << name;
        EXPECT_EQ(Json::parse(qdtest::readFile(folder_ / name)), Json::parse(kFractal)) << name;
    }
    EXPECT_EQ(qdtest::readFile(base_ / "outside" / "victim.json"), "keep me\n");
    // Looks at the entry without following it, so even a dangling link under that name would count
    // as something written.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base_ / "outside" / "planted.json")));
    // The expected listing is the old one plus the two saved files. The planted links stay where
    // they were, and a temporary left behind would show up as an extra name.
    std::set<std::string> after = before;
    after.insert({"v.json", "w.json"});
    EXPECT_EQ(filesIn(folder_), after);
}

// Eight pages saving one file at once: every save succeeds, a reader of the
// file never sees a partial one, and what stays is one whole save.
TEST_F(StudioServer, ConcurrentSavesOfOneFileNeverShowAPartialFile) {
    // Eight clients with twelve saves each make 96 accepted saves, enough for conflicts and for
    // reads that fall into the middle of a save.
    constexpr int kClients = 8, kSaves = 12;
    std::vector<Json> networks;
    for (int c = 0; c < kClients; ++c) {
        Json nodes = Json::array();
        // The sizes run from 200 nodes for client 0 to 480 for client 7, so a short text written
        // over a longer one would leave a tail that no longer parses.
        for (int k = 0; k < 200 + 40 * c; ++k) {
            std::string name = "n";
            name += std::to_string(k);
            // The octaves stay within 1 to 8 and shift with the client, so networks differ in
            // their values as well as their length, and a mixture of two equals neither.
            nodes.push_back({{"name", name}, {"type", "qdFractal"},
                             {"params", {{"octaves", 1 + (k + c) % 8}, {"frequency", 0.5 + k}}}});
        }
        networks.push_back({{"nodes", nodes}, {"root", "n0"}});
    }
    // The client library sets up its parsers on first use: one save from
    // this thread first, so that the clients' threads start after it.
    auto first = post("/api/file", Json{{"path", "v.json"}, {"network", networks[0]}}.dump());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    // Shared with the reader thread, like the counters below, so these are atomics.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, partial{0};
    std::thread reader([&] {
        while (!done) {
            const std::string text = qdtest::readFile(folder_ / "v.json");
            ++reads;
            // accept() reports whether the text is complete JSON without throwing. An empty file
            // counts as partial too, as it would be for a reader that catches a file just
            // truncated.
            if (!Json::accept(text)) ++partial;
        }
    });
    std::vector<std::thread> clients;
    // One list per client, sized before the threads start, so each thread writes only to its own
    // and no lock is needed.
    std::vector<std::vector<std::string>> failures(kClients);
    const std::string firstVersion = Json::parse(first->body)["version"];
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            // Each thread has its own connection, so that requests overlap instead of queuing
            // behind one client.
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(60, 0);
            // Each save based on the version this client saw last; one that
            // another client's save overtook is refused with the version now
            // on disk, and made again on purpose over it.
            std::string base = firstVersion;
            // The header does not advance k: a save refused with 409 is tried again with the
            // version from the refusal, and the count moves on once an attempt ends in any other
            // way. Each client thus gets its twelve saves however often others overtake it.
            for (int k = 0; k < kSaves;) {
                const std::string body = Json{{"path", "v.json"}, {"network", networks[c]}, {"base", base}}.dump();
                auto r = client.Post("/api/file", body, "application/json");
                if (r && r->status == 409) {
                    base = Json::parse(r->body)["version"];
                    continue;
                }
                if (!r || r->status != 200) failures[c].push_back(r ? r->body : "no answer");
                else base = Json::parse(r->body)["version"];
                ++k;
            }
        });
    for (std::thread& t : clients) t.join();
    // The reader runs until the last client is done, so it has to be told to stop before it is
    // joined.
    done = true;
    reader.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], std::vector<std::string>{}) << "client " << c;
    // Without a single read, zero partial files would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
    const Json last = Json::parse(qdtest::readFile(folder_ / "v.json"));
    // The last file must be one client's network as a whole. Valid JSON alone would also allow a
    // blend of two saves.
    EXPECT_NE(std::find(networks.begin(), networks.end(), last), networks.end());
    // No temporary is left behind.
    for (const std::string& f : filesIn(folder_)) EXPECT_EQ(f.find(".partial"), std::string::npos) << f;
}

// The peak resident memory of this process, in bytes.
size_t peakMemory() {
    // The kernel gives the high-water mark in kB, on a line such as "VmHWM:   2048 kB". The text
    // after the six-character key is parsed, with stoull skipping the blanks and stopping at the
    // unit, and 2048 becomes 2097152 bytes. The mark does not fall when memory is freed, so it
    // also catches a buffer that has already been released.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    // Zero means that the line was not found; the caller asserts against it.
    return 0;
}

// A file over the tools' size limit is refused by its size: four pages
// asking for a 1 GiB file at once take no memory for it.
TEST_F(StudioServer, AFileOverTheToolsLimitIsRefusedUnread) {
    {
        // The inner block closes the stream, so the "{" is in the file before it is resized.
        std::ofstream(folder_ / "huge.json") << "{";
    }
    fs::resize_file(folder_ / "huge.json", size_t(1) << 30);  // sparse: no disk either
    const size_t before = peakMemory();
    // Stops where the peak cannot be read, since the difference below would then mean nothing.
    ASSERT_GT(before, 0u);
    // One request from this thread first, as in ConcurrentSavesOfOneFile...
    auto first = get("/api/file?path=huge.json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 422);
    std::vector<std::thread> clients;
    // One slot per thread, filled without a lock and read only after the joins.
    std::vector<std::string> answers(4);
    for (size_t c = 0; c < answers.size(); ++c)
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port_);
            auto r = client.Get("/api/file?path=huge.json");
            answers[c] = r ? std::to_string(r->status) + " " + r->body : "no answer";
        });
    for (std::thread& t : clients) t.join();
    // The whole answer is compared, including the newline that ends it, so each of the four
    // requests must give the same refusal and none a dropped connection.
    for (const std::string& a : answers)
        EXPECT_EQ(a, "422 " + Json::object({{"error", "huge.json: the file is larger than 256 MiB"}}).dump() + "\n");
    // The server runs in this process, so its buffers count here. Reading the file even once would
    // add 1 GiB, and reading up to the 256 MiB limit would also go well past the 64 MiB allowed
    // for threads and connections.
    EXPECT_LT(peakMemory() - before, size_t(64) << 20);
}

// A save the system refuses says why, and leaves nothing behind.
TEST_F(StudioServer, AFailedSaveSaysWhy) {
    const std::set<std::string> before = filesIn(folder_);
    // With its extension the name has 305 characters, while common Linux file systems stop at 255
    // bytes. It is made of plain letters, so it can go into the JSON below without escaping.
    const std::string name = std::string(300, 'n') + ".json";  // longer than a folder holds
    auto r = post("/api/file", R"({"path": ")" + name + R"(", "network": )" + kFractal + "}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    // The end of the message is the system's own text for the error, so the page learns the cause
    // and not just that the save failed.
    EXPECT_EQ(Json::parse(r->body)["error"], name + ": cannot write: File name too long");
    EXPECT_EQ(filesIn(folder_), before);
}

// Compares parsed values, so the tool and the server may lay out their JSON differently but must
// agree on its content.
TEST_F(StudioServer, TheNodeTablesAreQdinfosJson) {
    auto r = get("/api/nodes");
    ASSERT_TRUE(r);
    const auto info = qdtest::runTool("qdinfo", {"--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(Json::parse(r->body), Json::parse(info.out));
}

// A reply's status and JSON body.
struct Reply {
    // Stays 0 when no answer came, a status no expectation in the test accepts.
    int status = 0;
    Json body;
};

// Saves carry the version the page opened: a file changed on disk since is
// not overwritten (409, with the version now on disk), a new path needs no
// version, an existing one does; every page's stream hears of each save.
TEST_F(StudioServer, SavesAreRefusedWhenTheFileChangedSinceItWasOpened) {
    // Reports a missing answer without ending the test, as a lambda with a result cannot use
    // ASSERT. A body passed with GET would be ignored.
    auto call = [&](const std::string& method, const std::string& path, const Json& body = Json()) {
        auto r = method == "GET" ? get(path) : post(path, body.dump());
        EXPECT_TRUE(r) << path;
        return r ? Reply{r->status, Json::parse(r->body)} : Reply{};
    };
    const Reply opened = call("GET", "/api/file?path=look.json");
    ASSERT_EQ(opened.status, 200) << opened.body;
    // v1, v2 and v3 below follow look.json through its changes. The test treats a version as an
    // opaque string that is compared and sent back, never computed.
    const std::string v1 = opened.body["version"];
    // Another page's event stream, to hear of the saves (its thread starts
    // after this thread's first request: the client library sets itself up
    // on first use).
    std::string heard;
    std::mutex heardMutex;
    std::condition_variable heardSome;
    // A client of its own, because an event stream keeps its request open while the test goes on
    // sending others.
    httplib::Client listener("127.0.0.1", port_);
    listener.set_read_timeout(60, 0);
    std::thread reader([&] {
        // Get() blocks for as long as the callback returns true. Returning false once the new.json
        // event has arrived closes the stream, and that is what lets the thread be joined at the
        // end.
        listener.Get("/api/events?client=other", [&](const char* data, size_t len) {
            std::lock_guard<std::mutex> lock(heardMutex);
            heard.append(data, len);
            heardSome.notify_all();
            return heard.find("\"path\":\"new.json\"") == std::string::npos;  // the last save
        });
    });
    {
        // The stream is open once its first comment arrives.
        std::unique_lock<std::mutex> lock(heardMutex);
        // No save may happen before this: an event sent before the stream is open might not reach
        // it, and the reader would wait for something already past.
        ASSERT_TRUE(heardSome.wait_for(lock, std::chrono::seconds(60), [&] { return !heard.empty(); }));
    }

    // The listing and the opened file must give the same version, since a page may take its base
    // from either.
    EXPECT_EQ(call("GET", "/api/files").body["versions"]["look.json"], v1);
    const Json network = Json::parse(R"({"nodes": [{"name": "noise", "type": "qdFractal", "params": {"octaves": 5}}],
                                         "root": "noise"})");

    // Saved with the version it was opened at: accepted, with the new version.
    const Reply first = call("POST", "/api/file", {{"path", "look.json"}, {"network", network}, {"base", v1}});
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string v2 = first.body["version"];
    EXPECT_NE(v2, v1);
    EXPECT_EQ(call("GET", "/api/files").body["versions"]["look.json"], v2);

    // A second save based on the first version: refused, the file untouched.
    const std::string onDisk = qdtest::readFile((folder_ / "look.json").string());
    // The base is v1 while the disk holds v2, so this page has not seen the save in between.
    const Reply stale = call("POST", "/api/file", {{"path", "look.json"}, {"network", Json::parse(kFractal)}, {"base", v1}});
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body["error"], "'look.json' changed on disk since it was opened: reload it, or overwrite it with "
                                   "this network");
    // The refusal carries the version on disk, so a page can overwrite on purpose by sending it
    // back as the base, without opening the file again.
    EXPECT_EQ(stale.body["version"], v2);
    EXPECT_EQ(qdtest::readFile((folder_ / "look.json").string()), onDisk);

    // Changed by another program: its version changes with its bytes, and
    // the page's version is stale.
    spit(folder_ / "look.json", kFractal);
    // The bytes written here are the ones the file had when the test began, so only a difference
    // from v2 is asserted, not one from v1.
    const std::string v3 = call("GET", "/api/files").body["versions"]["look.json"];
    EXPECT_NE(v3, v2);
    EXPECT_EQ(call("POST", "/api/file", {{"path", "look.json"}, {"network", network}, {"base", v2}}).status, 409);
    EXPECT_EQ(qdtest::readFile((folder_ / "look.json").string()), kFractal);

    // An existing file without a version, and a new file.
    const Reply unasked = call("POST", "/api/file", {{"path", "look.json"}, {"network", network}});
    // A save without a base claims that the file is new. The path exists, so it is refused, with a
    // message that does not speak of a change since opening.
    EXPECT_EQ(unasked.status, 409);
    EXPECT_EQ(unasked.body["error"], "'look.json' exists: open it, or overwrite it");
    // Nothing exists at this path, so no base is needed. The client id is there to be found again
    // in the event below.
    EXPECT_EQ(call("POST", "/api/file", {{"path", "new.json"}, {"network", network}, {"client", "me"}}).status, 200);
    // Overwriting on purpose: the version now on disk.
    EXPECT_EQ(call("POST", "/api/file", {{"path", "look.json"}, {"network", network}, {"base", v3}}).status, 200);
    // A file that does not parse can be replaced on purpose too.
    spit(folder_ / "broken.json", "{\"nodes\": [");
    // The listing gives a version even for a file that does not parse. Opening it fails with 422,
    // so the listing is where a page gets the base for replacing it.
    const std::string broken = call("GET", "/api/files").body["versions"]["broken.json"];
    EXPECT_EQ(call("GET", "/api/file?path=broken.json").status, 422);
    EXPECT_EQ(call("POST", "/api/file", {{"path", "broken.json"}, {"network", network}, {"base", broken}}).status, 200);
    EXPECT_EQ(Json::parse(qdtest::readFile((folder_ / "broken.json").string()))["root"], "noise");

    // Once the reader has ended, the stream has delivered the new.json event, and the events sent
    // before it are in the text as well.
    reader.join();
    std::lock_guard<std::mutex> lock(heardMutex);
    // The first save named no client, so its event has an empty one, and its version is the one
    // the save's answer gave.
    EXPECT_NE(heard.find(R"("client":"","path":"look.json","version":")" + v2 + "\""), std::string::npos) << heard;
    EXPECT_NE(heard.find(R"("client":"me","path":"new.json")"), std::string::npos) << heard;
}

// A scene opens as its node list and objects; saving replaces that list in
// the text and keeps every other byte as written.
TEST_F(StudioServer, ScenesOpenAndSaveWithTheirOtherKeysByteForByte) {
    // Layout, spacing, key order and escapes a hand-written file may have,
    // and a "nodes" key inside another value.
    const std::string head = "{\n\t\"options\" :{\"resolution\": [32,24],  \"samples\": 1,\n"
                             "     \"output\": \"shot \\u00e9 \\\"nodes\\\": [].png\"},\n"
                             "  \"camera\": {\"position\": [0, 1.5, 5], \"lookAt\": [0, 1, 0], \"fov\": 35 },\n  \"nodes\"  :  ";
    // The list to be replaced has its own odd layout, and its second node, "unused", is dropped by
    // the edit. Together with the escaped "nodes" in the output name, this defeats a plain text
    // search for the key.
    const std::string nodes = "[{\"name\":\"red\",\"type\":\"qdsLitSurface\",\"params\":{\"diffuseColor\":[0.8,0.2,0.1]}},\n"
                              "     {\"name\": \"unused\", \"type\": \"qdFractal\"}]";
    // The object's "user" value holds a nested "nodes" key after the real one; only the key at the
    // top level may be replaced.
    const std::string tail = ",\n  \"objects\": [{\"name\": \"ball\", \"type\": \"sphere\", \"shader\": \"red\","
                             " \"user\": {\"nodes\": 1}, \"transform\": {\"translate\": [0, 1, 0]}}]\n}\n";
    spit(folder_ / "shot.json", head + nodes + tail);

    auto opened = get("/api/file?path=shot.json");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200) << opened->body;
    const Json doc = Json::parse(opened->body);
    EXPECT_EQ(doc["kind"], "scene");
    EXPECT_EQ(doc["network"]["nodes"], Json::parse(nodes));
    // The page is given only each object's name and shader, not its shape or transform.
    EXPECT_EQ(doc["objects"], Json::parse(R"([{"name": "ball", "shader": "red"}])"));

    const Json edited = Json::parse(R"({"nodes": [
        {"name": "red", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "cells"}}, "editor": {"pos": [300, 0]}},
        {"name": "cells", "type": "qdCellNoise", "params": {"frequency": 8}}]})");
    auto saved = post("/api/file", Json{{"path", "shot.json"}, {"network", edited}, {"base", doc["version"]}}.dump());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    const std::string text = qdtest::readFile((folder_ / "shot.json").string());
    // Guards the slicing below: with a shorter text, the unsigned subtraction would wrap round to
    // a huge length.
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // What lies between head and tail is the new list: one node per line, two spaces deeper than
    // the scene's own keys, with the closing bracket back at their depth. Everything around it was
    // compared byte for byte above.
    EXPECT_EQ(text.substr(head.size(), text.size() - head.size() - tail.size()),
              "[\n    {\"name\":\"red\",\"type\":\"qdsLitSurface\",\"params\":{\"diffuseColor\":{\"link\":\"cells\"}},"
              "\"editor\":{\"pos\":[300,0]}},\n    {\"name\":\"cells\",\"type\":\"qdCellNoise\",\"params\":{\"frequency\":8}}\n  ]");
    // Saved under a new name: the scene with this node list.
    auto copy = post("/api/file", Json{{"path", "copy.json"}, {"network", edited}, {"scene", "shot.json"}}.dump());
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->status, 200) << copy->body;
    // shot.json already holds this node list, so replacing the list once more with the same nodes
    // must give exactly the same text under the new name.
    EXPECT_EQ(qdtest::readFile((folder_ / "copy.json").string()), text);
    // qdrender takes the saved scene.
    const auto render = qdtest::runTool("qdrender", {"--quiet", "--output", (base_ / "shot.exr").string(),
                                                     (folder_ / "shot.json").string()});
    // Reading the file back as text shows that the bytes are right; this shows that they still
    // make a scene that renders.
    EXPECT_EQ(render.status, 0) << render.err;

    // A node list the scene cannot render with (an object's shader gone) is
    // refused with the renderer's message; nothing is written.
    const std::string before = qdtest::readFile((folder_ / "shot.json").string());
    auto broken = post("/api/file", Json{{"path", "shot.json"},
                                         {"network", {{"nodes", Json::parse(R"([{"name": "cells", "type": "qdCellNoise"}])")}}},
                                         {"base", Json::parse(saved->body)["version"]}}.dump());
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 422) << broken->body;
    // The list no longer has "red", the shader of the object "ball", and the message has to name
    // the object that lost it.
    EXPECT_NE(Json::parse(broken->body)["error"].get<std::string>().find("ball"), std::string::npos) << broken->body;
    // The scene is checked before the file is touched, so a refused save leaves the earlier one as
    // it was.
    EXPECT_EQ(qdtest::readFile((folder_ / "shot.json").string()), before);

    // A scene whose nodes live in another file names it.
    spit(folder_ / "linked.json", R"({"nodes": "look.json", "objects": [{"name": "b", "type": "sphere"}]})");
    auto linked = get("/api/file?path=linked.json");
    ASSERT_TRUE(linked);
    // The file is a valid scene, but its list is only a reference to look.json, so there is no
    // list in this text to edit or replace.
    EXPECT_EQ(linked->status, 422);
    EXPECT_EQ(Json::parse(linked->body)["error"],
              "linked.json: its nodes are in 'look.json': open that file (qdstudio edits a scene's own node list)");
}

TEST(StudioDocuments, TheNodeListIsFoundAndReplacedInTheTextAlone) {
    struct Case {
        const char* what;
        std::string text;
        std::string nodes;  // the text of the value found; "-" for none
    };
    const std::vector<Case> cases = {
        {"plain", R"({"nodes": [1, 2], "objects": []})", "[1, 2]"},
        {"a nested key of that name first", R"({"camera": {"nodes": [9]}, "nodes": []})", "[]"},
        {"a string holding the key", R"({"label": "\"nodes\": [7]", "nodes" : {"a": "]}"} })", R"({"a": "]}"})"},
        {"an escaped key", R"({"n\u006fdes": [3]})", "[3]"},
        {"the last of two, as parsing keeps", R"({"nodes": [1], "nodes": [2]})", "[2]"},
        {"a byte order mark", "\xEF\xBB\xBF {\"nodes\":\"look.mtlx\"}", "\"look.mtlx\""},
        {"none", R"({"objects": [{"nodes": []}]})", "-"},
        {"not an object", R"([{"nodes": []}])", "-"},
    };
    for (const Case& c : cases) {
        // Makes sure that each row is valid JSON in the first place, so that a wrong span is the
        // fault of the search and not of the row. The parser skips a leading byte order mark.
        ASSERT_FALSE(Json::parse(c.text, nullptr, false).is_discarded()) << c.what;
        // The span is a pair of byte offsets with the end excluded. In {"nodes": [1, 2], ...} the
        // value begins at 10 and ends at 16, so the substring has 6 bytes.
        const auto span = qdstudio::topLevelValue(c.text, "nodes");
        EXPECT_EQ(span ? c.text.substr(span->begin, span->end - span->begin) : "-", c.nodes) << c.what;
    }
    // A scene without a node list gets one after its last key.
    const Json nodes = Json::parse(R"([{"name": "a", "type": "qdFractal"}])");
    const auto& reg = qdtest::pluginRegistry();
    // The added key follows the layout found: in a text over several lines it gets a line of its
    // own at the indent of the other keys, while in a one-line text it continues the line.
    EXPECT_EQ(qdstudio::sceneWithNodes("{\n  \"objects\": []\n}\n", nodes, reg),
              "{\n  \"objects\": [],\n  \"nodes\": [\n    {\"name\":\"a\",\"type\":\"qdFractal\"}\n  ]\n}\n");
    EXPECT_EQ(qdstudio::sceneWithNodes(R"({"objects": []})", nodes, reg),
              "{\"objects\": [], \"nodes\": [\n  {\"name\":\"a\",\"type\":\"qdFractal\"}\n]}");
    // In an empty object there is no key to put a comma after, and an empty list stays on one
    // line.
    EXPECT_EQ(qdstudio::sceneWithNodes("{}", Json::array(), reg), R"({"nodes": []})");
}

// Reads the first image of a file as floats, whatever type it is stored in. If the file cannot be
// opened the outputs are left as they were, and if reading fails the pixels are emptied, so a
// caller notices both by comparing sizes.
void readFloats(const std::string& path, std::vector<float>& pixels, int& w, int& h, int& nc) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return;
    const OIIO::ImageSpec& spec = in->spec();
    w = spec.width;
    h = spec.height;
    nc = spec.nchannels;
    pixels.resize(static_cast<size_t>(w) * h * nc);
    // The two leading zeros pick the first subimage and its full-size level; channels 0 up to but
    // not including nc are read interleaved.
    if (!in->read_image(0, 0, 0, nc, OIIO::TypeDesc::FLOAT, pixels.data())) pixels.clear();
}

// The final preview, as floats and as PNG, is qdrender's image of the
// network on the swatch scene, after an edit cancelled the render before it.
TEST_F(StudioServer, TheFinalPreviewIsQdrendersRenderOfTheNetwork) {
    const std::string network = R"({"nodes": [
        {"name": "stripes", "type": "qdPattern", "params": {"frequency": 5}},
        {"name": "noise", "type": "qdFractal", "params": {"octaves": 4, "distortion": {"link": "stripes.g"}}}],
        "root": "noise"})";
    // Starts a render whose only purpose is to be overtaken by the next request, so that the image
    // compared below is one made after a cancelled one.
    ASSERT_EQ(post("/api/preview", R"({"network": )" + std::string(kFractal) + "}")->status, 200);
    auto r = post("/api/preview", R"({"network": )" + network + "}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const uint64_t version = Json::parse(r->body)["version"];
    auto final = finalOf(version);
    ASSERT_TRUE(final);
    // The reference has to be rendered at the preview's size, so that size is taken from the
    // answer instead of being assumed.
    const int w = std::stoi(final->get_header_value("X-Width")), h = std::stoi(final->get_header_value("X-Height"));
    EXPECT_EQ(final->get_header_value("X-Channels"), "R,G,B,A");

    // Builds by hand what the preview should amount to: the gallery's scene, with the diffuse
    // colour of its node "lit" linked to the network's root "noise".
    Json scene = qdhost::readJsonFile(QD_SOURCE_GALLERY)["scene"];
    for (Json& n : scene["nodes"])
        if (n["name"] == "lit") n["params"]["diffuseColor"] = {{"link", "noise"}};
    // The network's nodes go before those of the scene, and the joined list replaces the scene's
    // own.
    Json nodes = Json::parse(network)["nodes"];
    for (const Json& n : scene["nodes"]) nodes.push_back(n);
    scene["nodes"] = nodes;
    scene["options"]["resolution"] = {w, h};
    const fs::path scenePath = base_ / "scene.json";
    spit(scenePath, scene.dump());
    for (const char* ext : {".exr", ".png"}) {
        const fs::path out = base_ / (std::string("qdrender") + ext);
        const auto run = qdtest::runTool("qdrender", {"--quiet", "--output", out.string(), scenePath.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        if (std::string(ext) == ".exr") {
            std::vector<float> ref;
            int rw = 0, rh = 0, nc = 0;
            readFloats(out.string(), ref, rw, rh, nc);
            ASSERT_EQ(rw, w);
            ASSERT_EQ(rh, h);
            ASSERT_EQ(nc, 4);
            // Equal sizes are required first, as memcmp below reads the same number of bytes from
            // both buffers.
            ASSERT_EQ(final->body.size(), ref.size() * sizeof(float));
            // Compares bits, not values within a tolerance: the preview has to take the same path
            // through the renderer, down to the last rounding.
            EXPECT_EQ(std::memcmp(final->body.data(), ref.data(), final->body.size()), 0)
                << "the final preview's floats differ from qdrender's";
        } else {
            // No edit came since, so this is the same final frame, now encoded. The files must
            // match byte for byte, which covers the view transform and the encoder as well as the
            // pixels.
            auto png = get("/api/final?format=png");
            ASSERT_TRUE(png);
            EXPECT_EQ(png->body, qdtest::readFile(out)) << "the final frame's PNG differs from qdrender's";
        }
    }
}

// A scene's preview ends on exactly qdrender's frame of the scene saved
// with the same node list, at the scene's own size and samples.
TEST_F(StudioServer, AScenePreviewEndsOnQdrendersFrameOfTheSavedScene) {
    spit(folder_ / "shot.json", R"({
  "options": {"resolution": [40, 30], "samples": 2, "output": "shot.png"},
  "camera": {"position": [0, 1.5, 5], "lookAt": [0, 1, 0], "fov": 35},
  "lights": [{"type": "point", "position": [3, 5, 4], "intensity": 60}],
  "nodes": [{"name": "red", "type": "qdsLitSurface", "params": {"diffuseColor": [0.8, 0.2, 0.1]}}],
  "objects": [{"name": "ball", "type": "sphere", "shader": "red", "transform": {"translate": [0, 1, 0]}},
              {"name": "ground", "type": "plane", "size": 10}]
})");
    // An edit of the scene's node list that has not been saved: "red" now takes its colour from a
    // new node, while the file still holds the plain colour.
    const Json nodes = Json::parse(R"([
        {"name": "red", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "cells"}}},
        {"name": "cells", "type": "qdCellNoise", "params": {"frequency": 6}}])");
    // The preview takes camera, lights, objects and options from shot.json and the node list from
    // the request.
    const uint64_t version = preview({{"client", "shot"}, {"scene", "shot.json"}, {"network", {{"nodes", nodes}}}});
    auto final = finalOf(version, "shot");
    ASSERT_TRUE(final);
    // The frame has the 40 by 30 pixels of the scene's own options, not the size the studio uses
    // for a network alone.
    EXPECT_EQ(final->get_header_value("X-Width"), "40");
    EXPECT_EQ(final->get_header_value("X-Height"), "30");

    // Opened only for its version, which the save below needs as its base because the file exists.
    auto opened = get("/api/file?path=shot.json");
    ASSERT_TRUE(opened);
    auto saved = post("/api/file", Json{{"path", "shot.json"}, {"network", {{"nodes", nodes}}},
                                        {"base", Json::parse(opened->body)["version"]}}.dump());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    const fs::path exr = base_ / "shot.exr";
    // Now that the file holds the same list, qdrender is run without any override, so size and
    // samples also come from the scene.
    const auto run = qdtest::runTool("qdrender", {"--quiet", "--output", exr.string(), (folder_ / "shot.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<float> ref;
    int w = 0, h = 0, nc = 0;
    readFloats(exr.string(), ref, w, h, nc);
    ASSERT_EQ(final->body.size(), ref.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(final->body.data(), ref.data(), final->body.size()), 0)
        << "the scene's final preview differs from qdrender's frame of the saved scene";
}

// Pages preview on their own: one page's edit neither cancels nor replaces
// another's.
TEST_F(StudioServer, EachPageHasAPreviewOfItsOwn) {
    const Json a = Json::parse(kFractal);
    const Json b = Json::parse(R"({"nodes": [{"name": "cells", "type": "qdCellNoise"}], "root": "cells"})");
    // Both previews are posted before either is waited for. If the pages shared one, the second
    // would cancel the first, and waiting for version va would time out.
    const uint64_t va = preview({{"client", "pageA"}, {"network", a}});
    const uint64_t vb = preview({{"client", "pageB"}, {"network", b}});
    // Versions are counted across pages, so the later request gets the higher number although the
    // pages are separate.
    EXPECT_GT(vb, va);
    auto fa = finalOf(va, "pageA");
    auto fb = finalOf(vb, "pageB");
    ASSERT_TRUE(fa && fb);
    EXPECT_NE(fa->body, fb->body);
    // The first id has characters that are not allowed and the second is too long at 65, so both
    // are malformed. The third is well formed but no page has posted a preview under it, hence 404
    // and not 400.
    const std::pair<std::string, int> ids[] = {{"bad id!", 400}, {std::string(65, 'x'), 400}, {"ok-id_9", 404}};
    for (const auto& [client, status] : ids) {
        // The id has to be percent-encoded, or the space in "bad id!" would break the request line
        // before the server could judge the id.
        auto r = get("/api/final?client=" + httplib::detail::encode_query_param(client));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << client;
    }
}

// A network alone can be shown on other shapes, in an environment image of
// the folder and through another view; exposure changes the frame's PNG,
// never its floats.
TEST_F(StudioServer, TheStageChangesShapeEnvironmentViewAndExposure) {
    // The stage takes its files from the served folder, so the mesh and the environment image are
    // copied there first.
    fs::copy_file(QD_SOURCE_DIR "/examples/scenes/lookdev/card.obj", folder_ / "card.obj");
    fs::copy_file(QD_SOURCE_DIR "/examples/scenes/lookdev/sky.exr", folder_ / "sky.exr");
    const Json network = Json::parse(kFractal);
    struct Frame {
        std::string floats, png;
    };
    // Takes the floats and the PNG of one stage. Waiting for the floats of version v comes first;
    // the PNG is then that of the same frame, since no other preview of this client is posted in
    // between.
    auto frame = [&](const Json& stage) {
        const uint64_t v = preview({{"client", "stage"}, {"network", network}, {"stage", stage}});
        auto floats = finalOf(v, "stage");
        auto png = get("/api/final?client=stage&format=png");
        return Frame{floats ? floats->body : "", png ? png->body : ""};
    };
    // An empty stage stands for the defaults, and the next line shows that naming the sphere gives
    // the same image. It is the reference for the rest.
    const Frame sphere = frame(Json::object());
    EXPECT_EQ(frame({{"shape", "sphere"}}).floats, sphere.floats);
    for (const Json& stage : {Json{{"shape", "card"}}, Json{{"shape", "cube"}}, Json{{"shape", "mesh"}, {"mesh", "card.obj"}},
                              Json{{"environment", "sky.exr"}}})
        EXPECT_NE(frame(stage).floats, sphere.floats) << stage;
    // View and exposure act when the floats are turned into display colours, so the floats must be
    // identical while the PNG differs.
    for (const Json& stage : {Json{{"view", "Raw"}}, Json{{"exposure", 1.5}}}) {
        const Frame f = frame(stage);
        EXPECT_EQ(f.floats, sphere.floats) << stage;
        EXPECT_NE(f.png, sphere.png) << stage;
    }
    // A bad or missing value is 400, a path out of the folder 403, a file that does not exist 404
    // and an unknown key 422. look.json and notes.txt exist in the folder, so they are refused for
    // their kind, not their place.
    const std::pair<Json, int> refused[] = {
        {{{"shape", "torus"}}, 400},          {{{"shape", "mesh"}}, 400},
        {{{"shape", "mesh"}, {"mesh", "../card.obj"}}, 403}, {{{"shape", "mesh"}, {"mesh", "look.json"}}, 400},
        {{{"environment", "notes.txt"}}, 400}, {{{"environment", "missing.hdr"}}, 404},
        {{{"exposure", "bright"}}, 400},      {{{"exposure", 1e9}}, 400},
        {{{"colour", "red"}}, 422},
    };
    for (const auto& [stage, status] : refused) {
        auto r = post("/api/preview", Json{{"network", network}, {"stage", stage}}.dump());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << stage << ": " << r->body;
    }
}

TEST(StudioPreview, TheStageReplacesTheObjectsThatShowTheRoot) {
    qdstudio::PreviewBase base;
    // "ball" and "box" use the shaders that carry the root, "lit" and an output of "swatch", and
    // so change shape; "floor" uses "ground" and must not. The box has no transform, which stands
    // for a place at the origin.
    base.scene = Json::parse(R"({
        "lights": [{"type": "point", "position": [1, 2, 3]}, {"type": "environment", "color": [0.3, 0.3, 0.3]}],
        "objects": [{"name": "ball", "type": "sphere", "shader": "lit", "transform": {"translate": [0, 1, 0]}},
                    {"name": "box", "type": "box", "shader": "swatch.r", "traceSets": ["hero"]},
                    {"name": "floor", "type": "plane", "shader": "ground"}]})");
    qdstudio::Stage stage;
    stage.shape = qdstudio::Stage::Shape::Mesh;
    stage.mesh = "/m/blob.obj";
    // The bounds are the minimum corner followed by the maximum. A height of 4 times 0.5 gives 2,
    // the height of a sphere of radius 1.
    stage.meshBounds = {-1.0f, 0.0f, -1.0f, 1.0f, 4.0f, 1.0f};  // 4 tall: scaled by 0.5, its centre to the object's place
    stage.environment = "/m/sky.hdr";
    stage.view = "Raw";
    const Json scene = qdstudio::staged(base, stage).scene;
    // The mesh's centre (0, 2, 0) becomes (0, 1, 0) when scaled. The ball stands at (0, 1, 0), so
    // the translation that puts the centre there is zero.
    EXPECT_EQ(scene["objects"][0], Json::parse(R"({"name": "ball", "shader": "lit", "type": "mesh", "file": "/m/blob.obj",
        "transform": {"scale": 0.5, "translate": [0.0, 0.0, 0.0]}})"));
    // The box's place is the origin, so the scaled centre at height 1 has to move down by 1.
    EXPECT_EQ(scene["objects"][1]["transform"], Json::parse(R"({"scale": 0.5, "translate": [0.0, -1.0, 0.0]})"));
    // Keys that have nothing to do with the shape survive the replacement.
    EXPECT_EQ(scene["objects"][1]["traceSets"], Json::parse(R"(["hero"])"));
    EXPECT_EQ(scene["objects"][2], base.scene["objects"][2]);
    // The image takes the place of the environment light's colour, and the light becomes visible
    // to the camera; the point light is left alone.
    EXPECT_EQ(scene["lights"], Json::parse(R"([{"type": "point", "position": [1, 2, 3]},
        {"type": "environment", "file": "/m/sky.hdr", "visibleToCamera": true}])"));
    EXPECT_EQ(scene["options"]["view"], "Raw");
    // The sphere is the scene's own.
    EXPECT_EQ(qdstudio::staged(base, qdstudio::Stage{}).scene, base.scene);
}

// Events of a hub, parsed: (type, data) in order.
std::vector<std::pair<std::string, Json>> parseEvents(const std::string& text) {
    std::vector<std::pair<std::string, Json>> out;
    std::istringstream in(text);
    std::string line, type;
    while (std::getline(in, line)) {
        // The type is remembered until the next "event: " line and is attached to each "data: "
        // line that follows. Blank lines, comments and other fields match neither prefix and are
        // skipped.
        if (line.rfind("event: ", 0) == 0) type = line.substr(7);
        else if (line.rfind("data: ", 0) == 0) out.emplace_back(type, Json::parse(line.substr(6)));
    }
    return out;
}

// What one network's preview did about thumbnails: the nodes whose
// thumbnail changed, and how many it rendered (the others it had).
struct Thumbnails {
    std::set<std::string> changed;
    // Remains -1 when no "thumbs" event came, so that a missing report is not mistaken for zero
    // thumbnails rendered.
    int rendered = -1;
    bool operator==(const Thumbnails&) const = default;
};
// Lets a failed comparison print the count and the node names instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Thumbnails& t) {
    os << "rendered " << t.rendered << ", changed";
    for (const std::string& n : t.changed) os << " " << n;
    return os;
}

Thumbnails thumbnailsOf(qdstudio::Preview& preview, qdstudio::EventHub& hub, const Json& network) {
    // Taken before submitting, so that events of earlier previews are passed over and none of this
    // one is missed, however quickly it starts.
    uint64_t seq = hub.next();
    const uint64_t version = preview.submit(network, false);
    Thumbnails out;
    std::string text;
    // 600 waits of up to 100 ms each allow about a minute.
    for (int tries = 0; tries < 600; ++tries) {
        hub.wait(seq, text, std::chrono::milliseconds(100));
        for (const auto& [type, data] : parseEvents(text))
            if (type == "frame" && data["version"] == version && data["final"] == true) {
                // Thumbnails are gathered once the final frame is there, from the text that
                // contains it, and filtered by version so that another preview's events do not
                // count.
                for (const auto& [t, d] : parseEvents(text)) {
                    if (t == "thumb" && d["version"] == version) out.changed.insert(d["node"].get<std::string>());
                    if (t == "thumbs" && d["version"] == version) out.rendered = d["rendered"];
                }
                return out;
            }
    }
    ADD_FAILURE() << "no final frame";
    return out;
}

TEST(StudioPreview, ThumbnailsAreRenderedAgainExactlyWhenTheNodeOrItsUpstreamChanges) {
    qdstudio::EventHub hub;
    const qdhost::Gallery gallery = qdhost::readGallery(QD_SOURCE_GALLERY);
    qdstudio::PreviewBase base{gallery.scene, gallery.file, 32, 32};
    qdstudio::PreviewOptions options;
    options.thumbnailSize = 16;
    qdstudio::Preview preview(qdtest::pluginRegistry(), base, gallery, hub, options);
    // "down" is linked to "up" and "alone" to nothing, so the three nodes show a change at the
    // node itself, a change from upstream, and no change.
    auto network = [](float frequency, int octaves) {
        return Json{{"nodes",
                     {{{"name", "up"}, {"type", "qdPattern"}, {"params", {{"frequency", frequency}}}},
                      {{"name", "down"}, {"type", "qdFractal"},
                       {"params", {{"octaves", octaves}, {"distortion", {{"link", "up.g"}}}}}},
                      {{"name", "alone"}, {"type", "qdCellNoise"}}}},
                    {"root", "down"}};
    };
    // The first network has nothing to reuse, so all three are rendered.
    EXPECT_EQ(thumbnailsOf(preview, hub, network(3, 4)), (Thumbnails{{"up", "down", "alone"}, 3}));
    // Only the octaves of "down" changed, from 4 to 5; its upstream node keeps its thumbnail.
    EXPECT_EQ(thumbnailsOf(preview, hub, network(3, 5)), (Thumbnails{{"down"}, 1}));
    // Changing the frequency of "up" also alters what "down" shows, so both are rendered again,
    // and still not "alone".
    EXPECT_EQ(thumbnailsOf(preview, hub, network(2, 5)), (Thumbnails{{"up", "down"}, 2}));
    // Back to the first network: its images are still at hand.
    EXPECT_EQ(thumbnailsOf(preview, hub, network(3, 4)), (Thumbnails{{"up", "down"}, 0}));
    // A new reader gets every current thumbnail.
    const std::string snapshot = preview.snapshot();
    // Includes "alone", whose thumbnail was sent only with the first network: a page that connects
    // later depends on the snapshot for it.
    for (const char* node : {"up", "down", "alone"})
        EXPECT_NE(snapshot.find(std::string("\"node\":\"") + node + "\""), std::string::npos) << node;
}

TEST(StudioPreview, ComposesTheNetworkIntoThePreviewScene) {
    qdstudio::PreviewBase base;
    base.label = "base.json";
    // "swatch" is used but not defined here: it is the name that stands for the network's root.
    // The scene refers to it once by an output, "swatch.r", and once as a whole, and it also
    // refers to its own nodes by link and by shader.
    base.scene = Json::parse(R"({
        "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "swatch.r"}}},
                  {"name": "ground", "type": "qdsLitSurface", "params": {"indirectColor": {"link": "lit"}}}],
        "objects": [{"name": "ball", "type": "sphere", "shader": "lit"},
                    {"name": "floor", "type": "plane", "shader": "ground"},
                    {"name": "box", "type": "box", "shader": "swatch"}]})");
    // Named like the scene's own "ground" on purpose, to force a clash.
    const Json nodes = Json::parse(R"([{"name": "ground", "type": "qdFractal"}])");

    // The root takes "swatch"'s place; a base node the network's name clashes with is renamed.
    const Json diffuse = qdstudio::composeScene(base, nodes, "ground", false, 40, 30, 1);
    // The network's nodes come first and keep their names, so errors and thumbnails can refer to
    // them as the page does.
    EXPECT_EQ(diffuse["nodes"][0], nodes[0]);
    // The output suffix is kept when the name is replaced: "swatch.r" becomes "ground.r".
    EXPECT_EQ(diffuse["nodes"][1]["params"]["diffuseColor"], Json({{"link", "ground.r"}}));
    EXPECT_EQ(diffuse["nodes"][2]["name"], "ground~preview");
    // The floor used the scene's own "ground" and so follows it to its new name, while the box on
    // the next line used "swatch" and gets the network's "ground". Mixing the two up would still
    // load, but show the wrong image.
    EXPECT_EQ(diffuse["objects"][1]["shader"], "ground~preview");
    EXPECT_EQ(diffuse["objects"][2]["shader"], "ground");
    EXPECT_EQ(diffuse["options"], Json({{"resolution", {40, 30}}, {"samples", 1}}));
    // Comparing keys does not prove that the result is a scene the host accepts, so it is loaded
    // as well.
    EXPECT_NO_THROW(qdhost::loadScene(diffuse, qdtest::pluginRegistry(), base.label));

    // The shader wiring: the root shades what "lit" shaded, and links to "lit" follow.
    const Json shader = qdstudio::composeScene(base, nodes, "ground", true, 8, 8);
    // Two nodes are left, the root and the renamed "ground": the root takes the place of "lit",
    // which is dropped.
    ASSERT_EQ(shader["nodes"].size(), 2u);
    EXPECT_EQ(shader["nodes"][1]["params"]["indirectColor"], Json({{"link", "ground"}}));
    EXPECT_EQ(shader["objects"][0]["shader"], "ground");
    // No sample count was passed this time, so the key is left out instead of being written with a
    // default.
    EXPECT_FALSE(shader["options"].contains("samples"));

    // No root: links to it are dropped and its objects get no shader.
    const Json none = qdstudio::composeScene(base, Json::array(), "", false, 8, 8);
    // The link is removed along with its key, so the parameter falls back to its default; a link
    // to a node that is not there would keep the scene from loading.
    EXPECT_FALSE(none["nodes"][0]["params"].contains("diffuseColor"));
    EXPECT_FALSE(none["objects"][2].contains("shader"));
    EXPECT_NO_THROW(qdhost::loadScene(none, qdtest::pluginRegistry(), base.label));

    // Takes away "lit", the node that the shader wiring needs to replace.
    base.scene["nodes"].erase(0);
    try {
        qdstudio::composeScene(base, nodes, "ground", true, 8, 8);
        ADD_FAILURE() << "no error";
    } catch (const qdhost::InputError& e) {
        // The message begins with the scene's label, so the user can tell that the scene is at
        // fault and not the network.
        EXPECT_STREQ(e.what(), "base.json: the shader wiring replaces the scene's node 'lit', which it lacks");
    }
}

TEST(StudioPreview, AnotherSceneSetsThePreviewSizeAndKeepsTheNameSwatchForTheRoot) {
    const fs::path dir = freshFolder("scene");
    const qdhost::Gallery gallery = qdhost::readGallery(QD_SOURCE_GALLERY);
    qdstudio::StudioConfig config;
    config.scene = (dir / "shot.json").string();
    // The scene links to "swatch" without defining it, which is how a preview scene marks the
    // place of the network's root.
    spit(config.scene, R"({"options": {"resolution": [48, 32]},
        "nodes": [{"name": "lit", "type": "qdsLitSurface", "params": {"diffuseColor": {"link": "swatch"}}}],
        "objects": [{"name": "ball", "type": "sphere", "shader": "lit"}]})");
    const qdstudio::PreviewBase base = qdstudio::previewBase(config, gallery);
    // The size comes from the scene's own resolution, here 48 by 32, and not from the
    // configuration.
    EXPECT_EQ(base.width, 48);
    EXPECT_EQ(base.height, 32);
    EXPECT_EQ(base.label, config.scene);
    const Json nodes = Json::parse(R"([{"name": "n", "type": "qdFractal"}])");
    EXPECT_NO_THROW(qdhost::loadScene(qdstudio::composeScene(base, nodes, "n", false, 48, 32), qdtest::pluginRegistry(),
                                      base.label));

    // Each row breaks one condition for joining a network: the name of the root must be free, the
    // nodes must be a list that others can be added to, and the resolution needs two numbers.
    const std::pair<const char*, std::string> bad[] = {
        {R"({"nodes": [{"name": "swatch", "type": "qdFractal"}]})",
         ": the node name 'swatch' is reserved for the network's root"},
        {R"({"nodes": "look.json"})", ": \"nodes\" must be an array here: the network joins them"},
        {R"({"options": {"resolution": [48]}})", ": options: \"resolution\" expects [width, height]"},
    };
    for (const auto& [text, message] : bad) {
        spit(config.scene, text);
        try {
            qdstudio::previewBase(config, gallery);
            // Reached only when nothing was thrown; the offending text names the row.
            ADD_FAILURE() << text;
        } catch (const qdhost::InputError& e) {
            // The label is the path as configured, so the expected message is that path followed
            // by the row's text.
            EXPECT_EQ(e.what(), config.scene + message);
        }
    }
    // This test does not use the fixture, so it removes its folder itself.
    fs::remove_all(dir);
}

TEST(StudioErrors, PlacesMessagesOnTheNodeAndParameterTheyName) {
    struct Case {
        const char* message;
        const char* node;
        const char* param;
    };
    // The messages quote more than nodes and parameters: a node type 'qdX', a value 'x' and an
    // attribute 'foo' must not be taken for either. In "input 'gain' of 'fr'" the parameter comes
    // before the node, and a name may contain a space. A syntax error has a line and column but no
    // node, so both stay empty.
    const Case cases[] = {
        {"look.json: node 'a b', parameter 'octaves': expects an integer", "a b", "octaves"},
        {"network: node 'n': unknown node type 'qdX'", "n", ""},
        {"look.mtlx:4: input 'gain' of 'fr': value 'x': expects a float", "fr", "gain"},
        {"look.mtlx:2: <qdFractal> 'fr': unsupported attribute 'foo'", "fr", ""},
        {"look.json:3:5: syntax error", "", ""},
    };
    for (const Case& c : cases) {
        const qdstudio::ErrorPlace place = qdstudio::placeOf(c.message);
        EXPECT_EQ(place.node, c.node) << c.message;
        EXPECT_EQ(place.param, c.param) << c.message;
    }
}

TEST(RenderCancel, ASetFlagStopsTheRenderBeforeItsFirstTileAndAClearOneChangesNothing) {
    // The grey background makes an image that was really rendered differ from the zeros expected
    // after a cancelled one.
    const Json doc = Json::parse(R"({"options": {"resolution": [40, 24], "samples": 1},
        "objects": [{"name": "ball", "type": "sphere"}], "background": [0.5, 0.5, 0.5]})");
    const auto scene = qdhost::loadScene(doc, qdtest::pluginRegistry(), "cancel.json");
    const qdhost::Image plain = qdhost::render(*scene, {});
    std::atomic<bool> flag{false};
    qdhost::RenderSettings settings;
    // The settings hold a pointer, so raising the flag later is seen without setting it again, and
    // the flag must outlive the renders that use it.
    settings.cancel = &flag;
    // Exact equality: merely watching the flag must not alter a pixel.
    EXPECT_EQ(qdhost::render(*scene, settings).pixels, plain.pixels);
    flag = true;
    settings.progress = true;  // the progress reporter ends too
    const qdhost::Image cancelled = qdhost::render(*scene, settings);
    // A cancelled render still returns an image of full size, and since no tile was started each
    // value in it is zero.
    EXPECT_EQ(cancelled.pixels, std::vector<float>(plain.pixels.size(), 0.0f));
}

}  // namespace
