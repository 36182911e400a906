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

#include <mutex>
#include <unordered_map>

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
