#include "qdstudio_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace qdstudio {

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `ms` for `events` on the socket; false on a timeout or error.
bool waitFor(int sock, short events, int ms) {
    pollfd p{sock, events, 0};
    for (;;) {
        const int r = poll(&p, 1, std::max(ms, 0));
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & events) != 0;
    }
}

void address(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if ((peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len)
              : getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len)) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// A connection whose first bytes (the head and whatever followed it) were
// read already: they are read again first, then the socket.
class HeadFirstStream final : public httplib::Stream {
public:
    HeadFirstStream(int sock, std::string start, int ioSeconds, bool lasting)
        : sock_(sock), start_(std::move(start)), ioMs_(ioSeconds * 1000), lasting_(lasting) {}

    bool is_readable() const override { return at_ < start_.size() || waitFor(sock_, POLLIN, ioMs_); }
    bool is_writable() const override { return waitFor(sock_, POLLOUT, ioMs_) && (!lasting_ || peerThere()); }

    ssize_t read(char* ptr, size_t size) override {
        if (at_ < start_.size()) {
            const size_t n = std::min(size, start_.size() - at_);
            std::copy_n(start_.data() + at_, n, ptr);
            at_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!waitFor(sock_, POLLIN, ioMs_)) return -1;
        for (;;) {
            const ssize_t n = recv(sock_, ptr, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!waitFor(sock_, POLLOUT, ioMs_)) return -1;
        for (;;) {
            const ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // False once the peer has closed its side: a lasting response's page
    // has gone (it sends nothing after its request).
    bool peerThere() const {
        char c;
        const ssize_t n = recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

    int sock_;
    std::string start_;
    size_t at_ = 0;
    int ioMs_;
    bool lasting_;
};

enum class Head { Complete, TooManyLines, TooLarge, Unfinished };

// Reads until the head has ended, within the limits; `text` holds what was
// read and `end` where the head ends in it.
Head readHead(int sock, const ConnectionLimits& limits, std::string& text, size_t& end) {
    const auto deadline = Clock::now() + std::chrono::seconds(limits.headSeconds);
    char chunk[4096];
    for (;;) {
        end = headEnd(text);
        const std::string head = end ? text.substr(0, end) : text;
        // A line not yet ended counts as the one being sent.
        const size_t lines = headerLines(head) + (end || head.empty() || head.back() == '\n' ? 0 : 1);
        if (lines > limits.headerLines) return Head::TooManyLines;
        if (head.size() > limits.headBytes) return Head::TooLarge;
        if (end) return Head::Complete;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !waitFor(sock, POLLIN, static_cast<int>(left))) return Head::Unfinished;
        const ssize_t n = recv(sock, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Head::Unfinished;
        text.append(chunk, static_cast<size_t>(n));
    }
}

void refuseHead(int sock, const std::string& why, int ioSeconds) {
    const std::string body = "{\"error\": \"" + why + "\"}\n";
    const std::string reply = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                              "Content-Type: application/json\r\n"
                              "X-Content-Type-Options: nosniff\r\n"
                              "Connection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    HeadFirstStream out(sock, "", ioSeconds, false);
    for (size_t at = 0; at < reply.size();) {
        const ssize_t n = out.write(reply.data() + at, reply.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
    // Closed with unread input, the connection would be reset, and the
    // client could lose the reply: what it is still sending is read for a
    // while (at most 4 MiB, half a second of it) first.
    shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    char chunk[4096];
    for (size_t drained = 0; drained < (4u << 20);) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || !waitFor(sock, POLLIN, static_cast<int>(left))) return;
        const ssize_t n = recv(sock, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        drained += static_cast<size_t>(n);
    }
}

// The path of the request line "METHOD PATH[?query] VERSION".
std::string requestPath(const std::string& head) {
    const size_t a = head.find(' ');
    if (a == std::string::npos) return "";
    const size_t b = head.find_first_of(" ?\r\n", a + 1);
    return head.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

}  // namespace

size_t headEnd(const std::string& text) {
    for (size_t k = text.find('\n'); k != std::string::npos; k = text.find('\n', k + 1)) {
        if (k + 1 < text.size() && text[k + 1] == '\n') return k + 2;
        if (k + 2 < text.size() && text[k + 1] == '\r' && text[k + 2] == '\n') return k + 3;
    }
    return 0;
}

size_t headerLines(const std::string& head) {
    const size_t newlines = static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    // The request line's end, and the blank line once the head is complete.
    const size_t others = headEnd(head) ? 2 : 1;
    return newlines > others ? newlines - others : 0;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    std::string text;
    size_t end = 0;
    switch (readHead(sock, limits_, text, end)) {
    case Head::Complete: {
        const std::string path = requestPath(text.substr(0, end));
        const bool lasting =
            std::find(limits_.lastingPaths.begin(), limits_.lastingPaths.end(), path) != limits_.lastingPaths.end();
        HeadFirstStream stream(sock, std::move(text), limits_.ioSeconds, lasting);
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        break;
    }
    case Head::TooManyLines:
        refuseHead(sock, "more than " + std::to_string(limits_.headerLines) + " header lines", limits_.ioSeconds);
        break;
    case Head::TooLarge:
        refuseHead(sock, "request headers over " + std::to_string(limits_.headBytes) + " bytes", limits_.ioSeconds);
        break;
    case Head::Unfinished: break;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
}

}  // namespace qdstudio
