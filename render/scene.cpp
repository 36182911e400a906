#include "scene.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "accel.h"
#include "film.h"
#include "host/vecmath.h"
#include "nodeapi/trace.h"
#include "shade.h"

namespace qdhost {

// ---------------------------------------------------------------------------
// Matrices

Matrix identityMatrix() {
    Matrix m{};
    for (int k = 0; k < 4; ++k) m.m[k][k] = 1.0f;
    return m;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

bool invert(const Matrix& m, Matrix& inverse) {
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            if (!std::isfinite(m.m[i][j])) return false;
            a[i][j] = m.m[i][j];
            a[i][j + 4] = i == j ? 1.0 : 0.0;
        }
    double scale = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) scale = std::max(scale, std::fabs(a[i][j]));
    if (scale == 0.0) return false;
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (std::fabs(a[p][c]) <= 1e-9 * scale) return false;
        if (p != c)
            for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
        const double inv = 1.0 / a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) inverse.m[i][j] = static_cast<float>(a[i][j + 4]);
    return true;
}

Vec3 transformPoint(const Vec3& p, const Matrix& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

Vec3 transformVector(const Vec3& v, const Matrix& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

Vec3 transformNormal(const Vec3& n, const Matrix& toObject) {
    // Row-vector convention: n_world = n_object * transpose(toObject).
    const auto& m = toObject.m;
    return {n.x * m[0][0] + n.y * m[0][1] + n.z * m[0][2],
            n.x * m[1][0] + n.y * m[1][1] + n.z * m[1][2],
            n.x * m[2][0] + n.y * m[2][1] + n.z * m[2][2]};
}

// ---------------------------------------------------------------------------
// Scene

Scene::Scene(const Registry& registry) : network(registry) {}
Scene::~Scene() = default;

int Scene::traceSetIndex(const char* name) const {
    for (size_t k = 0; k < traceSetNames.size(); ++k)
        if (traceSetNames[k] == name) return static_cast<int>(k);
    return -1;
}

bool Scene::visible(const TraceSetState& state, int object) const {
    if (!state.active) return true;
    const auto& sets = objects[object].traceSets;
    const bool member = state.set >= 0 && std::binary_search(sets.begin(), sets.end(), state.set);
    return state.inclusive ? member : !member;
}

bool Scene::probe(const TraceRay& ray, const TraceSetState& traceSet, ShaderGlobals& hit,
                  const UserData*& user) const {
    const float tfar = ray.maxdist >= 3.0e38 ? INFINITY : static_cast<float>(ray.maxdist);
    Hit h;
    if (!accel().intersect(ray.origin, ray.dir, 0.0f, tfar, &traceSet, h)) return false;
    fillShaderGlobals(*this, h, ray.origin, ray.dir, hit, false);
    user = &objects[h.object].user;
    return true;
}

void Scene::commit() {
    accel_ = std::make_unique<Accel>(*this);
}

// ---------------------------------------------------------------------------
// Loading

namespace {

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

// Reads the keys of one JSON object, each once, and rejects unknown keys.
class Keys {
public:
    Keys(const Json& j, std::string where) : j_(j), where_(std::move(where)) {
        if (!j.is_object()) throw InputError(where_ + ": expects an object");
    }
    // Rejects every key that was never asked for.
    void done(std::initializer_list<const char*> known) const {
        for (const auto& [key, value] : j_.items()) {
            (void)value;
            bool ok = false;
            for (const char* k : known) ok = ok || key == k;
            if (!ok) throw InputError(where_ + ": unknown key " + quote(key));
        }
    }
    bool has(const char* key) const { return j_.contains(key); }
    const Json& operator[](const char* key) const { return j_[key]; }
    std::string at(const char* key) const { return where_ + ", key " + quote(key); }
    const std::string& where() const { return where_; }

    float number(const char* key, float fallback) const {
        if (!has(key)) return fallback;
        const float f = expectFloat(j_[key], at(key));
        if (!std::isfinite(f)) throw InputError(at(key) + ": expects a finite number");
        return f;
    }
    int integer(const char* key, int fallback, int lo, int hi) const {
        if (!has(key)) return fallback;
        const int v = expectInt(j_[key], at(key));
        if (v < lo || v > hi)
            throw InputError(at(key) + ": expects an integer from " + std::to_string(lo) + " to " +
                             std::to_string(hi));
        return v;
    }
    Vec3 triple(const char* key, Vec3 fallback) const {
        if (!has(key)) return fallback;
        const Vec3 v = expectTriple(j_[key], at(key));
        if (!finite(v)) throw InputError(at(key) + ": expects finite numbers");
        return v;
    }
    RGB color(const char* key, RGB fallback) const {
        const Vec3 v = triple(key, {fallback.r, fallback.g, fallback.b});
        return {v.x, v.y, v.z};
    }
    std::string string(const char* key, const std::string& fallback) const {
        if (!has(key)) return fallback;
        if (!j_[key].is_string()) throw InputError(at(key) + ": expects a string");
        return j_[key].get<std::string>();
    }
    bool boolean(const char* key, bool fallback) const {
        if (!has(key)) return fallback;
        if (!j_[key].is_boolean()) throw InputError(at(key) + ": expects true or false");
        return j_[key].get<bool>();
    }

private:
    const Json& j_;
    std::string where_;
};

void loadOptions(const Json& j, RenderOptions& o, const std::string& where) {
    Keys k(j, where);
    k.done({"resolution", "samples", "threads", "output", "channels", "filter", "filterWidth", "transparent",
            "cryptomatte", "cryptomatteDepth", "colorConfig", "display", "view", "bitDepth"});
    if (k.has("resolution")) {
        const Json& r = k["resolution"];
        if (!r.is_array() || r.size() != 2)
            throw InputError(k.at("resolution") + ": expects [width, height]");
        o.width = expectInt(r[0], k.at("resolution"));
        o.height = expectInt(r[1], k.at("resolution"));
        if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384)
            throw InputError(k.at("resolution") + ": width and height must be from 1 to 16384");
    }
    o.samples = k.integer("samples", o.samples, 1, 64);
    o.threads = k.integer("threads", o.threads, 0, 255);
    o.output = k.string("output", o.output);
    if (o.output.empty()) throw InputError(k.at("output") + ": expects a file name");
    if (k.has("channels")) {
        const Json& c = k["channels"];
        if (!c.is_array()) throw InputError(k.at("channels") + ": expects an array of names");
        for (const Json& n : c) {
            if (!n.is_string() || n.get<std::string>().empty() || n.get<std::string>().size() > 63)
                throw InputError(k.at("channels") + ": expects names of 1 to 63 characters");
            o.channels.push_back(n.get<std::string>());
        }
    }
    if (k.has("filter") && !(k["filter"].is_string() && pixelFilterFromName(k["filter"].get<std::string>(), o.filter)))
        throw InputError(k.at("filter") + ": expects \"box\", \"triangle\", \"gaussian\" or \"blackman-harris\"");
    o.filterWidth = k.number("filterWidth", defaultFilterWidth(o.filter));
    if (!(o.filterWidth > 0.0f && o.filterWidth <= 16.0f))
        throw InputError(k.at("filterWidth") + ": expects a width in pixels above 0, at most 16");
    o.transparent = k.boolean("transparent", o.transparent);
    if (k.has("cryptomatte")) {
        const Json& c = k["cryptomatte"];
        if (!c.is_array()) throw InputError(k.at("cryptomatte") + ": expects an array of \"object\" and \"shader\"");
        for (const Json& n : c) {
            const std::string kind = n.is_string() ? n.get<std::string>() : "";
            if (kind != "object" && kind != "shader")
                throw InputError(k.at("cryptomatte") + ": expects an array of \"object\" and \"shader\"");
            if (std::find(o.cryptomatte.begin(), o.cryptomatte.end(), kind) != o.cryptomatte.end())
                throw InputError(k.at("cryptomatte") + ": '" + kind + "' is named twice");
            o.cryptomatte.push_back(kind);
        }
    }
    o.cryptomatteDepth = k.integer("cryptomatteDepth", o.cryptomatteDepth, 1, 16);
    o.encoding.colorConfig = k.string("colorConfig", o.encoding.colorConfig);
    o.encoding.display = k.string("display", o.encoding.display);
    o.encoding.view = k.string("view", o.encoding.view);
    if (k.has("bitDepth")) {
        const Json& b = k["bitDepth"];
        if (b == "float") o.encoding.bitDepth = 32;
        else if (b.is_number_integer() && (b == 8 || b == 16)) o.encoding.bitDepth = b.get<int>();
        else throw InputError(k.at("bitDepth") + ": expects 8, 16 or \"float\"");
    }
}

void loadCamera(const Json& j, Camera& c, const std::string& where) {
    Keys k(j, where);
    k.done({"position", "lookAt", "up", "fov"});
    c.position = k.triple("position", c.position);
    c.lookAt = k.triple("lookAt", c.lookAt);
    c.up = k.triple("up", c.up);
    c.fov = k.number("fov", c.fov);
    if (!(c.fov > 0.0f && c.fov < 180.0f)) throw InputError(k.at("fov") + ": expects degrees between 0 and 180");
    const Vec3 f = c.lookAt - c.position;
    if (!(length(f) > 0.0f)) throw InputError(where + ": position and lookAt are the same point");
    if (!(length(cross(f, c.up)) > 1e-6f * length(f) * length(c.up)))
        throw InputError(k.at("up") + ": must not be parallel to the view direction");
}

Light loadLight(const Json& j, const std::string& where) {
    Keys k(j, where);
    Light l;
    const std::string type = k.string("type", "");
    if (type == "point") {
        k.done({"type", "color", "intensity", "position"});
        l.type = Light::Type::Point;
        l.position = k.triple("position", l.position);
    } else if (type == "distant") {
        k.done({"type", "color", "intensity", "direction"});
        l.type = Light::Type::Distant;
        l.direction = k.triple("direction", l.direction);
        if (!(length(l.direction) > 0.0f)) throw InputError(k.at("direction") + ": expects a non-zero vector");
        l.direction = normalize(l.direction);
    } else {
        throw InputError(k.at("type") + ": expects \"point\" or \"distant\"");
    }
    l.color = k.color("color", l.color);
    l.intensity = k.number("intensity", l.intensity);
    return l;
}

Matrix loadTransform(const Json& j, const std::string& where) {
    Matrix m = identityMatrix();
    if (j.is_array()) {
        m = expectMatrix(j, where);
    } else if (j.is_object()) {
        // Scale, then rotate about x, y, z (degrees), then translate.
        Keys k(j, where);
        k.done({"translate", "rotate", "scale"});
        Vec3 s{1.0f, 1.0f, 1.0f};
        if (k.has("scale") && k["scale"].is_number()) {
            const float f = k.number("scale", 1.0f);
            s = {f, f, f};
        } else {
            s = k.triple("scale", s);
        }
        const Vec3 r = k.triple("rotate", {0.0f, 0.0f, 0.0f});
        const Vec3 t = k.triple("translate", {0.0f, 0.0f, 0.0f});
        Matrix sm = identityMatrix();
        sm.m[0][0] = s.x;
        sm.m[1][1] = s.y;
        sm.m[2][2] = s.z;
        m = sm;
        const float deg = 3.14159265358979f / 180.0f;
        const float angles[3] = {r.x * deg, r.y * deg, r.z * deg};
        for (int axis = 0; axis < 3; ++axis) {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            Matrix rm = identityMatrix();
            const float c = std::cos(angles[axis]), sn = std::sin(angles[axis]);
            rm.m[a][a] = c;
            rm.m[a][b] = sn;
            rm.m[b][a] = -sn;
            rm.m[b][b] = c;
            m = multiply(m, rm);
        }
        m.m[3][0] = t.x;
        m.m[3][1] = t.y;
        m.m[3][2] = t.z;
    } else {
        throw InputError(where + ": expects four rows of four numbers or {\"translate\", \"rotate\", \"scale\"}");
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m.m[r][c])) throw InputError(where + ": not a finite matrix");
    if (m.m[0][3] != 0.0f || m.m[1][3] != 0.0f || m.m[2][3] != 0.0f || m.m[3][3] != 1.0f)
        throw InputError(where + ": the last column must be (0, 0, 0, 1)");
    return m;
}

void addTriangle(Mesh& m, uint32_t a, uint32_t b, uint32_t c, Vec3 n, Vec2 ua, Vec2 ub, Vec2 uc) {
    m.indices.insert(m.indices.end(), {a, b, c});
    m.normals.insert(m.normals.end(), {n, n, n});
    m.uvs.insert(m.uvs.end(), {ua, ub, uc});
}

// A square of side `size` in the y = 0 plane, facing +y.
Mesh planeMesh(float size) {
    Mesh m;
    const float h = size * 0.5f;
    m.positions = {{-h, 0.0f, h}, {h, 0.0f, h}, {h, 0.0f, -h}, {-h, 0.0f, -h}};
    const Vec3 up{0.0f, 1.0f, 0.0f};
    addTriangle(m, 0, 1, 2, up, {0, 0}, {1, 0}, {1, 1});
    addTriangle(m, 0, 2, 3, up, {0, 0}, {1, 1}, {0, 1});
    return m;
}

// A box of the given extents centred on the origin, flat faces.
Mesh boxMesh(Vec3 size) {
    Mesh m;
    const Vec3 h = size * 0.5f;
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign = -1; sign <= 1; sign += 2) {
            float n[3] = {0, 0, 0};
            n[axis] = static_cast<float>(sign);
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            const uint32_t base = static_cast<uint32_t>(m.positions.size());
            const float hh[3] = {h.x, h.y, h.z};
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners) {
                float p[3];
                p[axis] = n[axis] * hh[axis];
                // Keep the winding counter-clockwise seen from outside.
                p[a] = c[0] * hh[a];
                p[b] = c[1] * hh[b] * static_cast<float>(sign);
                m.positions.push_back({p[0], p[1], p[2]});
            }
            const Vec3 nv{n[0], n[1], n[2]};
            addTriangle(m, base, base + 1, base + 2, nv, {0, 0}, {1, 0}, {1, 1});
            addTriangle(m, base, base + 2, base + 3, nv, {0, 0}, {1, 1}, {0, 1});
        }
    }
    return m;
}

struct ObjData {
    std::vector<Vec3> positions;
    std::vector<uint32_t> indices;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
};

ObjData readObj(const std::string& path, const std::string& where) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!std::filesystem::is_regular_file(path))
        throw InputError(where + ": cannot read the mesh file " + quote(path));
    if (!reader.ParseFromFile(path, config)) {
        std::string e = reader.Error();
        while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
        throw InputError(where + ": mesh file " + quote(path) + ": " + (e.empty() ? "cannot parse" : e));
    }
    const auto& attrib = reader.GetAttrib();
    ObjData d;
    const size_t nv = attrib.vertices.size() / 3;
    for (size_t k = 0; k < nv; ++k)
        d.positions.push_back({attrib.vertices[3 * k], attrib.vertices[3 * k + 1], attrib.vertices[3 * k + 2]});
    for (const Vec3& p : d.positions)
        if (!finite(p)) throw InputError(where + ": mesh file " + quote(path) + ": a vertex is not finite");
    bool allNormals = true, allUVs = true;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    for (const auto& shape : reader.GetShapes()) {
        for (const tinyobj::index_t& i : shape.mesh.indices) {
            if (i.vertex_index < 0 || static_cast<size_t>(i.vertex_index) >= nv)
                throw InputError(where + ": mesh file " + quote(path) + ": a face refers to a missing vertex");
            d.indices.push_back(static_cast<uint32_t>(i.vertex_index));
            const size_t ni = static_cast<size_t>(i.normal_index), ti = static_cast<size_t>(i.texcoord_index);
            if (i.normal_index >= 0 && 3 * ni + 2 < attrib.normals.size())
                normals.push_back({attrib.normals[3 * ni], attrib.normals[3 * ni + 1], attrib.normals[3 * ni + 2]});
            else
                allNormals = false;
            if (i.texcoord_index >= 0 && 2 * ti + 1 < attrib.texcoords.size())
                uvs.push_back({attrib.texcoords[2 * ti], attrib.texcoords[2 * ti + 1]});
            else
                allUVs = false;
        }
    }
    if (d.indices.empty() || d.indices.size() % 3 != 0)
        throw InputError(where + ": mesh file " + quote(path) + ": no triangles");
    if (allNormals) {
        for (Vec3& n : normals) n = normalize(n);
        d.normals = std::move(normals);
    } else {
        // Smooth vertex normals, weighted by triangle area.
        std::vector<Vec3> acc(nv, Vec3{0, 0, 0});
        for (size_t t = 0; t < d.indices.size(); t += 3) {
            const Vec3& a = d.positions[d.indices[t]];
            const Vec3 n = cross(d.positions[d.indices[t + 1]] - a, d.positions[d.indices[t + 2]] - a);
            for (int c = 0; c < 3; ++c) acc[d.indices[t + c]] = acc[d.indices[t + c]] + n;
        }
        for (uint32_t i : d.indices) d.normals.push_back(normalize(acc[i]));
    }
    if (allUVs) d.uvs = std::move(uvs);
    return d;
}

SceneObject loadObject(const Json& j, Scene& scene, const std::string& where,
                       const std::filesystem::path& folder) {
    Keys k(j, where);
    SceneObject o;
    o.name = k.string("name", "");
    if (o.name.empty()) throw InputError(where + ": needs a \"name\" string");
    const std::string at = where.substr(0, where.rfind(':')) + ": object " + quote(o.name);
    Keys ok(j, at);
    const std::string type = ok.string("type", "");
    std::vector<const char*> known = {"name", "type", "transform", "shader", "traceSets", "user", "flipNormals"};
    if (type == "sphere") {
        o.kind = SceneObject::Kind::Sphere;
        known.push_back("radius");
        o.radius = ok.number("radius", 1.0f);
        if (!(o.radius > 0.0f)) throw InputError(ok.at("radius") + ": expects a positive number");
    } else if (type == "plane") {
        o.kind = SceneObject::Kind::Plane;
        known.push_back("size");
        const float size = ok.number("size", 10.0f);
        if (!(size > 0.0f)) throw InputError(ok.at("size") + ": expects a positive number");
        o.mesh = planeMesh(size);
    } else if (type == "box") {
        o.kind = SceneObject::Kind::Box;
        known.push_back("size");
        const Vec3 size = ok.triple("size", {1.0f, 1.0f, 1.0f});
        if (!(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f))
            throw InputError(ok.at("size") + ": expects positive extents");
        o.mesh = boxMesh(size);
    } else if (type == "mesh") {
        o.kind = SceneObject::Kind::Mesh;
        known.push_back("file");
        known.push_back("rest");
        const std::string file = ok.string("file", "");
        if (file.empty()) throw InputError(ok.at("file") + ": needs the OBJ file name");
        ObjData d = readObj((folder / file).string(), ok.at("file"));
        o.mesh.positions = std::move(d.positions);
        o.mesh.indices = std::move(d.indices);
        o.mesh.normals = std::move(d.normals);
        o.mesh.uvs = std::move(d.uvs);
        if (ok.has("rest")) {
            ObjData r = readObj((folder / ok.string("rest", "")).string(), ok.at("rest"));
            if (r.positions.size() != o.mesh.positions.size())
                throw InputError(ok.at("rest") + ": has " + std::to_string(r.positions.size()) +
                                 " vertices, the mesh " + std::to_string(o.mesh.positions.size()));
            o.mesh.rest = std::move(r.positions);
        } else {
            o.mesh.rest = o.mesh.positions;
        }
        o.hasRest = true;
    } else {
        throw InputError(ok.at("type") + ": expects \"sphere\", \"plane\", \"box\" or \"mesh\"");
    }
    for (const auto& item : j.items()) {
        const std::string key = item.key();
        if (std::find_if(known.begin(), known.end(), [&](const char* s) { return key == s; }) == known.end())
            throw InputError(at + ": unknown key " + quote(key));
    }
    o.toWorld = ok.has("transform") ? loadTransform(ok["transform"], ok.at("transform")) : identityMatrix();
    if (!invert(o.toWorld, o.toObject)) throw InputError(ok.at("transform") + ": the matrix is singular");
    o.flipNormals = ok.boolean("flipNormals", false);
    if (ok.has("shader")) {
        const std::string s = ok.string("shader", "");
        o.shader = scene.network.find(s);
        if (!o.shader) throw InputError(ok.at("shader") + ": unknown node " + quote(s));
    }
    if (ok.has("traceSets")) {
        const Json& sets = ok["traceSets"];
        if (!sets.is_array()) throw InputError(ok.at("traceSets") + ": expects an array of names");
        for (const Json& s : sets) {
            if (!s.is_string() || s.get<std::string>().empty())
                throw InputError(ok.at("traceSets") + ": expects an array of names");
            const std::string name = s.get<std::string>();
            int index = scene.traceSetIndex(name.c_str());
            if (index < 0) {
                index = static_cast<int>(scene.traceSetNames.size());
                scene.traceSetNames.push_back(name);
            }
            o.traceSets.push_back(index);
        }
        std::sort(o.traceSets.begin(), o.traceSets.end());
        o.traceSets.erase(std::unique(o.traceSets.begin(), o.traceSets.end()), o.traceSets.end());
    }
    if (ok.has("user")) {
        const Json& u = ok["user"];
        if (!u.is_object()) throw InputError(ok.at("user") + ": expects an object");
        for (const auto& [name, value] : u.items()) {
            const std::string w = ok.at("user") + ", attribute " + quote(name);
            UserAttribute a;
            a.name = name;
            if (value.is_array()) {
                a.isPoint = true;
                a.point = expectTriple(value, w);
            } else {
                a.value = expectFloat(value, w);
            }
            o.user.attributes.push_back(a);
        }
    }
    return o;
}

}  // namespace

std::unique_ptr<Scene> loadScene(const Json& doc, const Registry& registry, const std::string& file) {
    auto scene = std::make_unique<Scene>(registry);
    Keys k(doc, file);
    k.done({"options", "camera", "lights", "background", "nodes", "objects"});
    if (k.has("options")) loadOptions(k["options"], scene->options, file + ": options");
    if (k.has("camera")) loadCamera(k["camera"], scene->camera, file + ": camera");
    if (k.has("lights")) {
        const Json& l = k["lights"];
        if (!l.is_array()) throw InputError(file + ": key 'lights': expects an array");
        for (size_t i = 0; i < l.size(); ++i)
            scene->lights.push_back(loadLight(l[i], file + ": lights[" + std::to_string(i) + "]"));
    }
    scene->background = k.color("background", scene->background);
    if (k.has("nodes")) {
        try {
            loadNodes(k["nodes"], scene->network, file);
        } catch (const InputError& e) {
            const std::string what = e.what();
            if (what.rfind(file + ":", 0) == 0) throw;
            throw InputError(file + ": " + what);
        }
    }
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (std::filesystem::path(scene->options.output).is_relative())
        scene->options.output = (folder / scene->options.output).string();
    std::string& colorConfig = scene->options.encoding.colorConfig;
    if (!colorConfig.empty() && std::filesystem::path(colorConfig).is_relative())
        colorConfig = (folder / colorConfig).string();
    if (k.has("objects")) {
        const Json& objs = k["objects"];
        if (!objs.is_array()) throw InputError(file + ": key 'objects': expects an array");
        for (size_t i = 0; i < objs.size(); ++i) {
            SceneObject o = loadObject(objs[i], *scene, file + ": objects[" + std::to_string(i) + "]", folder);
            for (const SceneObject& other : scene->objects)
                if (other.name == o.name) throw InputError(file + ": object " + quote(o.name) + ": the name is used twice");
            scene->objects.push_back(std::move(o));
        }
    }
    filmChannels(*scene, file + ": options");  // node channels name nodes of the network
    scene->network.start();
    scene->commit();
    return scene;
}

std::unique_ptr<Scene> loadSceneFile(const std::string& path, const Registry& registry) {
    return loadScene(readJsonFile(path), registry, path);
}

}  // namespace qdhost
