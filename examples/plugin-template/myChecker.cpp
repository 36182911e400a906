// myChecker: a checkerboard over the surface's (u, v) in two colours. Only
// the colour on show is evaluated, so a network linked into the other one
// costs nothing there.
#include "checker.h"
#include "node.h"

namespace {

// The one parameter table: it declares the parameters (in this order), and
// the node reads them by the indices taken from it.
constexpr auto kParams = qd::paramTable(
    qd::floatParam("scale", 4.0f).doc("Squares per unit of u and of v.").slider(1.0f, 32.0f),
    qd::rgbParam("colorA", 0.1f, 0.1f, 0.1f).doc("The colour of the square at (0, 0)."),
    qd::rgbParam("colorB", 0.9f, 0.9f, 0.9f).doc("The colour of the squares beside it."));
constexpr int kScale = qd::indexOf(kParams, "scale");
constexpr int kColorA = qd::indexOf(kParams, "colorA");
constexpr int kColorB = qd::indexOf(kParams, "colorB");

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const bool second = inSecondSquare(sg->u, sg->v, in.flt(kScale));
    sg->out.rgb = in.rgb(second ? kColorB : kColorA);
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"myChecker", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
        .doc("A checkerboard over u and v in two colours; only the colour on show is evaluated.")
        .group(qd::NodeGroup::Pattern);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
