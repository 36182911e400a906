/*
 * Finds the tree through Linux's /proc/self/exe link and joins the configured folder names to it.
 */
#include "install_tree.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qdhost {

std::string treeRoot() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    // Two steps up: /opt/qd/bin/tool gives /opt/qd.
    return exe.parent_path().parent_path().string();
}

std::string treePluginDir() {
    const std::string root = treeRoot();
    return root.empty() ? root : (std::filesystem::path(root) / QD_TREE_PLUGIN_DIR).string();
}

std::string dataDir() {
    if (const char* env = std::getenv("QD_DATA_DIR"); env && *env) return env;
    const std::string root = treeRoot();
    return root.empty() ? root : (std::filesystem::path(root) / QD_TREE_DATA_DIR).string();
}

std::string dataFile(const std::string& relative) {
    // An absolute `relative` replaces the data folder, by the rules of path's operator/; with no
    // data folder, `relative` comes back alone.
    return (std::filesystem::path(dataDir()) / relative).string();
}

}  // namespace qdhost
