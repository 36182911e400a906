// Threads that evaluate networks. Every link level of an evaluation nests a
// few calls on the evaluating thread's stack (the node's Evaluate, the
// parameter call, the upstream Evaluate, ...), so evaluation runs only on
// threads whose stacks hold kMaxLinkDepth levels of the deepest-stack node
// types with room to spare (the 8 MiB of a main thread holds about 2,500
// levels of the deepest).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "host/network.h"

namespace qdhost {

// The stack one link level may take. The most measured per level, over
// every node type and each of its linkable parameters (Depth tests in
// tests/host/test_depth.cpp), is about 3.3 KiB in an optimised build and
// 4.3 KiB under AddressSanitizer (qdCurvature); this allows several times that.
inline constexpr size_t kStackPerLinkLevel = 16 * 1024;

// Beyond the link levels: the deepest node's own work (noise, probe rays
// through the scene) and the thread's start.
inline constexpr size_t kStackBase = 8u << 20;

// The stack of an evaluation thread. Only the pages a thread touches take
// memory; the rest is reserved address space.
inline constexpr size_t kEvaluationStackBytes = kStackBase + kMaxLinkDepth * kStackPerLinkLevel;

// `count` threads running body(0), ..., body(count - 1), each on a stack of
// `stackBytes`. No body starts before every thread has: when one cannot be
// started, none runs, the started ones are joined and the constructor
// throws std::runtime_error naming the thread and the stack size.
class EvaluationThreads {
public:
    EvaluationThreads(int count, std::function<void(int)> body, size_t stackBytes = kEvaluationStackBytes);
    ~EvaluationThreads();  // joins
    EvaluationThreads(const EvaluationThreads&) = delete;
    EvaluationThreads& operator=(const EvaluationThreads&) = delete;

    // True while some body has not returned.
    bool running() const;
    // Waits for every body.
    void wait();
    // Waits for every body; rethrows the first exception one of them threw.
    void join();

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

// Runs body(0), ..., body(count - 1) on evaluation threads and waits for them.
void runOnEvaluationThreads(int count, const std::function<void(int)>& body,
                            size_t stackBytes = kEvaluationStackBytes);

}  // namespace qdhost
