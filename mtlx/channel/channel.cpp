// The standard library's channel nodes: combine2/3/4, extract, separate2/3/4
// (whose outputs outr, outg, ... are the components of one output here),
// the conversions from boolean and integer to float, and the no-op dot.
#include "frame/io.h"
#include "frame/library.h"
#include "mtlx/stdlib_nodes.h"
#include "nodeapi/links.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;

// N must equal width<A> + width<B>: k runs on through both loops and nothing checks it against N.
// For widths 3 and 1, a fills r[0] to r[2] and b lands in r[3].
template <int N, class A, class B>
mx::Vec<N> concat(const A& a, const B& b) {
    mx::Vec<N> r;
    int k = 0;
    for (int i = 0; i < mx::width<A>; ++i) r[k++] = mx::at(a, i);
    for (int i = 0; i < mx::width<B>; ++i) r[k++] = mx::at(b, i);
    return r;
}

template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    using Out = mx::Out<Def>;
    if constexpr (c == Category::combine2) {
        // Taking the width from the output type lets one branch serve each combine2 signature,
        // whatever the widths of its two inputs.
        write<Def>(sg, concat<mx::width<Out>>(read<Def, "in1">(in), read<Def, "in2">(in)));
    } else if constexpr (c == Category::combine3) {
        write<Def>(sg, mx::Vec<3>{{read<Def, "in1">(in), read<Def, "in2">(in), read<Def, "in3">(in)}});
    } else if constexpr (c == Category::combine4) {
        write<Def>(sg,
                   mx::Vec<4>{{read<Def, "in1">(in), read<Def, "in2">(in), read<Def, "in3">(in), read<Def, "in4">(in)}});
    } else if constexpr (c == Category::extract) {
        const auto v = read<Def, "in">(in);
        const int k = read<Def, "index">(in);
        // The range test has to come before v[k], because a linked index can take a value that
        // update never saw. On a three-component input, index 2 reads the last component and index
        // 3 gives 0.
        write<Def>(sg, k >= 0 && k < mx::width<decltype(v)> ? v[k] : 0.0f);
    } else if constexpr (c == Category::separate2 || c == Category::separate3 || c == Category::separate4) {
        // The value goes out whole. write asserts the type it is given, so the input must have the
        // same value type as the output.
        write<Def>(sg, read<Def, "in">(in));
    } else if constexpr (c == Category::convert) {
        const auto v = read<Def, "in">(in);
        // A boolean becomes 0 or 1. An integer beyond 2^24 in magnitude may be rounded, as a float
        // cannot hold all of them exactly.
        write<Def>(sg, static_cast<float>(v));
    } else if constexpr (c == Category::dot) {
        write<Def>(sg, read<Def, "in">(in));
    } else {
        static_assert(mx::unhandled<Def>, "the channel family has no evaluation for this category");
    }
}

// extract names a channel the input lacks: the output is 0, and the
// network hears of it once.
template <class Def>
void update(Node* node, const ParamValue* params) {
    // Family registers update for every node it loads, so this test makes it empty for the others.
    // It also keeps the lookups of "index" and "in" from being compiled for nodes that may lack
    // those inputs.
    if constexpr (Def::category == Category::extract) {
        constexpr int k = mx::index<Def, "index">();
        constexpr int n = mx::widthOf<Def, "in">();
        const int index = params[k].INT;
        // A linked index gets its value only during evaluation, so the stored parameter says
        // nothing about it and is not judged here.
        if (!AiNodeIsLinked(node, "index") && (index < 0 || index >= n))
            AiMsgWarning("node '%s': extract index %d is outside 0 to %d: the output is 0", AiNodeGetName(node), index,
                         n - 1);
    }
}

template <class... Defs>
struct Family {
    static bool load(int index, NodeLibraryEntry* entry) {
        return qd::loadNodes<mx::info<Defs, evaluate<Defs>, update<Defs>>...>(index, entry);
    }
};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return mx::channelNodes<Family>::load(index, entry);
}
