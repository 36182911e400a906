/*
 * Reads a layered material's inputs for a shading point and passes them to the renderer's light
 * transport, blending in what lies behind where coverage is below 1. Tables built at compile time
 * tie each parameter to a member of OpenPbrSurface and to the layer that can switch it off;
 * readSurface walks them for each sample. evaluate answers shadow rays from the opacity alone, and
 * otherwise fills the surface, shades it and scales the result by coverage. Outside a render only
 * the emission remains. update does no preparation for this: it only issues the subsurface
 * warning.
 */
#include "open_pbr_surface.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "host/vecmath.h"
#include "node.h"
#include "nodeapi/links.h"
#include "nodeapi/shading.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/surface_shading.h"

namespace qdhost {

namespace {

using qdbsdf::OpenPbrSurface;

// MaterialX 1.39's open_pbr_surface: its inputs in its order, under its
// names and defaults.
constexpr auto kParams = qd::paramTable(
    qd::floatParam("base_weight", 1.0f).doc("Scale of the base (diffuse and metal) layer.").slider(0.0f, 1.0f),
    qd::rgbParam("base_color", 0.8f, 0.8f, 0.8f).doc("Diffuse albedo of a dielectric; reflectance of a metal at normal incidence."),
    qd::floatParam("base_diffuse_roughness", 0.0f).doc("Roughness of the diffuse lobe (energy-preserving Oren-Nayar; 0 is Lambert).").slider(0.0f, 1.0f),
    qd::floatParam("base_metalness", 0.0f).doc("Mix from dielectric (0) to metal (1).").slider(0.0f, 1.0f),
    qd::floatParam("specular_weight", 1.0f).doc("Scale of the specular reflection: the dielectric's Fresnel through its F0, the metal's (up to 1).").minimum(0.0f).slider(0.0f, 1.0f),
    qd::rgbParam("specular_color", 1.0f, 1.0f, 1.0f).doc("Tint of the dielectric's reflection; the metal's edge tint (F82)."),
    qd::floatParam("specular_roughness", 0.3f).doc("GGX roughness of the specular lobes (alpha = roughness squared).").slider(0.0f, 1.0f),
    qd::floatParam("specular_ior", 1.5f).doc("Index of refraction of the dielectric.").minimum(0.0f).softRange(1.0f, 3.0f),
    qd::floatParam("specular_roughness_anisotropy", 0.0f).doc("Stretch of the specular roughness along the tangent.").slider(0.0f, 1.0f),
    qd::floatParam("transmission_weight", 0.0f).doc("Share of the dielectric base that refracts instead of scattering diffusely.").slider(0.0f, 1.0f),
    qd::rgbParam("transmission_color", 1.0f, 1.0f, 1.0f).doc("Tint of refracted light (at the surface; over transmission_depth inside a closed surface)."),
    qd::floatParam("transmission_depth", 0.0f).doc("Distance inside a closed surface at which light is tinted to transmission_color; 0 tints at the surface.").minimum(0.0f).softRange(0.0f, 1.0f),
    qd::rgbParam("transmission_scatter", 0.0f, 0.0f, 0.0f).doc("Scattering inside the medium, per transmission_depth (treated as extinction: no in-scattering)."),
    qd::floatParam("transmission_scatter_anisotropy", 0.0f).doc("Phase anisotropy of the medium (read, not used: no in-scattering).").range(-1.0f, 1.0f),
    qd::floatParam("transmission_dispersion_scale", 0.0f).doc("Dispersion (read, not modelled).").slider(0.0f, 1.0f),
    qd::floatParam("transmission_dispersion_abbe_number", 20.0f).doc("Abbe number of the dispersion (read, not modelled).").minimum(0.0f).softRange(9.0f, 91.0f),
    qd::floatParam("subsurface_weight", 0.0f).doc("Share of the dielectric base scattered under the surface (approximated: a diffuse lobe of subsurface_color).").slider(0.0f, 1.0f),
    qd::rgbParam("subsurface_color", 0.8f, 0.8f, 0.8f).doc("Albedo of subsurface scattering."),
    qd::floatParam("subsurface_radius", 1.0f).doc("Mean free path of subsurface scattering (read, not used by the approximation).").minimum(0.0f).softRange(0.0f, 1.0f),
    qd::rgbParam("subsurface_radius_scale", 1.0f, 0.5f, 0.25f).doc("Per-channel scale of subsurface_radius (read, not used by the approximation)."),
    qd::floatParam("subsurface_scatter_anisotropy", 0.0f).doc("Phase anisotropy of subsurface scattering (thin-walled: the translucent lobe's).").range(-1.0f, 1.0f),
    qd::floatParam("fuzz_weight", 0.0f).doc("Weight of the fuzz (sheen) layer on top.").slider(0.0f, 1.0f),
    qd::rgbParam("fuzz_color", 1.0f, 1.0f, 1.0f).doc("Colour of the fuzz."),
    qd::floatParam("fuzz_roughness", 0.5f).doc("Roughness of the fuzz's fibres.").slider(0.0f, 1.0f),
    qd::floatParam("coat_weight", 0.0f).doc("Coverage of the clear coat.").slider(0.0f, 1.0f),
    qd::rgbParam("coat_color", 1.0f, 1.0f, 1.0f).doc("Tint of light passing through the coat."),
    qd::floatParam("coat_roughness", 0.0f).doc("GGX roughness of the coat.").slider(0.0f, 1.0f),
    qd::floatParam("coat_roughness_anisotropy", 0.0f).doc("Stretch of the coat roughness along the coat tangent.").slider(0.0f, 1.0f),
    qd::floatParam("coat_ior", 1.6f).doc("Index of refraction of the coat.").minimum(0.0f).softRange(1.0f, 3.0f),
    qd::floatParam("coat_darkening", 1.0f).doc("How much internal reflection in the coat darkens and saturates the base.").slider(0.0f, 1.0f),
    qd::floatParam("thin_film_weight", 0.0f).doc("Coverage of the thin film on the specular interface.").slider(0.0f, 1.0f),
    qd::floatParam("thin_film_thickness", 0.5f).doc("Thickness of the thin film, in micrometres.").minimum(0.0f).softRange(0.0f, 1.0f),
    qd::floatParam("thin_film_ior", 1.4f).doc("Index of refraction of the thin film.").minimum(0.0f).softRange(1.0f, 3.0f),
    qd::floatParam("emission_luminance", 0.0f).doc("Emitted radiance, scaling emission_color (scene-linear units).").minimum(0.0f).softRange(0.0f, 1000.0f),
    qd::rgbParam("emission_color", 1.0f, 1.0f, 1.0f).doc("Colour of the emission."),
    qd::floatParam("geometry_opacity", 1.0f).doc("Coverage: below 1 the surface is a cut-out that camera, bounce and shadow rays see through.").slider(0.0f, 1.0f),
    qd::boolParam("geometry_thin_walled", false).doc("A two-sided sheet with no interior: refraction passes straight through."),
    qd::vectorParam("geometry_normal", 0.0f, 0.0f, 0.0f).doc("Shading normal in world space; unset (0, 0, 0): the surface's."),
    qd::vectorParam("geometry_coat_normal", 0.0f, 0.0f, 0.0f).doc("Normal of the coat in world space; unset: the shading normal."),
    qd::vectorParam("geometry_tangent", 0.0f, 0.0f, 0.0f).doc("Tangent of the anisotropy in world space; unset: dP/du."),
    qd::vectorParam("geometry_coat_tangent", 0.0f, 0.0f, 0.0f).doc("Tangent of the coat's anisotropy; unset: the tangent."));

constexpr int kOpacity = qd::indexOf(kParams, "geometry_opacity");
constexpr int kThinWalled = qd::indexOf(kParams, "geometry_thin_walled");
// Used twice: as the switch of the subsurface layer and as the value that update tests for its
// warning.
constexpr int kSubsurfaceWeight = qd::indexOf(kParams, "subsurface_weight");

// Each input of the table bound to its member of the material: the float,
// colour and vector inputs through the material's own tables, so that the
// names are written once on each side and checked to agree here.
template <class Input, size_t N>
struct Bindings {
    // index[k] is the place in kParams of the material's k-th input of this type, so the
    // material's table and this array are walked with the same k.
    int index[N];
};
template <class Input, size_t N>
consteval Bindings<Input, N> bind(const Input (&inputs)[N]) {
    Bindings<Input, N> b{};
    // Matching is by name, so the order of the material's tables is free to differ from the order
    // of kParams.
    for (size_t k = 0; k < N; ++k) b.index[k] = qd::indexOf(kParams, inputs[k].name);
    return b;
}
constexpr auto kFloats = bind(qdbsdf::kOpenPbrFloatInputs);
constexpr auto kColors = bind(qdbsdf::kOpenPbrColorInputs);
constexpr auto kVectors = bind(qdbsdf::kOpenPbrVectorInputs);
// Compares counts: a parameter added to kParams without a member in one of the three tables stops
// the build. The 1 stands for geometry_thin_walled, the only boolean, which readSurface handles by
// hand.
static_assert(std::size(qdbsdf::kOpenPbrFloatInputs) + std::size(qdbsdf::kOpenPbrColorInputs) +
                      std::size(qdbsdf::kOpenPbrVectorInputs) + 1 ==
                  kParams.size(),
              "every input of the table is a member of the material (geometry_thin_walled read alone)");

// The layer an input belongs to, by its name's prefix, and the input whose
// zero turns that layer off: its other inputs are then left unread.
struct Layer {
    const char* prefix;
    // Index into kParams of the switching input, which need not be called a weight: emission hangs
    // on its luminance.
    int weight;
};
// Inputs starting with base_, specular_ or geometry_ match no entry and are therefore read for
// each full shading. A new layer needs a prefix that does not overlap these, because an input can
// belong to one layer only.
constexpr Layer kLayers[] = {
    {"transmission_", qd::indexOf(kParams, "transmission_weight")},
    {"subsurface_", kSubsurfaceWeight},
    {"fuzz_", qd::indexOf(kParams, "fuzz_weight")},
    {"coat_", qd::indexOf(kParams, "coat_weight")},
    {"thin_film_", qd::indexOf(kParams, "thin_film_weight")},
    {"emission_", qd::indexOf(kParams, "emission_luminance")},
};
constexpr int kLayerCount = static_cast<int>(std::size(kLayers));

consteval bool startsWith(const char* s, const char* prefix) {
    // If s is the shorter string, its closing zero differs from the prefix's next character, so
    // the loop stops before reading past the end.
    while (*prefix)
        if (*s++ != *prefix++) return false;
    return true;
}
// Per input: the index in kLayers of its layer, or -1 (always read).
consteval auto layerOfInputs() {
    // The array is wrapped in a struct because a function cannot return a plain array. The element
    // type is signed to hold -1.
    struct {
        signed char layer[kParams.size()];
    } t{};
    for (size_t k = 0; k < kParams.size(); ++k) {
        t.layer[k] = -1;
        // Looks at the start of the name alone: coat_roughness belongs to the coat, while
        // geometry_coat_normal does not and stays always read. The search runs on after a match,
        // so with overlapping prefixes the last would win.
        for (int l = 0; l < kLayerCount; ++l)
            if (startsWith(kParams[k].name, kLayers[l].prefix)) t.layer[k] = static_cast<signed char>(l);
    }
    return t;
}
constexpr auto kLayerOf = layerOfInputs();

// The material's inputs for this sample, each read only when its layer is on.
OpenPbrSurface readSurface(const qd::Inputs& in) {
    // An input that is skipped below keeps the default the material gives that member.
    OpenPbrSurface s;
    bool on[kLayerCount];
    // The switches are read first, through the same inputs, so a linked weight can turn a layer on
    // at one sample and off at the next. Anything but exactly 0 counts as on.
    for (int l = 0; l < kLayerCount; ++l) on[l] = in.flt(kLayers[l].weight) != 0.0f;
    // The test for -1 must come first, since it keeps on[] from being indexed with it. A layer's
    // switch belongs to its own layer: with fuzz_weight 0, fuzz_color, fuzz_roughness and
    // fuzz_weight itself are not copied. The material's default for a switch therefore has to mean
    // off, or the layer would come back.
    auto wanted = [&](int k) { return kLayerOf.layer[k] < 0 || on[kLayerOf.layer[k]]; };
    for (size_t k = 0; k < std::size(qdbsdf::kOpenPbrFloatInputs); ++k)
        if (wanted(kFloats.index[k])) s.*qdbsdf::kOpenPbrFloatInputs[k].member = in.flt(kFloats.index[k]);
    for (size_t k = 0; k < std::size(qdbsdf::kOpenPbrColorInputs); ++k)
        if (wanted(kColors.index[k])) {
            const RGB c = in.rgb(kColors.index[k]);
            s.*qdbsdf::kOpenPbrColorInputs[k].member = {c.r, c.g, c.b};
        }
    // No layer test here: the vector parameters all start with geometry_, which belongs to no
    // layer.
    for (size_t k = 0; k < std::size(qdbsdf::kOpenPbrVectorInputs); ++k) {
        const Vec3 v = in.vec(kVectors.index[k]);
        s.*qdbsdf::kOpenPbrVectorInputs[k].member = {v.x, v.y, v.z};
    }
    s.geometry_thin_walled = in.boolean(kThinWalled);
    return s;
}

// Limits the value to 0..1, so that the two blend factors in evaluate stay non-negative and add up
// to 1: 1.7 becomes 1 and -0.2 becomes 0.
float coverage(float opacity) {
    return opacity >= 0.0f ? (opacity <= 1.0f ? opacity : 1.0f) : 0.0f;  // NaN: 0
}

// Subsurface scattering is approximated: said once per node.
void update(Node* node, const ParamValue* params) {
    // A linked weight gets its value only at shading time, so the link alone is reason enough to
    // warn; the stored value may be 0.
    const bool linked = AiNodeGetLink(node, kParams[kSubsurfaceWeight].name, nullptr) != nullptr;
    if (linked || params[kSubsurfaceWeight].FLT != 0.0f)
        AiMsgWarning("open_pbr_surface '%s': subsurface scattering is approximated by a diffuse lobe of "
                     "subsurface_color (subsurface_radius is not used)",
                     AiNodeGetName(node));
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    // A shadow ray asks the coverage alone.
    if (sg->Rt & AI_RAY_SHADOW) {
        // Reads just this one input, so a shadow ray evaluates nothing linked to the others. The
        // coverage goes out equally in the three channels, and the colour stays black.
        const float o = coverage(in.flt(kOpacity));
        sg->out_opacity = {o, o, o};
        sg->out.rgb = AI_RGB_BLACK;
        return;
    }
    // The cast is unchecked: whoever sets renderThread has to point it at a ShadingThread, or
    // leave it null outside a render.
    auto* thread = sg->host ? static_cast<ShadingThread*>(sg->host->renderThread) : nullptr;
    const OpenPbrSurface surface = readSurface(in);
    // The clamped copy is the one to use from here on; the member in surface keeps the value as
    // read.
    const float opacity = coverage(surface.geometry_opacity);
    if (sg->Rr == 0) AiMessageSetRGBFunc(sg, "qds_diffuse_color", openPbrAlbedo(surface));
    RGB radiance = AI_RGB_BLACK;
    if (thread) {
        // At coverage 0 the surface is not shaded, and at 1 nothing behind it is traced, so each
        // end costs one of the two. At 0.25 the result is a quarter of the shaded surface plus
        // three quarters of what lies behind.
        if (opacity > 0.0f) radiance = shadeOpenPbr(*thread, *sg, surface) * opacity;
        if (opacity < 1.0f) radiance = radiance + shadeBehind(*thread, *sg) * (1.0f - opacity);
    } else {
        // Outside a render (no lights, nothing to trace): the emission alone.
        radiance = openPbrEmission(surface) * opacity;
    }
    // The colour written next to this is already scaled by the coverage.
    sg->out_opacity = {opacity, opacity, opacity};
    sg->out.rgb = radiance;
}

// qd::nothing fills the place of the initialise step, as the node keeps no data of its own between
// samples.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"open_pbr_surface", AI_TYPE_SURFACE, qd::declareTable<kParams>, evaluate, qd::nothing, update}
        .doc("The physically based layered surface of MaterialX's open_pbr_surface: diffuse or metal base, "
             "dielectric specular with transmission, coat, fuzz, thin film, emission and cut-out opacity, "
             "lit by every light and traced through reflections and refractions.")
        .group(qd::NodeGroup::Shader);

}  // namespace

bool openPbrSurfaceNodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}

}  // namespace qdhost
