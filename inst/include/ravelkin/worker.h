// The frame every routine runs its work in: a worker computes any sub-range
// of an index range (mask points or individuals), either in the calling
// thread or on RcppParallel's parallel-for. Workers never call R and never
// let an exception escape operator(): the first error is recorded here and
// raised in the calling thread once every sub-range has finished.
#ifndef RAVELKIN_WORKER_H
#define RAVELKIN_WORKER_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <Rcpp.h>
#include <RcppParallel.h>

class WorkerError {
public:
    bool failed() const { return failed_.load(std::memory_order_acquire); }

    // Keeps the first message recorded; later ones are dropped.
    void record(const char* message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_.load(std::memory_order_relaxed)) return;
        message_ = message;
        failed_.store(true, std::memory_order_release);
    }

    const std::string& message() const { return message_; }

private:
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::string message_;
};

// Runs body() and records, rather than throws, whatever it raises.
template <class Body>
void guarded(WorkerError& error, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        error.record(e.what());
    } catch (...) {
        error.record("c++ exception (unknown reason)");
    }
}

// Runs worker over [0, n): in the calling thread when nthreads < 2 (no thread
// is started), else through parallelFor. The worker exposes its WorkerError
// as `error`; a recorded error is raised here, on the main thread, and the
// partly filled result is never returned.
//
// The thread count handed on is capped: the thread pool never runs more
// threads than the machine has cores, but sizes its bookkeeping by the
// request, and a request in the millions exhausts memory or crashes R.
inline int threadRequest(int nthreads) {
    const int cap = std::max(1024, static_cast<int>(std::thread::hardware_concurrency()));
    return std::min(nthreads, cap);
}

template <class W>
void dispatch(W& worker, std::size_t n, int grain, int nthreads) {
    if (nthreads < 2) {
        worker(0, n);
    } else if (n > 0) {
        RcppParallel::parallelFor(0, n, worker, static_cast<std::size_t>(grain),
                                  threadRequest(nthreads));
    }
    if (worker.error.failed()) Rcpp::stop(worker.error.message());
}

#endif
