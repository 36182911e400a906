// qdCellNoise: Worley cell borders in "features" mode, one flat (or faded)
// color per cell in "chips" mode.
#include <cstdlib>

#include "color.h"
#include "cell_noise.h"
#include "nodeapi/cellular.h"
#include "lookup_point.h"
#include "node.h"
#include "remap.h"

namespace {

using namespace qd::cellnoise;

// Looks up the cells around a point and shades them either by the gap between the two nearest
// distances or by a color chosen from the cell's identifier. update stores the mode and flags and
// normalises the five chip weights once, so that samples can use them directly. evaluate reads the
// inputs, makes one cellular lookup for both modes, then follows one of three paths: remapped
// features, a random color per cell, or a weighted pick among the chip colors. The chip parameters
// must stay in evenly spaced pairs, since both callbacks step through them by a fixed stride.
constexpr auto kParams = qd::paramTable(
    qd::enumParam("space", qd::kSpaceWorld, qd::kTextureSpaceNames)
        .doc("Texture space of the lookup point."),
    qd::floatParam("frequency", 1.0f)
        .doc("Uniform scale of the lookup point.")
        .softRange(0.0f, 16.0f),
    qd::enumParam("mode", kFeatures, kModeNames)
        .doc("features shades by distance to the cell points; chips fills each cell with a chip color."),
    qd::intParam("octaves", 1)
        .doc("Octaves of the cellular noise; also divides the features value.")
        .softRange(1.0f, 8.0f),
    qd::floatParam("randomness", 1.0f)
        .doc("How far the cell points stray from a regular grid.")
        .slider(0.0f, 1.0f),
    qd::floatParam("lacunarity", 2.121f)
        .doc("Scale factor between octaves.")
        .softRange(1.0f, 4.0f),
    qd::rgbParam("color1", 0.0f, 0.0f, 0.0f)
        .doc("Color at remapped value 0 (features mode)."),
    qd::rgbParam("color2", 1.0f, 1.0f, 1.0f)
        .doc("Color at remapped value 1 (features mode)."),
    qd::boolParam("smoothChips", false).inGroup("Chips")
        .doc("Blend each chip with the previous chip color (chips mode)."),
    qd::boolParam("randomChips", false).inGroup("Chips")
        .doc("A random color per cell instead of the five chip colors (chips mode)."),
    qd::rgbParam("chipColor1", 0.383f, 0.318f, 0.252f).inGroup("Chips")
        .doc("Color of chip 1."),
    qd::floatParam("chipProb1", 1.0f).inGroup("Chips")
        .doc("Relative weight of chip 1.")
        .slider(0.0f, 1.0f),
    qd::rgbParam("chipColor2", 0.383f, 0.191f, 0.01f).inGroup("Chips")
        .doc("Color of chip 2."),
    qd::floatParam("chipProb2", 1.0f).inGroup("Chips")
        .doc("Relative weight of chip 2.")
        .slider(0.0f, 1.0f),
    qd::rgbParam("chipColor3", 0.635f, 0.612f, 0.563f).inGroup("Chips")
        .doc("Color of chip 3."),
    qd::floatParam("chipProb3", 1.0f).inGroup("Chips")
        .doc("Relative weight of chip 3.")
        .slider(0.0f, 1.0f),
    qd::rgbParam("chipColor4", 0.509f, 0.361f, 0.213f).inGroup("Chips")
        .doc("Color of chip 4."),
    qd::floatParam("chipProb4", 1.0f).inGroup("Chips")
        .doc("Relative weight of chip 4.")
        .slider(0.0f, 1.0f),
    qd::rgbParam("chipColor5", 0.593f, 0.472f, 0.248f).inGroup("Chips")
        .doc("Color of chip 5."),
    qd::floatParam("chipProb5", 1.0f).inGroup("Chips")
        .doc("Relative weight of chip 5.")
        .slider(0.0f, 1.0f),
    qd::pointParam("P", 0.0f, 0.0f, 0.0f)
        .doc("Lookup point used instead of the shading point when linked."),
    qd::remapBlock());

constexpr int kSpace = qd::indexOf(kParams, "space");
constexpr int kFrequency = qd::indexOf(kParams, "frequency");
constexpr int kMode = qd::indexOf(kParams, "mode");
constexpr int kOctaves = qd::indexOf(kParams, "octaves");
constexpr int kRandomness = qd::indexOf(kParams, "randomness");
constexpr int kLacunarity = qd::indexOf(kParams, "lacunarity");
constexpr int kColor1 = qd::indexOf(kParams, "color1");
constexpr int kColor2 = qd::indexOf(kParams, "color2");
constexpr int kSmoothChips = qd::indexOf(kParams, "smoothChips");
constexpr int kRandomChips = qd::indexOf(kParams, "randomChips");
constexpr int kChipColor1 = qd::indexOf(kParams, "chipColor1");
constexpr int kChipProb1 = qd::indexOf(kParams, "chipProb1");
// Distance from one chip's color to the next, 2 here because color and weight alternate. Chip k,
// counted from 0, has its color at kChipColor1 + 2k and its weight at kChipProb1 + 2k, so k = 3
// reaches chipColor4 and chipProb4. An entry inserted into just one pair would break this.
constexpr int kChipStride = qd::indexOf(kParams, "chipColor2") - kChipColor1;
constexpr int kP = qd::indexOf(kParams, "P");
constexpr int kRemap = qd::indexOf(kParams, "RMPinputMin");

struct CellNoiseData {
    int32_t space;
    int32_t mode;
    // Used twice: as the octave count of the lookup and as the divisor of the features value,
    // where anything below 1 counts as 1.
    int32_t octaves;
    bool randomChips;
    bool smoothChips;
    // Five equal weights of 1 are stored as 0.2 each. If all weights are 0, the first chip gets 1
    // and wins every cell.
    ChipProbs chipProb;  // normalised
};

using Data = qd::LocalData<CellNoiseData>;

void update(Node* node, const ParamValue* params) {
    CellNoiseData& data = Data::of(node);
    data.space = params[kSpace].INT;
    data.mode = params[kMode].INT;
    data.octaves = params[kOctaves].INT;
    data.randomChips = params[kRandomChips].BOOL;
    data.smoothChips = params[kSmoothChips].BOOL;
    ChipProbs raw;
    // Fills every element, which matters because raw starts out uninitialised.
    for (int k = 0; k < kChipCount; ++k) raw[k] = params[kChipProb1 + k * kChipStride].FLT;
    data.chipProb = normaliseChipProbs(raw);
}

void evaluate(Node* node, ShaderGlobals* sg) {
    const CellNoiseData& data = Data::of(node);
    const qd::Inputs in(node, sg);
    // Every input but the remap block is read up front, in table order, in
    // both modes.
    const RGB color1 = in.rgb(kColor1);
    const RGB color2 = in.rgb(kColor2);
    const float frequency = in.flt(kFrequency);
    const float lacunarity = in.flt(kLacunarity);
    const float randomness = in.flt(kRandomness);
    RGB chips[kChipCount];
    // Uses the same stride as the weights in update, so chips[k] belongs to chipProb[k].
    for (int k = 0; k < kChipCount; ++k) chips[k] = in.rgb(kChipColor1 + k * kChipStride);
    const Vec3 p = qd::lookupPoint(sg, node, kP, data.space, frequency);

    // Every mode value except kChips is treated as features.
    const bool features = data.mode != kChips;
    // Chips need only the identifiers, which come from the first octave:
    // without distances the further octaves are skipped.
    float F[4];
    // Both arrays hold the 4 entries requested below, and the count must not exceed their size. In
    // chips mode F is never written, so only the features branch may read it.
    uint32_t ID[4];
    AiCellular(p, 4, data.octaves, lacunarity, randomness, features ? F : nullptr, nullptr, ID);

    if (features) {
        // F[0] and F[1] are the two smallest distances. On a cell border they are equal and the
        // value is 0; distances of 0.3 and 0.7 give 0.4 with one octave and 0.2 with two.
        const float t = qd::remap(qd::readRemap(in, kRemap), featuresValue(F[0], F[1], data.octaves));
        sg->out.rgb = qd::mixColors(color1, color2, t);
    } else if (data.randomChips) {
        // The chip weights, chip colors and smoothing play no part here. Identifiers 200 to 299
        // all have quotient 2 and so get the same color.
        const Vec3 c = AiVCellNoise3(randomChipPoint(ID[0]));
        sg->out.rgb = RGB{c.x, c.y, c.z};
    } else {
        // With equal weights the bounds are 0.2, 0.4, 0.6, 0.8 and 1. An identifier of 2147483648
        // draws 0.5, and the first bound above it is 0.6, so the pick is index 2, the third chip.
        // With smoothing, t is (0.5 - 0.4) / 0.2, or 0.5.
        const ChipPick pick = pickChip(data.chipProb, chipDraw(ID[0]), data.smoothChips);
        // The index chip - 1 stays valid because pickChip sets blend only for chips past the
        // first. The cell is still one flat color, as t depends on the identifier and not on the
        // position inside the cell.
        sg->out.rgb = pick.blend ? qd::mixColors(chips[pick.chip - 1], chips[pick.chip], pick.t) : chips[pick.chip];
    }
}

constexpr qd::NodeInfo kNode =
    qd::NodeInfo{"qdCellNoise", AI_TYPE_RGB, qd::declareTable<kParams>, evaluate,
                 Data::initialize, update, Data::finish}
        .doc("Cellular noise: distances to scattered cell points, or chips that fill each cell with a color.")
        .group(qd::NodeGroup::Pattern);

}  // namespace

// The host finds this function by its exported name; the return value of loadNode is passed back
// unchanged.
QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return qd::loadNode<kNode>(index, entry);
}
