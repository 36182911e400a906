/*
 * Turns a parsed scene document into a Scene that is ready to trace, and answers the visibility
 * and hit queries that rays then make of it. Loading goes from options, camera and lights to
 * nodes, then materials, then objects, because materials look up nodes by name and objects look up
 * both. Input that fails a check leaves as an InputError, and the half-built scene goes with its
 * unique_ptr. Last, commit() derives from the objects what the const queries read: the member
 * count of each trace set, the triangle frames, the acceleration structure and the filter sampler.
 * A later change to the objects or their trace sets therefore needs another commit() before more
 * rays are traced.
 */
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "accel.h"
#include "film.h"
#include "pixel_filter.h"
#include "toolkit/json_keys.h"
#include "host/matrix.h"
#include "host/output_slot.h"
#include "toolkit/input_text.h"
#include "toolkit/network_files.h"
#include "toolkit/suggest.h"
#include "host/vecmath.h"
#include "nodeapi/trace.h"
#include "pixels/texture_service.h"
#include "shade.h"

namespace qdhost {

// ---------------------------------------------------------------------------
// Scene

Scene::Scene(const Registry& registry) : network(registry) {}
// Defined here, where accel.h is included: the header only declares Accel, and the unique_ptr that
// owns it needs the complete type to delete it.
Scene::~Scene() = default;

// A linear search that compares the text, not the pointer. The position found is the number that
// objects keep in their traceSets, so names may be appended to the list but not reordered or
// removed once objects are loaded.
int Scene::traceSetIndex(const char* name) const {
    for (size_t k = 0; k < traceSetNames.size(); ++k)
        if (traceSetNames[k] == name) return static_cast<int>(k);
    return -1;
}

// The binary search relies on the object's list being sorted, as loadTraceSets leaves it. A
// negative set has no members, so an inclusive state then sees nothing and an exclusive one sees
// every object. For an object in sets {0, 2}, state set 2 gives true when inclusive and false when
// exclusive.
bool Scene::visible(const TraceSetState& state, int object) const {
    if (!state.active) return true;
    const auto& sets = objects[object].traceSets;
    const bool member = state.set >= 0 && std::binary_search(sets.begin(), sets.end(), state.set);
    return state.inclusive ? member : !member;
}

// Decides from the counts made by commit(), without visiting the objects. With 5 objects, an
// inclusive set of 5 members restricts nothing and one of 4 does; an exclusive set restricts as
// soon as it has one member. A set out of range counts as empty. The comparison with
// objects.size() holds only because an object lists a set once at most.
bool Scene::restricts(const TraceSetState& state) const {
    if (!state.active) return false;
    const size_t members =
        state.set >= 0 && static_cast<size_t>(state.set) < traceSetMembers_.size() ? traceSetMembers_[state.set] : 0;
    return state.inclusive ? members != objects.size() : members != 0;
}

// Returns false on a miss and leaves `hit` and `user` as they were, so callers may read them only
// after true. `user` points into the objects vector: it dangles once that vector grows or is
// destroyed.
bool Scene::probe(const TraceRay& ray, const TraceSetState& traceSet, ShaderGlobals& hit,
                  const UserData*& user) const {
    // Distances from 3.0e38 up, close to the largest float (about 3.4e38), mean no limit, and
    // become a true infinity instead of a huge finite bound.
    const float tfar = ray.maxdist >= 3.0e38 ? INFINITY : static_cast<float>(ray.maxdist);
    Hit h;
    // A trace set that every object passes needs no per-hit filtering.
    if (!accel().intersect(ray.origin, ray.dir, 0.0f, tfar, restricts(traceSet) ? &traceSet : nullptr, h))
        return false;
    fillShaderGlobals(*this, h, ray.origin, ray.dir, hit, false);
    user = &objects[h.object].user;
    return true;
}

// Both corners are transformed before the subtraction, so edges, normal and area include the
// object's scale. The cross product's length is the parallelogram's area, hence the half: edges
// (2, 0, 0) and (0, 3, 0) give (0, 0, 6), so area 3 and Ng (0, 0, 1). The order of the indices
// decides which way Ng points; flipNormals is not applied here.
TriangleFrame triangleFrame(const SceneObject& o, size_t t) {
    const Mesh& m = o.mesh;
    const Vec3 w0 = transformPoint(m.positions[m.indices[3 * t]], o.toWorld);
    TriangleFrame f;
    f.e1 = transformPoint(m.positions[m.indices[3 * t + 1]], o.toWorld) - w0;
    f.e2 = transformPoint(m.positions[m.indices[3 * t + 2]], o.toWorld) - w0;
    const Vec3 ng = cross(f.e1, f.e2);
    f.area = 0.5f * length(ng);
    f.Ng = normalize(ng);
    return f;
}

// May run again after the objects change: the counts are reset and each object's frames cleared
// before they are rebuilt, so nothing accumulates.
void Scene::commit() {
    traceSetMembers_.assign(traceSetNames.size(), 0);
    for (SceneObject& o : objects) {
        // Counts objects per set for restricts(). An object that listed a set twice would be
        // counted twice and upset the comparison with the number of objects, which is why
        // loadTraceSets removes duplicates.
        for (int set : o.traceSets)
            if (set >= 0 && static_cast<size_t>(set) < traceSetMembers_.size()) ++traceSetMembers_[set];
        o.frames.clear();
        // A sphere has no triangles and keeps an empty frame list. For the other kinds frames[t]
        // belongs to the triangle at indices 3t to 3t + 2.
        if (o.kind == SceneObject::Kind::Sphere) continue;
        const size_t triangles = o.mesh.indices.size() / 3;
        o.frames.reserve(triangles);
        for (size_t t = 0; t < triangles; ++t) o.frames.push_back(triangleFrame(o, t));
    }
    accel_ = std::make_unique<Accel>(*this);
    // The filter and width are remembered beside the sampler built from them, so that
    // filterSampler() can tell whether the options have changed since.
    samplerFilter_ = options.filter;
    samplerWidth_ = options.filterWidth;
    filterSampler_ = std::make_shared<const FilterSampler>(samplerFilter_, samplerWidth_);
}

// The options are public and may change after commit(). A mismatch in filter or width yields a
// fresh sampler that is not stored, as the method is const, so each such call pays for the table
// again. The shared pointer keeps a sampler alive for its holder even if commit() replaces the
// scene's own.
std::shared_ptr<const FilterSampler> Scene::filterSampler() const {
    if (filterSampler_ && options.filter == samplerFilter_ && options.filterWidth == samplerWidth_)
        return filterSampler_;
    return std::make_shared<const FilterSampler>(options.filter, options.filterWidth);
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// A key that is absent leaves the value already in `o`, so the defaults of RenderOptions apply.
// filterWidth is the exception: its default follows from the filter.
void loadOptions(const Json& j, RenderOptions& o, const std::string& where) {
    const JsonKeys k(j, where);
    k.only({"resolution", "samples", "threads", "output", "channels", "filter", "filterWidth", "transparent",
            "cryptomatte", "cryptomatteDepth", "colorConfig", "display", "view", "bitDepth", "exposure", "diffuseDepth",
            "specularDepth", "transmissionDepth", "kernelSet", "adaptiveThreshold", "minSamples", "maxEvaluations"});
    if (k.has("resolution")) {
        const Json& r = k["resolution"];
        if (!r.is_array() || r.size() != 2)
            throw InputError(k.at("resolution") + ": expects [width, height]");
        o.width = expectInt(r[0], k.at("resolution"));
        o.height = expectInt(r[1], k.at("resolution"));
        if (o.width < 1 || o.height < 1 || o.width > 16384 || o.height > 16384)
            throw InputError(k.at("resolution") + ": width and height must be from 1 to 16384");
    }
    // The value is the side of a square grid: the top of 64 means 64 x 64 = 4096 samples per
    // pixel, which is also the upper bound of minSamples below.
    o.samples = k.integer("samples", o.samples, 1, 64);
    o.adaptiveThreshold = k.number("adaptiveThreshold", o.adaptiveThreshold);
    // Range checks on floats are written as the negation of the accepted range, so that NaN, for
    // which every comparison is false, is refused too. The plain form `x < 0 || x > 1` would let
    // it through.
    if (!(o.adaptiveThreshold >= 0.0f && o.adaptiveThreshold <= 1.0f))
        throw InputError(k.at("adaptiveThreshold") + ": expects a noise threshold from 0 (off) to 1");
    o.minSamples = k.integer("minSamples", o.minSamples, 1, 4096);
    o.threads = k.integer("threads", o.threads, 0, 255);
    o.output = k.string("output", o.output);
    if (o.output.empty()) throw InputError(k.at("output") + ": expects a file name");
    if (k.has("channels")) {
        const Json& c = k["channels"];
        if (!c.is_array()) throw InputError(k.at("channels") + ": expects an array of names");
        for (const Json& n : c) {
            if (!n.is_string() || n.get<std::string>().empty() || n.get<std::string>().size() > 63)
                throw InputError(k.at("channels") + ": expects names of 1 to 63 characters");
            checkName(n.get<std::string>(), "the channel name", k.at("channels"));
            o.channels.push_back(n.get<std::string>());
        }
    }
    // pixelFilterFromName writes o.filter as a side effect of this condition. It must run before
    // filterWidth is read, whose default depends on the filter chosen.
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
            // An entry that is not a string becomes an empty name, which fails the comparison
            // below and gets the same message as an unknown word.
            const std::string kind = n.is_string() ? n.get<std::string>() : "";
            if (kind != "object" && kind != "shader")
                throw InputError(k.at("cryptomatte") + ": expects an array of \"object\" and \"shader\"");
            if (std::find(o.cryptomatte.begin(), o.cryptomatte.end(), kind) != o.cryptomatte.end())
                throw InputError(k.at("cryptomatte") + ": '" + kind + "' is named twice");
            o.cryptomatte.push_back(kind);
        }
    }
    o.cryptomatteDepth = k.integer("cryptomatteDepth", o.cryptomatteDepth, 1, 16);
    o.diffuseDepth = k.integer("diffuseDepth", o.diffuseDepth, 0, 16);
    o.specularDepth = k.integer("specularDepth", o.specularDepth, 0, 16);
    o.transmissionDepth = k.integer("transmissionDepth", o.transmissionDepth, 0, 16);
    if (k.has("maxEvaluations")) {
        const Json& m = k["maxEvaluations"];
        // The unsigned test comes first, so a negative or fractional number is refused before
        // get<uint64_t>() could convert it into some other value.
        if (!m.is_number_unsigned() || m.get<uint64_t>() < 1 || m.get<uint64_t>() > kMaxEvaluationLimit)
            throw InputError(k.at("maxEvaluations") + ": expects a whole number from 1 to " +
                             std::to_string(kMaxEvaluationLimit));
        o.maxEvaluations = m.get<uint64_t>();
    }
    o.encoding.colorConfig = k.string("colorConfig", o.encoding.colorConfig);
    o.encoding.display = k.string("display", o.encoding.display);
    o.encoding.view = k.string("view", o.encoding.view);
    if (k.has("bitDepth")) {
        const Json& b = k["bitDepth"];
        // "float" is stored as 32 bits. The integer test matters because JSON numbers compare by
        // value: 8.0 equals 8 and would otherwise be accepted.
        if (b == "float") o.encoding.bitDepth = 32;
        else if (b.is_number_integer() && (b == 8 || b == 16)) o.encoding.bitDepth = b.get<int>();
        else throw InputError(k.at("bitDepth") + ": expects 8, 16 or \"float\"");
    }
    o.encoding.exposure = k.number("exposure", o.encoding.exposure);
    if (!(std::fabs(o.encoding.exposure) <= 32.0f))
        throw InputError(k.at("exposure") + ": expects stops from -32 to 32");
    // QD_KERNEL_SET overrides the scene: the scene's own choice must then be
    // a known name, but need not run on this processor.
    const char* env = std::getenv(kKernelSetVariable);
    // A variable that is set but empty counts as not set, so the scene's own choice then stands.
    const bool overridden = env && *env;
    if (k.has("kernelSet")) {
        const Json& v = k["kernelSet"];
        KernelSet named = KernelSet::Native;
        if (!v.is_string() || !kernelSetFromName(v.get<std::string>(), named))
            throw InputError(k.at("kernelSet") + ": unknown kernel set " + (v.is_string() ? quote(v.get<std::string>()) : excerpt(v.dump())) +
                             ": expects " + kernelSetChoices());
        if (!overridden) o.kernelSet = checkedKernelSet(v.get<std::string>(), k.at("kernelSet"));
    }
    if (overridden) o.kernelSet = checkedKernelSet(env, kKernelSetVariable);
}

// Fields whose keys are absent keep the camera's defaults, and the checks run on the result either
// way. The last two involve several fields, so they wait until position, lookAt and up have all
// been read.
void loadCamera(const Json& j, Camera& c, const std::string& where) {
    const JsonKeys k(j, where);
    k.only({"position", "lookAt", "up", "fov", "projection", "orthoWidth", "aperture", "focusDistance"});
    c.position = k.triple("position", c.position);
    c.lookAt = k.triple("lookAt", c.lookAt);
    c.up = k.triple("up", c.up);
    c.fov = k.number("fov", c.fov);
    // Both ends are excluded: at 0 degrees the view has no width, and at 180 the tangent of the
    // half angle, 90 degrees, has no finite value.
    if (!(c.fov > 0.0f && c.fov < 180.0f)) throw InputError(k.at("fov") + ": expects degrees between 0 and 180");
    const std::string projection = k.string("projection", "perspective");
    if (projection == "orthographic") c.projection = Camera::Projection::Orthographic;
    else if (projection != "perspective")
        throw InputError(k.at("projection") + ": expects \"perspective\" or \"orthographic\"");
    c.orthoWidth = k.number("orthoWidth", c.orthoWidth);
    if (!(c.orthoWidth > 0.0f && std::isfinite(c.orthoWidth)))
        throw InputError(k.at("orthoWidth") + ": expects a positive width");
    c.aperture = k.number("aperture", c.aperture);
    if (!(c.aperture >= 0.0f && std::isfinite(c.aperture)))
        throw InputError(k.at("aperture") + ": expects a lens radius of 0 or more");
    c.focusDistance = k.number("focusDistance", c.focusDistance);
    if (!(c.focusDistance >= 0.0f && std::isfinite(c.focusDistance)))
        throw InputError(k.at("focusDistance") + ": expects a distance of 0 (the distance to lookAt) or more");
    const Vec3 f = c.lookAt - c.position;
    // Tested before `up`: with a zero view vector the cross product below is zero as well, and the
    // message would blame the wrong key.
    if (!(length(f) > 0.0f)) throw InputError(where + ": position and lookAt are the same point");
    // The length of the cross product is |f| |up| sin(angle), so this asks for a sine above 1e-6
    // whatever the scale of the scene. With f = (0, 0, -5) and up = (0, 1, 0) it compares 5 with
    // 5e-6. A zero `up` makes both sides 0 and is refused too.
    if (!(length(cross(f, c.up)) > 1e-6f * length(f) * length(c.up)))
        throw InputError(k.at("up") + ": must not be parallel to the view direction");
}

}  // namespace

// Matrices act on row vectors, so in a product the left factor applies first and the translation
// sits in row 3. The checks at the end cover both forms of input, since even finite keys can
// overflow when multiplied.
Matrix loadTransform(const Json& j, const std::string& where) {
    Matrix m = identityMatrix();
    if (j.is_array()) {
        m = expectMatrix(j, where);
    } else if (j.is_object()) {
        const JsonKeys k(j, where);
        k.only({"translate", "rotate", "scale"});
        Vec3 s{1.0f, 1.0f, 1.0f};
        // A single number scales all three axes alike. Without the key the other branch runs and
        // keeps the factors of 1.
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
        // The product starts with the scale and gains one rotation per turn of the loop on its
        // right, giving scale, x, y, z in that order. The translation is written into row 3 only
        // afterwards, so it is neither scaled nor rotated.
        m = sm;
        const float deg = 3.14159265358979f / 180.0f;
        const float angles[3] = {r.x * deg, r.y * deg, r.z * deg};
        for (int axis = 0; axis < 3; ++axis) {
            // The two axes that turn, in cyclic order: (1, 2) for x, (2, 0) for y, (0, 1) for z.
            // The cyclic order gives the three rotations the same handedness. For 90 degrees about
            // z, row 0 becomes (0, 1, 0), so +x goes to +y.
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
    // With this column a point (x, y, z, 1) keeps its w at 1, so the matrix is affine. The
    // comparison is exact: a projective matrix, or one whose corner is 2 instead of 1, is refused
    // rather than normalized.
    if (m.m[0][3] != 0.0f || m.m[1][3] != 0.0f || m.m[2][3] != 0.0f || m.m[3][3] != 1.0f)
        throw InputError(where + ": the last column must be (0, 0, 0, 1)");
    return m;
}

namespace {

// One loader per kind of object: each reads the kind's own keys.

void loadSphere(const JsonKeys& k, const std::filesystem::path&, SceneObject& o) {
    // Only the radius is set: the mesh stays empty, and commit() skips spheres when it builds
    // frames.
    o.radius = k.number("radius", 1.0f);
    if (!(o.radius > 0.0f)) throw InputError(k.at("radius") + ": expects a positive number");
}

void loadPlane(const JsonKeys& k, const std::filesystem::path&, SceneObject& o) {
    const float size = k.number("size", 10.0f);
    if (!(size > 0.0f)) throw InputError(k.at("size") + ": expects a positive number");
    o.mesh = planeMesh(size);
}

// One extent per axis. All three must be above zero, so a flat box such as [1, 0, 1] is refused.
void loadBox(const JsonKeys& k, const std::filesystem::path&, SceneObject& o) {
    const Vec3 size = k.triple("size", {1.0f, 1.0f, 1.0f});
    if (!(size.x > 0.0f && size.y > 0.0f && size.z > 0.0f))
        throw InputError(k.at("size") + ": expects positive extents");
    o.mesh = boxMesh(size);
}

// An OBJ file, and its rest positions from a second OBJ of as many vertices
// (the mesh's own positions without one).
void loadMesh(const JsonKeys& k, const std::filesystem::path& folder, SceneObject& o) {
    const std::string file = k.string("file", "");
    if (file.empty()) throw InputError(k.at("file") + ": needs the OBJ file name");
    o.mesh = readObjMesh((folder / file).string(), k.at("file"));
    if (k.has("rest")) {
        Mesh r = readObjMesh((folder / k.string("rest", "")).string(), k.at("rest"));
        // The rest positions share the mesh's indices, so entry i must be the same vertex in both
        // files. Only the counts are compared here; the files have to list their vertices in the
        // same order. A rest file of 9 vertices for a mesh of 8 is an error.
        if (r.positions.size() != o.mesh.positions.size())
            throw InputError(k.at("rest") + ": has " + std::to_string(r.positions.size()) + " vertices, the mesh " +
                             std::to_string(o.mesh.positions.size()));
        o.mesh.rest = std::move(r.positions);
    } else {
        o.mesh.rest = o.mesh.positions;
    }
    // Set for this kind alone: planes and boxes have a mesh too but leave it false.
    o.hasRest = true;
}

// A row of the table that loadObject searches by type name. `load` fills the fields special to the
// kind; `keys` must name each key that `load` reads, or the check of known keys in loadObject
// refuses a scene that uses it.
struct ObjectKind {
    const char* type;
    SceneObject::Kind kind;
    void (*load)(const JsonKeys& k, const std::filesystem::path& folder, SceneObject& o);
    std::vector<const char*> keys;  // the kind's own
};

// A new kind is added as a row here. The message for an unknown type in loadObject spells out the
// four names by hand and must be changed along with it.
const ObjectKind kObjectKinds[] = {
    {"sphere", SceneObject::Kind::Sphere, loadSphere, {"radius"}},
    {"plane", SceneObject::Kind::Plane, loadPlane, {"size"}},
    {"box", SceneObject::Kind::Box, loadBox, {"size"}},
    {"mesh", SceneObject::Kind::Mesh, loadMesh, {"file", "rest"}},
};

// The keys of every kind.
constexpr const char* kObjectKeys[] = {"name",      "type", "transform",  "shader",
                                       "material",  "traceSets", "user", "flipNormals"};

// The shader node that an object's "material" binds: a material of the
// network document (MaterialX's surfacematerial).
const Node* materialShader(const JsonKeys& k, const Scene& scene) {
    // Takes two lookups: the material's name gives a node's name, and that gives the node in the
    // network. Both need the nodes and materials to be loaded before the objects.
    const std::string m = k.string("material", "");
    if (k.has("shader")) throw InputError(k.at("material") + ": an object takes a shader or a material, not both");
    const auto it = scene.materials.find(m);
    if (it == scene.materials.end()) {
        std::vector<std::string> names;
        for (const auto& [name, shader] : scene.materials) names.push_back(name);
        throw InputError(k.at("material") + ": unknown material " + quote(m) +
                         (names.empty() ? std::string(" (the scene's nodes define none)") : didYouMean(m, names)));
    }
    const Node* shader = scene.network.find(it->second);
    // loadMaterials already refuses a material whose node does not exist. The check here keeps a
    // null from being returned, which the object would take as having no shader and show as plain
    // grey.
    if (!shader) throw InputError(k.at("material") + ": material " + quote(m) + " binds no node of the network");
    return shader;
}

// Trace-set names, each added to the scene's list when first seen; the
// object keeps their indices, sorted and once each.
void loadTraceSets(const JsonKeys& k, Scene& scene, SceneObject& o) {
    // Without the key the object belongs to no set: inclusive states miss it and exclusive ones
    // see it.
    if (!k.has("traceSets")) return;
    const Json& sets = k["traceSets"];
    if (!sets.is_array()) throw InputError(k.at("traceSets") + ": expects an array of names");
    for (const Json& s : sets) {
        if (!s.is_string() || s.get<std::string>().empty())
            throw InputError(k.at("traceSets") + ": expects an array of names");
        const std::string name = s.get<std::string>();
        checkName(name, "the trace set", k.at("traceSets"));
        // Sets are numbered across the whole scene in the order they first appear, so objects that
        // give the same name share one index.
        int index = scene.traceSetIndex(name.c_str());
        if (index < 0) {
            index = static_cast<int>(scene.traceSetNames.size());
            scene.traceSetNames.push_back(name);
        }
        o.traceSets.push_back(index);
    }
    // Sorting serves the binary search in Scene::visible and also brings equal indices together,
    // as std::unique drops only neighbours. If the first object lists "b", "a", "b", then b is 0
    // and a is 1, and its list goes from 0, 1, 0 to 0, 0, 1 to 0, 1.
    std::sort(o.traceSets.begin(), o.traceSets.end());
    o.traceSets.erase(std::unique(o.traceSets.begin(), o.traceSets.end()), o.traceSets.end());
}

// Constant attributes: a number, or a list of two to four numbers ([x, y, z]
// for a point).
void loadUser(const JsonKeys& k, SceneObject& o) {
    // Attributes are optional; an object without them keeps an empty UserData, and probe() still
    // hands out a valid pointer to it.
    if (!k.has("user")) return;
    const Json& u = k["user"];
    if (!u.is_object()) throw InputError(k.at("user") + ": expects an object");
    for (const auto& [name, value] : u.items()) {
        const std::string w = k.at("user") + ", attribute " + quote(name);
        checkName(name, "the attribute name", k.at("user"));
        o.user.attributes.push_back(userAttribute(name, value, w));
    }
}

// Object `index` of the "objects" array: its name and kind first, then the
// kind's keys, then the keys every kind has.
SceneObject loadObject(const Json& j, Scene& scene, const std::string& file, size_t index,
                       const std::filesystem::path& folder) {
    SceneObject o;
    const std::string where = file + ": objects[" + std::to_string(index) + "]";
    // Until the name is known, messages can only point at the position in the array. This first
    // reader serves for the name alone; the second one below puts the name into the messages that
    // follow.
    o.name = JsonKeys(j, where).string("name", "");
    if (o.name.empty()) throw InputError(where + ": needs a \"name\" string");
    checkName(o.name, "the object name", where);
    const JsonKeys k(j, file + ": object " + quote(o.name));
    const std::string type = k.string("type", "");
    const ObjectKind* kind = nullptr;
    for (const ObjectKind& c : kObjectKinds)
        if (type == c.type) kind = &c;
    if (!kind) throw InputError(k.at("type") + ": expects \"sphere\", \"plane\", \"box\" or \"mesh\"");
    o.kind = kind->kind;
    kind->load(k, folder, o);
    // The accepted keys are the shared ones plus the kind's own, so "radius" on a box is an error
    // rather than ignored. The check comes after the kind's loader, so a bad value in one of its
    // keys is reported before an unknown key.
    std::vector<const char*> known(std::begin(kObjectKeys), std::end(kObjectKeys));
    known.insert(known.end(), kind->keys.begin(), kind->keys.end());
    k.only(known);
    o.toWorld = k.has("transform") ? loadTransform(k["transform"], k.at("transform")) : identityMatrix();
    // Fills toObject as well as testing the matrix. A scale with a zero factor, such as [1, 0, 1],
    // has no inverse and ends here.
    if (!invert(o.toWorld, o.toObject)) throw InputError(k.at("transform") + ": the matrix is singular");
    o.flipNormals = k.boolean("flipNormals", false);
    if (k.has("shader")) {
        const std::string s = k.string("shader", "");
        o.shader = scene.network.find(s);
        if (!o.shader) {
            std::vector<std::string> names;
            for (const Node* n : scene.network.namedNodes()) names.push_back(n->name);
            throw InputError(k.at("shader") + ": unknown node " + quote(s) + didYouMean(s, names));
        }
        // The node must have an output that can serve as a colour. loadMaterials makes the same
        // check, so shaders that come through a material have passed it already.
        if (!colorOutput(o.shader->entry->outputType))
            throw InputError(k.at("shader") + ": node " + quote(s) + " has a " +
                             outputTypeName(o.shader->entry->outputType) + " output, which cannot shade a surface");
    }
    // materialShader refuses an object that has both keys, so this never replaces a shader set
    // just above. With neither key the shader stays null.
    if (k.has("material")) o.shader = materialShader(k, scene);
    loadTraceSets(k, scene, o);
    loadUser(k, o);
    return o;
}

// A network document's materials: {"name": "shader node"}.
void loadMaterials(const Json& j, Scene& scene, const std::string& file) {
    // Needs the network's nodes to be loaded, since each target is looked up at once; a bad entry
    // is reported even if no object uses the material.
    if (!j.is_object()) throw InputError(file + ": key 'materials': expects an object of material names to nodes");
    for (const auto& [name, shader] : j.items()) {
        if (!shader.is_string())
            throw InputError(file + ": materials: " + quote(name) + ": expects the name of a surface shader node");
        const Node* n = scene.network.find(shader.get<std::string>());
        if (!n) throw InputError(file + ": materials: " + quote(name) + ": unknown node " + quote(shader.get<std::string>()));
        if (!colorOutput(n->entry->outputType))
            throw InputError(file + ": materials: " + quote(name) + ": node " + quote(n->name) + " has a " +
                             outputTypeName(n->entry->outputType) + " output, which cannot shade a surface");
        // Stores the node's name, not a pointer. Assignment lets a later entry of the same name
        // replace an earlier one.
        scene.materials[name] = shader.get<std::string>();
    }
}

}  // namespace

// The scene keeps `textures` as a plain pointer and does not own it, so the service must outlive
// the scene. `file` is used for messages and folders only; the content comes from `doc`.
std::unique_ptr<Scene> loadScene(const Json& doc, const Registry& registry, const std::string& file,
                                 TextureService* textures, uint64_t evaluationLimit) {
    auto scene = std::make_unique<Scene>(registry);
    scene->textures = textures;
    const std::filesystem::path sceneFolder = std::filesystem::path(file).parent_path();
    // The folder handed to the network with the texture service. It is the scene's own unless the
    // nodes come from a separate document, whose folder then replaces it.
    std::filesystem::path nodesFolder = sceneFolder;
    const JsonKeys k(doc, file);
    k.only({"options", "camera", "lights", "background", "nodes", "materials", "objects"});
    if (k.has("options")) loadOptions(k["options"], scene->options, file + ": options");
    if (k.has("camera")) loadCamera(k["camera"], scene->camera, file + ": camera");
    if (k.has("lights")) {
        const Json& l = k["lights"];
        if (!l.is_array()) throw InputError(file + ": key 'lights': expects an array");
        for (size_t i = 0; i < l.size(); ++i) {
            const std::string where = file + ": lights[" + std::to_string(i) + "]";
            scene->lights.push_back(loadLight(l[i], where, sceneFolder, textures));
            // Each turn of the loop appends exactly one light, so `i` is also the light's index in
            // scene->lights. A second environment light is refused, as the scene has room for a
            // single index.
            if (scene->lights.back().type == Light::Type::Environment) {
                if (scene->environment >= 0) throw InputError(where + ": a scene has one environment light at most");
                scene->environment = static_cast<int>(i);
            }
        }
    }
    scene->background = k.color("background", scene->background);
    // An argument other than 0 wins over the scene's option: with 1000 passed in, a scene that
    // asks for 5000 still gets 1000. The options must have been read by this point.
    scene->network.setEvaluationLimit(evaluationLimit ? evaluationLimit : scene->options.maxEvaluations);
    if (k.has("nodes")) {
        try {
            if (k["nodes"].is_string()) {
                // A network document beside the scene (JSON or a registered format).
                std::filesystem::path nodesFile = k["nodes"].get<std::string>();
                if (nodesFile.is_relative()) nodesFile = std::filesystem::path(file).parent_path() / nodesFile;
                // This `doc` hides the scene document of the same name until the end of the
                // branch; its "nodes" and "materials" are those of the network document.
                const Json doc = readNetworkFile(nodesFile.string(), registry);
                if (!doc.is_object() || !doc.contains("nodes"))
                    throw InputError(nodesFile.string() + ": needs a \"nodes\" array");
                loadNodes(doc["nodes"], scene->network, nodesFile.string());
                if (doc.contains("materials")) loadMaterials(doc["materials"], *scene, nodesFile.string());
                nodesFolder = nodesFile.parent_path();
            } else {
                loadNodes(k["nodes"], scene->network, file);
            }
        } catch (const InputError& e) {
            const std::string what = e.what();
            // Makes each message start with the scene's file without naming it twice. For a scene
            // a.json, "a.json: ..." is rethrown untouched, while "net.json: needs ..." becomes
            // "a.json: net.json: needs ...".
            if (what.rfind(file + ":", 0) == 0) throw;
            throw InputError(file + ": " + what);
        }
    }
    // Runs after the network document's materials, so the scene's own entry wins when both define
    // a name.
    if (k.has("materials")) loadMaterials(k["materials"], *scene, file);
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // Applies to the default name too: a scene in shots/ without an "output" key writes
    // shots/render.png, not a file in the working directory.
    if (std::filesystem::path(scene->options.output).is_relative())
        scene->options.output = (folder / scene->options.output).string();
    std::string& colorConfig = scene->options.encoding.colorConfig;
    // An empty path counts as relative, so without the first test an unset configuration would
    // turn into the name of the folder.
    if (!colorConfig.empty() && std::filesystem::path(colorConfig).is_relative())
        colorConfig = (folder / colorConfig).string();
    if (k.has("objects")) {
        const Json& objs = k["objects"];
        if (!objs.is_array()) throw InputError(file + ": key 'objects': expects an array");
        for (size_t i = 0; i < objs.size(); ++i) {
            SceneObject o = loadObject(objs[i], *scene, file, i, folder);
            // Compares with the objects already accepted, so the work grows with the square of
            // their number: 1000 objects take 499500 comparisons.
            for (const SceneObject& other : scene->objects)
                if (other.name == o.name) throw InputError(file + ": object " + quote(o.name) + ": the name is used twice");
            scene->objects.push_back(std::move(o));
        }
    }
    filmChannels(*scene, file + ": options");  // node channels name nodes of the network
    scene->network.setTextures(textures, nodesFolder.string());
    // Errors from starting the network gain the scene's file name here, as the try block around
    // the loading of the nodes has already ended.
    try {
        scene->network.start();
    } catch (const InputError& e) {
        throw InputError(file + ": " + e.what());
    }
    // Comes last because it counts the members of the trace sets and builds from the final object
    // list; an object added after it would be missing from both.
    scene->commit();
    return scene;
}

// The path serves twice: to read the document, and as the name from which messages and relative
// paths are formed.
std::unique_ptr<Scene> loadSceneFile(const std::string& path, const Registry& registry, TextureService* textures,
                                     uint64_t evaluationLimit) {
    return loadScene(readJsonFile(path), registry, path, textures, evaluationLimit);
}

}  // namespace qdhost
