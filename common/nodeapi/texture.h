// Host calls for image textures: a node opens an image file as it updates
// and looks it up while it evaluates, through the texture service that the
// renderer or tool gave the node's network (OpenImageIO's texture system,
// with its UDIM tiles and filtering, in the tools of this project).
#pragma once

#include "nodeapi/api.h"

struct TextureHandle;  // an open image file, for one node

// How a coordinate outside 0..1 is read.
enum : uint8_t { AI_WRAP_PERIODIC = 0, AI_WRAP_CLAMP = 1, AI_WRAP_BLACK = 2, AI_WRAP_MIRROR = 3 };
// How texels are filtered.
enum : uint8_t { AI_FILTER_CLOSEST = 0, AI_FILTER_BILINEAR = 1, AI_FILTER_SMART_BICUBIC = 2 };

// One filtered lookup at (u, v), v up (the image's bottom row at v = 0), a
// <UDIM> token choosing the tile by the integer parts of u and v. The
// footprint is the derivatives of u and v across the pixel (0: the finest
// level).
struct TextureQuery {
    float u, v;
    float dudx, dudy, dvdx, dvdy;
    uint8_t uwrap, vwrap, filter;
};

extern "C" {

// Opens `file` for `node`'s lookups, from Initialize or Update (never on the
// sample path); a relative name starts from the folder of the network's
// file. The values are read as stored when `colorSpace` is null or empty,
// else converted from that colour space to scene-linear. Null, and one
// warning naming the node and the file, when the file cannot be read, the
// name is empty or the network has no texture service: the node then gives
// its default.
QD_HOST_API TextureHandle* AiTextureHandleCreate(const Node* node, const char* file, const char* colorSpace);
// Up to four channels into `rgba` (those the file lacks are 0); returns how
// many channels the file has (1 to 4), or 0 when the lookup fails (a UDIM
// tile that does not exist, a null handle). Safe on every thread at once.
QD_HOST_API int AiTextureHandleLookup(const TextureHandle* handle, const TextureQuery* query, float* rgba);
// Finish: releases a handle (null is harmless).
QD_HOST_API void AiTextureHandleDestroy(TextureHandle* handle);

}  // extern "C"
