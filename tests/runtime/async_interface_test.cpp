// Asynchronous parameter interfaces: shadow values, the 15 ms flush of the patcher's own changes, echo rules,
// handler detachment, and joining and leaving the engine's dispatch list while blocks run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/Engine.h"
#include "runtime/ParameterInterfaceAsync.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingEventHandler;
using Kind = PatcherCall::Kind;

PRT::Engine::Timing shortTiming()
{
    PRT::Engine::Timing timing;
    timing.blocksRunningWindow = std::chrono::milliseconds(5);
    return timing;
}

PRT::ParameterEvent change(PRT::ParameterIndex index, double value, const void* source = nullptr, double time = 0.0)
{
    PRT::ParameterEvent event;
    event.index = index;
    event.value = value;
    event.time = time;
    event.source = static_cast<const PRT::ParameterEventInterface*>(source);
    return event;
}

struct AsyncInterfaceTest : ::testing::Test {
    AsyncInterfaceTest() : bench(std::make_unique<PRT::Engine>(shortTiming()), 4, 48000.0, 480)
    {
        handle = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, &handler);
        bench.run(); // start-up; the interface joins the dispatch list
        handle->drainEvents();
        handler.clear();
    }

    PRT::Engine& engine() { return static_cast<PRT::Engine&>(*bench.engine); }
    PRT::ParameterEventInterfaceImpl& impl()
    {
        return *static_cast<PRT::ParameterInterfaceAsync&>(*handle).implementation();
    }
    std::vector<PRT::ParameterEvent> heard() const { return handler.eventsOf<PRT::ParameterEvent>(); }

    EngineTestBench bench;
    RecordingEventHandler handler;
    PRT::ParameterEventInterfaceUniquePtr handle;
};

TEST_F(AsyncInterfaceTest, HandlerKnowsItsInterfaceAndShadowValuesStartAtThePatchersValues)
{
    EXPECT_EQ(handler.eventInterface, handle.get());
    bench.patcher->parameters[2] = 0.125;
    auto second = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncSingleProducer, nullptr);
    EXPECT_EQ(second->getParameterValue(2), 0.125);
    EXPECT_EQ(second->getNumParameters(), 4);
}

struct FlushCase {
    double time;
    bool sends;
};

TEST_F(AsyncInterfaceTest, PatcherChangesAreSentAtMostEvery15Milliseconds)
{
    impl().refreshParameterCache(); // no flush yet
    const FlushCase cases[] = { { 0.0, true }, { 10.0, false }, { 15.0, true }, { 29.0, false }, { 30.0, true } };
    for (const FlushCase& c : cases) {
        handler.clear();
        impl().queueParameterChange(change(-1, 0.0, nullptr, c.time), 1, c.time / 100.0);
        impl().flushParameterChanges(c.time);
        handle->drainEvents();
        EXPECT_EQ(heard().size(), c.sends ? 1u : 0u) << "flush at " << c.time;
    }
}

TEST_F(AsyncInterfaceTest, ChangesWithinOneIntervalArriveAsTheLatestValue)
{
    impl().refreshParameterCache();
    impl().queueParameterChange(change(-1, 0.0), 3, 0.2);
    impl().queueParameterChange(change(-1, 0.0), 3, 0.4);
    impl().queueParameterChange(change(-1, 0.0), 9, 0.5); // outside the parameters: ignored
    impl().flushParameterChanges(0.0);
    handle->drainEvents();
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0].index, 3);
    EXPECT_EQ(heard()[0].value, 0.4);
    EXPECT_EQ(handle->getParameterValue(3), 0.4);
}

TEST_F(AsyncInterfaceTest, ConstrainedValueIsTheShadowValueAtOnce)
{
    bench.patcher->parameterMaximum = 1.0;
    handle->setParameterValue(0, 1.7, 0.0);
    EXPECT_EQ(handle->getParameterValue(0), 1.0);
}

// What happens to a report depends on when the patcher made it, relative to the client's changes: each step below
// is the client sending a value, a block (long enough for the 15 ms flush), the patcher changing the parameter on
// its own in the next block, or the client draining.
struct EchoStep {
    enum Kind { Send,
                Block,
                PatcherChanges,
                Drain } kind;
    double value = 0.0;
};

struct EchoCase {
    const char* name;
    std::vector<EchoStep> steps;
    double maximum; // the patcher's constraint
    std::vector<double> handlerHears;
    double finalShadow;
};

class AsyncEcho : public AsyncInterfaceTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(AsyncEcho, ClientNeverGoesBackToAnOlderValue)
{
    const EchoCase& c = GetParam();
    bench.patcher->parameterMaximum = c.maximum;
    double patchersChange = -1.0;
    bench.patcher->onCall = [&](FakePatcher& patcher, const PatcherCall& call) {
        if (call.kind == Kind::Process && patchersChange >= 0.0)
            patcher.changeParameter(0, std::exchange(patchersChange, -1.0));
    };
    for (const EchoStep& step : c.steps) {
        switch (step.kind) {
        case EchoStep::Send:
            // Unconstrained, as a client scheduling its own events sends it.
            handle->scheduleEvent(change(0, step.value, &impl()));
            break;
        case EchoStep::Block:
            bench.run();
            bench.run();
            break;
        case EchoStep::PatcherChanges:
            patchersChange = step.value;
            break;
        case EchoStep::Drain:
            handle->drainEvents();
            break;
        }
    }
    std::vector<double> values;
    for (const auto& event : heard())
        values.push_back(event.value);
    EXPECT_EQ(values, c.handlerHears);
    EXPECT_EQ(handle->getParameterValue(0), c.finalShadow);
    EXPECT_EQ(bench.patcher->parameters[0], c.finalShadow);
}

constexpr auto Send = EchoStep::Send;
constexpr auto Block = EchoStep::Block;
constexpr auto PatcherChanges = EchoStep::PatcherChanges;
constexpr auto Drain = EchoStep::Drain;

INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncEcho,
    ::testing::Values(
        EchoCase { "EchoOfTheLatest", { { Send, 0.3 }, { Block }, { Drain } }, 1e9, {}, 0.3 },
        EchoCase { "EchoOvertakenByANewerChange", { { Send, 0.3 }, { Block }, { Send, 0.6 }, { Drain }, { Block }, { Drain } }, 1e9, {}, 0.6 },
        EchoCase { "ConstrainedLatestIsHeard", { { Send, 1.7 }, { Block }, { Drain } }, 1.0, { 1.0 }, 1.0 },
        EchoCase { "PatchersChangeIsHeard", { { PatcherChanges, 0.8 }, { Block }, { Drain } }, 1e9, { 0.8 }, 0.8 },
        EchoCase { "PatchersChangeOvertakenByTheClients", { { PatcherChanges, 0.8 }, { Block }, { Send, 0.3 }, { Drain }, { Block }, { Drain } }, 1e9, {}, 0.3 },
        EchoCase { "ClientsChangeOvertakenByThePatchers", { { Send, 0.3 }, { PatcherChanges, 0.8 }, { Block }, { Drain } }, 1e9, { 0.8 }, 0.8 }),
    [](const auto& info) { return std::string(info.param.name); });

// A report the patcher made after taking the client's latest change reaches the handler whatever its value, when
// another source caused it.
TEST_F(AsyncInterfaceTest, ChangesOfOtherSourcesAlwaysReachTheHandler)
{
    handle->setParameterValue(0, 0.3, 0.0);
    bench.run();
    handle->drainEvents();
    impl().pushIncomingEvent(change(0, 0.3, nullptr));
    handle->drainEvents();
    ASSERT_EQ(heard().size(), 1u);
}

// Each thread enqueues into a queue of its own inside the multi-producer queue, and the engine may empty a newer
// thread's first: sets made on one thread after another must still end on the last.
TEST_F(AsyncInterfaceTest, SetsFromThreadsOneAfterAnotherEndOnTheLast)
{
    constexpr int kThreads = 4;
    // All alive until the last has set, so that no two share a thread identity (and with it a queue).
    std::atomic<int> turn { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t, &turn] {
            while (turn.load() != t)
                std::this_thread::yield();
            handle->setParameterValue(1, 0.1 * (t + 1), 0.0);
            turn.store(t + 1);
            while (turn.load() != kThreads)
                std::this_thread::yield();
        });
    for (auto& thread : threads)
        thread.join();
    bench.run();
    EXPECT_EQ(bench.patcher->parameters[1], 0.1 * kThreads);
    EXPECT_EQ(handle->getParameterValue(1), 0.1 * kThreads);
}

TEST_F(AsyncInterfaceTest, EchoThroughTheEngineDoesNotReachTheHandler)
{
    handle->setParameterValue(1, 0.3, 0.0);
    handle->setParameterValue(1, 0.6, 0.0);
    bench.run();
    bench.run();
    handle->drainEvents();
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(handle->getParameterValue(1), 0.6);
    EXPECT_EQ(bench.patcher->parameters[1], 0.6);
}

TEST_F(AsyncInterfaceTest, WithoutHandlerReportsUpdateTheShadowValueAtOnce)
{
    auto plain = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncSingleProducer, nullptr);
    auto& implementation = *static_cast<PRT::ParameterInterfaceAsync&>(*plain).implementation();
    implementation.pushIncomingEvent(change(2, 0.8));
    EXPECT_EQ(plain->getParameterValue(2), 0.8);
    implementation.notifyEventsAvailable(); // nothing to call
}

TEST_F(AsyncInterfaceTest, EventDatedBeforeTheBlockIsDeliveredAtItsStart)
{
    const double blockStart = bench.engine->getCurrentTime();
    handle->scheduleEvent(change(2, 0.5, nullptr, blockStart - 100.0));
    bench.patcher->calls.clear();
    bench.run();
    const auto delivered = bench.patcher->callsOf(Kind::Parameter);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].time, blockStart);
}

TEST_F(AsyncInterfaceTest, EventsAvailableIsCalledOncePerBlockWithNews)
{
    bench.patcher->parameters[0] = 0.1;
    bench.patcher->reportParameterValue(0, false);
    bench.run(); // 10 ms after the last flush: held back
    EXPECT_EQ(handler.eventsAvailableCount, 0u);
    bench.run();
    EXPECT_EQ(handler.eventsAvailableCount, 1u);
    bench.run(); // nothing new
    bench.run();
    EXPECT_EQ(handler.eventsAvailableCount, 1u);
}

TEST_F(AsyncInterfaceTest, DestroyedHandleNeverCallsItsHandlerAgain)
{
    const std::shared_ptr<PRT::ParameterEventInterfaceImpl> keep = static_cast<PRT::ParameterInterfaceAsync&>(*handle).implementation();
    keep->pushIncomingEvent(change(0, 0.5));
    handle.reset();
    keep->pushIncomingEvent(change(0, 0.6));
    keep->notifyEventsAvailable();
    keep->drainEvents();
    EXPECT_EQ(handler.eventsAvailableCount, 0u);
    EXPECT_TRUE(handler.events.empty());
}

TEST_F(AsyncInterfaceTest, DrainCalledFromInsideAHandlerDoesNotRecurse)
{
    int depth = 0;
    int deepest = 0;
    handler.onEvent = [&](const PRT::EventVariant&) {
        ++depth;
        deepest = std::max(deepest, depth);
        handle->drainEvents();
        --depth;
    };
    for (int i = 0; i < 3; ++i)
        impl().pushIncomingEvent(change(i, 0.1 * (i + 1)));
    handle->drainEvents();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(heard().size(), 3u);
}

TEST_F(AsyncInterfaceTest, NewInterfaceJoinsAtTheNextBlockAndLeavesAtTheOneAfterItsDestruction)
{
    RecordingEventHandler lateHandler;
    auto late = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncSingleProducer, &lateHandler);
    auto* lateImpl = static_cast<PRT::ParameterInterfaceAsync&>(*late).implementation().get();
    const auto& list = bench.engine->getDispatchList();
    EXPECT_EQ(std::count(list.begin(), list.end(), lateImpl), 0);

    // A preset applied now is not seen by the newcomer: it has not joined yet.
    auto preset = std::make_unique<PRT::PatcherState>();
    preset->setDouble("param0", 0.5);
    engine().setPreset(std::move(preset));
    late->drainEvents();
    EXPECT_TRUE(lateHandler.events.empty());

    bench.run();
    EXPECT_EQ(std::count(list.begin(), list.end(), lateImpl), 1);
    bench.patcher->reportParameterValue(0, false);
    bench.run();
    bench.run();
    late->drainEvents();
    EXPECT_FALSE(lateHandler.eventsOf<PRT::ParameterEvent>().empty());

    const std::size_t kept = engine().keepAliveCount();
    late.reset();
    bench.run();
    EXPECT_EQ(std::count(list.begin(), list.end(), lateImpl), 0);
    EXPECT_EQ(engine().keepAliveCount(), kept); // still held until the next registration
    auto next = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncSingleProducer, nullptr);
    EXPECT_EQ(engine().keepAliveCount(), kept); // the gone one pruned, the new one added
}

// The block applies the requests in the order they were queued: the brief interface's add, then its removal. One
// made beside it and kept shows that the block does apply adds, so the brief one's absence is its removal's doing.
TEST_F(AsyncInterfaceTest, CreatedAndDestroyedBeforeAnyBlockNeverStaysInTheList)
{
    auto brief = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, nullptr);
    const auto briefImpl = static_cast<PRT::ParameterInterfaceAsync&>(*brief).implementation();
    auto kept = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, nullptr);
    auto* keptImpl = static_cast<PRT::ParameterInterfaceAsync&>(*kept).implementation().get();
    brief.reset();
    EXPECT_TRUE(briefImpl->isRegistered());
    bench.run();
    const auto& list = bench.engine->getDispatchList();
    EXPECT_EQ(std::count(list.begin(), list.end(), briefImpl.get()), 0);
    EXPECT_FALSE(briefImpl->isRegistered());
    EXPECT_EQ(std::count(list.begin(), list.end(), keptImpl), 1);
}

TEST(AsyncInterfaceLifetime, HandleOutlivingItsEngineIsDestroyedSafely)
{
    RecordingEventHandler handler;
    auto engine = std::make_unique<PRT::Engine>();
    auto handle = engine->createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, &handler);
    engine->process(nullptr, 0, nullptr, 0, 0, nullptr, nullptr);
    const auto impl = static_cast<PRT::ParameterInterfaceAsync&>(*handle).implementation();
    engine.reset();
    EXPECT_FALSE(impl->isRegistered());
    handle.reset(); // must not touch the engine
}

} // namespace
