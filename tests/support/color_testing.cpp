/*
 * Links each parameter to its own probe node, evaluates the network once and returns the log the
 * probes share inside their plug-in.
 */
#include "color_testing.h"

#include <dlfcn.h>

namespace colortest {

std::string evaluationOrder(const std::string& type, const std::vector<std::string>& params,
                            const std::vector<float>& values) {
    std::string links, probes;
    for (size_t k = 0; k < params.size(); ++k) {
        if (k) links += ", ";
        links += "\"" + params[k] + "\": {\"link\": \"p" + std::to_string(k) + "\"}";
        probes += R"(, {"name": "p)" + std::to_string(k) + R"(", "type": "qdTestOrder", "params": {"id": )" +
                  std::to_string(k) + ", \"value\": " + std::to_string(values[k]) + "}}";
    }
    qdtest::Shader s(R"({"nodes": [{"name": "n", "type": ")" + type + R"(", "params": {)" + links + "}}" +
                     probes + R"(], "root": "n"})");
    // Constructing the shader has already loaded the plug-ins, so RTLD_NOLOAD finds that same copy
    // and its log.
    void* handle = dlopen(QD_TEST_FIXTURE_PLUGIN_DIR "/good/qdTestOrder.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << "qdTestOrder is not loaded";
    if (!handle) return "";
    auto logOf = reinterpret_cast<std::string* (*)()>(dlsym(handle, "qdTestOrderLog"));
    // Drops only the reference dlopen added; the registry keeps the plug-in mapped, so logOf stays
    // callable.
    dlclose(handle);
    logOf()->clear();
    s.evalRGB();
    return *logOf();
}

}  // namespace colortest
