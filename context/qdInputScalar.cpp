// qdInputScalar: one scalar of the shading context, or a float user
// attribute, through the remap stage.
#include "input_scalar.h"
#include "node.h"
#include "remap.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::enumParam("input", qd::kFacingRatio, qd::kScalarInputNames)
                                            .doc("Which scalar to read."),
                                        qd::stringParam("userName", "")
                                            .doc("Name of the float user attribute that User reads."),
                                        qd::remapBlock());
constexpr int kInput = qd::indexOf(kParams, "input");
constexpr int kUserName = qd::indexOf(kParams, "userName");
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");

// The named float attribute of the shaded object; 0 when the name is empty
// or the object has no such attribute.
float userScalar(const char* name, const ShaderGlobals* sg) {
    float value = 0.0f;
    if (name && *name && AiUserGetFltFunc(name, sg, &value)) return value;
    return 0.0f;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const int input = in.enumIndex(kInput);
    const float x = input == qd::kUserScalar ? userScalar(in.str(kUserName), sg)
                                              : qd::contextScalar(input, *sg);
    sg->out.FLT = qd::remap(qd::readRemap(in, kRemap), x);
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdInputScalar", AI_TYPE_FLOAT, qd::declareTable<kParams>, evaluate}
        .doc("A scalar of the shading context (facing ratio, area, face index, ray length or depth) or a user attribute, remapped.")
        .group(qd::NodeGroup::Geometric);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
