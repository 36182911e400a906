// The standard library's compositing nodes that it does not define as
// nodegraphs: premult, unpremult, the blend operators (plus, minus,
// difference, burn, dodge, screen), the merge operators (disjointover, in,
// mask, matte, out, over), inside, outside and mix.
#include "frame/io.h"
#include "frame/library.h"
#include "kernels.h"
#include "mtlx/stdlib_nodes.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;
namespace k = mx::compositing;

// The operator receives fg, bg and mix in that order and does the mixing itself, which lets Burn
// and Dodge return an unmixed 0 at their poles. Swapping fg and bg would change Minus, which
// computes B - F.
template <class Def, class Op>
void blend(const qd::Inputs& in, ShaderGlobals* sg, Op op) {
    write<Def>(sg, mx::zip(op, read<Def, "fg">(in), read<Def, "bg">(in), read<Def, "mix">(in)));
}

// Merge operators need both alphas to work out any channel, so they take whole four-channel values
// and leave the mixing to this function.
template <class Def, class Op>
void merge(const qd::Inputs& in, ShaderGlobals* sg, Op op) {
    const mx::Vec<4> fg = read<Def, "fg">(in), bg = read<Def, "bg">(in);
    const float m = read<Def, "mix">(in);
    // The mix applies to the alpha as well as to the colour. For over with fg alpha 0.5, a channel
    // with fg 0.2 and bg 0.6 gives 0.2 + 0.6 * 0.5 = 0.5; a mix of 0.5 then gives 0.5 * 0.5 + 0.5
    // * 0.6 = 0.55.
    write<Def>(sg, mx::zip([](float r, float b, float x) { return k::mixed(r, b, x); }, op(fg, bg), bg, m));
}

template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    if constexpr (c == Category::plus) blend<Def>(in, sg, k::Plus{});
    else if constexpr (c == Category::minus) blend<Def>(in, sg, k::Minus{});
    else if constexpr (c == Category::difference) blend<Def>(in, sg, k::Difference{});
    else if constexpr (c == Category::burn) blend<Def>(in, sg, k::Burn{});
    else if constexpr (c == Category::dodge) blend<Def>(in, sg, k::Dodge{});
    else if constexpr (c == Category::screen) blend<Def>(in, sg, k::Screen{});
    else if constexpr (c == Category::disjointover) merge<Def>(in, sg, k::disjointover);
    else if constexpr (c == Category::in) merge<Def>(in, sg, k::in);
    else if constexpr (c == Category::mask) merge<Def>(in, sg, k::mask);
    else if constexpr (c == Category::matte) merge<Def>(in, sg, k::matte);
    else if constexpr (c == Category::out) merge<Def>(in, sg, k::out);
    else if constexpr (c == Category::over) merge<Def>(in, sg, k::over);
    else if constexpr (c == Category::premult) write<Def>(sg, k::premult(read<Def, "in">(in)));
    else if constexpr (c == Category::unpremult) write<Def>(sg, k::unpremult(read<Def, "in">(in)));
    else if constexpr (c == Category::inside) {
        const float m = read<Def, "mask">(in);
        // One mask value scales every channel, an alpha included, and it is not clamped to 0 to 1.
        write<Def>(sg, mx::map([m](float x) { return x * m; }, read<Def, "in">(in)));
    } else if constexpr (c == Category::outside) {
        const float m = read<Def, "mask">(in);
        // The complement of inside: for the same input and mask the two results add up to the
        // input, apart from rounding. With mask 0.25, a channel of 0.8 gives 0.2 inside and 0.6
        // outside.
        write<Def>(sg, mx::map([m](float x) { return x * (1.0f - m); }, read<Def, "in">(in)));
    } else if constexpr (c == Category::mix) {
        // Mix fits blend because it takes the same three inputs and weighs them itself: fg 1, bg 0
        // and mix 0.25 give 0.25.
        blend<Def>(in, sg, k::Mix{});
    } else {
        // The condition depends on Def, so the assertion fires only when a node whose category has
        // no branch above is instantiated.
        static_assert(mx::unhandled<Def>, "the compositing family has no evaluation for this category");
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
    return mx::compositingNodes<Family>::load(index, entry);
}
