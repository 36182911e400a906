// Output files that appear whole or not at all. The bytes go to a temporary
// file beside the target, created exclusively (O_EXCL, O_NOFOLLOW) under a
// random hidden name that keeps the target's extension last, so that an
// image library still picks the format from it (".r.png.partial-Xk3...png");
// the temporary is renamed over the target only once every write, the flush
// and the close have succeeded. On any failure, on destruction before
// commit(), and on SIGINT or SIGTERM, the temporary is removed and the target
// keeps what it had. Every failure is an InputError naming the file and the
// system's reason, taken before anything else can change it.
#pragma once

#include <cstddef>
#include <string>

namespace qdhost {

// Throws InputError when `path` exists and is not a regular file (a folder,
// a device, a FIFO, a symbolic link): an output never replaces one.
// Messages name the file `name`, or `path` when it is empty.
void checkOutputPath(const std::string& path, const std::string& name = "");

class AtomicFile {
public:
    // Checks the target (checkOutputPath) and creates the temporary;
    // InputError naming the target when either fails. Messages name the
    // file `name` ("look.json" for a path inside a served folder), or `path`.
    explicit AtomicFile(std::string path, std::string name = "");
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& tempPath() const { return temp_; }
    // The temporary's descriptor, open for writing, for writers that take
    // one; report their failures with fail().
    int fd() const { return fd_; }

    // Writes all of `data` at the current position; InputError naming the
    // target on failure (a full disk, a file-size limit).
    void write(const void* data, size_t size);
    // Flushes and closes the temporary, then renames it over the target.
    void commit();
    // commit() in two steps, for files that must appear together: finish()
    // each of them (every failure comes here), then publish() each.
    void finish();   // flushes and closes the temporary
    void publish();  // renames the finished temporary over the target
    // Removes the temporary and throws InputError "<path>: cannot write: <why>".
    [[noreturn]] void fail(const std::string& why);

private:
    void discard();
    std::string path_, name_, temp_;
    int fd_ = -1;
    bool finished_ = false;
    int slot_ = -1;  // the signal handler's record of the temporary
};

}  // namespace qdhost
