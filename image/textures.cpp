#include "textures.h"

#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/texture.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "color_management.h"
#include "host/input_error.h"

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

class Textures final : public TextureService {
    struct Texture {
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

    int openForNodes(const std::string& file, const std::string& colorSpace) override {
        return openFile(file, colorSpace, colorSpace.empty());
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
        OIIO::ImageSpec spec;
        if (ts_->is_udim(name)) {
            std::vector<ustring> tiles;
            int nu = 0, nv = 0;
            ts_->inventory_udim(name, tiles, nu, nv);
            ustring first;
            for (const ustring& f : tiles)
                if (!f.empty() && first.empty()) first = f;
            if (first.empty()) throw InputError(file + ": no UDIM tile of it exists");
            if (!ts_->get_imagespec(first, 0, spec)) throw InputError(file + ": " + first.string() + ": " + ts_->geterror());
            t.udim = true;
        } else {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec)) throw InputError(file + ": no such file");
            if (!ts_->get_imagespec(name, 0, spec)) throw InputError(file + ": cannot read it: " + ts_->geterror());
        }
        t.handle = ts_->get_texture_handle(name);
        if (!t.handle) throw InputError(file + ": cannot read it: " + ts_->geterror());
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
            (void)ts_->geterror();  // a missing UDIM tile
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
            out = AI_RGB_BLACK;  // a missing UDIM tile: black
            return false;
        }
        if (t.channels == 1) c[1] = c[2] = c[0];
        if (t.toLinear) t.toLinear->applyRGB(c);
        out = {c[0], c[1], c[2]};
        return true;
    }

    TexturePixels readRGB(const std::string& file) const override {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) throw InputError(file + ": no such file");
        OIIO::ImageBuf buf(file);
        if (!buf.read(0, 0, true, OIIO::TypeDesc::FLOAT))
            throw InputError(file + ": cannot read it: " + buf.geterror());
        const OIIO::ImageSpec& spec = buf.spec();
        TexturePixels px;
        px.width = spec.width;
        px.height = spec.height;
        px.rgb.resize(static_cast<size_t>(spec.width) * spec.height * 3);
        const int nc = spec.nchannels;
        std::vector<float> all(static_cast<size_t>(spec.width) * spec.height * nc);
        buf.get_pixels(buf.roi(), OIIO::TypeDesc::FLOAT, all.data());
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

    // This thread's handle into the shared cache, made on its first lookup.
    OIIO::TextureSystem::Perthread* perThread() const {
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
};

}  // namespace

std::unique_ptr<TextureService> makeTextureService() {
    return std::make_unique<Textures>();
}

}  // namespace qdhost

extern "C" qdhost::TextureService* qdMakeTextureService() {
    return qdhost::makeTextureService().release();
}
