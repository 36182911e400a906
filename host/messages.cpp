/*
 * Sends each formatted warning to the calling thread's sink, or to a shared stderr log when none
 * is set. The log looks for a text's entry in a small per-thread ring, then in its own list under
 * the mutex, and raises an atomic count that decides what is printed. Entries stay until the log
 * is destroyed, so they can be used outside the lock.
 */
#include "messages.h"

#include <cstdarg>
#include <cstring>

#include "nodeapi/api.h"

namespace qdhost {
namespace {

thread_local WarningSink* threadSink = nullptr;

// Ids start at 1 and are not reused, so an empty ring slot (log 0) or one left by a destroyed log
// fails the id test before its text pointer is followed.
std::atomic<uint64_t> nextLogId{1};

// Each thread remembers the last few texts it logged, so that a repeat
// finds its entry without the log's lock.
struct RecentEntry {
    uint64_t log = 0;
    const void* entry = nullptr;
    const std::string* text = nullptr;
};
constexpr int kRecent = 8;
thread_local RecentEntry recent[kRecent];
thread_local int recentNext = 0;

CollapsingLog& stderrLog() {
    static CollapsingLog log(stderr);
    return log;
}

}  // namespace

CollapsingLog::CollapsingLog(std::FILE* out) : out_(out), id_(nextLogId++) {}

CollapsingLog::~CollapsingLog() {
    summary();
}

CollapsingLog::Entry& CollapsingLog::find(const char* text) {
    for (const RecentEntry& r : recent)
        if (r.log == id_ && *r.text == text) return *static_cast<Entry*>(const_cast<void*>(r.entry));
    Entry* e = nullptr;
    {
        // Search and insertion share one lock, so two threads bringing the same new text end up
        // with one entry.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& item : entries_)
            if (item->text == text) e = item.get();
        if (!e) {
            // Entries are allocated singly, so their addresses survive growth of the vector.
            entries_.push_back(std::make_unique<Entry>());
            e = entries_.back().get();
            e->text = text;
        }
    }
    recent[recentNext] = RecentEntry{id_, e, &e->text};
    recentNext = (recentNext + 1) % kRecent;
    return *e;
}

void CollapsingLog::warning(const char* text) {
    Entry& e = find(text);
    // fetch_add gives each call its own n. With kShown at 3, calls 1 and 2 print plainly, call 3
    // adds the note and later ones are silent.
    const uint64_t n = e.count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n < kShown) {
        std::fprintf(out_, "warning: %s\n", text);
    } else if (n == kShown) {
        std::fprintf(out_, "warning: %s (further repeats are counted)\n", text);
    }
}

void CollapsingLog::summary() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& e : entries_) {
        const uint64_t count = e->count.load(std::memory_order_relaxed);
        // With a count of 10, 7 were held back; if 5 of them were already reported, 2 are fresh.
        const uint64_t held = count > kShown ? count - kShown : 0;
        const uint64_t fresh = held - e->reported.load(std::memory_order_relaxed);
        if (fresh > 0)
            std::fprintf(out_, "warning: %s (repeated %llu more times)\n", e->text.c_str(),
                         static_cast<unsigned long long>(fresh));
        e->reported.store(held, std::memory_order_relaxed);
    }
    std::fflush(out_);
}

WarningSink* setThreadWarningSink(WarningSink* sink) {
    WarningSink* previous = threadSink;
    threadSink = sink;
    return previous;
}

}  // namespace qdhost

extern "C" void AiMsgWarning(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters, so texts that differ only beyond that collapse
    // together.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (qdhost::threadSink)
        qdhost::threadSink->warning(text);
    else
        qdhost::stderrLog().warning(text);
}
