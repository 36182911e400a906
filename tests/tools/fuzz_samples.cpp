// libFuzzer target over qdshade's sample lines: any input either reads as
// samples, which are then evaluated through a network that reads what the
// lines set (user attributes, face index, thread index) and printed as
// result lines, or throws InputError; nothing else may happen. qdshade's
// own reader is compiled in (its main renamed), so that the target follows
// whatever the tool does.
#define main qdshadeMain
#include "tools/qdshade.cpp"
#undef main

namespace {

const char* kNetwork = R"({"nodes": [
    {"name": "root", "type": "qdCombineColor",
     "params": {"input1": {"link": "cache"}, "input2": {"link": "weight"}, "combineOp": "add 1+2"}},
    {"name": "cache", "type": "qdCache", "params": {"input": {"link": "jitter"}}},
    {"name": "jitter", "type": "qdJitterColor", "params": {"input": {"link": "pref"}, "signal": {"link": "face"}}},
    {"name": "pref", "type": "qdInputVector", "params": {"input": "User", "userName": "Pref"}},
    {"name": "face", "type": "qdInputScalar", "params": {"input": "face-index", "RMPinputMax": 16}},
    {"name": "weight", "type": "qdInputScalar", "params": {"input": "User", "userName": "weight"}}],
  "root": "root"})";

struct Shading {
    Registry registry;
    std::unique_ptr<Network> network;
    const Node* root = nullptr;
    Shading() {
        addHostTypes(registry);
        loadPlugins(registry, {});
        network = std::make_unique<Network>(registry);
        root = &loadNetwork(parseJson(kNetwork, "fuzz network"), *network, "fuzz network");
    }
};

Shading& shading() {
    static Shading* s = new Shading;  // kept: the plug-ins stay loaded
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Shading& s = shading();
    if (size == 0) return 0;  // no lines: nothing to read
    std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(fmemopen(text.data(), text.size(), "r"), &std::fclose);
    if (!in) return 0;
    try {
        std::vector<Sample> samples = readSamples(in.get(), "fuzz");
        std::vector<Result> results;
        evaluateAll(*s.root, s.network->nodes().size(), samples, results, 0, nullptr);
        size_t bytes = 0;
        for (const Result& r : results) bytes += resultLine(*s.network, *s.root, r).size();
        volatile size_t printed = bytes;  // the lines are made, not written
        (void)printed;
    } catch (const InputError&) {
    }
    return 0;
}
