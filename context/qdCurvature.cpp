// qdCurvature: surface curvature measured with probe rays, as a color.
#include <string>

#include "color.h"
#include "curvature.h"
#include "nodeapi/trace.h"
#include "node.h"
#include "remap.h"

namespace {

using namespace qd::curvature;

// The trailing nullptr ends the list, and the position of a name is the index that modeCurvature
// receives: 0 for positive, 1 for negative.
constexpr const char* kModeNames[] = {"positive", "negative", nullptr};

constexpr auto kParams = qd::paramTable(qd::enumParam("mode", 0, kModeNames)
                                            .doc("Which sign of curvature is output."),
                                        qd::intParam("samples", 3)
                                            .doc("Sampler setting for the probe positions; at most 10 is used.")
                                            .softRange(1.0f, 10.0f),
                                        qd::floatParam("sampleRadius", 1.0f)
                                            .doc("Radius of the probe disk, and the longest probe.")
                                            .softRange(0.0f, 2.0f),
                                        qd::stringParam("traceSet", "")
                                            .doc("When set, the probes see only the objects of this trace set."),
                                        qd::rgbParam("color1", 0.0f, 0.0f, 0.0f)
                                            .doc("Color at remapped curvature 0."),
                                        qd::rgbParam("color2", 1.0f, 1.0f, 1.0f)
                                            .doc("Color at remapped curvature 1."),
                                        qd::remapBlock());
constexpr int kMode = qd::indexOf(kParams, "mode");
constexpr int kSamples = qd::indexOf(kParams, "samples");
constexpr int kRadius = qd::indexOf(kParams, "sampleRadius");
constexpr int kTraceSet = qd::indexOf(kParams, "traceSet");
constexpr int kColor1 = qd::indexOf(kParams, "color1");
constexpr int kColor2 = qd::indexOf(kParams, "color2");
// First index of the remap block. readRemap evaluates twelve consecutive parameters from here, so
// RMPinputMin has to stay the first entry of an unbroken block.
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");

// The most probe positions per side: 10 x 10 fills the hit store.
constexpr int kMaxSamples = 10;

// Owns the sampler. Copying is deleted because two copies would hold the same pointer and both
// destructors would destroy it.
struct CurvatureData {
    Sampler* sampler = nullptr;
    std::string traceSet;
    int mode = 0;

    CurvatureData() = default;
    CurvatureData(const CurvatureData&) = delete;
    CurvatureData& operator=(const CurvatureData&) = delete;
    ~CurvatureData() { AiSamplerDestroy(sampler); }
};

using Data = qd::LocalData<CurvatureData>;

// Rebuilds the sampler on each call; the previous one is destroyed first because its pointer is
// about to be overwritten and would leak.
void update(Node* node, const ParamValue* params) {
    CurvatureData& data = Data::of(node);
    AiSamplerDestroy(data.sampler);
    const int samples = params[kSamples].INT;
    // The cap works upwards only: 25 becomes 10, while 0 or a negative value goes to AiSampler as
    // it is. The 2 is the number of values per sample and has to match s[2] in evaluate.
    data.sampler = AiSampler(samples < kMaxSamples ? samples : kMaxSamples, 2);
    data.mode = params[kMode].INT;
    data.traceSet = params[kTraceSet].STR ? params[kTraceSet].STR : "";
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const CurvatureData& data = Data::of(node);
    const qd::Inputs in(node, sg);
    const float r = in.flt(kRadius);
    const RGB color1 = in.rgb(kColor1);
    const RGB color2 = in.rgb(kColor2);

    Vec3 U, V;
    AiBuildLocalFrameShirley(&U, &V, &sg->N);
    SamplerIterator* it = AiSamplerIterator(data.sampler, sg);
    ShaderGlobals* hit = AiShaderGlobals();
    const Vec3 P = sg->P;
    const Vec3 Rd = sg->Rd;
    // The face index and trace set are changed on sg itself. The colors are read before this and
    // the remap parameters after it is undone, so networks linked into them do not run with the
    // probe settings.
    const uint32_t savedFace = sg->fi;
    sg->fi = 0xFFFFFFFFu;
    if (!data.traceSet.empty()) AiShaderGlobalsSetTraceSet(sg, data.traceSet.c_str(), true);

    HitStore store;
    float s[2];
    while (store.size() < HitStore::kCapacity && AiSamplerGetSample(it, s)) {
        // The origin lies r / 2 behind the disk point and the ray is r long: with r = 1 a probe
        // covers 0.5 before and 0.5 past that point.
        const Vec3 origin = probeOrigin(P, U, V, Rd, r, concentricDisk(s[0], s[1]));
        TraceRay ray;
        AiMakeRay(&ray, AI_RAY_CAMERA, &origin, &Rd, static_cast<double>(r), sg);
        if (AiTraceProbe(&ray, hit)) store.add(hit->P, hit->N, P, r);
    }

    AiShaderGlobalsUnsetTraceSet(sg);
    sg->fi = savedFace;

    // When the fit fails, t stays 0 without any remap and k is never read. A curvature of the
    // other sign differs: modeCurvature makes it 0, which still goes through the remap.
    float t = 0.0f;
    float k;
    if (fitCurvature(store.records(), store.size(), k))
        t = qd::remap(qd::readRemap(in, kRemap), modeCurvature(k, data.mode));
    sg->out.rgb = qd::mixColors(color1, color2, t);
    AiShaderGlobalsDestroy(hit);
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdCurvature", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate,
                 Data::initialize, update, Data::finish}
        .doc("Surface curvature measured with probe rays, remapped and blended between two colors.")
        .group(qd::NodeGroup::Geometric);

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
