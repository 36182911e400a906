// qdColorSpace: undoes the sRGB, Cineon or LogC transfer curve, channel by
// channel.
#include "node.h"
#include "transfer.h"

namespace {

// The chosen index goes straight to decodeColor, so the order of kTransferCurveNames has to match
// the values of TransferCurve; the default 0 is sRGB.
constexpr auto kParams = qd::paramTable(qd::rgbParam("input", 0.0f, 0.0f, 0.0f)
                                            .doc("Encoded color."),
                                        qd::enumParam("sourceSpace", 0, qd::kTransferCurveNames)
                                            .doc("The encoding to undo."));
// Resolved by name at compile time: renaming a table entry without changing this line stops the
// build.
constexpr int kInput = qd::indexOf(kParams, "input");
constexpr int kSourceSpace = qd::indexOf(kParams, "sourceSpace");

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const RGB c = in.rgb(kInput);
    sg->out.rgb = qd::decodeColor(c, in.enumIndex(kSourceSpace));
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdColorSpace", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
        .doc("Decodes sRGB, Cineon or LogC encoded colors to linear values.")
        .group(qd::NodeGroup::Color);

}  // namespace

// Exported with C linkage, so the name is not mangled and one library can hold only one
// NodeLoader.
QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
