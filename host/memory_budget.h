// Memory that the decoders of one run hold beyond a row or two (an image
// decoded whole, a frame, a rotation), shared by all its jobs, so that
// running several at once does not multiply what one file can claim.
#ifndef TGAWR_HOST_MEMORY_BUDGET_H
#define TGAWR_HOST_MEMORY_BUDGET_H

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
    // Takes `bytes`, waiting while other jobs hold what is needed; false at
    // once when they could never fit, and false rather than wait when this
    // thread holds a part already and every other thread that holds one is
    // waiting too, since then none would ever give back.
    bool take(std::uint64_t bytes);
    // Gives back what this thread took.
    void give(std::uint64_t bytes);

private:
    const std::uint64_t total;
    std::uint64_t taken = 0;
    std::map<std::thread::id, std::uint64_t> heldBy;  // threads holding a part, and how much
    std::size_t waitingHolders = 0;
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
