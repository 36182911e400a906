#include "textures.h"

#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "color_management.h"
#include "host/input_error.h"
#include "image_limits.h"

namespace OCIO = OCIO_NAMESPACE;
using OIIO::ustring;

namespace qdhost {

namespace {

OCIO::ConstConfigRcPtr colorConfig() {
    const std::lock_guard<std::mutex> lock(colorSetupMutex());
    const char* env = std::getenv("OCIO");
    try {
        if (env && *env) return OCIO::Config::CreateFromFile(env);
        std::istringstream text(builtinColorConfig());
        return OCIO::Config::CreateFromStream(text);
    } catch (const OCIO::Exception& e) {
        throw InputError(std::string("$OCIO ") + quote(env ? env : "") + ": not a usable OpenColorIO configuration: " +
                         e.what());
    }
}

// Periodic leaves the switch, so a value outside the enumeration also wraps periodically.
OIIO::TextureOpt::Wrap wrapOf(TextureWrap w) {
    switch (w) {
    case TextureWrap::Clamp: return OIIO::TextureOpt::WrapClamp;
    case TextureWrap::Black: return OIIO::TextureOpt::WrapBlack;
    case TextureWrap::Mirror: return OIIO::TextureOpt::WrapMirror;
    case TextureWrap::Periodic: break;
    }
    return OIIO::TextureOpt::WrapPeriodic;
}

OIIO::TextureOpt::InterpMode interpOf(TextureFilter f) {
    switch (f) {
    case TextureFilter::Closest: return OIIO::TextureOpt::InterpClosest;
    case TextureFilter::SmartCubic: return OIIO::TextureOpt::InterpSmartBicubic;
    case TextureFilter::Bilinear: break;
    }
    return OIIO::TextureOpt::InterpBilinear;
}

// The header as a reader gives it, checked before the texture system's
// cache opens the file: that cache tiles an image of no width by dividing
// by it.
void checkHeader(const std::string& file, const std::string& at) {
    auto in = OIIO::ImageInput::open(file);
    if (!in) throw InputError(at + ": cannot read it: " + readError(OIIO::geterror()));
    checkDeclaredSize(at, in->spec());
}

class Textures final : public TextureService {
    struct Texture {
        std::string file;
        OIIO::TextureSystem::TextureHandle* handle = nullptr;
        bool udim = false;
        int channels = 3;     // what lookup reads: 1 or 3
        int allChannels = 3;  // what the file has, up to 4
        OCIO::ConstCPUProcessorRcPtr toLinear;  // null: the file is scene-linear already
    };

public:
    Textures() : ts_(OIIO::TextureSystem::create(true)), config_(colorConfig()) {
        // Untiled, unmipped files are tiled and mip-mapped as they are read.
        ts_->attribute("automip", 1);
        ts_->attribute("autotile", 64);
    }

    int open(const std::string& file, const std::string& colorSpace) override {
        return openFile(file, colorSpace, false);
    }

    // A file that is not there gives the node its default (the host warns);
    // one that is there but cannot be read, or is over the limits, also
    // fails the render or run, as a failed lookup does.
    int openForNodes(const std::string& file, const std::string& colorSpace) override {
        try {
            return openFile(file, colorSpace, colorSpace.empty());
        } catch (const MissingTexture&) {
            throw;
        } catch (const InputError& e) {
            noteFailure(e.what());
            throw;
        }
    }

    int lookupChannels(int texture, const TextureLookup& q, float out[4]) const override {
        for (int k = 0; k < 4; ++k) out[k] = 0.0f;
        if (texture < 0 || static_cast<size_t>(texture) >= textures_.size()) return 0;
        const Texture& t = textures_[texture];
        if (!sample(t, q, t.allChannels, out)) return 0;
        if (t.toLinear && t.allChannels >= 3) t.toLinear->applyRGB(out);
        return t.allChannels;
    }

private:
    // `asStored`: no colour conversion at all (MaterialX's nodes read data as it is).
    int openFile(const std::string& file, const std::string& colorSpace, bool asStored) {
        const ustring name(file);
        Texture t;
        t.file = file;
        OIIO::ImageSpec spec;
        // The files behind the name (every tile of a UDIM set), each checked
        // by its header's size, then read once, before any sample reads it.
        std::vector<ustring> files;
        if (ts_->is_udim(name)) {
            std::vector<ustring> tiles;
            int nu = 0, nv = 0;
            ts_->inventory_udim(name, tiles, nu, nv);
            for (const ustring& f : tiles)
                if (!f.empty()) files.push_back(f);
            if (files.empty()) throw MissingTexture(file + ": no UDIM tile of it exists");
            t.udim = true;
        } else {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec)) throw MissingTexture(file + ": no such file");
            files.push_back(name);
        }
        for (size_t k = 0; k < files.size(); ++k) {
            const std::string at = t.udim ? file + ": " + files[k].string() : file;
            checkImageFile(files[k].string());
            checkHeader(files[k].string(), at);
            OIIO::ImageSpec tileSpec;
            if (!ts_->get_imagespec(files[k], 0, tileSpec))
                throw InputError(at + ": cannot read it: " + readError(ts_->geterror()));
            checkDeclaredSize(at, tileSpec);
            if (k == 0) spec = tileSpec;
            probe(files[k], at, tileSpec.nchannels >= 3 ? 3 : 1);
        }
        t.handle = ts_->get_texture_handle(name);
        if (!t.handle) throw InputError(file + ": cannot read it: " + readError(ts_->geterror()));
        t.channels = spec.nchannels >= 3 ? 3 : 1;
        t.allChannels = std::min(spec.nchannels, 4);
        if (!asStored)
            t.toLinear = processorFor(file, colorSpace, spec.format.basetype == OIIO::TypeDesc::UINT8 ? "sRGB" : "");
        textures_.push_back(std::move(t));
        return static_cast<int>(textures_.size()) - 1;
    }

    // `n` channels of `t` at `q`; false (and `c` left as it was) on a failed
    // lookup.
    bool sample(const Texture& t, const TextureLookup& q, int n, float* c) const {
        OIIO::TextureOpt opt;
        opt.swrap = wrapOf(q.wrap);
        opt.twrap = wrapOf(q.vwrap.value_or(q.wrap));
        opt.interpmode = interpOf(q.filter);
        // t runs down the image; UDIM tiles keep their row by v's integer part.
        const float fv = std::floor(q.v);
        const float tt = t.udim ? fv + (1.0f - (q.v - fv)) : 1.0f - q.v;
        if (!ts_->texture(t.handle, perThread(), opt, q.u, tt, q.dudx, -q.dvdx, q.dudy, -q.dvdy, n, c)) {
            const std::string why = ts_->geterror();
            // A UDIM tile that does not exist is black; anything else is a
            // file that could not be read, kept for readFailure().
            if (!t.udim || ts_->resolve_udim(t.handle, perThread(), q.u, tt)) noteFailure(t, why);
            return false;
        }
        return true;
    }

public:

    bool lookup(int texture, const TextureLookup& q, RGB& out) const override {
        if (texture < 0 || static_cast<size_t>(texture) >= textures_.size()) return false;
        const Texture& t = textures_[texture];
        float c[3] = {0.0f, 0.0f, 0.0f};
        if (!sample(t, q, t.channels, c)) {
            out = AI_RGB_BLACK;  // a missing UDIM tile or a failed read (kept by sample)
            return false;
        }
        if (t.channels == 1) c[1] = c[2] = c[0];
        if (t.toLinear) t.toLinear->applyRGB(c);
        out = {c[0], c[1], c[2]};
        return true;
    }

    std::string readFailure() const override {
        return failureKept_.load(std::memory_order_acquire) ? failure_ : std::string();
    }

    TexturePixels readRGB(const std::string& file) const override {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) throw InputError(file + ": no such file");
        checkImageFile(file);
        auto in = OIIO::ImageInput::open(file);
        if (!in) throw InputError(file + ": cannot read it: " + readError(OIIO::geterror()));
        const OIIO::ImageSpec spec = in->spec();
        checkDeclaredSize(file, spec);
        TexturePixels px;
        px.width = spec.width;
        px.height = spec.height;
        px.rgb.resize(static_cast<size_t>(spec.width) * spec.height * 3);
        const int nc = spec.nchannels;
        std::vector<float> all(static_cast<size_t>(spec.width) * spec.height * nc);
        if (!in->read_image(0, 0, 0, nc, OIIO::TypeDesc::FLOAT, all.data()))
            throw InputError(file + ": cannot read it: " + readError(in->geterror()));
        in->close();
        for (size_t k = 0; k < static_cast<size_t>(spec.width) * spec.height; ++k)
            for (int c = 0; c < 3; ++c) px.rgb[3 * k + c] = all[k * nc + (nc >= 3 ? c : 0)];
        if (auto p = processorFor(file, "", spec.format.basetype == OIIO::TypeDesc::UINT8 ? "sRGB" : "")) {
            OCIO::PackedImageDesc desc(px.rgb.data(), px.width, px.height, 3);
            p->apply(desc);
        }
        return px;
    }

private:

    // The processor from the file's colour space (`requested`, else
    // `byType`, else linear) to scene-linear; null when there is nothing to do.
    OCIO::ConstCPUProcessorRcPtr processorFor(const std::string& file, const std::string& requested,
                                              const char* byType) const {
        const std::string space = !requested.empty() ? requested : byType;
        if (space.empty()) return nullptr;
        const std::lock_guard<std::mutex> lock(colorSetupMutex());
        OCIO::ConstColorSpaceRcPtr cs = config_->getColorSpace(space.c_str());
        if (!cs) {
            std::string names;
            for (int k = 0; k < config_->getNumColorSpaces(); ++k)
                names += std::string(k ? ", " : "") + config_->getColorSpaceNameByIndex(k);
            throw InputError(file + ": colour space " + quote(space) + " is not in the colour configuration (" +
                             names + ")");
        }
        OCIO::ConstColorSpaceRcPtr linear = config_->getColorSpace(OCIO::ROLE_SCENE_LINEAR);
        if (cs->isData() || (linear && std::string(linear->getName()) == cs->getName())) return nullptr;
        try {
            return config_->getProcessor(cs->getName(), OCIO::ROLE_SCENE_LINEAR)->getDefaultCPUProcessor();
        } catch (const OCIO::Exception& e) {
            throw InputError(file + ": colour space " + quote(space) + ": " + e.what());
        }
    }

    // One lookup over the whole of `file` (its coarsest level: an untiled
    // file, mip-mapped as it is read, is read whole), so that a file cut
    // short or corrupt is an error now.
    void probe(ustring file, const std::string& at, int channels) const {
        OIIO::TextureSystem::TextureHandle* handle = ts_->get_texture_handle(file);
        OIIO::TextureOpt opt;
        float c[3];
        if (!handle || !ts_->texture(handle, perThread(), opt, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, channels, c))
            throw InputError(at + ": cannot read it: " + readError(ts_->geterror()));
    }

    // Keeps the first failed read of any texture; later ones are dropped.
    void noteFailure(const Texture& t, const std::string& why) const {
        noteFailure(t.file + ": cannot read it: " + readError(why));
    }
    void noteFailure(std::string message) const {
        if (failureClaimed_.exchange(true)) return;
        failure_ = std::move(message);
        failureKept_.store(true, std::memory_order_release);
    }

    // This thread's handle into the shared cache, made on its first lookup.
    OIIO::TextureSystem::Perthread* perThread() const {
        // These variables belong to the thread, not to one Textures object, so owner records which
        // system info came from. A thread that turns to another system fetches a new handle
        // instead of passing on the old one.
        thread_local const OIIO::TextureSystem* owner = nullptr;
        thread_local OIIO::TextureSystem::Perthread* info = nullptr;
        if (owner != ts_) {
            info = ts_->get_perthread_info();
            owner = ts_;
        }
        return info;
    }

    OIIO::TextureSystem* ts_;
    OCIO::ConstConfigRcPtr config_;
    std::vector<Texture> textures_;
    // The first failed read: claimed by one thread, whose message is then
    // published to readFailure().
    mutable std::atomic<bool> failureClaimed_{false};
    mutable std::atomic<bool> failureKept_{false};
    mutable std::string failure_;
};

}  // namespace

std::unique_ptr<TextureService> makeTextureService() {
    return std::make_unique<Textures>();
}

}  // namespace qdhost

// The C linkage keeps the symbol name plain for lookup by name. Ownership passes to the caller,
// who must delete the service; an unusable colour configuration throws InputError out of this
// call.
extern "C" qdhost::TextureService* qdMakeTextureService() {
    return qdhost::makeTextureService().release();
}
