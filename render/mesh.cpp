/*
 * Builds triangle meshes, either from formulas for a plane and a box or from an OBJ file. All of
 * them keep one layout: positions are shared through the indices, while normals and UVs are stored
 * per triangle corner in index order. The file reader checks the file, scans its lines for what
 * the parser would pass over, parses it, and then copies and validates the result. Normals and UVs
 * are taken from the file only when complete; missing normals are computed, missing UVs stay
 * empty.
 */
#include "mesh.h"

#include <tiny_obj_loader.h>

#include <filesystem>

#include "host/input_error.h"
#include "toolkit/input_text.h"
#include "obj_lines.h"
#include "host/vecmath.h"

namespace qdhost {

namespace {

// Appends three entries to each of the three arrays, which keeps corner k of the normals and UVs
// matched to indices[k]. One normal for all corners makes the triangle flat.
void addTriangle(Mesh& m, uint32_t a, uint32_t b, uint32_t c, Vec3 n, Vec2 ua, Vec2 ub, Vec2 uc) {
    m.indices.insert(m.indices.end(), {a, b, c});
    m.normals.insert(m.normals.end(), {n, n, n});
    m.uvs.insert(m.uvs.end(), {ua, ub, uc});
}

}  // namespace

Mesh planeMesh(float size) {
    Mesh m;
    const float h = size * 0.5f;
    m.positions = {{-h, 0.0f, h}, {h, 0.0f, h}, {h, 0.0f, -h}, {-h, 0.0f, -h}};
    const Vec3 up{0.0f, 1.0f, 0.0f};
    // Both triangles run counter-clockwise seen from +y, so their geometric normal agrees with
    // `up`.
    addTriangle(m, 0, 1, 2, up, {0, 0}, {1, 0}, {1, 1});
    addTriangle(m, 0, 2, 3, up, {0, 0}, {1, 1}, {0, 1});
    return m;
}

Mesh boxMesh(Vec3 size) {
    Mesh m;
    const Vec3 h = size * 0.5f;
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign = -1; sign <= 1; sign += 2) {
            float n[3] = {0, 0, 0};
            n[axis] = static_cast<float>(sign);
            // Taking the other two axes in cyclic order makes a cross b point along +axis, which
            // the winding below relies on.
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            // Taken before the corners are added, so it is the index of this face's first one.
            // Faces share no vertices: six faces of four give 24 positions.
            const uint32_t base = static_cast<uint32_t>(m.positions.size());
            const float hh[3] = {h.x, h.y, h.z};
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners) {
                float p[3];
                p[axis] = n[axis] * hh[axis];
                // Keep the winding counter-clockwise seen from outside.
                p[a] = c[0] * hh[a];
                // On a negative face the second coordinate is mirrored, which reverses the corner
                // order and turns the winding outward there as well.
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

Mesh readObjMesh(const std::string& path, const std::string& where) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!std::filesystem::is_regular_file(path))
        throw InputError(where + ": cannot read the mesh file " + quotePath(path));
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) > kMaxFileBytes)
        throw InputError(where + ": mesh file " + quotePath(path) + " is larger than " +
                         std::to_string(kMaxFileBytes >> 20) + " MiB");
    // What the library passes over silently: one warning per kind.
    for (const ObjSkipped& s : scanObjLines(path, where))
        AiMsgWarning("%s: mesh file %s: %s on %zu line%s, first on line %zu", where.c_str(), quotePath(path).c_str(),
                     s.kind.c_str(), s.count, s.count == 1 ? "" : "s", s.firstLine);
    if (!reader.ParseFromFile(path, config)) {
        // Trailing line breaks are trimmed so that the parser's text ends the exception message
        // cleanly.
        std::string e = reader.Error();
        while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
        throw InputError(where + ": mesh file " + quotePath(path) + ": " + (e.empty() ? "cannot parse" : e));
    }
    const auto& attrib = reader.GetAttrib();
    Mesh m;
    const size_t nv = attrib.vertices.size() / 3;
    for (size_t k = 0; k < nv; ++k)
        m.positions.push_back({attrib.vertices[3 * k], attrib.vertices[3 * k + 1], attrib.vertices[3 * k + 2]});
    // The line scan judged the text; this checks the values the parser actually produced.
    for (const Vec3& p : m.positions)
        if (!finite(p)) throw InputError(where + ": mesh file " + quotePath(path) + ": a vertex is not finite");
    // One corner without a normal or UV clears the flag for the whole mesh: the list would then be
    // shorter than the indices and no longer line up with them.
    bool allNormals = true, allUVs = true;
    std::vector<Vec3> normals;
    std::vector<Vec2> uvs;
    // All shapes merge into one mesh. Their indices refer to the file's common vertex array, so no
    // offset is added.
    for (const auto& shape : reader.GetShapes()) {
        for (const tinyobj::index_t& i : shape.mesh.indices) {
            if (i.vertex_index < 0 || static_cast<size_t>(i.vertex_index) >= nv)
                throw InputError(where + ": mesh file " + quotePath(path) + ": a face refers to a missing vertex");
            m.indices.push_back(static_cast<uint32_t>(i.vertex_index));
            // An absent index is negative and wraps to a huge value here, so the sign is tested
            // first, before ni or ti is used.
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
    // Also catches files that parse well but hold only vertices.
    if (m.indices.empty() || m.indices.size() % 3 != 0)
        throw InputError(where + ": mesh file " + quotePath(path) + ": no triangles");
    if (allNormals) {
        for (Vec3& n : normals) n = normalize(n);
        m.normals = std::move(normals);
    } else {
        // Smooth vertex normals, weighted by triangle area.
        std::vector<Vec3> acc(nv, Vec3{0, 0, 0});
        for (size_t t = 0; t < m.indices.size(); t += 3) {
            const Vec3& a = m.positions[m.indices[t]];
            // The cross product is left unnormalized: its length is twice the triangle's area, so
            // a triangle of area 4 pulls a vertex normal four times as hard as one of area 1.
            const Vec3 n = cross(m.positions[m.indices[t + 1]] - a, m.positions[m.indices[t + 2]] - a);
            for (int c = 0; c < 3; ++c) acc[m.indices[t + c]] = acc[m.indices[t + c]] + n;
        }
        // Expands the per-vertex sums to one normal per corner, the layout the file's own normals
        // would have had.
        for (uint32_t i : m.indices) m.normals.push_back(normalize(acc[i]));
    }
    if (allUVs) m.uvs = std::move(uvs);
    return m;
}

}  // namespace qdhost
