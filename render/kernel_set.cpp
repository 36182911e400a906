/*
 * Maps kernel set names to enum values and back, and asks the processor which sets it can run. One
 * array, oldest set first, drives the name lookup, the choices in messages and the list of
 * runnable sets. checkedKernelSet() joins these steps: it finds the set by name, then refuses one
 * the processor lacks, and leaves Native as it is for resolved() to settle.
 */
#include "kernel_set.h"

#include <cpuid.h>

#include "host/input_error.h"

namespace qdhost {

namespace {

// LZCNT, from CPUID's extended leaf: clang 14's __builtin_cpu_supports does
// not know the name.
bool hasLzcnt() {
    // __get_cpuid returns 0 when the processor does not offer the leaf, which then counts as no
    // LZCNT.
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & bit_LZCNT) != 0;
}

// A new set also needs a case in kernelSetName() and processorRuns(), and its place in
// nativeKernelSet().
constexpr KernelSet kSets[] = {KernelSet::Native, KernelSet::Sse42, KernelSet::Avx, KernelSet::Avx2,
                               KernelSet::Avx512};

}  // namespace

const char* kernelSetName(KernelSet set) {
    switch (set) {
    case KernelSet::Native: return "native";
    case KernelSet::Sse42: return "sse4.2";
    case KernelSet::Avx: return "avx";
    case KernelSet::Avx2: return "avx2";
    case KernelSet::Avx512: return "avx512";
    }
    return "native";
}

// The match is exact, case included; `set` keeps its value when no name matches.
bool kernelSetFromName(std::string_view name, KernelSet& set) {
    for (KernelSet s : kSets)
        if (name == kernelSetName(s)) {
            set = s;
            return true;
        }
    return false;
}

std::string kernelSetChoices() {
    std::string s;
    constexpr size_t n = sizeof(kSets) / sizeof(kSets[0]);
    for (size_t i = 0; i < n; ++i) {
        // With five names, " or " comes before index 4 and ", " before indices 1 to 3.
        if (i > 0) s += i + 1 == n ? " or " : ", ";
        s += '"';
        s += kernelSetName(kSets[i]);
        s += '"';
    }
    return s;
}

bool processorRuns(KernelSet set) {
    __builtin_cpu_init();
    switch (set) {
    case KernelSet::Native: return true;
    case KernelSet::Sse42: return __builtin_cpu_supports("sse4.2");
    case KernelSet::Avx: return __builtin_cpu_supports("avx");
    // Embree's AVX2 kernels also use FMA, BMI and LZCNT; its AVX-512 ones
    // the Skylake server set.
    case KernelSet::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && hasLzcnt();
    case KernelSet::Avx512:
        // Includes the whole AVX2 test, so a processor that passes here also runs that set.
        return processorRuns(KernelSet::Avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
}

KernelSet nativeKernelSet() {
    // Tried from the newest down, so the first that runs is the answer.
    for (KernelSet s : {KernelSet::Avx512, KernelSet::Avx2, KernelSet::Avx, KernelSet::Sse42})
        if (processorRuns(s)) return s;
    // Reached when no set runs. It is still a concrete set, so resolved() never returns Native for
    // a Native input.
    return KernelSet::Sse42;
}

KernelSet resolved(KernelSet set) { return set == KernelSet::Native ? nativeKernelSet() : set; }

std::vector<KernelSet> runnableKernelSets() {
    std::vector<KernelSet> sets;
    for (KernelSet s : kSets)
        if (s != KernelSet::Native && processorRuns(s)) sets.push_back(s);
    return sets;
}

KernelSet checkedKernelSet(std::string_view name, const std::string& where) {
    KernelSet set = KernelSet::Native;
    if (!kernelSetFromName(name, set))
        throw InputError(where + ": unknown kernel set " + quote(std::string(name)) + ": expects " + kernelSetChoices());
    // Native passes this test on every processor.
    if (!processorRuns(set)) {
        std::string runs;
        for (KernelSet s : runnableKernelSets()) runs += std::string(runs.empty() ? "" : ", ") + kernelSetName(s);
        throw InputError(where + ": this processor cannot run the kernel set " + quote(std::string(name)) +
                         " (it runs " + (runs.empty() ? "none of them" : runs) + ")");
    }
    return set;
}

}  // namespace qdhost
