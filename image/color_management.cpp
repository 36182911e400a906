/*
 * Turns scene-linear pixels into display-encoded ones with OpenColorIO. The constructor does all
 * the setup: it loads a configuration, settles on a display and then on a view of that display,
 * and builds one CPU processor for the pair. The results go into an Impl that is not changed
 * afterwards and is shared by copies of the object. apply() and the accessors only read that
 * state, and take no lock. Setup runs under colorSetupMutex(), which the colour space code uses as
 * well.
 */
#include "color_management.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "host/input_error.h"

namespace OCIO = OCIO_NAMESPACE;

namespace qdhost {

// Names are kept as strings of their own, so the accessors can return references that last as long
// as the Impl.
struct DisplayTransform::Impl {
    OCIO::ConstConfigRcPtr config;
    OCIO::ConstCPUProcessorRcPtr cpu;
    float gain = 1.0f;  // 2^exposure
    std::string name, display, view, viewSpace, sceneLinear, data;
};

namespace {

// Equal without regard to case. Both strings must end together, so "sRGB" matches "srgb" but not
// "sRGB2". The casts to unsigned char are needed because std::tolower is undefined for negative
// values.
bool sameName(const std::string& a, const char* b) {
    size_t k = 0;
    for (; k < a.size() && b[k]; ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return k == a.size() && !b[k];
}

// Picks the source in order: the encoding's file, a non-empty $OCIO, then the built-in text.
// `name` receives what messages call the configuration. The caller already holds
// colorSetupMutex(), which is not recursive, so it must not be locked here.
OCIO::ConstConfigRcPtr loadConfig(const ImageEncoding& e, std::string& name) {
    std::string file = e.colorConfig;
    std::string origin = "colorConfig";
    if (file.empty()) {
        const char* env = std::getenv("OCIO");
        if (env && *env) {
            file = env;
            origin = "$OCIO";
        }
    }
    try {
        if (file.empty()) {
            std::istringstream text(builtinColorConfig());
            name = "qd-default (built in)";
            return OCIO::Config::CreateFromStream(text);
        }
        name = file;
        OCIO::ConstConfigRcPtr config = OCIO::Config::CreateFromFile(file.c_str());
        // Parsing alone accepts some inconsistent configurations; validating here reports them
        // against the file rather than later against a display or view.
        config->validate();
        return config;
    } catch (const OCIO::Exception& ex) {
        std::string what = ex.what();
        while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
        // Joins a message of several lines into one, so the error stays on a single line.
        for (char& c : what)
            if (c == '\n') c = ' ';
        throw InputError(origin + " " + quotePath(file) + ": not a usable OpenColorIO configuration: " + what);
    }
}

}  // namespace

DisplayTransform::DisplayTransform(const ImageEncoding& e) {
    const std::lock_guard<std::mutex> lock(colorSetupMutex());
    // Filled in locally and handed to `impl_` only at the end, so a throw on the way leaves no
    // half-built transform.
    auto impl = std::make_shared<Impl>();
    impl->config = loadConfig(e, impl->name);
    const OCIO::ConstConfigRcPtr& config = impl->config;
    const std::string where = "colour configuration " + impl->name;

    const char* display = config->getDefaultDisplay();
    if (!e.display.empty()) {
        // Cleared so that a requested name without a match is an error, not a silent fall back to
        // the default display. `known` collects the names for that message.
        display = nullptr;
        std::string known;
        for (int k = 0; k < config->getNumDisplays(); ++k) {
            const char* d = config->getDisplay(k);
            if (sameName(e.display, d)) display = d;
            known += (known.empty() ? "" : ", ") + quote(d);
        }
        if (!display) throw InputError("display " + quote(e.display) + ": " + where + " has " + known);
    }
    if (!display || !*display) throw InputError(where + ": has no display");
    // Views belong to a display, so this has to follow the choice of display.
    const char* view = config->getDefaultView(display);
    if (!e.view.empty()) {
        view = nullptr;
        std::string known;
        for (int k = 0; k < config->getNumViews(display); ++k) {
            const char* v = config->getView(display, k);
            if (sameName(e.view, v)) view = v;
            known += (known.empty() ? "" : ", ") + quote(v);
        }
        if (!view)
            throw InputError("view " + quote(e.view) + ": display " + quote(display) + " of " + where + " has " + known);
    }
    if (!view || !*view) throw InputError(where + ": display " + quote(display) + " has no view");
    impl->display = display;
    impl->view = view;
    // Exposure is in stops: 1 gives a gain of 2, -1 gives 0.5, and 0 gives exactly 1, which
    // apply() skips.
    impl->gain = std::exp2(e.exposure);
    impl->viewSpace = config->getDisplayViewColorSpaceName(display, view);

    OCIO::ConstColorSpaceRcPtr linear = config->getColorSpace(OCIO::ROLE_SCENE_LINEAR);
    if (!linear) throw InputError(where + ": has no scene_linear role");
    impl->sceneLinear = linear->getName();
    OCIO::ConstColorSpaceRcPtr data = config->getColorSpace(OCIO::ROLE_DATA);
    // The data role is optional, unlike scene_linear, whose absence throws above.
    impl->data = data ? data->getName() : "raw";
    try {
        impl->cpu = config->getProcessor(impl->sceneLinear.c_str(), display, view, OCIO::TRANSFORM_DIR_FORWARD)
                        ->getDefaultCPUProcessor();
    } catch (const OCIO::Exception& ex) {
        throw InputError(where + ": display " + quote(display) + ", view " + quote(view) + ": " + ex.what());
    }
    impl_ = std::move(impl);
}

// `count` is pixels, not floats: `rgb` holds 3 * count values.
void DisplayTransform::apply(float* rgb, size_t count) const {
    // Comes before the no-op test because the exposure still counts when the processor itself
    // changes nothing.
    if (impl_->gain != 1.0f)
        for (size_t k = 0; k < 3 * count; ++k) rgb[k] *= impl_->gain;
    if (count == 0 || impl_->cpu->isNoOp()) return;
    // Describes the caller's buffer as an image `count` wide, 1 high, with 3 channels; nothing is
    // copied, so the processor writes in place.
    OCIO::PackedImageDesc desc(rgb, static_cast<long>(count), 1, 3);
    impl_->cpu->apply(desc);
}

const std::string& DisplayTransform::config() const { return impl_->name; }
const std::string& DisplayTransform::display() const { return impl_->display; }
const std::string& DisplayTransform::view() const { return impl_->view; }
std::vector<std::string> DisplayTransform::views() const {
    std::vector<std::string> out;
    for (int k = 0; k < impl_->config->getNumViews(impl_->display.c_str()); ++k)
        out.push_back(impl_->config->getView(impl_->display.c_str(), k));
    return out;
}
const std::string& DisplayTransform::viewSpace() const { return impl_->viewSpace; }
const std::string& DisplayTransform::sceneLinearSpace() const { return impl_->sceneLinear; }
const std::string& DisplayTransform::dataSpace() const { return impl_->data; }

}  // namespace qdhost
