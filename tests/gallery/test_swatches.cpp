// The gallery's swatches: every node type's swatch scene loads, a type the
// gallery does not know gets a plain one, qdrender writes the picture, and
// the picture holds one swatch per type.
#include <algorithm>
#include <filesystem>

#include "gallery_testing.h"
#include "testing.h"

namespace {

using namespace qdhost;

TEST(Gallery, EveryTableTypeLoadsAndTheToolWritesThePicture) {
    // Every loaded type's swatch scene loads (parameters it lacks are dropped).
    for (const std::string& type : galleryTypes(qdtest::registry()))
        EXPECT_NO_THROW(loadScene(swatchScene(qdtest::repoGallery(), qdtest::registry(), type, 8), qdtest::registry(),
                                  swatchLabel(qdtest::repoGallery(), type)))
            << type;
    // An unknown future type gets a plain swatch too.
    EXPECT_NO_THROW(loadScene(swatchScene(qdtest::repoGallery(), qdtest::registry(), "qdTestVector", 8), qdtest::registry(), "v"));

    const std::string dir = std::filesystem::path(qdtest::writeTempFile("x", "")).parent_path().string();
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::filesystem::remove("qd-gallery.png");
    const qdtest::ToolRun run = qdtest::runTool("qdrender", {"--quiet"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "qd-gallery.png\n");
    EXPECT_TRUE(std::filesystem::exists(dir + "/qd-gallery.png"));
}

// The build's own plug-ins only: test fixtures such as qdTestOrder keep
// unsynchronised logs and are not meant to be rendered on many threads.
const Registry& galleryRegistry() {
    return qdtest::pluginRegistry();
}

TEST(Gallery, ShowsOneSwatchPerType) {
    RenderSettings s;
    const Image g = renderGallery(qdtest::repoGallery(), galleryRegistry(), s, 24);
    const size_t types = galleryTypes(galleryRegistry()).size();
    EXPECT_GE(types, 22u);
    // Our own types: the standard library's are shown by category in the node reference.
    for (const std::string& t : galleryTypes(galleryRegistry()))
        EXPECT_TRUE(galleryRegistry().find(t)->category.empty()) << t;
    const size_t columns = std::min<size_t>(6, types);
    EXPECT_EQ(g.width, static_cast<int>(columns * 28 + 4));
    EXPECT_EQ(g.height, static_cast<int>((types + columns - 1) / columns * (24 + 14 + 4) + 4));
}

}  // namespace
