// The host's per-sample state behind ShaderGlobals::host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/api.h"

namespace qdhost {

// Constant user attributes of a shaded object.
struct UserAttribute {
    std::string name;
    bool isPoint = false;
    float value = 0.0f;
    Vec3 point{};
};

struct UserData {
    std::vector<UserAttribute> attributes;
    const UserAttribute* find(const char* name) const;
};

}  // namespace qdhost

struct HostSample {
    uint32_t* evalCounts = nullptr;          // per node id; null when not counted
    const qdhost::UserData* user = nullptr;  // the shaded object's attributes
};
