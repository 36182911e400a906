// libFuzzer target over MaterialX documents: any input either reads as a
// network that loads, starts and writes back as a document that reads again,
// or throws InputError (reading, loading, or writing a link that MaterialX
// cannot express); nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/messages.h"
#include "materialx/materialx.h"
#include "testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qdhost::WarningList warnings;  // the nodes' warnings, dropped
    qdhost::WarningSink* previous = qdhost::setThreadWarningSink(&warnings);
    std::string written;
    try {
        const qdhost::Json doc = qdmtlx::networkJson(text, qdtest::pluginRegistry(), "fuzz.mtlx");
        qdhost::Network network(qdtest::pluginRegistry());
        const Node* root = nullptr;
        if (doc.contains("root")) {
            root = &qdhost::loadNetwork(doc, network, "fuzz.mtlx");
        } else {
            qdhost::loadNodes(doc["nodes"], network, "fuzz.mtlx");
            network.start();
        }
        written = qdmtlx::networkDocument(network, root);
    } catch (const qdhost::InputError&) {
    }
    if (!written.empty()) {
        // What we write, we read.
        try {
            qdmtlx::networkJson(written, qdtest::pluginRegistry(), "written.mtlx");
        } catch (const qdhost::InputError& e) {
            std::fprintf(stderr, "a written document does not read back: %s\n%s", e.what(), written.c_str());
            __builtin_trap();
        }
    }
    qdhost::setThreadWarningSink(previous);
    return 0;
}
