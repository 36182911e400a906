/*
 * Turns file names from requests into paths inside one folder, and moves network documents between
 * those paths and JSON. A name is first checked as text, then resolved on disk, and the resolved
 * path is compared with the root, so that symbolic links are judged by where they lead. Networks
 * are loaded into a temporary Network both on opening and before saving, so one that does not load
 * is neither returned nor written. Writes go through a lock chosen by path and then an atomic
 * replacement. Refused names throw HttpError with a status, while bad content throws InputError,
 * whose message placeOf can search for a node and parameter.
 */
#include "qdstudio_files.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <regex>

#include "host/network.h"
#include "materialx/materialx.h"
#include "qdstudio_documents.h"
#include "toolkit/atomic_file.h"
#include "toolkit/input_text.h"
#include "toolkit/json_output.h"

namespace qdstudio {

namespace fs = std::filesystem;
using qdhost::InputError;
using qdhost::quote;

namespace {

const std::vector<std::string> kNetworkKinds = {".json", ".mtlx"};

bool isNetworkFile(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".json" || ext == ".mtlx";
}

// Joins the kinds for a message: three of them read ".a, .b or .c", two ".a or .b", and one stands
// alone.
std::string kindsText(const std::vector<std::string>& kinds) {
    std::string s;
    for (size_t k = 0; k < kinds.size(); ++k) s += (k ? (k + 1 == kinds.size() ? " or " : ", ") : "") + kinds[k];
    return s;
}

// A network file through the tools' reader, with their size limit.
std::string readText(const fs::path& path, const std::string& label) {
    return qdhost::readTextFile(path.string(), qdhost::kMaxFileBytes, label);
}

// Saves of one file take turns, so that the last one holds whole; saves of
// different files seldom share a lock (the locks are few, chosen by path).
std::mutex& saveLock(const fs::path& path) {
    static std::mutex locks[64];
    return locks[std::hash<std::string>{}(path.string()) % 64];
}

// Through a random temporary beside the target, renamed over it once
// complete: a failure leaves the old file, and a reader sees one or the other.
void writeText(const fs::path& path, const std::string& text, const std::string& label) {
    const std::lock_guard<std::mutex> lock(saveLock(path));
    qdhost::AtomicFile out(path.string(), label);
    out.write(text.data(), text.size());
    out.commit();
}

// The root a network document names, checked as qdshade checks it.
const Node& checkedNetwork(const Json& doc, qdhost::Network& network, const std::string& label,
                           uint64_t evaluationLimit) {
    // Set before loading, so that the load itself runs under the limit.
    network.setEvaluationLimit(evaluationLimit);
    return qdhost::loadNetwork(doc, network, label);
}

}  // namespace

Folder::Folder(const std::string& root) {
    std::error_code ec;
    // Resolved once here, because inside() compares whole path components and would fail against a
    // root that still held links or "..".
    root_ = fs::canonical(root, ec);
    if (ec || !fs::is_directory(root_, ec)) throw InputError(root + ": not a folder");
}

// Compares component by component, not as strings, so with the root /a/b the path /a/bc/x.json is
// outside. The root itself counts as inside. The argument must already be canonical.
bool Folder::inside(const fs::path& canonical) const {
    auto r = root_.begin();
    auto c = canonical.begin();
    for (; r != root_.end(); ++r, ++c)
        if (c == canonical.end() || *r != *c) return false;
    return true;
}

// Looks only at the text of the name and never touches the disk. The result is relative and may
// still pass through a link, so callers have to resolve it and test it with inside().
fs::path Folder::checked(const std::string& relative, const std::vector<std::string>& kinds) const {
    if (relative.empty()) throw HttpError(400, "no file named");
    if (relative.size() > 1024) throw HttpError(400, "the file name is too long");
    for (const char ch : relative)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == '\\') throw HttpError(400, "the file name has a control character or a backslash");
    if (qdhost::firstInvalidUtf8(relative) != std::string::npos)
        throw HttpError(400, quote(relative) + ": the file name is not UTF-8");
    const fs::path p(relative);
    if (p.is_absolute() || p.has_root_name()) throw HttpError(403, quote(relative) + ": absolute paths are refused; name a file inside the folder");
    // Normalizing folds inner ".." parts away: "a/../b.json" becomes "b.json" and is accepted,
    // while "a/../../b.json" becomes "../b.json" and is refused for its first component.
    const fs::path norm = p.lexically_normal();
    if (norm.empty() || norm == "." || *norm.begin() == "..")
        throw HttpError(403, quote(relative) + ": outside the folder");
    const std::string ext = norm.extension().string();
    // The comparison is case-sensitive, so ".JSON" does not match ".json".
    if (std::find(kinds.begin(), kinds.end(), ext) == kinds.end()) {
        if (kinds == kNetworkKinds) throw HttpError(400, quote(relative) + ": networks are .json or .mtlx files");
        throw HttpError(400, quote(relative) + ": expects a " + kindsText(kinds) + " file");
    }
    return norm;
}

fs::path Folder::forReading(const std::string& relative) const {
    return forAsset(relative, kNetworkKinds);
}

fs::path Folder::forAsset(const std::string& relative, const std::vector<std::string>& kinds) const {
    const fs::path norm = checked(relative, kinds);
    std::error_code ec;
    // canonical needs an existing file and follows every link, so a missing one gives 404 here,
    // before the test for being inside.
    const fs::path real = fs::canonical(root_ / norm, ec);
    if (ec) throw HttpError(404, quote(relative) + ": no such file");
    if (!inside(real)) throw HttpError(403, quote(relative) + ": leads outside the folder");
    if (!fs::is_regular_file(real, ec)) throw HttpError(400, quote(relative) + ": not a file");
    return real;
}

fs::path Folder::forWriting(const std::string& relative) const {
    const fs::path norm = checked(relative, kNetworkKinds);
    const fs::path target = root_ / norm;
    std::error_code ec;
    // The file may not exist yet, so its parent folder is resolved instead; folders are not
    // created here.
    const fs::path dir = fs::canonical(target.parent_path(), ec);
    if (ec || !fs::is_directory(dir, ec)) throw HttpError(404, quote(relative) + ": no such folder");
    if (!inside(dir)) throw HttpError(403, quote(relative) + ": leads outside the folder");
    const fs::path file = dir / norm.filename();
    // symlink_status looks at the link itself, so a link to a missing target still counts as
    // existing. canonical then fails on it, and the name is refused rather than written through.
    const fs::file_status st = fs::symlink_status(file, ec);
    if (fs::exists(st)) {
        const fs::path real = fs::canonical(file, ec);
        if (ec || !inside(real)) throw HttpError(403, quote(relative) + ": leads outside the folder");
        if (!fs::is_regular_file(real, ec)) throw HttpError(400, quote(relative) + ": not a file");
        // The resolved path, so that saving through a link replaces the file it leads to and the
        // link stays.
        return real;
    }
    return file;
}

std::vector<std::string> Folder::list(bool networksOnly, size_t limit) const {
    std::vector<std::string> out;
    std::error_code ec;
    // Links to folders are not followed, so the walk stays inside.
    fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && out.size() < limit; it.increment(ec)) {
        // Files directly in the root have depth 0, so files up to eight folders down are listed.
        if (it.depth() > 8) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::path p = it->path();
        // Names starting with a dot are left out, and such folders are not entered either.
        if (p.filename().string().front() == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        if (networksOnly && !isNetworkFile(p)) continue;
        // A name that is not UTF-8 has no JSON form (nor could it be asked for).
        if (qdhost::firstInvalidUtf8(p.lexically_relative(root_).generic_string()) != std::string::npos) continue;
        // A link to a file passes the regular-file test above, which follows links, so its target
        // is checked here.
        if (it->is_symlink(ec)) {
            const fs::path real = fs::canonical(p, ec);
            if (ec || !inside(real)) continue;
        }
        out.push_back(p.lexically_relative(root_).generic_string());
    }
    // The limit has already been applied during the walk, so in a larger folder the names kept
    // depend on the order of the walk, not on the alphabet.
    std::sort(out.begin(), out.end());
    return out;
}

// The patterns are tried in order and the first that matches decides. "input 'b' of 'a'" gives
// parameter b and node a, and "node 'a'" alone leaves the parameter empty. The expressions are
// static, so they are compiled once.
ErrorPlace placeOf(const std::string& message) {
    static const std::regex input(R"(input '([^']*)' of '([^']*)')");
    static const std::regex node(R"(node '([^']*)'(, parameter '([^']*)')?)");
    static const std::regex element(R"(<[A-Za-z_][A-Za-z0-9_]*> '([^']*)')");
    std::smatch m;
    ErrorPlace place;
    if (std::regex_search(message, m, input)) {
        place.param = m[1];
        place.node = m[2];
    } else if (std::regex_search(message, m, node)) {
        place.node = m[1];
        if (m[3].matched) place.param = m[3];
    } else if (std::regex_search(message, m, element)) {
        place.node = m[1];
    }
    return place;
}

Json errorJson(const std::string& message) {
    Json j = {{"error", message}};
    const ErrorPlace place = placeOf(message);
    if (!place.node.empty()) j["node"] = place.node;
    if (!place.param.empty()) j["param"] = place.param;
    return j;
}

Json openNetwork(const fs::path& path, const std::string& label, const qdhost::Registry& registry,
                 uint64_t evaluationLimit) {
    const std::string text = readText(path, label);
    Json doc;
    if (path.extension() == ".mtlx") {
        {
            qdhost::Network check(registry);  // loads exactly as qdshade and scenes would
            Json loading = qdmtlx::networkJson(text, registry, label);
            checkedNetwork(loading, check, label, evaluationLimit);
        }
        // The text is read a second time with the extra flag set; the form checked above is the
        // one without it.
        doc = qdmtlx::networkJson(text, registry, label, true);
    } else {
        doc = qdhost::parseJson(text, label);
        qdhost::Network check(registry);
        checkedNetwork(doc, check, label, evaluationLimit);
    }
    return doc;
}

// Loads the document before writing anything out, so nodesText can rely on known node types. An
// extension other than .mtlx gives JSON, which holds only "nodes" and "root"; other top-level keys
// are dropped.
std::string networkText(const Json& doc, const std::string& extension, const std::string& graphName,
                        const std::string& label, const qdhost::Registry& registry, uint64_t evaluationLimit) {
    qdhost::Network network(registry);
    const Node& root = checkedNetwork(doc, network, label, evaluationLimit);
    if (extension == ".mtlx") {
        // The graph is named after the file, in the characters MaterialX names allow.
        std::string graph = graphName;
        for (char& c : graph)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        // A name may not start with a digit, so a file "2 gold-leaf" gives "2_gold_leaf" and then
        // "network_2_gold_leaf".
        if (graph.empty() || std::isdigit(static_cast<unsigned char>(graph[0]))) graph = "network_" + graph;
        try {
            return qdmtlx::networkDocument(network, &root, graph, qdmtlx::editorPositions(doc["nodes"]));
        } catch (const InputError& e) {
            // networkDocument is not given the label, so it is put in front of the message here.
            throw InputError(label + ": " + e.what());
        }
    }
    // JSON: one node a line, parameters in declaration order.
    return "{\n  \"nodes\": " + nodesText(doc["nodes"], registry, "  ") + ",\n  \"root\": " + Json(root.name).dump() +
           "\n}\n";
}

void saveNetwork(const Json& doc, const fs::path& path, const std::string& label, const qdhost::Registry& registry,
                 uint64_t evaluationLimit) {
    // The text is complete before writeText is entered, so a network that fails its check leaves
    // the target untouched.
    writeText(path,
              networkText(doc, path.extension().string(), path.stem().string(), label, registry, evaluationLimit),
              label);
}

std::string readFileText(const fs::path& path, const std::string& label) {
    return readText(path, label);
}

void writeFileText(const fs::path& path, const std::string& text, const std::string& label) {
    writeText(path, text, label);
}

}  // namespace qdstudio
