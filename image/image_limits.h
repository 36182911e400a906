// Images read from outside (textures, environment maps, frames to encode):
// the sizes their headers may declare, checked before any pixel is read,
// and read errors as one line naming the file.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>

namespace qdhost {

// The most pixels on either side, the most pixels in all (16384 x 16384),
// and the most uncompressed pixel data (in the file's own type) of one
// image. OpenImageIO refuses more pixel data itself ("limits:imagesize_MB").
inline constexpr int64_t kMaxImageSide = 65536;
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 28;
inline constexpr int64_t kMaxImageMB = 4096;
// The most channels (OpenImageIO's "limits:channels").
inline constexpr int kMaxImageChannels = 1024;

// Throws InputError "<file>: the image declares ..." when the header's size
// is over the limits (or is no size at all).
void checkDeclaredSize(const std::string& file, const OIIO::ImageSpec& spec);

// A PNG file (by its signature; any other file is left alone) has its
// chunks walked and is decoded whole through libpng first: InputError
// "<file>: cannot read it: <why>" when a chunk declares more bytes than the
// file has left, or it is cut short or corrupt, or checkDeclaredSize's when
// its header is over the limits. OpenImageIO's PNG reader then never meets a broken
// file (its error path loses memory).
void checkPngFile(const std::string& path);

// An OpenEXR file (by its magic number; any other file is left alone) has
// its headers walked first: InputError "<file>: cannot read it: ..." when
// an attribute declares more bytes than the file has left (a file cut
// short, or a bomb), or checkDeclaredSize's when its data window is over
// the limits, before OpenEXR allocates by either.
void checkExrHeaders(const std::string& path);

// Both checks above: every image file from outside goes through it before
// an image library opens it.
void checkImageFile(const std::string& path);

// The first line of an image library's error text, cut and escaped as
// messages quote input; `fallback` when it is empty.
std::string readError(const std::string& text, const std::string& fallback = "unreadable");

// OpenImageIO's own limits as above; called once the library's thread
// settings are made (library_threads.cpp).
void setImageLibraryLimits();

}  // namespace qdhost
