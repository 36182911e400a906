/*
 * Picks the reader of a network document by the extension of its path, falling back to plain JSON.
 */
#include "network_files.h"

#include <filesystem>
#include <map>

namespace qdhost {

namespace {
std::map<std::string, NetworkFileReader>& readers() {
    static std::map<std::string, NetworkFileReader> r;
    return r;
}
}  // namespace

void setNetworkFileReader(const std::string& extension, NetworkFileReader reader) {
    readers()[extension] = reader;
}

Json readNetworkFile(const std::string& path, const Registry& registry) {
    const std::string ext = std::filesystem::path(path).extension().string();
    // The extension keeps its dot and its case. A registered reader comes first, so the ".mtlx"
    // error below appears only without one.
    const auto it = readers().find(ext);
    if (it != readers().end()) return it->second(path, registry);
    if (ext == ".mtlx") throw InputError(path + ": this program does not read MaterialX documents");
    return readJsonFile(path);
}

}  // namespace qdhost
