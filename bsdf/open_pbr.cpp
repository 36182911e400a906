/*
 * Turns one set of material inputs and a shading point into a fixed stack of lobes, then answers
 * light queries against it. makeOpenPbrBsdf runs first: it clamps the inputs once, builds the
 * frames and stores every weight, tint and lobe parameter, so later queries never go back to the
 * raw inputs. Each query converts wo to the lobe frames (localWo) and works out layer weights and
 * selection probabilities for that wo (layeringAt). evalAt then sums the lobes for one wi. sample
 * picks a lobe and a direction but takes its f and pdf from the same evalAt, which keeps it
 * consistent with eval.
 */
#include "open_pbr.h"

#include <cmath>

#include "albedo.h"

namespace qdbsdf {

// Starts from a copy, so fields without a table entry, such as geometry_thin_walled, pass through
// unchanged. A new numeric input must be added to a table or it reaches the material unclamped.
OpenPbrSurface sanitize(const OpenPbrSurface& in) {
    static constexpr OpenPbrSurface kDefaults{};
    OpenPbrSurface out = in;
    // NaN is tested before clampf, which would turn it into lo: a NaN specular_roughness becomes
    // the default 0.3, not 0. An infinite specular_ior becomes 100.
    auto value = [](float v, float fallback, float lo, float hi) { return std::isnan(v) ? fallback : clampf(v, lo, hi); };
    for (const OpenPbrFloatInput& i : kOpenPbrFloatInputs) {
        out.*i.member = value(in.*i.member, kDefaults.*i.member, i.lo, i.hi);
    }
    for (const OpenPbrColorInput& i : kOpenPbrColorInputs) {
        const Rgb v = in.*i.member, d = kDefaults.*i.member;
        out.*i.member = {value(v.r, d.r, i.lo, i.hi), value(v.g, d.g, i.lo, i.hi), value(v.b, d.b, i.lo, i.hi)};
    }
    for (const OpenPbrVectorInput& i : kOpenPbrVectorInputs) {
        const Vec3 v = in.*i.member;
        const float l2 = lengthSquared(v);
        // The squared length is tested as well as the components, because finite components can
        // overflow when squared (1e20 squared exceeds a float). Such vectors, and those shorter
        // than 1e-10, become zero, which means unset.
        out.*i.member = finite(v) && l2 > 1e-20f && std::isfinite(l2) ? normalize(v) : Vec3{};
    }
    return out;
}

namespace {

bool isSet(Vec3 v) { return lengthSquared(v) > 0.0f; }

// A unit normal from candidates in order of preference.
Vec3 unitOr(Vec3 v, Vec3 fallback) {
    const float l2 = lengthSquared(v);
    return finite(v) && l2 > 1e-20f && std::isfinite(l2) ? normalize(v) : fallback;
}

// The frame of normal n (turned to the side `side` of the geometric normal
// ng) and tangent t.
Frame facingFrame(Vec3 n, Vec3 t, Vec3 ng, float side) {
    // ng already faces wo's side while n is still outward, so n must be turned before the two are
    // compared.
    n = n * side;
    // A shading normal on the far side of the surface is mirrored back.
    const float d = dot(n, ng);
    // Removes twice the component along ng. With ng = (0, 0, 1) and n = (0.6, 0, -0.8), d is -0.8
    // and n becomes (0.6, 0, 0.8).
    if (d < 0.0f) n = normalize(n - ng * (2.0f * d));
    return Frame::fromNormalTangent(n, t);
}

// wo in a lobe frame, lifted just above the surface if the shading normal
// has it below.
Vec3 liftAbove(Vec3 w) {
    // Opaque lobes return nothing at or below z = 0, so without this lift a strongly bent shading
    // normal would shade black. The azimuth is kept and only the height changes: (0.6, 0, -0.8)
    // becomes about (1, 0, 0.0001).
    constexpr float kMinCos = 1e-4f;
    if (w.z >= kMinCos) return w;
    const float sinT = std::sqrt(w.x * w.x + w.y * w.y);
    // Straight down there is no azimuth to keep, so the normal itself is used.
    if (!(sinT > 0.0f)) return {0.0f, 0.0f, 1.0f};
    return normalize(Vec3{w.x, w.y, kMinCos * sinT});
}

// The base's interface index: relative to the coat where there is one
// (inverted when it would be below 1, so the coat never totally reflects
// light back into the base), and modulated by specular_weight through F0.
float modulatedSpecularEta(const OpenPbrSurface& s) {
    // With the default indices 1.5 under 1.6 the ratio is 0.9375, inverted to about 1.067.
    // coat_weight then blends from the index in air to this one.
    const float ratio = s.specular_ior / s.coat_ior;
    const float ratioAbove1 = ratio > 1.0f ? ratio : 1.0f / ratio;
    const float eta = mix(s.specular_ior, ratioAbove1, s.coat_weight);
    const float f0 = sqr((eta - 1.0f) / (eta + 1.0f));
    // specular_weight may be as large as 1000; the cap keeps e below 1 in magnitude, so neither
    // the division nor the returned index can blow up.
    const float scaled = clampf(s.specular_weight * f0, 0.0f, 0.99999f);
    const float sign = eta > 1.0f ? 1.0f : (eta < 1.0f ? -1.0f : 0.0f);
    // Inverts F0 = ((eta - 1) / (eta + 1))^2, with the sign keeping an index below 1 below 1. For
    // eta 1.5, F0 is 0.04: weight 1 gives e = 0.2 and 1.2 / 0.8 = 1.5 again, while weight 0.5
    // gives about 1.33.
    const float e = sign * std::sqrt(scaled);
    return (1.0f + e) / (1.0f - e);
}

InteriorMedium interiorMedium(const OpenPbrSurface& s) {
    InteriorMedium m;
    if (s.geometry_thin_walled || !(s.transmission_weight > 0.0f) || !(s.transmission_depth > 0.0f)) return m;
    m.present = true;
    const float d = s.transmission_depth;
    // Beer-Lambert: white light is filtered to transmission_color after travelling d. Colour 0.5
    // at depth 2 gives about 0.347 per unit. The lower clamp keeps the logarithm of a black
    // channel finite.
    auto extinction = [d](float c) { return -std::log(clampf(c, 1e-6f, 1.0f)) / d; };
    m.scattering = s.transmission_scatter * (1.0f / d);
    m.absorption = Rgb{extinction(s.transmission_color.r), extinction(s.transmission_color.g),
                       extinction(s.transmission_color.b)} -
                   m.scattering;
    const float lowest = std::fmin(m.absorption.r, std::fmin(m.absorption.g, m.absorption.b));
    // Scattering can exceed extinction in a channel, which would leave negative absorption. Adding
    // the same grey to all three keeps their differences: (0.1, -0.2, 0.3) becomes (0.3, 0, 0.5).
    if (lowest < 0.0f) m.absorption = m.absorption - gray(lowest);
    m.anisotropy = s.transmission_scatter_anisotropy;
    return m;
}

}  // namespace

OpenPbrBsdf makeOpenPbrBsdf(const OpenPbrSurface& surface, const ShadingGeometry& geometry) {
    const OpenPbrSurface s = sanitize(surface);
    OpenPbrBsdf b;

    // Frames, turned to face wo.
    const float side = geometry.front ? 1.0f : -1.0f;
    const Vec3 ng = unitOr(geometry.geometricNormal, Vec3{0.0f, 0.0f, 1.0f}) * side;
    // facingFrame multiplies by side again, so the fallback has to be the outward normal; ng *
    // side undoes the turn made above.
    const Vec3 shadingN = unitOr(geometry.normal, ng * side);
    const Vec3 shadingT = unitOr(geometry.tangent, Vec3{});
    const Vec3 n = isSet(s.geometry_normal) ? s.geometry_normal : shadingN;
    const Vec3 t = isSet(s.geometry_tangent) ? s.geometry_tangent : shadingT;
    b.facing_ = ng;
    b.frame_ = facingFrame(n, t, ng, side);
    // An unset coat normal or tangent falls back to the shading geometry, not to geometry_normal
    // or geometry_tangent.
    b.coatFrame_ = facingFrame(isSet(s.geometry_coat_normal) ? s.geometry_coat_normal : shadingN,
                               isSet(s.geometry_coat_tangent) ? s.geometry_coat_tangent : shadingT, ng, side);
    b.thinWalled_ = s.geometry_thin_walled;
    const bool inside = !geometry.front && !b.thinWalled_;

    // Roughness: a coat roughens the base below it.
    const float coatRough4 = 2.0f * sqr(sqr(s.coat_roughness));
    // Roughnesses add as fourth powers: coat 0.5 over specular 0.3 gives 2 * 0.0625 + 0.0081 =
    // 0.1331, whose fourth root is about 0.60. The minimum keeps the result within 1.
    const float roughened = std::pow(std::fmin(1.0f, coatRough4 + sqr(sqr(s.specular_roughness))), 0.25f);
    const Alpha specAlpha =
        openPbrAlpha(mix(s.specular_roughness, roughened, s.coat_weight), s.specular_roughness_anisotropy);
    const Alpha coatAlpha = openPbrAlpha(s.coat_roughness, s.coat_roughness_anisotropy);
    const Ggx specGgx{specAlpha.x, specAlpha.y};
    b.specularAlpha_ = specAlpha;

    ThinFilm film;
    film.filmEta = s.thin_film_ior;
    film.thicknessNm = s.thin_film_thickness * 1000.0f;
    // A film of zero thickness gets weight 0, so MetalFresnel skips the film curve altogether.
    const float filmWeight = s.thin_film_thickness > 0.0f ? s.thin_film_weight : 0.0f;

    // Fuzz and coat sit outside a closed surface.
    if (!inside) {
        // Inside a closed surface these members keep their zero weights, so layeringAt skips both
        // layers and coatTint_ below works out to 1.
        b.fuzz_.roughness = s.fuzz_roughness;
        b.fuzzWeight_ = s.fuzz_weight;
        b.fuzzColor_ = s.fuzz_color;

        b.coatWeight_ = s.coat_weight;
        b.coat_.ggx = {coatAlpha.x, coatAlpha.y};
        b.coat_.eta = s.coat_ior;
        b.coat_.reflectTint = gray(1.0f);
        // Black transmission leaves the coat a reflection-only lobe; light passing through it is
        // accounted for by scaling the layers below in layeringAt.
        b.coat_.transmitTint = gray(0.0f);
        b.coatAlpha_ = coatAlpha;
    }
    // What the coat does to everything below: absorption and darkening.
    const float coatF0 = sqr((s.coat_ior - 1.0f) / (s.coat_ior + 1.0f));
    {
        // k acts as the share of light leaving the base that the coat's underside sends back.
        // Index 1.6 gives F0 of about 0.053 and k of about 0.63; a base albedo of 0.8 is then
        // darkened to about 0.75, and a white base not at all. The cap on k keeps darken's
        // denominator above zero.
        const float k = clampf(1.0f - (1.0f - coatF0) / sqr(s.coat_ior), 0.0f, 0.999f);
        const Rgb eMetal = s.base_color * std::fmin(s.specular_weight, 1.0f);
        const Rgb eDielectric = mix(s.base_color, s.subsurface_color, s.subsurface_weight);
        const Rgb eBase = clampRgb(mix(eDielectric, eMetal, s.base_metalness), 0.0f, 1.0f);
        auto darken = [k](float e) { return (1.0f - k) / (1.0f - e * k); };
        const Rgb darkening = mix(gray(1.0f), Rgb{darken(eBase.r), darken(eBase.g), darken(eBase.b)},
                                  b.coatWeight_ * s.coat_darkening);
        b.coatTint_ = mix(gray(1.0f), s.coat_color, b.coatWeight_) * darkening;
    }

    // Metal.
    b.metal_.ggx = specGgx;
    b.metal_.fresnel.schlick.r0 = s.base_color * s.base_weight;
    b.metal_.fresnel.schlick.t82 = s.specular_color;
    b.metal_.fresnel.filmWeight = filmWeight;
    b.metal_.fresnel.film = film;
    // Only specular_weight up to 1 scales the metal; larger values act through the dielectric's F0
    // alone.
    b.metalWeight_ = s.base_metalness * std::fmin(s.specular_weight, 1.0f);
    // Used for the multiple-scattering boost in layeringAt; it is taken from the Schlick curve
    // without the film.
    b.metalAverageF_ = clampRgb(b.metal_.fresnel.schlick.average(), 0.0f, 1.0f);

    // Dielectric base: the interface, and what is under it.
    b.dielectricWeight_ = 1.0f - s.base_metalness;
    b.transmissionWeight_ = s.transmission_weight;
    const float eta = modulatedSpecularEta(s);
    if (b.thinWalled_) {
        b.thinSpecular_.ggx = specGgx;
        // The slab has the same medium on both sides, so an index below 1 is replaced by its
        // inverse: 0.8 becomes 1.25.
        b.thinSpecular_.eta = eta >= 1.0f ? eta : 1.0f / eta;
        b.thinSpecular_.reflectTint = s.specular_color;
        b.thinSpecular_.transmitTint = s.transmission_color * s.transmission_weight;
        b.thinSpecular_.filmWeight = filmWeight;
        b.thinSpecular_.film = film;
    } else {
        b.specular_.ggx = specGgx;
        b.specular_.eta = inside ? 1.0f / eta : eta;
        b.specular_.reflectTint = s.specular_color;
        // With a depth set, the interior medium's absorption carries the colour, so tinting the
        // interface too would apply it twice.
        b.specular_.transmitTint =
            (s.transmission_depth > 0.0f ? gray(1.0f) : s.transmission_color) * s.transmission_weight;
        b.specular_.filmWeight = filmWeight;
        b.specular_.film = film;
    }

    // Opaque base: diffuse and subsurface, mixed by subsurface_weight. A
    // thin wall splits its subsurface colour between diffuse reflection and
    // diffuse transmission by the scatter anisotropy.
    const float sss = s.subsurface_weight;
    const Rgb baseRho = s.base_color * s.base_weight;
    const float sigma = s.base_diffuse_roughness;
    // (The split weighs lobes of the subsurface colour rather than darkening
    // the colour, so a white thin wall keeps all its energy.)
    const Rgb baseMulti = EonDiffuse::multiScatterColor(baseRho, sigma);
    const Rgb sssRho = s.subsurface_color;
    float sssReflect = 1.0f;
    if (b.thinWalled_) {
        const float g = s.subsurface_scatter_anisotropy;
        // g = 0 splits the colour evenly, g = 1 sends it all through the wall and g = -1 reflects
        // it all.
        sssReflect = 0.5f * (1.0f - g);
        b.translucent_.color = s.subsurface_color * (0.5f * (1.0f + g) * sss);
    }
    b.diffuse_.sigma = sigma;
    b.diffuse_.single = mix(baseRho, sssRho * sssReflect, sss);
    b.diffuse_.multi = mix(baseMulti, EonDiffuse::multiScatterColor(sssRho, sigma) * sssReflect, sss);
    b.approximatesSubsurface_ = !b.thinWalled_ && sss > 0.0f;

    // Emission, and opacity.
    b.emission_ = s.emission_color * s.emission_luminance;
    // Read from the input rather than coatWeight_, which is zero inside a closed surface.
    b.emissionCoatWeight_ = s.coat_weight;
    b.emissionCoatTint_ = s.coat_color * (1.0f - coatF0);
    b.opacity_ = s.geometry_opacity;
    b.medium_ = interiorMedium(s);
    return b;
}

OpenPbrBsdf::Local OpenPbrBsdf::localWo(Vec3 wo) const {
    Local l;
    // Tested on the world direction, since after liftAbove every wo would seem to be above the
    // surface.
    l.facing = dot(wo, facing_) > 0.0f;
    l.wo = liftAbove(frame_.toLocal(wo));
    l.woCoat = coatWeight_ > 0.0f ? liftAbove(coatFrame_.toLocal(wo)) : l.wo;
    return l;
}

OpenPbrBsdf::Layering OpenPbrBsdf::layering(Vec3 wo) const {
    if (!finite(wo)) return {};
    const Local l = localWo(wo);
    return l.facing ? layeringAt(l) : Layering{};
}

namespace {

// The albedos of a dielectric lobe's reflection and refraction at wo; an
// interface of index 1 that does not refract reflects nothing.
DielectricAlbedo interfaceAlbedo(const AlbedoTables& tables, const DielectricLobe& lobe, Vec3 wo, Alpha a) {
    const float eta = lobe.relativeEta();
    // An index of exactly 1 passes everything on, so such a coat gets albedo 0, is never selected
    // and leaves the layers below at full strength.
    if (eta == 1.0f) return {0.0f, 1.0f};
    return tables.dielectric(wo, a, eta);
}

}  // namespace

OpenPbrBsdf::Layering OpenPbrBsdf::layeringAt(const Local& l) const {
    const AlbedoTables& tables = albedoTables();
    Layering L;
    float albedo[kLobeCount] = {};
    const float cosO = l.wo.z;
    // The throughput that reaches the next layer down. Each layer must take its weight from it
    // before reducing it, so the order of these blocks matters.
    Rgb below = gray(1.0f);
    if (fuzzWeight_ > 0.0f) {
        const float e = fuzz_.albedo(cosO);
        L.weight[kFuzz] = fuzzColor_ * fuzzWeight_;
        albedo[kFuzz] = e;
        below = gray(1.0f - fuzzWeight_ * e);
    }
    if (coatWeight_ > 0.0f) {
        const DielectricAlbedo e = interfaceAlbedo(tables, coat_, l.woCoat, coatAlpha_);
        const float total = e.reflect + e.transmit;
        // Dividing by reflect + transmit gives back the energy lost to single scattering. With
        // 0.05 and 0.90, scale is about 1.053: the coat reflects about 0.053 and the layers below
        // keep about 0.947.
        const float scale = total > 0.0f ? 1.0f / total : 0.0f;
        L.weight[kCoat] = below * (coatWeight_ * scale);
        albedo[kCoat] = e.reflect;
        below = below * (1.0f - coatWeight_ * e.reflect * scale) * coatTint_;
    }
    if (metalWeight_ > 0.0f) {
        const float ess = tables.ggx(l.wo, specularAlpha_);
        // With ess 0.8 and average Fresnel 0.9 the boost is 1 + 0.9 * 0.25 = 1.225.
        const Rgb boost = gray(1.0f) + metalAverageF_ * ((1.0f - ess) / ess);
        L.weight[kMetal] = below * boost * metalWeight_;
        // (Not below the average Fresnel: a dark metal seen head-on still
        // reflects at its edges.)
        albedo[kMetal] = ess * std::fmax(average(metal_.fresnel.schlick(cosO)), average(metalAverageF_));
    }
    if (dielectricWeight_ > 0.0f) {
        const Rgb dielectric = below * dielectricWeight_;
        float opaque = 0.0f;
        if (thinWalled_) {
            const float ess = tables.ggx(l.wo, specularAlpha_);
            const float slab = tables.slabReflect(l.wo, specularAlpha_, thinSpecular_.eta);
            L.weight[kSpecular] = dielectric * (1.0f / ess);
            albedo[kSpecular] = slab * average(thinSpecular_.reflectTint) +
                                (ess - slab) * average(thinSpecular_.transmitTint);
            // slab / ess is the reflected share after compensation: 0.08 of 0.8 leaves 0.9 to
            // enter the wall, and the part not claimed by transmission_weight goes to the diffuse
            // lobes.
            opaque = (1.0f - transmissionWeight_) * clampf(1.0f - slab / ess, 0.0f, 1.0f);
        } else {
            const DielectricAlbedo e = interfaceAlbedo(tables, specular_, l.wo, specularAlpha_);
            const float total = e.reflect + e.transmit;
            const float scale = total > 0.0f ? 1.0f / total : 0.0f;
            L.weight[kSpecular] = dielectric * scale;
            albedo[kSpecular] =
                e.reflect * average(specular_.reflectTint) + e.transmit * average(specular_.transmitTint);
            opaque = (1.0f - transmissionWeight_) * e.transmit * scale;
        }
        if (opaque > 0.0f) {
            L.weight[kDiffuse] = dielectric * opaque;
            albedo[kDiffuse] = average(diffuse_.single);
            if (!isBlack(translucent_.color)) {
                // Same weight as the diffuse lobe, because the split between the two is already in
                // their colours.
                L.weight[kTranslucent] = dielectric * opaque;
                albedo[kTranslucent] = average(translucent_.color);
            }
        }
    }
    // Selection in proportion to weight times albedo; a floor on the albedo
    // keeps every lobe that reflects anything reachable.
    float total = 0.0f;
    for (int i = 0; i < kLobeCount; ++i) {
        const float w = average(L.weight[i]);
        // A lobe with zero weight or albedo gets probability 0, and evalAt then leaves it out of
        // both f and pdf, so f never contains a lobe that sampling cannot reach.
        L.probability[i] = w > 0.0f && albedo[i] > 0.0f ? w * std::fmax(albedo[i], 0.01f) : 0.0f;
        total += L.probability[i];
    }
    if (total > 0.0f) {
        for (float& p : L.probability) p /= total;
    }
    return L;
}

BsdfEval OpenPbrBsdf::evalAt(const Layering& L, const Local& l, Vec3 wi) const {
    const Vec3 wiB = frame_.toLocal(wi);
    BsdfEval sum;
    // f is summed with the layer weights and pdf with the selection probabilities. These sum to 1,
    // so the pdf stays a proper mixture of the lobes' pdfs.
    auto add = [&](int lobe, const BsdfEval& e) {
        sum.f += L.weight[lobe] * e.f;
        sum.pdf += L.probability[lobe] * e.pdf;
    };
    if (L.probability[kFuzz] > 0.0f) add(kFuzz, fuzz_.eval(l.wo, wiB));
    if (L.probability[kCoat] > 0.0f) add(kCoat, coat_.eval(l.woCoat, coatFrame_.toLocal(wi)));
    if (L.probability[kSpecular] > 0.0f) {
        add(kSpecular, thinWalled_ ? thinSpecular_.eval(l.wo, wiB) : specular_.eval(l.wo, wiB));
    }
    if (L.probability[kMetal] > 0.0f) add(kMetal, metal_.eval(l.wo, wiB));
    if (L.probability[kDiffuse] > 0.0f) add(kDiffuse, diffuse_.eval(l.wo, wiB));
    if (L.probability[kTranslucent] > 0.0f) add(kTranslucent, translucent_.eval(l.wo, wiB));
    return sum;
}

BsdfEval OpenPbrBsdf::eval(Vec3 wo, Vec3 wi) const {
    if (!finite(wo) || !finite(wi)) return {};
    const Local l = localWo(wo);
    if (!l.facing) return {};
    return evalAt(layeringAt(l), l, wi);
}

BsdfSample OpenPbrBsdf::sample(Vec3 wo, float u1, float u2, float uLobe) const {
    BsdfSample s;
    if (!finite(wo)) return s;
    // The largest float below 1. The clamps keep the random numbers in [0, 1) and turn NaN into 0.
    constexpr float kBelowOne = 0.99999994f;
    u1 = clampf(u1, 0.0f, kBelowOne);
    u2 = clampf(u2, 0.0f, kBelowOne);
    uLobe = clampf(uLobe, 0.0f, kBelowOne);
    const Local l = localWo(wo);
    if (!l.facing) return s;
    const Layering L = layeringAt(l);
    // The lobe, and uLobe rescaled to [0, 1) within it.
    int lobe = -1;
    float start = 0.0f, cdf = 0.0f;
    for (int i = 0; i < kLobeCount; ++i) {
        const float p = L.probability[i];
        if (!(p > 0.0f)) continue;
        // Recorded before the test, so if rounding leaves the final cdf just short of uLobe, the
        // last lobe with a positive probability is used.
        lobe = i;
        start = cdf;
        cdf += p;
        if (uLobe < cdf) break;
    }
    if (lobe < 0) return s;
    // If the chosen lobe covers 0.2 to 0.7 and uLobe is 0.45, u3 is 0.25 / 0.5 = 0.5.
    const float u3 = clampf((uLobe - start) / L.probability[lobe], 0.0f, kBelowOne);
    BsdfSample ls;
    const Frame* frame = &frame_;
    switch (lobe) {
        case kFuzz: ls = fuzz_.sample(l.wo, u1, u2); break;
        case kCoat:
            ls = coat_.sample(l.woCoat, u1, u2, u3);
            // The coat sampled in its own frame, so its direction must return to world space
            // through that frame.
            frame = &coatFrame_;
            break;
        case kSpecular:
            ls = thinWalled_ ? thinSpecular_.sample(l.wo, u1, u2, u3) : specular_.sample(l.wo, u1, u2, u3);
            break;
        case kMetal: ls = metal_.sample(l.wo, u1, u2); break;
        case kDiffuse: ls = diffuse_.sample(l.wo, u1, u2); break;
        default: ls = translucent_.sample(l.wo, u1, u2); break;
    }
    if (!ls.valid()) return s;
    s.wi = normalize(frame->toWorld(ls.wi));
    // Replaces the chosen lobe's own f and pdf with those of the whole stack, reusing L and l so
    // the result matches eval for this direction.
    const BsdfEval e = evalAt(L, l, s.wi);
    if (!(e.pdf > 0.0f)) return {};
    s.f = e.f;
    s.pdf = e.pdf;
    // Flags and eta describe the event that was sampled, which the summed evaluation does not
    // carry.
    s.flags = ls.flags;
    s.eta = ls.eta;
    return s;
}

Rgb OpenPbrBsdf::emission(Vec3 wo) const {
    if (isBlack(emission_)) return {};
    if (!(emissionCoatWeight_ > 0.0f)) return emission_;
    // A wo that is not finite is treated as head-on, where the coat passes the most light.
    const float c = finite(wo) ? clampf(std::fabs(dot(normalize(wo), coatFrame_.n)), 0.0f, 1.0f) : 1.0f;
    const float m = 1.0f - c;
    // Together with the 1 - F0 already in emissionCoatTint_, this gives Schlick's transmittance, 1
    // - (F0 + (1 - F0) * m^5). At c = 0.5 the factor is about 0.97, and it falls to 0 at grazing
    // angles.
    const float schlick = 1.0f - m * m * m * m * m;
    return mix(emission_, emission_ * emissionCoatTint_ * schlick, emissionCoatWeight_);
}

}  // namespace qdbsdf
