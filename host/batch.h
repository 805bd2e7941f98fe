// Runs a list of jobs on up to N threads and reports their results on the
// calling thread in the list's order, each as soon as it and all before it
// are done.
#ifndef TGAWR_HOST_BATCH_H
#define TGAWR_HOST_BATCH_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

template <typename Result>
struct Batch {
    std::function<Result(std::size_t)> run;             // on any thread
    std::function<void(std::size_t, Result&)> report;   // on the calling thread, in order
    std::function<void()> waiting;                      // on the calling thread, now and then while jobs run
    // On the calling thread, once, when fewer threads than asked could be
    // started (`started` may be 0: the calling thread does every job).
    std::function<void(unsigned started, unsigned wanted, const std::system_error&)> fewerThreads;
};

template <typename Result>
void runInTurn(std::size_t count, const Batch<Result>& batch) {
    for (std::size_t i = 0; i < count; ++i) {
        Result result = batch.run(i);
        batch.report(i, result);
    }
}

// Runs jobs 0 to count - 1 with `threads` threads at most (1: all on the
// calling thread), or with those the system lets start.
template <typename Result>
void runBatch(std::size_t count, unsigned threads, const Batch<Result>& batch) {
    if (threads <= 1 || count <= 1) return runInTurn(count, batch);
    std::vector<std::optional<Result>> results(count);
    std::mutex lock;
    std::condition_variable done;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < count;) {
            Result result = batch.run(i);
            const std::lock_guard<std::mutex> held(lock);
            results[i] = std::move(result);
            done.notify_one();
        }
    };
    std::vector<std::thread> workers;
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    workers.reserve(wanted);
    for (unsigned t = 0; t < wanted; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error& refused) {
            // No more threads (ulimit -u, say): the jobs wait for those started.
            if (batch.fewerThreads) batch.fewerThreads(t, wanted, refused);
            break;
        }
    }
    if (workers.empty()) return runInTurn(count, batch);
    for (std::size_t reported = 0; reported < count;) {
        std::unique_lock<std::mutex> held(lock);
        done.wait_for(held, std::chrono::milliseconds(100), [&] { return results[reported].has_value(); });
        if (!results[reported]) {
            held.unlock();
            if (batch.waiting) batch.waiting();
            continue;
        }
        Result result = std::move(*results[reported]);
        held.unlock();
        batch.report(reported++, result);
    }
    for (std::thread& worker : workers) worker.join();
}


#endif
