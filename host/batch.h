// Runs the jobs a source gives on up to N threads and reports their results
// on the calling thread in the source's order, each as soon as it and all
// before it are done. Only a few jobs a thread are held at once, so a list
// of any length runs in the same memory.
#ifndef TGAWR_HOST_BATCH_H
#define TGAWR_HOST_BATCH_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

template <typename Job, typename Result>
struct Batch {
    std::function<bool(Job&)> next;                // on the calling thread: the next job; false after the last
    std::function<Result(Job&)> run;               // on any thread
    std::function<void(Job&, Result&)> report;     // on the calling thread, in order
    std::function<void()> waiting;                 // on the calling thread, now and then while jobs run
    // On the calling thread, once, when fewer threads than asked could be
    // started (`started` may be 0: the calling thread does every job).
    std::function<void(unsigned started, unsigned wanted, const std::system_error&)> fewerThreads;
};

template <typename Job, typename Result>
void runInTurn(const Batch<Job, Result>& batch) {
    for (Job job; batch.next(job); job = Job{}) {
        Result result = batch.run(job);
        batch.report(job, result);
    }
}

// Runs every job with `threads` threads at most (1: all on the calling
// thread), or with those the system lets start.
template <typename Job, typename Result>
void runBatch(unsigned threads, const Batch<Job, Result>& batch) {
    if (threads <= 1) return runInTurn(batch);
    struct Slot {
        Job job;
        std::optional<Result> result;
    };
    std::deque<Slot> window;  // taken from the source, not yet reported
    std::size_t started = 0;  // of the window's slots, from its front
    bool ended = false;
    std::mutex lock;
    std::condition_variable work, done;
    const auto worker = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            work.wait(held, [&] { return started < window.size() || ended; });
            if (started == window.size()) return;
            Slot& slot = window[started++];  // stays put while others come and go
            held.unlock();
            Result result = batch.run(slot.job);
            held.lock();
            slot.result = std::move(result);
            if (&slot == &window.front()) done.notify_one();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error& refused) {
            // No more threads (ulimit -u, say): the jobs wait for those started.
            if (batch.fewerThreads) batch.fewerThreads(t, threads, refused);
            break;
        }
    }
    if (workers.empty()) return runInTurn(batch);
    // Jobs are taken from the source and results reported a handful at a
    // time, so that short jobs do not wait on the lock.
    const std::size_t most = 16 * workers.size();
    std::vector<Job> fresh;
    std::vector<std::pair<Job, Result>> ready;
    for (bool more = true;;) {
        // Only this thread adds or removes slots.
        while (more && fresh.size() < workers.size() && window.size() + fresh.size() < most) {
            Job job;
            if ((more = batch.next(job))) fresh.push_back(std::move(job));
        }
        std::unique_lock<std::mutex> held(lock);
        for (Job& job : fresh) window.push_back(Slot{std::move(job), std::nullopt});
        if (!fresh.empty()) work.notify_all();
        fresh.clear();
        if (window.empty()) break;
        if (!window.front().result) {
            if (more && window.size() < most) continue;  // more jobs first
            done.wait_for(held, std::chrono::milliseconds(100), [&] { return window.front().result.has_value(); });
            if (!window.front().result) {
                held.unlock();
                if (batch.waiting) batch.waiting();
                continue;
            }
        }
        for (; !window.empty() && window.front().result; --started) {
            ready.emplace_back(std::move(window.front().job), std::move(*window.front().result));
            window.pop_front();
        }
        held.unlock();
        for (auto& [job, result] : ready) batch.report(job, result);
        ready.clear();
    }
    {
        const std::lock_guard<std::mutex> held(lock);
        ended = true;
    }
    work.notify_all();
    for (std::thread& thread : workers) thread.join();
}

#endif
