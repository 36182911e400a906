// What every tool owes its user: --help and --version (the help as README
// shows it), the same --threads, one line and status 2 for bad input and for
// output it could not write, the plug-in folders it is pointed at, and input
// bounded in size and quoted in short.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing.h"

namespace {

namespace fs = std::filesystem;
using qdtest::runTool;

// The help test and the README test both walk this list, so a tool added here also needs a usage
// block of its own in README.md, and its help has to name --version, --plugins and --threads N.
const char* kTools[] = {"qdinfo", "qdshade", "qdrender", "qddocs", "qdstudio"};

// One node with a constant input, no links and no root named. Tests use it where the network has
// to load without complaint, so that the one thing wrong in a run is the option, sample or output
// under test.
const char* kNetwork = R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": 0.25}}]})";

using qdtest::readFile;

// Counts newline characters, not pieces of text: a message without its final newline counts as 0.
// Comparing the result with 1 therefore checks both that there is one line and that it is
// finished.
size_t lineCount(const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The files in `dir` other than `keep`: what a failed write left behind.
std::vector<std::string> strays(const std::string& dir, const std::vector<std::string>& keep) {
    std::vector<std::string> out;
    // The iterator does not go into subfolders, but it does return names that start with a dot, so
    // a hidden temporary is found too. Its order is unspecified, which does no harm here because
    // callers compare the result with an empty list.
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
    }
    return out;
}

// Version lines are compared whole, help texts by their start and by the options they must
// mention, so wording in the help can change without touching this test.
TEST(ToolManners, HelpAndVersionOnEveryTool) {
    for (const char* tool : kTools) {
        const auto version = runTool(tool, {"--version"});
        EXPECT_EQ(version.status, 0) << tool << version.err;
        // The macro is joined to its neighbours as adjacent string literals, so it has to expand
        // to a literal. The node interface version is spelt out here and must be changed along
        // with the tools.
        EXPECT_EQ(version.out, std::string(tool) + " " QD_TEST_PROJECT_VERSION " (node interface 4.2.12.2)\n") << tool;
        const auto help = runTool(tool, {"--help"});
        EXPECT_EQ(help.status, 0) << tool;
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // starts-with test: 0 when the help opens with the usage line, npos otherwise.
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + tool, 0), 0u) << tool;
        for (const char* option : {"--version", "--plugins", "--threads N"})
            EXPECT_NE(help.out.find(option), std::string::npos) << tool << " " << option;
    }
    // qdinfo's help explains each of its options, --json's keys included.
    const auto help = runTool("qdinfo", {"--help"});
    for (const char* text : {"--json", "softMin", "--materialx", "--convert", "--plugins", "--help", "--version"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// README shows each tool's help exactly as the tool prints it, in a block
// of its own.
TEST(ToolManners, TheReadmeShowsEachToolsHelpAsPrinted) {
    // The README is read from the source tree, so the test compares the checked-out text with the
    // tools just built. A change to a tool's help has to be pasted into README.md in the same
    // change.
    const std::string readme = readFile(QD_SOURCE_DIR "/README.md");
    for (const char* tool : kTools) {
        const auto help = runTool(tool, {"--help"});
        // Fatal, since comparing README with the output of a failed run would only bury the real
        // error.
        ASSERT_EQ(help.status, 0) << tool << ": " << help.err;
        // The fence is part of the search text, so a usage line quoted in running prose is not
        // taken for the block. The space after the name keeps a tool from matching a longer name
        // that begins the same way.
        const std::string start = "```\nusage: " + std::string(tool) + " ";
        const size_t at = readme.find(start);
        ASSERT_NE(at, std::string::npos) << "README.md has no block that starts with 'usage: " << tool << "'";
        // Searching again from one past the first hit finds a second block. Without this check a
        // stale copy further down would go unnoticed, as just the first one is compared.
        EXPECT_EQ(readme.find(start, at + 1), std::string::npos) << "README.md has two usage blocks of " << tool;
        // Adding 4 skips the three backticks and the newline, so body stands on the word usage.
        // end is the newline before the closing fence, and end + 1 - body keeps that newline: with
        // at = 100 and end = 500, body is 104 and the 397 characters from 104 to 500 are compared,
        // final newline included.
        const size_t body = at + 4, end = readme.find("\n```", body);
        ASSERT_NE(end, std::string::npos) << tool;
        EXPECT_EQ(readme.substr(body, end + 1 - body), help.out) << "README.md's usage of " << tool;
    }
}

// Output that is lost must not look like success to a script. The cases cover results, listings,
// help and version texts, since each of these may go through a different print path.
TEST(ToolManners, LostStandardOutputIsAnError) {
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    // Kept to 8 by 8 pixels and one sphere, so that the render itself is quick and the failure
    // comes from the standard output.
    const std::string scene = qdtest::writeTempFile(
        "scene.json", R"({"options": {"resolution": [8, 8], "output": "s.exr"},
                          "objects": [{"name": "a", "type": "sphere"}]})");
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {"qdshade", {net}, "{\"u\": 1}\n{\"u\": 2}\n"},
        {"qdinfo", {}, ""},
        {"qdinfo", {"--json"}, ""},
        {"qdinfo", {"--materialx", "qdRemapFloat"}, ""},
        {"qdinfo", {"--help"}, ""},
        {"qdrender", {"--quiet", scene}, ""},
        {"qdshade", {"--version"}, ""},
        {"qddocs", {"--help"}, ""},
        {"qdstudio", {"--version"}, ""},
    };
    for (const Case& c : cases) {
        qdtest::ToolOptions o;
        // Linux's /dev/full accepts an open but fails writes with ENOSPC. The error can therefore
        // show up as late as the final flush of a buffered stream, and a tool that does not check
        // that flush would exit with 0.
        o.stdoutFile = "/dev/full";
        const auto run = runTool(c.tool, c.args, c.input, o);
        // The label is the tool and its first argument; the test for empty args is needed because
        // plain qdinfo runs with none.
        const std::string what = std::string(c.tool) + " " + (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(run.status, 2) << what;
        // The tail is the system's text for ENOSPC, so the tool has to report the errno of the
        // failed write and not one overwritten by a later call.
        EXPECT_EQ(run.err, std::string(c.tool) + ": cannot write the standard output: No space left on device\n")
            << what;
    }
}

TEST(ToolManners, PluginFoldersMustExistAndOnlyPluginsAreOpened) {
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    const std::string scene = qdtest::writeTempFile("scene.json", R"({"options": {"resolution": [4, 4]}})");
    // The first target is wrapped in std::string so that the three pairs deduce to one type. A
    // bare literal would make the first a pair of two char pointers, and the braced list would no
    // longer compile.
    for (const auto& [tool, target] : {std::pair{"qdinfo", std::string("qdRemapFloat")}, std::pair{"qdshade", net},
                                       std::pair{"qdrender", scene}}) {
        // The target after the folder is valid for its tool, so the missing folder is the one
        // thing to complain about. The empty standard output checked below shows the tool stops
        // before doing any work.
        const auto run = runTool(tool, {"--plugins", "/nonexistent/plugins", target});
        EXPECT_EQ(run.status, 2) << tool;
        EXPECT_EQ(run.err, std::string(tool) + ": --plugins '/nonexistent/plugins': no such folder\n");
        EXPECT_EQ(run.out, "") << tool;
    }

    // System libraries under plug-in names, a plug-in cut short, garbage and
    // a text file beside one real plug-in: only the plug-in is opened, and
    // nothing is said about the rest.
    const fs::path dir = fs::path(qdtest::writeTempFile("marker", "")).parent_path() / "plugins";
    fs::create_directories(dir);
    // These are real, loadable libraries, so a scan that merely tried to open each .so would
    // succeed and run their start-up code. copy_file throws when the source is missing, so the
    // test needs a system with this library layout.
    fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", dir / "libm.so");
    fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", dir / "libz.so");
    const std::string plugin = readFile(QD_TEST_PLUGIN_DIR "/qdRemapFloat.so");
    // Makes sure the cuts below really are cuts: with more than 10000 bytes, a third is over 3300
    // bytes and the 64-byte piece is far from the whole file.
    ASSERT_GT(plugin.size(), 10000u);
    // The one file that should be opened. Its name differs from the node type it holds, so the
    // check at the end also shows that the type is found by what the file contains and not by its
    // name.
    std::ofstream(dir / "aaRemapCopy.so", std::ios::binary) << plugin;
    std::ofstream(dir / "cut.so", std::ios::binary) << plugin.substr(0, plugin.size() / 3);
    // 64 bytes is exactly the size of a 64-bit ELF header. The file starts like a library but has
    // none of the tables its header refers to, so a reader must check offsets against the file
    // size before following them.
    std::ofstream(dir / "header.so", std::ios::binary) << plugin.substr(0, 64);
    std::ofstream(dir / "garbage.so", std::ios::binary) << std::string(5000, '\xa5');
    std::ofstream(dir / "notes.so") << "not a library\n";
    const auto run = runTool("qdinfo", {"--plugins", dir.string(), "--json", "qdRemapFloat"});
    EXPECT_EQ(run.status, 0);
    // Compared with an empty string because a warning about any of the skipped files would be
    // noise for a user whose plug-in folder holds other things as well.
    EXPECT_EQ(run.err, "");
    const auto doc = nlohmann::json::parse(run.out);
    // The file key has to name the copy in this folder, which shows that a folder given by
    // --plugins is preferred when the same type is also available elsewhere.
    EXPECT_EQ(doc["nodes"][0]["file"], (dir / "aaRemapCopy.so").string());
}

// --threads N is 1 to 255, or 0 for all cores (as options.threads), in every tool.
TEST(ToolManners, ThreadCountsFromZeroTo255InEveryTool) {
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    const std::string scene = qdtest::writeTempFile("scene.json", R"({"options": {"resolution": [4, 4]}})");
    // Each tool is paired with the arguments it needs besides --threads. qddocs and qdstudio get
    // none, so in the loop below their bad thread count has to be refused before anything else
    // that may be missing is reported.
    const std::vector<std::pair<const char*, std::vector<std::string>>> tools = {
        {"qdshade", {net}}, {"qdrender", {"--quiet", "--output", qdtest::writeTempFile("t.exr", ""), scene}},
        {"qdinfo", {"qdRemapFloat"}}, {"qddocs", {}}, {"qdstudio", {}}};
    // 256 is the first value past the range and -1 the first below it. 2x must not be read as 2
    // with the rest dropped, and the empty string must not be read as 0, which would mean all
    // cores.
    for (const char* bad : {"256", "300", "-1", "2x", ""}) {
        for (const auto& [tool, rest] : tools) {
            std::vector<std::string> args = {"--threads", bad};
            args.insert(args.end(), rest.begin(), rest.end());
            const auto run = runTool(tool, args, "{}\n");
            EXPECT_EQ(run.status, 2) << tool << " " << bad;
            EXPECT_EQ(run.err, std::string(tool) + ": --threads: expects a whole number from 0 to 255, got '" + bad +
                                   "'\n");
        }
    }
    std::string input;
    // 600 samples outnumber the 255 threads of the largest run, so there is work for more than one
    // sample per thread.
    for (int i = 0; i < 600; ++i) input += "{\"u\": " + std::to_string(i) + "}\n";
    const auto one = runTool("qdshade", {"--threads", "1", net}, input);
    const auto most = runTool("qdshade", {"--threads", "255", net}, input);
    const auto all = runTool("qdshade", {"--threads", "0", net}, input);
    ASSERT_EQ(most.status, 0) << most.err;
    ASSERT_EQ(all.status, 0) << all.err;
    // The results are compared byte for byte, so neither the order of lines nor the printed digits
    // may depend on how many threads shared the work.
    EXPECT_EQ(one.out, most.out);
    EXPECT_EQ(one.out, all.out);
    // The first loop shows that bad counts are refused; this one shows that 0 is accepted by the
    // tools that can finish with the arguments at hand.
    for (const auto& [tool, rest] : tools) {
        if (std::string(tool) == "qddocs" || std::string(tool) == "qdstudio") continue;  // they need more to run
        std::vector<std::string> args = {"--threads", "0"};
        args.insert(args.end(), rest.begin(), rest.end());
        const auto run = runTool(tool, args, "{}\n");
        EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
    }
}

// A thread that cannot start is exit status 2 and one line: evaluation runs
// on threads with stacks of their own size, so it is provoked by an
// address-space limit (DeepNetworks.AThreadThatCannotStartStopsQdshadeWithExitTwo).

// Many result lines: more than the small limits below hold.
std::string manySamples() {
    std::string input;
    // to_string prints six decimals, so i = 1234 gives 1.234000. The results have to outgrow the
    // limits below: 64 KiB over 3000 lines is about 22 bytes a line, and a result line with its
    // out, opacity, aovs, warnings and evals keys is longer than that.
    for (int i = 0; i < 3000; ++i) input += "{\"u\": " + std::to_string(i * 0.001) + "}\n";
    return input;
}

// qdshade --output on a file-size limit: status 2, one line, the good file
// kept and nothing left beside it.
TEST(ToolManners, ShadeOutputIsReplacedOnlyWhole) {
    // Two runs write to the same path. The first leaves a good result, the second is made to fail
    // part-way, and the good result must come through unchanged.
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    const std::string out = qdtest::writeTempFile("results.jsonl", "");
    const auto good = runTool("qdshade", {"--output", out, net}, "{\"u\": 1}\n");
    ASSERT_EQ(good.status, 0) << good.err;
    const std::string before = readFile(out);
    // The file was created empty, so this shows that the first run really replaced it. With an
    // empty file the later comparison could not tell a kept result from a truncated one.
    ASSERT_FALSE(before.empty());

    qdtest::ToolOptions o;
    // A write that would pass RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process.
    // Status 2 and the text for EFBIG can come about only if that signal is not left at its
    // default and the write's error is reported.
    o.limits = {{RLIMIT_FSIZE, 64 * 1024}};
    const auto run = runTool("qdshade", {"--output", out, net}, manySamples(), o);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdshade: " + out + ": cannot write: File too large\n");
    EXPECT_EQ(readFile(out), before);
    const std::string dir = fs::path(out).parent_path().string();
    // Any name besides these five counts as left behind. If the test setup starts to put another
    // file into this folder, it has to be added here.
    EXPECT_EQ(strays(dir, {"net.json", "results.jsonl", "qdshade.stdin", "qdshade.stdin.out", "qdshade.stdin.err"}),
              std::vector<std::string>{});
}

// A tmpfs of a few pages that the test mounts, when it may (root).
class SmallDisk {
public:
    // A failed mount is not an error: it is recorded, and the test asks mounted() and skips. The
    // folder is created first because mount needs an existing mount point.
    explicit SmallDisk(const std::string& dir, const char* size) : dir_(dir) {
        fs::create_directories(dir_);
        const std::string options = std::string("size=") + size;
        // mount needs administrator rights. errno is read straight after the failed call, before
        // another library call can change it.
        if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0) mounted_ = true;
        else why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        // Unmounts only what this object mounted, so a failed mount leaves the system untouched.
        // MNT_DETACH takes the disk out of the tree even while something still holds a file on it
        // open, where a plain umount would fail as busy.
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Fills the disk, then frees `spare` bytes.
    void fill(size_t spare) {
        const std::string filler = dir_ + "/filler";
        {
            // The inner block closes the stream before the size is read; otherwise bytes still
            // buffered could be missing from it. The loop ends when a write fails, which on this
            // disk means that it is full.
            std::ofstream f(filler, std::ios::binary);
            const std::string block(4096, 'x');
            while (f.write(block.data(), block.size())) {}
        }
        const auto size = fs::file_size(filler);
        // Shrinking the filler hands back its last bytes: 409600 bytes with a spare of 16384
        // become 393216. The comparison keeps the unsigned subtraction from wrapping to a huge
        // size when the filler is smaller than spare.
        fs::resize_file(filler, size > spare ? size - spare : 0);
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

TEST(ToolManners, ShadeOutputOnAFullDisk) {
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    const std::string dir = fs::path(net).parent_path().string() + "/disk";
    SmallDisk disk(dir, "512k");
    // GTEST_SKIP returns from the test, so nothing below runs on an unmounted folder, where fill
    // would write to the real disk until that was full.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << "); the file-size limit test covers the same";
    const std::string out = dir + "/results.jsonl";
    // The good result has to be written before the disk is filled, as it needs room of its own.
    ASSERT_EQ(runTool("qdshade", {"--output", out, net}, "{\"u\": 1}\n").status, 0);
    const std::string before = readFile(out);
    // 16 KiB is enough to begin a new file but not to finish it: 3000 result lines would have to
    // fit in less than 6 bytes each. The run therefore fails in the middle of writing, not when it
    // creates the file.
    disk.fill(16 * 1024);
    const auto run = runTool("qdshade", {"--output", out, net}, manySamples());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qdshade: " + out + ": cannot write: No space left on device\n");
    EXPECT_EQ(readFile(out), before);
    // The temporary must be gone as well; on a full disk a forgotten one would also keep the space
    // it had taken.
    EXPECT_EQ(strays(dir, {"results.jsonl", "filler"}), std::vector<std::string>{});
}

// Replacing a file by renaming a finished temporary over it would quietly turn a link or a device
// into a plain file. These cases require such targets to be refused instead, for sample results
// and for baked images alike.
TEST(ToolManners, OutputsNeverReplaceWhatIsNotAFile) {
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    const fs::path dir = fs::path(net).parent_path();
    const std::string victim = qdtest::writeTempFile("victim.txt", "keep me\n");
    fs::create_symlink(victim, dir / "link.jsonl");
    fs::create_symlink(victim, dir / "link.png");
    fs::create_directory(dir / "folder.jsonl");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The /dev/null case matters most when the tests run as root, who could really replace the
    // device for the whole system.
    const Case cases[] = {
        {{"--output", (dir / "link.jsonl").string(), net}, "link.jsonl: cannot write: it is a symbolic link"},
        {{"--output", "/dev/null", net}, "/dev/null: cannot write: it is not a regular file"},
        {{"--output", (dir / "folder.jsonl").string(), net}, "folder.jsonl: cannot write: it is a folder"},
        {{"--bake", "2x2", "--image", (dir / "link.png").string(), net}, "link.png: cannot write: it is a symbolic link"},
    };
    for (const Case& c : cases) {
        const auto run = runTool("qdshade", c.args, "{}\n");
        // args[1] is the output path in the first three cases and the bake size in the last, which
        // is enough to tell them apart in a failure.
        EXPECT_EQ(run.status, 2) << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    }
    // Both checks are needed. Writing through a link would change victim.txt and leave the link,
    // while renaming over the link would leave victim.txt and lose the link.
    EXPECT_EQ(readFile(victim), "keep me\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link.jsonl"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
}

TEST(ToolManners, ATerminatedRunRemovesItsTemporary) {
    // qdshade claims its output before it reads the samples; it is stopped
    // while it waits for them.
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    // A folder of its own, empty at the start, so that any name found in it while the tool runs is
    // the temporary and no list of expected files is needed.
    const fs::path dir = fs::path(net).parent_path() / "out";
    fs::create_directories(dir);
    const std::string fifo = (fs::path(net).parent_path() / "samples.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The second round reuses the fifo and the folder, which works only because the first leaves
    // the folder empty. The expected statuses are 128 + 15 = 143 for SIGTERM and 128 + 2 = 130 for
    // SIGINT, as shells report them.
    for (int sig : {SIGTERM, SIGINT}) {
        qdtest::ToolOptions o;
        o.stdinFile = fifo;
        bool sawTemporary = false;
        o.whileRunning = [&](pid_t pid) {
            // Opening a fifo for writing waits until a reader has it open, so this also waits for
            // the child. Nothing is written, so the child sees neither data nor an end of input
            // and stays blocked.
            const int writer = open(fifo.c_str(), O_WRONLY);  // lets the child's open return
            // Polls instead of sleeping a fixed time. 20000 rounds of 500 microseconds give up
            // after about ten seconds, so a tool that makes no temporary fails the test rather
            // than hanging it.
            for (int k = 0; k < 20000 && !sawTemporary; ++k) {
                sawTemporary = !strays(dir.string(), {}).empty();
                if (!sawTemporary) usleep(500);
            }
            // Sent even when no temporary was seen, so that the child ends in either case.
            kill(pid, sig);
            // The fifo is closed after the signal is sent. Closing it first would give the child
            // an end of input, and it could finish normally before the signal arrived.
            close(writer);
        };
        const auto run = runTool("qdshade", {"--output", (dir / "r.jsonl").string(), net}, "", o);
        EXPECT_TRUE(sawTemporary);
        EXPECT_EQ(run.status, 128 + sig);
        EXPECT_EQ(strays(dir.string(), {}), std::vector<std::string>{}) << "signal " << sig;
    }
}

TEST(ToolManners, InputIsBoundedAndQuotedInShort) {
    const std::string net = qdtest::writeTempFile("net.json", kNetwork);
    // A line past 16 MiB is refused without being held.
    const auto longLine = runTool("qdshade", {net}, "{}\n{\"u\": " + std::string((16 << 20) + 10, ' ') + "1}\n");
    EXPECT_EQ(longLine.status, 2);
    // The first line is a good sample, so the message also checks the line count. The second holds
    // 16777226 spaces, ten more than 16 MiB, so it is too long by blanks alone although it would
    // be valid JSON.
    EXPECT_EQ(longLine.err, "qdshade: stdin: line 2 is longer than 16 MiB\n");

    // A long unknown key, name or value is quoted as 60 characters and "...".
    const std::string key(100000, 'k');
    const std::string sixty(60, 'k');
    struct Case {
        std::string network, input, message;
    };
    // The same 100000-character text is put where a sample key, a parameter name, a node type, an
    // enum value and a broken string belong. In the last case the parser's opening quote counts
    // towards the 60, which leaves 59 letters: 1 + 59 = 60.
    const Case cases[] = {
        {kNetwork, "{\"" + key + "\": 1}\n", "qdshade: stdin: line 1, key '" + sixty + "...': unknown key\n"},
        {R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {")" + key + R"(": 1}}]})", "{}\n",
         "parameter '" + sixty + "...': qdRemapFloat has no such parameter\n"},
        {R"({"nodes": [{"name": "r", "type": ")" + key + R"("}]})", "{}\n", "unknown node type '" + sixty + "...'\n"},
        {R"({"nodes": [{"name": "r", "type": "qdInputVector", "params": {"input": ")" + key + R"("}}]})", "{}\n",
         "unknown value '" + sixty + "...'; expects 'P', "},
        {R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": ")" + key + R"(\q"}}]})", "{}\n",
         "last read: '\"" + std::string(59, 'k') + "...'"},
    };
    for (const Case& c : cases) {
        const auto run = runTool("qdshade", {qdtest::writeTempFile("long.json", c.network)}, c.input);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err.substr(0, 300);
        // A second bound beside the quoted text: the message must not repeat the long name
        // elsewhere, for instance in a list or a path.
        EXPECT_LT(run.err.size(), 600u) << run.err.substr(0, 300);
        EXPECT_EQ(lineCount(run.err), 1u);
    }
}

TEST(ToolManners, NamesWithControlCharactersAreRefused) {
    using namespace std::string_literals;
    const std::string nul = "a\0b"s;
    struct Case {
        std::string network, input, message;
    };
    // The names reach the tool as JSON escapes and become real control characters once parsed. The
    // doubled backslashes in the expected texts stand for one printed backslash, so a line feed
    // must appear as the four characters \x0a.
    const Case cases[] = {
        {R"({"nodes": [{"name": "a\u0000b", "type": "qdRemapFloat"}]})", "{}\n",
         "nodes[0]: the node name 'a\\x00b' contains a control character"},
        {R"({"nodes": [{"name": "a\nb", "type": "qdRemapFloat"}]})", "{}\n",
         "nodes[0]: the node name 'a\\x0ab' contains a control character"},
        {kNetwork, "{\"user\": {\"a\\u001bb\": 1}}\n", "the attribute name 'a\\x1bb' contains a control character"},
        {kNetwork, "{\"messages\": {\"m\\u0000\": [1, 2, 3]}}\n", "the message name 'm\\x00' contains a control character"},
    };
    for (const Case& c : cases) {
        const auto run = runTool("qdshade", {qdtest::writeTempFile("net.json", c.network)}, c.input);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Printed raw, the line feed in the second case would break the message in two, so this
        // count also shows that the name was escaped.
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
    }
}

TEST(ToolManners, MistypedNamesGetTheNearestValidOne) {
    struct Case {
        std::string network, input, message;
    };
    // The misspellings cover a dropped letter, two swapped letters, a doubled one and a wrong one.
    // The last case has a newline right after the word parameter, so an added suggestion would
    // make the match fail.
    const Case cases[] = {
        {R"({"nodes": [{"name": "r", "type": "qdFractal", "params": {"frequncy": 2}}]})", "{}\n",
         "qdFractal has no such parameter (did you mean 'frequency'?)"},
        {R"({"nodes": [{"name": "r", "type": "qdRemapFlaot"}]})", "{}\n",
         "unknown node type 'qdRemapFlaot' (did you mean 'qdRemapFloat'?)"},
        {R"({"nodes": [{"name": "r", "type": "qdRemapFloat"}], "rot": "r"})", "{}\n",
         "unknown key 'rot' (did you mean 'root'?)"},
        {kNetwork, "{\"Ngg\": [0, 0, 1]}\n", "key 'Ngg': unknown key (did you mean 'Ng'?)"},
        {R"({"nodes": [{"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "sourse"}}},
                       {"name": "source", "type": "qdTestFloat"}], "root": "r"})", "{}\n",
         "link to missing node 'sourse' (did you mean 'source'?)"},
        // Nothing near: no suggestion.
        {R"({"nodes": [{"name": "r", "type": "qdFractal", "params": {"zzzzzz": 2}}]})", "{}\n",
         "qdFractal has no such parameter\n"},
    };
    for (const Case& c : cases) {
        // The fixture folder is passed for the sake of the link case, whose second node is a
        // qdTestFloat. Without that type the network would be refused for another reason.
        const auto run = runTool("qdshade", {"--plugins", QD_TEST_FIXTURE_PLUGIN_DIR "/good",
                                             qdtest::writeTempFile("net.json", c.network)}, c.input);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // qdinfo is compared as a whole line, which shows that it words the suggestion as qdshade
    // does.
    const auto info = runTool("qdinfo", {"qdGaborNoize"});
    EXPECT_EQ(info.err, "qdinfo: unknown node type 'qdGaborNoize' (did you mean 'qdGaborNoise'?)\n");
}

TEST(ToolManners, EnumValuesOutsideTheListNameTheValidOnes) {
    const std::string valid = "expects 'sRGB', 'Cineon' or 'LogC' (or their index, 0 to 2)";
    struct Case {
        const char* value;
        std::string message;
    };
    // The values are pasted into the network as JSON text, which is why the names carry their own
    // quotes and the indices do not. Matching is case-sensitive: srgb is refused, though it is
    // near enough to earn a suggestion, while Kodak gets none.
    const Case cases[] = {
        {"9", "parameter 'sourceSpace': index 9 is not a value; " + valid},
        {"-1", "parameter 'sourceSpace': index -1 is not a value; " + valid},
        {"\"srgb\"", "parameter 'sourceSpace': unknown value 'srgb' (did you mean 'sRGB'?); " + valid},
        {"\"Kodak\"", "parameter 'sourceSpace': unknown value 'Kodak'; " + valid},
    };
    for (const Case& c : cases) {
        const auto run = runTool(
            "qdshade", {qdtest::writeTempFile("net.json", std::string(R"({"nodes": [{"name": "n", "type": "qdColorSpace",
                                                  "params": {"sourceSpace": )") + c.value + "}}]}")},
            "{}\n");
        EXPECT_EQ(run.status, 2) << c.value;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The control for the cases above: 2 is the highest index of the three names, so the upper end
    // of the range has to be accepted.
    const auto ok = runTool("qdshade", {qdtest::writeTempFile("net.json", R"({"nodes": [{"name": "n",
        "type": "qdColorSpace", "params": {"sourceSpace": 2}}]})")}, "{}\n");
    EXPECT_EQ(ok.status, 0) << ok.err;
}

}  // namespace
