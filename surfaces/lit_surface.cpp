/*
 * Shades a point with diffuse, highlight and indirect light, and publishes each part as a message
 * beside their sum. evaluate first finds the scene and render thread, then samples the lights
 * directly, then sends a cosine ray and a highlight ray to catch light from the surface's side.
 * Where light and surface sampling can both find the same light, powerHeuristic splits the credit
 * so that it is not counted twice. Without a render thread there are no secondary rays, and
 * without a scene no direct light. Random hands out numbers by dimension, so each use needs a
 * dimension of its own.
 */
#include "lit_surface.h"

#include <cmath>

#include "host/hash.h"
#include "host/sampling.h"
#include "host/vecmath.h"
#include "node.h"
#include "nodeapi/shading.h"
#include "nodeapi/trace.h"
#include "render/lights.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/shade.h"

namespace qdhost {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr const char* kIndirectModes[] = {"traced", "ambient", nullptr};
// Index of "traced" in kIndirectModes; the two have to move together.
constexpr int kTraced = 0;

constexpr auto kParams = qd::paramTable(
    qd::inGroup("Diffuse", qd::paramTable(
        qd::rgbParam("diffuseColor", 0.8f, 0.8f, 0.8f).doc("Lambert diffuse color (albedo)."),
        qd::floatParam("diffuseWeight", 1.0f).doc("Scale of the diffuse color; 0 turns diffuse off.").slider(0.0f, 1.0f))),
    qd::inGroup("Specular", qd::paramTable(
        qd::rgbParam("specularColor", 1.0f, 1.0f, 1.0f).doc("Color of the normalised Blinn-Phong highlight."),
        qd::floatParam("specularWeight", 0.2f).doc("Scale of the highlight; 0 turns it off.").slider(0.0f, 1.0f),
        qd::floatParam("specularExponent", 40.0f).doc("Blinn-Phong exponent: higher is a smaller, sharper highlight.")
            .minimum(0.0f).softRange(1.0f, 200.0f))),
    qd::inGroup("Indirect", qd::paramTable(
        qd::enumParam("indirectMode", kTraced, kIndirectModes)
            .doc("traced: diffuse light gathered by tracing options.diffuseDepth bounces; ambient: the indirect "
                 "color scaled by open sky."),
        qd::rgbParam("indirectColor", 0.3f, 0.3f, 0.35f).doc("Ambient mode: color of the ambient light, scaled by open sky."),
        qd::floatParam("indirectWeight", 1.0f).doc("Scale of the indirect term; 0 turns it off.").slider(0.0f, 1.0f),
        qd::intParam("indirectSamples", 3).doc("Ambient mode: side of the grid of occlusion rays (n x n, at most 16).")
            .range(0.0f, 16.0f))));
constexpr int kDiffuseColor = qd::indexOf(kParams, "diffuseColor");
constexpr int kDiffuseWeight = qd::indexOf(kParams, "diffuseWeight");
constexpr int kSpecularColor = qd::indexOf(kParams, "specularColor");
constexpr int kSpecularWeight = qd::indexOf(kParams, "specularWeight");
constexpr int kSpecularExponent = qd::indexOf(kParams, "specularExponent");
constexpr int kIndirectMode = qd::indexOf(kParams, "indirectMode");
constexpr int kIndirectColor = qd::indexOf(kParams, "indirectColor");
constexpr int kIndirectWeight = qd::indexOf(kParams, "indirectWeight");
constexpr int kIndirectSamples = qd::indexOf(kParams, "indirectSamples");

// Random numbers of one shading point: the render thread's per-sample
// hashes, else (a context shaded outside a render) hashes of the point.
struct Random {
    const ShadingThread* thread;
    int depth;
    // Read only when thread is null; evaluate passes 0 otherwise.
    uint32_t seed;
    float operator()(uint32_t dim) const {
        // The same point and dimension give the same number again, so two decisions sharing a
        // dimension would be correlated.
        return thread ? thread->random(depth, dim) : unitFloat(hash32(seed ^ hash32(dim * 0x9E3779B1u + 1u)));
    }
};
// Dimensions: the cosine ray, the highlight ray, then two per light, then
// the roulette's.
constexpr uint32_t kCosineDim = 0, kSpecularDim = 2, kLightDim = 4;

// Russian roulette past the first bounce: a deeper bounce goes on with the
// probability of the albedo's largest component (at most 1, at least 0.05),
// and what it gathers is divided by that probability; a white surface always
// goes on. 0 when this point's bounce stops.
float bounceSurvival(RGB albedo, int depth, float u) {
    if (depth < 1) return 1.0f;
    // The floor of 0.05 limits the later division to a gain of 20. With a largest component of
    // 0.3, u = 0.2 returns 0.3 and the bounce is divided by 0.3, while u = 0.5 returns 0 and the
    // path ends.
    const float p = std::fmin(1.0f, std::fmax(0.05f, std::fmax(albedo.r, std::fmax(albedo.g, albedo.b))));
    return u < p ? p : 0.0f;
}

// Weight of a sample drawn with density a where the other technique has density b. Swapping the
// arguments gives the complementary weight: 3 against 1 yields 0.9, 1 against 3 yields 0.1. Two
// zero densities give 0 instead of 0 / 0.
float powerHeuristic(float a, float b) {
    const float a2 = a * a, b2 = b * b;
    return a2 + b2 > 0.0f ? a2 / (a2 + b2) : 0.0f;
}

bool isBlack(RGB c) {
    return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f;
}

// The normalised Blinn-Phong lobe about the facing normal: (n + 8) / 8pi
// (N.H)^n, sampled through the half vector's (n + 1) / 2pi (N.H)^n.
struct Highlight {
    // Both are unit vectors pointing away from the surface; wo goes back along the incoming ray.
    Vec3 N, wo;
    float n;
    // Holds neither the cosine nor the specular colour: callers multiply by the cosine, and
    // evaluate applies ks once at the end.
    float brdf(Vec3 wi) const {
        const Vec3 H = normalize(wi + wo);
        return (n + 8.0f) / (8.0f * kPi) * std::pow(std::fmax(0.0f, dot(N, H)), n);
    }
    float pdf(Vec3 wi) const {
        const Vec3 H = normalize(wi + wo);
        const float c = dot(N, H), oh = dot(wo, H);
        // Written as a negated test so that a NaN from a degenerate half vector also ends in 0.
        if (!(c > 0.0f && oh > 0.0f)) return 0.0f;
        // The division by 4 (wo.H) turns the density of the half vector into the density of the
        // reflected direction, which is what the light's pdf is compared with.
        return (n + 1.0f) / (2.0f * kPi) * std::pow(c, n) / (4.0f * oh);
    }
    bool sample(float u1, float u2, Vec3& wi) const {
        Vec3 U, V;
        AiBuildLocalFrameShirley(&U, &V, &N);
        // Inverts the lobe's cumulative distribution to get the cosine between H and N. With n =
        // 40 and u1 = 0.5 it is 0.5^(1/41), about 0.983, or some 10 degrees off the normal; with n
        // = 0 it is u1 itself.
        const float c = std::pow(u1, 1.0f / (n + 1.0f)), s = std::sqrt(std::fmax(0.0f, 1.0f - c * c));
        const float phi = 2.0f * kPi * u2;
        const Vec3 H = U * (s * std::cos(phi)) + V * (s * std::sin(phi)) + N * c;
        const float oh = dot(wo, H);
        if (!(oh > 0.0f)) return false;
        // Mirrors wo about H. At grazing views the result can fall below the surface, and the
        // caller then traces no ray.
        wi = H * (2.0f * oh) - wo;
        return dot(wi, N) > 0.0f;
    }
};

// Share of cosine-weighted hemisphere rays about Nf that escape (ambient mode).
float openSky(const Scene* scene, ShaderGlobals* sg, int side) {
    // With nothing to test against, or no samples asked for, the sky counts as fully open.
    if (!scene || side <= 0) return 1.0f;
    Vec3 U, V;
    AiBuildLocalFrameShirley(&U, &V, &sg->Nf);
    const uint32_t seed = pointSeed(*sg);
    const Vec3 origin = offsetOrigin(*sg, sg->Nf);
    float s[2];
    int open = 0, total = 0;
    for (int k = 0; k < side * side; ++k) {
        stratifiedSample(seed, side, k, s);
        // Taking the square root for the radius makes the directions cosine-weighted, so the plain
        // count of open rays needs no further weight. s[0] = 0.25 gives radius 0.5 and height
        // 0.866.
        const float r = std::sqrt(s[0]), phi = 6.2831853f * s[1];
        const float z = std::sqrt(std::fmax(0.0f, 1.0f - s[0]));
        const Vec3 d = U * (r * std::cos(phi)) + V * (r * std::sin(phi)) + sg->Nf * z;
        open += !scene->accel().occluded(origin, normalize(d), 0.0f, INFINITY);
        ++total;
    }
    // A side of 3 sends 9 rays; if 6 escape, the result is 0.667.
    return total ? static_cast<float>(open) / static_cast<float>(total) : 1.0f;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    // The render thread's own scene when the sample traces into it (no
    // run-time type check on that path), else whatever scene the tracer is.
    auto* thread = sg->host ? static_cast<ShadingThread*>(sg->host->renderThread) : nullptr;
    const Tracer* tracer = sg->host ? sg->host->tracer : nullptr;
    const Scene* scene = thread && tracer == static_cast<const Tracer*>(&thread->scene()) ? &thread->scene()
                         : tracer ? dynamic_cast<const Scene*>(tracer)
                                  : nullptr;
    // The thread's secondary rays go into its own scene. When the tracer is a different scene, the
    // thread is dropped: random numbers then come from the point and no secondary rays are sent.
    if (thread && scene && &thread->scene() != scene) thread = nullptr;
    const float dw = in.flt(kDiffuseWeight);
    const RGB diffuse = dw != 0.0f ? in.rgb(kDiffuseColor) * dw : AI_RGB_BLACK;
    // Diffuse bounces gather diffuse light alone: a highlight seen through
    // one would be a caustic, all noise at these sample counts.
    const float sw = sg->Rr == 0 ? in.flt(kSpecularWeight) : 0.0f;
    const RGB ks = sw != 0.0f ? in.rgb(kSpecularColor) * sw : AI_RGB_BLACK;
    const bool specular = !isBlack(ks);
    const float iw = in.flt(kIndirectWeight);
    // With a zero weight the mode is not read; kTraced is a placeholder, since the later uses of
    // mode also test iw.
    const int mode = iw != 0.0f ? in.enumIndex(kIndirectMode) : kTraced;
    RGB raw = AI_RGB_BLACK, spec = AI_RGB_BLACK, bounce = AI_RGB_BLACK;
    if (scene) {
        const Random rnd{thread, sg->Rr, thread ? 0u : pointSeed(*sg)};
        // The exponent stays 0 without a highlight; the lobe is not evaluated in that case.
        Highlight lobe{sg->Nf, -sg->Rd, 0.0f};
        if (specular) lobe.n = std::fmax(0.0f, in.flt(kSpecularExponent));
        bool areaLights = false;
        // Light sampling: every light once, shadowed; area and environment
        // samples weighted against the cosine and highlight rays below
        // (which, without those samples, count the light they meet fully).
        const bool lightSamples = scene->options.sampleAreaLights;
        for (size_t i = 0; i < scene->lights.size(); ++i) {
            const Light& l = scene->lights[i];
            // Noted before the skip below, because the cosine and highlight rays must still look
            // for these lights when they are not sampled directly.
            areaLights = areaLights || !l.delta();
            if (!lightSamples && !l.delta()) continue;
            LightSample ls;
            // Tied to the light's index, so a skipped light does not shift the numbers of the
            // others: light 2 uses dimensions 8 and 9.
            const uint32_t dim = kLightDim + 2 * static_cast<uint32_t>(i);
            if (!sampleLight(l, sg->P, rnd(dim), rnd(dim + 1), ls)) continue;
            const float cosine = dot(sg->Nf, ls.wi);
            if (!(cosine > 0.0f) || isBlack(ls.value)) continue;
            // Stops just short of the sampled point, at 9.999 for a distance of 10, so that a
            // surface at the light's own distance does not shadow it.
            const float reach = std::isinf(ls.dist) ? INFINITY : ls.dist * 0.9999f;
            if (scene->accel().occluded(offsetOrigin(*sg, ls.wi), ls.wi, 0.0f, reach)) continue;
            if (l.delta()) {
                // A delta light cannot be met by a ray, so it takes full weight. The factor 1 / pi
                // is a white Lambert surface; the albedo is multiplied in at the end.
                raw = raw + ls.value * (cosine / kPi);
                if (specular) spec = spec + ls.value * (lobe.brdf(ls.wi) * cosine);
                continue;
            }
            // The cosine is already in e, which is why the highlight term below multiplies by the
            // brdf alone.
            const RGB e = ls.value * (cosine / ls.pdf);
            // cosine / kPi is the density with which the cosine ray would have picked this same
            // direction.
            raw = raw + e * (powerHeuristic(ls.pdf, cosine / kPi) / kPi);
            if (specular) spec = spec + e * (lobe.brdf(ls.wi) * powerHeuristic(ls.pdf, lobe.pdf(ls.wi)));
        }
        // The cosine ray: direct light it meets (weighted against light
        // sampling) and, traced, the light leaving the geometry it meets.
        bool traced = mode == kTraced && iw != 0.0f && thread && !isBlack(diffuse) &&
                      sg->Rr < scene->options.diffuseDepth;
        float survival = 1.0f;
        if (traced && sg->Rr >= 1) {
            // Takes the first dimension after the last light's pair: with 3 lights, 4 + 6 = 10.
            survival = bounceSurvival(diffuse * iw, sg->Rr, rnd(kLightDim + 2 * static_cast<uint32_t>(scene->lights.size())));
            traced = survival > 0.0f;
        }
        // One ray serves both purposes, so it is also sent when only area lights need it and no
        // bounce is traced.
        if (thread && (areaLights || traced)) {
            Vec3 U, V;
            AiBuildLocalFrameShirley(&U, &V, &sg->Nf);
            const float u1 = rnd(kCosineDim), u2 = rnd(kCosineDim + 1);
            const float r = std::sqrt(u1), phi = 2.0f * kPi * u2, z = std::sqrt(std::fmax(0.0f, 1.0f - u1));
            const Vec3 wi = normalize(U * (r * std::cos(phi)) + V * (r * std::sin(phi)) + sg->Nf * z);
            // The Lambert factor cosine / pi divided by this density is 1, which is why the
            // emitted and shaded light below are added without either.
            const float pdf = dot(wi, sg->Nf) / kPi;
            if (pdf > 0.0f) {
                const SecondaryHit h = thread->traceSecondary(*sg, wi, traced, 0);
                if (h.kind == SecondaryHit::Kind::Light)
                    raw = raw + h.emitted * (lightSamples ? powerHeuristic(pdf, h.lightPdf) : 1.0f);
                else if (h.kind == SecondaryHit::Kind::Geometry && traced) bounce = h.shaded * (1.0f / survival);
            }
        }
        // The highlight ray: direct light only.
        if (thread && areaLights && specular) {
            Vec3 wi;
            if (lobe.sample(rnd(kSpecularDim), rnd(kSpecularDim + 1), wi)) {
                // Unlike the cosine ray, brdf and density do not cancel here, so brdf * cosine /
                // pdf stays in the sum.
                const float pdf = lobe.pdf(wi), cosine = dot(wi, sg->Nf);
                if (pdf > 0.0f) {
                    const SecondaryHit h = thread->traceSecondary(*sg, wi, false, 1);
                    if (h.kind == SecondaryHit::Kind::Light)
                        spec = spec + h.emitted * (lobe.brdf(wi) * cosine / pdf *
                                                 (lightSamples ? powerHeuristic(pdf, h.lightPdf) : 1.0f));
                }
            }
        }
    }
    // The lobe was summed without colour, so ks is applied once here, before the term is
    // published.
    if (specular) spec = spec * ks;
    RGB indirect = AI_RGB_BLACK;
    if (iw != 0.0f) {
        if (mode == kTraced) {
            indirect = diffuse * bounce * iw;
        } else {
            const int side = in.integer(kIndirectSamples);
            // The cap of 16 bounds the work at 256 occlusion rays per sample; a side of 0 or less
            // reaches openSky and counts as open.
            const float sky = openSky(scene, sg, side > 16 ? 16 : side);
            indirect = diffuse * in.rgb(kIndirectColor) * (iw * sky);
        }
    }
    AiMessageSetRGBFunc(sg, "qds_diffuse_color", diffuse);
    // Published without the albedo, unlike the specular and indirect messages, which carry their
    // colours. A reader rebuilds the output as diffuse * raw + specular + indirect.
    AiMessageSetRGBFunc(sg, "qds_direct_diffuse_raw", raw);
    AiMessageSetRGBFunc(sg, "qds_direct_specular", spec);
    AiMessageSetRGBFunc(sg, "qds_indirect_diffuse", indirect);
    sg->out.rgb = diffuse * raw + spec + indirect;
}

// Has no update step and no local data: evaluate reads its inputs afresh for each sample.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdsLitSurface", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
        .doc("The renderer's surface: Lambert diffuse and normalised Blinn-Phong specular from every light "
             "(light and surface sampling combined by multiple importance sampling), plus traced diffuse "
             "indirect light (or an ambient term); publishes its lighting as messages for qdCel.")
        .group(qd::NodeGroup::Shader);

}  // namespace

bool litSurfaceNodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}

}  // namespace qdhost
