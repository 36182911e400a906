// qdInputVector: one vector of the shading context, a point user attribute
// or a constant, transformed by a matrix and optionally made spherical.
#include "nodeapi/matrix.h"
#include "input_vector.h"
#include "node.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::enumParam("input", qd::kInputP, qd::kVectorInputNames)
                                            .doc("Which vector to read."),
                                        qd::enumParam("type", qd::kTypePoint, qd::kVectorTypeNames)
                                            .doc("How matrix applies: to a point, or to a direction."),
                                        qd::stringParam("userName", "")
                                            .doc("Name of the point user attribute that User reads."),
                                        qd::vectorParam("vector", 0.0f, 0.0f, 0.0f)
                                            .doc("The value of Custom, and the fallback of User."),
                                        qd::matrixParam("matrix")
                                            .doc("Transform applied to the chosen vector."),
                                        qd::enumParam("coordinates", 0, qd::kCoordinateNames)
                                            .doc("Cartesian output, or spherical coordinates (normalized to 0..1 on request)."));
// Parameter positions are resolved by name at compile time, so reordering the table leaves the
// reads in evaluate correct.
constexpr int kInput = qd::indexOf(kParams, "input");
constexpr int kType = qd::indexOf(kParams, "type");
constexpr int kUserName = qd::indexOf(kParams, "userName");
constexpr int kVector = qd::indexOf(kParams, "vector");
constexpr int kMatrix = qd::indexOf(kParams, "matrix");
constexpr int kCoordinates = qd::indexOf(kParams, "coordinates");

// The working vector before the transform. `vector` is evaluated only where
// it is the result: for Custom, an index outside the list, and User without
// the attribute.
Vec3 chosenVector(const qd::Inputs& in, int input) {
    const ShaderGlobals* sg = in.sg();
    // Handles indexes 0 to 11 and meets contextVector's precondition, since User, Custom and
    // anything out of range fail the test.
    if (qd::readsContext(input)) return qd::contextVector(input, *sg);
    if (input == qd::kInputUser) {
        const char* name = in.str(kUserName);
        // Holds no value until the lookup succeeds; a null or empty name, or a failed lookup,
        // falls through to `vector`.
        Vec3 q;
        if (name && *name && AiUserGetPntFunc(name, sg, &q)) return q;
    }
    return in.vec(kVector);
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const int input = in.enumIndex(kInput);
    const int type = in.enumIndex(kType);
    const Vec3 q = chosenVector(in, input);
    const Matrix* m = in.mtx(kMatrix);
    Vec3 o;
    // A point picks up the matrix translation and a direction does not: moving by (1, 0, 0) turns
    // (0, 2, 0) into (1, 2, 0) as Point but leaves it as is for Vector. With the default Point,
    // normals and other directions are translated too.
    if (type == qd::kTypePoint) AiM4PointByMatrixMult(&o, m, &q);
    else AiM4VectorByMatrixMult(&o, m, &q);
    // Conversion comes after the transform, so the angles are those of the transformed vector. Its
    // length matters: (0, 0, 1) gives theta 0, but scaled by 0.5 it gives acos(0.5), about 1.047.
    sg->out.vec = qd::toCoordinates(in.enumIndex(kCoordinates), o);
}

// Only evaluate is supplied: the node keeps no local data between calls.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdInputVector", AI_TYPE_VECTOR, qd::declareTable<kParams>, evaluate}
        .doc("A vector of the shading context, a user attribute or a constant, transformed by a matrix, in cartesian or spherical coordinates.")
        .group(qd::NodeGroup::Geometric);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
