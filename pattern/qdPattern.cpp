// qdPattern: sine, square or saw stripes along one axis of the lookup point.
#include "color.h"
#include "lookup_point.h"
#include "node.h"
#include "periodic.h"
#include "remap.h"

namespace {

using namespace qd::periodic;

constexpr auto kParams = qd::paramTable(
    qd::enumParam("space", qd::kSpaceWorld, qd::kTextureSpaceNames)
        .doc("Texture space of the lookup point."),
    qd::enumParam("axis", kAxisX, kAxisNames)
        .doc("Coordinate of the scaled point that drives the wave."),
    qd::enumParam("shape", kSine, kShapeNames)
        .doc("Wave form."),
    qd::floatParam("frequency", 5.0f)
        .doc("Uniform scale of the lookup point.")
        .softRange(0.0f, 20.0f),
    qd::floatParam("offset", 0.0f)
        .doc("Added to the chosen coordinate after scaling.")
        .softRange(-1.0f, 1.0f),
    qd::rgbParam("color1", 0.0f, 0.0f, 0.0f)
        .doc("Color at remapped value 0."),
    qd::rgbParam("color2", 1.0f, 1.0f, 1.0f)
        .doc("Color at remapped value 1."),
    qd::pointParam("P", 0.0f, 0.0f, 0.0f)
        .doc("Lookup point used instead of the shading point when linked."),
    qd::remapBlock());

// Looked up by name at compile time, so the table can be reordered without touching these.
constexpr int kSpace = qd::indexOf(kParams, "space");
constexpr int kAxis = qd::indexOf(kParams, "axis");
constexpr int kShape = qd::indexOf(kParams, "shape");
constexpr int kFrequency = qd::indexOf(kParams, "frequency");
constexpr int kOffset = qd::indexOf(kParams, "offset");
constexpr int kColor1 = qd::indexOf(kParams, "color1");
constexpr int kColor2 = qd::indexOf(kParams, "color2");
constexpr int kP = qd::indexOf(kParams, "P");
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");

// Works without local data: every setting, the three enums included, is read anew for each sample.
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    const int space = in.enumIndex(kSpace);
    const int axis = in.enumIndex(kAxis);
    const int shape = in.enumIndex(kShape);
    const float frequency = in.flt(kFrequency);
    const float offset = in.flt(kOffset);
    const RGB c1 = in.rgb(kColor1);
    const RGB c2 = in.rgb(kColor2);
    // The point arrives already scaled by the frequency, so the offset added next is in scaled
    // units: at frequency 5, an offset of 1 shifts the stripes by 0.2 units of the lookup space.
    const Vec3 p = qd::lookupPoint(sg, node, kP, space, frequency);
    // The period depends on the shape as well as the frequency. At frequency 5 the saw, of period
    // 4, repeats every 0.8 units, while sine and square, of period 2 pi, repeat about every 1.26.
    const float w = wave(shape, axisCoordinate(p, axis) + offset);
    // The wave goes in as it is, so a sine hands the remap values down to -1, while square and saw
    // start at 0.
    const float t = qd::remap(qd::readRemap(in, kRemap), w);
    sg->out.rgb = qd::mixColors(c1, c2, t);
}

// Only evaluate is supplied, as there is nothing to set up, refresh or free.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdPattern", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate}
        .doc("Periodic stripes: a sine, square or saw wave along one axis, remapped and blended between two colors.")
        .group(qd::NodeGroup::Pattern);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
