// Reading the keys of one JSON object: each key checked against the keys the
// reader knows, unknown keys rejected, and typed reads that name the key at
// fault. Shared by the network and scene loaders.
#pragma once

#include <initializer_list>
#include <span>
#include <string>

#include "json_input.h"

namespace qdhost {

class JsonKeys {
public:
    // `where` names the object in messages ("net.json: nodes[2]"). Throws
    // "<where>: <notAnObject>" when `j` is not an object. `j` must outlive
    // the reader.
    JsonKeys(const Json& j, std::string where, const char* notAnObject = "expects an object");

    // Throws "<where>: unknown key 'k'" for the first key, in the object's
    // order, that is not in `known`.
    void only(std::initializer_list<const char*> known) const;
    void only(std::span<const char* const> known) const;

    bool has(const char* key) const { return j_.contains(key); }
    const Json& operator[](const char* key) const { return j_[key]; }
    // "<where>, key 'k'": the key in messages.
    std::string at(const char* key) const;
    const std::string& where() const { return where_; }

    // Each returns `fallback` when the key is absent and throws when the
    // value has the wrong type.
    float number(const char* key, float fallback) const;                  // finite
    int integer(const char* key, int fallback, int lo, int hi) const;     // lo to hi
    Vec3 triple(const char* key, Vec3 fallback) const;                    // finite
    RGB color(const char* key, RGB fallback) const;                       // finite
    std::string string(const char* key, const std::string& fallback) const;
    bool boolean(const char* key, bool fallback) const;

private:
    const Json& j_;
    std::string where_;
};

}  // namespace qdhost
