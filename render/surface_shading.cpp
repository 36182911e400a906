#include "surface_shading.h"

#include <cmath>

#include "host/vecmath.h"
#include "lights.h"
#include "render.h"
#include "shade.h"

namespace qdhost {

namespace {

// Random-number dimensions of one shading point (per depth), each pair
// (2p, 2p + 1) one of the sampler's 2D points: the BSDF sample's direction,
// its lobe choice (with 3 unused), then a pair per light.
constexpr uint32_t kBsdfDim = 0, kLobeDim = 2, kLightDim = 4;

qdbsdf::Vec3 toBsdf(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 fromBsdf(qdbsdf::Vec3 v) { return {v.x, v.y, v.z}; }
RGB fromBsdf(qdbsdf::Rgb c) { return {c.r, c.g, c.b}; }

bool finiteRgb(RGB c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }
bool black(RGB c) { return !(c.r > 0.0f || c.g > 0.0f || c.b > 0.0f); }

float powerHeuristic(float a, float b) {
    const float a2 = a * a, b2 = b * b;
    return a2 + b2 > 0.0f ? a2 / (a2 + b2) : 0.0f;
}

// The shading point's frame for the BSDF: the shading normal (or the
// surface's geometry_normal), dP/du as the tangent (or geometry_tangent),
// the outward geometric normal, and the side the ray arrives from. A
// surface that transmits nothing has no inside: its back face is shaded as
// its front (both normals turned to the viewer), so open meshes and cards
// look the same from both sides.
qdbsdf::ShadingGeometry shadingGeometry(const ShaderGlobals& sg, const qdbsdf::OpenPbrSurface& surface) {
    qdbsdf::ShadingGeometry g;
    g.normal = toBsdf(sg.N);
    g.tangent = toBsdf(sg.dPdu);
    g.geometricNormal = toBsdf(sg.Ng);
    g.front = dot(sg.Ng, sg.Rd) <= 0.0f;
    const bool opaque = !(surface.transmission_weight > 0.0f) || surface.geometry_thin_walled;
    if (!g.front && opaque) {
        g.normal = toBsdf(-sg.N);
        g.geometricNormal = toBsdf(-sg.Ng);
        g.front = true;
    }
    return g;
}

// The kind of bounce a BSDF sample is, and whether the path may take it.
struct Bounce {
    uint16_t rayType;
    bool allowed;
    PathBounces next;
};
Bounce bounceOf(uint8_t flags, const PathBounces& taken, const RenderOptions& o) {
    Bounce b{AI_RAY_SPECULAR, false, taken};
    if (flags & qdbsdf::kDiffuse) {
        b.rayType = AI_RAY_DIFFUSE;
        b.allowed = taken.diffuse < o.diffuseDepth;
        ++b.next.diffuse;
    } else if (flags & qdbsdf::kTransmission) {
        b.rayType = AI_RAY_TRANSMISSION;
        b.allowed = taken.transmission < o.transmissionDepth;
        ++b.next.transmission;
    } else {
        b.allowed = taken.specular < o.specularDepth;
        ++b.next.specular;
    }
    return b;
}

// Light absorbed and scattered out over `distance` inside the medium.
RGB attenuation(const qdbsdf::InteriorMedium& m, float distance) {
    if (!std::isfinite(distance)) return AI_RGB_BLACK;
    const qdbsdf::Rgb s = m.absorption + m.scattering;
    return {std::exp(-s.r * distance), std::exp(-s.g * distance), std::exp(-s.b * distance)};
}

}  // namespace

RGB shadeOpenPbr(ShadingThread& thread, ShaderGlobals& sg, const qdbsdf::OpenPbrSurface& surface) {
    const Scene& scene = thread.scene();
    const RenderOptions& options = scene.options;
    const qdbsdf::ShadingGeometry geometry = shadingGeometry(sg, surface);
    const qdbsdf::OpenPbrBsdf bsdf = qdbsdf::makeOpenPbrBsdf(surface, geometry);
    const Vec3 wo = -sg.Rd;
    const qdbsdf::Vec3 woB = toBsdf(wo);
    const int depth = sg.Rr;
    // The cosine is taken about the normal the BSDF's base uses.
    const Vec3 given = fromBsdf(surface.geometry_normal);
    const float given2 = dot(given, given);
    const Vec3 n = given2 > 1e-20f && std::isfinite(given2) ? given * (1.0f / std::sqrt(given2)) : sg.N;
    RGB radiance = fromBsdf(bsdf.emission(woB));

    // Light sampling: every light once, shadowed through cut-outs; area and
    // environment samples weighted against the BSDF sample below.
    const bool lightSamples = options.sampleAreaLights;
    bool areaLights = false;
    for (size_t i = 0; i < scene.lights.size(); ++i) {
        const Light& l = scene.lights[i];
        areaLights = areaLights || !l.delta();
        if (!lightSamples && !l.delta()) continue;
        const uint32_t dim = kLightDim + 2 * static_cast<uint32_t>(i);
        LightSample ls;
        if (!sampleLight(l, sg.P, thread.random(depth, dim), thread.random(depth, dim + 1), ls)) continue;
        if (black(ls.value)) continue;
        const qdbsdf::BsdfEval e = bsdf.eval(woB, toBsdf(ls.wi));
        const RGB f = fromBsdf(e.f);
        if (black(f)) continue;
        const float cosine = std::fabs(dot(n, ls.wi));
        const Vec3 org = shadowOrigin(scene, sg, ls.wi);
        const float reach = std::isinf(ls.dist) ? INFINITY : ls.dist * 0.9999f;
        const RGB visible = thread.transmittance(org, ls.wi, reach);
        if (black(visible)) continue;
        RGB c = f * ls.value * visible * cosine;
        if (!l.delta()) c = c * (powerHeuristic(ls.pdf, e.pdf) / ls.pdf);
        if (finiteRgb(c)) radiance = radiance + c;
    }

    // The BSDF sample: the light it meets (weighted against light sampling;
    // in full without it) and, within the path's bounces, the geometry.
    const qdbsdf::BsdfSample s =
        bsdf.sample(woB, thread.random(depth, kBsdfDim), thread.random(depth, kBsdfDim + 1),
                    thread.random(depth, kLobeDim));
    if (!s.valid()) return radiance;
    const Vec3 wi = fromBsdf(s.wi);
    const RGB weight = fromBsdf(s.f) * (std::fabs(dot(n, wi)) / s.pdf);
    if (black(weight) || !finiteRgb(weight)) return radiance;
    const Bounce b = bounceOf(s.flags, thread.bounces(depth), options);
    if (!b.allowed && !areaLights) return radiance;
    const SecondaryHit h = b.allowed ? thread.traceBounce(sg, wi, b.rayType, b.next, 1)
                                     : thread.traceSecondary(sg, wi, false, 1);
    RGB in = AI_RGB_BLACK;
    if (h.kind == SecondaryHit::Kind::Light) {
        in = h.emitted * (lightSamples ? powerHeuristic(s.pdf, h.lightPdf) : 1.0f);
    } else if (h.kind == SecondaryHit::Kind::Geometry) {
        in = h.shaded;
    }
    // Inside a closed transmissive medium the ray is attenuated to what it meets.
    const qdbsdf::InteriorMedium medium = bsdf.medium();
    if (medium.present && dot(wi, sg.Ng) < 0.0f) in = in * attenuation(medium, h.distance);
    const RGB c = weight * in;
    if (finiteRgb(c)) radiance = radiance + c;
    return radiance;
}

RGB shadeBehind(ShadingThread& thread, const ShaderGlobals& sg) {
    const PathBounces& taken = thread.bounces(sg.Rr);
    const RenderOptions& o = thread.scene().options;
    const bool camera = (sg.Rt & AI_RAY_CAMERA) != 0;
    if (taken.transmission >= o.transmissionDepth) return camera ? thread.cameraMiss(sg.Rd) : AI_RGB_BLACK;
    PathBounces next = taken;
    ++next.transmission;
    // A ray behind a cut-out keeps its type (a camera ray still sees what
    // the camera sees).
    const SecondaryHit h = thread.traceBounce(sg, sg.Rd, sg.Rt, next, 2);
    if (h.kind == SecondaryHit::Kind::Geometry) return h.shaded;
    if (camera && (h.kind == SecondaryHit::Kind::Nothing || h.environment)) return thread.cameraMiss(sg.Rd);
    return h.emitted;
}

RGB openPbrEmission(const qdbsdf::OpenPbrSurface& surface) {
    const qdbsdf::OpenPbrSurface s = qdbsdf::sanitize(surface);
    return fromBsdf(s.emission_color * s.emission_luminance);
}

RGB openPbrAlbedo(const qdbsdf::OpenPbrSurface& surface) {
    const qdbsdf::OpenPbrSurface s = qdbsdf::sanitize(surface);
    const qdbsdf::Rgb base = s.base_color * s.base_weight;
    const qdbsdf::Rgb coat = qdbsdf::mix(qdbsdf::gray(1.0f), s.coat_color, s.coat_weight);
    return fromBsdf(base * coat);
}

}  // namespace qdhost
