#include "atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "host/input_error.h"

namespace qdhost {

namespace {

// The temporaries in flight, for the signal handler: fixed buffers, so that
// the handler reads no object that may be changing.
constexpr int kSlots = 8;
constexpr size_t kPathBytes = 4096;
char slotPath[kSlots][kPathBytes];
std::atomic<bool> slotUsed[kSlots];
std::mutex slotMutex;

extern "C" void removeTemporaries(int sig) {
    for (int k = 0; k < kSlots; ++k)
        if (slotUsed[k].load()) unlink(slotPath[k]);
    // Then die of the signal as the default action would.
    signal(sig, SIG_DFL);
    raise(sig);
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old{};
            sigaction(sig, nullptr, &old);
            if (old.sa_handler != SIG_DFL) continue;  // ignored, or the program's own
            struct sigaction sa{};
            sa.sa_handler = removeTemporaries;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        }
        // Past a file-size limit a write fails (EFBIG) instead of killing the
        // process, so that the temporary is removed and the failure reported.
        struct sigaction old{};
        sigaction(SIGXFSZ, nullptr, &old);
        if (old.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
    });
}

int claimSlot(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    std::lock_guard<std::mutex> lock(slotMutex);
    for (int k = 0; k < kSlots; ++k) {
        if (slotUsed[k].load()) continue;
        std::memcpy(slotPath[k], path.c_str(), path.size() + 1);
        slotUsed[k].store(true);
        return k;
    }
    return -1;
}

void releaseSlot(int k) {
    if (k >= 0) slotUsed[k].store(false);
}

std::string randomSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[10];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    std::string s;
    for (size_t k = 0; k < sizeof bytes; ++k) s += kChars[bytes[k] % (sizeof kChars - 1)];
    return s;
}

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

void checkOutputPath(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return;  // absent: it will be created
    if (S_ISREG(st.st_mode)) return;
    const char* what = S_ISDIR(st.st_mode)   ? "it is a folder"
                       : S_ISLNK(st.st_mode) ? "it is a symbolic link"
                                             : "it is not a regular file";
    throw InputError(path + ": cannot write: " + what);
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    checkOutputPath(path_);
    installHandlers();
    const std::filesystem::path p(path_);
    const std::string ext = p.extension().string();
    struct stat target{};
    const bool exists = lstat(path_.c_str(), &target) == 0;
    // The termination signals wait while the temporary is made and handed to
    // their handler, so that none can come between and leave it behind.
    sigset_t termination, previous;
    sigemptyset(&termination);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination, sig);
    pthread_sigmask(SIG_BLOCK, &termination, &previous);
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temp_ = path_ + ".partial-" + randomSuffix() + ext;
        fd_ = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    const int openError = errno;
    if (fd_ >= 0) slot_ = claimSlot(temp_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = openError;
    if (fd_ < 0) throw InputError(path_ + ": cannot write: " + errnoText());
    // A replaced file keeps its permissions.
    if (exists) fchmod(fd_, target.st_mode & 07777);
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    releaseSlot(slot_);
    slot_ = -1;
}

void AtomicFile::fail(const std::string& why) {
    discard();
    throw InputError(path_ + ": cannot write: " + why);
}

void AtomicFile::write(const void* data, size_t size) {
    if (fd_ < 0) fail("the file is closed");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n < 0 ? errnoText() : "nothing written");
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void AtomicFile::commit() {
    if (fd_ < 0) fail("the file is closed");
    // Delayed allocation can report a full disk only here.
    if (fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(errnoText());
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) fail(errnoText());
    checkOutputPath(path_);  // nothing put in its place meanwhile
    if (rename(temp_.c_str(), path_.c_str()) != 0) fail(errnoText());
    temp_.clear();
    releaseSlot(slot_);
    slot_ = -1;
}

}  // namespace qdhost
