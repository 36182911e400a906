// Every node type of the standard library in a rendered scene: the node as
// a sphere's diffuse colour, its output reaching the surface's colour as
// links convert it (a matrix through its determinant).
#include <cmath>

#include "render/render.h"
#include "render/scene.h"
#include "testing.h"

namespace {

using qdhost::Json;

TEST(StandardNodesInAScene, EveryTypeRendersToFinitePixels) {
    const Json base = Json::parse(R"({
      "options": {"resolution": [4, 4], "samples": 1},
      "camera": {"position": [0, 0, 3], "lookAt": [0, 0, 0], "fov": 30},
      "lights": [{"type": "point", "position": [2, 3, 4], "intensity": 40}],
      "objects": [{"name": "ball", "type": "sphere", "radius": 1, "shader": "lit"}]
    })");
    qdtest::Warnings warnings;  // the texture nodes name no file
    qdhost::RenderSettings settings;
    settings.threads = 1;
    size_t rendered = 0;
    for (const NodeEntry* e : qdtest::registry().all()) {
        if (e->category.empty()) continue;
        Json nodes = Json::array({{{"name", "n"}, {"type", e->name}}});
        std::string colour = "n";
        if (e->outputType == AI_TYPE_MATRIX || e->outputType == AI_TYPE_MATRIX33) {
            const char* det = e->outputType == AI_TYPE_MATRIX ? "ND_determinant_matrix44" : "ND_determinant_matrix33";
            nodes.push_back({{"name", "det"}, {"type", det}, {"params", {{"in", {{"link", "n"}}}}}});
            colour = "det";
        }
        nodes.push_back({{"name", "lit"}, {"type", "qdsLitSurface"},
                         {"params", {{"diffuseColor", {{"link", colour}}}, {"indirectMode", "ambient"}}}});
        Json doc = base;
        doc["nodes"] = nodes;
        const auto scene = qdhost::loadScene(doc, qdtest::registry(), e->name + ".json");
        const qdhost::Image image = qdhost::render(*scene, settings);
        ASSERT_EQ(image.pixels.size(), 4u * 4u * image.channels.size()) << e->name;
        for (float f : image.pixels) ASSERT_TRUE(std::isfinite(f)) << e->name;
        ++rendered;
    }
    EXPECT_GT(rendered, 650u);
}

}  // namespace
