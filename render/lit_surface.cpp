/*
 * Shades a surface point as Lambert diffuse plus a Blinn highlight plus an ambient term dimmed by
 * nearby occluders. The evaluation walks the scene's lights; lightAt gives the shadowed light from
 * one of them and its direction, which the diffuse and highlight sums share. openSky then traces a
 * grid of hemisphere rays to scale the ambient color. The scene comes from the host's tracer:
 * without it there is no direct light, and the ambient term counts as unoccluded. The parts are
 * published as messages before their sum becomes the output.
 */
#include "lit_surface.h"

#include <cmath>

#include "host/sampling.h"
#include "host/vecmath.h"
#include "node.h"
#include "nodeapi/shading.h"
#include "nodeapi/trace.h"
#include "scene.h"
#include "shade.h"

namespace qdhost {

namespace {

constexpr auto kParams = qd::paramTable(
    qd::rgbParam("diffuseColor", 0.8f, 0.8f, 0.8f).doc("Lambert diffuse color (albedo)."),
    qd::floatParam("diffuseWeight", 1.0f).doc("Scale of the diffuse color; 0 turns diffuse off.").slider(0.0f, 1.0f),
    qd::rgbParam("specularColor", 1.0f, 1.0f, 1.0f).doc("Color of the Blinn highlight."),
    qd::floatParam("specularWeight", 0.2f).doc("Scale of the highlight; 0 turns it off.").slider(0.0f, 1.0f),
    qd::floatParam("specularExponent", 40.0f).doc("Blinn exponent: higher is a smaller, sharper highlight.")
        .minimum(0.0f).softRange(1.0f, 200.0f),
    qd::rgbParam("indirectColor", 0.3f, 0.3f, 0.35f).doc("Color of the ambient light, scaled by open sky."),
    qd::floatParam("indirectWeight", 1.0f).doc("Scale of the ambient term; 0 turns it off.").slider(0.0f, 1.0f),
    qd::intParam("indirectSamples", 3).doc("Side of the grid of occlusion rays (n x n, at most 16).")
        .range(0.0f, 16.0f));
// Indices are looked up by name in the table at compile time, so reordering its rows cannot make a
// read land on another parameter.
constexpr int kDiffuseColor = qd::indexOf(kParams, "diffuseColor");
constexpr int kDiffuseWeight = qd::indexOf(kParams, "diffuseWeight");
constexpr int kSpecularColor = qd::indexOf(kParams, "specularColor");
constexpr int kSpecularWeight = qd::indexOf(kParams, "specularWeight");
constexpr int kSpecularExponent = qd::indexOf(kParams, "specularExponent");
constexpr int kIndirectColor = qd::indexOf(kParams, "indirectColor");
constexpr int kIndirectWeight = qd::indexOf(kParams, "indirectWeight");
constexpr int kIndirectSamples = qd::indexOf(kParams, "indirectSamples");

// Irradiance from one light at the shading point, shadowed; the unit vector
// towards the light in L.
RGB lightAt(const Scene* scene, const Light& l, const ShaderGlobals& sg, Vec3& L) {
    // These defaults suit a light at infinity: no falloff, and an unbounded shadow ray, as
    // INFINITY * 0.9999 is still INFINITY.
    float dist = INFINITY, falloff = 1.0f;
    if (l.type == Light::Type::Point) {
        const Vec3 d = l.position - sg.P;
        dist = length(d);
        // L stays unset on this path; the caller drops a black result before it reads L.
        if (!(dist > 0.0f)) return AI_RGB_BLACK;
        L = d * (1.0f / dist);
        // Inverse square: an intensity of 8 at distance 2 arrives as 8 / 4 = 2.
        falloff = 1.0f / (dist * dist);
    } else {
        L = -l.direction;
    }
    const float cosine = dot(sg.Nf, L);
    // Lights behind the surface leave before a shadow ray is spent on them; the negated test also
    // turns a NaN cosine into black.
    if (!(cosine > 0.0f)) return AI_RGB_BLACK;
    if (scene && scene->accel().occluded(offsetOrigin(sg, L), L, 0.0f, dist * 0.9999f)) return AI_RGB_BLACK;
    return l.color * (l.intensity * falloff);
}

// Share of cosine-weighted hemisphere rays about Nf that escape.
float openSky(const Scene* scene, ShaderGlobals* sg, int side) {
    if (!scene || side <= 0) return 1.0f;
    Vec3 U, V;
    AiBuildLocalFrameShirley(&U, &V, &sg->Nf);
    const uint32_t seed = pointSeed(*sg);
    const Vec3 origin = offsetOrigin(*sg, sg->Nf);
    float s[2];
    int open = 0, total = 0;
    for (int k = 0; k < side * side; ++k) {
        stratifiedSample(seed, side, k, s);
        // Lifts a uniform point of the unit disk onto the hemisphere: s[0] = 0.36 gives r = 0.6
        // and z = 0.8. The directions are thereby cosine-weighted already, so each ray counts the
        // same.
        const float r = std::sqrt(s[0]), phi = 6.2831853f * s[1];
        const float z = std::sqrt(std::fmax(0.0f, 1.0f - s[0]));
        const Vec3 d = U * (r * std::cos(phi)) + V * (r * std::sin(phi)) + sg->Nf * z;
        open += !scene->accel().occluded(origin, normalize(d), 0.0f, INFINITY);
        ++total;
    }
    // With side 3, nine rays are traced; if six escape, the share is 6 / 9, about 0.67.
    return total ? static_cast<float>(open) / static_cast<float>(total) : 1.0f;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const Scene* scene = sg->host ? dynamic_cast<const Scene*>(sg->host->tracer) : nullptr;
    const float dw = in.flt(kDiffuseWeight);
    const RGB diffuse = dw != 0.0f ? in.rgb(kDiffuseColor) * dw : AI_RGB_BLACK;
    const float sw = in.flt(kSpecularWeight);
    const float exponent = sw != 0.0f ? in.flt(kSpecularExponent) : 0.0f;
    RGB raw = AI_RGB_BLACK, spec = AI_RGB_BLACK;
    if (scene) {
        for (const Light& l : scene->lights) {
            Vec3 L;
            const RGB e = lightAt(scene, l, *sg, L);
            if (e.r == 0.0f && e.g == 0.0f && e.b == 0.0f) continue;
            raw = raw + e * dot(sg->Nf, L);
            if (sw != 0.0f) {
                // Rd points from the viewer to the surface, so L - Rd adds the directions to the
                // light and to the viewer, giving the half vector.
                const Vec3 H = normalize(L - sg->Rd);
                spec = spec + e * std::pow(std::fmax(0.0f, dot(sg->Nf, H)), exponent);
            }
        }
    }
    if (sw != 0.0f) spec = spec * in.rgb(kSpecularColor) * sw;
    const float iw = in.flt(kIndirectWeight);
    RGB indirect = AI_RGB_BLACK;
    if (iw != 0.0f) {
        const int side = in.integer(kIndirectSamples);
        // The cap bounds the cost at 16 * 16 = 256 rays per shading point; zero or a negative side
        // traces none and yields 1.
        const float sky = openSky(scene, sg, side > 16 ? 16 : side);
        // Ambient light is tinted by the diffuse color, so a diffuse weight of 0 removes this term
        // too.
        indirect = diffuse * in.rgb(kIndirectColor) * (iw * sky);
    }
    AiMessageSetRGBFunc(sg, "qds_diffuse_color", diffuse);
    // This sum leaves out the diffuse color, which has its own message; their product is the
    // direct diffuse part of the output.
    AiMessageSetRGBFunc(sg, "qds_direct_diffuse_raw", raw);
    AiMessageSetRGBFunc(sg, "qds_direct_specular", spec);
    AiMessageSetRGBFunc(sg, "qds_indirect_diffuse", indirect);
    sg->out.rgb = diffuse * raw + spec + indirect;
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdsLitSurface", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
        .doc("The renderer's surface: shadowed Lambert diffuse and Blinn specular from every light, plus an "
             "ambient term; publishes its lighting as messages for qdCel.")
        .group(qd::NodeGroup::Shader);

}  // namespace

bool litSurfaceNodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}

}  // namespace qdhost
