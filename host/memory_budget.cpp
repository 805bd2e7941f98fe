#include "memory_budget.h"

bool MemoryBudget::take(std::uint64_t bytes) {
    if (bytes > total) return false;
    std::unique_lock<std::mutex> guard(lock);
    freed.wait(guard, [&] { return total - taken >= bytes; });
    taken += bytes;
    return true;
}

void MemoryBudget::give(std::uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        taken -= bytes;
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
