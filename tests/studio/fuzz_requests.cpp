// libFuzzer target over the studio's requests: the first byte picks what is
// sent (an API call with the rest as its JSON body or its query, or the rest
// as headers after a request line), through the server's own connection
// handling on one end of a socket pair. Every input gets an answer or a
// closed connection, and the preview it starts ends; nothing may crash,
// hang or leak, and no answer may be a 500 or carry text that is not UTF-8.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "qdstudio_server.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;

struct Served {
    fs::path folder;
    std::unique_ptr<qdstudio::Studio> studio;
    std::string host;

    Served() {
        char pattern[] = "/tmp/qdfuzz-studio-XXXXXX";
        folder = mkdtemp(pattern);
        std::ofstream(folder / "look.json") << R"({"nodes": [{"name": "n", "type": "qdFractal"}], "root": "n"})";
        qdstudio::StudioConfig config;
        config.folder = folder.string();
        config.port = 0;
        config.page = QD_STUDIO_PAGE_DIR;
        config.gallery = QD_SOURCE_GALLERY;
        config.size = 16;
        config.maxRequest = 64 * 1024;
        config.preview.threads = 1;
        config.preview.thumbnailSize = 8;
        studio = std::make_unique<qdstudio::Studio>(qdtest::pluginRegistry(), config);
        host = "127.0.0.1:" + std::to_string(studio->bind());
    }
    ~Served() {
        studio.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Served& served() {
    static Served s;
    return s;
}

const char* const kPosts[] = {"/api/preview", "/api/file"};
const char* const kGets[] = {"/api/file?path=", "/api/image/", "/api/final?format=", "/api/info?", "/api/files?"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Served& s = served();
    if (size == 0) return 0;
    const unsigned pick = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string request;
    const std::string host = "Host: " + s.host + "\r\n";
    if (pick < 128) {
        request = std::string("POST ") + kPosts[pick % 2] + " HTTP/1.1\r\n" + host +
                  "Content-Type: application/json\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" +
                  rest;
    } else if (pick < 224) {
        std::string query;
        for (const char c : rest.substr(0, 512)) {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", static_cast<unsigned char>(c));
            query += esc;
        }
        request = std::string("GET ") + kGets[pick % 5] + query + " HTTP/1.1\r\n" + host + "\r\n";
    } else {
        request = "GET /api/info HTTP/1.1\r\n" + host + rest;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    // The client's end: the request sent, then its half closed; the answer
    // read on a thread of its own while the server writes it.
    std::string answer;
    std::thread client([&] {
        for (size_t at = 0; at < request.size();) {
            const ssize_t n = send(pair[0], request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        shutdown(pair[0], SHUT_WR);
        char buf[65536];
        for (ssize_t n; (n = recv(pair[0], buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    });
    s.studio->serve(pair[1]);
    client.join();
    close(pair[0]);
    if (answer.rfind("HTTP/1.1 5", 0) == 0 && answer.rfind("HTTP/1.1 503", 0) != 0) {
        std::fprintf(stderr, "a server error: %s\n", answer.substr(0, 300).c_str());
        std::abort();
    }
    if (qdhost::firstInvalidUtf8(answer.substr(0, answer.find("\r\n\r\n"))) != std::string::npos ||
        (answer.find("application/json") != std::string::npos &&
         qdhost::firstInvalidUtf8(answer.substr(answer.find("\r\n\r\n"))) != std::string::npos)) {
        std::fprintf(stderr, "an answer that is not UTF-8\n");
        std::abort();
    }
    // The preview the input started finishes within the input: its
    // render's memory is not taken for a leak, and a render that never ends
    // is this input's timeout.
    while (!s.studio->preview().idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Files the input saved go, but the one to open.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.folder, ec))
        if (e.path().filename() != "look.json") fs::remove_all(e.path(), ec);
    return 0;
}
