/*
 * Shares a fixed number of bytes among threads, keyed by thread id. Takes and reservations both
 * pass through acquire, which waits on a condition variable until giving back makes room, or
 * refuses where waiting could not help. Memory must be given back by the thread that took it, as
 * it is the calling thread's entry that is reduced.
 */
#include "memory_budget.h"

#include <algorithm>

bool MemoryBudget::acquire(std::uint64_t bytes, bool setAside) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(lock);
    const auto found = holders.find(self);
    const Holder before = found != holders.end() ? found->second : Holder{};
    // Reserved bytes are in `taken` already: with 60 reserved, a take of 100 adds only 40.
    const std::uint64_t fromReservation = setAside ? 0 : std::min(before.reserved, bytes);
    const std::uint64_t more = bytes - fromReservation;
    const std::uint64_t own = before.held + before.reserved;
    const bool holding = own != 0;
    const auto refuse = [&] {
        refused[self] = own + more;
        return false;
    };
    if (more > total - own) return refuse();
    while (total - taken < more) {
        // With three holders of which two wait, a third one waiting would leave nobody to give
        // back. Threads that hold nothing are not counted, as they have nothing to return.
        if (holding && waitingHolders + 1 >= holders.size()) return refuse();
        ++waiters;
        waitingHolders += holding;
        freed.wait(guard);
        waitingHolders -= holding;
        --waiters;
    }
    taken += more;
    Holder& me = holders[self];
    me.reserved -= fromReservation;
    (setAside ? me.reserved : me.held) += bytes;
    return true;
}

bool MemoryBudget::take(std::uint64_t bytes) { return acquire(bytes, false); }

bool MemoryBudget::reserve(std::uint64_t bytes) { return bytes == 0 || acquire(bytes, true); }

void MemoryBudget::give(std::uint64_t bytes) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        taken -= bytes;
        const auto holder = holders.find(std::this_thread::get_id());
        // An entry with nothing left is erased, because acquire takes the size of the map as the
        // number of threads holding memory.
        if (holder != holders.end() && (holder->second.held -= bytes) == 0 && holder->second.reserved == 0) {
            holders.erase(holder);
        }
    }
    // Waiters need different amounts, so all wake and test again.
    freed.notify_all();
}

void MemoryBudget::endReservation() {
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto holder = holders.find(std::this_thread::get_id());
        if (holder == holders.end() || holder->second.reserved == 0) return;
        taken -= holder->second.reserved;
        holder->second.reserved = 0;
        if (holder->second.held == 0) holders.erase(holder);
    }
    freed.notify_all();
}

std::uint64_t MemoryBudget::refusedNeed() {
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = refused.find(std::this_thread::get_id());
    if (found == refused.end()) return 0;
    const std::uint64_t need = found->second;
    refused.erase(found);
    return need;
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
