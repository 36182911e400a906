// The image layer, loaded when a tool first reads or writes an image, so
// that a tool that only evaluates never loads the image libraries, and one
// that renders loads them while it renders.
#pragma once

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "image/image_io.h"
#include "pixels/texture_service.h"

namespace qdhost {

// Loads libqdimage on the first call (other threads that call meanwhile
// wait for that load); InputError when it cannot be loaded.
const ImageLayer& imageLayer();

// A texture service that loads the image layer when it first opens or
// reads a file, so that networks and scenes without images never load it.
TextureService& layerTextures();

// What main returns once a tool has done all it does (its files complete,
// its standard output closed): in a release build the process ends here with
// status 0, without the teardown of the libraries the image layer loaded
// (their destructors take tens of ms); a sanitizer build returns 0, so that
// its checks at exit run.
int exitWithoutTeardown();

// imageLayer().checkOutput(path, encoding, channels) on a thread of its own, started
// once the render runs (RenderSettings::started), so that the image layer
// loads while the caller renders: a check that fails sets `failed` (the
// render's cancel flag) and finish() throws its error.
class OutputCheck {
public:
    OutputCheck(const std::string& path, const ImageEncoding& encoding, const std::vector<std::string>& channels,
                std::atomic<bool>& failed);
    ~OutputCheck();  // waits for the check
    OutputCheck(const OutputCheck&) = delete;
    OutputCheck& operator=(const OutputCheck&) = delete;

    // Starts the check (here when the layer is loaded already); later calls
    // do nothing. Where no thread can be started, finish() checks.
    void start();
    // Waits for the check (checks here when none was started); throws the
    // error of one that failed.
    void finish();

private:
    void check();

    std::string path_;
    ImageEncoding encoding_;
    std::vector<std::string> channels_;
    std::atomic<bool>& failed_;
    std::exception_ptr error_;
    std::thread thread_;
    bool started_ = false;
};

}  // namespace qdhost
