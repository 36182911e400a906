// qdGaborNoise: sparse-convolution Gabor noise, scaled to about +-0.5,
// optionally folded, remapped, blending two colors.
#include <cmath>

#include "color.h"
#include "convert.h"
#include "gabor.h"
#include "lookup_point.h"
#include "node.h"
#include "remap.h"

namespace {

// Computes a Gabor noise value at the lookup point and maps it to a blend of two colors. update
// keeps the settings that hold for the whole node, while evaluate reads the direction and
// bandwidth for each sample and therefore builds the kernel set-up anew each time. That set-up
// ties the steps together: its inverse radius converts the point into kernel units, the noise sum
// uses its kernel, and its width fixes the output scale. Folding and remapping follow the scaling.
constexpr auto kParams = qd::paramTable(qd::enumParam("space", qd::kSpaceWorld, qd::kTextureSpaceNames)
                                            .doc("Texture space of the lookup point."),
                                        qd::floatParam("frequency", 1.0f)
                                            .doc("Uniform scale of the lookup point.")
                                            .softRange(0.0f, 16.0f),
                                        qd::enumParam("anisotropy", qd::kGaborIsotropic, qd::kGaborModeNames)
                                            .doc("How the frequency vectors of the kernels are chosen."),
                                        qd::vectorParam("anisotropyDirection", 0.0f, 1.0f, 0.0f)
                                            .doc("Frequency vector of anisotropic mode; its length is the frequency in hybrid mode."),
                                        qd::boolParam("filter", false)
                                            .doc("Kept for compatibility; it has no effect."),
                                        qd::floatParam("bandwidth", 1.0f)
                                            .doc("Kernel bandwidth.")
                                            .range(0.01f, 100.0f)
                                            .softRange(0.1f, 4.0f),
                                        qd::floatParam("impulses", 8.0f)
                                            .doc("Mean number of kernels per kernel volume, used as a whole number.")
                                            .range(1.0f, 32.0f),
                                        qd::boolParam("turbulent", false)
                                            .doc("Output the absolute value of the noise."),
                                        qd::remapBlock(),
                                        qd::rgbParam("color1", 0.0f, 0.0f, 0.0f)
                                            .doc("Color at remapped value 0."),
                                        qd::rgbParam("color2", 1.0f, 1.0f, 1.0f)
                                            .doc("Color at remapped value 1."),
                                        qd::pointParam("P", 0.0f, 0.0f, 0.0f)
                                            .doc("Lookup point used instead of the shading point when linked."));
constexpr int kSpace = qd::indexOf(kParams, "space");
constexpr int kFrequency = qd::indexOf(kParams, "frequency");
// The stored value is an index into kGaborModeNames, whose order has to match the GaborMode values
// that gaborSetup receives.
constexpr int kAnisotropy = qd::indexOf(kParams, "anisotropy");
constexpr int kDirection = qd::indexOf(kParams, "anisotropyDirection");
constexpr int kFilter = qd::indexOf(kParams, "filter");
constexpr int kBandwidth = qd::indexOf(kParams, "bandwidth");
constexpr int kImpulses = qd::indexOf(kParams, "impulses");
constexpr int kTurbulent = qd::indexOf(kParams, "turbulent");
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");
constexpr int kColor1 = qd::indexOf(kParams, "color1");
constexpr int kColor2 = qd::indexOf(kParams, "color2");
constexpr int kP = qd::indexOf(kParams, "P");

// Settings taken from the node's values in Update; never evaluated per sample.
struct GaborNoiseData {
    int32_t space;
    int32_t anisotropy;
    // Carried through to gaborSetup only to fill the field of the same name; it does not change
    // the result.
    bool filter;
    bool turbulent;
    int32_t impulses;  // truncated toward zero
};

using Data = qd::LocalData<GaborNoiseData>;

void update(Node* node, const ParamValue* params) {
    GaborNoiseData& data = Data::of(node);
    data.space = params[kSpace].INT;
    data.anisotropy = params[kAnisotropy].INT;
    data.filter = params[kFilter].BOOL;
    data.turbulent = params[kTurbulent].BOOL;
    // The fraction is dropped, so 8.9 gives 8 kernels. A value of 0.5 would become 0 here and then
    // be raised to 1 by the clamp in gaborSetup.
    data.impulses = qd::truncToInt(params[kImpulses].FLT);
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const GaborNoiseData& data = Data::of(node);
    const qd::Inputs in(node, sg);
    const RGB color1 = in.rgb(kColor1);
    const RGB color2 = in.rgb(kColor2);
    const float frequency = in.flt(kFrequency);
    // Left unnormalised on purpose of the hybrid mode, where the length of this vector sets the
    // frequency.
    const Vec3 direction = in.vec(kDirection);
    // A linked input can deliver a value outside the declared range; gaborSetup clamps it to
    // [0.01, 100] and turns NaN into 0.01.
    const float bandwidth = in.flt(kBandwidth);
    const qd::GaborNoise g = qd::gaborSetup(direction, data.anisotropy, data.filter, bandwidth,
                                            static_cast<float>(data.impulses));
    const Vec3 p = qd::lookupPoint(sg, node, kP, data.space, frequency);
    // gaborNoise expects coordinates in kernel radii. With a radius of 1.5, a point at x = 3
    // becomes 2. Passing p directly would give kernels of the wrong size.
    const Vec3 q{p.x * g.inverseRadius, p.y * g.inverseRadius, p.z * g.inverseRadius};
    // The width must come from the same set-up as the noise, because the expected spread depends
    // on it. No seed offset is given, so the default 0 applies and two nodes with equal settings
    // return the same noise at the same point.
    float v = qd::gaborScale(g.kernelWidth, qd::gaborNoise(g, q));
    // Folding comes before the remap, so the remap's input range applies to the folded value: -0.3
    // enters it as 0.3.
    if (data.turbulent) v = std::fabs(v);
    const float t = qd::remap(qd::readRemap(in, kRemap), v);
    sg->out.rgb = qd::mixColors(color1, color2, t);
}

// Data supplies initialize and finish around the local data that update fills and evaluate reads.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdGaborNoise", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate,
                 Data::initialize, update, Data::finish}
        .doc("Sparse-convolution Gabor noise, isotropic or oriented, remapped and blended between two colors.")
        .group(qd::NodeGroup::Texture);

}  // namespace

// Exported for the host to find by name; loadNode decides which indices yield an entry.
QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
