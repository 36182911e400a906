// qdCel: pushes a surface shader's direct diffuse lighting through a ramp
// ("MayaRamp" node linked on diffuseRamp) for toon bands, rebuilds the color
// from the banded direct diffuse, the adjusted indirect diffuse and the
// direct specular, and writes three output channels.
#include <cstring>
#include <string>

#include "nodeapi/arrays.h"
#include "nodeapi/links.h"
#include "nodeapi/shading.h"
#include "node.h"
#include "ramp.h"

namespace {

constexpr auto kParams = qd::paramTable(
    qd::rgbParam("surfaceShader", 0.0f, 0.0f, 0.0f)
        .doc("The surface shader to band: link it to the shader."),
    qd::inGroup("Diffuse", qd::paramTable(
        qd::floatParam("diffuseDirectStrength", 0.75f)
            .doc("Scales the direct diffuse before the ramp lookup.")
            .softRange(0.0f, 2.0f),
        qd::rgbParam("diffuseRamp", 0.0f, 0.0f, 0.0f)
            .doc("Link point for the ramp node; its value is never read."),
        qd::floatParam("diffuseIndirectStrength", 1.0f)
            .doc("Scales the indirect diffuse.")
            .softRange(0.0f, 2.0f),
        qd::floatParam("diffuseIndirectSaturation", 1.0f)
            .doc("Saturation of the indirect diffuse.")
            .softRange(0.0f, 2.0f),
        qd::rgbParam("diffuseIndirectTint", 1.0f, 1.0f, 1.0f)
            .doc("Tint of the indirect diffuse."))),
    qd::inGroup("Output channels", qd::paramTable(
        qd::stringParam("aov_direct_diffuse_cel", "direct_diffuse_cel")
            .doc("Output channel of the banded direct diffuse."),
        qd::stringParam("aov_direct_diffuse_raw_cel", "direct_diffuse_raw_cel")
            .doc("Output channel of the raw ramp color."),
        qd::stringParam("aov_indirect_diffuse_cel", "indirect_diffuse_cel")
            .doc("Output channel of the indirect diffuse."))),
    qd::inGroup("Matte", qd::paramTable(
        qd::boolParam("aiEnableMatte", false)
            .doc("Declared for compatibility; not read."),  // the matte parameters are declared only
        qd::rgbParam("aiMatteColor", 0.0f, 0.0f, 0.0f)
            .doc("Declared for compatibility; not read."),
        qd::floatParam("aiMatteColorA", 0.0f)
            .doc("Declared for compatibility; not read."))));
constexpr int kSurface = qd::indexOf(kParams, "surfaceShader");
constexpr int kDirectStrength = qd::indexOf(kParams, "diffuseDirectStrength");
constexpr int kRamp = qd::indexOf(kParams, "diffuseRamp");
constexpr int kIndirectStrength = qd::indexOf(kParams, "diffuseIndirectStrength");
constexpr int kIndirectSaturation = qd::indexOf(kParams, "diffuseIndirectSaturation");
constexpr int kIndirectTint = qd::indexOf(kParams, "diffuseIndirectTint");
constexpr int kAovDirect = qd::indexOf(kParams, "aov_direct_diffuse_cel");
constexpr int kAovRaw = qd::indexOf(kParams, "aov_direct_diffuse_raw_cel");
constexpr int kAovIndirect = qd::indexOf(kParams, "aov_indirect_diffuse_cel");
constexpr const char* kRampName = kParams[kRamp].name;

// The output channel names, in the order direct cel, direct raw, indirect cel,
// and the sort index of the linked ramp's positions as Update found them
// (array parameters cannot be linked, so it holds for every sample while the
// positions stay the same; each sample checks that they do).
struct CelLocalData {
    std::string aovDirect, aovRaw, aovIndirect;
    qd::RampOrder rampOrder;
};

float fetchPosition(const void* positions, uint32_t k) {
    return AiArrayGetFltFunc(static_cast<const Array*>(positions), k, "qdCel/qdCel.cpp", __LINE__);
}

RGB fetchRampColor(const void* colors, uint32_t k) {
    return AiArrayGetRGBFunc(static_cast<const Array*>(colors), k, "qdCel/qdCel.cpp", __LINE__);
}

RGB message(const ShaderGlobals* sg, const char* name) {
    RGB value = AI_RGB_BLACK;
    AiMessageGetRGBFunc(sg, name, &value);
    return value;
}

// The linked node when it is a "MayaRamp", else null (the caller warns).
const Node* linkedRamp(const Node* node) {
    const Node* ramp = AiNodeGetLink(node, kRampName, nullptr);
    if (!ramp || std::strcmp(AiNodeEntryGetName(AiNodeGetNodeEntry(ramp)), "MayaRamp") != 0) return nullptr;
    return ramp;
}

using Data = qd::LocalData<CelLocalData>;

void update(Node* node, const ParamValue* params) {
    CelLocalData& data = Data::of(node);
    data.aovDirect = params[kAovDirect].STR;
    data.aovRaw = params[kAovRaw].STR;
    data.aovIndirect = params[kAovIndirect].STR;
    AiAOVRegister(data.aovDirect.c_str(), AI_TYPE_RGB, AI_AOV_BLEND_OPACITY);
    AiAOVRegister(data.aovRaw.c_str(), AI_TYPE_RGB, AI_AOV_BLEND_OPACITY);
    AiAOVRegister(data.aovIndirect.c_str(), AI_TYPE_RGB, AI_AOV_BLEND_OPACITY);
    // Sort the ramp's keys once here rather than on every sample.
    data.rampOrder.clear();
    const Node* ramp = AiNodeIsLinked(node, kRampName) ? linkedRamp(node) : nullptr;
    const Array* position = ramp ? AiNodeGetArray(ramp, "position") : nullptr;
    const uint32_t n = AiArrayGetNumElements(position);
    if (position && n > 0 && qd::rampIndexBytes(n) != 0)
        data.rampOrder.build({position, n, fetchPosition});
}

// The cel result, or false when this sample keeps the surface color.
bool celShade(const qd::Inputs& in, RGB& result) {
    ShaderGlobals* sg = in.sg();
    if (!(sg->Rt & AI_RAY_CAMERA) || !AiNodeIsLinked(in.node(), kRampName)) return false;
    const Node* ramp = linkedRamp(in.node());
    if (!ramp) {
        AiMsgWarning("[qdCel] %s is connected but connection is not a MayaRamp", kRampName);
        return false;
    }
    const Array* position = AiNodeGetArray(ramp, "position");
    const Array* color = AiNodeGetArray(ramp, "color");
    const int mode = AiNodeGetInt(ramp, "interpolation");
    if (!position || !color) return false;
    const qd::RampPositions keys{position, AiArrayGetNumElements(position), fetchPosition};
    if (keys.count == 0) return false;  // no key to look up
    const uint32_t indexBytes = qd::rampIndexBytes(keys.count);
    if (indexBytes == 0) return false;  // too many keys to index
    const CelLocalData& data = Data::of(in.node());
    // The order sorted in Update while the positions are the ones it sorted;
    // otherwise (changed since, without an Update) sorted here.
    const uint32_t* order = data.rampOrder.find(keys);
    uint32_t* indices = nullptr;
    if (!order) {
        indices = static_cast<uint32_t*>(AiShaderGlobalsQuickAlloc(sg, indexBytes));
        if (!indices) return false;
        order = indices;
    }

    const RGB D = message(sg, "qds_diffuse_color");
    const RGB R = message(sg, "qds_direct_diffuse_raw");
    const RGB S = message(sg, "qds_direct_specular");
    const RGB I = message(sg, "qds_indirect_diffuse");

    const float t = qd::rampCoordinate(R.r, in.flt(kDirectStrength));
    if (indices) qd::sortRampIndices(keys, indices);
    const RGB C = qd::evaluateRamp(keys, color, t, mode, fetchRampColor, order);
    const RGB Dc{D.r * C.r, D.g * C.g, D.b * C.b};

    const float k = in.flt(kIndirectStrength);
    const float a = in.flt(kIndirectSaturation);
    const RGB T = in.rgb(kIndirectTint);
    const RGB Ic = qd::celIndirect(I, k, a, T);

    AiAOVSetRGB(sg, data.aovDirect.c_str(), Dc);
    AiAOVSetRGB(sg, data.aovRaw.c_str(), C);
    AiAOVSetRGB(sg, data.aovIndirect.c_str(), Ic);
    result = {S.r + (Dc.r + Ic.r), S.g + (Dc.g + Ic.g), S.b + (Dc.b + Ic.b)};
    return true;
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    sg->out_opacity = AI_RGB_WHITE;
    RGB result = in.rgb(kSurface);  // runs the surface shader, which publishes the messages
    celShade(in, result);
    sg->out.rgb = result;
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdCel", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate, Data::initialize, update, Data::finish}
        .doc("Cel (toon) shading: a surface shader's diffuse lighting pushed through a ramp, with banded output channels.")
        .group(qd::NodeGroup::Shader);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
