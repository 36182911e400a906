// Files that appear whole or not at all: temporaries that fit any target
// name, saves of one file that do not disturb each other, and failures
// that say why.
#include <algorithm>
#include <filesystem>

#include "toolkit/atomic_file.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;

// The marker file is written only to learn which folder the test files go to. Clearing the folder
// first matters because the tests compare its whole listing, so a leftover from an earlier run
// would fail them.
fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Sorted because a directory iterator gives entries in no set order. Hidden names are listed too,
// so a temporary left behind shows up.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void save(const fs::path& path, const std::string& text, const std::string& label = "") {
    qdhost::AtomicFile f(path.string(), label);
    f.write(text.data(), text.size());
    f.commit();
}

TEST(AtomicFile, TheLongestNameAFolderHoldsIsWritten) {
    const fs::path dir = freshFolder("long");
    // 250 letters and the 5 of ".json" make 255, the usual limit for one name. A temporary named
    // by adding to the full target name would not fit.
    const std::string longest = std::string(255 - 5, 'n') + ".json";
    save(dir / longest, "{}\n");
    EXPECT_EQ(qdtest::readFile(dir / longest), "{}\n");
    EXPECT_EQ(names(dir), std::vector<std::string>{longest});
}

TEST(AtomicFile, TwoWritersOfOneFileEachWriteTheirOwnTemporary) {
    const fs::path dir = freshFolder("two");
    const fs::path target = dir / "v.json";
    // Both writers are open on one target before either commits, so a shared temporary would mix
    // their text.
    qdhost::AtomicFile first(target.string()), second(target.string());
    EXPECT_NE(first.tempPath(), second.tempPath());
    for (const auto* f : {&first, &second}) {
        const std::string name = fs::path(f->tempPath()).filename().string();
        EXPECT_EQ(name.rfind(".v.json.partial-", 0), 0u) << name;  // hidden, the extension last
        EXPECT_EQ(fs::path(name).extension(), ".json") << name;
    }
    first.write("first", 5);
    second.write("second", 6);
    // Committed in the reverse of the opening order: the target holds whatever was committed last,
    // "second" and then "first".
    second.commit();
    EXPECT_EQ(qdtest::readFile(target), "second");
    first.commit();
    EXPECT_EQ(qdtest::readFile(target), "first");
    EXPECT_EQ(names(dir), std::vector<std::string>{"v.json"});
}

TEST(AtomicFile, AFailureNamesTheFileAndTheSystemsReason) {
    const fs::path dir = freshFolder("fail");
    // The temporary fits; the target's own name is too long for the folder.
    const fs::path target = dir / (std::string(300, 'n') + ".json");
    try {
        save(target, "{}\n", "long.json");
        ADD_FAILURE() << "saved";
    } catch (const qdhost::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "long.json: cannot write: File name too long");
    }
    EXPECT_EQ(names(dir), std::vector<std::string>{});  // the temporary is gone

    // Without a label the message starts with the target's full path instead.
    fs::create_directory(dir / "folder.json");
    try {
        save(dir / "folder.json", "{}\n");
        ADD_FAILURE() << "saved";
    } catch (const qdhost::InputError& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "folder.json").string() + ": cannot write: it is a folder");
    }
}

}  // namespace
