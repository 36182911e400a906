/*
 * Starts a fixed set of pthreads, each with a chosen stack size, and holds them at a gate until
 * all of them exist. The constructor creates them one by one; each waits in Shared::run until the
 * gate opens after the last start, or is cancelled when a start fails. The gate, the count of
 * running bodies and the first exception are shared under one mutex. wait(), join() and the
 * destructor all end in joinAll(), and join() alone passes the exception on.
 */
#include "evaluation_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace qdhost {

struct EvaluationThreads::Shared {
    enum class Gate { Closed, Open, Cancelled };

    struct Start {
        Shared* shared;
        int index;
    };

    std::function<void(int)> body;
    std::vector<Start> starts;  // one per thread, never moved once threads run
    std::vector<pthread_t> threads;
    std::mutex mutex;
    std::condition_variable opened;
    Gate gate = Gate::Closed;
    int running = 0;
    std::exception_ptr error;
    bool joined = false;

    // The predicate makes the wait hold through spurious wakeups, and lets a thread that arrives
    // after release() go straight on.
    static void* run(void* arg) {
        const Start& s = *static_cast<Start*>(arg);
        Shared& shared = *s.shared;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.opened.wait(lock, [&] { return shared.gate != Gate::Closed; });
            if (shared.gate == Gate::Cancelled) return nullptr;
        }
        try {
            shared.body(s.index);
        } catch (...) {
            // Later exceptions are dropped. Control then falls through to the count below, so a
            // body that throws still counts as finished.
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (!shared.error) shared.error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(shared.mutex);
        --shared.running;
        return nullptr;
    }

    void release(Gate to) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gate = to;
        }
        opened.notify_all();
    }

    // Joining a pthread twice is undefined, so `joined` turns repeat calls into no-ops, such as
    // the destructor's after join(). The flag is read without the mutex: wait(), join() and
    // destruction must not overlap on different threads.
    void joinAll() {
        if (joined) return;
        for (pthread_t t : threads) pthread_join(t, nullptr);
        joined = true;
    }
};

namespace {

// Rounds up, so a partial MiB counts whole: 1,500,000 bytes gives "2 MiB".
std::string mebibytes(size_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace

EvaluationThreads::EvaluationThreads(int count, std::function<void(int)> body, size_t stackBytes)
    : shared_(std::make_unique<Shared>()) {
    Shared& s = *shared_;
    s.body = std::move(body);
    s.starts.reserve(static_cast<size_t>(count));
    s.threads.reserve(static_cast<size_t>(count));
    // Set before the gate opens, so running() never sees zero while bodies are still to start.
    s.running = count;
    for (int k = 0; k < count; ++k) {
        // Each thread keeps a pointer to its element; the reserve above keeps push_back from
        // moving them.
        s.starts.push_back({&s, k});
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        int rc = pthread_attr_setstacksize(&attr, stackBytes);
        pthread_t thread;
        if (rc == 0) rc = pthread_create(&thread, &attr, &Shared::run, &s.starts.back());
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            // A throwing constructor skips the destructor while shared_ is still freed, so the
            // waiting threads must be let out and joined first. `threads` holds just those already
            // started.
            s.release(Shared::Gate::Cancelled);
            s.joinAll();
            throw std::runtime_error("cannot start evaluation thread " + std::to_string(k + 1) + " of " +
                                     std::to_string(count) + " with a " + mebibytes(stackBytes) +
                                     " stack: " + std::strerror(rc));
        }
        s.threads.push_back(thread);
    }
    s.release(Shared::Gate::Open);
}

EvaluationThreads::~EvaluationThreads() {
    shared_->joinAll();
}

bool EvaluationThreads::running() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->running > 0;
}

void EvaluationThreads::wait() {
    shared_->joinAll();
}

void EvaluationThreads::join() {
    shared_->joinAll();
    // The exchange empties the stored exception, so a second join() returns normally. No lock is
    // needed once every thread is joined.
    if (shared_->error) std::rethrow_exception(std::exchange(shared_->error, nullptr));
}

void runOnEvaluationThreads(int count, const std::function<void(int)>& body, size_t stackBytes) {
    EvaluationThreads threads(count, body, stackBytes);
    threads.join();
}

}  // namespace qdhost
