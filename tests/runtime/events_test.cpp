/*
 * Tests the tagged event record type. Each record kind maps to a fixed kind number. Time and
 * target accessors act only on kinds that carry those fields. Typed access to the wrong kind
 * throws. A valueless variant makes every accessor except getType throw. The copy tests check that
 * a MessageEvent copy keeps only the payload its type names, and that a variant copy shares the
 * list without heap allocation. A replaced global operator new counts allocations only while an
 * AllocationWindow is open. PresetEvent copies share the preset state and copy the callback.
 */
#include "runtime/Events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <variant>

#include "runtime/NullPatcher.h"
#include "runtime/PatcherState.h"

// Counts heap allocations made while `countAllocations` is set, to show which copies stay off the heap.
namespace {
// Read with relaxed order in operator new; it is set only while an AllocationWindow lives, so
// test-framework allocations outside the window are not counted.
std::atomic<bool> countAllocations { false };
std::atomic<int> allocations { 0 };

// The constructor zeroes the count before raising the flag, so nothing counted earlier leaks in.
// The destructor lowers the flag, so frees and allocations after the window are ignored.
struct AllocationWindow {
    AllocationWindow()
    {
        allocations = 0;
        countAllocations = true;
    }
    ~AllocationWindow() { countAllocations = false; }
    // Read inside the window, before the copies under test are destroyed.
    int count() const { return allocations.load(); }
};
} // namespace

// Replacement operators pair malloc with free themselves; GCC cannot see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    // Counts every allocation made while the flag is set, from any thread, including those of the
    // code under test.
    if (countAllocations.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken as failure and throw. Asking for at least
    // one byte gives a zero-size new a usable non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    // Throwing bad_alloc on failure keeps the replacement's failure behaviour the same as the
    // library's operator new.
    throw std::bad_alloc();
}
// Both the unsized and the sized delete hand memory back to free, matching the malloc in the
// replacement new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace PRT {
namespace {

using ::testing::Test;

// Pushes the values in order into a fresh shared list and returns it as pointer-to-const; tests
// then watch its use_count to see who holds a reference.
std::shared_ptr<const MessageList> makeList(std::initializer_list<double> values)
{
    auto list = std::make_shared<MessageList>();
    for (double v : values)
        list->push(v);
    return list;
}

// One record of every kind, each with time 7 where it has a time.
struct KindCase {
    EventVariant event;
    int kind;
    bool hasTime;
    bool hasTarget;
};

// Returns a new vector on each call, so a test that sets times or targets on these records cannot
// affect another test. Entries run in kind order, 0 through 15.
std::vector<KindCase> everyKind()
{
    return {
        { EventVariant {}, 0, false, true },
        { ClockEvent { 1, 7.0, 0.0, false, nullptr }, 1, true, true },
        { DataRefEvent { 0, 7.0, DataRefEvent::Updated, nullptr }, 2, true, true },
        { MidiEvent { 7.0, 0, 3, { 0x90, 60, 100 }, nullptr }, 3, true, true },
        { OutletEvent { 7.0, nullptr, 0, 1.0, nullptr }, 4, true, true },
        { ParameterEvent { 2, 7.0, 0.5, nullptr, nullptr }, 5, true, true },
        { ReservedEvent { 7.0, nullptr }, 6, true, true },
        { MessageEvent { 1, 2, 7.0, MessagePayloadType::Bang }, 7, true, true },
        { PresetEvent { 7.0, PresetEventType::Touched }, 8, true, false },
        { TempoEvent { 7.0, 120.0 }, 9, true, false },
        { TransportEvent { 7.0, 1 }, 10, true, false },
        { BeatTimeEvent { 7.0, 4.0 }, 11, true, false },
        { TimeSignatureEvent { 7.0, 3, 4 }, 12, true, false },
        { StartupEvent { 7.0, StartupEventType::End }, 13, true, false },
        { ParameterResendEvent { 1, 7.0, nullptr }, 14, true, true },
        { BBUEvent { 7.0, 1.0, 2.0, 3.0 }, 15, true, false },
    };
}

// Every timed kind reports 7, then 9 after setTime(9). The empty record reads 0 both times.
TEST(EventVariant, KindNumbersAndTimesOfEveryRecord)
{
    for (auto& c : everyKind()) {
        // Tags any failure inside the loop with the kind number of the record being checked.
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.event.getType(), c.kind);
        EXPECT_EQ(c.event.getTime(), c.hasTime ? 7.0 : 0.0);
        c.event.setTime(9.0);
        EXPECT_EQ(c.event.getTime(), c.hasTime ? 9.0 : 0.0);
    }
}

// A default-constructed variant holds EmptyEvent with kind 0. It has no target, and setTime leaves
// its time at 0 without throwing.
TEST(EventVariant, DefaultIsAnEmptyEventWithoutTimeOrTarget)
{
    EventVariant event;
    EXPECT_EQ(event.getType(), 0);
    EXPECT_TRUE(event.holds<EmptyEvent>());
    EXPECT_EQ(event.getTarget(), nullptr);
    event.setTime(5.0);
    EXPECT_EQ(event.getTime(), 0.0);
}

// Sets and then clears the patcher's target on each kind. Kinds without a target keep reporting
// null even right after setTarget.
TEST(EventVariant, TargetsOnlyOnTheKindsThatCarryOne)
{
    NullPatcher patcher;
    PatcherEventTarget* target = patcher.getPatcherEventTarget();
    for (auto& c : everyKind()) {
        SCOPED_TRACE(c.kind);
        c.event.setTarget(target);
        // The cast makes the expected value the same EventTarget* type that getTarget returns.
        EXPECT_EQ(c.event.getTarget(), c.hasTarget ? static_cast<EventTarget*>(target) : nullptr);
        c.event.setTarget(nullptr);
        EXPECT_EQ(c.event.getTarget(), nullptr);
    }
}

// An event target that is not a patcher cannot receive kinds addressed to a patcher's target.
class ClockOnlyTarget final : public EventTarget {
public:
    // Both handlers do nothing; the tests only use this object's address as a target.
    void processMidiEvent(MillisecondTime, int32_t, const uint8_t*, size_t) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, double) override {}
};

// A clock record takes any EventTarget. A parameter record needs a patcher's target, so setTarget
// with the plain one is ignored and the earlier patcher target stays.
TEST(EventVariant, PlainTargetIsTakenOnlyWhereThePatcherTargetIsNotRequired)
{
    ClockOnlyTarget plain;
    NullPatcher patcher;

    EventVariant clock = ClockEvent {};
    clock.setTarget(&plain);
    EXPECT_EQ(clock.getTarget(), &plain);

    EventVariant parameter = ParameterEvent {};
    parameter.setTarget(patcher.getPatcherEventTarget());
    // No exception here: the refused target is dropped silently, as the check below shows.
    parameter.setTarget(&plain);
    EXPECT_EQ(parameter.getTarget(), static_cast<EventTarget*>(patcher.getPatcherEventTarget()));
}

// The member get and std::get both throw bad_variant_access on a kind mismatch and leave the
// ClockEvent in place. get returns a reference, so the write at the next line is visible through
// std::get.
TEST(EventVariant, TypedAccessToAnotherKindThrowsAndChangesNothing)
{
    EventVariant event = ClockEvent { 4, 2.0, 0.0, false, nullptr };
    EXPECT_THROW(event.get<ParameterEvent>(), std::bad_variant_access);
    EXPECT_THROW(std::get<ParameterEvent>(event), std::bad_variant_access);
    EXPECT_EQ(event.get<ClockEvent>().clockIndex, 4);
    event.get<ClockEvent>().value = 3.0;
    EXPECT_EQ(std::get<ClockEvent>(event).value, 3.0);
}

// Assigning a TempoEvent destroys the MessageEvent and with it the record's list reference:
// use_count goes from 2 to 1.
TEST(EventVariant, AssigningAnotherKindReplacesTheRecord)
{
    auto list = makeList({ 1.0 });
    EventVariant event = MessageEvent { 1, 2, 0.0, MessagePayloadType::List, 0.0, list };
    // One reference is held by `list` and one by the record inside the variant.
    EXPECT_EQ(list.use_count(), 2);
    event = TempoEvent { 3.0, 90.0 };
    EXPECT_EQ(event.getType(), 9);
    EXPECT_EQ(list.use_count(), 1);
}

// Its copy constructor throws, so emplacing a PresetEvent that copies it fails after the old
// record is already destroyed.
struct CopyThrows {
    CopyThrows() = default;
    CopyThrows(const CopyThrows&) { throw std::runtime_error("copy"); }
    void operator()(PresetPtr) const {}
};

TEST(EventVariant, WithoutARecordEveryAccessorThrows)
{
    EventVariant event = TempoEvent { 1.0, 100.0 };
    CopyThrows callback;
    // emplace destroys the TempoEvent first; the throwing callback copy then leaves the variant
    // without any record.
    EXPECT_THROW(event.emplace<PresetEvent>(0.0, PresetEventType::Get, nullptr, callback), std::runtime_error);

    // In this state getType reports -1 instead of throwing, while time, target and typed access
    // all throw bad_variant_access.
    EXPECT_EQ(event.getType(), -1);
    EXPECT_THROW(event.getTime(), std::bad_variant_access);
    EXPECT_THROW(event.setTime(1.0), std::bad_variant_access);
    EXPECT_THROW(event.getTarget(), std::bad_variant_access);
    EXPECT_THROW(event.get<TempoEvent>(), std::bad_variant_access);

    // Assigning a record makes the variant usable again.
    event = TempoEvent { 2.0, 80.0 };
    EXPECT_EQ(event.getTime(), 2.0);
}

// A copy keeps tag, objectId and time. The number survives only for a Number message and the list
// only for a List message; the other payload comes back as 0 or null.
TEST(MessageEventCopy, CarriesOnlyThePayloadOfItsType)
{
    auto list = makeList({ 1.0, 2.0 });

    const MessageEvent bang { 5, 6, 1.0, MessagePayloadType::Bang, 3.5, list };
    const MessageEvent bangCopy = bang;
    EXPECT_EQ(bangCopy.number, 0.0);
    EXPECT_EQ(bangCopy.list, nullptr);
    EXPECT_EQ(bangCopy.tag, 5u);
    EXPECT_EQ(bangCopy.objectId, 6u);

    const MessageEvent number { 5, 6, 1.0, MessagePayloadType::Number, 3.5, list };
    MessageEvent numberCopy;
    numberCopy = number;
    EXPECT_EQ(numberCopy.number, 3.5);
    EXPECT_EQ(numberCopy.list, nullptr);

    const MessageEvent listMessage { 5, 6, 1.0, MessagePayloadType::List, 3.5, list };
    // The baseline counts `list` plus the reference held by listMessage; the copy must add exactly
    // one.
    const long before = list.use_count();
    const MessageEvent listCopy = listMessage;
    EXPECT_EQ(listCopy.list.get(), list.get());
    EXPECT_EQ(list.use_count(), before + 1);
    EXPECT_EQ(listCopy.number, 0.0);
}

// Copying shares the list through its reference count and moving transfers it, so neither step
// should reach operator new.
TEST(MessageEventCopy, VariantCopySharesTheListWithoutAllocating)
{
    auto list = makeList({ 1.0, 2.0, 3.0 });
    NullPatcher patcher;
    const EventVariant original = MessageEvent { 1, 2, 3.0, MessagePayloadType::List, 0.0, list, patcher.getPatcherEventTarget() };

    int allocated = 0;
    {
        AllocationWindow window;
        EventVariant copy = original;
        EventVariant moved = std::move(copy);
        allocated = window.count();
        EXPECT_EQ(moved.get<MessageEvent>().list.get(), list.get());
        EXPECT_EQ(moved.getTarget(), original.getTarget());
        // Three holders: `list`, original and moved. The moved-from copy gave its reference up.
        EXPECT_EQ(list.use_count(), 3);
    }
    EXPECT_EQ(allocated, 0);
    // Leaving the window destroyed moved and copy, leaving `list` and original.
    EXPECT_EQ(list.use_count(), 2);
}

// The callback captures calls and received by reference, so calling the copy's callback shows it
// is a working copy of the original lambda.
TEST(PresetEventCopy, SharesTheStateAndCopiesTheCallback)
{
    auto state = std::make_shared<PatcherState>();
    int calls = 0;
    PresetPtr received;
    const EventVariant original = PresetEvent { 4.0, PresetEventType::Get, state, [&](PresetPtr s) {
                                                   ++calls;
                                                   received = std::move(s);
                                               } };

    EventVariant copy = original;
    const auto& preset = copy.get<PresetEvent>();
    EXPECT_EQ(preset.preset.get(), state.get());
    // Holders are `state`, original and copy.
    EXPECT_EQ(state.use_count(), 3);
    EXPECT_EQ(preset.type, PresetEventType::Get);
    EXPECT_EQ(preset.time, 4.0);
    ASSERT_TRUE(preset.callback);
    // The callback takes PresetPtr by value, so this call hands it a new reference, which the
    // lambda moves into received.
    preset.callback(preset.preset);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received.get(), state.get());
}

// A PresetEvent built without a callback holds an empty std::function: it tests false and throws
// bad_function_call when called.
TEST(PresetEventCopy, ACallbackMayBeAbsent)
{
    const PresetEvent set { 0.0, PresetEventType::Set, std::make_shared<PatcherState>() };
    EXPECT_FALSE(set.callback);
    EXPECT_THROW(set.callback(set.preset), std::bad_function_call);
}

} // namespace
} // namespace PRT
