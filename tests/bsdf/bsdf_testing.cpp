/*
 * Computes the p-value that chiSquare() stores in its result, using whichever of two expansions
 * converges quickly for the given x and dof.
 */
#include "bsdf_testing.h"

#include <cmath>

namespace bsdftest {

double chiSquareSurvival(double x, int dof) {
    const double a = 0.5 * dof, z = 0.5 * x;
    if (z <= 0.0) return 1.0;
    // Both expansions share the factor z^a e^-z / Gamma(a), kept as a logarithm so that large z
    // and a do not overflow.
    const double logPrefix = a * std::log(z) - z - std::lgamma(a);
    if (z < a + 1.0) {
        // P(a, z) by its series; Q = 1 - P.
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 1000 && std::fabs(term) > 1e-15 * std::fabs(sum); ++n) {
            term *= z / (a + n);
            sum += term;
        }
        return 1.0 - sum * std::exp(logPrefix);
    }
    // Q(a, z) by Lentz's continued fraction.
    const double tiny = 1e-300;
    double b = z + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int n = 1; n < 1000; ++n) {
        const double an = -n * (n - a);
        b += 2.0;
        d = an * d + b;
        // A vanishing denominator or ratio becomes tiny, so the next division stays finite.
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < 1e-15) break;
    }
    return std::exp(logPrefix) * h;
}

}  // namespace bsdftest
