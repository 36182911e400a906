// Whole processes for benchmarks: a tool started with posix_spawn (glibc's
// fork and exec without copying this process's page tables) and waited for,
// and the files a run makes for them.
#pragma once

#include <string>
#include <vector>

namespace qdbench {

struct ProcessRun {
    int status = -1;          // exit status; 128 + signal; -1: not started
    double cpuSeconds = 0.0;  // its user and system time
};

// Runs `args` with stdin from `input` and stdout and stderr to /dev/null.
ProcessRun runProcess(const std::vector<std::string>& args, const std::string& input = "/dev/null");

// A folder of this run's own, made on first use and removed at exit ("" when
// it cannot be made).
const std::string& runFolder();

// Writes `text` to `name` in runFolder() and returns its path ("" on failure).
std::string writeRunFile(const std::string& name, const std::string& text);

// examples/scenes/toon.json at `width` x `height` with `samples` x `samples`
// camera samples per pixel, as a file in runFolder() (its mesh named by its
// full path) whose output, `name`.exr, goes there too; "" on failure.
std::string toonSceneFile(const std::string& name, int width, int height, int samples);

}  // namespace qdbench
