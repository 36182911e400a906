// Where AiMsgWarning goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qdhost {

// Receives the warnings logged on one thread.
class WarningSink {
public:
    virtual ~WarningSink() = default;
    virtual void warning(const char* text) = 0;
};

// Collects warnings, for example those of one shading sample.
class WarningList : public WarningSink {
public:
    void warning(const char* text) override { items.emplace_back(text); }
    std::vector<std::string> items;
};

// Prints warnings to a stream, collapsing repeats: each distinct text is
// printed its first kShown times; further repeats are only counted, and
// summary() prints one line per text with the count it held back. Safe to
// use from many threads; a repeat that a thread has seen recently takes no
// lock and allocates nothing.
class CollapsingLog : public WarningSink {
public:
    static constexpr uint64_t kShown = 3;

    explicit CollapsingLog(std::FILE* out);
    ~CollapsingLog() override;
    void warning(const char* text) override;
    // "warning: TEXT (repeated N more times)" for every text with repeats
    // held back since the last summary. Also run by the destructor.
    void summary();

private:
    struct Entry {
        std::string text;
        std::atomic<uint64_t> count{0};
        std::atomic<uint64_t> reported{0};  // repeats already summarised
    };
    Entry& find(const char* text);
    std::FILE* out_;
    const uint64_t id_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

// Sets the calling thread's sink and returns the previous one. With no sink
// a warning goes to the process-wide CollapsingLog on stderr, whose summary
// is printed at exit.
WarningSink* setThreadWarningSink(WarningSink* sink);

}  // namespace qdhost
