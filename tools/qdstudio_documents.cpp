/*
 * Edits JSON documents as text, so that a scene keeps its own layout when its node list changes. A
 * small scanner steps over strings and nested values by byte offset, topLevelValue uses it to find
 * a key's value, and sceneWithNodes puts the output of nodesText in that place. The scanner does
 * not validate: it relies on text that has already been parsed successfully. Separately, file
 * contents are reduced to short version strings, which VersionCache remembers by path under a
 * mutex.
 */
#include "qdstudio_documents.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "toolkit/json_output.h"

namespace qdstudio {

namespace fs = std::filesystem;

// The hash is padded to 16 hex digits and followed by the size in hex, so a file of 26 bytes has a
// version ending in "-1a". std::hash may differ between builds, so a version is not meant to be
// stored for another program.
std::string versionOf(const std::string& bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%016zx-%zx", std::hash<std::string_view>{}(bytes), bytes.size());
    return text;
}

std::string VersionCache::of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    // Taken before the file is read: if the file changes in between, the entry carries the old
    // stamp, and the next call sees a different one and reads again.
    const std::string stamp = std::to_string(st.st_size) + ":" + std::to_string(st.st_ino) + ":" +
                              std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = entries_.find(path.string());
        if (it != entries_.end() && it->second.stamp == stamp) return it->second.version;
    }
    // Read outside the lock, so a large file does not hold up other lookups. Two threads may both
    // read the same file; the later one overwrites the entry.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) return "";
    const std::string version = versionOf(ss.str());
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[path.string()] = {stamp, version};
    return version;
}

bool isScene(const Json& doc) {
    return doc.is_object() && doc.contains("objects");
}

namespace {

size_t skipSpace(const std::string& t, size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// The end of the string that starts at t[i] == '"'.
size_t stringEnd(const std::string& t, size_t i) {
    for (++i; i < t.size(); ++i) {
        // Skips the escaped character, so the inner quote of "a\"b" does not end the string.
        if (t[i] == '\\') ++i;
        else if (t[i] == '"') return i + 1;
    }
    return t.size();
}

// The end of the (valid) JSON value that starts at t[i].
size_t valueEnd(const std::string& t, size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return stringEnd(t, i);
    if (t[i] == '{' || t[i] == '[') {
        // One counter serves both kinds of bracket because the text is valid JSON. In
        // [1,{"a":"]"}] it goes 1, 2, 1, 0; the bracket inside the string is not counted, as
        // stringEnd jumps over it.
        int depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = stringEnd(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    // A number, true, false or null runs up to the next comma, closing bracket or whitespace.
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
           t[i] != '\n' && t[i] != '\r')
        ++i;
    return i;
}

// The start of the top-level object's body: just past its '{' (a UTF-8 byte
// order mark before it is allowed, as the parser allows it).
std::optional<size_t> objectStart(const std::string& t) {
    size_t i = t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    i = skipSpace(t, i);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    return i + 1;
}

// The whitespace that starts the line holding t[i].
std::string indentOf(const std::string& t, size_t i) {
    size_t start = t.rfind('\n', i == 0 ? 0 : i - 1);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = start;
    while (end < i && (t[end] == ' ' || t[end] == '\t')) ++end;
    return t.substr(start, end - start);
}

}  // namespace

std::optional<TextSpan> topLevelValue(const std::string& text, const std::string& key) {
    const auto start = objectStart(text);
    if (!start) return std::nullopt;
    std::optional<TextSpan> found;
    size_t i = skipSpace(text, *start);
    while (i < text.size() && text[i] == '"') {
        const size_t keyEnd = stringEnd(text, i);
        // Parsed rather than compared as raw bytes, so a key written with escapes still matches.
        const std::string name = Json::parse(text.substr(i, keyEnd - i)).get<std::string>();
        i = skipSpace(text, keyEnd);
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        const size_t begin = skipSpace(text, i + 1);
        const size_t end = valueEnd(text, begin);
        // No early return: a later duplicate overwrites the span. Keys of nested objects are never
        // seen here, since valueEnd passes over the whole value.
        if (name == key) found = TextSpan{begin, end};
        i = skipSpace(text, end);
        if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
    }
    return found;
}

// Writes name, type, params and editor and drops a node's other keys. Each node's type must be in
// the registry, because its entry is used to order the parameters; networkText makes sure of this
// by loading the document first.
std::string nodesText(const Json& nodes, const qdhost::Registry& registry, const std::string& indent) {
    if (nodes.empty()) return "[]";
    std::string s = "[\n";
    for (size_t k = 0; k < nodes.size(); ++k) {
        const Json& n = nodes[k];
        qdhost::OrderedJson node;
        node["name"] = n["name"];
        node["type"] = n["type"];
        if (n.contains("params") && !n["params"].empty()) {
            qdhost::OrderedJson params = qdhost::OrderedJson::object();
            const NodeEntry* entry = registry.find(n["type"].get<std::string>());
            for (const qdhost::ParamDecl& d : entry->params)
                if (n["params"].contains(d.name)) params[d.name] = qdhost::OrderedJson::parse(n["params"][d.name].dump());
            node["params"] = params;
        }
        if (n.contains("editor")) node["editor"] = qdhost::OrderedJson::parse(n["editor"].dump());
        s += indent + "  " + node.dump() + (k + 1 < nodes.size() ? ",\n" : "\n");
    }
    return s + indent + "]";
}

std::string sceneWithNodes(const std::string& text, const Json& nodes, const qdhost::Registry& registry) {
    if (const auto span = topLevelValue(text, "nodes")) {
        const std::string indent = indentOf(text, span->begin);
        return text.substr(0, span->begin) + nodesText(nodes, registry, indent) + text.substr(span->end);
    }
    // No node list yet: one after the last key, at the indentation of the first.
    const size_t body = *objectStart(text);
    const size_t close = text.rfind('}');
    size_t last = close;
    while (last > body && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\n' ||
                           text[last - 1] == '\r'))
        --last;
    const size_t first = skipSpace(text, body);
    const bool empty = first == close;
    // With no line break, find gives npos, the largest size_t, so the comparison is false and the
    // key stays on the same line: {"objects": []} becomes {"objects": [], "nodes": [...]}.
    const bool multiline = text.find('\n', body) < close;
    const std::string indent = empty ? (multiline ? "  " : "") : indentOf(text, first);
    const std::string lead = empty ? (multiline ? "\n" + indent : "") : (multiline ? ",\n" + indent : ", ");
    // Inserted right after the last value, before the whitespace that precedes the closing brace,
    // so the brace keeps its own line.
    return text.substr(0, last) + lead + "\"nodes\": " + nodesText(nodes, registry, multiline ? indent : "") +
           text.substr(last);
}

}  // namespace qdstudio
