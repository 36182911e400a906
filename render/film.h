// The film of a render: the channels a frame holds (the beauty, the output
// channels that nodes write, the utility channels the renderer fills from
// each camera hit, the Cryptomatte layers), what each camera sample adds to
// them, and how a pixel's samples resolve to its values.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "coverage.h"
#include "cryptomatte.h"
#include "pixels/image.h"
#include "scene.h"

namespace qdhost {

// A crop of the frame in pixels, x0 <= x < x1, y0 <= y < y1, y = 0 the top
// row. All zero: the whole frame.
struct Region {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A camera sample's hit as the film reads it, after the object's shader ran.
struct CameraHit {
    ShaderGlobals& sg;         // node channels evaluate their node on it
    const HostSample& sample;  // the messages and output channels the shaders wrote
    const CameraRays& camera;
};

// One entry of options.channels: its channels in the image, what a camera
// hit adds to them and how a pixel's samples make its values.
struct FilmChannel {
    enum class Filter {
        AllSamples,    // the average over every sample (a miss adds nothing), as the beauty's
        HitSamples,    // the average over the samples that hit something; `empty` where none did
        MostCovering,  // the index of the object most samples hit (ties: the lower), -1 where none
        SampleCount,   // the number of samples the pixel took
    };
    // Adds a hit's values (one per name) to the pixel's sums at `sum`;
    // false when the hit has none (it adds nothing).
    using Add = bool (*)(const FilmChannel& channel, const CameraHit& hit, float* sum);

    std::string request;             // as named in options.channels
    std::vector<std::string> names;  // its channels in the image, in order
    size_t offset = 0;               // of its first channel among the image's
    size_t width = 0;                // names.size()
    Filter filter = Filter::HitSamples;
    float empty = 0.0f;
    Add add = nullptr;               // none for MostCovering: the film counts objects
    const Node* node = nullptr;      // a node channel's node
    bool fromNodes = false;          // an output channel: nodes write it (a warning when none did)
};

// The channels options.channels asks for, in order, placed after the
// beauty's four. Throws InputError (prefixed by `where`) for a channel named
// twice or a node channel naming no node of the network.
std::vector<FilmChannel> filmChannels(const Scene& scene, const std::string& where);

// The film of one render of a scene's region (a checked one).
class Film {
public:
    Film(const Scene& scene, const Region& region);

    // The region's image: every channel named, the Cryptomatte layers'
    // metadata in its attributes, its place in the frame when it is a crop,
    // and every value 0 (a large image's pages first touched by `threads`
    // threads at once).
    Image newImage(int threads) const;
    // The image's channels, and so its values per pixel.
    const std::vector<std::string>& channelNames() const { return names_; }
    size_t stride() const { return names_.size(); }

    // One warning for each output channel that no sample wrote, from the
    // render threads' FilmPixel::written().
    void warnUnwritten(const std::vector<std::vector<char>>& written) const;

private:
    friend class FilmPixel;
    Region region_;
    int frameWidth_, frameHeight_;
    std::vector<FilmChannel> channels_;
    std::vector<CryptomatteLayer> crypto_;
    int cryptoDepth_;
    size_t cryptoWidth_ = 0;          // values of each Cryptomatte layer per pixel
    size_t summed_ = 0;               // values summed per pixel: the beauty's and the channels'
    size_t objects_;                  // objects of the scene
    bool countsObjects_ = false;      // whether a channel or Cryptomatte needs samples per object
    std::vector<std::string> names_;  // the image's channels
};

// One render thread's sums for the pixel it samples, sized once: adding a
// sample takes no lock and allocates nothing. Every value is a sum over the
// samples taken, beside the counts of samples and of hits, so a pixel may
// take any number of samples before it is resolved.
class FilmPixel {
public:
    explicit FilmPixel(const Film& film);

    // Starts a pixel: no samples.
    void start();
    // A sample that hit no object: what it saw (a light, the environment,
    // the background) with its alpha.
    void addMiss(RGB color, float alpha);
    // A sample that hit an object: its shaded colour, and each channel's value.
    void addHit(RGB color, const CameraHit& hit);
    // The pixel's values (Film::stride() of them) from its samples.
    void resolve(float* out);

    int samples() const { return samples_; }
    // The pixel's noise estimate: how far the beauty's mean over its odd
    // samples is from the mean over all, summed over R, G and B, relative
    // to the square root of the mean's sum (so a brighter pixel may stray
    // further, as the eye allows). Infinite before two samples.
    float noise() const;

    // Per channel: whether some sample of this thread had a value for it.
    const std::vector<char>& written() const { return written_; }

private:
    const Film& film_;
    void addBeauty(RGB color, float alpha);

    std::vector<float> sums_;
    float odd_[3] = {0.0f, 0.0f, 0.0f};  // the beauty's sums over the odd samples
    int samples_ = 0, hits_ = 0;
    ObjectCoverage coverage_;
    CryptomatteRanking ranking_;
    std::vector<char> written_;
};

}  // namespace qdhost
