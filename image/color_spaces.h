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

// Colour spaces by name, as the layers that load libqdcolor on demand
// (dlopen, qdToolsColorSpaces) see them: virtual, so that they link none of
// it.
class ColorSpaceService {
public:
    virtual ~ColorSpaceService() = default;
    virtual bool has(const std::string& space) const = 0;
    virtual std::vector<std::string> names() const = 0;
    virtual void toSceneLinear(const std::string& space, float* rgb, size_t count) const = 0;
    virtual const std::string& name() const = 0;
};

class ColorSpaces final : public ColorSpaceService {
public:
    // The configuration the tools use: the file $OCIO names, else qd's own.
    // Loaded once; InputError naming $OCIO when it is not usable.
    static const ColorSpaces& tools();

    // The configuration in `text` (OpenColorIO's YAML); `name` labels it in
    // messages.
    ColorSpaces(const std::string& text, const std::string& name);

    // A colour space or alias of the configuration (names compare as
    // OpenColorIO compares them, without case).
    bool has(const std::string& space) const override;
    // Every colour space's name and aliases, for suggestions.
    std::vector<std::string> names() const override;
    // The data role's space (or "raw"): values that are never transformed.
    bool isData(const std::string& space) const;

    // `count` RGB triples from `space` to the scene_linear role, in place.
    // Throws InputError "colour space 'x' is not in <config> (did you mean
    // ...)" for an unknown space.
    void toSceneLinear(const std::string& space, float* rgb, size_t count) const override;

    const std::string& name() const override;

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace qdhost

// ColorSpaces::tools() for a layer that opened libqdcolor with dlopen.
extern "C" const qdhost::ColorSpaceService* qdToolsColorSpaces();
