// Light transport for the physically based surface: the radiance a
// layered BSDF (bsdf/open_pbr.h) sends back along the ray at a shading
// point, by light sampling and BSDF sampling combined with multiple
// importance sampling, with bounces limited per kind (diffuse, specular,
// transmission) by the scene's options.
#pragma once

#include "nodeapi/api.h"
#include "open_pbr.h"

namespace qdhost {

class ShadingThread;

// The radiance that the surface `surface` at the shading point `sg` sends
// towards -sg.Rd: its emission, the direct light of every light (one
// shadowed sample each, shadows seeing through cut-outs), and one BSDF
// sample that meets a light (weighted against the light's sample) or
// geometry (its shader's radiance, one bounce deeper while the path's
// bounces of that kind are within their option). Takes no lock and
// allocates nothing. NaN and infinite values of a sample are dropped.
RGB shadeOpenPbr(ShadingThread& thread, ShaderGlobals& sg, const qdbsdf::OpenPbrSurface& surface);

// The radiance behind a cut-out: the ray continued through the surface
// (one transmission bounce deeper; for a camera ray that then meets
// nothing, what the camera sees there).
RGB shadeBehind(ShadingThread& thread, const ShaderGlobals& sg);

// The emission of `surface` seen head on (outside a render: nothing else).
RGB openPbrEmission(const qdbsdf::OpenPbrSurface& surface);

// The albedo a film's "albedo" channel shows for `surface` (the diffuse
// base colour, tinted by the coat).
RGB openPbrAlbedo(const qdbsdf::OpenPbrSurface& surface);

}  // namespace qdhost
