/*
 * Reads lights from JSON and answers what a renderer asks of them. sampleLight() picks a direction
 * towards a light with its density, lightPdf() gives the density of a direction found some other
 * way, and intersectLight() and environmentRadiance() return what a ray sees on an area light or
 * in the surroundings. loadLight() prepares the values they rely on: a unit direction, half-extent
 * axes, the normal, the area and the rotation's cosine and sine. The densities of sampleLight()
 * and lightPdf() must agree for each type, or estimates that weigh one against the other come out
 * wrong.
 */
#include "lights.h"

#include <algorithm>
#include <cmath>

#include "camera.h"
#include "toolkit/json_keys.h"
#include "host/matrix.h"
#include "host/vecmath.h"
#include "pixels/texture_service.h"
#include "scene.h"

namespace qdhost {

namespace {

constexpr float kPi = 3.14159265358979f;

// Direction in the environment image's own frame (the light's rotation
// about y undone).
Vec3 toMap(const Light& l, Vec3 d) {
    // Exact inverse of fromMap(). At 90 degrees (cosine 0, sine 1) the direction (0, 0, 1) becomes
    // (-1, 0, 0), and fromMap() takes it back. A rotation keeps solid angles, so densities need no
    // correction between the two frames.
    return {l.rotateCos * d.x - l.rotateSin * d.z, d.y, l.rotateSin * d.x + l.rotateCos * d.z};
}
Vec3 fromMap(const Light& l, Vec3 d) {
    return {l.rotateCos * d.x + l.rotateSin * d.z, d.y, -l.rotateSin * d.x + l.rotateCos * d.z};
}

// Solid-angle density of an area sample at distance `dist`, seen at cosine
// `cosLight` from the light's normal.
float areaToSolidAngle(const Light& l, float dist, float cosLight) {
    // A uniform point on the light has density 1 / area; dist² / cosine turns that into a density
    // over directions. Area 4 seen from distance 2 at cosine 0.5 gives 4 / (0.5 * 4) = 2. The
    // unlit side gets 0.
    return cosLight > 0.0f ? dist * dist / (cosLight * l.area) : 0.0f;
}

// Whether a ray along `dir` sees the emitting side: its cosine with the normal.
float emittingCosine(const Light& l, Vec3 dir) {
    // `dir` runs towards the light, hence the minus sign; it must have unit length for the result
    // to be a cosine. A one-sided light seen from behind gives a negative value, which callers
    // take as no light.
    const float c = -dot(dir, l.normal);
    return l.twoSided ? std::fabs(c) : c;
}

}  // namespace

// On false the sample is to be ignored, though some of its fields may already be written. A `pdf`
// of 0 with a true result marks a point or distant light, whose single direction has no density;
// lightPdf() returns 0 for these as well.
bool sampleLight(const Light& l, Vec3 p, float u1, float u2, LightSample& s) {
    switch (l.type) {
    case Light::Type::Point: {
        const Vec3 d = l.position - p;
        const float d2 = dot(d, d);
        // Written as a negated comparison so that NaN is refused along with a point exactly at the
        // light.
        if (!(d2 > 0.0f)) return false;
        s.dist = std::sqrt(d2);
        s.wi = d * (1.0f / s.dist);
        // Inverse square falloff: at distance 2 the radiance is scaled by pi / 4, about 0.785.
        s.value = l.radiance() * (kPi / d2);
        s.pdf = 0.0f;
        return true;
    }
    case Light::Type::Distant:
        // Already of unit length, since loadLight() normalizes the direction.
        s.wi = -l.direction;
        s.dist = INFINITY;
        s.value = l.radiance() * kPi;
        s.pdf = 0.0f;
        return true;
    case Light::Type::Quad:
    case Light::Type::Disk: {
        float a, b;
        if (l.type == Light::Type::Quad) {
            // The axes are half extents, so [0, 1] is stretched to [-1, 1] about the center: u1 =
            // 0.75 gives a = 0.5, halfway from the center to the edge.
            a = 2.0f * u1 - 1.0f;
            b = 2.0f * u2 - 1.0f;
        } else {
            const Vec2 d = concentricDisk(u1, u2);
            a = d.x;
            b = d.y;
        }
        const Vec3 q = l.center + l.axisU * a + l.axisV * b;
        const Vec3 d = q - p;
        const float dist = length(d);
        if (!(dist > 0.0f)) return false;
        s.wi = d * (1.0f / dist);
        s.dist = dist;
        s.pdf = areaToSolidAngle(l, dist, emittingCosine(l, s.wi));
        // Refuses the unlit side, where the density is 0, and grazing views whose tiny cosine
        // makes it overflow to infinity.
        if (!(s.pdf > 0.0f) || !std::isfinite(s.pdf)) return false;
        s.value = l.radiance();
        return true;
    }
    case Light::Type::Environment:
        s.dist = INFINITY;
        if (l.map) {
            Vec3 d;
            // The map works in its own frame: `d` is used unrotated for the lookup, and only the
            // direction handed back is turned into the scene.
            if (!l.map->sample(u1, u2, d, s.pdf)) return false;
            s.wi = fromMap(l, d);
            s.value = l.map->radiance(d) * l.intensity;
        } else {
            // Uniform over the sphere.
            const float z = 1.0f - 2.0f * u1, r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
            const float phi = 2.0f * kPi * u2;
            s.wi = {r * std::cos(phi), z, r * std::sin(phi)};
            s.pdf = 1.0f / (4.0f * kPi);
            s.value = l.radiance();
        }
        return true;
    }
    return false;
}

// For a quad or disk the caller must already know that `wi` meets the light at `dist`, as
// intersectLight() reports: the outline is not tested here.
float lightPdf(const Light& l, Vec3, Vec3 wi, float dist) {
    switch (l.type) {
    case Light::Type::Quad:
    case Light::Type::Disk: return areaToSolidAngle(l, dist, emittingCosine(l, wi));
    case Light::Type::Environment: return l.map ? l.map->pdf(toMap(l, wi)) : 1.0f / (4.0f * kPi);
    default: return 0.0f;
    }
}

// Handles quads and disks alone; `t` and `radiance` are written only when it returns true.
// visibleToCamera is not looked at, so that choice stays with the caller.
bool intersectLight(const Light& l, Vec3 org, Vec3 dir, float tmax, float& t, RGB& radiance) {
    if (l.type != Light::Type::Quad && l.type != Light::Type::Disk) return false;
    const float c = emittingCosine(l, dir);
    if (!(c > 0.0f)) return false;
    // Cannot be 0: the cosine tested above is this value negated, or its magnitude for a two-sided
    // light.
    const float den = dot(dir, l.normal);
    const float th = dot(l.center - org, l.normal) / den;
    if (!(th > 0.0f && th < tmax)) return false;
    // Coordinates along the two axes (orthogonal or not) by their dual basis.
    const Vec3 q = org + dir * th - l.center;
    const float uu = dot(l.axisU, l.axisU), uv = dot(l.axisU, l.axisV), vv = dot(l.axisV, l.axisV);
    // Zero when the axes are parallel or one has no length, and then the coordinates below would
    // have no solution.
    const float det = uu * vv - uv * uv;
    if (!(det > 0.0f)) return false;
    const float qu = dot(q, l.axisU), qv = dot(q, l.axisV);
    // Solves q = a * axisU + b * axisV. With axes (2, 0, 0) and (0, 0, 1) and q = (1, 0, 0.5), det
    // = 4 and a = b = 0.5, which lies inside both shapes. At a = b = 0.8 the quad still holds the
    // point, while the disk's sum of 1.28 puts it outside.
    const float a = (vv * qu - uv * qv) / det, b = (uu * qv - uv * qu) / det;
    const bool inside = l.type == Light::Type::Quad ? std::fabs(a) <= 1.0f && std::fabs(b) <= 1.0f
                                                    : a * a + b * b <= 1.0f;
    if (!inside) return false;
    t = th;
    radiance = l.radiance();
    return true;
}

RGB environmentRadiance(const Light& l, Vec3 dir) {
    if (l.type != Light::Type::Environment) return AI_RGB_BLACK;
    return l.map ? l.map->radiance(toMap(l, dir)) * l.intensity : l.radiance();
}

// Bad input throws InputError naming the key. `textures` may be null as long as no environment
// asks for a file, and a relative file name is taken from `folder`.
Light loadLight(const Json& j, const std::string& where, const std::filesystem::path& folder,
                const TextureService* textures) {
    const JsonKeys k(j, where);
    Light l;
    const std::string type = k.string("type", "");
    if (type == "point") {
        k.only({"type", "color", "intensity", "position"});
        l.type = Light::Type::Point;
        l.position = k.triple("position", l.position);
    } else if (type == "distant") {
        k.only({"type", "color", "intensity", "direction"});
        l.type = Light::Type::Distant;
        l.direction = k.triple("direction", l.direction);
        // Tested before normalize(), which would divide by a zero length.
        if (!(length(l.direction) > 0.0f)) throw InputError(k.at("direction") + ": expects a non-zero vector");
        l.direction = normalize(l.direction);
    } else if (type == "quad" || type == "disk") {
        const bool quad = type == "quad";
        k.only({"type", "color", "intensity", quad ? "size" : "radius", "transform", "position", "lookAt", "up",
                "twoSided", "visibleToCamera"});
        l.type = quad ? Light::Type::Quad : Light::Type::Disk;
        float su = 1.0f, sv = 1.0f;
        if (quad) {
            if (k.has("size") && k["size"].is_array()) {
                const Json& s = k["size"];
                if (s.size() != 2 || !s[0].is_number() || !s[1].is_number())
                    throw InputError(k.at("size") + ": expects a number or [width, depth]");
                // Full extents here, halved below to fit the axes: [2, 1] ends as su = 1 and sv =
                // 0.5. A single number gives a square.
                su = s[0].get<float>();
                sv = s[1].get<float>();
            } else {
                su = sv = k.number("size", 1.0f);
            }
            if (!(su > 0.0f && sv > 0.0f && std::isfinite(su) && std::isfinite(sv)))
                throw InputError(k.at("size") + ": expects positive extents");
            su *= 0.5f;
            sv *= 0.5f;
        } else {
            su = sv = k.number("radius", 0.5f);
            if (!(su > 0.0f && std::isfinite(su))) throw InputError(k.at("radius") + ": expects a positive number");
        }
        if (k.has("lookAt")) {
            // Aimed as a camera is: at `position`, its lit side facing
            // `lookAt`, its width across `up`.
            if (k.has("transform")) throw InputError(k.at("lookAt") + ": give a transform or lookAt, not both");
            const Vec3 from = k.triple("position", {0.0f, 0.0f, 0.0f}), to = k.triple("lookAt", from);
            const Vec3 f = to - from;
            if (!(length(f) > 0.0f)) throw InputError(k.at("lookAt") + ": position and lookAt are the same point");
            const Vec3 n = normalize(f);
            // Without `up`, +y; for a light aimed straight up or down, -z,
            // which gives the frame of the untransformed light.
            Vec3 up = k.triple("up", {0.0f, 1.0f, 0.0f});
            // The default +y would be nearly parallel to such a direction. Aimed straight down, n
            // = (0, -1, 0) with this `up` gives u = (1, 0, 0) and v = (0, 0, 1), the axes of a
            // light without a transform.
            if (!k.has("up") && std::fabs(n.y) > 0.999f) up = {0.0f, 0.0f, -1.0f};
            const Vec3 side = cross(n, up);
            // Compared with the length of `up`, so the test depends on the angle and not on how
            // long `up` is. A zero `up` fails it too.
            if (!(length(side) > 1e-6f * length(up))) throw InputError(k.at("up") + ": must not be parallel to the light's direction");
            // This order makes cross(u, v) equal to n, so the normal computed below faces
            // `lookAt`.
            const Vec3 u = normalize(side), v = cross(n, u);
            l.center = from;
            l.axisU = u * su;
            l.axisV = v * sv;
        } else {
            if (k.has("position") || k.has("up"))
                throw InputError(k.at(k.has("position") ? "position" : "up") + ": goes with lookAt (else use transform)");
            const Matrix m = k.has("transform") ? loadTransform(k["transform"], k.at("transform")) : identityMatrix();
            // In the light's own xz plane about its origin, lit side towards -y.
            l.center = transformPoint({0.0f, 0.0f, 0.0f}, m);
            // Transformed as vectors, so the translation does not enter while scale and shear do;
            // the axes may come out at other than a right angle.
            l.axisU = transformVector({su, 0.0f, 0.0f}, m);
            l.axisV = transformVector({0.0f, 0.0f, sv}, m);
        }
        const Vec3 n = cross(l.axisU, l.axisV);  // local -y for an unmirrored transform
        // The parallelogram of the two half axes. The quad holds four of them, and the disk, an
        // ellipse once stretched, covers pi of them: size [2, 1] has area2 = 0.5 and area 2.
        const float area2 = length(n);
        if (!(area2 > 0.0f) || !std::isfinite(area2)) throw InputError(k.at("transform") + ": flattens the light");
        l.normal = n * (1.0f / area2);
        l.area = quad ? 4.0f * area2 : kPi * area2;
        l.twoSided = k.boolean("twoSided", false);
        l.visibleToCamera = k.boolean("visibleToCamera", true);
    } else if (type == "environment") {
        k.only({"type", "color", "intensity", "file", "rotate", "visibleToCamera"});
        l.type = Light::Type::Environment;
        const float deg = k.number("rotate", 0.0f);
        if (!std::isfinite(deg)) throw InputError(k.at("rotate") + ": expects degrees");
        // Worked out once here, as toMap() and fromMap() need both for each direction.
        l.rotateCos = std::cos(deg * kPi / 180.0f);
        l.rotateSin = std::sin(deg * kPi / 180.0f);
        l.visibleToCamera = k.boolean("visibleToCamera", true);
        if (k.has("file")) {
            if (k.has("color")) throw InputError(k.at("color") + ": an environment has a file or a color, not both");
            const std::string file = k.string("file", "");
            if (file.empty()) throw InputError(k.at("file") + ": expects an image file name");
            // An environment of one color does not get here; its `map` stays unset, and the
            // functions above then treat it as uniform.
            if (!textures) throw InputError(k.at("file") + ": reading images needs the image layer");
            const std::filesystem::path path = std::filesystem::path(file).is_relative() ? folder / file : std::filesystem::path(file);
            TexturePixels px;
            try {
                px = textures->readRGB(path.string());
            } catch (const InputError& e) {
                // Thrown again with the key in front, so the message points to the place in the
                // scene as well as the cause.
                throw InputError(k.at("file") + ": " + e.what());
            }
            // Done before the map takes over the pixels, so the map is built from the repaired
            // values.
            const RadianceRepairs repaired = repairRadiance(px.rgb);
            if (repaired.total() > 0)
                AiMsgWarning("%s: %zu texel values are no radiance (%zu NaN, %zu infinite, %zu negative): NaN and "
                             "negative values read as 0, infinity as the image's largest value, %g",
                             k.at("file").c_str(), repaired.total(), repaired.nan, repaired.infinite, repaired.negative,
                             static_cast<double>(repaired.largest));
            l.map = std::make_shared<EnvironmentMap>(px.width, px.height, std::move(px.rgb));
        }
    } else {
        throw InputError(k.at("type") + ": expects \"point\", \"distant\", \"quad\", \"disk\" or \"environment\"");
    }
    // Shared by all types. An environment with a file keeps the default color, as giving both was
    // refused above.
    l.color = k.color("color", l.color);
    l.intensity = k.number("intensity", l.intensity);
    if (!std::isfinite(l.intensity)) throw InputError(k.at("intensity") + ": expects a number");
    return l;
}

}  // namespace qdhost
