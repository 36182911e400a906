/*
 * Evaluates and samples the scattering lobes in their local frames. Each sample() picks a
 * direction and then takes f and pdf from the lobe's own eval(), so the two agree only as long as
 * eval() describes the density that sample() really draws from. A sample that fails at any step
 * comes back with pdf 0. The diffuse lobes and the sheen start from a cosine-distributed
 * direction. The two dielectric lobes start from a visible microfacet normal and let a third
 * random number choose reflection or transmission, with weights from weigh() that eval() computes
 * again.
 */
#include "lobes.h"

#include <cmath>

namespace qdbsdf {

// The result has density cos / pi, which the diffuse pdfs and the sheen's mapping count on. r may
// be negative, which puts the point on the opposite side: u = (0, 0.5) gives r = -1, phi = 0 and x
// = -1. The centre, u = (0.5, 0.5), skips the division 0 / 0 and gives the normal.
Vec3 sampleCosineHemisphere(float u1, float u2) {
    // Concentric map of the square to the disk (Shirley & Chiu), lifted.
    const float a = 2.0f * u1 - 1.0f, b = 2.0f * u2 - 1.0f;
    float r = 0.0f, phi = 0.0f;
    if (a != 0.0f || b != 0.0f) {
        if (std::fabs(a) > std::fabs(b)) {
            r = a;
            phi = (kPi / 4.0f) * (b / a);
        } else {
            r = b;
            phi = kPi / 2.0f - (kPi / 4.0f) * (a / b);
        }
    }
    const float x = r * std::cos(phi), y = r * std::sin(phi);
    return {x, y, safeSqrt(1.0f - x * x - y * y)};
}

// ---------------------------------------------------------------------------
// Energy-preserving Oren-Nayar

namespace {

constexpr float kEonC1 = 0.5f - 2.0f / (3.0f * kPi);
constexpr float kEonC2 = 2.0f / 3.0f - 28.0f / (15.0f * kPi);

float eonA(float sigma) { return 1.0f / (1.0f + kEonC1 * sigma); }
// Average albedo before any colour: 1 at sigma 0 and about 0.833 at sigma 1. What is missing from
// 1 is what the multi-scatter term returns.
float eonAverageAlbedo(float sigma) { return (1.0f + kEonC2 * sigma) / (1.0f + kEonC1 * sigma); }

// Fujii's G(theta) of the closed-form directional albedo.
float eonG(float cosT) {
    cosT = clampf(cosT, 0.0f, 1.0f);
    const float sinT = safeSqrt(1.0f - cosT * cosT);
    const float theta = std::acos(cosT);
    // (1 - sin^3) / cos tends to 1.5 cos at grazing.
    const float ratio = cosT > 1e-4f ? (1.0f - sinT * sinT * sinT) / cosT : 1.5f * cosT;
    // sinT * ratio stands for tan(theta) * (1 - sin^3) without the infinite tangent. G is 0 at the
    // normal and pi / 2 - 2 / 3, about 0.904, at grazing.
    return sinT * (theta - sinT * cosT) + (2.0f / 3.0f) * (sinT * ratio - sinT);
}

}  // namespace

// Sums a geometric series of further bounces, each scaled by p * (1 - e). White stays exactly 1,
// so no energy is lost; p = 0.5 at sigma 1 gives about 0.227.
Rgb EonDiffuse::multiScatterColor(Rgb rho, float sigma) {
    const float e = eonAverageAlbedo(sigma);
    auto channel = [e](float p) { return p * p * e / (1.0f - p * (1.0f - e)); };
    return {channel(rho.r), channel(rho.g), channel(rho.b)};
}

float EonDiffuse::singleAlbedo(float cosO) const {
    const float A = eonA(sigma);
    return A + sigma * A * kInvPi * eonG(cosO);
}

BsdfEval EonDiffuse::eval(Vec3 wo, Vec3 wi) const {
    if (!(wo.z > 0.0f) || !(wi.z > 0.0f)) return {};
    const float A = eonA(sigma);
    // The dot product of the tangential parts of wi and wo: positive when both lean to the same
    // side, where roughness brightens the surface.
    const float s = dot(wi, wo) - wi.z * wo.z;
    if (!std::isfinite(s)) return {};
    // For wi = wo at cosine 0.5, s is 0.75 and st is 1.5. Both cosines are above 0 here, so the
    // division is defined.
    const float st = s > 0.0f ? s / (wi.z > wo.z ? wi.z : wo.z) : s;
    BsdfEval e;
    e.f = single * (A * (1.0f + sigma * st) * kInvPi);
    // Below sigma 1e-3 the multi-scatter lobe carries under 1e-3 and its
    // ratio of vanishing terms loses its precision.
    if (sigma > 1e-3f) {
        const float eo = singleAlbedo(wo.z), ei = singleAlbedo(wi.z);
        // Dividing by pi times the average loss makes this term's albedo 1 - eo, exactly what the
        // single-scatter term lacks at wo. Swapping wo and wi leaves it unchanged, so the lobe
        // stays reciprocal.
        const float ms = (1.0f - eo) * (1.0f - ei) / (kPi * (1.0f - eonAverageAlbedo(sigma)));
        e.f += multi * ms;
    }
    // The density of sampleCosineHemisphere(), whatever sigma is; it has to change together with
    // the sampling.
    e.pdf = wi.z * kInvPi;
    return e;
}

BsdfSample EonDiffuse::sample(Vec3 wo, float u1, float u2) const {
    BsdfSample s;
    if (!(wo.z > 0.0f)) return s;
    s.wi = sampleCosineHemisphere(u1, u2);
    const BsdfEval e = eval(wo, s.wi);
    s.f = e.f;
    s.pdf = e.pdf;
    s.flags = kReflection | kDiffuse;
    return s;
}

// ---------------------------------------------------------------------------
// Lambertian transmission

BsdfEval Translucent::eval(Vec3 wo, Vec3 wi) const {
    if (!(wo.z > 0.0f) || !(wi.z < 0.0f)) return {};
    // f * |cos| / pdf is exactly color for each sample.
    return {color * kInvPi, -wi.z * kInvPi};
}

BsdfSample Translucent::sample(Vec3 wo, float u1, float u2) const {
    BsdfSample s;
    if (!(wo.z > 0.0f)) return s;
    s.wi = sampleCosineHemisphere(u1, u2);
    s.wi.z = -s.wi.z;
    const BsdfEval e = eval(wo, s.wi);
    s.f = e.f;
    s.pdf = e.pdf;
    s.flags = kTransmission | kDiffuse;
    return s;
}

// ---------------------------------------------------------------------------
// Rough dielectric

namespace {

// Refraction of w about the unit normal m for relative index eta (the side
// opposite m over m's side); w on either side. etap: the index of the side
// entered over the side left.
bool refract(Vec3 w, Vec3 m, float eta, Vec3* wt, float* etap) {
    // The sign of cosI tells which side w is on. From the far side, both eta and m are turned
    // round so that the formula below sees w on m's side.
    float cosI = dot(m, w);
    if (cosI < 0.0f) {
        eta = 1.0f / eta;
        cosI = -cosI;
        m = -m;
    }
    const float sin2T = (1.0f - cosI * cosI) / (eta * eta);
    // On total internal reflection the outputs stay untouched. The negated test also rejects a
    // NaN.
    if (!(sin2T < 1.0f)) return false;
    // The refracted direction has tangential part -1/eta times that of w and normal part -cosT, so
    // it is already unit length. Straight down the normal it is -m for any eta.
    const float cosT = safeSqrt(1.0f - sin2T);
    *wt = w * (-1.0f / eta) + m * (cosI / eta - cosT);
    *etap = eta;
    return true;
}

// Tinted colours of the two events and their channel averages, used as selection weights. Tints
// can bring pr + pt below 1, so users divide by the sum. With F = 0.04 and white tints, reflection
// is chosen 4% of the time; a black transmit tint makes it certain.
struct Choice {
    Rgb reflect, transmit;
    float pr = 0.0f, pt = 0.0f;
};

Choice weigh(Rgb F, Rgb reflectTint, Rgb transmitTint) {
    Choice c;
    c.reflect = F * reflectTint;
    c.transmit = (gray(1.0f) - F) * transmitTint;
    c.pr = average(c.reflect);
    c.pt = average(c.transmit);
    return c;
}

}  // namespace

// At index 1 a ray passes straight on, wi * eta + wo vanishes and eval() has no half vector to
// recover. Indices closer to 1 than kEtaNearOne are therefore moved out to that distance, unless
// transmission is black and never needed. Fresnel, eval() and sample() must all take the index
// from here to agree.
float DielectricLobe::relativeEta() const {
    if (!(std::fabs(eta - 1.0f) >= kEtaNearOne) && !isBlack(transmitTint)) {
        return eta < 1.0f ? 1.0f / (1.0f + kEtaNearOne) : 1.0f + kEtaNearOne;
    }
    return eta;
}

Rgb DielectricLobe::reflectance(float cosO, bool woAbove) const {
    const float e = relativeEta();
    const float F = fresnelDielectric(cosO, e);
    // The film formula assumes light arriving from the vacuum side, so from inside only the plain
    // interface applies. fresnelDielectric() inverts the index itself when cosO is negative.
    if (!woAbove || filmWeight <= 0.0f) return gray(F);
    return mix(gray(F), film.overDielectric(cosO, e), filmWeight);
}

BsdfEval DielectricLobe::eval(Vec3 wo, Vec3 wi) const {
    const float cosO = wo.z, cosI = wi.z;
    if (!(std::fabs(cosO) > 0.0f) || !(std::fabs(cosI) > 0.0f)) return {};
    const bool reflection = cosO * cosI > 0.0f;
    const float eta = relativeEta();
    const float etap = reflection ? 1.0f : (cosO > 0.0f ? eta : 1.0f / eta);
    // With etap = 1 this is the ordinary half vector. For refraction straight through at eta 1.5
    // it is -1.5 + 1 = -0.5 along z, which the flip below turns to the upper side, where D() is
    // not 0.
    Vec3 wm = wi * etap + wo;
    if (!(lengthSquared(wm) > 0.0f)) return {};
    wm = normalize(wm);
    if (wm.z < 0.0f) wm = -wm;
    const float ow = dot(wo, wm), iw = dot(wi, wm);
    // Microfacets seen from behind by either direction carry nothing.
    if (!(ow * cosO > 0.0f) || !(iw * cosI > 0.0f)) return {};
    const Choice c = weigh(reflectance(ow, cosO > 0.0f), reflectTint, transmitTint);
    const float total = c.pr + c.pt;
    if (!(total > 0.0f)) return {};
    const float d = ggx.D(wm);
    const float g = ggx.G2(wo, wi);
    const float pv = ggx.pdfVisible(wo, wm);
    BsdfEval e;
    if (reflection) {
        e.f = c.reflect * (d * g / (4.0f * std::fabs(cosI * cosO)));
        // 1 / (4 |ow|) converts the density of the normal to that of wi. In f * |cos| / pdf, D
        // cancels and leaves G2 / G1 times the tinted colour over its selection probability.
        e.pdf = pv / (4.0f * std::fabs(ow)) * (c.pr / total);
    } else {
        // |iw| / denom is the same conversion for refraction. At normal incidence with etap 1.5,
        // denom is (-1 + 0.667)^2 = 0.111, so the density of wi is 9 times that of the normal.
        const float denom = sqr(iw + ow / etap);
        if (!(denom > 0.0f)) return {};
        e.f = c.transmit * (d * g * std::fabs(iw * ow) / (std::fabs(cosI * cosO) * denom));
        e.pdf = pv * std::fabs(iw) / denom * (c.pt / total);
    }
    return e;
}

BsdfSample DielectricLobe::sample(Vec3 wo, float u1, float u2, float u3) const {
    BsdfSample s;
    if (!(std::fabs(wo.z) > 0.0f)) return s;
    const Vec3 m = ggx.sampleVisible(wo, u1, u2);
    const float ow = dot(wo, m);
    const Choice c = weigh(reflectance(ow, wo.z > 0.0f), reflectTint, transmitTint);
    const float total = c.pr + c.pt;
    if (!(total > 0.0f)) return s;
    bool transmission = false;
    // Under total internal reflection F is 1 and pt is 0, so u3 in [0, 1) takes this branch.
    if (u3 < c.pr / total) {
        s.wi = reflect(wo, m);
        // A steep microfacet can send the ray to the wrong side of the surface; such a sample ends
        // with pdf 0.
        if (!(s.wi.z * wo.z > 0.0f)) return s;
    } else {
        if (!refract(wo, m, relativeEta(), &s.wi, &s.eta)) return s;
        if (!(s.wi.z * wo.z < 0.0f)) return s;
        transmission = true;
    }
    const BsdfEval e = eval(wo, s.wi);
    s.f = e.f;
    s.pdf = e.pdf;
    s.flags = microfacetFlags(ggx.maxAlpha(), transmission);
    if (!transmission) s.eta = 1.0f;
    return s;
}

// ---------------------------------------------------------------------------
// Thin-walled dielectric

Rgb ThinDielectricLobe::slabReflectance(float cosO) const {
    Rgb R = gray(fresnelDielectric(cosO, eta));
    if (filmWeight > 0.0f) R = mix(R, film.overDielectric(cosO, eta), filmWeight);
    // Sums the bounces between the two faces: R + (1 - R)^2 R / (1 - R^2) = 2R / (1 + R). R = 0.04
    // gives 0.077, and R = 1 stays 1.
    return {2.0f * R.r / (1.0f + R.r), 2.0f * R.g / (1.0f + R.g), 2.0f * R.b / (1.0f + R.b)};
}

BsdfEval ThinDielectricLobe::eval(Vec3 wo, Vec3 wi) const {
    // The slab looks the same from both sides, so a viewer below is mirrored to above together
    // with wi.
    if (wo.z < 0.0f) {
        wo.z = -wo.z;
        wi.z = -wi.z;
    }
    if (!(wo.z > 0.0f) || !(std::fabs(wi.z) > 0.0f)) return {};
    const bool transmission = wi.z < 0.0f;
    // Transmission is the reflection lobe mirrored through the surface. Mirroring keeps solid
    // angles, so f and pdf need no other conversion, and the shares pr / total and pt / total
    // split one density between the two sides.
    const Vec3 wr{wi.x, wi.y, std::fabs(wi.z)};
    const Vec3 h = normalize(wo + wr);
    const float oh = dot(wo, h);
    if (!(oh > 0.0f)) return {};
    const Choice c = weigh(slabReflectance(oh), reflectTint, transmitTint);
    const float total = c.pr + c.pt;
    if (!(total > 0.0f)) return {};
    const float lobe = ggx.D(h) * ggx.G2(wo, wr) / (4.0f * wo.z * wr.z);
    const float pv = ggx.pdfVisible(wo, h) / (4.0f * oh);
    BsdfEval e;
    e.f = (transmission ? c.transmit : c.reflect) * lobe;
    e.pdf = pv * ((transmission ? c.pt : c.pr) / total);
    return e;
}

BsdfSample ThinDielectricLobe::sample(Vec3 wo, float u1, float u2, float u3) const {
    BsdfSample s;
    const float side = wo.z < 0.0f ? -1.0f : 1.0f;
    const Vec3 woUp{wo.x, wo.y, wo.z * side};
    if (!(woUp.z > 0.0f)) return s;
    const Vec3 m = ggx.sampleVisible(woUp, u1, u2);
    const Vec3 wr = reflect(woUp, m);
    if (!(wr.z > 0.0f)) return s;
    const Choice c = weigh(slabReflectance(dot(woUp, m)), reflectTint, transmitTint);
    const float total = c.pr + c.pt;
    if (!(total > 0.0f)) return s;
    const bool transmission = !(u3 < c.pr / total);
    // side undoes the initial flip: for a viewer below, a transmitted direction ends up above. eta
    // keeps its default 1, as the ray leaves into the medium it came from.
    s.wi = {wr.x, wr.y, (transmission ? -wr.z : wr.z) * side};
    const BsdfEval e = eval(wo, s.wi);
    s.f = e.f;
    s.pdf = e.pdf;
    s.flags = microfacetFlags(ggx.maxAlpha(), transmission);
    return s;
}

// ---------------------------------------------------------------------------
// Zeltner sheen

namespace {

// The lower bound keeps the width s in albedo() above 0, since it is proportional to roughness
// near 0.
float sheenRoughness(float r) { return clampf(r, 0.01f, 1.0f); }

// The LTC's inverse matrix [[a, 0, b], [0, a, 0], [0, 0, 1]] in the frame
// whose +x is wo's azimuth.
struct SheenLtc {
    float a, b;
    float cx, cy;  // wo's azimuth

    SheenLtc(Vec3 wo, float r) {
        const float x = clampf(wo.z, 0.0f, 1.0f), y = r;
        a = (2.58126f * x + 0.813703f * y) * y / (1.0f + 0.310327f * x * x + 2.60994f * x * y);
        // map() divides by a.
        a = a > 1e-4f ? a : 1e-4f;
        // b is 0 at normal incidence and at roughness 1, and negative otherwise, which makes map()
        // lean the lobe towards wo's azimuth.
        b = std::sqrt(1.0f - x) * (y - 1.0f) * y * y * y /
            (0.0000254053f + 1.71228f * x - 1.71506f * x * y + 1.34174f * y * y);
        const float len = std::sqrt(wo.x * wo.x + wo.y * wo.y);
        // At normal incidence wo has no azimuth; the +x fallback does no harm because b is 0 there
        // and the lobe is symmetric.
        cx = len > 1e-7f ? wo.x / len : 1.0f;
        cy = len > 1e-7f ? wo.y / len : 0.0f;
    }
    // The LTC density of w (a direction of the upper hemisphere).
    float density(Vec3 w) const {
        const Vec3 l{cx * w.x + cy * w.y, -cy * w.x + cx * w.y, w.z};
        const Vec3 v{a * l.x + b * l.z, a * l.y, l.z};
        const float len2 = lengthSquared(v);
        if (!(len2 > 0.0f) || !(v.z > 0.0f)) return 0.0f;
        // The cosine density of the normalized v times the Jacobian a^2 / len^3. With a = 1 and b
        // = 0 it reduces to cos / pi.
        return v.z * a * a * kInvPi / (len2 * len2);
    }
    // The cosine direction c mapped through the LTC.
    Vec3 map(Vec3 c) const {
        // Applies the inverse of the matrix in density(), so the mapped direction has exactly that
        // density. The z component keeps its sign, so the result stays in the upper hemisphere.
        const Vec3 l = normalize(Vec3{(c.x - b * c.z) / a, c.y / a, c.z});
        return {cx * l.x - cy * l.y, cy * l.x + cx * l.y, l.z};
    }
};

}  // namespace

float ZeltnerSheen::albedo(float cosO) const {
    const float x = clampf(cosO, 0.0f, 1.0f), y = sheenRoughness(roughness);
    const float s = y * (0.0206607f + 1.58491f * y) / (0.0379424f + y * (1.32227f + y));
    const float m = y * (-0.193854f + y * (-1.14885f + y * (1.7932f - 0.95943f * y * y))) / (0.046391f + y);
    const float o = y * (0.000654023f + (-0.0207818f + 0.119681f * y) * y) / (1.26264f + y * (-1.92021f + y));
    // A fitted Gaussian in the cosine, with centre m and width s, plus an offset o.
    const float e = std::exp(-0.5f * sqr((x - m) / s)) / (s * std::sqrt(2.0f * kPi)) + o;
    return clampf(e, 0.0f, 1.0f);
}

BsdfEval ZeltnerSheen::eval(Vec3 wo, Vec3 wi) const {
    if (!(wo.z > 0.0f) || !(wi.z > 0.0f)) return {};
    const SheenLtc ltc(wo, sheenRoughness(roughness));
    const float d = ltc.density(wi);
    // Dividing by wi.z cancels the integrator's cosine: as d integrates to 1, the lobe reflects
    // exactly albedo(wo.z), which is also the weight of each valid sample.
    return {gray(albedo(wo.z) * d / wi.z), d};
}

BsdfSample ZeltnerSheen::sample(Vec3 wo, float u1, float u2) const {
    BsdfSample s;
    if (!(wo.z > 0.0f)) return s;
    const SheenLtc ltc(wo, sheenRoughness(roughness));
    s.wi = ltc.map(sampleCosineHemisphere(u1, u2));
    const BsdfEval e = eval(wo, s.wi);
    s.f = e.f;
    s.pdf = e.pdf;
    s.flags = kReflection | kDiffuse;
    return s;
}

}  // namespace qdbsdf
