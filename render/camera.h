// The camera: perspective (pinhole or thin lens) and orthographic
// projections, with the ray differentials of each pixel.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

struct Camera {
    enum class Projection { Perspective, Orthographic } projection = Projection::Perspective;
    Vec3 position{0.0f, 0.0f, 5.0f};
    Vec3 lookAt{0.0f, 0.0f, 0.0f};
    Vec3 up{0.0f, 1.0f, 0.0f};
    float fov = 40.0f;           // perspective: vertical, degrees
    float orthoWidth = 4.0f;     // orthographic: the frame's width in scene units
    float aperture = 0.0f;       // lens radius in scene units; 0: everything sharp
    float focusDistance = 0.0f;  // along the view direction; 0: the distance to lookAt
};

// One camera ray with its differentials: how origin and direction change
// per pixel in x (right) and y (down).
struct CameraRay {
    Vec3 origin, dir;
    Vec3 dOdx, dOdy, dDdx, dDdy;
};

class CameraRays {
public:
    CameraRays(const Camera& camera, int width, int height);

    // The ray through film position (px, py) in pixels from the top left,
    // with lens position (lensU, lensV) in [0, 1)^2 (ignored without an
    // aperture). The differentials are those of the lens centre's ray.
    CameraRay ray(float px, float py, float lensU, float lensV) const;

    Vec3 position() const { return origin_; }
    Vec3 forward() const { return forward_; }

private:
    // Lens-centre ray through (px, py).
    void pinhole(float px, float py, Vec3& org, Vec3& dir) const;

    Camera::Projection projection_;
    Vec3 origin_, forward_, right_, up_;
    float tanHalf_, aspect_, halfWidth_, aperture_, focus_;
    int width_, height_;
};

// A unit-disk point from [0, 1)^2 (concentric mapping: strata stay compact).
Vec2 concentricDisk(float u, float v);

// Shading-space footprint at a hit: fills sg.dudx, dudy, dvdx, dvdy from the
// ray's differentials, the hit point sg.P, its normal sg.Ng and sg.dPdu,
// sg.dPdv. Zero where the surface's parameterisation is degenerate.
void setTextureDifferentials(const CameraRay& ray, ShaderGlobals& sg);

}  // namespace qdhost
