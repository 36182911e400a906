// qdRemapColor: gamma, saturation, hue, contrast, exposure and gain on a
// color, mixed back with the input by a mask.
#include "node.h"
#include "remap_color.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::rgbParam("input", 0.18f, 0.18f, 0.18f),
                                        qd::floatParam("gamma", 1.0f),
                                        qd::floatParam("saturation", 1.0f),
                                        qd::floatParam("hueOffset", 0.0f),
                                        qd::floatParam("contrast", 1.0f),
                                        qd::floatParam("contrastPivot", 0.18f),
                                        qd::floatParam("gain", 1.0f),
                                        qd::floatParam("exposure", 0.0f),
                                        qd::floatParam("mask", 1.0f));
constexpr int kInput = qd::indexOf(kParams, "input");
constexpr int kGamma = qd::indexOf(kParams, "gamma");
constexpr int kSaturation = qd::indexOf(kParams, "saturation");
constexpr int kHueOffset = qd::indexOf(kParams, "hueOffset");
constexpr int kContrast = qd::indexOf(kParams, "contrast");
constexpr int kContrastPivot = qd::indexOf(kParams, "contrastPivot");
constexpr int kGain = qd::indexOf(kParams, "gain");
constexpr int kExposure = qd::indexOf(kParams, "exposure");
constexpr int kMask = qd::indexOf(kParams, "mask");

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    // Every parameter, in index order, before any arithmetic (the mask too
    // comes last, so a zero mask still evaluates the other eight).
    qd::RemapColorParams p;
    p.input = in.rgb(kInput);
    p.gamma = in.flt(kGamma);
    p.saturation = in.flt(kSaturation);
    p.hueOffset = in.flt(kHueOffset);
    p.contrast = in.flt(kContrast);
    p.contrastPivot = in.flt(kContrastPivot);
    p.gain = in.flt(kGain);
    p.exposure = in.flt(kExposure);
    p.mask = in.flt(kMask);
    sg->out.rgb = qd::remapColor(p);
}

constexpr qd::NodeInfo kNode{"qdRemapColor", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
