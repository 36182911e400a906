// The repository's gallery file, read once per test process, for the tests
// of the gallery and of scenes made from its swatches (link qdgallery).
#pragma once

#include "gallery/gallery.h"

namespace qdtest {

inline const qdhost::Gallery& repoGallery() {
    static const qdhost::Gallery g = qdhost::readGallery(QD_SOURCE_DIR "/examples/gallery/gallery.json");
    return g;
}

}  // namespace qdtest
