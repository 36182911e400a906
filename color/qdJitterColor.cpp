// qdJitterColor: a saturation, hue offset and gain drawn from host cell
// noise by a signal, so that equal signals give equal colors.
#include "nodeapi/cell_noise2.h"
#include "jitter.h"
#include "node.h"

namespace {

// These defaults are the ones that count: evaluate overwrites every field of JitterRanges, whose
// own initial values are the same. The position of an entry is its index in the host, so entries
// may be reordered freely only because the constants below look them up by name.
constexpr auto kParams = qd::paramTable(qd::rgbParam("input", 1.0f, 1.0f, 1.0f)
                                            .doc("Color to vary."),
                                        qd::floatParam("minSaturation", 0.0f)
                                            .doc("Lower end of the saturation range.")
                                            .slider(0.0f, 1.0f),
                                        qd::floatParam("maxSaturation", 1.0f)
                                            .doc("Upper end of the saturation range.")
                                            .slider(0.0f, 1.0f),
                                        qd::floatParam("minHueOffset", -0.1f)
                                            .doc("Lower end of the hue offset range, in turns.")
                                            .slider(-0.5f, 0.5f),
                                        qd::floatParam("maxHueOffset", 0.1f)
                                            .doc("Upper end of the hue offset range, in turns.")
                                            .slider(-0.5f, 0.5f),
                                        qd::floatParam("minGain", 0.5f)
                                            .doc("Lower end of the gain range.")
                                            .softRange(0.0f, 2.0f),
                                        qd::floatParam("maxGain", 1.5f)
                                            .doc("Upper end of the gain range.")
                                            .softRange(0.0f, 2.0f),
                                        qd::boolParam("clamp", true)
                                            .doc("Clamp the result to 0..1."),
                                        qd::floatParam("signal", 0.0f)
                                            .doc("Value that selects the random draws, such as an object or face index."));
constexpr int kInput = qd::indexOf(kParams, "input");
constexpr int kMinSaturation = qd::indexOf(kParams, "minSaturation");
constexpr int kMaxSaturation = qd::indexOf(kParams, "maxSaturation");
constexpr int kMinHueOffset = qd::indexOf(kParams, "minHueOffset");
constexpr int kMaxHueOffset = qd::indexOf(kParams, "maxHueOffset");
constexpr int kMinGain = qd::indexOf(kParams, "minGain");
constexpr int kMaxGain = qd::indexOf(kParams, "maxGain");
constexpr int kClamp = qd::indexOf(kParams, "clamp");
constexpr int kSignal = qd::indexOf(kParams, "signal");

// Reads each parameter through Inputs, which returns the stored constant or has the host evaluate
// the link, then leaves all color arithmetic to jitterColor.
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const RGB input = in.rgb(kInput);
    // Read once and shared by the three draws, so a linked signal is evaluated a single time and
    // all draws see the same value.
    const float signal = in.flt(kSignal);
    // The ends are not sorted. With minGain 1.5 and maxGain 0.5 the blend just runs the other way:
    // a draw of 0.25 gives 0.75 * 1.5 + 0.25 * 0.5 = 1.25.
    qd::JitterRanges r;
    r.minSaturation = in.flt(kMinSaturation);
    r.maxSaturation = in.flt(kMaxSaturation);
    r.minHueOffset = in.flt(kMinHueOffset);
    r.maxHueOffset = in.flt(kMaxHueOffset);
    r.minGain = in.flt(kMinGain);
    r.maxGain = in.flt(kMaxGain);
    r.clamp = in.boolean(kClamp);
    // The order must follow the fields of JitterDraws: saturation, hue, gain. The signal is the
    // same in each call, so only the second coordinate tells the draws apart; sharing one would
    // lock two of the adjustments together. Draws of 0.5 on the default ranges give saturation
    // 0.5, hue offset 0 and gain 1.
    const qd::JitterDraws draws{AiCellNoise2({signal, qd::kSaturationDrawY}),
                                AiCellNoise2({signal, qd::kHueDrawY}),
                                AiCellNoise2({signal, qd::kGainDrawY})};
    sg->out.rgb = qd::jitterColor(input, r, draws);
}

// The lifecycle methods stay at their default, nothing, because evaluate keeps no data between
// samples.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdJitterColor", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
        .doc("Varies a color's saturation, hue and gain by random draws that a signal selects.")
        .group(qd::NodeGroup::Adjustment);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
