// The standard library's noise nodes that it does not define as nodegraphs:
// noise2d/3d, fractal2d/3d, cellnoise2d/3d, worleynoise2d/3d.
//
// cellnoise2d/3d and worleynoise3d use the host's cellular primitives, which
// compute what the standard asks (a value in [0, 1] per unit cell; the
// distances to the nearest features, each placed by centred jitter in its
// cell, and the nearest's cell). The gradient noise (noise, fractal) and 2D
// Worley noise are our own kernels (kernels.h): the host's gradient noise is
// another lattice and spread, and its cellular noise is three-dimensional.
#include "frame/io.h"
#include "frame/library.h"
#include "kernels.h"
#include "mtlx/stdlib_nodes.h"
#include "nodeapi/cell_noise2.h"
#include "nodeapi/cellular.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;
namespace k = mx::noise;

// Where the fourth channel's (and a vector2 fractal's second) noise is read,
// as MaterialX's implementations shift it.
const mx::Vec<2> kShift2n{{19.0f, 73.0f}}, kShift2f{{19.0f, 193.0f}};
const mx::Vec<3> kShift3n{{19.0f, 73.0f, 29.0f}}, kShift3f{{19.0f, 193.0f, 17.0f}};

template <class Def>
auto point(const qd::Inputs& in) {
    if constexpr (mx::has<Def, "texcoord">()) return read<Def, "texcoord">(in);
    else return read<Def, "position">(in);
}

template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    using Out = mx::Out<Def>;
    constexpr int n = mx::width<Out>;
    constexpr bool flat = c == Category::noise2d || c == Category::fractal2d || c == Category::cellnoise2d ||
                          c == Category::worleynoise2d;
    if constexpr (c == Category::noise2d || c == Category::noise3d) {
        const auto p = point<Def>(in);
        const float pivot = read<Def, "pivot">(in);
        const auto amplitude = read<Def, "amplitude">(in);
        if constexpr (n == 1) {
            write<Def>(sg, k::perlin(p) * amplitude + pivot);
        } else {
            const auto shift = [] { if constexpr (flat) return kShift2n; else return kShift3n; }();
            const Out v = k::perlinN<n>(p, shift);
            write<Def>(sg, mx::zip([pivot](float x, float a) { return x * a + pivot; }, v, amplitude));
        }
    } else if constexpr (c == Category::fractal2d || c == Category::fractal3d) {
        const auto p = point<Def>(in);
        const int octaves = read<Def, "octaves">(in);
        const float lacunarity = read<Def, "lacunarity">(in), diminish = read<Def, "diminish">(in);
        const auto amplitude = read<Def, "amplitude">(in);
        if constexpr (n == 1) {
            write<Def>(sg, k::fractal(p, octaves, lacunarity, diminish) * amplitude);
        } else {
            const auto shift = [] { if constexpr (flat) return kShift2f; else return kShift3f; }();
            const Out v = k::fractalN<n>(p, shift, octaves, lacunarity, diminish);
            write<Def>(sg, mx::zip([](float x, float a) { return x * a; }, v, amplitude));
        }
    } else if constexpr (c == Category::cellnoise2d) {
        const mx::Vec<2> p = read<Def, "texcoord">(in);
        write<Def>(sg, AiCellNoise2(Vec2{p[0], p[1]}));
    } else if constexpr (c == Category::cellnoise3d) {
        write<Def>(sg, AiVCellNoise3(mx::vec3(read<Def, "position">(in))).x);
    } else if constexpr (c == Category::worleynoise2d) {
        const mx::Vec<n> v = k::worley<n>(read<Def, "texcoord">(in), read<Def, "jitter">(in), read<Def, "style">(in));
        if constexpr (n == 1) write<Def>(sg, v[0]);
        else write<Def>(sg, v);
    } else if constexpr (c == Category::worleynoise3d) {
        const Vec3 p = mx::vec3(read<Def, "position">(in));
        const float jitter = read<Def, "jitter">(in);
        mx::Vec<n> v;
        if (read<Def, "style">(in) == 1) {
            // Solid: random values of the nearest feature's cell.
            Vec3 delta;
            AiCellular(p, 1, 1, 2.0f, jitter, nullptr, &delta, nullptr);
            const Vec3 r = AiVCellNoise3(Vec3{p.x + delta.x, p.y + delta.y, p.z + delta.z});
            const float values[3] = {r.x, r.y, r.z};
            for (int i = 0; i < n; ++i) v[i] = values[i];
        } else {
            float F[3];
            AiCellular(p, n, 1, 2.0f, jitter, F, nullptr, nullptr);
            for (int i = 0; i < n; ++i) v[i] = F[i];
        }
        if constexpr (n == 1) write<Def>(sg, v[0]);
        else write<Def>(sg, v);
    } else {
        static_assert(mx::unhandled<Def>, "the noise family has no evaluation for this category");
    }
}

template <class... Defs>
struct Family {
    static bool load(int index, NodeLibraryEntry* entry) {
        return qd::loadNodes<mx::info<Defs, evaluate<Defs>>...>(index, entry);
    }
};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return mx::noiseNodes<Family>::load(index, entry);
}
