// The allocation counter that the real-time tests rely on: it must see every form of new and delete, count only
// inside a scope, and only on the scope's own thread.
#define VELMORA_DEFINE_ALLOCATION_COUNTER
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

using velmora::test::AllocationScope;

struct alignas(64) Wide {
    double value[8];
};

// Passes a pointer through a volatile store, so that the optimiser cannot drop a new and delete pair.
template <typename T>
T* kept(T* pointer)
{
    static T* volatile sink = nullptr;
    sink = pointer;
    return sink;
}

TEST(AllocationCounter, CountsEveryFormOfNewAndDelete)
{
    AllocationScope scope;
    delete kept(new int(1));
    delete[] kept(new int[4]);
    delete kept(new (std::nothrow) int(2));
    delete[] kept(new (std::nothrow) int[3]);
    auto* wide = kept(new Wide());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 64, 0u);
    delete wide;
    delete[] kept(new Wide[2]);
    ::operator delete(kept(::operator new(0)));
    EXPECT_EQ(scope.allocations(), 7u);
    EXPECT_EQ(scope.deallocations(), 7u);
}

TEST(AllocationCounter, CountsOnlyWhileAScopeIsAlive)
{
    auto before = std::make_unique<std::vector<int>>(100);
    {
        AllocationScope scope;
        std::vector<int> reserved;
        kept(&reserved);
        EXPECT_EQ(scope.allocations(), 0u);
        reserved.reserve(16);
        EXPECT_EQ(scope.allocations(), 1u);
        {
            AllocationScope inner;
            reserved.push_back(1);
            EXPECT_EQ(inner.allocations(), 0u);
        }
    }
    before.reset();
    AllocationScope later;
    EXPECT_EQ(later.allocations(), 0u);
    EXPECT_EQ(later.deallocations(), 0u);
}

TEST(AllocationCounter, IgnoresOtherThreads)
{
    AllocationScope scope;
    std::thread worker([] { delete kept(new int(3)); });
    worker.join();
    // Starting the thread allocates its state on this thread; the worker's own new and delete are not counted.
    const auto afterStart = scope.allocations();
    std::thread idle([] {});
    idle.join();
    EXPECT_EQ(scope.allocations() - afterStart, afterStart);
}

} // namespace
