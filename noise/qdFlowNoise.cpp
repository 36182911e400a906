// qdFlowNoise: octaves of rotated simplex noise, each octave advected by the
// derivatives of the ones before, remapped, blending two colors.
#include "color.h"
#include "flow_noise.h"
#include "lookup_point.h"
#include "node.h"
#include "remap.h"

namespace {

// Declares a texture node and computes its color in two stages. update copies the texture space,
// octave count and turbulent flag into the node's local data, and evaluate relies on those copies
// for each sample. evaluate reads the remaining inputs, builds the lookup point, sums the octaves
// of noise there, and turns the remapped sum into a blend weight between the two colors. The
// parameter table comes first because the index constants and the node declaration are derived
// from it at compile time.
constexpr auto kParams = qd::paramTable(qd::enumParam("space", qd::kSpaceUV, qd::kTextureSpaceNames)
                                            .doc("Texture space of the lookup point."),
                                        qd::floatParam("frequency", 1.0f)
                                            .doc("Uniform scale of the lookup point.")
                                            .softRange(0.0f, 16.0f),
                                        qd::intParam("octaves", 4)
                                            .doc("Number of octaves summed.")
                                            .softRange(1.0f, 16.0f),
                                        qd::floatParam("lacunarity", 2.172f)
                                            .doc("Factor applied to the point after each octave.")
                                            .softRange(1.0f, 4.0f),
                                        qd::floatParam("gain", 0.5f)
                                            .doc("Factor applied to the amplitude after each octave.")
                                            .slider(0.0f, 1.0f),
                                        qd::floatParam("angle", 0.0f)
                                            .doc("Rotation of every lattice gradient, in radians.")
                                            .softRange(0.0f, 6.2831855f),
                                        qd::floatParam("advection", 0.25f)
                                            .doc("Displacement of each octave by the derivative of the earlier octaves.")
                                            .slider(0.0f, 1.0f),
                                        qd::boolParam("turbulent", false)
                                            .doc("Sum the absolute values of the noise."),
                                        qd::remapBlock(),
                                        qd::rgbParam("color1", 0.0f, 0.0f, 0.0f)
                                            .doc("Color at remapped value 0."),
                                        qd::rgbParam("color2", 1.0f, 1.0f, 1.0f)
                                            .doc("Color at remapped value 1."),
                                        qd::pointParam("P", 0.0f, 0.0f, 0.0f)
                                            .doc("Lookup point used instead of the shading point when linked."));
// Both callbacks address parameters by position. Finding each position by name keeps the constants
// right when entries are added or moved in the table.
constexpr int kSpace = qd::indexOf(kParams, "space");
constexpr int kFrequency = qd::indexOf(kParams, "frequency");
constexpr int kOctaves = qd::indexOf(kParams, "octaves");
constexpr int kLacunarity = qd::indexOf(kParams, "lacunarity");
constexpr int kGain = qd::indexOf(kParams, "gain");
constexpr int kAngle = qd::indexOf(kParams, "angle");
constexpr int kAdvection = qd::indexOf(kParams, "advection");
constexpr int kTurbulent = qd::indexOf(kParams, "turbulent");
// The remap block adds its own entries to the table, and RMPinputMin is the one whose index
// readRemap takes as the base for the whole block.
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");
constexpr int kColor1 = qd::indexOf(kParams, "color1");
constexpr int kColor2 = qd::indexOf(kParams, "color2");
constexpr int kP = qd::indexOf(kParams, "P");

// Settings taken from the node's values in Update; never evaluated per sample.
struct FlowNoiseData {
    int32_t space;
    // Copied without a clamp, so a count of 0 or less reaches flowNoiseSum as it is.
    int32_t octaves;
    bool turbulent;
};

using Data = qd::LocalData<FlowNoiseData>;

// A parameter copied here must not also be read through Inputs in evaluate, or the node would have
// two sources for one setting.
void update(Node* node, const ParamValue* params) {
    FlowNoiseData& data = Data::of(node);
    data.space = params[kSpace].INT;
    data.octaves = params[kOctaves].INT;
    data.turbulent = params[kTurbulent].BOOL;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const FlowNoiseData& data = Data::of(node);
    const qd::Inputs in(node, sg);
    const RGB color1 = in.rgb(kColor1);
    const RGB color2 = in.rgb(kColor2);
    // Frequency goes to lookupPoint and not into the octave settings, so it scales the point once,
    // before the first octave; lacunarity does the scaling between octaves.
    const float frequency = in.flt(kFrequency);
    qd::FlowOctaves octaves;
    octaves.angle = in.flt(kAngle);
    octaves.advection = in.flt(kAdvection);
    octaves.lacunarity = in.flt(kLacunarity);
    octaves.gain = in.flt(kGain);
    // With the default 4 octaves, lacunarity 2.172 and gain 0.5, the fourth octave works on a
    // point scaled by 2.172 cubed, about 10.2, at an eighth of the first octave's amplitude.
    octaves.octaves = data.octaves;
    octaves.turbulent = data.turbulent;
    const Vec3 p = qd::lookupPoint(sg, node, kP, data.space, frequency);
    const float sum = qd::flowNoiseSum(p, octaves);
    // The remap acts on the finished sum, not on single octaves, so changing its settings never
    // alters the advection between octaves.
    const float t = qd::remap(qd::readRemap(in, kRemap), sum);
    sg->out.rgb = qd::mixColors(color1, color2, t);
}

// Has to be constexpr because loadNode takes it as a template argument, just as declareTable takes
// the parameter table.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdFlowNoise", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate,
                 Data::initialize, update, Data::finish}
        .doc("Flow noise: octaves of rotating gradient noise advected by the earlier octaves, remapped and blended between two colors.")
        .group(qd::NodeGroup::Texture);

}  // namespace

// The entry point the host looks up by name, so it stands outside the unnamed namespace. The index
// passes through unchanged and loadNode's result tells the host whether an entry was filled.
QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
