// OpenImageIO's output through a descriptor that we opened and own (the
// temporary of an AtomicFile): every write is checked here, whatever the
// format's writer does with the result, and the first failure is kept.
#pragma once

#include <OpenImageIO/filesystem.h>

#include <string>

namespace qdhost {

class FdProxy : public OIIO::Filesystem::IOProxy {
public:
    FdProxy(const std::string& name, int fd) : IOProxy(name, Write), fd_(fd) {}
    const char* proxytype() const override { return "qdfd"; }
    size_t write(const void* buf, size_t size) override;
    size_t pwrite(const void* buf, size_t size, int64_t offset) override;
    // Reads back what was written: the TIFF writer rereads its directory
    // when it rewrites it.
    size_t read(void* buf, size_t size) override;
    size_t pread(void* buf, size_t size, int64_t offset) override;
    size_t size() const override;
    void close() override { m_mode = Closed; }

    // The first failure ("No space left on device"), or "" when all went well.
    const std::string& failure() const { return failure_; }

private:
    size_t writeAt(const void* buf, size_t size, int64_t offset);
    int fd_;
    std::string failure_;
};

}  // namespace qdhost
