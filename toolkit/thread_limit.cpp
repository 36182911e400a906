/*
 * Keeps the limit in one atomic; a negative n is stored as 0.
 */
#include "thread_limit.h"

#include <atomic>

namespace qdhost {

namespace {
std::atomic<int> limit{0};
}

void setThreadLimit(int n) {
    limit.store(n > 0 ? n : 0);
}

int threadLimit() {
    return limit.load();
}

}  // namespace qdhost
