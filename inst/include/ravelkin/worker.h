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

// A worker that does nothing once `stop` is set: parallelFor hands out the
// range in pieces, and the pieces not yet begun are skipped.
template <class W>
struct Stoppable : public RcppParallel::Worker {
    Stoppable(W& inner, const std::atomic<bool>& stop) : inner(inner), stop(stop) {}
    void operator()(std::size_t begin, std::size_t end) {
        if (!stop.load(std::memory_order_relaxed)) inner(begin, end);
    }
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
// thread looks between pieces of the work. In the calling thread the range
// runs in blocks, with a look after each (the first block one index, as one
// index may take seconds; then growing fourfold while each takes under a
// fiftieth of a second). With threads, parallelFor runs on a thread of its
// own while the calling thread looks every 20 ms; an interrupt stops the
// pieces not yet begun, waits for those running, and is raised as R's
// interrupt. Every index is computed the same whichever piece holds it.
template <class W>
void dispatch(W& worker, std::size_t n, int grain, int nthreads) {
    bool interrupted = false;
    if (nthreads < 2) {
        std::size_t block = static_cast<std::size_t>(std::max(grain, 1));
        for (std::size_t begin = 0; begin < n && !interrupted;) {
            const std::size_t end = std::min(n, begin + block);
            const auto started = std::chrono::steady_clock::now();
            worker(begin, end);
            begin = end;
            if (worker.error.failed() || begin >= n) break;
            interrupted = interruptPending();
            if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(20))
                block *= 4;
        }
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
