#include "messages.h"

#include <cstdarg>
#include <cstdio>

#include "host/api.h"

namespace qdhost {
namespace {
thread_local WarningSink* threadSink = nullptr;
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
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (qdhost::threadSink)
        qdhost::threadSink->warning(text);
    else
        std::fprintf(stderr, "warning: %s\n", text);
}
