/*
 * Shades a surface with shadowed direct light, a specular highlight and an indirect color dimmed
 * by how much of the hemisphere is blocked. For each sample, evaluate reads the node's parameters,
 * sums lightAt over the scene's lights and scales the indirect color by the share of rays that
 * openSky finds unblocked. It then writes the separate parts as messages and their sum as the
 * output.
 */
#include "lit_surface.h"

#include <cmath>

#include "host/shading.h"
#include "host/trace.h"
#include "registry.h"
#include "shade.h"
#include "vecmath.h"

namespace qdhost {

namespace {

// Indices passed to the AiShaderEvalParamFunc calls, so the order must match the declarations in
// parameters.
enum Param {
    kDiffuseColor,
    kDiffuseWeight,
    kSpecularColor,
    kSpecularWeight,
    kSpecularExponent,
    kIndirectColor,
    kIndirectWeight,
    kIndirectSamples,
};

void parameters(ParamList* p) {
    AiNodeParamRGB(p, -1, "diffuseColor", 0.8f, 0.8f, 0.8f);
    AiNodeParamFlt(p, -1, "diffuseWeight", 1.0f);
    AiNodeParamRGB(p, -1, "specularColor", 1.0f, 1.0f, 1.0f);
    AiNodeParamFlt(p, -1, "specularWeight", 0.2f);
    AiNodeParamFlt(p, -1, "specularExponent", 40.0f);
    AiNodeParamRGB(p, -1, "indirectColor", 0.3f, 0.3f, 0.35f);
    AiNodeParamFlt(p, -1, "indirectWeight", 1.0f);
    // Samples per side of a square grid: 3 means 9 rays.
    AiNodeParamInt(p, -1, "indirectSamples", 3);
}

void nothing(Node*, const ParamValue*) {}

// Irradiance from one light at the shading point, shadowed; the unit vector
// towards the light in L.
RGB lightAt(const Scene* scene, const Light& l, const ShaderGlobals& sg, Vec3& L) {
    // A directional light keeps these values: no falloff, and a shadow ray of infinite length,
    // since INFINITY * 0.9999f is still infinite.
    float dist = INFINITY, falloff = 1.0f;
    if (l.type == Light::Type::Point) {
        const Vec3 d = l.position - sg.P;
        dist = length(d);
        // L is left unset on this path; evaluate skips black results before using it.
        if (!(dist > 0.0f)) return AI_RGB_BLACK;
        L = d * (1.0f / dist);
        falloff = 1.0f / (dist * dist);
    } else {
        L = -l.direction;
    }
    const float cosine = dot(sg.Nf, L);
    // The cosine is only tested here. evaluate multiplies it into the diffuse sum and leaves it
    // out of the specular one.
    if (!(cosine > 0.0f)) return AI_RGB_BLACK;
    // The ray stops just short of a point light, at 9.999 for a distance of 10, so geometry at the
    // light's own position does not shadow it.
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
        // Taking the root of s[0] makes the directions cosine-weighted, so a plain count of open
        // rays is the weighted share. For s[0] = 0.25, r is 0.5 and z about 0.866, a unit vector.
        const float r = std::sqrt(s[0]), phi = 6.2831853f * s[1];
        const float z = std::sqrt(std::fmax(0.0f, 1.0f - s[0]));
        const Vec3 d = U * (r * std::cos(phi)) + V * (r * std::sin(phi)) + sg->Nf * z;
        open += !scene->accel().occluded(origin, normalize(d), 0.0f, INFINITY);
        ++total;
    }
    return total ? static_cast<float>(open) / static_cast<float>(total) : 1.0f;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const Scene* scene = sg->host ? sg->host->scene : nullptr;
    const float dw = AiShaderEvalParamFuncFlt(sg, node, kDiffuseWeight);
    const RGB diffuse = dw != 0.0f ? AiShaderEvalParamFuncRGB(sg, node, kDiffuseColor) * dw : AI_RGB_BLACK;
    const float sw = AiShaderEvalParamFuncFlt(sg, node, kSpecularWeight);
    const float exponent = sw != 0.0f ? AiShaderEvalParamFuncFlt(sg, node, kSpecularExponent) : 0.0f;
    RGB raw = AI_RGB_BLACK, spec = AI_RGB_BLACK;
    if (scene) {
        for (const Light& l : scene->lights) {
            Vec3 L;
            const RGB e = lightAt(scene, l, *sg, L);
            if (e.r == 0.0f && e.g == 0.0f && e.b == 0.0f) continue;
            raw = raw + e * dot(sg->Nf, L);
            if (sw != 0.0f) {
                // Rd points towards the surface, so subtracting it adds the direction back to the
                // viewer; H is the half vector.
                const Vec3 H = normalize(L - sg->Rd);
                spec = spec + e * std::pow(std::fmax(0.0f, dot(sg->Nf, H)), exponent);
            }
        }
    }
    if (sw != 0.0f) spec = spec * AiShaderEvalParamFuncRGB(sg, node, kSpecularColor) * sw;
    const float iw = AiShaderEvalParamFuncFlt(sg, node, kIndirectWeight);
    RGB indirect = AI_RGB_BLACK;
    if (iw != 0.0f) {
        // Capped at 16 per side, at most 256 rays per sample; zero or less casts none and counts
        // the sky as open.
        const int side = AiShaderEvalParamFuncInt(sg, node, kIndirectSamples);
        const float sky = openSky(scene, sg, side > 16 ? 16 : side);
        indirect = diffuse * AiShaderEvalParamFuncRGB(sg, node, kIndirectColor) * (iw * sky);
    }
    AiMessageSetRGBFunc(sg, "qds_diffuse_color", diffuse);
    AiMessageSetRGBFunc(sg, "qds_direct_diffuse_raw", raw);
    AiMessageSetRGBFunc(sg, "qds_direct_specular", spec);
    AiMessageSetRGBFunc(sg, "qds_indirect_diffuse", indirect);
    // raw carries no surface color yet, while indirect already includes diffuse, so only raw is
    // multiplied by it.
    sg->out.rgb = diffuse * raw + spec + indirect;
}

constexpr CommonMethods kCommon{parameters, nothing, nothing, nothing};
constexpr ShaderMethods kShader{evaluate};
constexpr NodeMethods kMethods{&kCommon, &kShader};

}  // namespace

void registerLitSurface(Registry& registry) {
    registry.registerType("qdsLitSurface", AI_TYPE_RGB, &kMethods, "");
}

}  // namespace qdhost
