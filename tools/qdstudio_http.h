// qdstudio's HTTP connections: cpp-httplib's server, with each request's
// head (request line and headers) read here first, within limits that the
// library has only as compile-time settings of its own build: the head's
// size and its number of header lines (any more is 431 and the connection
// closed, before the library parses a line of it). One request per
// connection; a long-lived response (an event stream) sees its peer go.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qdstudio {

struct ConnectionLimits {
    size_t headBytes = 32 * 1024;  // request line, headers and the blank line
    size_t headerLines = 100;
    int headSeconds = 10;          // to send the whole head
    int ioSeconds = 5;             // for each later read or write
    // Paths (exact) whose responses last: while they are written, the stream
    // reports itself unwritable once the peer has closed the connection.
    std::vector<std::string> lastingPaths;
};

// Where a request head ends in `text` (just past its blank line), or 0 when
// it has not ended yet. Lines end in "\n" or "\r\n".
size_t headEnd(const std::string& text);
// The header lines of a head (the request line and the blank line are not
// counted).
size_t headerLines(const std::string& head);

class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(ConnectionLimits limits) : limits_(std::move(limits)) {}

    // Answers the request on a connected socket and closes it, as every
    // accepted connection is answered (the fuzzer hands it one end of a
    // socket pair).
    void serve(socket_t sock) { process_and_close_socket(sock); }

private:
    bool process_and_close_socket(socket_t sock) override;
    const ConnectionLimits limits_;
};

}  // namespace qdstudio
