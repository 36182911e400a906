// qdFractal: fractal Brownian motion of the host's 4D noise, scalar (remapped
// and blending two colors) or vector (three remapped components as RGB).
#include "fractal.h"
#include "lookup_point.h"

namespace {

// The position of a name is the value stored in data.mode, and evaluate tests for 0, so scalar
// must stay first. The null pointer ends the list.
constexpr const char* kModeNames[] = {"scalar", "vector", nullptr};

// Evaluates fractal noise at a scaled lookup point and writes it as a color in one of two ways.
// update stores the mode, space, octave count and turbulent flag, which evaluate combines with the
// inputs it reads for each sample. In scalar mode one sum is remapped and picks a blend of the two
// colors; in vector mode three sums are remapped into the channels and the two colors have no
// influence. Both modes share the same point, octave settings and remap block.
constexpr auto kParams = qd::paramTable(
    qd::enumParam("mode", 0, kModeNames)
        .doc("scalar blends color1 to color2 by the noise; vector gives each channel its own noise."),
    qd::enumParam("space", qd::kSpaceWorld, qd::kTextureSpaceNames)
        .doc("Texture space of the lookup point."),
    qd::floatParam("frequency", 1.0f)
        .doc("Uniform scale of the lookup point.")
        .softRange(0.0f, 16.0f),
    qd::pointParam("scale", 1.0f, 1.0f, 1.0f)
        .doc("Per-axis scale of the lookup point, applied after frequency."),
    qd::floatParam("time", 0.0f)
        .doc("Fourth noise coordinate, the same for every octave.")
        .softRange(0.0f, 10.0f),
    qd::intParam("octaves", 8)
        .doc("Number of octaves summed.")
        .softRange(1.0f, 16.0f),
    qd::floatParam("distortion", 0.0f)
        .doc("Displacement of the lookup point by vector noise.")
        .softRange(0.0f, 2.0f),
    qd::floatParam("lacunarity", 2.121f)
        .doc("Factor applied to the point after each octave.")
        .softRange(1.0f, 4.0f),
    qd::floatParam("gain", 0.5f)
        .doc("Factor applied to the amplitude after each octave.")
        .slider(0.0f, 1.0f),
    qd::boolParam("turbulent", false)
        .doc("Sum the absolute values of the noise."),
    qd::remapBlock(),
    qd::rgbParam("color1", 0.0f, 0.0f, 0.0f)
        .doc("Color at remapped value 0 (scalar mode)."),
    qd::rgbParam("color2", 1.0f, 1.0f, 1.0f)
        .doc("Color at remapped value 1 (scalar mode)."),
    qd::pointParam("P", 0.0f, 0.0f, 0.0f)
        .doc("Lookup point used instead of the shading point when linked."));
constexpr int kMode = qd::indexOf(kParams, "mode");
constexpr int kSpace = qd::indexOf(kParams, "space");
constexpr int kFrequency = qd::indexOf(kParams, "frequency");
constexpr int kScale = qd::indexOf(kParams, "scale");
constexpr int kTime = qd::indexOf(kParams, "time");
constexpr int kOctaves = qd::indexOf(kParams, "octaves");
constexpr int kDistortion = qd::indexOf(kParams, "distortion");
constexpr int kLacunarity = qd::indexOf(kParams, "lacunarity");
constexpr int kGain = qd::indexOf(kParams, "gain");
constexpr int kTurbulent = qd::indexOf(kParams, "turbulent");
// Base index of the entries contributed by the remap block, handed to readRemap in both modes.
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");
constexpr int kColor1 = qd::indexOf(kParams, "color1");
constexpr int kColor2 = qd::indexOf(kParams, "color2");
constexpr int kP = qd::indexOf(kParams, "P");

using Data = qd::LocalData<qd::FractalData>;

// Fills the fields that evaluate reads from the local data, so it has to run before the first
// sample. The octave count is stored as given, including 0 or negative values.
void update(Node* node, const ParamValue* params) {
    qd::FractalData& data = Data::of(node);
    data.mode = params[kMode].INT;
    data.space = params[kSpace].INT;
    data.octaves = params[kOctaves].INT;
    data.turbulent = params[kTurbulent].BOOL;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::FractalData& data = Data::of(node);
    const qd::Inputs in(node, sg);
    const float frequency = in.flt(kFrequency);
    const Vec3 scale = in.pnt(kScale);
    // The same octave settings serve both modes, so switching the mode changes how many components
    // are summed but not the octaves themselves.
    qd::FractalOctaves o;
    o.gain = in.flt(kGain);
    o.lacunarity = in.flt(kLacunarity);
    o.distortion = in.flt(kDistortion);
    // Time is passed on apart from the point, so neither frequency nor the per-axis scale changes
    // the speed of an animation.
    o.time = in.flt(kTime);
    // With the default 8 octaves, lacunarity 2.121 and gain 0.5, the last octave sees the point
    // scaled by 2.121 to the 7th power, about 193, at 1/128 of the first amplitude.
    o.octaves = data.octaves;
    o.turbulent = data.turbulent;
    // Both colors are read in either mode.
    const RGB color1 = in.rgb(kColor1);
    const RGB color2 = in.rgb(kColor2);
    // The per-axis scale multiplies the frequency: with frequency 2 and scale (1, 3, 1) the point
    // (1, 1, 1) becomes (2, 6, 2). It applies to a linked P as well, since lookupPoint has already
    // chosen the point.
    const Vec3 p = qd::scaled(qd::lookupPoint(sg, node, kP, data.space, frequency), scale);
    // Any mode value other than 0 takes the vector branch.
    if (data.mode == 0) {
        const float sum = qd::fractalScalar(p, o);
        sg->out.rgb = qd::fractalColor(sum, qd::readRemap(in, kRemap), color1, color2);
    } else {
        const Vec3 sum = qd::fractalVector(p, o);
        sg->out.rgb = qd::fractalVectorColor(sum, qd::readRemap(in, kRemap));
    }
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdFractal", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate, Data::initialize, update, Data::finish}
        .doc("Fractal noise: octaves of Perlin noise, remapped and blended between two colors, or a color per channel.")
        .group(qd::NodeGroup::Texture);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
