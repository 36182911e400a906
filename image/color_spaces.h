// Colour spaces by name, converted to scene-linear through OpenColorIO, for
// the layers that convert colours as they load them (the MaterialX layer's
// constant colours) without the image layer's file libraries. The texture
// path converts files through the same configuration.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qdhost {

// The text of qd's own configuration (image/ocio/config.ocio, built in).
const char* builtinColorConfig();

// OpenColorIO 2.1 reads environment variables through a string of its own
// that every thread shares: configurations and processors are made under
// this lock, one at a time.
std::mutex& colorSetupMutex();

class ColorSpaces {
public:
    // The configuration the tools use: the file $OCIO names, else qd's own.
    // Loaded once; InputError naming $OCIO when it is not usable.
    static const ColorSpaces& tools();

    // The configuration in `text` (OpenColorIO's YAML); `name` labels it in
    // messages.
    ColorSpaces(const std::string& text, const std::string& name);

    // A colour space or alias of the configuration (names compare as
    // OpenColorIO compares them, without case).
    bool has(const std::string& space) const;
    // Every colour space's name and aliases, for suggestions.
    std::vector<std::string> names() const;
    // The data role's space (or "raw"): values that are never transformed.
    bool isData(const std::string& space) const;

    // `count` RGB triples from `space` to the scene_linear role, in place.
    // Throws InputError "colour space 'x' is not in <config> (did you mean
    // ...)" for an unknown space.
    void toSceneLinear(const std::string& space, float* rgb, size_t count) const;

    const std::string& name() const;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace qdhost
