// qdRemapColor: gamma, saturation, hue, contrast, exposure and gain on a
// color, mixed back with the input by a mask.
#include "node.h"
#include "remap_color.h"

namespace {

// The defaults are neutral: gamma, saturation, contrast and gain of 1 with hue offset and exposure
// of 0 hand the input back, so a new node changes nothing until a parameter is set.
constexpr auto kParams = qd::paramTable(qd::rgbParam("input", 0.18f, 0.18f, 0.18f)
                                            .doc("Color to correct."),
                                        qd::floatParam("gamma", 1.0f)
                                            .doc("Each channel is raised to 1 / gamma.")
                                            .softRange(0.2f, 5.0f),
                                        qd::floatParam("saturation", 1.0f)
                                            .doc("1 keeps the saturation, 0 gives grey.")
                                            .softRange(0.0f, 2.0f),
                                        qd::floatParam("hueOffset", 0.0f)
                                            .doc("Hue rotation in turns.")
                                            .slider(-0.5f, 0.5f),
                                        qd::floatParam("contrast", 1.0f)
                                            .doc("Contrast factor around the pivot.")
                                            .softRange(0.0f, 2.0f),
                                        qd::floatParam("contrastPivot", 0.18f)
                                            .doc("Value that contrast leaves unchanged.")
                                            .slider(0.0f, 1.0f),
                                        qd::floatParam("gain", 1.0f)
                                            .doc("Multiplier.")
                                            .softRange(0.0f, 2.0f),
                                        qd::floatParam("exposure", 0.0f)
                                            .doc("Multiplier in stops: 2 to the power exposure.")
                                            .softRange(-5.0f, 5.0f),
                                        qd::floatParam("mask", 1.0f)
                                            .doc("How much of the corrected color replaces the input.")
                                            .slider(0.0f, 1.0f));
// One constant for each table entry, used by evaluate both for constants and for links, since the
// host numbers its links by the same index.
constexpr int kInput = qd::indexOf(kParams, "input");
constexpr int kGamma = qd::indexOf(kParams, "gamma");
constexpr int kSaturation = qd::indexOf(kParams, "saturation");
constexpr int kHueOffset = qd::indexOf(kParams, "hueOffset");
constexpr int kContrast = qd::indexOf(kParams, "contrast");
constexpr int kContrastPivot = qd::indexOf(kParams, "contrastPivot");
constexpr int kGain = qd::indexOf(kParams, "gain");
constexpr int kExposure = qd::indexOf(kParams, "exposure");
constexpr int kMask = qd::indexOf(kParams, "mask");

// Only gathers the parameters; remapColor does the arithmetic and decides which steps to skip.
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    // Every parameter, in index order, before any arithmetic (the mask too
    // comes last, so a zero mask still evaluates the other eight).
    qd::RemapColorParams p;
    p.input = in.rgb(kInput);
    // Passed on as it is; remapColor takes the reciprocal, so gamma 2 turns 0.25 into 0.25^(1/2) =
    // 0.5.
    p.gamma = in.flt(kGamma);
    p.saturation = in.flt(kSaturation);
    // Counted in turns and wrapped by hsvToRgb: an offset of 1/3 takes red to green, and 1.25 acts
    // like 0.25.
    p.hueOffset = in.flt(kHueOffset);
    p.contrast = in.flt(kContrast);
    p.contrastPivot = in.flt(kContrastPivot);
    p.gain = in.flt(kGain);
    // Exposure and gain both multiply the color and can cancel: exposure 1 doubles it and gain 0.5
    // halves it again.
    p.exposure = in.flt(kExposure);
    // Not limited to the slider's range: a mask above 1 acts like 1, and a negative one acts like
    // 0.
    p.mask = in.flt(kMask);
    sg->out.rgb = qd::remapColor(p);
}

// Needs static storage because loadNode takes it as a template argument by reference. The calls to
// doc and group each return a changed copy, so it is the end of the chain that must be stored.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdRemapColor", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
        .doc("Color correction: gamma, saturation, hue, contrast, gain and exposure, mixed over the input by a mask.")
        .group(qd::NodeGroup::Adjustment);

}  // namespace

// Passes on the result of fillEntry; the method tables it hands over are static members of
// NodeTables, built from kNode at compile time.
QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
