// qdstudio under hostile and heavy use: request heads beyond the limits,
// and a network that is slow (yet within the evaluation limit) stopped by
// an edit, by its page going away and by SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qdstudio_http.h"
#include "qdstudio_server.h"
#include "testing.h"

namespace fs = std::filesystem;
using qdhost::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the system time during a test can't distort a measured
// span. The result keeps fractions of a millisecond.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A diamond of qdLayerFloat nodes 18 levels deep, each layer reading the
// one below twice: 2^19 - 1 evaluations a sample, just within the limit,
// some ten milliseconds a sample and minutes a frame.
std::string level(int k) {
    std::string name = "d";  // by +=: GCC 12 warns, wrongly, of "d" + std::to_string(k)
    name += std::to_string(k);
    return name;
}

// With E(0) = 1 and E(k) = 1 + 2·E(k-1), the root d18 comes to 524287 evaluations a sample. One
// more level would give 1048575 and be refused for passing 1000000, so the depth can't grow
// without losing the preview these tests rely on.
Json slowNetwork() {
    Json nodes = Json::array();
    nodes.push_back({{"name", "d0"}, {"type", "qdFractal"}});
    for (int k = 1; k <= 18; ++k) {
        // Only d1 reads the qdFractal node, and it links to that node's r output. Every higher
        // level links to the whole output of the layer below by its plain name.
        const std::string below = k == 1 ? "d0.r" : level(k - 1);
        nodes.push_back({{"name", level(k)},
                         {"type", "qdLayerFloat"},
                         {"params", {{"layer1", {{"link", below}}}, {"layer1a", 1.0},
                                     {"layer2", {{"link", below}}}, {"layer2a", 0.5}}}});
    }
    return {{"nodes", nodes}, {"root", "d18"}};
}

// A single node with a constant input, so its frame comes quickly. Tests use it as the edit that
// replaces slow work and as the content of a file.
const char* kQuick = R"({"nodes": [{"name": "grey", "type": "qdRemapFloat", "params": {"input": 0.5}}], "root": "grey"})";

// Returns a connected loopback socket that the caller must close, or -1 after recording a failure.
// ADD_FAILURE is used because gtest's ASSERT macros can't be used in a function that returns a
// value, so callers check the descriptor themselves.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// What the server sends until it closes the connection or `seconds` pass.
std::string readReply(int fd, int seconds = 20) {
    std::string reply;
    char buf[4096];
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        // Waiting in slices of 100 ms brings the loop back to its deadline even when the server
        // stays silent. A plain recv would block for as long as the connection stayed open and
        // quiet.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Zero means that the server closed the connection and a negative value that it failed,
        // for instance by a reset. Either way the bytes read so far are returned, so a reply can
        // be partial or empty.
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    return reply;
}

// Resident memory of this very process. The fixture runs the studio on a thread of the test, so
// the server's memory is included. Dropping the six characters of "VmRSS:" leaves padding, which
// stol skips, and a number, after which it stops at the unit.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A diamond of `levels` qdLayerFloat levels over a constant: 2^(levels+1) - 1
// evaluations a sample.
Json diamond(int levels) {
    // For 40 levels this is 2^41 - 1 = 2199023255551 evaluations a sample from only 41 nodes, so
    // the JSON stays small while the work explodes.
    Json nodes = Json::array();
    nodes.push_back({{"name", "d0"}, {"type", "qdRemapFloat"}});
    for (int k = 1; k <= levels; ++k)
        nodes.push_back({{"name", level(k)},
                         {"type", "qdLayerFloat"},
                         {"params", {{"layer1", {{"link", level(k - 1)}}}, {"layer2", {{"link", level(k - 1)}}}}}});
    return {{"nodes", nodes}, {"root", level(levels)}};
}

// Runs a real studio inside the test process, on its own thread and a port of its own. Tests drive
// it over HTTP and can also read its preview state directly through studio_.
class StudioLimits : public ::testing::Test {
protected:
    // The limit on node evaluations the studio is started with (0: its default).
    virtual uint64_t evaluationLimit() const { return 0; }
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // Removing the folder first clears what an earlier process with the same id may have left.
        folder_ = fs::path(::testing::TempDir()) / ("qdstudio-limits-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        qdstudio::StudioConfig config;
        config.folder = folder_.string();
        config.port = 0;
        config.page = QD_STUDIO_PAGE_DIR;
        config.gallery = QD_SOURCE_GALLERY;
        config.preview.threads = 2;
        // The virtual call takes effect because SetUp runs on the finished object. From the
        // fixture's constructor it would reach the base version and a subclass's limit would be
        // ignored.
        config.preview.evaluationLimit = evaluationLimit();
        studio_ = std::make_unique<qdstudio::Studio>(qdtest::pluginRegistry(), config);
        // Port 0 in the config leaves the choice to the system, and bind returns the port that was
        // chosen. It has to come before the thread and the client, since the client and the raw
        // sockets need the number.
        port_ = studio_->bind();
        thread_ = std::thread([this] { studio_->run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(60, 0);
    }
    void TearDown() override {
        const auto stop = Clock::now();
        // The order matters: stop makes run return, join waits for that, and only then may the
        // studio be destroyed, because the thread uses it through studio_. The time limit covers
        // all three steps, including the end of a render still under way.
        studio_->stop();
        thread_.join();
        studio_.reset();  // the preview's worker ends with it, whatever it renders
        EXPECT_LT(msSince(stop), 2000.0) << "the studio took this long to stop";
        fs::remove_all(folder_);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Posts a network, given as JSON text and pasted in unquoted, and returns the version the
    // studio assigned to it. A failed post is recorded and gives 0.
    uint64_t preview(const std::string& network) {
        auto r = client_->Post("/api/preview", R"({"network": )" + network + "}", "application/json");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r && r->status == 200 ? Json::parse(r->body)["version"].get<uint64_t>() : 0;
    }

    // Waits up to `ms` for `done`; false when it never held.
    static bool within(double ms, const std::function<bool()>& done) {
        // The condition is tried every 2 ms and once more after the deadline, so a thread that was
        // descheduled for long doesn't report a miss when the condition has come to hold
        // meanwhile.
        const auto start = Clock::now();
        while (msSince(start) < ms) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    // Starts the slow network and waits until its first frame is rendering.
    void startSlowPreview() {
        preview(slowNetwork().dump());
        ASSERT_TRUE(within(10000, [&] { return studio_->preview().busy(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside its first tiles
        // Still busy after the pause shows that the work is really long. With a network that
        // finishes in the meantime, a later "it stopped" would prove nothing about stopping.
        ASSERT_TRUE(studio_->preview().busy());
    }

    fs::path folder_;
    std::unique_ptr<qdstudio::Studio> studio_;
    std::thread thread_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

TEST(StudioHttp, RequestHeadsEndAtTheirBlankLineAndCountTheirHeaderLines) {
    struct Case {
        std::string text;
        size_t end, lines;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27, 1},
        {"GET / HTTP/1.1\nHost: a\nX: b\n\n", 29, 2},
        {"GET / HTTP/1.1\r\n\r\n", 18, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 0, 1},  // not ended: its lines so far
        {"GET / HTTP/1.1\r\nHost: a\r\nX: b", 0, 1},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qdstudio::headEnd(c.text), c.end) << c.text;
        EXPECT_EQ(qdstudio::headerLines(c.end ? c.text.substr(0, c.end) : c.text), c.lines) << c.text;
    }
}

TEST_F(StudioLimits, RequestHeadsOverTheLimitsGet431AndTheServerGoesOn) {
    auto request = [&](const std::string& headers) {
        return "GET /api/info HTTP/1.1\r\nHost: " + host() + "\r\n" + headers + "\r\n";
    };
    // The Host line counts too: 99 lines plus Host make 100 and pass, 100 plus Host make 101 and
    // don't. The wide head has just 6 header lines, but 5 × 7010 = 35050 bytes, so its size alone
    // must cause the refusal.
    std::string many, fewer, wide;
    for (int k = 0; k < 100; ++k) many += "X-Many: " + std::to_string(k) + "\r\n";
    for (int k = 0; k < 99; ++k) fewer += "X-Many: " + std::to_string(k) + "\r\n";
    for (int k = 0; k < 5; ++k) wide += "X-Wide: " + std::string(7000, 'w') + "\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::string status;
    };
    const Case cases[] = {
        {"100 header lines (with Host)", request(fewer), "HTTP/1.1 200"},
        {"101 header lines", request(many), "HTTP/1.1 431"},
        {"35 KB of headers", request(wide), "HTTP/1.1 431"},
    };
    for (const Case& c : cases) {
        const int fd = connectTo(port_);
        ASSERT_GE(fd, 0);
        // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
        // return. Without it SIGPIPE would end the whole test process.
        ASSERT_EQ(send(fd, c.text.data(), c.text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.text.size()));
        const std::string reply = readReply(fd);
        close(fd);
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.what << ": " << reply.substr(0, 200);
    }
}

TEST_F(StudioLimits, ThreeMillionHeadersAreRefusedWithoutHoldingMemory) {
    const long before = residentKiB();
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    const std::string start = "GET /api/info HTTP/1.1\r\nHost: " + host() + "\r\n";
    std::string block;
    for (int k = 0; k < 10000; ++k) block += "X-A: b\r\n";
    std::atomic<bool> sent{false};
    // Sending needs its own thread so that the reply can be read meanwhile. On one thread, send
    // could block on a full buffer or miss the refusal that arrives before the last block.
    std::thread sender([&] {
        // 300 blocks of 10,000 headers, as fast as the server takes them,
        // until it closes the connection.
        bool ok = send(fd, start.data(), start.size(), MSG_NOSIGNAL) > 0;
        for (int b = 0; ok && b < 300; ++b)
            for (size_t at = 0; ok && at < block.size();) {
                const ssize_t n = send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
                ok = n > 0;
                at += ok ? static_cast<size_t>(n) : 0;
            }
        sent = true;
    });
    const std::string reply = readReply(fd);
    // Shutting down wakes a sender still blocked in send. The descriptor is closed only after the
    // join, since its number could otherwise be reused while the sender still writes to it.
    shutdown(fd, SHUT_RDWR);
    sender.join();
    close(fd);
    // The reply is the refusal, unless the connection's reset lost it.
    if (!reply.empty()) {
        EXPECT_EQ(reply.rfind("HTTP/1.1 431", 0), 0u) << reply.substr(0, 200);
    }
    // A block is 80,000 bytes, so 300 of them are 24,000,000 bytes or about 23,400 KiB. Keeping
    // just the raw text of the full request would already exceed the 20,480 KiB allowed here.
    EXPECT_LT(residentKiB() - before, 20 * 1024) << "KiB held after the request";
    auto r = client_->Get("/api/info");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(StudioLimits, AnEditStopsASlowPreviewAtOnce) {
    startSlowPreview();
    const auto edit = Clock::now();
    const uint64_t quick = preview(kQuick);
    // The trailing comma makes the match exact: without it version 2 would also be found in
    // version 21.
    const std::string frame = "\"version\":" + std::to_string(quick) + ",";
    EXPECT_TRUE(within(2000, [&] { return studio_->preview().snapshot().find(frame) != std::string::npos; }))
        << "no frame of the edit";
    std::printf("the edit's first frame %.0f ms after it\n", msSince(edit));
}

TEST_F(StudioLimits, APageGoingAwayStopsItsPreview) {
    // A page reads the events; its slow preview runs while it is there.
    const int page = connectTo(port_);
    ASSERT_GE(page, 0);
    const std::string get = "GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\nAccept: text/event-stream\r\n\r\n";
    ASSERT_GT(send(page, get.data(), get.size(), MSG_NOSIGNAL), 0);
    char buf[256];
    // Waiting for the first bytes makes sure that the event stream is being served before the
    // preview starts, so the later close is a page leaving and not one that never arrived.
    ASSERT_GT(recv(page, buf, sizeof buf, 0), 0);
    startSlowPreview();
    const auto gone = Clock::now();
    close(page);
    EXPECT_TRUE(within(2000, [&] { return !studio_->preview().busy(); })) << "still rendering for nobody";
    std::printf("stopped %.0f ms after the page went\n", msSince(gone));
    // A page coming back sees the work start again.
    const int again = connectTo(port_);
    ASSERT_GE(again, 0);
    ASSERT_GT(send(again, get.data(), get.size(), MSG_NOSIGNAL), 0);
    EXPECT_TRUE(within(5000, [&] { return studio_->preview().busy(); }));
    close(again);
}

TEST_F(StudioLimits, ARunawayNetworkIsRefusedAsTheToolsRefuseIt) {
    // The error names d19, not the root d40: d18 needs 524287 evaluations and d19, with 1048575,
    // is the first level over the limit.
    const std::string network = diamond(40).dump();
    for (const std::string& request : {R"({"network": )" + network + "}",
                                       R"({"path": "runaway.json", "network": )" + network + "}"}) {
        const bool save = request.find("\"path\"") != std::string::npos;
        auto r = client_->Post(save ? "/api/file" : "/api/preview", request, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 422) << r->body;
        const Json body = Json::parse(r->body);
        // Comparing the position with the prefix length checks that the message follows straight
        // after "network: " (9) or "runaway.json: " (14). A missing message gives npos and fails
        // as well.
        EXPECT_EQ(body["error"].get<std::string>().find("node 'd19': one sample of it runs 1048575 node evaluations, "
                                                        "over the limit of 1000000;"),
                  std::string(save ? "runaway.json: " : "network: ").size())
            << body;
        EXPECT_EQ(body.value("node", ""), "d19");
    }
    // The refusal must come before anything is written, so a rejected save leaves no file behind.
    EXPECT_FALSE(fs::exists(folder_ / "runaway.json"));
}

TEST_F(StudioLimits, TextThatIsNotUtf8GetsA400NamingWhere) {
    std::ofstream(folder_ / "caf\xe9.json") << kQuick;  // a file name no JSON can hold
    struct Case {
        const char* what;
        std::string method, path, body;
        int status;
        std::string error;  // its start
    };
    // The columns follow from UTF-8. 0xE9 at column 37 opens a multi-byte sequence, so the error
    // falls on the quote after it, column 38. 0xFF can't start any sequence and fails at its own
    // column, 11. An escaped control character is valid JSON, so it passes the parser and is
    // refused by the network's checks with 422.
    const Case cases[] = {
        {"a body that is not UTF-8", "POST", "/api/preview", "{\"network\": {\"nodes\": [{\"name\": \"caf\xe9\"}]}}", 400,
         "the request body: parse error at line 1, column 38: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte; last read: '\"caf\\xe9"},
        {"a saved path that is not UTF-8", "POST", "/api/file", "{\"path\": \"\xff.json\", \"network\": {}}", 400,
         "the request body: parse error at line 1, column 11"},
        {"an asked path that is not UTF-8", "GET", "/api/file?path=caf%E9.json", "", 400,
         "'caf\\xe9.json': the file name is not UTF-8"},
        {"escapes in a name", "POST", "/api/preview",
         R"({"network": {"nodes": [{"name": "\u001b[2J", "type": "qdRemapFloat"}]}})", 422,
         "network: nodes[0]: the node name '\\x1b[2J' contains a control character"},
        {"the listing", "GET", "/api/files", "", 200, ""},
    };
    for (const Case& c : cases) {
        auto r = c.method == "GET" ? client_->Get(c.path.c_str())
                                   : client_->Post(c.path.c_str(), c.body, "application/json");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        // Replies must be valid UTF-8 even when they report bad bytes. For the listing this is the
        // main check, as the folder holds a file whose name isn't UTF-8.
        EXPECT_EQ(qdhost::firstInvalidUtf8(r->body), std::string::npos) << c.what;
        const Json body = Json::parse(r->body);
        if (!c.error.empty()) {
            EXPECT_EQ(body.value("error", "").rfind(c.error, 0), 0u) << c.what << ": " << body;
        }
    }
}

class StudioRaisedLimit : public StudioLimits {
protected:
    // Above the 2199023255551 evaluations a sample of a 40-level diamond, which the default limit
    // refuses.
    uint64_t evaluationLimit() const override { return 10000000000000; }
};

// The network is saved and not previewed, so only the limit check is exercised and nothing has to
// render it.
TEST_F(StudioRaisedLimit, TakesWhatItsLimitAllows) {
    auto r = client_->Post("/api/file", R"({"path": "deep.json", "network": )" + diamond(40).dump() + "}",
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

TEST(StudioProcess, SigtermEndsItWhileASlowPreviewRenders) {
    const fs::path folder = fs::path(::testing::TempDir()) / ("qdstudio-sigterm-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string out = (folder / "stdout").string();
    qdtest::ToolOptions options;
    options.stdoutFile = out;
    Clock::time_point signalled{};
    bool rendering = false;
    // Runs while the tool is alive and needs to end it. The signal is sent even when no port was
    // found or the post failed; rendering then stays false and the test fails instead of waiting
    // on the tool.
    options.whileRunning = [&](pid_t pid) {
        // "qdstudio: serving FOLDER on http://127.0.0.1:PORT/"
        const std::string url = "http://127.0.0.1:";
        int port = 0;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < until && port == 0) {
            const std::string text = qdtest::readFile(out);
            // The slash after the port must be there before the number is read. The file may be
            // read while the line is half written, and "1234" of "12345/" would be taken for a
            // port.
            const size_t at = text.find(url);
            if (at != std::string::npos && text.find('/', at + url.size()) != std::string::npos)
                port = std::atoi(text.c_str() + at + url.size());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (port > 0) {
            httplib::Client client("127.0.0.1", port);
            auto r = client.Post("/api/preview", Json{{"network", slowNetwork()}}.dump(), "application/json");
            rendering = r && r->status == 200;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        signalled = Clock::now();
        kill(pid, SIGTERM);
    };
    const auto run = qdtest::runTool("qdstudio", {"--port", "0", "--size", "64", folder.string()}, "", options);
    // Taken once runTool has returned, so it spans the signal, the stopping of the render and the
    // end of the process.
    const double ms = msSince(signalled);
    EXPECT_TRUE(rendering);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(ms, 2000.0);
    std::printf("qdstudio ended %.0f ms after SIGTERM\n", ms);
    fs::remove_all(folder);
}

}  // namespace
