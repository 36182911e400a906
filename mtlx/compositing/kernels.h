// The arithmetic of the standard library's compositing nodes, per channel
// (F, B: a channel of fg and bg; f, b: their alphas), each result mixed
// with bg by `mix`: mix r + (1 - mix) B.
#pragma once

#include <cmath>

#include "frame/values.h"

namespace mx::compositing {

// MaterialX's implementations call a value within 1e-8 of the pole zero.
inline constexpr float kEpsilon = 1e-8f;

inline float mixed(float result, float bg, float m) { return m * result + (1.0f - m) * bg; }

// Blend operators on one channel, already mixed.
struct Plus {
    float operator()(float F, float B, float m) const { return mixed(B + F, B, m); }
};
struct Minus {  // B - F, as MaterialX's implementations subtract
    float operator()(float F, float B, float m) const { return mixed(B - F, B, m); }
};
struct Difference {
    float operator()(float F, float B, float m) const { return mixed(std::fabs(B - F), B, m); }
};
// 1 - (1 - B) / F; 0 where F is 0, unmixed, as MaterialX's implementations give it.
struct Burn {
    float operator()(float F, float B, float m) const {
        if (std::fabs(F) < kEpsilon) return 0.0f;
        return mixed(1.0f - (1.0f - B) / F, B, m);
    }
};
// B / (1 - F); 0 where F is 1, unmixed.
struct Dodge {
    float operator()(float F, float B, float m) const {
        if (std::fabs(1.0f - F) < kEpsilon) return 0.0f;
        return mixed(B / (1.0f - F), B, m);
    }
};
struct Screen {
    float operator()(float F, float B, float m) const { return mixed(1.0f - (1.0f - F) * (1.0f - B), B, m); }
};

// The merge operators on colour and alpha, unmixed.
inline Vec<4> disjointover(const Vec<4>& fg, const Vec<4>& bg) {
    const float f = fg[3], b = bg[3], sum = f + b;
    Vec<4> r;
    for (int k = 0; k < 3; ++k) {
        if (sum <= 1.0f) r[k] = fg[k] + bg[k];
        else r[k] = std::fabs(b) < kEpsilon ? 0.0f : fg[k] + bg[k] * ((1.0f - f) / b);
    }
    r[3] = std::fmin(sum, 1.0f);
    return r;
}
inline Vec<4> in(const Vec<4>& fg, const Vec<4>& bg) { return fg * bg[3]; }
inline Vec<4> mask(const Vec<4>& fg, const Vec<4>& bg) { return bg * fg[3]; }
inline Vec<4> out(const Vec<4>& fg, const Vec<4>& bg) { return fg * (1.0f - bg[3]); }
inline Vec<4> over(const Vec<4>& fg, const Vec<4>& bg) { return fg + bg * (1.0f - fg[3]); }
inline Vec<4> matte(const Vec<4>& fg, const Vec<4>& bg) {
    const float f = fg[3];
    return {{fg[0] * f + bg[0] * (1.0f - f), fg[1] * f + bg[1] * (1.0f - f), fg[2] * f + bg[2] * (1.0f - f),
             f + bg[3] * (1.0f - f)}};
}

// rgb a, rgb / a (a 0 passes through, as the Standard Nodes document says).
inline Vec<4> premult(const Vec<4>& c) { return {{c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]}}; }
inline Vec<4> unpremult(const Vec<4>& c) {
    if (c[3] == 0.0f) return c;
    return {{c[0] / c[3], c[1] / c[3], c[2] / c[3], c[3]}};
}

// bg (1 - m) + fg m, per channel for a channel-wise m.
struct Mix {
    float operator()(float fg, float bg, float m) const { return bg * (1.0f - m) + fg * m; }
};

}  // namespace mx::compositing
