// The standard library's adjustment nodes that it does not define as
// nodegraphs: remap, smoothstep (float), luminance, rgbtohsv, hsvtorgb.
#include "frame/io.h"
#include "frame/library.h"
#include "kernels.h"
#include "mtlx/stdlib_nodes.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;
namespace k = mx::adjustment;

// A colour conversion of the first three channels; a fourth passes through.
template <class F, int N>
mx::Vec<N> onColor(F f, const mx::Vec<N>& c) {
    const mx::Vec<3> rgb = f(mx::Vec<3>{{c[0], c[1], c[2]}});
    // Starting from a copy of c keeps a fourth channel as it came in, since the loop below
    // overwrites only the first three.
    mx::Vec<N> r = c;
    for (int i = 0; i < 3; ++i) r[i] = rgb[i];
    return r;
}

// Def::category is a compile-time constant, so only the matching branch is instantiated. The input
// names in the other branches are never looked up in this Def's table.
template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    if constexpr (c == Category::remap) {
        // The arguments must stay in the order of Remap's operator(). With in 0.5, an input range
        // of 0 to 1 and an output range of 2 to 4, a channel becomes 2 + 0.5 * 2 / 1 = 3.
        write<Def>(sg, mx::zip(k::Remap{}, read<Def, "in">(in), read<Def, "inlow">(in), read<Def, "inhigh">(in),
                               read<Def, "outlow">(in), read<Def, "outhigh">(in)));
    } else if constexpr (c == Category::smoothstep) {
        write<Def>(sg, k::smoothstep(read<Def, "in">(in), read<Def, "low">(in), read<Def, "high">(in)));
    } else if constexpr (c == Category::luminance) {
        const auto color = read<Def, "in">(in);
        const mx::Vec<3> w = read<Def, "lumacoeffs">(in);
        // The weights are used as given, so coefficients that do not sum to 1 also scale the
        // brightness. An alpha takes no part in the sum.
        const float y = color[0] * w[0] + color[1] * w[1] + color[2] * w[2];
        // The lambda ignores its argument because y is already known; onColor is used here to
        // spread y over three channels and keep the alpha.
        write<Def>(sg, onColor([y](const mx::Vec<3>&) { return mx::Vec<3>{{y, y, y}}; }, color));
    } else if constexpr (c == Category::rgbtohsv) {
        write<Def>(sg, onColor(k::rgbToHsv, read<Def, "in">(in)));
    } else if constexpr (c == Category::hsvtorgb) {
        write<Def>(sg, onColor(k::hsvToRgb, read<Def, "in">(in)));
    } else {
        static_assert(mx::unhandled<Def>, "the adjustment family has no evaluation for this category");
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
    return mx::adjustmentNodes<Family>::load(index, entry);
}
