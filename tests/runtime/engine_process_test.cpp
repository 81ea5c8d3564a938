// Engine block processing and presets: block timing, the output channel rule, skipped and unprepared blocks, the
// start-up bracket, the end-of-block reports, preset events, and faults that must not leave `process`.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/CoreObject.h"
#include "runtime/Engine.h"
#include "runtime/EngineCore.h"
#include "runtime/NullPatcher.h"
#include "runtime/ParameterInterfaceSync.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingInterface;
using Kind = PatcherCall::Kind;
using Calls = std::vector<std::string>;

// Every block entry point promises that nothing thrown leaves it; the tests below show the faults it contains.
template <typename Processor>
constexpr bool blockEntryThrowsNothing()
{
    // The noexcept operator only inspects the declared exception specification of the call, so
    // nothing runs here; the casts fix the buffer arguments to the double-pointer types so the
    // call resolves to the double-sample form and not to another overload of the same name, such
    // as the float form the core object also takes.
    return noexcept(std::declval<Processor&>().process(static_cast<const double* const*>(nullptr), 0,
                                                       static_cast<double* const*>(nullptr), 0, 0, nullptr, nullptr));
}
// Each static_assert stops the build if one of these entry points loses its noexcept, so the
// promise is checked at compile time as well as by the fault tests below.
static_assert(blockEntryThrowsNothing<PRT::EngineCore>());
static_assert(blockEntryThrowsNothing<PRT::Engine>());
static_assert(blockEntryThrowsNothing<PRT::CoreObject>());
// tryProcess is checked with untyped null arguments, which the call accepts as the buffer and list
// pointers.
static_assert(noexcept(std::declval<PRT::Engine&>().tryProcess(nullptr, 0, nullptr, 0, 0, nullptr, nullptr)));

// Builds a state holding one double under the given key; the tests use keys such as "param0" and
// "param1", which set or report the patcher's parameters 0 and 1.
std::unique_ptr<PRT::PatcherState> stateWith(const char* key, double value)
{
    auto state = std::make_unique<PRT::PatcherState>();
    state->setDouble(key, value);
    return state;
}

// The clock is in milliseconds: one 480-frame block at 48000 Hz lasts 480 * 1000 / 48000 = 10 ms,
// so the time reads 10 after the first block and 20 after the second.
TEST(EngineProcess, BlocksAdvanceTheClockByTheirLength)
{
    EngineTestBench bench;
    EXPECT_EQ(bench.engine->getCurrentTime(), 0.0);
    bench.run(480);
    EXPECT_EQ(bench.engine->getCurrentTime(), 10.0);
    bench.run(480);
    EXPECT_EQ(bench.engine->getCurrentTime(), 20.0);
    EXPECT_DOUBLE_EQ(bench.engine->getMsPerSample(), 1000.0 / 48000.0);
}

// The cases show the rule: the patcher is given min(patcher channels + signal outputs, host
// outputs), e.g. 2 + 1 = 3 against 4 host outputs gives 3, and 2 + 0 against 1 gives 1.
struct ChannelCase {
    const char* name;
    std::size_t patcherChannels;
    std::size_t signalOutputs;
    std::size_t hostOutputs;
    std::size_t given; // channels the patcher is asked to fill
};

class ChannelRule : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelRule, PatcherFillsWhatItProducesAndTheRestIsSilenced)
{
    const ChannelCase c = GetParam();
    EngineTestBench bench;
    bench.patcher->outputChannels = c.patcherChannels;
    bench.patcher->signalOutputs = c.signalOutputs;
    // Host buffers start at 9.0, so a channel left unwritten would still read 9.0 instead of the
    // expected 0.0.
    bench.setOutputs(c.hostOutputs, EngineTestBench::kBlock, 9.0);
    bench.run();
    const auto processed = bench.patcher->callsOf(Kind::Process);
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed[0].numOutputs, c.given);
    for (std::size_t channel = 0; channel < c.hostOutputs; ++channel) {
        // Channels the patcher fills carry its output value at both ends; every channel past them
        // must have been zeroed by the engine.
        const double expected = channel < c.given ? bench.patcher->outputValue : 0.0;
        EXPECT_EQ(bench.buffers[channel].front(), expected) << "channel " << channel;
        EXPECT_EQ(bench.buffers[channel].back(), expected) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, ChannelRule,
                         ::testing::Values(ChannelCase { "FourHostOutputsTwoProduced", 2, 0, 4, 2 },
                                           ChannelCase { "OneHostOutput", 2, 0, 1, 1 },
                                           ChannelCase { "TwoHostOutputs", 2, 0, 2, 2 },
                                           ChannelCase { "SignalOutputsCount", 2, 1, 4, 3 },
                                           ChannelCase { "NoHostOutputs", 2, 0, 0, 0 }),
                         [](const auto& info) { return std::string(info.param.name); });

// The patcher is prepared for 64 frames and handed 32: it is not run and the clock event at time 0
// is held back, not dropped, since the next 64-frame block delivers it.
TEST(EngineProcess, BlockOfTheWrongSizeForAFixedSizePatcherIsSilentAndDeliversNothing)
{
    EngineTestBench bench(2, 48000.0, 64);
    bench.patcher->fixedBlockSize = true;
    bench.engine->scheduleClockEvent(bench.patcher, 1, 0.0);
    bench.run(32);
    EXPECT_TRUE(bench.patcher->callsOf(Kind::Process).empty());
    EXPECT_TRUE(bench.patcher->callsOf(Kind::Clock).empty());
    EXPECT_TRUE(bench.handler.events.empty());
    // Only the block's 32 frames are silenced, while frame 32 keeps its 9.0, and the clock still
    // moves on by 32 * 1000 / 48000, about 0.667 ms.
    EXPECT_EQ(bench.buffers[0][0], 0.0);
    EXPECT_EQ(bench.buffers[1][31], 0.0);
    EXPECT_EQ(bench.buffers[1][32], 9.0); // beyond the block: untouched
    EXPECT_DOUBLE_EQ(bench.engine->getCurrentTime(), 32 * 1000.0 / 48000.0);

    bench.run(64);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Process).size(), 1u);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Clock).size(), 1u);
}

// Without preparation the rate is 0, so a length of 1000 / 0 ms per sample would give an infinite
// time; the clock must stay at 0 and the block stays silent.
TEST(EngineProcess, BlockBeforePreparationIsSilentAndKeepsTheClockFinite)
{
    EngineTestBench bench(2, 0.0, 480); // never prepared: the patcher reports a sample rate of 0
    bench.run(480);
    EXPECT_EQ(bench.engine->getCurrentTime(), 0.0);
    EXPECT_TRUE(std::isfinite(bench.engine->getCurrentTime()));
    EXPECT_EQ(bench.buffers[0][0], 0.0);
    EXPECT_EQ(bench.buffers[1][479], 0.0);
    EXPECT_TRUE(bench.patcher->callsOf(Kind::Process).empty());
    EXPECT_TRUE(bench.handler.events.empty()); // start-up waits for a prepared block

    bench.engine->prepareToProcess(48000.0, 480, false);
    bench.run(480);
    EXPECT_EQ(bench.engine->getCurrentTime(), 10.0);
    // Once prepared, the first block runs start-up, and its bracket sends two start-up events.
    EXPECT_EQ(bench.handler.eventsOf<PRT::StartupEvent>().size(), 2u);
}

// Start-up order: the patcher's start-up clocks fire first (11, then 12), then one resend per
// parameter, all inside the Begin and End pushes and ahead of the flush and the notify.
TEST(EngineProcess, StartupDeliversBeginThePatchersStartupEventsAndEndInOrder)
{
    PRT::EngineCore engine;
    RecordingInterface recorder;
    engine.appendInterface(recorder);
    // Raw pointer kept to inspect the calls; ownership passes to the engine at setPatcher.
    auto* patcher = new FakePatcher(2);
    patcher->startupClocks = { 11, 12 };
    patcher->parameters = { 0.25, 0.75 };
    bool notifiedImmediately = true;
    patcher->onCall = [&](FakePatcher& p, const PatcherCall& call) {
        if (call.kind == Kind::Clock) {
            // Checks, inside each start-up clock, that the engine is in immediate-notification
            // mode; the mode must be off again once the block is done.
            notifiedImmediately = notifiedImmediately && engine.isNotifyingImmediately();
            p.engine().markPresetChanged(); // no effect during start-up
        }
    };
    engine.setPatcher(PRT::UniquePatcherPtr(patcher));
    engine.prepareToProcess(48000.0, 480, false);
    // Drops what attaching and preparing recorded, so only the block's own calls are compared.
    recorder.calls.clear();
    engine.process(nullptr, 0, nullptr, 0, 480, nullptr, nullptr);

    EXPECT_EQ(recorder.calls, (Calls { "transfer@0", "push:Begin@0", "push:Parameter0@0", "push:Parameter1@0", "push:End@0", "flush@0", "notify" }));
    using Fired = std::vector<std::pair<Kind, std::int64_t>>;
    Fired fired;
    for (const auto& call : patcher->calls)
        if (call.kind == Kind::Clock || call.kind == Kind::ParameterResend)
            fired.emplace_back(call.kind, call.index);
    EXPECT_EQ(fired, (Fired { { Kind::Clock, 11 }, { Kind::Clock, 12 }, { Kind::ParameterResend, 0 }, { Kind::ParameterResend, 1 } }));
    EXPECT_TRUE(notifiedImmediately);
    EXPECT_FALSE(engine.isNotifyingImmediately());
    // Detaches the stack recorder before it goes out of scope, ahead of the engine declared before
    // it.
    engine.removeInterface(recorder);
}

// A Set preset scheduled from the patcher's initialize call is applied inside the start-up
// bracket; its SetBegin and SetEnd pair nests within Begin and End, and the resends of both
// parameters follow it.
TEST(EngineProcess, PresetAppliedDuringStartupDoesNotEndStartupsImmediateNotification)
{
    PRT::EngineCore engine;
    RecordingInterface recorder;
    engine.appendInterface(recorder);
    auto* patcher = new FakePatcher(2);
    patcher->onCall = [&](FakePatcher&, const PatcherCall& call) {
        if (call.kind == Kind::Initialize)
            engine.scheduleEvent(PRT::PresetEvent(0.0, PRT::PresetEventType::Set,
                                                  std::shared_ptr<PRT::PatcherState>(stateWith("param0", 0.5))));
    };
    engine.setPatcher(PRT::UniquePatcherPtr(patcher));
    engine.prepareToProcess(48000.0, 480, false);
    recorder.calls.clear();
    engine.process(nullptr, 0, nullptr, 0, 480, nullptr, nullptr);

    // The resends after the preset still belong to start-up: reported at once, not queued for the flush.
    EXPECT_EQ(recorder.calls,
              (Calls { "transfer@0", "push:Begin@0", "push:SetBegin@0", "push:Parameter0@0", "push:SetEnd@0",
                       "push:Parameter0@0", "push:Parameter1@0", "push:End@0", "flush@0", "notify" }));
    EXPECT_FALSE(engine.isNotifyingImmediately());
    engine.removeInterface(recorder);
}

// A parameter event at 12.0 in the block starting at 10 is queued for the flush, not pushed; the
// Touched report it causes goes out after that flush, stamped with the block start, and only in
// that block, since the next block sends none.
TEST(EngineProcess, TouchedGoesOutAfterTheFlushOfTheBlockInWhichThePresetChanged)
{
    EngineTestBench bench;
    RecordingInterface recorder;
    bench.engine->appendInterface(recorder);
    bench.run();
    recorder.calls.clear();

    PRT::ParameterEvent change;
    change.index = 0;
    change.time = 12.0;
    change.value = 0.5;
    bench.engine->scheduleEvent(change);
    bench.run();
    EXPECT_EQ(recorder.calls, (Calls { "transfer@10", "queue:0=0.5", "flush@10", "push:Touched@10", "notify" }));

    recorder.calls.clear();
    bench.run();
    EXPECT_EQ(recorder.calls, (Calls { "transfer@20", "flush@20", "notify" }));
    bench.engine->removeInterface(recorder);
}

// A Set event at 13.0 is pushed at once: SetBegin and SetEnd carry the event's own time, 13, while
// the parameter report between them carries the block start, 10, and all of it comes before the
// flush.
TEST(EngineProcess, PresetSetEventIsBracketedAndItsReportsGoOutAtOnce)
{
    EngineTestBench bench;
    RecordingInterface recorder;
    bench.engine->appendInterface(recorder);
    bench.run();
    recorder.calls.clear();

    bench.engine->scheduleEvent(PRT::PresetEvent(13.0, PRT::PresetEventType::Set,
                                                 std::shared_ptr<PRT::PatcherState>(stateWith("param1", 0.25))));
    bench.run();
    EXPECT_EQ(recorder.calls, (Calls { "transfer@10", "push:SetBegin@13", "push:Parameter1@10", "push:SetEnd@13", "flush@10", "notify" }));
    const auto applied = bench.patcher->callsOf(Kind::SetPreset);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].time, 13.0);
    EXPECT_EQ(bench.patcher->parameters[1], 0.25);
    bench.engine->removeInterface(recorder);
}

// A Get event runs its callback once, within the block, with a state filled from the patcher, so
// "param1" reads parameters[1] = 0.5.
TEST(EngineProcess, PresetGetEventCallsBackWithTheFilledState)
{
    EngineTestBench bench;
    bench.patcher->parameters = { 0.125, 0.5 };
    int callbacks = 0;
    double stored = -1.0;
    bench.engine->scheduleEvent(PRT::PresetEvent(0.0, PRT::PresetEventType::Get, {}, [&](PRT::PresetPtr state) {
        ++callbacks;
        stored = state->getDouble("param1");
    }));
    bench.run();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(stored, 0.5);
}

struct BrokenPresetCase {
    const char* name;
    PRT::PresetEventType type;
};

class BrokenPresetEvent : public ::testing::TestWithParam<BrokenPresetCase> {};

// A Set with no state or a Get with no callback counts one fault and is dropped; the clocks before
// and after it (1.0 and 3.0) still fire, the block still runs, no preset event reaches the handler
// and immediate notification is off afterwards.
TEST_P(BrokenPresetEvent, IsDroppedAndLoggedWithoutLeavingProcess)
{
    EngineTestBench bench;
    bench.engine->scheduleClockEvent(bench.patcher, 1, 1.0);
    bench.engine->scheduleEvent(PRT::PresetEvent(2.0, GetParam().type)); // no preset, no callback
    bench.engine->scheduleClockEvent(bench.patcher, 2, 3.0);
    EXPECT_NO_THROW(bench.run());
    EXPECT_EQ(bench.engine->getFaultCount(), 1u);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Clock).size(), 2u);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Process).size(), 1u);
    EXPECT_TRUE(bench.handler.eventsOf<PRT::PresetEvent>().empty());
    EXPECT_FALSE(bench.engine->isNotifyingImmediately());
}

INSTANTIATE_TEST_SUITE_P(Engine, BrokenPresetEvent,
                         ::testing::Values(BrokenPresetCase { "GetWithoutCallback", PRT::PresetEventType::Get },
                                           BrokenPresetCase { "SetWithoutPreset", PRT::PresetEventType::Set }),
                         [](const auto& info) { return std::string(info.param.name); });

// After one block the time is 10, so a setPreset made outside a block applies at once with its
// bracket stamped 10, and the one key changed yields one parameter event.
TEST(EngineProcess, SetPresetAppliesAtOnceAndGetPresetReadsThePatcher)
{
    EngineTestBench bench;
    bench.run();
    bench.handler.clear();
    bench.engine->setPreset(stateWith("param0", 0.375));
    EXPECT_EQ(bench.patcher->parameters[0], 0.375);
    const auto presets = bench.handler.eventsOf<PRT::PresetEvent>();
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].type, PRT::PresetEventType::SetBegin);
    EXPECT_EQ(presets[0].time, 10.0);
    EXPECT_EQ(presets[1].type, PRT::PresetEventType::SetEnd);
    EXPECT_EQ(bench.handler.eventsOf<PRT::ParameterEvent>().size(), 1u);

    const PRT::PresetPtr state = bench.engine->getPreset();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->getDouble("param0"), 0.375);
}

// The MIDI list is given out of time order (15 before 11); the patcher must still see MIDI at 11,
// the clock at 12, MIDI at 15 and then the block itself at its start time 10, so the first call is
// the 0xB0 message.
TEST(EngineProcess, MidiInputIsDeliveredInTimeOrderAmongTheOtherEvents)
{
    EngineTestBench bench;
    bench.run();
    bench.patcher->calls.clear();
    PRT::MidiEventList midiIn;
    PRT::MidiEvent noteOn;
    noteOn.time = 15.0;
    noteOn.length = 3;
    noteOn.data[0] = 0x90;
    midiIn.push_back(noteOn);
    PRT::MidiEvent control = noteOn;
    control.time = 11.0;
    control.data[0] = 0xB0;
    midiIn.push_back(control);
    bench.engine->scheduleClockEvent(bench.patcher, 1, 12.0);
    bench.run(EngineTestBench::kBlock, &midiIn);

    std::vector<std::pair<Kind, double>> order;
    for (const auto& call : bench.patcher->calls)
        order.emplace_back(call.kind, call.time);
    EXPECT_EQ(order, (std::vector<std::pair<Kind, double>> { { Kind::Midi, 11.0 }, { Kind::Clock, 12.0 }, { Kind::Midi, 15.0 }, { Kind::Process, 10.0 } }));
    EXPECT_EQ(bench.patcher->calls[0].midi[0], 0xB0);
}

// An engine whose block-start hook fails, as a broken external data reference makes it fail.
class FailingDataRefEngine : public PRT::EngineCore {
public:
    // Throws on every block start.
    void beginProcessDataRefs() override { throw std::runtime_error("_dataRef must be non null"); }
};

// The hook's failure counts one fault, yet the clock event and the block still reach the patcher
// and the time still moves on by 10 ms.
TEST(EngineProcess, FailingBlockStartHookDoesNotLeaveProcess)
{
    EngineTestBench bench(std::make_unique<FailingDataRefEngine>(), 2, 48000.0, 480);
    bench.engine->scheduleClockEvent(bench.patcher, 1, 1.0);
    EXPECT_NO_THROW(bench.run());
    EXPECT_EQ(bench.engine->getFaultCount(), 1u);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Clock).size(), 1u);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Process).size(), 1u);
    EXPECT_EQ(bench.engine->getCurrentTime(), 10.0);
}

// An interface that fails when the engine takes it out of its dispatch list.
class FailingToLeave : public RecordingInterface {
public:
    // Throws when the engine removes it from the dispatch list.
    void clearRegistered() override { throw std::runtime_error("cannot leave"); }
};

// The engine's own block-start work (interfaces joining and leaving, a handed-over state call) runs inside the
// block's one catch: a fault there abandons the block, silent, and the next block runs as usual.
TEST(EngineProcess, FailingEngineBlockStartLeavesSilenceAndDoesNotLeaveTheBlock)
{
    EngineTestBench bench(std::make_unique<PRT::Engine>(), 2, 48000.0, 480);
    auto& engine = static_cast<PRT::Engine&>(*bench.engine);
    FailingToLeave leaving;
    // Asks for removal of an interface that was never added, so the request fails at the next
    // block start.
    engine.queueInterfaceRequest({ PRT::ServiceNotificationType::RemoveInterface, &leaving });
    // The block is taken, so tryProcess returns true, but it is abandoned: silent outputs, no
    // patcher call, one fault and no block left marked as running.
    EXPECT_TRUE(engine.tryProcess(nullptr, 0, bench.outputs.data(), bench.outputs.size(), 480, nullptr, nullptr));
    EXPECT_EQ(bench.buffers[0][0], 0.0);
    EXPECT_EQ(bench.buffers[1][479], 0.0);
    EXPECT_EQ(engine.getFaultCount(), 1u);
    EXPECT_TRUE(bench.patcher->callsOf(Kind::Process).empty());
    EXPECT_FALSE(engine.isProcessing());

    // The next block runs the patcher and adds no fault, so the failed request is not tried again.
    bench.run();
    EXPECT_EQ(bench.patcher->callsOf(Kind::Process).size(), 1u);
    EXPECT_EQ(engine.getFaultCount(), 1u);
}

TEST(EngineProcess, FailingPatcherProcessLeavesSilence)
{
    EngineTestBench bench;
    // Every block's process call throws; the engine must leave silence, count one fault and still
    // move the clock on by 10 ms.
    bench.patcher->onCall = [](FakePatcher&, const PatcherCall& call) {
        if (call.kind == Kind::Process)
            throw std::runtime_error("patcher failed");
    };
    EXPECT_NO_THROW(bench.run());
    EXPECT_EQ(bench.buffers[0][0], 0.0);
    EXPECT_EQ(bench.buffers[1][479], 0.0);
    EXPECT_EQ(bench.engine->getFaultCount(), 1u);
    EXPECT_EQ(bench.engine->getCurrentTime(), 10.0);
}

TEST(EngineProcess, PatcherFailingToDescribeItselfLeavesSilenceAndTheEngineUsable)
{
    // A patcher that cannot report its signal outputs while failing is set, which the engine asks
    // for while sizing the channels it hands over.
    struct Unsure : FakePatcher {
        std::size_t getNumSignalOutParameters() override
        {
            if (failing)
                throw std::logic_error("no layout");
            return 0;
        }
        bool failing = true;
    };
    auto* unsure = new Unsure();
    PRT::EngineCore engine;
    engine.setPatcher(PRT::UniquePatcherPtr(unsure));
    engine.prepareToProcess(48000.0, 4, false);
    std::vector<double> left(4, 9.0), right(4, 9.0);
    double* outputs[] = { left.data(), right.data() };
    // The fault stays inside process: both buffers, preset to 9.0, are zeroed, one fault is
    // counted and the engine is not left marked as processing.
    EXPECT_NO_THROW(engine.process(nullptr, 0, outputs, 2, 4, nullptr, nullptr));
    EXPECT_EQ(left[0], 0.0);
    EXPECT_EQ(right[3], 0.0);
    EXPECT_EQ(engine.getFaultCount(), 1u);
    EXPECT_FALSE(engine.isProcessing());

    // Once the patcher reports again, the next block fills the outputs, so the earlier fault left
    // the engine usable.
    unsure->failing = false;
    engine.process(nullptr, 0, outputs, 2, 4, nullptr, nullptr);
    EXPECT_EQ(left[0], unsure->outputValue);
}

TEST(EngineProcess, SetPatcherDropsEventsAimedAtTheOldPatcherAndKeepsTheOthers)
{
    EngineTestBench bench;
    bench.run();
    // One event aimed at the patcher being replaced and one parameter event that names no patcher,
    // both inside the next block.
    bench.engine->scheduleClockEvent(bench.patcher, 1, 12.0);
    PRT::ParameterEvent change;
    change.index = 0;
    change.time = 12.0;
    change.value = 0.5;
    bench.engine->scheduleEvent(change);

    auto* next = new FakePatcher(1);
    // Set up as already prepared to match the bench, and with no start-up resends, so the only
    // Parameter call seen is the kept event.
    next->resendParametersAtStartup = false;
    next->sampleRate = 48000.0;
    next->maxBlockSize = 480;
    EXPECT_TRUE(bench.engine->setPatcher(PRT::UniquePatcherPtr(next)));
    // Keeps the bench pointing at the patcher the engine now owns.
    bench.patcher = next;
    // The parameter id map is rebuilt for the one-parameter patcher.
    EXPECT_EQ(bench.engine->getParameterIdMap().size(), 1u);
    EXPECT_EQ(bench.engine->getParameterIdMap().at("param0"), 0);
    bench.run();
    // The clock event for the old patcher is dropped, while the parameter change reaches the new
    // one with its value 0.5.
    EXPECT_TRUE(next->callsOf(Kind::Clock).empty());
    const auto changes = next->callsOf(Kind::Parameter);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, 0.5);

    // A null patcher is replaced by a NullPatcher, and the id map is emptied.
    EXPECT_TRUE(bench.engine->setPatcher(nullptr));
    EXPECT_NE(dynamic_cast<PRT::NullPatcher*>(&bench.engine->getPatcher()), nullptr);
    EXPECT_TRUE(bench.engine->getParameterIdMap().empty());
}

TEST(EngineProcess, CreatesSynchronousInterfacesThatRegisterAtOnce)
{
    EngineTestBench bench;
    const std::size_t before = bench.engine->getDispatchList().size();
    // A Trigger interface and an AsyncMultiProducer interface, which here is the synchronous kind
    // and not a trigger.
    auto trigger = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::Trigger, nullptr);
    auto sync = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, nullptr);
    EXPECT_NE(dynamic_cast<PRT::ParameterInterfaceTrigger*>(trigger.get()), nullptr);
    EXPECT_NE(dynamic_cast<PRT::ParameterInterfaceSync*>(sync.get()), nullptr);
    EXPECT_EQ(dynamic_cast<PRT::ParameterInterfaceTrigger*>(sync.get()), nullptr);
    // Both join the dispatch list at once, with no block run, and releasing a handle takes its
    // interface out at once.
    EXPECT_EQ(bench.engine->getDispatchList().size(), before + 2);
    trigger.reset();
    EXPECT_EQ(bench.engine->getDispatchList().size(), before + 1);
    EXPECT_EQ(bench.engine->reservedQuery(), 4);
}

} // namespace
