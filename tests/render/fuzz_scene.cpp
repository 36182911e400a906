// libFuzzer target over the scene loader: any input either loads or throws
// InputError; nothing else may happen. Mesh files are not read (the corpus
// folder has none), so every input stays in memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/scene.h"
#include "testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        qdhost::loadScene(qdhost::parseJson(text, "fuzz.json"), qdtest::pluginRegistry(), "/nonexistent/fuzz.json");
    } catch (const qdhost::InputError&) {
    }
    return 0;
}
