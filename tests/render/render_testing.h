// What the renderer's tests share: a registry with the render fixtures,
// made once per test process.
#pragma once

#include "host/registry.h"
#include "surfaces/host_types.h"

namespace qdtest {

// The host's types, the good fixtures and the render fixtures (qdTestAov).
inline const qdhost::Registry& renderRegistry() {
    static const qdhost::Registry* r = [] {
        auto* reg = new qdhost::Registry;  // kept: the plug-ins stay loaded until exit
        qdhost::addHostTypes(*reg);
        qdhost::loadPlugins(*reg, {QD_TEST_FIXTURE_PLUGIN_DIR "/good", QD_TEST_RENDER_PLUGIN_DIR});
        return reg;
    }();
    return *r;
}

}  // namespace qdtest
