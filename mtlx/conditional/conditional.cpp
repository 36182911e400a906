// The standard library's conditional and logic nodes: ifgreater,
// ifgreatereq, ifequal (choosing in1 or in2, or giving the comparison) and
// and, or, not. Only the chosen input is evaluated.
#include "frame/io.h"
#include "frame/library.h"
#include "mtlx/stdlib_nodes.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;

template <class Def, class Compare>
void choose(const qd::Inputs& in, ShaderGlobals* sg, Compare compare) {
    const bool pass = compare(read<Def, "value1">(in), read<Def, "value2">(in));
    if constexpr (mx::has<Def, "in1">()) {
        if (pass) write<Def>(sg, read<Def, "in1">(in));
        else write<Def>(sg, read<Def, "in2">(in));
    } else {
        write<Def>(sg, pass);
    }
}

template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    // A NaN compares false: ifgreater and ifequal then take in2.
    if constexpr (c == Category::ifgreater) {
        choose<Def>(in, sg, [](auto a, auto b) { return a > b; });
    } else if constexpr (c == Category::ifgreatereq) {
        choose<Def>(in, sg, [](auto a, auto b) { return a >= b; });
    } else if constexpr (c == Category::ifequal) {
        choose<Def>(in, sg, [](auto a, auto b) { return a == b; });
    } else if constexpr (c == Category::and_) {
        // in2 is read only when in1 leaves the answer open.
        write<Def>(sg, read<Def, "in1">(in) && read<Def, "in2">(in));
    } else if constexpr (c == Category::or_) {
        write<Def>(sg, read<Def, "in1">(in) || read<Def, "in2">(in));
    } else if constexpr (c == Category::not_) {
        write<Def>(sg, !read<Def, "in">(in));
    } else {
        static_assert(mx::unhandled<Def>, "the conditional family has no evaluation for this category");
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
    return mx::conditionalNodes<Family>::load(index, entry);
}
