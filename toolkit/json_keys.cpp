/*
 * Reads the members of one JSON object for a loader and turns bad input into errors that name the
 * object and key. The typed readers share one path: an absent key yields the fallback, a present
 * one goes through the matching expect function with at(key) as its message prefix, and range or
 * finiteness is tested last. The fallback itself is never checked.
 */
#include "json_keys.h"

#include <algorithm>
#include <cmath>

#include "suggest.h"
#include "host/vecmath.h"

namespace qdhost {

JsonKeys::JsonKeys(const Json& j, std::string where, const char* notAnObject)
    : j_(j), where_(std::move(where)) {
    if (!j.is_object()) throw InputError(where_ + ": " + notAnObject);
}

void JsonKeys::only(std::initializer_list<const char*> known) const {
    only(std::span<const char* const>(known.begin(), known.size()));
}

void JsonKeys::only(std::span<const char* const> known) const {
    for (const auto& item : j_.items()) {
        const std::string& key = item.key();
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }))
            throw InputError(where_ + ": unknown key " + quote(key) +
                             didYouMean(key, std::vector<std::string>(known.begin(), known.end())));
    }
}

std::string JsonKeys::at(const char* key) const {
    return where_ + ", key " + quote(key);
}

float JsonKeys::number(const char* key, float fallback) const {
    // The has() test must come first: operator[] on a const Json inserts nothing, and its
    // behaviour is undefined for a missing key.
    if (!has(key)) return fallback;
    const float f = expectFloat(j_[key], at(key));
    // expectFloat also accepts the strings "nan" and "inf", so they are turned away here.
    if (!std::isfinite(f)) throw InputError(at(key) + ": expects a finite number");
    return f;
}

int JsonKeys::integer(const char* key, int fallback, int lo, int hi) const {
    if (!has(key)) return fallback;
    const int v = expectInt(j_[key], at(key));
    // Both bounds are allowed: with lo 1 and hi 8, 8 passes and 9 throws.
    if (v < lo || v > hi)
        throw InputError(at(key) + ": expects an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

Vec3 JsonKeys::triple(const char* key, Vec3 fallback) const {
    if (!has(key)) return fallback;
    const Vec3 v = expectTriple(j_[key], at(key));
    if (!finite(v)) throw InputError(at(key) + ": expects finite numbers");
    return v;
}

RGB JsonKeys::color(const char* key, RGB fallback) const {
    const Vec3 v = triple(key, {fallback.r, fallback.g, fallback.b});
    return {v.x, v.y, v.z};
}

std::string JsonKeys::string(const char* key, const std::string& fallback) const {
    return has(key) ? expectString(j_[key], at(key)) : fallback;
}

bool JsonKeys::boolean(const char* key, bool fallback) const {
    return has(key) ? expectBool(j_[key], at(key)) : fallback;
}

}  // namespace qdhost
