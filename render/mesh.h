// Triangle meshes of the renderer: the plane and box shapes, and meshes read
// from OBJ files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nodeapi/api.h"

namespace qdhost {

// Triangles with per-corner normals and UVs. Positions are in object space;
// world positions live in the Embree buffers.
struct Mesh {
    std::vector<Vec3> positions;     // object space, per vertex
    std::vector<Vec3> rest;          // "Pref", per vertex (same count as positions)
    std::vector<uint32_t> indices;   // 3 per triangle
    std::vector<Vec3> normals;       // 3 per triangle (object space), or empty
    std::vector<Vec2> uvs;           // 3 per triangle, or empty
};

// A square of side `size` in the y = 0 plane, facing +y.
Mesh planeMesh(float size);
// A box of the given extents centred on the origin, flat faces.
Mesh boxMesh(Vec3 size);
// The triangles of an OBJ file (faces triangulated), without rest positions.
// Normals are the file's where every corner has one, else smooth vertex
// normals; UVs are the file's where every corner has one, else none. Throws
// InputError "<where>: ..." naming the file.
Mesh readObjMesh(const std::string& path, const std::string& where);

}  // namespace qdhost
