// Where AiMsgWarning goes.
#pragma once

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

// Sets the calling thread's sink and returns the previous one. With no sink
// a warning goes to stderr.
WarningSink* setThreadWarningSink(WarningSink* sink);

}  // namespace qdhost
