#include "albedo.h"

#include <cmath>

#include "fresnel.h"
#include "ggx.h"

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

float etaOfS(float s) { return (1.0f + s) / (1.0f - s); }

// The grid's wo: the cosine 0 entry holds the limit, taken at 1e-3.
Vec3 gridWo(float cosO) {
    const float c = cosO > 1e-3f ? cosO : 1e-3f;
    return {safeSqrt(1.0f - c * c), 0.0f, c};
}

bool refractDir(Vec3 w, Vec3 m, float eta, Vec3* wt) {
    const float cosI = dot(m, w);  // w above m here
    const float sin2T = (1.0f - cosI * cosI) / (eta * eta);
    if (!(sin2T < 1.0f)) return false;
    *wt = w * (-1.0f / eta) + m * (cosI / eta - safeSqrt(1.0f - sin2T));
    return true;
}

// Integrates, over visible normals of wo, the weights of reflection with
// F = 1, and of a dielectric of each index in etas: reflection, refraction
// and slab reflection (G2 / G1 times the Fresnel factor).
struct Sums {
    float ggx = 0.0f;
    float reflect = 0.0f, transmit = 0.0f, slab = 0.0f;
};

template <class PerEta>
float integrate(float cosO, float alpha, int samples, PerEta perEta) {
    const Ggx g{alpha, alpha};
    const Vec3 wo = gridWo(cosO);
    const float g1 = g.G1(wo);
    float ggx = 0.0f;
    for (int n = 0; n < samples; ++n) {
        const float u1 = (static_cast<float>(n) + 0.5f) / static_cast<float>(samples);
        const float u2 = radicalInverse2(static_cast<unsigned>(n));
        const Vec3 m = g.sampleVisible(wo, u1, u2);
        const Vec3 wr = reflect(wo, m);
        const float wR = wr.z > 0.0f ? g.G2(wo, wr) / g1 : 0.0f;
        ggx += wR;
        perEta(g, wo, m, g1, wR);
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

int tableIndex(int side, int ior, int rough, int cosine) {
    return ((side * AlbedoTables::kIors + ior) * AlbedoTables::kRoughnesses + rough) * AlbedoTables::kCosines + cosine;
}

}  // namespace

float AlbedoTables::integrateGgx(float cosO, float alpha, int samples) {
    return integrate(cosO, alpha, samples, [](const Ggx&, Vec3, Vec3, float, float) {});
}

DielectricAlbedo AlbedoTables::integrateDielectric(float cosO, float alpha, float eta, int samples) {
    Sums s;
    integrate(cosO, alpha, samples,
              [&](const Ggx& g, Vec3 wo, Vec3 m, float g1, float wR) { accumulate(&s, g, wo, m, g1, wR, eta); });
    const float inv = 1.0f / static_cast<float>(samples);
    return {s.reflect * inv, s.transmit * inv};
}

float AlbedoTables::integrateSlabReflect(float cosO, float alpha, float eta, int samples) {
    Sums s;
    integrate(cosO, alpha, samples,
              [&](const Ggx& g, Vec3 wo, Vec3 m, float g1, float wR) { accumulate(&s, g, wo, m, g1, wR, eta); });
    return s.slab / static_cast<float>(samples);
}

// The cosine of wo at table coordinate x in [0, 1]. Spaced quadratically
// towards grazing, where albedos change fastest; a table of light inside a
// denser medium puts its total-internal-reflection edge (cosine `edge`) at
// x = 1/2 whatever the index, spaced quadratically away from it on both
// sides and towards grazing (a smoothstep below the edge).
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
      reflect_(2 * kIors * kRoughnesses * kCosines),
      transmit_(2 * kIors * kRoughnesses * kCosines),
      slab_(kIors * kRoughnesses * kCosines) {
    const float inv = 1.0f / static_cast<float>(kSamples);
    for (int j = 0; j < kRoughnesses; ++j) {
        const float r = static_cast<float>(j) / (kRoughnesses - 1);
        const float alpha = r * r > kMinAlpha ? r * r : kMinAlpha;
        for (int i = 0; i < kCosines; ++i) {
            const float x = static_cast<float>(i) / (kCosines - 1);
            // Outside: one cosine for every index, so the normals are shared.
            Sums outside[kIors];
            ggx_[j * kCosines + i] =
                integrate(cosineAt(x, 0.0f), alpha, kSamples, [&](const Ggx& g, Vec3 wo, Vec3 m, float g1, float wR) {
                    for (int k = 0; k < kIors; ++k) {
                        const float eta = etaOfS(kMaxS * static_cast<float>(k) / (kIors - 1));
                        accumulate(&outside[k], g, wo, m, g1, wR, eta);
                    }
                });
            for (int k = 0; k < kIors; ++k) {
                reflect_[tableIndex(0, k, j, i)] = outside[k].reflect * inv;
                transmit_[tableIndex(0, k, j, i)] = outside[k].transmit * inv;
                slab_[tableIndex(0, k, j, i)] = outside[k].slab * inv;
                // Inside: each index has its own edge, so its own cosine.
                const float eta = 1.0f / etaOfS(kMaxS * static_cast<float>(k) / (kIors - 1));
                const DielectricAlbedo d =
                    integrateDielectric(cosineAt(x, criticalCosine(eta)), alpha, eta, kSamples);
                reflect_[tableIndex(1, k, j, i)] = d.reflect;
                transmit_[tableIndex(1, k, j, i)] = d.transmit;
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
    axis(coordinateOf(cosO, side == 1 ? criticalCosine(eta) : 0.0f), kCosines, &ic, &tc);
    axis(std::sqrt(clampf(alpha, 0.0f, 1.0f)), kRoughnesses, &ir, &tr);
    if (perIor) {
        const float e = eta >= 1.0f ? eta : 1.0f / eta;
        axis(((e - 1.0f) / (e + 1.0f)) / kMaxS, kIors, &ik, &tk);
    }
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

DielectricAlbedo AlbedoTables::dielectric(float cosO, float alpha, float eta) const {
    const int side = eta >= 1.0f ? 0 : 1;
    return {lookup(reflect_, side, cosO, alpha, eta, true), lookup(transmit_, side, cosO, alpha, eta, true)};
}

float AlbedoTables::slabReflect(float cosO, float alpha, float eta) const {
    return lookup(slab_, 0, cosO, alpha, eta, true);
}

const AlbedoTables& albedoTables() {
    static const AlbedoTables tables;
    return tables;
}

}  // namespace qdbsdf
