/*
 * Runs a tool as a child process, measuring its own CPU time, and prepares the files such runs
 * need. Scene and other input files go into one temporary folder, created by the first call that
 * needs it. Failures come back as values: an empty path, or a status of -1 when the child was not
 * started or could not be waited for.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "toolkit/json_input.h"

extern char** environ;

namespace qdbench {

ProcessRun runProcess(const std::vector<std::string>& args, const std::string& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers borrow the strings in args, which outlive the spawn call; the closing null
    // marks the end of the list.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // No PATH search is made, so args[0] must be the path of the tool.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessRun run;
    if (rc != 0) return run;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up all children
    // waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    // An exit code of 3 gives 3; death by signal 9 gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

namespace {

struct RunFolder {
    std::string path;
    RunFolder() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/qdbench-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~RunFolder() {
        std::error_code ec;
        // With the error code, a failed removal is ignored instead of throwing from a destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& runFolder() {
    static const RunFolder folder;
    return folder.path;
}

std::string writeRunFile(const std::string& name, const std::string& text) {
    if (runFolder().empty()) return "";
    const std::string path = runFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out.good() ? path : "";
}

std::string toonSceneFile(const std::string& name, int width, int height, int samples) {
    if (runFolder().empty()) return "";
    qdhost::Json doc = qdhost::readJsonFile(QD_SOURCE_DIR "/examples/scenes/toon.json");
    doc["options"]["resolution"] = {width, height};
    doc["options"]["samples"] = samples;
    doc["options"]["output"] = runFolder() + "/" + name + ".exr";
    // The scene's file names are relative to examples/scenes, while the copy is written elsewhere.
    for (qdhost::Json& object : doc["objects"])
        if (object.contains("file"))
            object["file"] = QD_SOURCE_DIR "/examples/scenes/" + object["file"].get<std::string>();
    return writeRunFile(name + ".json", doc.dump());
}

}  // namespace qdbench
