// The standard library's procedural nodes that it does not define as
// nodegraphs: constant, the ramps ramplr and ramptb, the splits splitlr and
// splittb. valuel is at u = 0, valuer at u = 1; valuet at v = 0 and valueb
// at v = 1, as MaterialX's implementations (and the library's own ramp4
// nodegraph) place them, though the Standard Nodes document calls v = 1 the
// top.
#include "frame/io.h"
#include "frame/library.h"
#include "mtlx/stdlib_nodes.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;

// a (1 - t) + b t, per component.
template <class T>
T lerp(const T& a, const T& b, float t) {
    return mx::zip([t](float x, float y) { return x * (1.0f - t) + y * t; }, a, b);
}

float clamp01(float t) {
    return std::fmin(std::fmax(t, 0.0f), 1.0f);
}

template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    if constexpr (c == Category::constant) {
        write<Def>(sg, read<Def, "value">(in));
    } else if constexpr (c == Category::ramplr) {
        const float t = clamp01(read<Def, "texcoord">(in)[0]);
        write<Def>(sg, lerp(read<Def, "valuel">(in), read<Def, "valuer">(in), t));
    } else if constexpr (c == Category::ramptb) {
        const float t = clamp01(read<Def, "texcoord">(in)[1]);
        write<Def>(sg, lerp(read<Def, "valuet">(in), read<Def, "valueb">(in), t));
    } else if constexpr (c == Category::splitlr) {
        // Only the side the point is on is evaluated.
        if (read<Def, "texcoord">(in)[0] < read<Def, "center">(in)) write<Def>(sg, read<Def, "valuel">(in));
        else write<Def>(sg, read<Def, "valuer">(in));
    } else if constexpr (c == Category::splittb) {
        if (read<Def, "texcoord">(in)[1] < read<Def, "center">(in)) write<Def>(sg, read<Def, "valuet">(in));
        else write<Def>(sg, read<Def, "valueb">(in));
    } else {
        static_assert(mx::unhandled<Def>, "the procedural family has no evaluation for this category");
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
    return mx::proceduralNodes<Family>::load(index, entry);
}
