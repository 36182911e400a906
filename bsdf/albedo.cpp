#include "albedo.h"

#include <cmath>

#include "fresnel.h"
#include "ggx.h"
#include "lobes.h"

namespace qdbsdf {

namespace {

float radicalInverse2(unsigned i) {
    i = (i << 16u) | (i >> 16u);
    i = ((i & 0x55555555u) << 1u) | ((i & 0xAAAAAAAAu) >> 1u);
    i = ((i & 0x33333333u) << 2u) | ((i & 0xCCCCCCCCu) >> 2u);
    i = ((i & 0x0F0F0F0Fu) << 4u) | ((i & 0xF0F0F0F0u) >> 4u);
    i = ((i & 0x00FF00FFu) << 8u) | ((i & 0xFF00FF00u) >> 8u);
    return static_cast<float>(i) * 2.3283064365386963e-10f;
}

// Index axis: s = s0 + (kMaxS - s0) y^2 at coordinate y, where s0 is the
// index nearest 1 that a dielectric lobe takes (kEtaNearOne): the albedo
// changes steeply in the index there, so that index is a grid point.
constexpr float kMinS = kEtaNearOne / (2.0f + kEtaNearOne);

float etaAt(float y) {
    const float s = kMinS + (AlbedoTables::kMaxS - kMinS) * y * y;
    return (1.0f + s) / (1.0f - s);
}

// The cosine 0 entry holds the limit, taken at 1e-3.
float gridCosine(float cosO) { return cosO > 1e-3f ? cosO : 1e-3f; }

Vec3 woAt(float cosO, float phi) {
    const float c = gridCosine(cosO);
    const float s = safeSqrt(1.0f - c * c);
    return {s * std::cos(phi), s * std::sin(phi), c};
}

bool refractDir(Vec3 w, Vec3 m, float eta, Vec3* wt) {
    const float cosI = dot(m, w);  // w above m here
    const float sin2T = (1.0f - cosI * cosI) / (eta * eta);
    if (!(sin2T < 1.0f)) return false;
    *wt = w * (-1.0f / eta) + m * (cosI / eta - safeSqrt(1.0f - sin2T));
    return true;
}

// Sums over visible normals of wo of the weights (G2 / G1 times the Fresnel
// factor) of a dielectric: reflection, refraction, slab reflection.
struct Sums {
    float reflect = 0.0f, transmit = 0.0f, slab = 0.0f;
};

// The albedo of reflection with F = 1 over visible normals of wo; perNormal
// sees each normal with its reflection weight.
template <class PerNormal>
float integrate(const Ggx& g, Vec3 wo, int samples, PerNormal perNormal) {
    const float g1 = g.G1(wo);
    float ggx = 0.0f;
    for (int n = 0; n < samples; ++n) {
        const float u1 = (static_cast<float>(n) + 0.5f) / static_cast<float>(samples);
        const float u2 = radicalInverse2(static_cast<unsigned>(n));
        const Vec3 m = g.sampleVisible(wo, u1, u2);
        const Vec3 wr = reflect(wo, m);
        const float wR = wr.z > 0.0f ? g.G2(wo, wr) / g1 : 0.0f;
        ggx += wR;
        perNormal(m, g1, wR);
    }
    return ggx / static_cast<float>(samples);
}

void accumulate(Sums* s, const Ggx& g, Vec3 wo, Vec3 m, float g1, float wR, float eta) {
    const float F = fresnelDielectric(dot(wo, m), eta);
    s->reflect += F * wR;
    s->slab += 2.0f * F / (1.0f + F) * wR;
    Vec3 wt;
    if (refractDir(wo, m, eta, &wt) && wt.z < 0.0f) s->transmit += (1.0f - F) * g.G2(wo, wt) / g1;
}

float isotropicAlpha(float r) { return r * r > kMinAlpha ? r * r : kMinAlpha; }

int tableIndex(int side, int ior, int rough, int cosine) {
    return ((side * AlbedoTables::kIors + ior) * AlbedoTables::kRoughnesses + rough) * AlbedoTables::kCosines + cosine;
}

}  // namespace

float AlbedoTables::integrateGgx(Vec3 wo, Alpha a, int samples) {
    return integrate(Ggx{a.x, a.y}, wo, samples, [](Vec3, float, float) {});
}

float AlbedoTables::integrateGgx(float cosO, float alpha, int samples) {
    return integrateGgx(woAt(cosO, 0.0f), Alpha{alpha, alpha}, samples);
}

DielectricAlbedo AlbedoTables::integrateDielectric(float cosO, float alpha, float eta, int samples) {
    Sums s;
    const Ggx g{alpha, alpha};
    const Vec3 wo = woAt(cosO, 0.0f);
    integrate(g, wo, samples, [&](Vec3 m, float g1, float wR) { accumulate(&s, g, wo, m, g1, wR, eta); });
    const float inv = 1.0f / static_cast<float>(samples);
    return {s.reflect * inv, s.transmit * inv};
}

float AlbedoTables::integrateSlabReflect(float cosO, float alpha, float eta, int samples) {
    Sums s;
    const Ggx g{alpha, alpha};
    const Vec3 wo = woAt(cosO, 0.0f);
    integrate(g, wo, samples, [&](Vec3 m, float g1, float wR) { accumulate(&s, g, wo, m, g1, wR, eta); });
    return s.slab / static_cast<float>(samples);
}

// The cosine of wo at table coordinate x in [0, 1]. Spaced quadratically
// towards grazing, where albedos change fastest. A dielectric table puts the
// cosine of its index's critical angle (`edge`) at x = 1/2 whatever the
// index, spaced quadratically away from it on both sides and towards
// grazing (a smoothstep below the edge): inside the denser medium, total
// internal reflection starts there; outside, an index near 1 reflects
// little above it and rises steeply to 1 below it.
float AlbedoTables::cosineAt(float x, float edge) {
    if (!(edge > 0.0f)) return x * x;
    if (x < 0.5f) {
        const float t = 2.0f * x;
        return edge * t * t * (3.0f - 2.0f * t);
    }
    return edge + (1.0f - edge) * sqr(2.0f * x - 1.0f);
}

float AlbedoTables::coordinateOf(float cosO, float edge) {
    cosO = clampf(cosO, 0.0f, 1.0f);
    if (!(edge > 0.0f)) return std::sqrt(cosO);
    if (cosO < edge) return 0.5f * (0.5f - std::sin(std::asin(1.0f - 2.0f * cosO / edge) / 3.0f));
    return 0.5f + 0.5f * std::sqrt((cosO - edge) / (1.0f - edge));
}

float AlbedoTables::criticalCosine(float eta) { return eta < 1.0f ? std::sqrt(1.0f - eta * eta) : 0.0f; }

AlbedoTables::AlbedoTables()
    : ggx_(kCosines * kRoughnesses),
      anisotropic_(kRatios * kAnisoRoughnesses * kAzimuths * kAnisoCosines),
      reflect_(2 * kIors * kRoughnesses * kCosines),
      transmit_(2 * kIors * kRoughnesses * kCosines),
      slab_(kIors * kRoughnesses * kCosines) {
    const float inv = 1.0f / static_cast<float>(kSamples);
    for (int j = 0; j < kRoughnesses; ++j) {
        const float alpha = isotropicAlpha(static_cast<float>(j) / (kRoughnesses - 1));
        const Ggx g{alpha, alpha};
        for (int i = 0; i < kCosines; ++i) {
            const float x = static_cast<float>(i) / (kCosines - 1);
            ggx_[j * kCosines + i] = integrate(g, woAt(cosineAt(x, 0.0f), 0.0f), kSamples, [](Vec3, float, float) {});
            // Each index has its own edge, so its own cosine; light outside
            // and inside share it, and so the normals.
            for (int k = 0; k < kIors; ++k) {
                const float eta = etaAt(static_cast<float>(k) / (kIors - 1));
                const Vec3 wo = woAt(cosineAt(x, criticalCosine(1.0f / eta)), 0.0f);
                Sums outside, inside;
                integrate(g, wo, kSamples, [&](Vec3 m, float g1, float wR) {
                    accumulate(&outside, g, wo, m, g1, wR, eta);
                    accumulate(&inside, g, wo, m, g1, wR, 1.0f / eta);
                });
                reflect_[tableIndex(0, k, j, i)] = outside.reflect * inv;
                transmit_[tableIndex(0, k, j, i)] = outside.transmit * inv;
                slab_[tableIndex(0, k, j, i)] = outside.slab * inv;
                reflect_[tableIndex(1, k, j, i)] = inside.reflect * inv;
                transmit_[tableIndex(1, k, j, i)] = inside.transmit * inv;
            }
        }
    }
    for (int q = 0; q < kRatios; ++q) {
        const float ratio = static_cast<float>(q) / (kRatios - 1);
        for (int j = 0; j < kAnisoRoughnesses; ++j) {
            const float ax = isotropicAlpha(static_cast<float>(j) / (kAnisoRoughnesses - 1));
            const Alpha a{ax, ratio * ax > kMinAlpha ? ratio * ax : kMinAlpha};
            for (int p = 0; p < kAzimuths; ++p) {
                const float phi = 0.5f * kPi * static_cast<float>(p) / (kAzimuths - 1);
                for (int i = 0; i < kAnisoCosines; ++i) {
                    const float x = static_cast<float>(i) / (kAnisoCosines - 1);
                    anisotropic_[((q * kAnisoRoughnesses + j) * kAzimuths + p) * kAnisoCosines + i] =
                        integrateGgx(woAt(x * x, phi), a, kSamples);
                }
            }
        }
    }
}

float AlbedoTables::lookup(const std::vector<float>& table, int side, float cosO, float alpha, float eta,
                           bool perIor) const {
    auto axis = [](float v, int n, int* i0, float* t) {
        const float x = clampf(v, 0.0f, 1.0f) * static_cast<float>(n - 1);
        int i = static_cast<int>(x);
        if (i > n - 2) i = n - 2;
        *i0 = i;
        *t = x - static_cast<float>(i);
    };
    int ic, ir, ik = 0;
    float tc, tr, tk = 0.0f;
    float edge = 0.0f;
    if (perIor) {
        // The index seen from the denser side, within the table's range; the
        // cosine axis follows its critical angle on both sides.
        const float e = clampf(eta >= 1.0f ? eta : 1.0f / eta, etaAt(0.0f), etaAt(1.0f));
        axis(std::sqrt(std::fmax(0.0f, (e - 1.0f) / (e + 1.0f) - kMinS) / (kMaxS - kMinS)), kIors, &ik, &tk);
        edge = criticalCosine(1.0f / e);
    }
    axis(coordinateOf(cosO, edge), kCosines, &ic, &tc);
    axis(std::sqrt(clampf(alpha, 0.0f, 1.0f)), kRoughnesses, &ir, &tr);
    auto at = [&](int k, int j, int i) {
        return perIor ? table[tableIndex(side, k, j, i)] : table[j * kCosines + i];
    };
    auto bilinear = [&](int k) {
        const float a = mix(at(k, ir, ic), at(k, ir, ic + 1), tc);
        const float b = mix(at(k, ir + 1, ic), at(k, ir + 1, ic + 1), tc);
        return mix(a, b, tr);
    };
    return perIor ? mix(bilinear(ik), bilinear(ik + 1), tk) : bilinear(0);
}

float AlbedoTables::ggx(float cosO, float alpha) const { return lookup(ggx_, 0, cosO, alpha, 1.0f, false); }

float AlbedoTables::ggx(Vec3 wo, Alpha a) const {
    if (a.x == a.y) return ggx(std::fabs(wo.z), a.x);
    // The rougher axis first; the lobe is symmetric in each axis.
    float ax = a.x, ay = a.y, wx = std::fabs(wo.x), wy = std::fabs(wo.y);
    if (ay > ax) {
        const float t = ax;
        ax = ay;
        ay = t;
        const float w = wx;
        wx = wy;
        wy = w;
    }
    const float coords[4] = {
        std::sqrt(clampf(std::fabs(wo.z), 0.0f, 1.0f)),
        (wx > 0.0f || wy > 0.0f) ? std::atan2(wy, wx) / (0.5f * kPi) : 0.0f,
        std::sqrt(clampf(ax, 0.0f, 1.0f)),
        ay / ax,
    };
    const int sizes[4] = {kAnisoCosines, kAzimuths, kAnisoRoughnesses, kRatios};
    int i0[4];
    float t[4];
    for (int d = 0; d < 4; ++d) {
        const float x = clampf(coords[d], 0.0f, 1.0f) * static_cast<float>(sizes[d] - 1);
        int i = static_cast<int>(x);
        if (i > sizes[d] - 2) i = sizes[d] - 2;
        i0[d] = i;
        t[d] = x - static_cast<float>(i);
    }
    float sum = 0.0f;
    for (int corner = 0; corner < 16; ++corner) {
        float w = 1.0f;
        int idx[4];
        for (int d = 0; d < 4; ++d) {
            const int up = (corner >> d) & 1;
            idx[d] = i0[d] + up;
            w *= up ? t[d] : 1.0f - t[d];
        }
        sum += w * anisotropic_[((idx[3] * kAnisoRoughnesses + idx[2]) * kAzimuths + idx[1]) * kAnisoCosines + idx[0]];
    }
    return sum;
}

float AlbedoTables::anisotropyRatio(Vec3 wo, Alpha a) const {
    if (a.x == a.y) return 1.0f;
    const float iso = ggx(std::fabs(wo.z), std::sqrt(a.x * a.y));
    return iso > 0.0f ? ggx(wo, a) / iso : 1.0f;
}

DielectricAlbedo AlbedoTables::dielectric(float cosO, float alpha, float eta) const {
    const int side = eta >= 1.0f ? 0 : 1;
    return {lookup(reflect_, side, cosO, alpha, eta, true), lookup(transmit_, side, cosO, alpha, eta, true)};
}

DielectricAlbedo AlbedoTables::dielectric(Vec3 wo, Alpha a, float eta) const {
    DielectricAlbedo d = dielectric(std::fabs(wo.z), std::sqrt(a.x * a.y), eta);
    const float ratio = anisotropyRatio(wo, a);
    d.reflect *= ratio;
    d.transmit *= ratio;
    return d;
}

float AlbedoTables::slabReflect(float cosO, float alpha, float eta) const {
    return lookup(slab_, 0, cosO, alpha, eta, true);
}

float AlbedoTables::slabReflect(Vec3 wo, Alpha a, float eta) const {
    return slabReflect(std::fabs(wo.z), std::sqrt(a.x * a.y), eta) * anisotropyRatio(wo, a);
}

const AlbedoTables& albedoTables() {
    static const AlbedoTables tables;
    return tables;
}

}  // namespace qdbsdf
