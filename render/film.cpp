/*
 * Gathers camera samples per pixel and resolves them into the image's channels. Film fixes the
 * layout once: the beauty, then each requested channel at its offset, then the Cryptomatte layers.
 * FilmPixel keeps sums for the first two parts and object counts for the rest. A pixel goes
 * through start(), one addMiss() or addHit() per sample, and resolve(); noise() can be asked in
 * between. The flags of which channels were written outlive start(), so that warnUnwritten() can
 * judge them over many pixels.
 */
#include "film.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/input_error.h"
#include "host/output_slot.h"
#include "host/registry.h"
#include "host/vecmath.h"
#include "nodeapi/shading.h"

namespace qdhost {

namespace {

using Filter = FilmChannel::Filter;

// Returns true so that an adder can end with it to report that it wrote something.
bool add3(float* sum, float x, float y, float z) {
    sum[0] += x;
    sum[1] += y;
    sum[2] += z;
    return true;
}

// A channel the renderer fills from every camera hit: its request in
// options.channels, its channels in the image, how a pixel's samples make
// its value, and what one hit adds. A new utility channel is one entry here.
struct UtilityChannel {
    const char* request;
    std::array<const char*, 3> names;  // the unused ones null
    Filter filter;
    float empty;  // HitSamples: the value of a pixel that no sample hit
    FilmChannel::Add add;
};

// channelFor() looks here first, so these names take precedence over shader outputs of the same
// name. Entries without an add function get their value in resolve().
const UtilityChannel kUtilityChannels[] = {
    {"Z", {"Z"}, Filter::HitSamples, INFINITY,
     [](const FilmChannel&, const CameraHit& h, float* sum) {
         // Depth along the view direction, not the ray's length: a hit 3 ahead and 4 to the side
         // has Z = 3, not 5.
         sum[0] += dot(h.sg.P - h.camera.position(), h.camera.forward());
         return true;
     }},
    {"N", {"N.X", "N.Y", "N.Z"}, Filter::HitSamples, 0.0f,
     [](const FilmChannel&, const CameraHit& h, float* sum) { return add3(sum, h.sg.N.x, h.sg.N.y, h.sg.N.z); }},
    {"P", {"P.X", "P.Y", "P.Z"}, Filter::HitSamples, 0.0f,
     [](const FilmChannel&, const CameraHit& h, float* sum) { return add3(sum, h.sg.P.x, h.sg.P.y, h.sg.P.z); }},
    {"uv", {"uv.U", "uv.V"}, Filter::HitSamples, 0.0f,
     [](const FilmChannel&, const CameraHit& h, float* sum) {
         sum[0] += h.sg.u;
         sum[1] += h.sg.v;
         return true;
     }},
    {"albedo", {"albedo.R", "albedo.G", "albedo.B"}, Filter::HitSamples, 0.0f,
     [](const FilmChannel&, const CameraHit& h, float* sum) {
         // A hit without this message adds nothing but still counts as a hit, which pulls the
         // pixel's average towards 0.
         const RGB* c = h.sample.messages.find("qds_diffuse_color");
         return c && add3(sum, c->r, c->g, c->b);
     }},
    {"object", {"object.id"}, Filter::MostCovering, -1.0f, nullptr},
    {"samples", {"samples"}, Filter::SampleCount, 0.0f, nullptr},
};

// An output channel: what the hit's shaders wrote under its name.
bool addOutput(const FilmChannel& c, const CameraHit& h, float* sum) {
    // Returning false when nothing was written is what lets warnUnwritten() notice a channel that
    // no node fills.
    const RGB* written = h.sample.aovs.find(c.request.c_str());
    return written && add3(sum, written->r, written->g, written->b);
}

// A node channel: the node evaluated after the object's shader, on the same
// shading context.
bool addNode(const FilmChannel& c, const CameraHit& h, float* sum) {
    // The node's result lands in sg.out, so the object's own colour must have been taken from
    // there before; addHit() receives it as an argument.
    evaluate(*c.node, &h.sg);
    float v[4];
    // n has to agree with the number of names channelFor() gave this output type, or the sums
    // would spill into the next channel.
    const int n = outputFloats(c.node->entry->outputType, h.sg.out, v);
    for (int k = 0; k < n; ++k) sum[k] += v[k];
    return true;
}

// Resolves a request in order: a utility channel, a "node:" request, and otherwise a shader
// output. An unknown output name is no error here; it shows up later through warnUnwritten().
FilmChannel channelFor(const Scene& scene, const std::string& request, const std::string& where) {
    FilmChannel c;
    c.request = request;
    auto named = [&](const std::string& layer, std::initializer_list<const char*> suffixes) {
        for (const char* s : suffixes) c.names.push_back(layer + "." + s);
    };
    for (const UtilityChannel& u : kUtilityChannels)
        if (request == u.request) {
            for (const char* n : u.names)
                if (n) c.names.push_back(n);
            c.filter = u.filter;
            c.empty = u.empty;
            c.add = u.add;
            return c;
        }
    // True only when the request starts with the prefix: "node:rust" looks up "rust" and, for an
    // RGB node, names its channels node_rust.R, .G and .B.
    if (request.rfind("node:", 0) == 0) {
        const std::string name = request.substr(5);
        c.node = scene.network.find(name);
        if (!c.node) throw InputError(where + ", key 'channels': '" + request + "': no node named '" + name + "'");
        const std::string layer = "node_" + name;
        switch (c.node->entry->outputType) {
        case AI_TYPE_FLOAT:
        case AI_TYPE_INT:
        case AI_TYPE_BOOLEAN: named(layer, {"Y"}); break;
        case AI_TYPE_RGB: named(layer, {"R", "G", "B"}); break;
        case AI_TYPE_RGBA: named(layer, {"R", "G", "B", "A"}); break;
        case AI_TYPE_VECTOR2: named(layer, {"X", "Y"}); break;
        case AI_TYPE_VECTOR4: named(layer, {"X", "Y", "Z", "W"}); break;
        case AI_TYPE_VECTOR: named(layer, {"X", "Y", "Z"}); break;
        default:
            throw InputError(where + ", key 'channels': '" + request + "': node '" + name + "' has a " +
                             outputTypeName(c.node->entry->outputType) + " output, which no channel holds");
        }
        c.add = addNode;
        return c;
    }
    named(request, {"R", "G", "B"});
    // Misses count as 0, as in an average over the whole pixel: a value of 1 in 4 of 16 samples
    // resolves to 0.25.
    c.filter = Filter::AllSamples;
    c.add = addOutput;
    c.fromNodes = true;
    return c;
}

// `pixels` as `count` zeros. A large image's storage is first touched by
// `threads` threads at once: on fresh memory the page faults, not the
// zeroing, are most of the cost, and one thread would take them all before
// the render starts. Slices whose thread cannot start are left to the fill.
void allocatePixels(std::vector<float>& pixels, size_t count, int threads) {
    // reserve() allocates without writing, so the threads below make the first touch, and assign()
    // then fills the same storage without reallocating.
    pixels.reserve(count);
    const size_t bytes = count * sizeof(float);
    if (threads > 1 && bytes >= (size_t{8} << 20)) {
        unsigned char* storage = reinterpret_cast<unsigned char*>(pixels.data());
        // Rounded up to a multiple of 4096 bytes: 8 MiB over 3 threads gives slices of 2797568
        // bytes, the last one shorter.
        const size_t part = (bytes / static_cast<size_t>(threads) + 4095) & ~size_t{4095};
        std::vector<std::thread> touch;
        try {
            for (size_t b = 0; b < bytes; b += part)
                touch.emplace_back([=] { std::memset(storage + b, 0, std::min(part, bytes - b)); });
        } catch (const std::system_error&) {
        }
        // Threads already started must be joined even after a failed start: destroying a joinable
        // thread ends the program, and the fill below writes the same memory.
        for (auto& t : touch) t.join();
    }
    pixels.assign(count, 0.0f);
}

}  // namespace

std::vector<FilmChannel> filmChannels(const Scene& scene, const std::string& where) {
    std::vector<FilmChannel> result;
    size_t offset = 4;  // after the beauty
    for (const std::string& request : scene.options.channels) {
        // Requests are compared as written, and a repeat is refused because it would give the
        // image two channels of the same name.
        for (const FilmChannel& c : result)
            if (c.request == request)
                throw InputError(where + ", key 'channels': '" + request + "' is named twice");
        FilmChannel c = channelFor(scene, request, where);
        // Requests Z and N get offsets 4 and 5 and widths 1 and 3, so the sums end at 8.
        c.offset = offset;
        c.width = c.names.size();
        offset += c.width;
        result.push_back(std::move(c));
    }
    return result;
}

Film::Film(const Scene& scene, const Region& region)
    : region_(region), frameWidth_(scene.options.width), frameHeight_(scene.options.height),
      channels_(filmChannels(scene, "options")), crypto_(cryptomatteLayers(scene)),
      cryptoDepth_(scene.options.cryptomatteDepth), objects_(scene.objects.size()) {
    names_ = {"R", "G", "B", "A"};
    // Counting objects costs work on each hit, so it is on only for a Cryptomatte layer or a
    // channel that needs the most covering object.
    countsObjects_ = !crypto_.empty();
    for (const FilmChannel& c : channels_) {
        names_.insert(names_.end(), c.names.begin(), c.names.end());
        countsObjects_ = countsObjects_ || c.filter == Filter::MostCovering;
    }
    // Taken after the requested channels and before the Cryptomatte names: it is both the number
    // of sums a pixel keeps and the offset where the Cryptomatte channels begin.
    summed_ = names_.size();
    for (const CryptomatteLayer& layer : crypto_) {
        const std::vector<std::string> names = layer.channelNames(cryptoDepth_);
        names_.insert(names_.end(), names.begin(), names.end());
        // One width serves all layers, since the channel count depends only on the depth they
        // share.
        cryptoWidth_ = names.size();
    }
}

Image Film::newImage(int threads) const {
    Image image;
    // x1 and y1 are exclusive.
    image.width = region_.x1 - region_.x0;
    image.height = region_.y1 - region_.y0;
    image.channels = names_;
    for (const CryptomatteLayer& layer : crypto_) {
        const auto meta = layer.metadata();
        image.attributes.insert(image.attributes.end(), meta.begin(), meta.end());
    }
    // Only an image smaller than the frame records its place and the full frame's size.
    if (image.width != frameWidth_ || image.height != frameHeight_) {
        image.x = region_.x0;
        image.y = region_.y0;
        image.fullWidth = frameWidth_;
        image.fullHeight = frameHeight_;
    }
    allocatePixels(image.pixels, static_cast<size_t>(image.width) * image.height * stride(), threads);
    return image;
}

void Film::warnUnwritten(const std::vector<std::vector<char>>& written) const {
    for (size_t c = 0; c < channels_.size(); ++c) {
        if (!channels_[c].fromNodes) continue;
        bool any = false;
        // One writer in any of the flag sets is enough; the size check lets a set be shorter or
        // empty.
        for (const auto& w : written) any = any || (c < w.size() && w[c]);
        if (!any) AiMsgWarning("output channel '%s' was requested, but no node wrote it", channels_[c].request.c_str());
    }
}

// Without object counting the coverage has no slots, so addHit() must not add to it.
FilmPixel::FilmPixel(const Film& film)
    : film_(film), sums_(film.summed_, 0.0f), coverage_(film.countsObjects_ ? film.objects_ : 0),
      ranking_(film.crypto_), written_(film.channels_.size(), 0) {}

// Must run before each pixel's first sample. written_ is left alone because it gathers over all
// pixels.
void FilmPixel::start() {
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    std::fill(odd_, odd_ + 3, 0.0f);
    samples_ = hits_ = 0;
    coverage_.clear();
}

void FilmPixel::addBeauty(RGB color, float alpha) {
    // Tested before the increment, so the second, fourth and later even-numbered samples also go
    // into odd_: of 5 samples, 2 do, which is the samples_ / 2 that noise() divides by.
    if (samples_ & 1) {
        odd_[0] += color.r;
        odd_[1] += color.g;
        odd_[2] += color.b;
    }
    ++samples_;
    sums_[0] += color.r;
    sums_[1] += color.g;
    sums_[2] += color.b;
    sums_[3] += alpha;
}

void FilmPixel::addMiss(RGB color, float alpha) {
    // hits_ stays as it is, so the miss counts in per-sample averages but not in per-hit ones.
    addBeauty(color, alpha);
}

void FilmPixel::addHit(RGB color, const CameraHit& hit) {
    addBeauty(color, 1.0f);
    ++hits_;
    // Read once: the calls below could change the vectors for all the
    // compiler knows.
    const FilmChannel* const channels = film_.channels_.data();
    const size_t count = film_.channels_.size();
    float* const sums = sums_.data();
    char* const written = written_.data();
    for (size_t k = 0; k < count; ++k) {
        const FilmChannel& c = channels[k];
        // The flag is set once and never cleared here, so a single writing hit marks the channel.
        if (c.add && c.add(c, hit, sums + c.offset)) written[k] = 1;
    }
    if (film_.countsObjects_) coverage_.add(hit.sg.object);
}

// Estimates the error by comparing the mean of all samples with the mean of half of them. One
// white and one black sample differ by 0.5 in each channel: 1.5 / sqrt(1.5), about 1.22. With
// fewer than two samples there is nothing to compare, so the result is infinite.
float FilmPixel::noise() const {
    const int odd = samples_ / 2;
    if (odd == 0) return INFINITY;
    const float perSample = 1.0f / static_cast<float>(samples_), perOdd = 1.0f / static_cast<float>(odd);
    float apart = 0.0f, mean = 0.0f;
    for (size_t k = 0; k < 3; ++k) {
        apart += std::fabs(sums_[k] * perSample - odd_[k] * perOdd);
        mean += sums_[k] * perSample;
    }
    // The epsilon keeps black pixels finite; a NaN sample never converges.
    const float e = apart / (1e-4f + std::sqrt(std::fmax(0.0f, mean)));
    // Only NaN differs from itself. Returned as it is, it would make every comparison with a
    // threshold false.
    return e == e ? e : INFINITY;
}

// Needs at least one sample since start(), because it divides by samples_. It reads the sums
// without changing them.
void FilmPixel::resolve(float* out) {
    const float perSample = 1.0f / static_cast<float>(samples_);
    for (size_t k = 0; k < 4; ++k) out[k] = sums_[k] * perSample;
    for (const FilmChannel& c : film_.channels_) {
        const float* sum = &sums_[c.offset];
        float* value = out + c.offset;
        const size_t width = c.width;
        switch (c.filter) {
        case Filter::AllSamples:
            for (size_t j = 0; j < width; ++j) value[j] = sum[j] * perSample;
            break;
        // Averaged over hits alone, so a background does not distort the value: Z = 10 in 4 of 16
        // samples resolves to 10, not 2.5.
        case Filter::HitSamples:
            if (hits_ > 0) {
                const float perHit = 1.0f / static_cast<float>(hits_);
                for (size_t j = 0; j < width; ++j) value[j] = sum[j] * perHit;
            } else {
                std::fill(value, value + width, c.empty);
            }
            break;
        // The index is stored as a float, which is exact up to 2^24.
        case Filter::MostCovering: value[0] = static_cast<float>(coverage_.mostCovering()); break;
        case Filter::SampleCount: value[0] = static_cast<float>(samples_); break;
        }
    }
    // The layers follow the summed channels in the order of crypto_, the order in which the
    // constructor appended their names.
    float* crypto = out + film_.summed_;
    for (const CryptomatteLayer& layer : film_.crypto_) {
        // perSample, not a per-hit factor, so misses lower the coverage and a half-covered pixel
        // totals 0.5 when all its names fit the depth.
        ranking_.write(layer, coverage_, film_.cryptoDepth_, perSample, crypto);
        crypto += film_.cryptoWidth_;
    }
}

}  // namespace qdhost
