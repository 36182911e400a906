/*
 * Finds the known name closest to a mistyped one and words it as a hint for error messages.
 * didYouMean asks nearestName, which scores each candidate with editDistance, and an empty result
 * means no hint.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

#include "host/input_error.h"

namespace qdhost {

namespace {

// Names longer than this are no typing mistake; they are not compared (the
// distance takes time in the product of the lengths).
constexpr size_t kLongestCompared = 256;

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Optimal string alignment distance, case-insensitive.
size_t editDistance(std::string_view a, std::string_view b) {
    // Only three rows of the distance table are kept: the current one and the two before it.
    const size_t n = a.size(), m = b.size();
    std::vector<size_t> prev2(m + 1), prev(m + 1), row(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        row[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
            // A swap of neighbours costs one edit: "colro" is 1 from "color", where two
            // replacements would cost 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                row[j] = std::min(row[j], prev2[j - 2] + 1);
        }
        // Rotates the buffers; the oldest becomes the next row and is overwritten.
        std::swap(prev2, prev);
        std::swap(prev, row);
    }
    return prev[m];
}

}  // namespace

std::string nearestName(std::string_view name, const std::vector<std::string>& candidates) {
    if (name.empty() || name.size() > kLongestCompared) return "";
    const std::string* best = nullptr;
    size_t bestDistance = 0;
    for (const std::string& c : candidates) {
        if (c.empty() || c.size() > kLongestCompared) continue;
        const size_t d = editDistance(name, c);
        // With lengths 4 and 5, distance 1 passes (3 > 5 is false) and 2 fails (6 > 5).
        if (3 * d > std::max(name.size(), c.size())) continue;
        if (!best || d < bestDistance) {
            best = &c;
            bestDistance = d;
        }
    }
    return best ? *best : "";
}

std::string didYouMean(std::string_view name, const std::vector<std::string>& candidates) {
    const std::string near = nearestName(name, candidates);
    return near.empty() ? "" : " (did you mean " + quote(near) + "?)";
}

}  // namespace qdhost
