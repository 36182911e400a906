/*
 * Carries reads and writes at given offsets to a file descriptor, looping until a request is
 * complete, the file ends or a call fails. Both kinds of write go through one loop that records
 * the first write failure, while a failed read only comes back short. The sequential calls share
 * m_pos, and the descriptor's own offset is never used.
 */
#include "fd_proxy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qdhost {

size_t FdProxy::writeAt(const void* buf, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < size) {
        // A partial write resumes where it stopped: if 4 of 10 bytes went out, the next call sends
        // 6 bytes at offset + 4.
        const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Later failures don't replace the first. A return of zero sets no errno, so it gets
            // its own text.
            if (failure_.empty()) failure_ = n < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t FdProxy::write(const void* buf, size_t size) {
    const size_t done = writeAt(buf, size, m_pos);
    m_pos += static_cast<int64_t>(done);
    return done;
}

size_t FdProxy::pwrite(const void* buf, size_t size, int64_t offset) {
    return writeAt(buf, size, offset);
}

size_t FdProxy::pread(void* buf, size_t size, int64_t offset) {
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of what was written, or a failed read
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t FdProxy::read(void* buf, size_t size) {
    const size_t done = pread(buf, size, m_pos);
    m_pos += static_cast<int64_t>(done);
    return done;
}

size_t FdProxy::size() const {
    struct stat st{};
    return fstat(fd_, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace qdhost
