/*
 * Computes how much light a smooth interface reflects, with or without a thin film on it. The
 * plain curves turn a cosine and an index into s and p reflectances, whose mean is the unpolarized
 * value. For a film, enterFilm() handles the top interface first and yields the refracted cosine
 * and the path difference. The substrate's reflectance and phase are then taken at that refracted
 * cosine, and airy() sums the bounces inside the film for one polarization, with sensitivity()
 * turning each interference order into RGB. Averaging the polarizations and clamping come last.
 */
#include "fresnel.h"

#include <cmath>

namespace qdbsdf {

Polarized fresnelDielectricPolarized(float cosI, float eta) {
    cosI = clampf(cosI, -1.0f, 1.0f);
    if (cosI < 0.0f) {
        eta = 1.0f / eta;
        cosI = -cosI;
    }
    const float sin2T = (1.0f - cosI * cosI) / (eta * eta);
    // From index 1.5 into 1 at cosI 0.5, sin2T is 0.75 * 2.25 = 1.69 and no refracted ray exists.
    // Returning here also covers eta 1 at cosI 0, where rs would be 0 / 0.
    if (sin2T >= 1.0f) return {1.0f, 1.0f};
    const float cosT = safeSqrt(1.0f - sin2T);
    const float rs = (cosI - eta * cosT) / (cosI + eta * cosT);
    const float rp = (eta * cosI - cosT) / (eta * cosI + cosT);
    return {rs * rs, rp * rp};
}

float fresnelDielectric(float cosI, float eta) {
    const Polarized r = fresnelDielectricPolarized(cosI, eta);
    return 0.5f * (r.s + r.p);
}

Polarized fresnelConductorPolarized(float cosI, float eta, float k) {
    cosI = clampf(cosI, 0.0f, 1.0f);
    const float cos2 = cosI * cosI;
    const float sin2 = 1.0f - cos2;
    const float t0 = eta * eta - k * k - sin2;
    const float a2b2 = std::sqrt(t0 * t0 + 4.0f * eta * eta * k * k);
    const float a = safeSqrt(0.5f * (a2b2 + t0));
    const float t1 = a2b2 + cos2;
    const float t2 = 2.0f * a * cosI;
    const float rs = (t1 - t2) / (t1 + t2);
    const float t3 = cos2 * a2b2 + sin2 * sin2;
    const float t4 = t2 * sin2;
    // The factor on rs becomes 1 at normal incidence, where sin2 and so t4 are 0. With eta 1.5 and
    // k 0 there, t1 is 3.25 and t2 is 3, giving 0.25 / 6.25 = 0.04 for both polarizations.
    const float rp = rs * (t3 - t4) / (t3 + t4);
    return {clampf(rs, 0.0f, 1.0f), clampf(rp, 0.0f, 1.0f)};
}

Rgb fresnelConductor(float cosI, Rgb eta, Rgb k) {
    const Polarized r = fresnelConductorPolarized(cosI, eta.r, k.r);
    const Polarized g = fresnelConductorPolarized(cosI, eta.g, k.g);
    const Polarized b = fresnelConductorPolarized(cosI, eta.b, k.b);
    return {0.5f * (r.s + r.p), 0.5f * (g.s + g.p), 0.5f * (b.s + b.p)};
}

namespace {

// The dip term cos * (1 - cos)^6 has its maximum at this cosine.
constexpr float kCos82 = 1.0f / 7.0f;

// (1 - cos)^q; the common exponent 5 without pow.
float schlickPower(float m, float q) {
    if (q == 5.0f) {
        const float m2 = m * m;
        return m2 * m2 * m;
    }
    return std::pow(m, q);
}

float schlickChannel(float cosI, float r0, float r90, float t82, float q) {
    const float m = 1.0f - cosI;
    constexpr float mMax = 1.0f - kCos82;
    constexpr float mMax6 = mMax * mMax * mMax * mMax * mMax * mMax;
    const float mq = schlickPower(m, q);
    const float plain = r0 + (r90 - r0) * mq;
    const float atMax = r0 + (r90 - r0) * schlickPower(mMax, q);
    // Solved so that the curve at cosine 1/7 is t82 times its plain value; t82 = 1 gives a = 0 and
    // no dip. With r0 0.5, r90 1, q 5 and t82 0.5, atMax is 0.731 and the result there is 0.366.
    const float a = atMax * (1.0f - t82) / (kCos82 * mMax6);
    const float m6 = q == 5.0f ? mq * m : std::pow(m, 6.0f);
    return clampf(plain - a * cosI * m6, 0.0f, 1.0f);
}

float schlickAverageChannel(float r0, float r90, float t82, float q) {
    // 2 * integral of cos * (1 - cos)^q = 2 / ((q + 1) (q + 2)); of the dip
    // term cos^2 (1 - cos)^6: 2 * B(3, 7) = 1 / 126.
    constexpr float mMax = 1.0f - kCos82;
    constexpr float mMax6 = mMax * mMax * mMax * mMax * mMax * mMax;
    const float atMax = r0 + (r90 - r0) * schlickPower(mMax, q);
    const float a = atMax * (1.0f - t82) / (kCos82 * mMax6);
    // For r0 0.04, r90 1, t82 1 and q 5 this is 0.04 + 0.96 * 2 / 42 = 0.086.
    return r0 + (r90 - r0) * 2.0f / ((q + 1.0f) * (q + 2.0f)) - a / 126.0f;
}

}  // namespace

Rgb SchlickF82::operator()(float cosI) const {
    cosI = clampf(cosI, 0.0f, 1.0f);
    return {schlickChannel(cosI, r0.r, r90.r, t82.r, exponent), schlickChannel(cosI, r0.g, r90.g, t82.g, exponent),
            schlickChannel(cosI, r0.b, r90.b, t82.b, exponent)};
}

Rgb SchlickF82::average() const {
    return {schlickAverageChannel(r0.r, r90.r, t82.r, exponent), schlickAverageChannel(r0.g, r90.g, t82.g, exponent),
            schlickAverageChannel(r0.b, r90.b, t82.b, exponent)};
}

// Inverts f0 = ((eta - 1) / (eta + 1))^2 for the root of at least 1: 0.04 gives s = 0.2 and 1.2 /
// 0.8 = 1.5. The cap on f0 keeps the divisor above 0.
float iorFromF0(float f0) {
    const float s = std::sqrt(clampf(f0, 0.0f, 0.9999f));
    return (1.0f + s) / (1.0f - s);
}

namespace {

// The interference term of optical path difference opd (metres) and phase
// shift phi, in linear Rec.709 (Belcour & Barla's Gaussian fits, normalized
// so that opd = 0, phi = 0 gives Y = 1).
Rgb sensitivity(float opd, float phi) {
    const float x = 2.0f * kPi * opd;
    // The exponential makes the colours fade as the path grows: for Y it is about 0.69 at a path
    // of 1 micrometre and 1e-4 at 5.
    auto lobe = [&](float v, float mu, float var) {
        return v * std::sqrt(2.0f * kPi * var) * std::cos(mu * x + phi) * std::exp(-var * x * x);
    };
    const float X = lobe(5.4856e-13f, 1.6810e6f, 4.3278e9f) + lobe(9.7470e-14f, 2.2399e6f, 4.5282e9f);
    const float Y = lobe(4.4201e-13f, 1.7953e6f, 9.3046e9f);
    const float Z = lobe(5.2481e-13f, 2.2084e6f, 6.6121e9f);
    const float n = 1.0f / 1.0685e-7f;
    // Channels can be negative here, so clamping has to wait until the orders are summed.
    return {n * (3.2404542f * X - 1.5371385f * Y - 0.4985314f * Z), n * (-0.9692660f * X + 1.8760108f * Y + 0.0415560f * Z),
            n * (0.0556434f * X - 0.2040259f * Y + 1.0572252f * Z)};
}

// Phase shifts at the film-substrate interface for a substrate eta3 + i k3
// seen from the film (index eta2) at cosT.
Polarized substratePhase(float cosT, float eta2, float eta3, float k3) {
    const float kb = k3 / eta3;
    const float sin2T = 1.0f - cosT * cosT;
    const float A = eta3 * eta3 * (1.0f - kb * kb) - eta2 * eta2 * sin2T;
    const float B = std::sqrt(A * A + sqr(2.0f * eta3 * eta3 * kb));
    // U + iV is the square root of the complex number whose real part is A. For k3 = 0 one of the
    // two vanishes: V when light refracts into the substrate, U when it is totally reflected.
    const float U = safeSqrt(0.5f * (A + B));
    const float V = safeSqrt(0.5f * (B - A));
    Polarized phi;
    // atan2 keeps the quadrant, which tells 0 from pi. With k3 = 0 at normal incidence, a film of
    // 1.4 over 1.5 gives phase 0, and over 1.3 gives pi.
    phi.s = std::atan2(2.0f * eta2 * V * cosT, U * U + V * V - sqr(eta2 * cosT));
    phi.p = std::atan2(2.0f * eta2 * eta3 * eta3 * cosT * (2.0f * kb * U - (1.0f - kb * kb) * V),
                       sqr(eta3 * eta3 * (1.0f + kb * kb) * cosT) - eta2 * eta2 * (U * U + V * V));
    return phi;
}

constexpr int kAiryOrders = 3;

// One polarization: reflectances R12, R23 (per channel), phases, optical
// path difference.
Rgb airy(float R12, Rgb R23, float phi21, float phi23, float opd) {
    const float T12 = 1.0f - R12;
    const Rgb one = gray(1.0f);
    const Rgb denom = clampRgb(one - R23 * R12, 1e-6f, 1.0f);
    const Rgb rdc = (gray(T12 * T12) * R23) / denom;
    Rgb I = gray(R12) + rdc;
    const Rgb r123{std::sqrt(R12 * R23.r), std::sqrt(R12 * R23.g), std::sqrt(R12 * R23.b)};
    // rdc is the sum of all internal bounces without interference. For R12 = R23 = 0.04, rdc is
    // 0.0369, c starts at -0.923, and one multiplication by r123 = 0.04 makes the first order
    // -0.0369; each further order shrinks by r123 again.
    Rgb c = rdc - gray(T12);
    for (int m = 1; m <= kAiryOrders; ++m) {
        c = c * r123;
        const float fm = static_cast<float>(m);
        I += c * sensitivity(fm * opd, fm * (phi23 + phi21)) * 2.0f;
    }
    return I;
}

// What the top interface contributes, whatever the substrate. When tir is set the other members
// keep their defaults, so callers test it first.
struct FilmEntry {
    bool tir = false;
    float cosT = 1.0f;
    Polarized R12, phi21;
    float opd = 0.0f;
};

FilmEntry enterFilm(float cosI, const ThinFilm& film) {
    FilmEntry e;
    const float eta2 = film.filmEta;
    const float sin2T = (1.0f - cosI * cosI) / (eta2 * eta2);
    if (sin2T >= 1.0f) {
        e.tir = true;
        return e;
    }
    e.cosT = std::sqrt(1.0f - sin2T);
    e.R12 = fresnelDielectricPolarized(cosI, eta2);
    // Below Brewster's angle the parallel reflection flips phase.
    const float brewster = std::atan(eta2);
    // For a film of 1.4 the limit is about 54.5 degrees: incidence at 30 degrees gives pi, at 70
    // degrees 0.
    e.phi21.p = std::acos(cosI) < brewster ? kPi : 0.0f;
    e.phi21.s = kPi;
    // In metres, as sensitivity() expects: index 1.4 and 500 nm at normal incidence give 1.4e-6.
    // It shrinks with cosT, which shifts the hue towards grazing.
    e.opd = 2.0f * eta2 * e.cosT * film.thicknessNm * 1e-9f;
    return e;
}

Rgb clamp01(Rgb c) { return clampRgb(c, 0.0f, 1.0f); }

}  // namespace

Rgb ThinFilm::overDielectric(float cosI, float eta) const {
    cosI = clampf(cosI, 0.0f, 1.0f);
    const FilmEntry e = enterFilm(cosI, *this);
    if (e.tir) return gray(1.0f);
    // The relative index is that of the substrate over the film, since the light now arrives from
    // inside the film: 1.5 under 1.4 gives 1.07.
    const Polarized R23 = fresnelDielectricPolarized(e.cosT, eta / filmEta);
    const Polarized phi23 = substratePhase(e.cosT, filmEta, eta, 0.0f);
    const Rgb Is = airy(e.R12.s, gray(R23.s), e.phi21.s, phi23.s, e.opd);
    const Rgb Ip = airy(e.R12.p, gray(R23.p), e.phi21.p, phi23.p, e.opd);
    return clamp01((Is + Ip) * 0.5f);
}

Rgb ThinFilm::overSchlick(float cosI, const SchlickF82& substrate) const {
    cosI = clampf(cosI, 0.0f, 1.0f);
    const FilmEntry e = enterFilm(cosI, *this);
    if (e.tir) return gray(1.0f);
    const Rgb R23 = substrate(e.cosT);
    // The step phase of the substrate's index from r0 (one for the average).
    const float eta3 = iorFromF0(average(substrate.r0));
    // Matches substratePhase() at normal incidence without absorption: r0 0.04 means index 1.5, so
    // the phase is 0 under a film of 1.4 and pi under one of 1.6.
    const float phi23 = eta3 < filmEta ? kPi : 0.0f;
    const Rgb Is = airy(e.R12.s, R23, e.phi21.s, phi23, e.opd);
    const Rgb Ip = airy(e.R12.p, R23, e.phi21.p, phi23, e.opd);
    return clamp01((Is + Ip) * 0.5f);
}

}  // namespace qdbsdf
