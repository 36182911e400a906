#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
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
constexpr int kSlots = 128;  // a render's beauty and its layer files, say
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

// ".<name>.partial-<random><ext>", cut to the longest name a folder holds
// (the name's end goes first; then the extension, if it is that long).
std::string temporaryName(const std::string& hidden, const std::string& random, const std::string& ext) {
    std::string tail = ".partial-" + random + ext;
    if (tail.size() > NAME_MAX / 2) tail = ".partial-" + random;
    return hidden.substr(0, NAME_MAX - tail.size()) + tail;
}

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

void checkOutputPath(const std::string& path, const std::string& name) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return;  // absent: it will be created
    if (S_ISREG(st.st_mode)) return;
    const char* what = S_ISDIR(st.st_mode)   ? "it is a folder"
                       : S_ISLNK(st.st_mode) ? "it is a symbolic link"
                                             : "it is not a regular file";
    throw InputError((name.empty() ? path : name) + ": cannot write: " + what);
}

AtomicFile::AtomicFile(std::string path, std::string name)
    : path_(std::move(path)), name_(name.empty() ? path_ : std::move(name)) {
    checkOutputPath(path_, name_);
    installHandlers();
    const std::filesystem::path p(path_);
    const std::string ext = p.extension().string();
    std::string hidden = p.filename().string();
    hidden.insert(hidden.begin(), '.');
    struct stat target{};
    const bool exists = lstat(path_.c_str(), &target) == 0;
    // The termination signals wait while the temporary is made and handed to
    // their handler, so that none can come between and leave it behind.
    sigset_t termination, previous;
    sigemptyset(&termination);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination, sig);
    pthread_sigmask(SIG_BLOCK, &termination, &previous);
    int openError = 0;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temp_ = (p.parent_path() / temporaryName(hidden, randomSuffix(), ext)).string();
        fd_ = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        openError = errno;
        if (fd_ < 0 && openError != EEXIST) break;
    }
    if (fd_ >= 0) slot_ = claimSlot(temp_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        temp_.clear();  // not ours: never removed
        throw InputError(name_ + ": cannot write: " + std::strerror(openError));
    }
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
    throw InputError(name_ + ": cannot write: " + why);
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
    finish();
    publish();
}

void AtomicFile::finish() {
    if (fd_ < 0) fail("the file is closed");
    // Delayed allocation can report a full disk only here.
    if (fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(errnoText());
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) fail(errnoText());
    finished_ = true;
}

void AtomicFile::publish() {
    if (!finished_ || temp_.empty()) fail("the file is not finished");
    checkOutputPath(path_, name_);  // nothing put in its place meanwhile
    if (rename(temp_.c_str(), path_.c_str()) != 0) fail(errnoText());
    temp_.clear();
    releaseSlot(slot_);
    slot_ = -1;
}

}  // namespace qdhost
