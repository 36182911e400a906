// The standard library's math nodes: arithmetic, trigonometry, vector and
// matrix operations, for every type signature of their nodedefs.
#include "frame/io.h"
#include "frame/library.h"
#include "kernels.h"
#include "mtlx/stdlib_nodes.h"

namespace {

using mx::Category;
using mx::read;
using mx::write;
namespace k = mx::math;

// in1 and in2 keep the types of the nodedef, and mx::each picks the path from the type of in1: an
// int32_t goes straight to op, which then needs an integer overload as Add and Subtract have, a
// matrix goes entry by entry, and floats and vectors go through zip, where a float in2 meets every
// component.
template <class Def, class Op>
void binary(const qd::Inputs& in, ShaderGlobals* sg, Op op) {
    write<Def>(sg, mx::each(op, read<Def, "in1">(in), read<Def, "in2">(in)));
}

// f must take and return a float, because mx::map applies it to a float or to each component of a
// Vec; integer outputs therefore take their own branches in evaluate.
template <class Def, class F>
void unary(const qd::Inputs& in, ShaderGlobals* sg, F f) {
    write<Def>(sg, mx::map(f, read<Def, "in">(in)));
}

// Instantiated once per nodedef. Branches of other categories are discarded at compile time, so a
// branch may read inputs by names that only its own nodedefs have.
template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    using Out = mx::Out<Def>;
    if constexpr (c == Category::add) {
        binary<Def>(in, sg, k::Add{});
    } else if constexpr (c == Category::subtract) {
        binary<Def>(in, sg, k::Subtract{});
    } else if constexpr (c == Category::multiply) {
        // A matrix product, not entry by entry as add and subtract are: with row vectors, in1 acts
        // first and in2 second.
        if constexpr (mx::isMatrix<Out>) write<Def>(sg, mx::multiply(read<Def, "in1">(in), read<Def, "in2">(in)));
        else binary<Def>(in, sg, k::Multiply{});
    } else if constexpr (c == Category::divide) {
        // in1 times the inverse of in2, in that order, since matrix products do not commute. A
        // singular in2 yields infinities or NaNs.
        if constexpr (mx::isMatrix<Out>)
            write<Def>(sg, mx::multiply(read<Def, "in1">(in), mx::inverse(read<Def, "in2">(in))));
        else binary<Def>(in, sg, k::Divide{});
    } else if constexpr (c == Category::modulo) {
        // The result takes the sign of in2: -1 modulo 3 is -1 - 3 * floor(-1/3) = 2, where
        // std::fmod would give -1.
        binary<Def>(in, sg, k::Modulo{});
    } else if constexpr (c == Category::power) {
        binary<Def>(in, sg, k::Power{});
    } else if constexpr (c == Category::min) {
        binary<Def>(in, sg, k::Min{});
    } else if constexpr (c == Category::max) {
        binary<Def>(in, sg, k::Max{});
    } else if constexpr (c == Category::invert) {
        // in stays on the left although it is the value subtracted, so that amount may be a single
        // float for a wider in; 0.25 with amount 1 gives 0.75.
        write<Def>(sg, mx::each(k::Invert{}, read<Def, "in">(in), read<Def, "amount">(in)));
    } else if constexpr (c == Category::atan2) {
        // iny comes first, as std::atan2 expects: iny 1 and inx 0 give a quarter turn, in radians.
        write<Def>(sg, mx::each(k::Atan2{}, read<Def, "iny">(in), read<Def, "inx">(in)));
    } else if constexpr (c == Category::clamp) {
        // low and high may be floats for a vector in. The upper bound is applied last, so with low
        // 0.8 and high 0.2 the result is 0.2 whatever in is.
        write<Def>(sg, mx::zip(k::Clamp{}, read<Def, "in">(in), read<Def, "low">(in), read<Def, "high">(in)));
    } else if constexpr (c == Category::floor) {
        // The output type tells the two variants apart: the integer one saturates, while the float
        // one keeps values past the integer range, such as 1e20.
        if constexpr (std::is_same_v<Out, int32_t>) write<Def>(sg, k::floorToInteger(read<Def, "in">(in)));
        else unary<Def>(in, sg, [](float x) { return std::floor(x); });
    } else if constexpr (c == Category::ceil) {
        if constexpr (std::is_same_v<Out, int32_t>) write<Def>(sg, k::ceilToInteger(read<Def, "in">(in)));
        else unary<Def>(in, sg, [](float x) { return std::ceil(x); });
    } else if constexpr (c == Category::round) {
        // k::round is a single function and can be passed by name; the overloaded std functions
        // need a lambda to select their float version.
        if constexpr (std::is_same_v<Out, int32_t>) write<Def>(sg, k::roundToInteger(read<Def, "in">(in)));
        else unary<Def>(in, sg, k::round);
    } else if constexpr (c == Category::fract) {
        unary<Def>(in, sg, k::fract);
    } else if constexpr (c == Category::absval) {
        unary<Def>(in, sg, [](float x) { return std::fabs(x); });
    } else if constexpr (c == Category::sign) {
        unary<Def>(in, sg, k::sign);
    } else if constexpr (c == Category::sin) {
        unary<Def>(in, sg, [](float x) { return std::sin(x); });
    } else if constexpr (c == Category::cos) {
        unary<Def>(in, sg, [](float x) { return std::cos(x); });
    } else if constexpr (c == Category::tan) {
        unary<Def>(in, sg, [](float x) { return std::tan(x); });
    } else if constexpr (c == Category::asin) {
        // Outside [-1, 1] asin and acos give NaN; the input is not clamped.
        unary<Def>(in, sg, [](float x) { return std::asin(x); });
    } else if constexpr (c == Category::acos) {
        unary<Def>(in, sg, [](float x) { return std::acos(x); });
    } else if constexpr (c == Category::sqrt) {
        unary<Def>(in, sg, [](float x) { return std::sqrt(x); });
    } else if constexpr (c == Category::ln) {
        // Zero gives minus infinity and a negative input NaN.
        unary<Def>(in, sg, [](float x) { return std::log(x); });
    } else if constexpr (c == Category::exp) {
        unary<Def>(in, sg, [](float x) { return std::exp(x); });
    } else if constexpr (c == Category::normalize) {
        write<Def>(sg, mx::normalize(read<Def, "in">(in)));
    } else if constexpr (c == Category::magnitude) {
        write<Def>(sg, mx::length(read<Def, "in">(in)));
    } else if constexpr (c == Category::dotproduct) {
        write<Def>(sg, mx::dot(read<Def, "in1">(in), read<Def, "in2">(in)));
    } else if constexpr (c == Category::crossproduct) {
        write<Def>(sg, mx::cross(read<Def, "in1">(in), read<Def, "in2">(in)));
    } else if constexpr (c == Category::transformmatrix) {
        // The overload follows the types of in and mat: a vector one component shorter than the
        // matrix is extended by 1 and so is translated, one of equal size is multiplied as it is.
        write<Def>(sg, k::transform(read<Def, "in">(in), read<Def, "mat">(in)));
    } else if constexpr (c == Category::transpose) {
        write<Def>(sg, mx::transpose(read<Def, "in">(in)));
    } else if constexpr (c == Category::determinant) {
        write<Def>(sg, mx::determinant(read<Def, "in">(in)));
    } else if constexpr (c == Category::invertmatrix) {
        write<Def>(sg, mx::inverse(read<Def, "in">(in)));
    } else if constexpr (c == Category::rotate2d) {
        write<Def>(sg, k::rotate2d(read<Def, "in">(in), read<Def, "amount">(in)));
    } else if constexpr (c == Category::rotate3d) {
        write<Def>(sg, k::rotate3d(read<Def, "in">(in), read<Def, "amount">(in), read<Def, "axis">(in)));
    } else if constexpr (c == Category::creatematrix) {
        // The presence of in4 separates the 4 x 4 signatures from the 3 x 3 one; rows then chooses
        // by whether the four inputs have three or four components.
        if constexpr (mx::has<Def, "in4">())
            write<Def>(sg, k::rows(read<Def, "in1">(in), read<Def, "in2">(in), read<Def, "in3">(in), read<Def, "in4">(in)));
        else write<Def>(sg, k::rows(read<Def, "in1">(in), read<Def, "in2">(in), read<Def, "in3">(in)));
    } else {
        // A nodedef whose category lacks a branch above stops the build here.
        static_assert(mx::unhandled<Def>, "the math family has no evaluation for this category");
    }
}

// mx::mathNodes takes this template and supplies the nodedefs, each of which is paired with its
// own instance of evaluate.
template <class... Defs>
struct Family {
    static bool load(int index, NodeLibraryEntry* entry) {
        return qd::loadNodes<mx::info<Defs, evaluate<Defs>>...>(index, entry);
    }
};

}  // namespace

QD_PLUGIN_EXPORT bool NodeLoader(int index, NodeLibraryEntry* entry) {
    return mx::mathNodes<Family>::load(index, entry);
}
