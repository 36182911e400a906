// The plug-in contract, checked on every plug-in the build produces.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/registry.h"
#include "node.h"
#include "remap.h"
#include "testing.h"

namespace {

// Collects the .so files of the test plug-in directory. The directory iterator promises no order,
// so callers must not rely on one.
std::vector<std::string> builtPlugins() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(QD_TEST_PLUGIN_DIR))
        if (e.path().extension() == ".so") files.push_back(e.path().string());
    return files;
}

// A library named after its node type holds that type at index 0 and no
// other; a family library of the standard (mtlx_<family>) holds its types at
// 0, 1, ... Past the last index the loader returns false and writes nothing,
// and every record is complete, of a valid output type, named once.
TEST(Frame, EveryPluginFillsItsEntriesAndNothingPastThem) {
    const auto plugins = builtPlugins();
    // With no plug-ins the loop would check nothing and the test would pass.
    ASSERT_FALSE(plugins.empty());
    size_t families = 0;
    for (const std::string& path : plugins) {
        SCOPED_TRACE(path);
        // RTLD_NOW makes an unresolved function fail here and not at a later call; RTLD_LOCAL
        // keeps the plug-ins' symbols, each with its own NodeLoader, apart from one another.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto loader = reinterpret_cast<NodeLoaderFn>(dlsym(handle, "NodeLoader"));
        ASSERT_NE(loader, nullptr);
        const std::string stem = std::filesystem::path(path).stem().string();
        const bool family = stem.rfind("mtlx_", 0) == 0;
        families += family;

        NodeLibraryEntry untouched;
        // A nonzero pattern in every byte lets the later memcmp notice a loader that writes to an
        // entry, even if it writes zeros.
        std::memset(&untouched, 0xAB, sizeof untouched);
        int count = 0;
        std::set<std::string> names;
        for (;; ++count) {
            // Ends the test if a loader accepts every index, which would otherwise loop forever.
            ASSERT_LT(count, 10000) << "the loader never returns false";
            NodeLibraryEntry entry = untouched;
            if (!loader(count, &entry)) {
                EXPECT_EQ(std::memcmp(&entry, &untouched, sizeof entry), 0) << "index " << count;
                break;
            }
            EXPECT_EQ(entry.node_type, 16);
            EXPECT_TRUE(qdhost::validOutputType(entry.output_type)) << int(entry.output_type);
            EXPECT_EQ(std::memcmp(entry.version, "4.2.12.2", 9), 0);  // with its NUL
            ASSERT_NE(entry.name, nullptr);
            // The set keeps copies of the names, and insert reports false on a repeat, so a type
            // listed twice in one library is caught.
            EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " twice";
            ASSERT_NE(entry.methods, nullptr);
            const CommonMethods* c = entry.methods->cmethods;
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(c->Parameters && c->Initialize && c->Update && c->Finish);
            ASSERT_NE(entry.methods->smethods, nullptr);
            EXPECT_NE(entry.methods->smethods->Evaluate, nullptr);

            NodeLibraryEntry again = untouched;
            // Asking again for the same index must succeed and give the same method table and
            // name; a loader that counted its calls would fail.
            ASSERT_TRUE(loader(count, &again));  // keeps no state between calls
            EXPECT_EQ(again.methods, entry.methods);
            EXPECT_STREQ(again.name, entry.name);
        }
        // The loop stopped at the first refused index. These two check that the loader also
        // refuses indices further out, not just the one right after its last type.
        for (int index : {count + 1, count + 1000}) {
            NodeLibraryEntry entry = untouched;
            EXPECT_FALSE(loader(index, &entry));
            EXPECT_EQ(std::memcmp(&entry, &untouched, sizeof entry), 0) << "index " << index;
        }
        if (family) {
            EXPECT_GT(count, 1);
        } else {
            EXPECT_EQ(count, 1);
            // For a single-type library such as qdRemapFloat.so, the file name without its
            // extension must be the node type's name.
            EXPECT_EQ(names.count(stem), 1u);
        }
        // Unloading has to come last, because the entries' names and method tables point into the
        // library.
        dlclose(handle);
    }
    // Makes sure that the family branch above was exercised at least once.
    EXPECT_GE(families, 1u);
}

TEST(Frame, NodeWithoutLocalDataSharesOneEmptyLifecycleMethod) {
    void* handle = dlopen(QD_TEST_PLUGIN_DIR "/qdRemapFloat.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto loader = reinterpret_cast<NodeLoaderFn>(dlsym(handle, "NodeLoader"));
    NodeLibraryEntry entry{};
    ASSERT_TRUE(loader(0, &entry));
    const CommonMethods* c = entry.methods->cmethods;
    // Equal addresses show that the three lifecycle slots hold one and the same function.
    EXPECT_EQ(c->Initialize, c->Update);
    EXPECT_EQ(c->Update, c->Finish);
    dlclose(handle);
}

TEST(Frame, PluginsExportNodeLoaderOnly) {
    for (const std::string& path : builtPlugins()) {
        // nm prints address, kind and name for each defined dynamic symbol, and awk keeps the
        // name. The quotes keep a path with spaces in one piece.
        const std::string cmd = "nm -D --defined-only '" + path + "' | awk '{print $3}'";
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::string> symbols;
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string s = line;
            while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
            if (!s.empty()) symbols.push_back(s);
        }
        EXPECT_EQ(pclose(pipe), 0);
        // Comparing whole lists rejects an extra symbol as well as a missing NodeLoader.
        EXPECT_EQ(symbols, std::vector<std::string>{"NodeLoader"}) << path;
    }
}

constexpr const char* kModes[] = {"one", "two", nullptr};

TEST(Frame, ParameterTableIndicesAreCompileTimeConstants) {
    // One float, then the remap block at indices 1 to 12, then the enum: 1 + 12 + 1 = 14 entries.
    // A change in the block's size moves every parameter after it, and the assertions below then
    // stop the build.
    constexpr auto table = qd::paramTable(qd::floatParam("a", 1.0f), qd::remapBlock(),
                                          qd::enumParam("mode", 1, kModes));
    static_assert(table.size() == 14);
    static_assert(qd::indexOf(table, "a") == 0);
    static_assert(qd::indexOf(table, "RMPinputMin") == 1);
    static_assert(qd::indexOf(table, "RMPclampMax") == 12);
    static_assert(qd::indexOf(table, "mode") == 13);
    EXPECT_EQ(table[12].type, qd::ParamType::Float);
}

}  // namespace
