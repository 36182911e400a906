// The physically based surface through the renderer: energy in a white
// furnace, cut-outs seen by camera and shadow rays, the terminator offset,
// bad inputs, the depth options and materials bound from MaterialX.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/accel.h"
#include "materialx/materialx.h"
#include "render_testing.h"
#include "render/render.h"
#include "render/shade.h"
#include "testing.h"

namespace {

using namespace qdhost;
using qdtest::renderRegistry;

std::unique_ptr<Scene> scene(const std::string& text, const std::string& file = "scene") {
    return loadScene(parseJson(text, file), renderRegistry(), file);
}

// The mean of one channel over the whole image.
double mean(const Image& im, int channel) {
    const size_t stride = im.channels.size();
    double sum = 0.0;
    for (size_t p = 0; p < im.pixels.size() / stride; ++p) sum += im.pixels[p * stride + static_cast<size_t>(channel)];
    return sum / static_cast<double>(im.pixels.size() / stride);
}

// A unit sphere filling the frame under a uniform white environment, with
// depths deep enough that paths end only when they escape.
std::string furnace(const std::string& params) {
    return R"({"options": {"resolution": [12, 12], "samples": 20, "diffuseDepth": 16, "specularDepth": 16,
                           "transmissionDepth": 16},
      "camera": {"position": [0, 0, 3.5], "lookAt": [0, 0, 0], "fov": 18},
      "lights": [{"type": "environment", "color": [1, 1, 1]}],
      "nodes": [{"name": "s", "type": "open_pbr_surface", "params": )" +
           params + R"(}],
      "objects": [{"name": "ball", "type": "sphere", "shader": "s"}]})";
}

TEST(OpenPbrRender, WhiteFurnace) {
    // Every non-absorbing material returns at most the light it receives
    // (1, plus the noise of 2880 paths a channel); its GGX lobes being
    // compensated for multiple scattering, it keeps at least 0.97 of it.
    struct Case {
        const char* name;
        const char* params;  // roughness appended
    };
    const Case cases[] = {
        {"white dielectric base", R"("base_color": [1, 1, 1], "base_diffuse_roughness": 0.5)"},
        {"white metal", R"("base_color": [1, 1, 1], "base_metalness": 1)"},
        {"glass, thin-walled", R"("transmission_weight": 1, "geometry_thin_walled": true)"},
        {"glass, solid", R"("transmission_weight": 1)"},
        {"coat over white", R"("base_color": [1, 1, 1], "coat_weight": 1, "coat_color": [1, 1, 1])"},
    };
    for (const Case& c : cases) {
        for (float r : {0.0f, 0.3f, 0.7f, 1.0f}) {
            std::string params = std::string("{") + c.params + ", \"specular_roughness\": " + std::to_string(r);
            if (std::string(c.name) == "coat over white") params += ", \"coat_roughness\": " + std::to_string(r);
            params += "}";
            const auto s = scene(furnace(params));
            const Image im = render(*s, {});
            for (int ch = 0; ch < 3; ++ch) {
                const double m = mean(im, ch);
                EXPECT_LE(m, 1.01) << c.name << ", roughness " << r;
                EXPECT_GE(m, 0.97) << c.name << ", roughness " << r;
            }
        }
    }
}

// A ground lit by a point light straight above, under a card of the given
// opacity; no bounces, so the light is exact.
std::string cutOut(const std::string& card) {
    return R"({"options": {"resolution": [8, 8], "samples": 1, "diffuseDepth": 0},
      "camera": {"position": [0, 6, 0.01], "lookAt": [0, 0, 0], "fov": 10},
      "lights": [{"type": "point", "position": [0, 5, 0], "intensity": 20}],
      "background": [0.25, 0.5, 0.75],
      "nodes": [{"name": "ground", "type": "open_pbr_surface", "params": {"specular_weight": 0}},
                {"name": "card", "type": "open_pbr_surface", "params": {"base_color": [0.2, 0.9, 0.2], "specular_weight": 0, "geometry_opacity": )" +
           card + R"(}}],
      "objects": [{"name": "g", "type": "plane", "size": 20, "shader": "ground"},
                  {"name": "c", "type": "plane", "size": 20, "shader": "card", "transform": {"translate": [0, 2, 0]}}]})";
}

TEST(OpenPbrRender, CutOutsLetCameraAndShadowRaysThrough) {
    const std::string noCard = R"({"options": {"resolution": [8, 8], "samples": 1, "diffuseDepth": 0},
      "camera": {"position": [0, 6, 0.01], "lookAt": [0, 0, 0], "fov": 10},
      "lights": [{"type": "point", "position": [0, 5, 0], "intensity": 20}],
      "nodes": [{"name": "ground", "type": "open_pbr_surface", "params": {"specular_weight": 0}}],
      "objects": [{"name": "g", "type": "plane", "size": 20, "shader": "ground"}]})";
    const double open = mean(render(*scene(noCard), {}), 0);
    ASSERT_GT(open, 0.1);
    // Opacity 0: the card is not there for the camera or the shadow.
    EXPECT_NEAR(mean(render(*scene(cutOut("0")), {}), 0), open, 1e-4 * open);
    // Opacity 1: the camera sees the card, lit from above only (none of it below).
    const Image solid = render(*scene(cutOut("1")), {});
    EXPECT_GT(mean(solid, 1), mean(solid, 0) * 2.0);
    // Opacity 0.5: half the card over the ground in half its shadow.
    const double halfCard = mean(render(*scene(cutOut("0.5")), {}), 0);
    EXPECT_NEAR(halfCard, 0.5 * mean(solid, 0) + 0.5 * 0.5 * open, 1e-3 * open);
}

TEST(OpenPbrRender, ShadowOriginFollowsTheSmoothSurface) {
    // One triangle in z = 0 whose corner normals lean outward by s: at its
    // centroid the corners' tangent planes lie above the triangle, and the
    // shadow ray starts on their blend, r s / (1 + s^2) above the triangle
    // (r the centroid's distance to a corner), plus the usual offset.
    const float s = 0.5f;
    const float r = 1.0f;
    std::string obj;
    for (int k = 0; k < 3; ++k) {
        const float a = 2.0f * 3.14159265f * static_cast<float>(k) / 3.0f;
        obj += "v " + std::to_string(r * std::cos(a)) + " " + std::to_string(r * std::sin(a)) + " 0\n";
        obj += "vn " + std::to_string(s * std::cos(a)) + " " + std::to_string(s * std::sin(a)) + " 1\n";
    }
    obj += "f 1//1 2//2 3//3\n";
    const std::string file = qdtest::writeTempFile("terminator.obj", obj);
    const auto sc = scene(R"({"objects": [{"name": "t", "type": "mesh", "file": ")" + file + R"("}]})");
    Hit hit;
    ASSERT_TRUE(sc->accel().intersect({0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, -1.0f}, 0.0f, INFINITY, nullptr, hit));
    ShaderGlobals sg = defaultShaderGlobals();
    fillShaderGlobals(*sc, hit, {0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, -1.0f}, sg);
    const Vec3 flat = offsetOrigin(sg, {0.0f, 0.0f, 1.0f});
    const Vec3 smooth = shadowOrigin(*sc, sg, {0.3f, 0.0f, 0.95394f});
    EXPECT_NEAR(smooth.z - flat.z, r * s / (1.0f + s * s), 1e-4f);
    EXPECT_NEAR(smooth.x, flat.x, 1e-5f);
    // Below the shading normal (transmission, a light behind) nothing moves.
    const Vec3 below = shadowOrigin(*sc, sg, {0.0f, 0.0f, -1.0f});
    const Vec3 plain = offsetOrigin(sg, {0.0f, 0.0f, -1.0f});
    EXPECT_EQ(below.z, plain.z);
}

TEST(OpenPbrRender, BadInputsGiveFinitePixels) {
    // Non-finite and out-of-range inputs are clamped (NaN takes the default):
    // every pixel stays finite.
    const char* params[] = {
        R"("base_color": ["nan", 0.5, "inf"])",
        R"("specular_ior": 0, "coat_weight": 1, "coat_ior": "-inf")",
        R"("specular_ior": "inf", "transmission_weight": 1)",
        R"("specular_roughness": "nan", "specular_roughness_anisotropy": 1e30)",
        R"("emission_luminance": "inf", "emission_color": [1e30, -1, "nan"])",
        R"("geometry_normal": ["nan", 0, 0], "geometry_tangent": [0, 0, 0])",
        R"("geometry_normal": [0, 0, -1], "geometry_coat_normal": [1e30, 1e30, 0], "coat_weight": 1)",
        R"("thin_film_weight": 1, "thin_film_thickness": "inf", "thin_film_ior": -3)",
        R"("transmission_weight": 1, "transmission_depth": 1e-30, "transmission_color": [0, 0, 0])",
        R"("geometry_opacity": "nan", "fuzz_weight": 1, "fuzz_roughness": -1)",
    };
    for (const char* p : params) {
        const auto s = scene(R"({"options": {"resolution": [6, 6], "samples": 2},
          "camera": {"position": [0, 0.5, 3], "lookAt": [0, 0, 0]},
          "lights": [{"type": "environment", "color": [0.5, 0.5, 0.5]},
                     {"type": "point", "position": [2, 3, 2], "intensity": 10}],
          "nodes": [{"name": "s", "type": "open_pbr_surface", "params": {)" +
                             std::string(p) + R"(}}],
          "objects": [{"name": "ball", "type": "sphere", "shader": "s"},
                      {"name": "g", "type": "plane", "shader": "s", "transform": {"translate": [0, -1, 0]}}]})");
        const Image im = render(*s, {});
        bool finite = true;
        for (float v : im.pixels) finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite) << p;
    }
}

TEST(OpenPbrRender, DepthOptionsBoundTheBounces) {
    // The camera looks at a mirror (or through a thin glass card) towards an
    // emitting card of radiance 2, in a scene with no lights: the card is
    // seen only when the option allows the bounce.
    auto seen = [](const std::string& surface, const std::string& option, float emitterZ) {
        const auto s = scene(R"({"options": {"resolution": [4, 4], "samples": 2, )" + option + R"(},
          "camera": {"position": [0, 0, 0], "lookAt": [0, 0, -1], "fov": 5},
          "nodes": [{"name": "m", "type": "open_pbr_surface", "params": )" + surface + R"(},
                    {"name": "e", "type": "open_pbr_surface", "params": {"emission_luminance": 2, "base_weight": 0,
                                                                         "specular_weight": 0}}],
          "objects": [{"name": "m", "type": "plane", "size": 100, "shader": "m", "transform": {"rotate": [90, 0, 0], "translate": [0, 0, -1]}},
                      {"name": "e", "type": "plane", "size": 100, "shader": "e", "transform": {"rotate": [90, 0, 0], "translate": [0, 0, )" +
                             std::to_string(emitterZ) + "]}}]}");
        return mean(render(*s, {}), 0);
    };
    const std::string mirror = R"({"base_metalness": 1, "base_color": [0.9, 0.9, 0.9], "specular_color": [0.9, 0.9, 0.9], "specular_roughness": 0})";
    EXPECT_EQ(seen(mirror, R"("specularDepth": 0)", 1.0f), 0.0);
    EXPECT_NEAR(seen(mirror, R"("specularDepth": 1)", 1.0f), 2.0 * 0.9, 0.02);
    const std::string glass = R"({"transmission_weight": 1, "geometry_thin_walled": true, "specular_roughness": 0})";
    EXPECT_EQ(seen(glass, R"("transmissionDepth": 0)", -2.0f), 0.0);
    EXPECT_GT(seen(glass, R"("transmissionDepth": 1)", -2.0f), 2.0 * 0.85);
    for (const char* bad : {R"("specularDepth": 17)", R"("transmissionDepth": -1)", R"("specularDepth": 1.5)"}) {
        try {
            scene(std::string(R"({"options": {)") + bad + "}}");
            ADD_FAILURE() << bad << " was accepted";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(bad).substr(1, std::string(bad).find('"', 1) - 1)),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(OpenPbrRender, MaterialsFromMaterialX) {
    qdmtlx::registerNetworkReader();
    const std::string mtlx = qdtest::writeTempFile("materials.mtlx", R"(<?xml version="1.0"?>
<materialx version="1.39">
  <open_pbr_surface name="red_shader" type="surfaceshader">
    <input name="base_color" type="color3" value="0.8, 0.1, 0.1" />
    <input name="emission_luminance" type="float" value="2" />
    <input name="emission_color" type="color3" value="1, 0, 0" />
  </open_pbr_surface>
  <surfacematerial name="Red" type="material">
    <input name="surfaceshader" type="surfaceshader" nodename="red_shader" />
  </surfacematerial>
</materialx>
)");
    auto withObject = [&](const std::string& object) {
        return R"({"options": {"resolution": [4, 4], "samples": 1},
          "camera": {"position": [0, 0, 3], "lookAt": [0, 0, 0], "fov": 10},
          "nodes": ")" + mtlx + R"(",
          "objects": [)" + object + "]}";
    };
    // The material's shader shades the object: its emission, seen head on.
    const Image im = render(*scene(withObject(R"({"name": "b", "type": "sphere", "material": "Red"})")), {});
    EXPECT_NEAR(mean(im, 0), 2.0, 0.05);
    EXPECT_EQ(mean(im, 1), 0.0);
    struct Bad {
        std::string object;
        const char* message;
    };
    const Bad bad[] = {
        {R"({"name": "b", "type": "sphere", "material": "Redd"})", "unknown material 'Redd' (did you mean 'Red'?)"},
        {R"({"name": "b", "type": "sphere", "material": "Red", "shader": "red_shader"})", "a shader or a material, not both"},
    };
    for (const Bad& b : bad) {
        try {
            scene(withObject(b.object));
            ADD_FAILURE() << b.object;
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
    // A material of a displacement shader, or of nothing, is refused where it is written.
    const char* documents[][2] = {
        {R"(<surfacematerial name="M" type="material"><input name="displacementshader" type="displacementshader" nodename="s"/></surfacematerial>)",
         "input 'displacementshader' of 'M': displacement is not rendered"},
        {R"(<surfacematerial name="M" type="material"/>)", "needs a surfaceshader input"},
        {R"(<surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="nope"/></surfacematerial>)",
         "link to missing node 'nope'"},
        {R"(<surfacematerial name="M" type="material"><input name="surfaceshader" type="color3" nodename="s"/></surfacematerial>)",
         "input 'surfaceshader' of 'M': type 'color3': the input is surfaceshader"},
        {R"(<surfacematerial name="M" type="surfaceshader"/>)", "type 'surfaceshader': surfacematerial outputs material"},
        {R"(<constant name="f" type="float"/><surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="f"/></surfacematerial>)",
         "node 'f' outputs float, which cannot shade a surface"},
        // Among several materials, each is checked, not only the one an object names.
        {R"(<surfacematerial name="M" type="material"><input name="surfaceshader" type="surfaceshader" nodename="s"/></surfacematerial>)"
         R"(<surfacematerial name="N" type="material"><input name="backsurfaceshader" type="surfaceshader" nodename="s"/></surfacematerial>)",
         "input 'backsurfaceshader' of 'N': not supported"},
    };
    for (const auto& d : documents) {
        const std::string file = qdtest::writeTempFile(
            "bad-material.mtlx", std::string(R"(<?xml version="1.0"?><materialx version="1.39">)") +
                                     R"(<open_pbr_surface name="s" type="surfaceshader"/>)" + d[0] + "</materialx>");
        try {
            scene(R"({"nodes": ")" + file + R"(", "objects": [{"name": "b", "type": "sphere", "material": "M"}]})");
            ADD_FAILURE() << d[0];
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(d[1]), std::string::npos) << e.what();
        }
    }
}

}  // namespace

namespace {

// The library's other surface models are read as open_pbr_surface through
// translations: each renders as the open_pbr_surface the translation gives,
// written out by hand beside it in the document (M_<case>_open_pbr).
TEST(OpenPbrRender, SurfaceModelsRenderAsTheirOpenPbrSurface) {
    qdmtlx::registerNetworkReader();
    const std::string document = QD_SOURCE_DIR "/tests/materialx/documents/surface_models.mtlx";
    auto renderMaterial = [&](const std::string& material) {
        const std::string text = R"({"options": {"resolution": [8, 8], "samples": 4, "diffuseDepth": 2},
          "camera": {"position": [0, 0, 3], "lookAt": [0, 0, 0], "fov": 40},
          "lights": [{"type": "quad", "position": [-2, 3, 3], "lookAt": [0, 0, 0], "size": [2, 2], "intensity": 8},
                     {"type": "environment", "color": [0.3, 0.35, 0.4]}],
          "nodes": ")" + document + R"(",
          "objects": [{"name": "b", "type": "sphere", "material": ")" + material + R"("}]})";
        // The build's plug-ins: the translations are nodes of the standard library.
        return render(*loadScene(parseJson(text, "scene"), qdtest::pluginRegistry(), "scene"), {});
    };
    for (const char* model : {"M_plastic", "M_metal", "M_gltf_blend", "M_gltf_mask", "M_usd_glassy", "M_usd_presence"}) {
        const Image translated = renderMaterial(model);
        const Image direct = renderMaterial(std::string(model) + "_open_pbr");
        ASSERT_EQ(translated.pixels.size(), direct.pixels.size());
        // The same paths, so only the rounding of the translation's
        // arithmetic against the constants written out (1e-6 relative) remains.
        double largest = 0.0;
        for (size_t k = 0; k < direct.pixels.size(); ++k)
            largest = std::max(largest, std::abs(static_cast<double>(translated.pixels[k]) - direct.pixels[k]) /
                                            std::max(1e-3, std::abs(static_cast<double>(direct.pixels[k]))));
        EXPECT_LT(largest, 1e-4) << model;
        EXPECT_GT(mean(direct, 0), 0.02) << model << ": the sphere is lit";
    }
}

}  // namespace
