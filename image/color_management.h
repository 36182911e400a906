// Colour management of the image layer through OpenColorIO: the
// configuration, the display and view chosen for 8- and 16-bit files, and
// the colour space names written into the files.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "color_spaces.h"
#include "pixels/image.h"

namespace qdhost {

// The configuration of an encoding, with its display and view resolved.
class DisplayTransform {
public:
    // Loads encoding.colorConfig, else the file $OCIO names, else qd's own
    // configuration, and resolves the display and view (names compare
    // without case; empty: the defaults). Throws InputError naming the
    // configuration, display or view at fault and what there is instead.
    explicit DisplayTransform(const ImageEncoding& encoding);

    // Scene-linear RGB triples to the view's encoding, in place: scaled by
    // the encoding's exposure, then through the configuration's CPU processor.
    void apply(float* rgb, size_t count) const;

    const std::string& config() const;            // the file, or "qd-default (built in)"
    const std::string& display() const;
    const std::string& view() const;
    std::vector<std::string> views() const;       // every view of the display
    const std::string& viewSpace() const;         // the colour space the view encodes to
    const std::string& sceneLinearSpace() const;  // the scene_linear role
    const std::string& dataSpace() const;         // the data role ("raw" if none)

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace qdhost
