// The image layer's libraries start no threads of their own: the process's
// threads are the render threads and --threads limits them.
//
// - OpenImageIO builds its worker pool at the first attribute call, with as
//   many threads as OPENIMAGEIO_THREADS says (all cores without it), before
//   the call could shrink it: say one first. OpenEXR compresses on a pool
//   that writeImage sizes to the thread limit. Texture lookups run on the
//   render threads that make them.
// - The limits on images read (image_limits.h) are set after the pool.
// - OpenImageIO links OpenVDB, which links log4cplus, whose initialiser
//   starts a pool of four logging threads in every process that loads the
//   image layer. Nothing here logs through it (VDB files are never read):
//   the pool is stopped as soon as the layer is loaded. Looked up by its
//   symbol, so that a build of OpenImageIO without OpenVDB needs nothing.
#include <dlfcn.h>

#include <OpenImageIO/imageio.h>

#include <cstdlib>

#include "image_limits.h"

namespace {

[[gnu::constructor]] void limitLibraryThreads() {
    setenv("OPENIMAGEIO_THREADS", "1", 1);
    OIIO::attribute("threads", 1);
    OIIO::attribute("exr_threads", -1);  // -1: on the calling thread
    qdhost::setImageLibraryLimits();
    // log4cplus::shutdownThreadPool(); a later log4cplus::deinitialize() at
    // exit finds no pool and skips it.
    using Shutdown = void (*)();
    if (auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "_ZN9log4cplus18shutdownThreadPoolEv")))
        shutdown();
}

}  // namespace
