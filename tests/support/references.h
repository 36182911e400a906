// Stored references and how far a new output may be from one. Renders go
// through Embree, whose kernels differ by processor (SSE4.2, AVX, AVX2,
// AVX-512) and do not give bit-identical hits, and glibc picks its math
// routines by processor too: a reference made on one machine is compared
// on another within limits measured across those variants, the way image
// test suites compare theirs (a threshold per value, a fraction of values
// allowed above it, a hard limit none may pass). The limits of every
// reference are in one table, tests/tolerances.json.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qdtest {

// The limits one entry of the table states. A value's difference is
// |output - reference| / max(1, |reference|): absolute below 1, relative
// above. NaN matches NaN and an infinity the same infinity; any other
// mismatch of non-finite values is an infinite difference.
struct Tolerance {
    enum class Kind {
        Exact,       // every value bit for bit (NaN matches NaN)
        Values,      // at most failFraction of the values differ by more than fail, none by more than hardFail
        Statistics,  // a stochastic output: each channel's mean within meanShift, at most
                     // failFraction of the values over fail (outliers), no hard limit
    };
    Kind kind = Kind::Exact;
    double fail = 0, failFraction = 0, hardFail = 0, meanShift = 0;
    std::string entry;  // the table's key it came from
};

// A table of limits: {"KEY": ENTRY, ...} with a "default" entry. A key is a
// path relative to the source tree: a file, a part of one ("FILE#PART", a
// swatch of a picture) or a folder ("DIR/"). An entry is {"compare":
// "exact"}, {"compare": "values", "fail", "failFraction", "hardFail"} or
// {"compare": "statistics", "fail", "failFraction", "meanShift"}, each with
// an optional "measured": the spread the limits were chosen from.
class ToleranceTable {
public:
    // Throws std::runtime_error naming `name` and the key at fault.
    ToleranceTable(const nlohmann::json& doc, const std::string& name);
    // The entry for `reference`: that of its name, else of its file (the name
    // before "#"), else of its nearest folder, else "default".
    const Tolerance& lookup(const std::string& reference) const;
    // Every key but "default".
    std::vector<std::string> keys() const;

private:
    std::map<std::string, Tolerance> entries_;
};

// The project's table, relative to the source tree, and the table read
// from it once per process.
constexpr const char* kToleranceTable = "tests/tolerances.json";
const ToleranceTable& tolerances();
inline Tolerance toleranceFor(const std::string& reference) { return tolerances().lookup(reference); }

// How an output differs from its reference: `count` values, interleaved
// with `channels` per pixel.
struct Difference {
    size_t values = 0;
    size_t over = 0;          // differing by more than the tolerance's fail (Exact: differing at all)
    double largest = 0;       // the largest difference (infinite for a non-finite mismatch)
    size_t largestAt = 0;     // the index of a value that differs by it
    std::vector<double> meanShift;  // per channel: the output's mean minus the reference's, over finite pairs
};
Difference difference(const float* output, const float* reference, size_t count, size_t channels,
                      const Tolerance& tolerance);

// "" when `d` is within `tolerance`, else each limit passed, with the figure.
std::string verdict(const Difference& d, const Tolerance& tolerance);

// "the limits of tests/tolerances.json \"ENTRY\" (KIND)", for messages.
std::string limitsOf(const Tolerance& tolerance);

// The figures of `d` in one line: the largest difference, the values over
// the threshold (count and fraction) and the largest channel-mean shift.
std::string figures(const Difference& d, const Tolerance& tolerance);

// Prints one line, "[ compare  ] NAME: FIGURES (kernel set K)", so that a
// run under each kernel set and math-library variant shows the spread each
// reference sees (scripts/reference-spread.sh gathers these lines).
void report(const std::string& name, const Difference& d, const Tolerance& tolerance);

// The kernel set renders use here: QD_KERNEL_SET, else the processor's
// newest ("avx2", ...).
std::string kernelSetInUse();

// Why the renders of this run cannot be made here ("" when they can):
// QD_KERNEL_SET names a kernel set this processor cannot run. A test of a
// stored render skips with it.
std::string kernelSetUnavailable();

// QD_UPDATE_REFERENCES=1 (make references): store new outputs as the
// references in place of comparing them.
bool updatingReferences();

}  // namespace qdtest
