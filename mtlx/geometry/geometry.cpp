// The standard library's geometric nodes that it does not define as
// nodegraphs: position, normal, tangent and bitangent in a space, texcoord,
// geomcolor and geompropvalue (from the object's user data), transforms of
// points, vectors and normals between spaces, normalmap and heighttonormal.
//
// Our surfaces carry one set of texture coordinates and tangents: every
// index reads it (a node set to another index says so once). geomcolor
// reads the user attribute "color" ("color<index>" past 0), as MaterialX's
// own implementation reads the attribute of that name.
#include <cstdio>

#include "convert.h"

#include "frame/io.h"
#include "frame/library.h"
#include "kernels.h"
#include "mtlx/stdlib_nodes.h"
#include "nodeapi/links.h"

namespace {

using mx::Category;
using mx::read;
using mx::Space;
using mx::write;
namespace k = mx::geometry;

// User attribute `name` as a value of type T (an int truncated, a bool
// non-zero); false when the object has no attribute of that many numbers.
template <class T>
bool attribute(const char* name, const ShaderGlobals* sg, T& out) {
    float v[4];
    if (!AiUserGetFloatsFunc(name, sg, v, mx::width<T>)) return false;
    if constexpr (std::is_same_v<T, float>) out = v[0];
    else if constexpr (std::is_same_v<T, int32_t>) out = qd::truncToInt(v[0]);
    else if constexpr (std::is_same_v<T, bool>) out = v[0] != 0.0f;
    else
        for (int k = 0; k < mx::width<T>; ++k) out[k] = v[k];
    return true;
}

// geomcolor's attribute name for a set.
const char* colorAttribute(int index, char (&buffer)[24]) {
    if (index == 0) return "color";
    std::snprintf(buffer, sizeof buffer, "color%d", index);
    return buffer;
}

// The shading point moved by (du, dv) in texture space, along the surface.
ShaderGlobals shifted(const ShaderGlobals& sg, float du, float dv) {
    ShaderGlobals s = sg;
    s.u += du;
    s.v += dv;
    const mx::Vec<3> d = mx::vec(sg.dPdu) * du + mx::vec(sg.dPdv) * dv;
    s.P = mx::vec3(mx::vec(sg.P) + d);
    s.Po = mx::vec3(mx::vec(sg.Po) + mx::vectorToObject(sg, d));
    return s;
}

// heighttonormal differentiates its height across the pixel: the height and
// the texture coordinate evaluated one pixel step away along x and along y
// (the footprint the camera ray gives), or, where there is no footprint
// (probe rays, qdshade without one), one step of 1/1024 along u and along v.
template <class Def>
mx::Vec<3> heightToNormal(Node* node, ShaderGlobals* sg, const qd::Inputs& in) {
    constexpr int kIn = mx::index<Def, "in">(), kTexcoord = mx::index<Def, "texcoord">();
    float dux = sg->dudx, dvx = sg->dvdx, duy = sg->dudy, dvy = sg->dvdy;
    if (dux == 0.0f && dvx == 0.0f && duy == 0.0f && dvy == 0.0f) {
        dux = dvy = 1.0f / 1024.0f;
    }
    ShaderGlobals sx = shifted(*sg, dux, dvx), sy = shifted(*sg, duy, dvy);
    sx.host = sy.host = sg->host;
    auto texcoordAt = [&](ShaderGlobals* at) {
        if (in.isLinked(kTexcoord)) return mx::vec(AiShaderEvalParamFuncVec2(at, node, kTexcoord));
        if (in.isSet(kTexcoord)) return mx::vec(in.vec2(kTexcoord));
        return mx::texcoord(*at);
    };
    k::HeightSamples s;
    s.h = in.flt(kIn);
    s.t = texcoordAt(sg);
    if (in.isLinked(kIn)) {
        s.hx = AiShaderEvalParamFuncFlt(&sx, node, kIn);
        s.hy = AiShaderEvalParamFuncFlt(&sy, node, kIn);
    } else {
        s.hx = s.hy = s.h;
    }
    s.tx = texcoordAt(&sx);
    s.ty = texcoordAt(&sy);
    return k::heightToNormal(s, read<Def, "scale">(in));
}

template <class Def>
void evaluate(Node* node, ShaderGlobals* sg) {
    const qd::Inputs in(node, sg);
    constexpr Category c = Def::category;
    using Out = mx::Out<Def>;
    if constexpr (c == Category::position) {
        write<Def>(sg, mx::position(*sg, mx::spaceOf(read<Def, "space">(in))));
    } else if constexpr (c == Category::normal) {
        write<Def>(sg, mx::normal(*sg, mx::spaceOf(read<Def, "space">(in))));
    } else if constexpr (c == Category::tangent) {
        write<Def>(sg, mx::tangent(*sg, mx::spaceOf(read<Def, "space">(in))));
    } else if constexpr (c == Category::bitangent) {
        write<Def>(sg, mx::bitangent(*sg, mx::spaceOf(read<Def, "space">(in))));
    } else if constexpr (c == Category::texcoord) {
        const mx::Vec<2> uv = mx::texcoord(*sg);
        if constexpr (mx::width<Out> == 2) write<Def>(sg, uv);
        else write<Def>(sg, mx::Vec<3>{{uv[0], uv[1], 0.0f}});
    } else if constexpr (c == Category::geomcolor) {
        char buffer[24];
        Out value{};
        attribute(colorAttribute(read<Def, "index">(in), buffer), sg, value);
        write<Def>(sg, value);
    } else if constexpr (c == Category::geompropvalue) {
        // The default is read only where the object lacks the attribute.
        Out value{};
        if (attribute(read<Def, "geomprop">(in), sg, value)) write<Def>(sg, value);
        else write<Def>(sg, read<Def, "default">(in));
    } else if constexpr (c == Category::transformpoint || c == Category::transformvector ||
                         c == Category::transformnormal) {
        constexpr k::Kind kind = c == Category::transformpoint    ? k::Kind::Point
                                 : c == Category::transformvector ? k::Kind::Vector
                                                                  : k::Kind::Normal;
        Space from, to;
        k::spaceNamed(read<Def, "fromspace">(in), from);
        k::spaceNamed(read<Def, "tospace">(in), to);
        write<Def>(sg, k::transform(*sg, read<Def, "in">(in), from, to, kind));
    } else if constexpr (c == Category::normalmap) {
        const auto scale = read<Def, "scale">(in);
        mx::Vec<2> s;
        if constexpr (std::is_same_v<decltype(scale), const float>) s = {{scale, scale}};
        else s = scale;
        write<Def>(sg, k::normalmap(read<Def, "in">(in), s, read<Def, "normal">(in), read<Def, "tangent">(in),
                                    read<Def, "bitangent">(in)));
    } else if constexpr (c == Category::heighttonormal) {
        write<Def>(sg, heightToNormal<Def>(node, sg, in));
    } else {
        static_assert(mx::unhandled<Def>, "the geometry family has no evaluation for this category");
    }
}

// What Update says once: an index past the one set of coordinates our
// surfaces carry, a space no transform knows.
template <class Def>
void update(Node* node, const ParamValue* params) {
    constexpr Category c = Def::category;
    if constexpr (mx::has<Def, "index">() && c != Category::geomcolor) {
        const int index = params[mx::index<Def, "index">()].INT;
        if (index != 0)
            AiMsgWarning("node '%s': surfaces carry one set of texture coordinates and tangents; index %d reads it",
                         AiNodeGetName(node), index);
    }
    if constexpr (mx::has<Def, "fromspace">()) {
        Space s;
        for (const char* name : {params[mx::index<Def, "fromspace">()].STR, params[mx::index<Def, "tospace">()].STR})
            if (!k::spaceNamed(name, s))
                AiMsgWarning("node '%s': space '%s' is none of model, object, world: it is taken as world",
                             AiNodeGetName(node), name);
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
    return mx::geometryNodes<Family>::load(index, entry);
}
