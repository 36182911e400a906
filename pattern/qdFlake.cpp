// qdFlake: metallic-flake normals, one random tilt per cell, in tangent
// space (encoded into [0, 1]) or in world space.
#include "flake.h"
#include "nodeapi/cellular.h"
#include "node.h"

namespace {

using namespace qd::flake;

constexpr auto kParams = qd::paramTable(qd::floatParam("amount", 0.7f)
                                            .doc("Share of the cells that hold a flake.")
                                            .range(0.0f, 1.0f)
                                            .slider(0.0f, 1.0f),
                                        qd::floatParam("size", 0.01f)
                                            .doc("Cell size: the lookup point is divided by it.")
                                            .softRange(0.001f, 0.1f),
                                        qd::floatParam("divergence", 0.5f)
                                            .doc("How far flake normals tilt away from the surface normal.")
                                            .range(0.0f, 1.0f)
                                            .slider(0.0f, 1.0f),
                                        qd::pointParam("P", 0.0f, 0.0f, 0.0f)
                                            .doc("Lookup point used instead of the shading point when linked."),
                                        qd::enumParam("space", kTangent, kSpaceNames)
                                            .doc("Space of the output normal."));

// Looked up by name at compile time, so the table can be reordered without touching these.
constexpr int kAmount = qd::indexOf(kParams, "amount");
constexpr int kSize = qd::indexOf(kParams, "size");
constexpr int kDivergence = qd::indexOf(kParams, "divergence");
constexpr int kP = qd::indexOf(kParams, "P");
constexpr int kSpace = qd::indexOf(kParams, "space");

// Keeps no local data: the flake is worked out again for each sample from the cell identifier,
// which is what makes neighbouring samples agree.
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const float amount = in.flt(kAmount);
    const float size = in.flt(kSize);
    const float divergence = clampUnit(in.flt(kDivergence));
    const int space = in.enumIndex(kSpace);

    // The link test uses the parameter's name while the read uses its index, so renaming P in the
    // table means changing this string too.
    Vec3 p = AiNodeIsLinked(node, "P") ? in.pnt(kP) : sg->P;
    // Dividing by the size shrinks the cells: at 0.01 the point is multiplied by 100, so a cell
    // spans about 0.01 units of P.
    const float inv = 1.0f / size;
    p = Vec3{p.x * inv, p.y * inv, p.z * inv};
    uint32_t id = 0;
    // One point and one octave are enough, since only the nearest cell's identifier is used; the
    // null arguments skip the distances and offsets. With a single octave the lacunarity of 2 has
    // no effect.
    AiCellular(p, 1, 1, 2.0f, 1.0f, nullptr, nullptr, &id);

    const Flake flake = cellFlake(id, amount);
    // A cell without a flake keeps the tangent-space z axis, meaning the untilted surface normal.
    const Vec3 n = flake.present ? tiltNormal(flake.direction, divergence) : Vec3{0.0f, 0.0f, 1.0f};
    // The normal is built in tangent space in both cases. Only the world output needs the shading
    // frame; any other space index gives the encoded form.
    sg->out.vec = space == kWorld ? toWorld(shadingFrame(sg->Nf, sg->dPdu), n) : encodeTangent(n);
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdFlake", AI_TYPE_VECTOR, qd::declareTable<kParams>, evaluate}
        .doc("Metallic flake normals: a tilted normal in a share of the cells of a fine grid.")
        .group(qd::NodeGroup::Pattern);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
