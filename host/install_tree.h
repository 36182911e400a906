// Where a qd tree keeps its parts, relative to the running program: the
// build's tree and an installed one (in any folder, moved or not) alike.
//   <tree>/bin/<program>
//   <tree>/lib/qd/plugins/   the tree's own plug-ins
//   <tree>/share/qd/         data: examples/ (the gallery), studio/, ocio/, ...
#pragma once

#include <string>

namespace qdhost {

// <tree>: the folder above the running program's (from /proc/self/exe);
// empty when that cannot be read.
std::string treeRoot();

// <tree>/lib/qd/plugins; empty when the tree is unknown.
std::string treePluginDir();

// The data folder: $QD_DATA_DIR when set and not empty, else
// <tree>/share/qd.
std::string dataDir();

// dataDir()/<relative>.
std::string dataFile(const std::string& relative);

}  // namespace qdhost
