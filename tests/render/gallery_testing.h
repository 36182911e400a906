// The repository's gallery file, read once per test process.
#pragma once

#include "render/gallery.h"

namespace qdtest {

inline const qdhost::Gallery& repoGallery() {
    static const qdhost::Gallery g = qdhost::readGallery(QD_SOURCE_DIR "/examples/gallery/gallery.json");
    return g;
}

}  // namespace qdtest
