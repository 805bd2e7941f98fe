// Memory that the decoders of one run hold beyond a row or two (an image
// decoded whole, a frame, a rotation), shared by all its jobs, so that
// running several at once does not multiply what one file can claim.
#ifndef TGAWR_HOST_MEMORY_BUDGET_H
#define TGAWR_HOST_MEMORY_BUDGET_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : total(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::uint64_t size() const { return total; }
    // Takes `bytes`, from what this thread reserved first, waiting while
    // other jobs hold what is needed. False at once when this thread's whole
    // need could never fit, and false rather than wait when this thread
    // holds a part already and every other thread that holds one is waiting
    // too, since then none would ever give back.
    bool take(std::uint64_t bytes);
    // Gives back what this thread took.
    void give(std::uint64_t bytes);

    // Sets `bytes` aside for this thread's later takes, by the same rules;
    // a job that holds nothing yet and reserves its whole need waits only
    // for what others give back.
    bool reserve(std::uint64_t bytes);
    // Gives back what is left of this thread's reservation.
    void endReservation();
    // What this thread held and asked for when it was last refused (its
    // whole need as far as it got), and forgets it; 0 if never refused.
    std::uint64_t refusedNeed();
    // How many threads wait for memory now.
    std::size_t waiting() const { return waiters.load(); }

private:
    struct Holder {
        std::uint64_t held = 0;
        std::uint64_t reserved = 0;
    };
    bool acquire(std::uint64_t bytes, bool setAside);

    const std::uint64_t total;
    std::uint64_t taken = 0;
    std::map<std::thread::id, Holder> holders;  // threads holding a part or a reservation
    std::map<std::thread::id, std::uint64_t> refused;
    std::size_t waitingHolders = 0;
    std::atomic<std::size_t> waiters{0};
    std::mutex lock;
    std::condition_variable freed;
};

// A part of a budget held for as long as this lives. Without a budget every
// request is granted.
class MemoryHold {
public:
    MemoryHold() = default;
    MemoryHold(const MemoryHold&) = delete;
    MemoryHold& operator=(const MemoryHold&) = delete;
    ~MemoryHold() { release(); }

    // Takes `bytes` more from `budget` (null: no budget). One hold serves
    // one budget.
    bool take(MemoryBudget* budget, std::uint64_t bytes);
    void release();

private:
    MemoryBudget* from = nullptr;
    std::uint64_t held = 0;
};

#endif
