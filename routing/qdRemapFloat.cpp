// qdRemapFloat: the remap stage on a float input, mixed back by a mask.
#include "node.h"
#include "remap.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::floatParam("input", 0.0f)
                                            .doc("The value to remap.")
                                            .softRange(0.0f, 1.0f),
                                        qd::remapBlock(),
                                        qd::floatParam("mask", 1.0f)
                                            .doc("How much of the remapped value replaces the input; 0 or less skips the remap.")
                                            .slider(0.0f, 1.0f));
constexpr int kInput = qd::indexOf(kParams, "input");
// Position of the first entry that remapBlock adds. readRemapDescending reaches the others by
// offsets 0 to 11, so it depends on their order in the block.
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");
constexpr int kMask = qd::indexOf(kParams, "mask");

// The twelve remap parameters, read from the last to the first.
qd::RemapParams readRemapDescending(const qd::Inputs& in) {
    // Reading a linked parameter runs the node behind it, so the order of these statements is the
    // order of evaluation.
    qd::RemapParams p;
    p.clampMax = in.flt(kRemap + 11);
    p.clampMin = in.flt(kRemap + 10);
    p.threshold = in.boolean(kRemap + 9);
    p.clampEnable = in.boolean(kRemap + 8);
    p.outputMax = in.flt(kRemap + 7);
    p.outputMin = in.flt(kRemap + 6);
    p.gain = in.flt(kRemap + 5);
    p.bias = in.flt(kRemap + 4);
    p.contrastPivot = in.flt(kRemap + 3);
    p.contrast = in.flt(kRemap + 2);
    p.inputMax = in.flt(kRemap + 1);
    p.inputMin = in.flt(kRemap + 0);
    return p;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const float x = in.flt(kInput);
    const float m = in.flt(kMask);
    // The negated test also sends a NaN mask down this path. The remap parameters are not read
    // here, so nodes linked to them do not run.
    if (!(m > 0.0f)) {
        sg->out.FLT = x;
        return;
    }
    const float r = qd::remap(readRemapDescending(in), x);
    // With x = 0.2, a remapped r = 1 and m = 0.25 this gives 0.25 + 0.75 * 0.2 = 0.4. The mask has
    // no upper clamp: m = 2 goes past r, to 2 - 0.2 = 1.8.
    sg->out.FLT = r * m + (1.0f - m) * x;
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdRemapFloat", AI_TYPE_FLOAT, qd::declareTable<kParams>, evaluate}
        .doc("Shapes a float by input range, contrast, bias and gain, output range and clamp.")
        .group(qd::NodeGroup::Adjustment);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
