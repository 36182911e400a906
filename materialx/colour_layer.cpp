/*
 * Loads the colour library at run time and hands out the service that its entry point returns.
 * colourSpaces() calls openLayer() on first use and keeps the reference; if loading throws
 * InputError, nothing is kept and the next call tries again.
 */
#include "colour_layer.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "host/input_error.h"
#include "qd_version.h"

namespace qdmtlx {

namespace {

const qdhost::ColorSpaceService& openLayer() {
    // Beside libqdmaterialx, found by its own address: a sanitizer's dlopen
    // does not search the run path.
    std::string path = "libqdcolor.so." QD_SOVERSION;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&colourSpaces), &info) && info.dli_fname) {
        const std::filesystem::path beside = std::filesystem::path(info.dli_fname).parent_path() / path;
        std::error_code ec;
        if (std::filesystem::exists(beside, ec)) path = beside.string();
    }
    // The handle is not closed after use, because the returned service lives in the library.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw qdhost::InputError(std::string("cannot load the colour layer: ") + dlerror());
    using Entry = const qdhost::ColorSpaceService* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, "qdToolsColorSpaces"));
    if (!entry) throw qdhost::InputError(path + ": not the colour layer (no qdToolsColorSpaces)");
    return *entry();
}

}  // namespace

const qdhost::ColorSpaceService& colourSpaces() {
    static const qdhost::ColorSpaceService& spaces = openLayer();
    return spaces;
}

}  // namespace qdmtlx
