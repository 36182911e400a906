// PNG files read through libpng: quiet, and checked whole before
// OpenImageIO reads them.
//
// libpng prints the faults of a file it reads (a file cut short, a bad
// checksum) on stderr whenever its reader's error handler returns, as
// OpenImageIO's does once it has kept the message: libpng then ends the
// read through its default handler, which prints "libpng error: ..." and
// jumps out. This library's own png_create_read_struct and
// png_set_error_fn come before libpng's in the symbol search of every
// program that links or opens it: a reader's error handler is one that
// runs the handler its user asked for (which keeps the message) and then
// jumps out itself, so that nothing is printed. Warnings without a handler
// of their user's say nothing.
#include <dlfcn.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/input_error.h"
#include "image_limits.h"

namespace {

using CreateRead = png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr);
using DestroyRead = void (*)(png_structpp, png_infopp, png_infopp);
using SetErrorFn = void (*)(png_structrp, png_voidp, png_error_ptr, png_error_ptr);

// Each reader, while it lives, with its user's error handler (or none).
std::mutex handlersMutex;
std::unordered_map<png_structp, png_error_ptr>& handlers() {
    static auto* map = new std::unordered_map<png_structp, png_error_ptr>;  // kept for readers destroyed at exit
    return *map;
}

[[noreturn]] void errorThenJump(png_structp png, png_const_charp message) {
    png_error_ptr own = nullptr;
    {
        std::lock_guard<std::mutex> lock(handlersMutex);
        const auto it = handlers().find(png);
        if (it != handlers().end()) own = it->second;
    }
    if (own) own(png, message);  // keeps the message, or jumps itself
    png_longjmp(png, 1);
}

void noWarning(png_structp, png_const_charp) {}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) png_structp png_create_read_struct(png_const_charp version,
                                                                          png_voidp errorData,
                                                                          png_error_ptr onError,
                                                                          png_error_ptr onWarning) {
    static const auto real = next<CreateRead>("png_create_read_struct");
    if (!real) return nullptr;
    png_structp png = real(version, errorData, errorThenJump, onWarning ? onWarning : noWarning);
    if (png) {
        std::lock_guard<std::mutex> lock(handlersMutex);
        handlers()[png] = onError;
    }
    return png;
}

__attribute__((visibility("default"))) void png_set_error_fn(png_structrp png, png_voidp errorData,
                                                             png_error_ptr onError, png_error_ptr onWarning) {
    static const auto real = next<SetErrorFn>("png_set_error_fn");
    if (!real) return;
    bool reader = false;
    {
        png_struct* key = png;
        std::lock_guard<std::mutex> lock(handlersMutex);
        const auto it = handlers().find(key);
        if (it != handlers().end()) {
            it->second = onError;
            reader = true;
        }
    }
    if (!reader) return real(png, errorData, onError, onWarning);
    real(png, errorData, errorThenJump, onWarning ? onWarning : noWarning);
}

__attribute__((visibility("default"))) void png_destroy_read_struct(png_structpp png, png_infopp info,
                                                                    png_infopp endInfo) {
    static const auto real = next<DestroyRead>("png_destroy_read_struct");
    if (png && *png) {
        std::lock_guard<std::mutex> lock(handlersMutex);
        handlers().erase(*png);
    }
    if (real) real(png, info, endInfo);
}

}  // extern "C"

namespace qdhost {

namespace {

// What one check of a file needs in its error and read callbacks.
struct PngCheck {
    std::FILE* file;
    char message[256];
};

[[noreturn]] void checkError(png_structp png, png_const_charp message) {
    auto* check = static_cast<PngCheck*>(png_get_error_ptr(png));
    std::snprintf(check->message, sizeof check->message, "%s", message ? message : "unreadable");
    png_longjmp(png, 1);
}

void checkRead(png_structp png, png_bytep out, png_size_t size) {
    auto* check = static_cast<PngCheck*>(png_get_io_ptr(png));
    if (std::fread(out, 1, size, check->file) != size) png_error(png, "the file ends early");
}

// Decodes every row of the PNG `check` reads (past its signature); false,
// with the reason in check.message, when libpng cannot. The declared size
// goes to `width`, `height` and `channels` once the header is read; the
// rows are decoded only when `sizeOk` takes that size.
bool decodePng(PngCheck& check, png_uint_32& width, png_uint_32& height, int& channels,
               bool (*sizeOk)(png_uint_32, png_uint_32, int)) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &check, checkError, nullptr);
    if (!png) return true;  // no memory: left to the reader
    png_infop info = png_create_info_struct(png);
    png_bytep volatile row = nullptr;
    volatile bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &check, checkRead);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        channels = png_get_channels(png, info);
        if (sizeOk(width, height, channels)) {
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
            if (row)
                for (int p = 0; p < passes; ++p)
                    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
        }
        ok = true;
    }
    std::free(row);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

// The first chunk past the signature whose declared length runs past the
// end of the file, as a reason; "" when there is none. libpng (and
// OpenImageIO's reader after it) would allocate and clear that length
// before finding the file short.
std::string chunkPastTheEnd(std::FILE* f) {
    const long start = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::string why;
    for (long at = start; why.empty() && at + 8 <= size;) {
        unsigned char head[8];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) break;
        const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        const long left = size - at - 8;
        if (int64_t(length) + 4 > left)
            why = "its chunk " + quote(type) + " declares " + std::to_string(length) + " bytes, and the file has " +
                  std::to_string(std::max(0L, left - 4)) + " left";
        if (type == "IEND") break;
        at += 12 + static_cast<long>(length);
    }
    std::fseek(f, start, SEEK_SET);
    return why;
}

}  // namespace

void checkPngFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;  // the reader names what is wrong
    unsigned char signature[8];
    const bool png = std::fread(signature, 1, sizeof signature, f) == sizeof signature &&
                     png_sig_cmp(signature, 0, sizeof signature) == 0;
    if (png) {
        const std::string why = chunkPastTheEnd(f);
        if (!why.empty()) {
            std::fclose(f);
            throw InputError(path + ": cannot read it: " + why);
        }
    }
    PngCheck check{f, ""};
    png_uint_32 width = 0, height = 0;
    int channels = 0;
    // A size over the limits is refused as any image's is, before its rows.
    static constexpr auto withinLimits = [](png_uint_32 w, png_uint_32 h, int) {
        return w <= kMaxImageSide && h <= kMaxImageSide && int64_t(w) * h <= kMaxImagePixels;
    };
    const bool ok = !png || decodePng(check, width, height, channels, withinLimits);
    std::fclose(f);
    if (!ok) throw InputError(path + ": cannot read it: " + excerpt(check.message, 200));
    if (png && !withinLimits(width, height, channels)) {
        OIIO::ImageSpec spec(static_cast<int>(std::min<png_uint_32>(width, INT32_MAX)),
                             static_cast<int>(std::min<png_uint_32>(height, INT32_MAX)), channels, OIIO::TypeDesc::UINT8);
        checkDeclaredSize(path, spec);
    }
}

}  // namespace qdhost
