// The documents qdstudio edits: network files and scenes, each file known
// by a version (the hash and size of its bytes), and a scene's node list
// replaced in its text with every other byte kept as written.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/registry.h"
#include "toolkit/json_input.h"

namespace qdstudio {

using qdhost::Json;

// The version of a file with these bytes: the same bytes, the same version.
std::string versionOf(const std::string& bytes);

// Versions of files by path, read again only when a file's size, time or
// inode changes (for listings that are asked for often).
class VersionCache {
public:
    // "" when the file cannot be read.
    std::string of(const std::filesystem::path& path);

private:
    struct Entry {
        std::string stamp, version;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// Whether a parsed JSON document is a scene (an object with "objects"), not
// a network.
bool isScene(const Json& doc);

// Where a value sits in a text: bytes [begin, end).
struct TextSpan {
    size_t begin = 0, end = 0;
};

// The value of a key of the top-level object of `text`, which must be valid
// JSON (the last one when the key repeats, as parsing takes it); none when
// the object has no such key or the text is not an object.
std::optional<TextSpan> topLevelValue(const std::string& text, const std::string& key);

// A node list as network files hold it: one node a line, its parameters in
// declaration order, then its "editor" place; `indent` is the indentation of
// the line holding the list's opening bracket.
std::string nodesText(const Json& nodes, const qdhost::Registry& registry, const std::string& indent);

// The scene `text` with its "nodes" value replaced by `nodes` (or, with
// none, a "nodes" key added after the last one); every other byte as it was.
std::string sceneWithNodes(const std::string& text, const Json& nodes, const qdhost::Registry& registry);

}  // namespace qdstudio
