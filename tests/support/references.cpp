/*
 * Decides whether float output matches a reference within limits read from a JSON table, and words
 * the result for the test log. ToleranceTable validates its entries when built, and lookup picks
 * the one for a reference name; difference then measures two arrays, and verdict turns the figures
 * into a failure text, empty when the limits hold. The Tolerance given to difference must also go
 * to verdict, figures or report, because the count of values over the limit already depends on it.
 * The kernel set override and the update switch are read from environment variables.
 */
#include "references.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

#include "toolkit/json_input.h"
#include "render/kernel_set.h"

namespace qdtest {

namespace {

using Json = nlohmann::json;

std::runtime_error entryError(const std::string& table, const std::string& key, const std::string& what) {
    return std::runtime_error(table + ", \"" + key + "\": " + what);
}

// Reads one required limit, both ends of the range included. The range test is negated as a whole
// so that a NaN fails it too.
double number(const std::string& table, const std::string& key, const Json& entry, const char* name, double lo,
              double hi) {
    if (!entry.contains(name)) throw entryError(table, key, std::string("needs \"") + name + "\"");
    const Json& v = entry.at(name);
    if (!v.is_number() || !(v.get<double>() >= lo && v.get<double>() <= hi)) {
        std::ostringstream s;
        s << "\"" << name << "\" must be a number from " << lo << " to " << hi;
        throw entryError(table, key, s.str());
    }
    return v.get<double>();
}

Tolerance parseEntry(const std::string& table, const std::string& key, const Json& entry) {
    if (!entry.is_object()) throw entryError(table, key, "expects an object");
    Tolerance t;
    t.entry = key;
    const Json* compare = entry.contains("compare") ? &entry.at("compare") : nullptr;
    // A missing or non-string "compare" becomes an empty kind, which ends in the error of the last
    // branch.
    const std::string kind = compare && compare->is_string() ? compare->get<std::string>() : "";
    std::vector<const char*> allowed = {"compare", "measured"};
    if (kind == "exact") {
        t.kind = Tolerance::Kind::Exact;
    } else if (kind == "values") {
        t.kind = Tolerance::Kind::Values;
        t.fail = number(table, key, entry, "fail", 0, 1e30);
        t.failFraction = number(table, key, entry, "failFraction", 0, 1);
        // The lower bound is the limit just read, so "fail" has to be read first: with fail 0.01,
        // a hardFail of 0.005 is rejected.
        t.hardFail = number(table, key, entry, "hardFail", t.fail, 1e30);
        allowed.insert(allowed.end(), {"fail", "failFraction", "hardFail"});
    } else if (kind == "statistics") {
        t.kind = Tolerance::Kind::Statistics;
        t.fail = number(table, key, entry, "fail", 0, 1e30);
        t.failFraction = number(table, key, entry, "failFraction", 0, 1);
        t.meanShift = number(table, key, entry, "meanShift", 0, 1e30);
        allowed.insert(allowed.end(), {"fail", "failFraction", "meanShift"});
    } else {
        throw entryError(table, key, "\"compare\" expects \"exact\", \"values\" or \"statistics\"");
    }
    // The allowed keys depend on the kind, so a limit that would have no effect, such as
    // "hardFail" beside "statistics", is an error instead of being silently ignored.
    for (const auto& item : entry.items())
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return item.key() == a; }))
            throw entryError(table, key, "unknown key '" + item.key() + "' for \"compare\": \"" + kind + "\"");
    if (entry.contains("measured") && !entry.at("measured").is_string())
        throw entryError(table, key, "\"measured\" must be a string");
    return t;
}

// |a - b| / max(1, |b|), with non-finite values as the header says.
double valueDifference(float a, float b) {
    // Equality is tested first because inf - inf would give NaN. The divisor makes the result
    // relative for references beyond 1 and absolute below: 110 against 100 gives 10 / 100 = 0.1,
    // while 0.3 against 0.2 gives about 0.1 / 1 = 0.1.
    if (a == b || (a != a && b != b)) return 0.0;
    if (!std::isfinite(a) || !std::isfinite(b)) return INFINITY;
    return std::fabs(static_cast<double>(a) - b) / std::max(1.0, std::fabs(static_cast<double>(b)));
}

bool sameBits(float a, float b) {
    // NaNs match whatever their payload bits; the byte comparison then tells 0.0 from -0.0, which
    // == would not.
    if (a != a && b != b) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string shortNumber(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3g", v);
    return s;
}

double largestShift(const Difference& d) {
    double m = 0;
    for (double s : d.meanShift) m = std::max(m, std::fabs(s));
    return m;
}

}  // namespace

ToleranceTable::ToleranceTable(const Json& doc, const std::string& name) {
    if (!doc.is_object()) throw std::runtime_error(name + ": expects an object");
    for (const auto& item : doc.items()) entries_.emplace(item.key(), parseEntry(name, item.key(), item.value()));
    // lookup ends in at("default"), which relies on this check.
    if (!entries_.count("default")) throw std::runtime_error(name + ": needs a \"default\" entry");
}

// Goes from the most specific key to the least. For "a/b/c#2" it tries "a/b/c#2", "a/b/c", "a/b/",
// "a/" and then "default", so a directory entry needs its trailing slash to be found.
const Tolerance& ToleranceTable::lookup(const std::string& reference) const {
    std::string key = reference;
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    if (const size_t hash = key.find('#'); hash != std::string::npos) {
        key.erase(hash);
        if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    }
    // Stopping at slash 0 keeps slash - 1 from wrapping around.
    for (size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/', slash - 1))
        if (auto it = entries_.find(key.substr(0, slash + 1)); it != entries_.end()) return it->second;
    return entries_.at("default");
}

std::vector<std::string> ToleranceTable::keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : entries_)
        if (key != "default") keys.push_back(key);
    return keys;
}

const ToleranceTable& tolerances() {
    // Built on the first call and shared afterwards. If building throws, the static stays
    // uninitialized and the next call tries again.
    static const ToleranceTable table = [] {
        Json doc;
        try {
            doc = qdhost::readJsonFile(std::string(QD_SOURCE_DIR) + "/" + kToleranceTable);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(kToleranceTable) + ": " + e.what());
        }
        return ToleranceTable(doc, kToleranceTable);
    }();
    return table;
}

Difference difference(const float* output, const float* reference, size_t count, size_t channels,
                      const Tolerance& tolerance) {
    Difference d;
    d.values = count;
    // Zero channels count as one, since k % channels below must not divide by zero.
    channels = std::max<size_t>(channels, 1);
    std::vector<double> sumOut(channels, 0.0), sumRef(channels, 0.0);
    std::vector<size_t> finite(channels, 0);
    for (size_t k = 0; k < count; ++k) {
        const float a = output[k], b = reference[k];
        const double diff = valueDifference(a, b);
        // The limit itself still passes: only a difference above "fail" counts as over.
        const bool over = tolerance.kind == Tolerance::Kind::Exact ? !sameBits(a, b) : diff > tolerance.fail;
        d.over += over;
        // The second condition serves exact comparison, where 0.0 against -0.0 is over with a
        // difference of 0: the first such value still gets its position recorded.
        if (diff > d.largest || (over && d.over == 1 && diff == d.largest)) {
            d.largest = diff;
            d.largestAt = k;
        }
        // Pairs with a NaN or infinity are left out of both sums, as one would spoil the channel's
        // mean. Channels are interleaved: with 3 channels, value 7 belongs to channel 1.
        if (std::isfinite(a) && std::isfinite(b)) {
            sumOut[k % channels] += a;
            sumRef[k % channels] += b;
            ++finite[k % channels];
        }
    }
    // The shift keeps its sign: sums of 10.5 and 10 over 4 finite pairs give 0.125. A channel
    // without finite pairs reports 0.
    for (size_t c = 0; c < channels; ++c)
        d.meanShift.push_back(finite[c] ? (sumOut[c] - sumRef[c]) / static_cast<double>(finite[c]) : 0.0);
    return d;
}

std::string verdict(const Difference& d, const Tolerance& t) {
    std::vector<std::string> passed;
    // An empty comparison gets fraction 0 instead of 0 / 0.
    const double fraction = d.values ? static_cast<double>(d.over) / static_cast<double>(d.values) : 0.0;
    switch (t.kind) {
    case Tolerance::Kind::Exact:
        if (d.over > 0) passed.push_back(std::to_string(d.over) + " values are not bit for bit the reference's");
        break;
    case Tolerance::Kind::Values:
        // One value beyond the hard limit fails the comparison, however small the fraction over
        // "fail" is; both messages can appear together.
        if (d.largest > t.hardFail)
            passed.push_back("a value differs by " + shortNumber(d.largest) + ", over the hard limit " +
                             shortNumber(t.hardFail));
        // With 3 of 1000 values over and a failFraction of 0.002, 0.003 is above the limit and the
        // text reads 0.3 % over the 0.2 % allowed.
        if (fraction > t.failFraction)
            passed.push_back(shortNumber(100 * fraction) + " % of the values differ by more than " +
                             shortNumber(t.fail) + ", over the " + shortNumber(100 * t.failFraction) + " % allowed");
        break;
    case Tolerance::Kind::Statistics:
        if (largestShift(d) > t.meanShift)
            passed.push_back("a channel's mean moves by " + shortNumber(largestShift(d)) + ", over the " +
                             shortNumber(t.meanShift) + " allowed");
        if (fraction > t.failFraction)
            passed.push_back(shortNumber(100 * fraction) + " % of the values are outliers (over " +
                             shortNumber(t.fail) + "), over the " + shortNumber(100 * t.failFraction) + " % allowed");
        break;
    }
    std::string s;
    for (const std::string& p : passed) s += (s.empty() ? "" : "; ") + p;
    return s;
}

std::string limitsOf(const Tolerance& t) {
    const char* kind = t.kind == Tolerance::Kind::Exact ? "bit for bit"
                       : t.kind == Tolerance::Kind::Values ? "per value"
                                                           : "by statistics";
    // Names the table key that lookup matched, which may be a directory or "default" rather than
    // the reference itself.
    return std::string("the limits of ") + kToleranceTable + " \"" + t.entry + "\" (" + kind + ")";
}

std::string figures(const Difference& d, const Tolerance& t) {
    std::ostringstream s;
    const double fraction = d.values ? static_cast<double>(d.over) / static_cast<double>(d.values) : 0.0;
    s << "max " << shortNumber(d.largest) << ", " << d.over << " of " << d.values << " values ("
      << shortNumber(100 * fraction) << " %) over "
      << (t.kind == Tolerance::Kind::Exact ? std::string("0 (bits)") : shortNumber(t.fail)) << ", mean shift "
      << shortNumber(largestShift(d));
    return s.str();
}

void report(const std::string& name, const Difference& d, const Tolerance& tolerance) {
    std::printf("[ compare  ] %s: %s (kernel set %s)\n", name.c_str(), figures(d, tolerance).c_str(),
                kernelSetInUse().c_str());
    // Flushed so that the line is not lost in the buffer if the test process dies later.
    std::fflush(stdout);
}

std::string kernelSetInUse() {
    const char* env = std::getenv(qdhost::kKernelSetVariable);
    // The override is returned unchecked, so an unknown name appears in the log as it was given.
    // An empty variable counts as unset.
    if (env && *env) return env;
    return qdhost::kernelSetName(qdhost::nativeKernelSet());
}

std::string kernelSetUnavailable() {
    const char* env = std::getenv(qdhost::kKernelSetVariable);
    // Left without a value here: the || chain reads it only after kernelSetFromName has accepted
    // the name, so the order of the tests matters.
    qdhost::KernelSet set;
    // An unknown name is left to the tools, whose message names it.
    if (!env || !*env || !qdhost::kernelSetFromName(env, set) || qdhost::processorRuns(set)) return "";
    return std::string("this processor cannot run the kernel set '") + env + "' (" + qdhost::kKernelSetVariable + ")";
}

bool updatingReferences() {
    // Unset, empty and "0" mean off; any other text, even "false", turns updating on.
    const char* v = std::getenv("QD_UPDATE_REFERENCES");
    return v && *v && std::string(v) != "0";
}

}  // namespace qdtest
