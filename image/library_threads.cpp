// OpenImageIO links OpenVDB, which links log4cplus, whose initialiser starts
// a pool of four logging threads in every process that loads the image
// layer. Nothing here logs through it (VDB files are never read), and those
// threads would stand outside the process's --threads limit: the pool is
// stopped as soon as the layer is loaded. Looked up by its symbol, so that a
// build of OpenImageIO without OpenVDB needs nothing.
#include <dlfcn.h>

namespace {

[[gnu::constructor]] void stopLoggingThreads() {
    // log4cplus::shutdownThreadPool(); a later log4cplus::deinitialize() at
    // exit finds no pool and skips it.
    using Shutdown = void (*)();
    if (auto shutdown = reinterpret_cast<Shutdown>(dlsym(RTLD_DEFAULT, "_ZN9log4cplus18shutdownThreadPoolEv")))
        shutdown();
}

}  // namespace
