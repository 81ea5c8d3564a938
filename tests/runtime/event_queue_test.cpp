/*
 * Single-threaded checks of both queue forms and of how EventQueue reports failure. BothQueueForms
 * runs each test on a fresh queue from each factory. It covers empty dequeues, order across many
 * blocks, reuse after draining, and how queued list messages and preset events share ownership of
 * their lists and states. LogCapture sends the logger's output to a static vector. The
 * growth-failure tests use it to check that a backing queue that refuses every enqueue, or an
 * element whose copy throws, makes enqueue return false and logs one line. The last test passes
 * ServiceNotification values through a queue.
 */
#include "runtime/EventQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/Logger.h"
#include "runtime/PatcherState.h"

namespace PRT {
namespace {

struct QueueForm {
    const char* name;
    std::function<EventQueueUniquePtr()> make;
};

class BothQueueForms : public ::testing::TestWithParam<QueueForm> {
protected:
    // GetParam is available during member initialisation, so each test gets a new queue from its
    // form's factory.
    EventQueueUniquePtr queue = GetParam().make();
};

INSTANTIATE_TEST_SUITE_P(EventQueue, BothQueueForms,
                         ::testing::Values(QueueForm { "SingleProducer", makeSingleProducerEventQueue },
                                           QueueForm { "MultiProducer", makeMultiProducerEventQueue }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BothQueueForms, EmptyQueueLeavesTheArgumentAlone)
{
    // out is loaded with a tempo first, so the test can tell whether a failed dequeue touched it.
    EventVariant out = TempoEvent { 3.0, 120.0 };
    EXPECT_FALSE(queue->tryDequeue(out));
    ASSERT_EQ(out.getType(), 9);
    EXPECT_EQ(out.get<TempoEvent>().tempo, 120.0);
}

TEST_P(BothQueueForms, KeepsEveryEventInOrderBeyondTheFirstBlocks)
{
    constexpr int count = 1300; // several blocks of either form
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(queue->enqueue(ParameterEvent { i, double(i), 0.0, nullptr, nullptr }));
    EventVariant out;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(queue->tryDequeue(out)) << i;
        ASSERT_EQ(out.get<ParameterEvent>().index, i);
    }
    EXPECT_FALSE(queue->tryDequeue(out));
}

TEST_P(BothQueueForms, ReusesItsBlocksWhenDrainedAndRefilled)
{
    EventVariant out;
    // Five rounds of 300 fill and drain the queue repeatedly. Each round stamps clockIndex with
    // its round number, so an event from an earlier round resurfacing would fail.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(queue->enqueue(ClockEvent { round, double(i), 0.0, false, nullptr }));
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(queue->tryDequeue(out));
            ASSERT_EQ(out.get<ClockEvent>().time, double(i));
            ASSERT_EQ(out.get<ClockEvent>().clockIndex, round);
        }
    }
    EXPECT_FALSE(queue->tryDequeue(out));
}

TEST_P(BothQueueForms, ADequeuedListMessageStillSharesItsListAndTheQueueLetsGo)
{
    auto list = std::make_shared<MessageList>();
    list->push(1.0);
    ASSERT_TRUE(queue->enqueue(MessageEvent { 1, 2, 0.0, MessagePayloadType::List, 0.0, list }));
    // The count is two: the test's pointer and the copy held by the queued event.
    EXPECT_EQ(list.use_count(), 2);

    EventVariant out;
    ASSERT_TRUE(queue->tryDequeue(out));
    EXPECT_EQ(out.get<MessageEvent>().list.get(), list.get());
    // It is still two after dequeueing, so the queue kept no copy of its own once it handed the
    // event to out.
    EXPECT_EQ(list.use_count(), 2);
    out = EmptyEvent {};
    EXPECT_EQ(list.use_count(), 1);
}

TEST_P(BothQueueForms, DestroyingAQueueReleasesTheStatesOfItsPresetEvents)
{
    std::weak_ptr<PatcherState> watched;
    {
        auto state = std::make_shared<PatcherState>();
        watched = state;
        // All three events share one state, and the scope then drops the test's own pointer. From
        // here on the queue alone keeps the state alive.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(queue->enqueue(PresetEvent { 0.0, PresetEventType::Set, state }));
    }
    EXPECT_FALSE(watched.expired());
    queue.reset();
    // Destroying the queue with the events still inside must destroy them and release the state.
    EXPECT_TRUE(watched.expired());
}

// Captures what the runtime logs while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // The static buffer is cleared on each construction, so every capture starts empty. The
        // destructor unhooks record, so logs after the capture ends are not collected.
        lines().clear();
        getLogger().setLoggerCallback(&LogCapture::record);
    }
    ~LogCapture() { getLogger().setLoggerCallback(nullptr); }

    static std::vector<std::pair<LogLevel, std::string>>& lines()
    {
        // A static buffer is used because record is a static member handed over as a plain
        // function pointer, which cannot reach an object.
        static std::vector<std::pair<LogLevel, std::string>> captured;
        return captured;
    }

private:
    static void record(LogLevel level, const char* message) { lines().emplace_back(level, message); }
};

// A queue whose every block allocation fails.
struct QueueThatCannotGrow {
    // The size is ignored and enqueue always fails, so EventQueue sees a backing store that can
    // never take an element.
    explicit QueueThatCannotGrow(size_t) {}
    bool enqueue(const int&) { return false; }
    bool try_dequeue(int&) { return false; }
};

TEST(EventQueueGrowthFailure, IsReportedToTheCallerAndLogged)
{
    LogCapture log;
    EventQueue<int, QueueThatCannotGrow> queue(1);
    // The refusal must reach the caller as false and be logged once at error level.
    EXPECT_FALSE(queue.enqueue(42));
    ASSERT_EQ(LogCapture::lines().size(), 1u);
    EXPECT_EQ(LogCapture::lines()[0].first, LogLevel::Error);
    EXPECT_NE(LogCapture::lines()[0].second.find("not queued"), std::string::npos);
}

// An element whose copy fails when asked to, as an event's callback copy may when memory runs out.
struct FragileElement {
    FragileElement() = default;
    explicit FragileElement(int v, bool failCopy = false) : value(v), fail(failCopy) {}
    // The copy throws only when the source is marked to fail. The defaulted moves are noexcept.
    FragileElement(const FragileElement& other) : value(other.value), fail(other.fail)
    {
        if (other.fail)
            throw std::bad_alloc();
    }
    FragileElement& operator=(const FragileElement&) = default;
    FragileElement(FragileElement&&) noexcept = default;
    FragileElement& operator=(FragileElement&&) noexcept = default;

    int value = 0;
    bool fail = false;
};

template <typename Queue>
void expectFailedCopyIsReportedAndQueueStillWorks()
{
    LogCapture log;
    Queue queue;
    ASSERT_TRUE(queue.enqueue(FragileElement { 1 }));
    // The copy throws inside enqueue. The failure must come back as false with one log line rather
    // than as an exception.
    EXPECT_FALSE(queue.enqueue(FragileElement { 2, true }));
    EXPECT_EQ(LogCapture::lines().size(), 1u);
    // The queue must still accept and return elements after the failure, and element 2 must not
    // occupy a slot between 1 and 3.
    ASSERT_TRUE(queue.enqueue(FragileElement { 3 }));

    FragileElement out;
    ASSERT_TRUE(queue.tryDequeue(out));
    EXPECT_EQ(out.value, 1);
    ASSERT_TRUE(queue.tryDequeue(out));
    EXPECT_EQ(out.value, 3);
    EXPECT_FALSE(queue.tryDequeue(out));
}

TEST(EventQueueGrowthFailure, AFailedCopyIsReportedAndTheQueueStaysUsable)
{
    expectFailedCopyIsReportedAndQueueStillWorks<SingleProducerEventQueue<FragileElement>>();
    expectFailedCopyIsReportedAndQueueStillWorks<MultiProducerEventQueue<FragileElement>>();
}

TEST(ServiceNotificationQueue, CarriesRequestsAsPlainValues)
{
    SingleProducerEventQueue<ServiceNotification> requests;
    // This pointer is only stored and compared, never dereferenced.
    auto* someInterface = reinterpret_cast<ParameterEventInterfaceImpl*>(0x1000);
    ASSERT_TRUE(requests.enqueue({ ServiceNotificationType::AddInterface, someInterface }));
    // The notifications come back in the order sent, carrying the same type and pointer.
    ASSERT_TRUE(requests.enqueue({ ServiceNotificationType::RemoveInterface, someInterface }));

    ServiceNotification out;
    ASSERT_TRUE(requests.tryDequeue(out));
    EXPECT_EQ(out.type, ServiceNotificationType::AddInterface);
    EXPECT_EQ(out.interface, someInterface);
    ASSERT_TRUE(requests.tryDequeue(out));
    EXPECT_EQ(out.type, ServiceNotificationType::RemoveInterface);
    EXPECT_EQ(static_cast<int>(out.type), 2);
    EXPECT_FALSE(requests.tryDequeue(out));
}

} // namespace
} // namespace PRT
