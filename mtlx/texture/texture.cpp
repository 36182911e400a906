// The standard library's texture nodes that it does not define as
// nodegraphs: image, hextiledimage and hextilednormalmap, reading image
// files through the host's texture calls (the network's texture service:
// OpenImageIO's texture system, UDIM tiles, mip-mapped filtering by the
// pixel's footprint). tiledimage, latlongimage and triplanarprojection are
// the library's nodegraphs over image.
//
// A file is opened as the node updates and read as stored, or, for a
// colour output, converted from the colour space its `colorspace` names (the
// document's colorspace of the file input) to scene-linear; a file that cannot be read
// is named in one warning, and the node gives its `default`, as the
// standard asks. Outside 0..1 the "constant" address mode gives the default
// too. The image's channels fill the output's first channels; an output
// channel the file lacks is 0, but a fourth, which is 1.
#include "frame/io.h"
#include "frame/library.h"
#include "hextile.h"
#include "mtlx/stdlib_nodes.h"
#include "nodeapi/links.h"
#include "nodeapi/texture.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;
namespace k = mx::texture;

// The address modes and filters as the nodedefs' enums list them.
enum Address { kConstant = 0, kClamp = 1, kPeriodic = 2, kMirror = 3 };
uint8_t wrapOf(int mode) {
    switch (mode) {
    case kClamp:
    case kConstant: return AI_WRAP_CLAMP;  // constant is decided before the lookup
    case kMirror: return AI_WRAP_MIRROR;
    default: return AI_WRAP_PERIODIC;
    }
}
uint8_t filterOf(int type) {
    return type == 0 ? AI_FILTER_CLOSEST : type == 2 ? AI_FILTER_SMART_BICUBIC : AI_FILTER_BILINEAR;
}

struct Local {
    TextureHandle* handle = nullptr;
};

TextureHandle* handleOf(const Node* node) {
    const auto* l = static_cast<const Local*>(AiNodeGetLocalData(node));
    return l ? l->handle : nullptr;
}

template <class Def>
void update(Node* node, const ParamValue* params) {
    auto* l = static_cast<Local*>(AiNodeGetLocalData(node));
    if (!l) {
        l = new Local;
        AiNodeSetLocalData(node, l);
    }
    AiTextureHandleDestroy(l->handle);
    const char* colorSpace = nullptr;
    if constexpr (mx::has<Def, "colorspace">()) colorSpace = params[mx::index<Def, "colorspace">()].STR;
    l->handle = AiTextureHandleCreate(node, params[mx::index<Def, "file">()].STR, colorSpace);
    if constexpr (mx::has<Def, "layer">()) {
        const char* layer = params[mx::index<Def, "layer">()].STR;
        if (layer && *layer)
            AiMsgWarning("node '%s': layer '%s' is not read: the file's first channels are", AiNodeGetName(node), layer);
    }
    if constexpr (mx::has<Def, "framerange">()) {
        const char* frames = params[mx::index<Def, "framerange">()].STR;
        if (frames && *frames)
            AiMsgWarning("node '%s': framerange '%s' is not read: scenes have no frame number, the file is read as "
                         "named", AiNodeGetName(node), frames);
    }
}

void finish(Node* node, const ParamValue*) {
    auto* l = static_cast<Local*>(AiNodeGetLocalData(node));
    if (l) AiTextureHandleDestroy(l->handle);
    delete l;
    AiNodeSetLocalData(node, nullptr);
}

// The texture coordinate and its footprint: the shading point's (u, v)
// with the pixel's derivatives while the input is not set, else the input
// (a linked coordinate's derivatives are unknown: the finest level).
template <class Def>
TextureQuery queryAt(const qd::Inputs& in, const ShaderGlobals* sg) {
    constexpr int kTexcoord = mx::index<Def, "texcoord">();
    TextureQuery q{};
    if (!in.isSet(kTexcoord)) {
        q.u = sg->u;
        q.v = sg->v;
        q.dudx = sg->dudx;
        q.dudy = sg->dudy;
        q.dvdx = sg->dvdx;
        q.dvdy = sg->dvdy;
    } else {
        const mx::Vec<2> t = read<Def, "texcoord">(in);
        q.u = t[0];
        q.v = t[1];
    }
    q.filter = AI_FILTER_BILINEAR;
    q.uwrap = q.vwrap = AI_WRAP_PERIODIC;
    return q;
}

// The output's channels from a lookup of `n` file channels.
template <class Def>
mx::Out<Def> channels(float rgba[4], int n) {
    if (n < 4) rgba[3] = 1.0f;
    using Out = mx::Out<Def>;
    if constexpr (std::is_same_v<Out, float>) {
        return rgba[0];
    } else {
        Out o;
        for (int i = 0; i < mx::width<Out>; ++i) o[i] = rgba[i];
        return o;
    }
}

template <class Def>
void image(Node* node, ShaderGlobals* sg, const qd::Inputs& in) {
    const TextureHandle* h = handleOf(node);
    if (!h) return write<Def>(sg, read<Def, "default">(in));
    TextureQuery q = queryAt<Def>(in, sg);
    const int uMode = read<Def, "uaddressmode">(in), vMode = read<Def, "vaddressmode">(in);
    if ((uMode == kConstant && !(q.u >= 0.0f && q.u <= 1.0f)) || (vMode == kConstant && !(q.v >= 0.0f && q.v <= 1.0f)))
        return write<Def>(sg, read<Def, "default">(in));
    q.uwrap = wrapOf(uMode);
    q.vwrap = wrapOf(vMode);
    q.filter = filterOf(read<Def, "filtertype">(in));
    float rgba[4];
    const int n = AiTextureHandleLookup(h, &q, rgba);
    if (n == 0) return write<Def>(sg, read<Def, "default">(in));
    write<Def>(sg, channels<Def>(rgba, n));
}

k::HexSettings hexSettings(const mx::Vec<2>& rotationRange, float rotation, float scale, const mx::Vec<2>& scaleRange,
                           float offset, const mx::Vec<2>& offsetRange) {
    k::HexSettings s;
    s.rotation = rotation;
    s.rotationRange = rotationRange;
    s.scale = scale;
    s.scaleRange = scaleRange;
    s.offset = offset;
    s.offsetRange = offsetRange;
    return s;
}

template <class Def>
k::HexTiles tilesOf(const qd::Inputs& in, const TextureQuery& q) {
    const mx::Vec<2> tiling = read<Def, "tiling">(in);
    const mx::Vec<2> coord{{q.u * tiling[0], q.v * tiling[1]}};
    const mx::Vec<2> ddx{{q.dudx * tiling[0], q.dvdx * tiling[1]}}, ddy{{q.dudy * tiling[0], q.dvdy * tiling[1]}};
    return k::hexTiles(coord, ddx, ddy,
                       hexSettings(read<Def, "rotationrange">(in), read<Def, "rotation">(in), read<Def, "scale">(in),
                                   read<Def, "scalerange">(in), read<Def, "offset">(in), read<Def, "offsetrange">(in)));
}

// The three tiles' samples (rgba each); false when a lookup fails.
bool sampleTiles(const TextureHandle* h, const k::HexTiles& t, float c[3][4], int& n) {
    for (int i = 0; i < 3; ++i) {
        TextureQuery q{};
        q.u = t.coord[i][0];
        q.v = t.coord[i][1];
        q.dudx = t.ddx[i][0];
        q.dvdx = t.ddx[i][1];
        q.dudy = t.ddy[i][0];
        q.dvdy = t.ddy[i][1];
        q.uwrap = q.vwrap = AI_WRAP_PERIODIC;
        q.filter = AI_FILTER_BILINEAR;
        n = AiTextureHandleLookup(h, &q, c[i]);
        if (n == 0) return false;
        if (n < 4) c[i][3] = 1.0f;
    }
    return true;
}

template <class Def>
void hextiledimage(Node* node, ShaderGlobals* sg, const qd::Inputs& in) {
    const TextureHandle* h = handleOf(node);
    float c[3][4];
    int n = 0;
    const k::HexTiles t = tilesOf<Def>(in, queryAt<Def>(in, sg));
    if (!h || !sampleTiles(h, t, c, n)) return write<Def>(sg, read<Def, "default">(in));
    // Luminance as weights, by falloffcontrast.
    const mx::Vec<3> luma = read<Def, "lumacoeffs">(in);
    const float contrast = read<Def, "falloffcontrast">(in), falloff = read<Def, "falloff">(in);
    mx::Vec<3> cw;
    for (int i = 0; i < 3; ++i) {
        const float y = c[i][0] * luma[0] + c[i][1] * luma[1] + c[i][2] * luma[2];
        cw[i] = 1.0f * (1.0f - contrast) + y * contrast;
    }
    const mx::Vec<3> w = k::blendWeights(t, cw, falloff);
    float out[4];
    for (int j = 0; j < 3; ++j) out[j] = w[0] * c[0][j] + w[1] * c[1][j] + w[2] * c[2][j];
    float alpha = (c[0][3] + c[1][3] + c[2][3]) / 3.0f;
    if (falloff != 0.5f) alpha = k::schlickGain(alpha, falloff);
    out[3] = alpha;
    write<Def>(sg, channels<Def>(out, 4));
}

// Rotated about the unit axis a by r radians (right-handed).
mx::Vec<3> turned(const mx::Vec<3>& v, const mx::Vec<3>& a, float r) {
    const float s = std::sin(r), c = std::cos(r);
    return v * c + mx::cross(a, v) * s + a * (mx::dot(a, v) * (1.0f - c));
}

template <class Def>
void hextilednormalmap(Node* node, ShaderGlobals* sg, const qd::Inputs& in) {
    const TextureHandle* h = handleOf(node);
    float c[3][4];
    int n = 0;
    const k::HexTiles t = tilesOf<Def>(in, queryAt<Def>(in, sg));
    const mx::Vec<3> N = read<Def, "normal">(in);
    if (!h || !sampleTiles(h, t, c, n)) {
        // No map: the default value, decoded into the frame like a sample.
        const mx::Vec<3> d = read<Def, "default">(in);
        for (auto& s : c) s[0] = d[0], s[1] = d[1], s[2] = d[2];
    }
    const bool flip = read<Def, "flip_g">(in);
    const float strength = read<Def, "strength">(in);
    const mx::Vec<3> T = read<Def, "tangent">(in), B = read<Def, "bitangent">(in);
    const mx::Vec<3> w = k::blendWeights(t, {{1.0f, 1.0f, 1.0f}}, read<Def, "falloff">(in));
    // Each tile's normal in the frame turned by its rotation; their surface
    // gradients blended.
    mx::Vec<3> gradient{{0.0f, 0.0f, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        const float x = 2.0f * c[i][0] - 1.0f, y = 2.0f * (flip ? 1.0f - c[i][1] : c[i][1]) - 1.0f, z = 2.0f * c[i][2] - 1.0f;
        const mx::Vec<3> Ti = turned(T, N, t.rotation[i]) * strength, Bi = turned(B, N, t.rotation[i]) * strength;
        const mx::Vec<3> Ni = mx::normalize(Ti * x + Bi * y + N * z);
        const float d = mx::dot(N, Ni);
        const mx::Vec<3> g = (N * d - Ni) * (1.0f / std::fmax(1e-8f, std::fabs(d)));
        gradient = gradient + g * std::fmin(std::fmax(w[i], 0.0f), 1.0f);
    }
    write<Def>(sg, mx::normalize(N - gradient));
}

template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    if constexpr (c == Category::image) image<Def>(node, sg, in);
    else if constexpr (c == Category::hextiledimage) hextiledimage<Def>(node, sg, in);
    else if constexpr (c == Category::hextilednormalmap) hextilednormalmap<Def>(node, sg, in);
    else static_assert(mx::unhandled<Def>, "the texture family has no evaluation for this category");
}

template <class... Defs>
struct Family {
    static bool load(int index, NodeLibraryEntry* entry) {
        return qd::loadNodes<mx::info<Defs, evaluate<Defs>, update<Defs>, finish>...>(index, entry);
    }
};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return mx::textureNodes<Family>::load(index, entry);
}
