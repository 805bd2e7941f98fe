// The memory budget that the jobs of one run share: waiting for what others
// give back, refusing rather than waiting when nobody could give back, and a
// job's whole need set aside at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "memory_budget.h"

namespace {

TEST(MemoryBudget, RefusesAtOnceWhatCouldNeverFit) {
    MemoryBudget budget(100);
    MemoryHold hold;
    EXPECT_FALSE(hold.take(&budget, 101));
    EXPECT_TRUE(hold.take(&budget, 100));
}

TEST(MemoryBudget, WithoutABudgetGrantsEverything) {
    MemoryHold hold;
    EXPECT_TRUE(hold.take(nullptr, ~std::uint64_t{0}));
}

TEST(MemoryBudget, AJobWaitsForWhatAnotherGivesBack) {
    MemoryBudget budget(100);
    auto first = std::make_unique<MemoryHold>();
    ASSERT_TRUE(first->take(&budget, 80));
    std::atomic<bool> granted{false};
    std::thread second([&] {
        MemoryHold hold;
        granted = hold.take(&budget, 50);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(granted);
    first.reset();
    second.join();
    EXPECT_TRUE(granted);
}

// Two jobs that each hold a part and each want more than is left would wait
// on each other for ever: the second to ask is refused and told its whole
// need; it gives back what it holds, sets that need aside, waiting for the
// first to finish, and then takes it all from what it set aside.
TEST(MemoryBudget, TwoJobsWaitingOnEachOtherBothFinish) {
    MemoryBudget budget(100);
    std::atomic<int> holding{0};
    std::atomic<int> refused{0};
    std::atomic<int> finished{0};
    const auto job = [&] {
        {
            MemoryHold part;
            ASSERT_TRUE(part.take(&budget, 40));
            ++holding;
            while (holding < 2) std::this_thread::yield();
            MemoryHold more;
            if (more.take(&budget, 40)) {
                ++finished;
                return;
            }
            ++refused;
        }
        const std::uint64_t need = budget.refusedNeed();
        EXPECT_EQ(need, 80u);
        ASSERT_TRUE(budget.reserve(need));
        MemoryHold part, more;
        EXPECT_TRUE(part.take(&budget, 40));
        EXPECT_TRUE(more.take(&budget, 40));
        budget.endReservation();
        ++finished;
    };
    std::thread a(job), b(job);
    a.join();
    b.join();
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(budget.refusedNeed(), 0u);
}

// A need that could never fit is refused at once, counting what the job
// holds already.
TEST(MemoryBudget, RefusesAtOnceAWholeNeedThatCouldNeverFit) {
    MemoryBudget budget(100);
    MemoryHold part, more;
    ASSERT_TRUE(part.take(&budget, 60));
    EXPECT_FALSE(more.take(&budget, 41));
    EXPECT_EQ(budget.refusedNeed(), 101u);
    EXPECT_TRUE(more.take(&budget, 40));
}

}  // namespace
