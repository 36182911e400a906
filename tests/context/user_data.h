// User attributes for the context tests.
#pragma once

#include <string>

#include "host/sample.h"

namespace ctxtest {

// Leaves isPoint as constructed; only pointAttribute sets it.
inline qdhost::UserAttribute floatAttribute(const std::string& name, float value) {
    qdhost::UserAttribute a;
    a.name = name;
    a.value = value;
    return a;
}

// The flag and the point go together: `value` is left alone, so a float read has nothing
// meaningful here.
inline qdhost::UserAttribute pointAttribute(const std::string& name, Vec3 point) {
    qdhost::UserAttribute a;
    a.name = name;
    a.isPoint = true;
    a.point = point;
    return a;
}

}  // namespace ctxtest
