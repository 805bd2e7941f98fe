#include "memory_budget.h"

bool MemoryBudget::take(std::uint64_t bytes) {
    if (bytes > total) return false;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(lock);
    const bool holding = heldBy.count(self) != 0;
    while (total - taken < bytes) {
        if (!holding) {
            freed.wait(guard);
            continue;
        }
        if (waitingHolders + 1 >= heldBy.size()) return false;
        ++waitingHolders;
        freed.wait(guard);
        --waitingHolders;
    }
    taken += bytes;
    heldBy[self] += bytes;
    return true;
}

void MemoryBudget::give(std::uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        taken -= bytes;
        const auto holder = heldBy.find(std::this_thread::get_id());
        if (holder != heldBy.end() && (holder->second -= bytes) == 0) heldBy.erase(holder);
    }
    freed.notify_all();
}

bool MemoryHold::take(MemoryBudget* budget, std::uint64_t bytes) {
    if (budget == nullptr || bytes == 0) return true;
    if (from != nullptr && from != budget) return false;
    if (!budget->take(bytes)) return false;
    from = budget;
    held += bytes;
    return true;
}

void MemoryHold::release() {
    if (from != nullptr && held != 0) from->give(held);
    from = nullptr;
    held = 0;
}
