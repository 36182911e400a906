// qdBlackbody: the color of a black body at a temperature, from a table of
// every whole kelvin built once per instance, optionally scaled by its
// radiant exitance.
#include <cstdlib>

#include "blackbody.h"
#include "node.h"

namespace {

constexpr auto kParams = qd::paramTable(qd::floatParam("temperature", 1000.0f)
                                            .doc("Temperature in kelvin.")
                                            .softRange(1000.0f, 10000.0f),
                                        qd::floatParam("strength", 1.0f)
                                            .doc("Final multiplier.")
                                            .softRange(0.0f, 10.0f),
                                        qd::floatParam("physicalIntensity", 1.0f)
                                            .doc("Blend from the plain color (0) to the physically scaled color (1).")
                                            .slider(0.0f, 1.0f),
                                        qd::floatParam("physicalExposure", -20.0f)
                                            .doc("Exposure in stops applied to the physical scale.")
                                            .softRange(-30.0f, 0.0f));
// Looked up by name at compile time, so the table can be reordered without touching these.
constexpr int kTemperature = qd::indexOf(kParams, "temperature");
constexpr int kStrength = qd::indexOf(kParams, "strength");
constexpr int kPhysicalIntensity = qd::indexOf(kParams, "physicalIntensity");
constexpr int kPhysicalExposure = qd::indexOf(kParams, "physicalExposure");

// Passed to the host allocator along with the line number, on both allocation and release.
constexpr const char* kSourcePath = "qdBlackbody/qdBlackbody.cpp";

// The record comes from the host allocator, the table from the standard one.
void initialize(Node* node, const ParamValue*) {
    auto* data = static_cast<qd::BlackbodyLocalData*>(
        AiMalloc_func(sizeof(qd::BlackbodyLocalData), kSourcePath, __LINE__, "Initialize"));
    // The table needs its memory before the fill below, which writes through this pointer.
    data->table = static_cast<RGB*>(std::malloc(sizeof(RGB) * qd::kBlackbodyEntries));
    data->temperature = 0.0;
    // The table depends on no parameter, so it is built once here and serves every temperature the
    // node is later asked for.
    qd::fillBlackbodyTable(*data);
    AiNodeSetLocalData(node, data);
}

void finish(Node* node, const ParamValue*) {
    auto* data = static_cast<qd::BlackbodyLocalData*>(AiNodeGetLocalData(node));
    // Nothing to release when no record is attached, for example after an earlier finish has
    // cleared it.
    if (!data) return;
    // The table goes first because its only pointer lives in the record. Each block must return to
    // the allocator it came from: free here, the host's function for the record.
    std::free(data->table);
    AiFree_func(data, kSourcePath, __LINE__, "Finish");
    AiNodeSetLocalData(node, nullptr);
}

// Temperature is read for each sample and may vary across a surface; the cost stays at one table
// lookup plus the scaling, and the shared table is only read.
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    qd::BlackbodyParams p;
    p.temperature = in.flt(kTemperature);
    p.physicalIntensity = in.flt(kPhysicalIntensity);
    p.strength = in.flt(kStrength);
    p.physicalExposure = in.flt(kPhysicalExposure);
    const auto* data = static_cast<const qd::BlackbodyLocalData*>(AiNodeGetLocalData(node));
    sg->out.rgb = qd::blackbodyColor(data->table, p);
}

// The update slot does nothing, since no parameter is cached: a changed value is picked up by the
// next evaluate without rebuilding the table.
constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdBlackbody", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate, initialize, qd::nothing, finish}
        .doc("The color of a black body at a temperature, plain or physically scaled.")
        .group(qd::NodeGroup::Color);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
