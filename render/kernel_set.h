#pragma once
// The ray tracer's kernel set: which of Embree's instruction-set kernels
// traces the scene. Kernels of different sets do not give bit-identical
// hits, so a render that must agree with one made on another machine (a
// farm's tiles, a stored reference) pins one set.
#include <string>
#include <string_view>
#include <vector>

namespace qdhost {

enum class KernelSet { Native, Sse42, Avx, Avx2, Avx512 };

// "native", "sse4.2", "avx", "avx2", "avx512".
const char* kernelSetName(KernelSet set);
bool kernelSetFromName(std::string_view name, KernelSet& set);
// The names, quoted and joined for a message: "native", "sse4.2", ... or "avx512".
std::string kernelSetChoices();

// Whether this processor can run the set's kernels (Native always).
bool processorRuns(KernelSet set);
// The newest set this processor runs: what Native resolves to.
KernelSet nativeKernelSet();
// Native resolved; any other set as it is.
KernelSet resolved(KernelSet set);
// Every set this processor runs, oldest first, not Native.
std::vector<KernelSet> runnableKernelSets();

// The set named by `name`, checked: an unknown name or one this processor
// cannot run throws InputError naming `where`.
KernelSet checkedKernelSet(std::string_view name, const std::string& where);

// QD_KERNEL_SET, which overrides a scene's options.kernelSet when set and
// not empty.
constexpr const char* kKernelSetVariable = "QD_KERNEL_SET";

}  // namespace qdhost
