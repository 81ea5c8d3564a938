// The synchronous and trigger parameter interfaces: echoes of their own changes, events dated in the past,
// presets asked for on the caller's thread, and a trigger that delivers at once outside a block.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/EngineCore.h"
#include "runtime/ParameterInterfaceSync.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingEventHandler;
using Kind = PatcherCall::Kind;

// Fixture that runs one block past start-up and then clears the patcher's call log and the
// handler. Each test then sees only what it causes.
struct SyncInterfaceTest : ::testing::Test {
    SyncInterfaceTest()
    {
        bench.run(); // past start-up
        bench.patcher->calls.clear();
        bench.handler.clear();
    }

    // Only ParameterEvent reports are returned; any other event the handler received is filtered
    // out.
    std::vector<PRT::ParameterEvent> reports() const { return bench.handler.eventsOf<PRT::ParameterEvent>(); }

    EngineTestBench bench;
};

struct EchoCase {
    const char* name;
    double cachedBefore; // what the interface last heard for the parameter
    double sent;
    double patcherMaximum; // the patcher constrains the value it reports back
    // When this is false no report is expected, and reported is not checked.
    bool handlerHearsIt;
    double reported;
};

class SyncEcho : public SyncInterfaceTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(SyncEcho, OwnChangeComesBackToTheHandlerOnlyWhenItTellsSomethingNew)
{
    const EchoCase& c = GetParam();
    auto& sync = *bench.sync;
    // Set the cache through the interface's own reception path, as a report from the patcher would.
    PRT::ParameterEvent known;
    known.index = 0;
    known.value = c.cachedBefore;
    // pushIncomingEvent belongs to the implementation class, hence the cast. It fills the cache
    // just as a patcher report would.
    static_cast<PRT::ParameterEventInterfaceImpl&>(sync).pushIncomingEvent(known);
    // The fake patcher holds the same value as the cache, so the case starts with the two in
    // agreement.
    bench.patcher->parameters[0] = c.cachedBefore;
    bench.patcher->parameterMaximum = c.patcherMaximum;
    // Incoming events reach the handler at once, so the seeding report is cleared before the step
    // under test.
    bench.handler.clear();

    // The report must keep this 12.0 time and name the sync interface as its source.
    sync.setParameterValue(0, c.sent, 12.0);
    bench.run();
    const auto heard = reports();
    if (!c.handlerHearsIt) {
        EXPECT_TRUE(heard.empty());
        return;
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].value, c.reported);
    EXPECT_EQ(heard[0].source, &sync);
    EXPECT_EQ(heard[0].time, 12.0);
}

// In the first case the cache and the sent value are both 0.4, so the patcher's 0.4 matches the
// cache and is dropped. In the second the cache holds 0.1, so a sent 0.4 is new. In the third a
// sent 0.8 is capped by the patcher at 0.5, which differs from both the cache and the sent value.
INSTANTIATE_TEST_SUITE_P(
    Engine, SyncEcho,
    ::testing::Values(EchoCase { "SameValueAlreadyKnownIsAnEcho", 0.4, 0.4, 1e9, false, 0.0 },
                      EchoCase { "NewValueReachesTheHandler", 0.1, 0.4, 1e9, true, 0.4 },
                      EchoCase { "ConstrainedValueReachesTheHandler", 0.1, 0.8, 0.5, true, 0.5 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncInterfaceTest, CacheTakesTheReportedValueSoTheSameChangeTwiceIsHeardOnce)
{
    // The first set is new, so it is heard, and the cache takes the patcher's 0.7. The identical
    // second set then matches the cache and stays silent.
    bench.sync->setParameterValue(1, 0.7, 0.0);
    bench.run();
    bench.sync->setParameterValue(1, 0.7, 0.0);
    bench.run();
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(bench.sync->getParameterValue(1), 0.7); // answered by the patcher
}

TEST_F(SyncInterfaceTest, ReportWithoutACauseNamesTheInterfaceAsSource)
{
    // A report that no interface caused is attributed to the sync interface itself.
    bench.engine->notifyParameterValueChanged(1, 0.3, false);
    const auto heard = reports();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].source, bench.sync.get());
    EXPECT_EQ(heard[0].index, 1);
    EXPECT_EQ(heard[0].value, 0.3);
}

TEST_F(SyncInterfaceTest, EventDatedBeforeTheEnginesTimeIsFiledAtIt)
{
    // The event is dated 2.0, but the engine's time after the fixture's run is 10.0. The pending
    // entry is therefore filed at 10.0, and the patcher later sees the tempo at 10.0.
    bench.sync->scheduleEvent(PRT::TempoEvent { 2.0, 90.0 });
    const auto& pending = bench.engine->getEventLists().pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].getTime(), 10.0);
    bench.run();
    const auto tempos = bench.patcher->callsOf(Kind::Tempo);
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_EQ(tempos[0].time, 10.0);
}

TEST_F(SyncInterfaceTest, PresetRequestIsAnsweredOnTheCallersThread)
{
    bench.patcher->parameters = { 0.25, 0.5 };
    int answers = 0;
    // A Get preset event with a callback is answered before scheduleEvent returns, and nothing is
    // left pending.
    bench.sync->scheduleEvent(PRT::PresetEvent(0.0, PRT::PresetEventType::Get, {}, [&](PRT::PresetPtr state) {
        ++answers;
        EXPECT_EQ(state->getDouble("param0"), 0.25);
    }));
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(bench.engine->getEventLists().pending().empty());
    // With no callback, the empty std::function is invoked on the spot and throws
    // std::bad_function_call on the caller's thread.
    EXPECT_THROW(bench.sync->scheduleEvent(PRT::PresetEvent(0.0, PRT::PresetEventType::Get)), std::bad_function_call);
}

TEST_F(SyncInterfaceTest, HandlerHearsEventsAtOnceAndUnknownIndicesAreNotCached)
{
    auto& impl = static_cast<PRT::ParameterEventInterfaceImpl&>(*bench.sync);
    PRT::ParameterEvent outside;
    outside.index = 57;
    outside.value = 1.0;
    // Index 57 is beyond the fixture's parameters, yet it still reaches the handler.
    impl.pushIncomingEvent(outside);
    impl.pushIncomingEvent(PRT::ClockEvent {}); // not for handlers
    impl.pushIncomingEvent(PRT::StartupEvent { 3.0, PRT::StartupEventType::End });
    // The parameter event and the startup End are delivered. The ClockEvent is not, so two events
    // arrive.
    ASSERT_EQ(bench.handler.events.size(), 2u);
    EXPECT_EQ(bench.handler.eventsOf<PRT::ParameterEvent>()[0].index, 57);
    EXPECT_TRUE(impl.isRegistered());
    bench.sync->drainEvents(); // nothing waits: delivery was immediate
    EXPECT_EQ(bench.handler.events.size(), 2u);
    // A count of zero means the handler was never asked to drain; every event went straight to its
    // handle operation.
    EXPECT_EQ(bench.handler.eventsAvailableCount, 0u);
}

TEST_F(SyncInterfaceTest, InterfaceWithoutAHandlerIgnoresEvents)
{
    // Without a handler, changes still go through to the patcher, and the run must not throw when
    // reports come back.
    auto silent = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::Sync, nullptr);
    silent->setParameterValue(0, 0.5, 0.0);
    EXPECT_NO_THROW(bench.run());
    EXPECT_EQ(bench.patcher->parameters[0], 0.5);
}

TEST_F(SyncInterfaceTest, TriggerDeliversAtOnceOutsideABlock)
{
    RecordingEventHandler handler;
    auto trigger = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::Trigger, &handler);
    // The handler learns its interface as soon as the interface is created.
    EXPECT_EQ(handler.eventInterface, trigger.get());
    bench.engine->scheduleClockEvent(bench.patcher, 1, 10.0);
    bench.engine->scheduleClockEvent(bench.patcher, 2, 15.0); // not due by the trigger's event
    // Outside a block, the trigger delivers immediately. Delivery also flushes events due by the
    // engine's time of 10.0, so the clock at 10.0 runs and the one at 15.0 stays.
    trigger->setParameterValue(0, 0.6, 0.0);
    EXPECT_EQ(bench.patcher->parameters[0], 0.6);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Clock).size(), 1u);
    EXPECT_EQ(handler.eventsOf<PRT::ParameterEvent>().size(), 1u);
    EXPECT_TRUE(bench.engine->getEventLists().due().empty());
    // Delivering a trigger event at 0.0 leaves the engine's time where the last block left it.
    EXPECT_EQ(bench.engine->getCurrentTime(), 10.0); // a trigger does not move the engine's clock
}

TEST_F(SyncInterfaceTest, TriggerDuringABlockLeavesDeliveryToTheBlock)
{
    auto trigger = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::Trigger, nullptr);
    bench.engine->scheduleClockEvent(bench.patcher, 1, 12.0);
    // The hook calls the trigger from inside the block, once while queued clocks are being
    // delivered and once during processing.
    bench.patcher->onCall = [&](FakePatcher&, const PatcherCall& call) {
        if (call.kind == Kind::Clock)
            trigger->setParameterValue(0, 0.3, 13.0); // while draining: the same drain delivers it
        if (call.kind == Kind::Process && call.time == 10.0)
            trigger->setParameterValue(1, 0.4, 14.0); // while the patcher runs: the next block does
    };
    bench.run();
    std::vector<std::pair<Kind, double>> order;
    // Midi calls are left out of the compared order.
    for (const auto& call : bench.patcher->calls)
        if (call.kind != Kind::Midi)
            order.emplace_back(call.kind, call.time);
    EXPECT_EQ(order, (std::vector<std::pair<Kind, double>> { { Kind::Clock, 12.0 }, { Kind::Parameter, 13.0 }, { Kind::Process, 10.0 } }));
    // The set made while processing has not reached the patcher yet; the following run delivers
    // it.
    EXPECT_EQ(bench.patcher->parameters[1], 0.0);
    bench.run();
    EXPECT_EQ(bench.patcher->parameters[1], 0.4);
}

TEST_F(SyncInterfaceTest, TriggerHandsItsScheduleCallbackToTheEngine)
{
    auto trigger = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::Trigger, nullptr);
    std::vector<double> heard;
    trigger->setScheduleCallback([&](PRT::MillisecondTime time) { heard.push_back(time); });
    // Only the trigger's callback is handed to the engine, so the sync interface's -1 marker must
    // never show up.
    bench.sync->setScheduleCallback([&](PRT::MillisecondTime) { heard.push_back(-1.0); }); // ignored
    bench.engine->scheduleClockEvent(bench.patcher, 4, 17.5);
    EXPECT_EQ(heard, (std::vector<double> { 17.5 }));
}

TEST(SyncInterface, OutlivingItsEngineIsSafe)
{
    auto engine = std::make_unique<PRT::EngineCore>();
    RecordingEventHandler handler;
    auto sync = engine->createParameterInterface(PRT::ParameterInterfaceType::Sync, &handler);
    // Creating the interface registers it with the engine, so the dispatch list holds one entry.
    EXPECT_EQ(engine->getDispatchList().size(), 1u);
    engine.reset();
    sync.reset(); // must not reach back into the destroyed engine
}

} // namespace
