// The frame every routine runs its work in: a worker computes any sub-range
// of an index range (mask points or individuals), either in the calling
// thread or on RcppParallel's parallel-for. Workers never call R and never
// let an exception escape operator(): the first error is recorded here and
// raised in the calling thread once every sub-range has finished.
#ifndef RAVELKIN_WORKER_H
#define RAVELKIN_WORKER_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// dispatch() and dispatchAtOnce() below run a worker over [0, n): in the
// calling thread when nthreads < 2 (no thread is started), else through
// parallelFor. The worker exposes its WorkerError as `error`; a recorded
// error is raised on the main thread, and the partly filled result is never
// returned.
//
// The thread count handed on is capped: the thread pool never runs more
// threads than the machine has cores, but sizes its bookkeeping by the
// request, and a request in the millions exhausts memory or crashes R.
inline int threadRequest(int nthreads) {
    const int cap = std::max(1024, static_cast<int>(std::thread::hardware_concurrency()));
    return std::min(nthreads, cap);
}

// Whether the user has asked to interrupt (Ctrl-C). Main thread only.
inline bool interruptPending() {
    try {
        Rcpp::checkUserInterrupt();
    } catch (const Rcpp::internal::InterruptedException&) {
        return true;
    }
    return false;
}

// Runs worker over [begin, end) in blocks and asks `giveUp()` between
// blocks whether to leave the rest: the first block one grain, as one index
// may take seconds, then blocks growing fourfold while each takes under a
// fiftieth of a second, so that a short range runs in a few calls.
template <class W, class GiveUp>
void inBlocks(W& worker, std::size_t begin, std::size_t end, std::size_t grain,
              GiveUp giveUp) {
    std::size_t block = std::max<std::size_t>(grain, 1);
    while (begin < end) {
        const std::size_t last = begin + std::min(block, end - begin);
        const auto started = std::chrono::steady_clock::now();
        worker(begin, last);
        begin = last;
        if (begin >= end || giveUp()) return;
        if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(20))
            block *= 4;
    }
}

// A worker that leaves the rest of its piece once `stop` is set (or the
// worker has recorded an error): a piece of the range may be large (the
// tinythread backend cuts it into one piece per thread), so it runs in
// blocks with a look at `stop` between them.
template <class W>
struct Stoppable : public RcppParallel::Worker {
    Stoppable(W& inner, const std::atomic<bool>& stop) : inner(inner), stop(stop) {}
    void operator()(std::size_t begin, std::size_t end) {
        if (stopped()) return;
        inBlocks(inner, begin, end, 1, [this]() { return stopped(); });
    }
    bool stopped() const { return stop.load(std::memory_order_relaxed) || inner.error.failed(); }
    W& inner;
    const std::atomic<bool>& stop;
};

// The range in one parallelFor (or one call in the calling thread), for
// calls of milliseconds made many times over, as the model engine's are
// during a fit: R looks for an interrupt between them, and a thread and a
// look of its own would cost each call a tenth of its time.
template <class W>
void dispatchAtOnce(W& worker, std::size_t n, int grain, int nthreads) {
    if (nthreads < 2) {
        worker(0, n);
    } else if (n > 0) {
        RcppParallel::parallelFor(0, n, worker, static_cast<std::size_t>(grain),
                                  threadRequest(nthreads));
    }
    if (worker.error.failed()) Rcpp::stop(worker.error.message());
}

// A call may run for minutes, and Ctrl-C must stop it: no interrupt reaches
// a thread inside a worker, and workers cannot look for one. So the calling
// thread looks. In the calling thread the range runs in blocks (inBlocks()),
// with a look after each. With threads, parallelFor runs on a thread of its
// own while the calling thread looks every 20 ms; an interrupt makes every
// piece leave its range at its next block, and is raised as R's interrupt
// once the pieces running have returned. Every index is computed the same
// whichever block holds it.
template <class W>
void dispatch(W& worker, std::size_t n, int grain, int nthreads) {
    bool interrupted = false;
    if (nthreads < 2) {
        inBlocks(worker, 0, n, static_cast<std::size_t>(std::max(grain, 1)), [&]() {
            return worker.error.failed() || (interrupted = interruptPending());
        });
    } else if (n > 0) {
        std::atomic<bool> stop{false};
        Stoppable<W> stoppable(worker, stop);
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::exception_ptr failure;
        std::thread runner([&]() {
            try {
                RcppParallel::parallelFor(0, n, stoppable, static_cast<std::size_t>(grain),
                                          threadRequest(nthreads));
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
                if (interrupted) continue;
                lock.unlock();
                interrupted = interruptPending();
                if (interrupted) stop.store(true, std::memory_order_relaxed);
                lock.lock();
            }
        }
        runner.join();
        if (failure) std::rethrow_exception(failure);
    }
    if (interrupted) throw Rcpp::internal::InterruptedException();
    if (worker.error.failed()) Rcpp::stop(worker.error.message());
}

#endif
