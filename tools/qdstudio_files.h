// qdstudio's files: paths confined to one folder, networks opened and saved
// as our JSON or MaterialX, and the node and parameter a message names.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/json_input.h"
#include "host/registry.h"

namespace qdstudio {

using qdhost::Json;

// A refused request: the HTTP status and a one-line message, and further
// keys of the reply.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
    Json body = Json::object();
};

// The folder qdstudio reads and writes in. Paths are relative to it; a path
// that leaves it, lexically ('..', absolute) or through a symbolic link,
// is refused with 403, a malformed one or a file kind other than .json and
// .mtlx with 400, a missing file with 404.
class Folder {
public:
    // Throws qdhost::InputError when `root` is not a folder.
    explicit Folder(const std::string& root);

    const std::filesystem::path& root() const { return root_; }

    // An existing network file inside the folder.
    std::filesystem::path forReading(const std::string& relative) const;
    // An existing file of one of `kinds` (extensions: ".obj") inside the folder.
    std::filesystem::path forAsset(const std::string& relative, const std::vector<std::string>& kinds) const;
    // A network file to create or replace: its folder exists inside the
    // folder, and the file, when it exists, is a regular file inside it.
    std::filesystem::path forWriting(const std::string& relative) const;

    // The relative paths of the files below the folder (at most `limit`,
    // sorted; links that lead outside are left out), network files only
    // or every regular file.
    std::vector<std::string> list(bool networksOnly, size_t limit = 2000) const;

private:
    std::filesystem::path checked(const std::string& relative, const std::vector<std::string>& kinds) const;
    bool inside(const std::filesystem::path& canonical) const;
    std::filesystem::path root_;  // canonical
};

// The node and parameter a tool message names ("node 'a', parameter 'b'",
// or MaterialX's "input 'b' of 'a'" and "<type> 'a'"); empty when it names
// none.
struct ErrorPlace {
    std::string node, param;
};
ErrorPlace placeOf(const std::string& message);
// {"error": message, "node": ..., "param": ...}, the keys present when known.
Json errorJson(const std::string& message);

// A network file as our JSON network ({"nodes", "root"}), checked by loading
// it as the tools would (under `evaluationLimit`); `label` names the file in
// messages (InputError).
Json openNetwork(const std::filesystem::path& path, const std::string& label, const qdhost::Registry& registry,
                 uint64_t evaluationLimit = qdhost::kDefaultEvaluationLimit);

// Checks `network` as qdshade would load it, then writes it as JSON or
// MaterialX by the extension of `path` (replacing the file only once the
// whole text is written). InputError names `label`, node and parameter.
void saveNetwork(const Json& network, const std::filesystem::path& path, const std::string& label,
                 const qdhost::Registry& registry, uint64_t evaluationLimit = qdhost::kDefaultEvaluationLimit);

// A file's bytes (InputError naming `label`), and a file's whole new text,
// written so that a failure leaves the old file.
std::string readFileText(const std::filesystem::path& path, const std::string& label);
void writeFileText(const std::filesystem::path& path, const std::string& text, const std::string& label);

// The text saveNetwork writes, without writing it.
std::string networkText(const Json& network, const std::string& extension, const std::string& graphName,
                        const std::string& label, const qdhost::Registry& registry,
                        uint64_t evaluationLimit = qdhost::kDefaultEvaluationLimit);

}  // namespace qdstudio
