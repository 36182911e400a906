// Lights: point, distant, quad and disk area lights, and the environment
// (a lat-long image or a constant colour). Sampling towards a shading
// point, and what a ray that meets a light sees.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "environment.h"
#include "toolkit/json_input.h"
#include "nodeapi/api.h"

namespace qdhost {

class TextureService;

struct Light {
    enum class Type { Point, Distant, Quad, Disk, Environment } type = Type::Point;
    RGB color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    Vec3 position{0.0f, 0.0f, 0.0f};   // point
    Vec3 direction{0.0f, -1.0f, 0.0f};  // distant: the direction light travels, unit
    // Quad and disk: the centre, the two half extents (quad: half the
    // sides; disk: radius vectors), the unit normal of the lit side, the area.
    Vec3 center{0.0f, 0.0f, 0.0f}, axisU{0.5f, 0.0f, 0.0f}, axisV{0.0f, 0.0f, 0.5f}, normal{0.0f, -1.0f, 0.0f};
    float area = 1.0f;
    bool twoSided = false;
    bool visibleToCamera = true;  // area and environment lights
    // Environment: the image (null: the constant color) and the rotation
    // about y (cosine and sine).
    std::shared_ptr<const EnvironmentMap> map;
    float rotateCos = 1.0f, rotateSin = 0.0f;

    bool delta() const { return type == Type::Point || type == Type::Distant; }
    RGB radiance() const { return {color.r * intensity, color.g * intensity, color.b * intensity}; }
};

// A sample of light arriving at a point: from unit direction `wi` over a
// distance `dist` (INFINITY for distant and environment lights). Area and
// environment lights give their radiance with the solid-angle density of
// the sample; point and distant lights give the irradiance on a surface
// facing them (pi times the intensity over the squared distance: a white
// Lambert surface facing a light of intensity 1 at distance 1 shows 1) with
// density 0.
struct LightSample {
    Vec3 wi{0.0f, 0.0f, 0.0f};
    float dist = 0.0f;
    RGB value{0.0f, 0.0f, 0.0f};
    float pdf = 0.0f;
};

// Samples light `l` towards point `p` from (u1, u2) in [0, 1)^2; false when
// no light can come from it (behind a one-sided light, a black map).
bool sampleLight(const Light& l, Vec3 p, float u1, float u2, LightSample& s);

// The solid-angle density with which sampleLight picks direction `wi` from
// `p`, where the ray meets the light at distance `dist`.
float lightPdf(const Light& l, Vec3 p, Vec3 wi, float dist);

// Where ray org + t dir (unit dir), t in (0, tmax), meets area light `l` on
// a side that emits: its distance and radiance. False otherwise, and for
// lights of other types.
bool intersectLight(const Light& l, Vec3 org, Vec3 dir, float tmax, float& t, RGB& radiance);

// The radiance of environment light `l` towards unit direction `dir`.
RGB environmentRadiance(const Light& l, Vec3 dir);

// Reads one light of a scene's "lights": point, distant, quad, disk or
// environment. Files are named relative to `folder` and read through
// `textures` (an environment image needs one). Throws InputError naming the
// key at fault.
Light loadLight(const Json& j, const std::string& where, const std::filesystem::path& folder,
                const TextureService* textures);

}  // namespace qdhost
