/*
 * Tests the growth and copy rules of PRT::list. Capacity for n values is the next multiple of
 * eight strictly above n, which is (n/8+1)*8. A push grows the list only when it is full. A copy
 * always gets its own storage, and assignment reuses storage that fits. Reserve keeps the first
 * values and zero-fills the rest. An out-of-range index reads 0, ignores writes and prints its
 * warning only once until the flag is reset. A move leaves the source empty.
 */
#include "runtime/List.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using PRT::list;

// Fills values 0.5, 1.5, 2.5 and so on, so any slot's expected value is its index plus one half.
list makeList(int n)
{
    list l;
    for (int i = 0; i < n; ++i)
        PRT::listPush(l, i + 0.5);
    return l;
}

// fflush sends output still buffered in stdout to the capture before it is read.
std::string captureStdout(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(List, CapacityRule)
{
    // For example n=8 gives (8/8+1)*8=16 and n=16 gives 24: a full multiple of eight still gets
    // eight spare slots.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = { { 0, 8 }, { 1, 8 }, { 7, 8 }, { 8, 16 }, { 9, 16 }, { 16, 24 } };
    for (auto [n, room] : cases)
        EXPECT_EQ(PRT::detail::listCapacityFor(n), room) << n;
}

TEST(List, PushGrowsInStepsOfEight)
{
    // allocated after the n-th push
    const std::pair<int, std::uint64_t> cases[] = { { 1, 8 }, { 8, 8 }, { 9, 16 }, { 16, 16 }, { 17, 24 } };
    // A push grows only when length reaches allocated. Eight pushes fit in 8, and the ninth finds
    // length 8 full and takes the capacity for 8, which is 16.
    for (auto [pushes, allocated] : cases) {
        const list l = makeList(pushes);
        EXPECT_EQ(l.length, static_cast<std::uint64_t>(pushes));
        EXPECT_EQ(l.allocated, allocated) << pushes;
        for (int i = 0; i < pushes; ++i)
            EXPECT_EQ(l[i], i + 0.5);
    }
}

TEST(List, PushAcceptsPlainIntegers)
{
    list l;
    PRT::listPush(l, 3);
    EXPECT_EQ(l[0], 3.0);
}

// Copying an empty list allocates nothing. A copy of eight values gets 16 slots by the capacity
// rule, not the source's 8, and writes to it leave the source alone.
TEST(List, CopyNeverSharesAndFollowsTheRule)
{
    const list empty;
    const list emptyCopy(empty);
    EXPECT_EQ(emptyCopy.values, nullptr);
    EXPECT_EQ(emptyCopy.allocated, 0u);

    const list eight = makeList(8);
    list copy = PRT::listCopy(eight);
    EXPECT_EQ(copy.allocated, 16u);
    EXPECT_NE(copy.values, eight.values);
    copy[0] = 42.0;
    EXPECT_EQ(eight[0], 0.5);
}

// Five values fit in the 8 slots of a three-value list, so the storage address stays. Twenty
// values need new storage of 24 slots. Assigning the list to itself keeps its contents.
TEST(List, AssignCopiesAndKeepsStorageWhenItFits)
{
    list target = makeList(3);
    const double* storage = target.values;
    const list five = makeList(5);
    target = five;
    EXPECT_EQ(target.values, storage);
    EXPECT_EQ(target.length, 5u);
    EXPECT_EQ(target[4], 4.5);

    const list twenty = makeList(20);
    target = twenty;
    EXPECT_EQ(target.length, 20u);
    EXPECT_EQ(target.allocated, 24u);
    EXPECT_EQ(target[19], 19.5);

    const list& self = target;
    target = self;
    EXPECT_EQ(target.length, 20u);
    EXPECT_EQ(target[19], 19.5);
}

// length is raised to 12 by hand, past the 8 allocated. Reserve then moves to the capacity for 12,
// which is 16, keeping only the 2 values named and zeroing slots 2 to 11, even the old 2.5 and
// 3.5.
TEST(List, ReserveKeepsTheFirstValuesAndZeroFillsTheRest)
{
    list l = makeList(4);
    l.length = 12;
    PRT::listReserve(l, 2);
    EXPECT_EQ(l.allocated, 16u);
    EXPECT_EQ(l[0], 0.5);
    EXPECT_EQ(l[1], 1.5);
    for (int i = 2; i < 12; ++i)
        EXPECT_EQ(l[i], 0.0) << i;

    const double* storage = l.values;
    l.length = 10;
    // 10 values fit in 16 slots, so the storage stays where it is.
    PRT::listReserve(l, 10); // fits: nothing moves
    EXPECT_EQ(l.values, storage);
}

// The index list follows the same rule: nine pushes give 16 slots.
TEST(List, IndexListHasTheSameRules)
{
    PRT::indexlist l;
    for (std::int64_t i = 0; i < 9; ++i)
        PRT::listPush(l, -i);
    EXPECT_EQ(l.allocated, 16u);
    EXPECT_EQ(l[8], -8);
}

// The printed flag is global, so it is reset first to make this test's first bad index print.
TEST(List, OutOfRangeAccessUsesTheSpareAndPrintsOnce)
{
    PRT::detail::listIndexOutOfRangePrinted.store(false);
    list l = makeList(2);
    const std::string first = captureStdout([&] { EXPECT_EQ(l[3], 0.0); });
    EXPECT_EQ(first, "list index out of range\n");

    const std::string later = captureStdout([&] {
        EXPECT_EQ(l[5], 0.0);
        // l[7] = 9.0 is a write to an index that is out of range.
        l[7] = 9.0; // a write changes nothing in the list
        EXPECT_EQ(l[7], 0.0);
        const list& constList = l;
        EXPECT_EQ(constList[2], 0.0);
    });
    EXPECT_EQ(later, "");
    // The bad reads and writes leave length at 2.
    EXPECT_EQ(l.length, 2u);
}

// The moved-from list keeps no storage and no length.
TEST(List, MoveLeavesTheSourceEmpty)
{
    list a = makeList(3);
    list b(std::move(a));
    EXPECT_EQ(a.length, 0u);
    EXPECT_EQ(a.values, nullptr);
    EXPECT_EQ(b[2], 2.5);
}

} // namespace
