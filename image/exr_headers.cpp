// OpenEXR headers walked before OpenEXR reads them: OpenEXR 3.1 allocates
// each attribute's value by the size the file declares (a 353-byte file
// may declare a 2 GiB string) and its tables by the data window, before
// it finds the file too short.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/input_error.h"
#include "image_limits.h"

namespace qdhost {

namespace {

class Reader {
public:
    explicit Reader(std::FILE* f) : f_(f) {
        std::fseek(f, 0, SEEK_END);
        size_ = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
    }
    long remaining() const { return size_ - std::ftell(f_); }
    // A NUL-terminated name of at most `most` bytes; false at the end of
    // the file or past `most`.
    bool name(std::string& out, size_t most) {
        out.clear();
        for (int c; (c = std::fgetc(f_)) != EOF;) {
            if (c == 0) return true;
            if (out.size() == most) return false;
            out.push_back(static_cast<char>(c));
        }
        return false;
    }
    bool int32(int32_t& v) {
        unsigned char b[4];
        if (std::fread(b, 1, 4, f_) != 4) return false;
        v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        return true;
    }
    bool skip(long n) { return std::fseek(f_, n, SEEK_CUR) == 0; }

private:
    std::FILE* f_;
    long size_ = 0;
};

}  // namespace

void checkExrHeaders(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return;  // the reader names what is wrong
    Reader in(file.get());
    int32_t magic = 0, version = 0;
    if (!in.int32(magic) || magic != 20000630 || !in.int32(version)) return;
    const bool multipart = version & 0x1000;
    // OpenEXR reads names of up to 255 bytes, whatever the long-names flag.
    const size_t longest = 255;
    // Headers (one, or a list ended by an empty one), each a list of
    // attributes ended by an empty name. Anything malformed but the sizes
    // is left for OpenEXR to name.
    std::string name, type;
    for (bool first = true; in.name(name, longest); first = false) {
        if (name.empty() && (!multipart || !first)) return;
        while (!name.empty()) {
            int32_t size = 0;
            if (!in.name(type, longest) || !in.int32(size)) return;
            if (size < 0 || size > in.remaining())
                throw InputError(path + ": cannot read it: its attribute " + quote(name) + " declares " +
                                 std::to_string(size) + " bytes, and the file has " +
                                 std::to_string(in.remaining()) + " left");
            if (name == "dataWindow" && type == "box2i" && size == 16) {
                int32_t box[4];
                for (int32_t& v : box)
                    if (!in.int32(v)) return;
                const int64_t w = int64_t(box[2]) - box[0] + 1, h = int64_t(box[3]) - box[1] + 1;
                // A window of no size is OpenEXR's to refuse.
                if (w > 0 && h > 0 && (w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels))
                    checkDeclaredSize(path, OIIO::ImageSpec(static_cast<int>(std::min<int64_t>(w, INT32_MAX)),
                                                            static_cast<int>(std::min<int64_t>(h, INT32_MAX)), 1,
                                                            OIIO::TypeDesc::HALF));
            } else if (!in.skip(size)) {
                return;
            }
            if (!in.name(name, longest)) return;
        }
        if (!multipart) return;
    }
}

void checkImageFile(const std::string& path) {
    checkPngFile(path);
    checkExrHeaders(path);
}

}  // namespace qdhost
