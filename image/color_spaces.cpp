/*
 * Looks up colour spaces in an OpenColorIO configuration given as text and converts pixels from
 * them to scene-linear. The calls that query the configuration or build a processor hold
 * colorSetupMutex() while they do so. That mutex is not recursive, so a method may call another
 * locking one only while it does not hold the lock itself. tools() keeps one instance for the
 * whole process, which qdToolsColorSpaces() hands out as a service.
 */
#include "color_spaces.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/input_error.h"
#include "toolkit/suggest.h"

namespace OCIO = OCIO_NAMESPACE;

namespace qdhost {

struct ColorSpaces::Impl {
    OCIO::ConstConfigRcPtr config;
    std::string name;
};

namespace {

std::string oneLine(std::string what) {
    while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
    for (char& c : what)
        if (c == '\n') c = ' ';
    return what;
}

}  // namespace

// A local static is built on first use, so the mutex is ready even for callers that run during
// static initialisation.
std::mutex& colorSetupMutex() {
    static std::mutex mutex;
    return mutex;
}

ColorSpaces::ColorSpaces(const std::string& text, const std::string& name) {
    const std::lock_guard<std::mutex> lock(colorSetupMutex());
    auto impl = std::make_shared<Impl>();
    impl->name = name;
    try {
        std::istringstream in(text);
        impl->config = OCIO::Config::CreateFromStream(in);
    } catch (const OCIO::Exception& e) {
        throw InputError(name + ": not a usable OpenColorIO configuration: " + oneLine(e.what()));
    }
    impl_ = std::move(impl);
}

// Built on the first call and kept. If the setup throws, the static stays unset and the next call
// tries again, reading $OCIO anew.
const ColorSpaces& ColorSpaces::tools() {
    static const ColorSpaces spaces = [] {
        const char* env = std::getenv("OCIO");
        if (!env || !*env) return ColorSpaces(builtinColorConfig(), "qd-default (built in)");
        std::ifstream file(env);
        std::stringstream text;
        text << file.rdbuf();
        // Tested after the read, so a file that did not open is caught here as well.
        if (!file) throw InputError(std::string("$OCIO '") + env + "': not a usable OpenColorIO configuration: cannot read it");
        return ColorSpaces(text.str(), std::string("$OCIO '") + env + "'");
    }();
    return spaces;
}

bool ColorSpaces::has(const std::string& space) const {
    const std::lock_guard<std::mutex> lock(colorSetupMutex());
    return impl_->config->getColorSpace(space.c_str()) != nullptr;
}

// Lists aliases beside the names, since either can be used to ask for a space.
std::vector<std::string> ColorSpaces::names() const {
    const std::lock_guard<std::mutex> lock(colorSetupMutex());
    std::vector<std::string> all;
    const OCIO::Config& c = *impl_->config;
    for (int k = 0; k < c.getNumColorSpaces(); ++k) {
        const OCIO::ConstColorSpaceRcPtr cs = c.getColorSpace(c.getColorSpaceNameByIndex(k));
        all.emplace_back(cs->getName());
        for (size_t a = 0; a < cs->getNumAliases(); ++a) all.emplace_back(cs->getAlias(a));
    }
    return all;
}

// An unknown space gives false, so callers that must tell the two apart ask has() first.
bool ColorSpaces::isData(const std::string& space) const {
    const std::lock_guard<std::mutex> lock(colorSetupMutex());
    const OCIO::ConstColorSpaceRcPtr cs = impl_->config->getColorSpace(space.c_str());
    return cs && cs->isData();
}

void ColorSpaces::toSceneLinear(const std::string& space, float* rgb, size_t count) const {
    // Tested before `count`, so an unknown name throws even with no pixels. has(), names() and
    // isData() each lock and release the mutex, which is why the lock below is taken only after
    // them.
    if (!has(space))
        throw InputError("colour space '" + space + "' is not in " + impl_->name + didYouMean(space, names()));
    // Data such as normals or masks is not colour, so its values stay as they are.
    if (isData(space) || count == 0) return;
    const OCIO::Config& c = *impl_->config;
    try {
        const std::lock_guard<std::mutex> lock(colorSetupMutex());
        const OCIO::ConstCPUProcessorRcPtr p =
            c.getProcessor(space.c_str(), OCIO::ROLE_SCENE_LINEAR)->getOptimizedCPUProcessor(OCIO::OPTIMIZATION_NONE);
        OCIO::PackedImageDesc desc(rgb, static_cast<long>(count), 1, 3);
        p->apply(desc);
    } catch (const OCIO::Exception& e) {
        throw InputError("colour space '" + space + "' of " + impl_->name + ": " + oneLine(e.what()));
    }
}

const std::string& ColorSpaces::name() const {
    return impl_->name;
}

}  // namespace qdhost

// The object belongs to tools(): callers must not delete it. The first call may throw InputError
// when $OCIO names an unusable file.
const qdhost::ColorSpaceService* qdToolsColorSpaces() {
    return &qdhost::ColorSpaces::tools();
}
