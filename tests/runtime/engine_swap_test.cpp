// The engine's patcher swap, its guard around state calls (no blocks running: done on the caller's thread), and
// the clock-event and due-event operations it adds to the core.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Engine.h"
#include "runtime/NullPatcher.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingInterface;
using Kind = PatcherCall::Kind;

// Fixture whose bench wraps a PRT::Engine with a short blocksRunningWindow, so engine() can reach
// the engine's own operations, such as setPatcher.
struct EngineSwapTest : ::testing::Test {
    // This is the default Timing except for a 5 ms blocksRunningWindow. The state-call test here
    // makes its calls between bench runs, and this window is the only Timing field it changes.
    static PRT::Engine::Timing shortTiming()
    {
        PRT::Engine::Timing timing;
        timing.blocksRunningWindow = std::chrono::milliseconds(5);
        return timing;
    }

    // The one run in the body lets each test begin after the bench's first patcher has finished
    // start-up. Records from later runs then belong to the test alone.
    EngineSwapTest()
        : bench(std::make_unique<PRT::Engine>(shortTiming()), 2, EngineTestBench::kSampleRate, EngineTestBench::kBlock)
    {
        bench.run(); // past the first patcher's start-up
    }

    // The downcast holds because the constructor always gives the bench a PRT::Engine. setPatcher
    // and getPreset are reached through it.
    PRT::Engine& engine() { return static_cast<PRT::Engine&>(*bench.engine); }

    // A fresh fake patcher, owned by the caller until handed over.
    static std::unique_ptr<FakePatcher> makePatcher(std::size_t parameters = 2)
    {
        auto patcher = std::make_unique<FakePatcher>(parameters);
        // The two start-up clocks show up as the two Clock calls expected when a swapped-in
        // patcher starts.
        patcher->startupClocks = { 7, 8 };
        return patcher;
    }

    EngineTestBench bench;
};

TEST_F(EngineSwapTest, SwapWhileIdleDeliversStartupBracketAtTheSwapTime)
{
    RecordingInterface recorder;
    bench.engine->appendInterface(recorder);
    // The time is taken before the swap because the new patcher's start-up clocks and resends must
    // carry this time, not the time of the later run.
    const double swapTime = bench.engine->getCurrentTime();
    auto owned = makePatcher();
    FakePatcher* patcher = owned.get();

    // release() hands ownership to the engine. The raw pointer kept in patcher only reads the
    // fake's call log while the engine holds it.
    ASSERT_TRUE(engine().setPatcher(PRT::UniquePatcherPtr(owned.release())));
    EXPECT_EQ(&bench.engine->getPatcher(), patcher);
    ASSERT_EQ(patcher->callsOf(Kind::Prepare).size(), 1u); // prepared like the old one
    EXPECT_EQ(patcher->callsOf(Kind::Prepare)[0].value, EngineTestBench::kSampleRate);
    EXPECT_EQ(patcher->callsOf(Kind::Prepare)[0].frames, EngineTestBench::kBlock);
    // Clearing here makes the swap's Begin the first event the recorder sees in the following run.
    recorder.calls.clear();
    bench.run();

    // Begin, the patcher's own start-up (two clocks, two resends), End, then the block.
    std::vector<Kind> order;
    // Prepare and Initialize are set aside, so the comparison covers only the order of start-up
    // calls and the block.
    for (const auto& call : patcher->calls)
        if (call.kind != Kind::Prepare && call.kind != Kind::Initialize)
            order.push_back(call.kind);
    const std::vector<Kind> expected { Kind::Clock, Kind::Clock, Kind::ParameterResend, Kind::ParameterResend,
                                       Kind::Process };
    EXPECT_EQ(order, expected);
    for (const auto& call : patcher->calls) {
        if (call.kind == Kind::Clock || call.kind == Kind::ParameterResend) {
            EXPECT_DOUBLE_EQ(call.time, swapTime);
        }
    }
    // At least Begin and End must arrive. Begin must come first, but End is only required
    // somewhere later.
    ASSERT_GE(recorder.pushed.size(), 2u);
    EXPECT_EQ(RecordingInterface::kindName(recorder.pushed.front()), "Begin");
    bool sawEnd = false;
    for (const auto& event : recorder.pushed)
        sawEnd = sawEnd || RecordingInterface::kindName(event) == "End";
    EXPECT_TRUE(sawEnd);
    // recorder is a local of the test body while the bench's engine outlives it, so the recorder
    // is unhooked before it is destroyed.
    bench.engine->removeInterface(recorder);
}

TEST_F(EngineSwapTest, EmptyPatcherInstallsNullPatcherAndReportsFalse)
{
    // An empty pointer makes setPatcher report false and install a patcher with zero parameters in
    // its place.
    EXPECT_FALSE(engine().setPatcher(PRT::UniquePatcherPtr()));
    EXPECT_EQ(bench.engine->getNumParameters(), 0);
    bench.run(); // a null patcher processes without complaint
}

TEST_F(EngineSwapTest, UnpreparedOldPatcherLeavesNewOneUnpreparedWithoutDividingByZero)
{
    // This engine is separate from the bench, so no prepare call ever reached it.
    PRT::Engine fresh; // its null patcher was never prepared
    const double msPerSample = fresh.getMsPerSample();
    auto owned = makePatcher();
    FakePatcher* patcher = owned.get();
    // The swap still succeeds, but with no earlier preparation there are no rate and block size to
    // pass on, so Prepare must not be called.
    ASSERT_TRUE(fresh.setPatcher(PRT::UniquePatcherPtr(owned.release())));
    EXPECT_TRUE(patcher->callsOf(Kind::Prepare).empty());
    // msPerSample must be unchanged by the swap, so it is not recomputed from the unprepared
    // engine.
    EXPECT_EQ(fresh.getMsPerSample(), msPerSample);
}

TEST_F(EngineSwapTest, TargetedEventsBeforeSwapAreDroppedUntargetedOnesReachTheNewPatcher)
{
    // The clock is aimed at the bench's current patcher, while the parameter change below names no
    // target.
    bench.engine->scheduleClockEvent(bench.patcher->target(), 99, bench.engine->getCurrentTime() + 1.0);
    PRT::ParameterEvent change;
    change.index = 1;
    change.value = 0.75;
    change.time = bench.engine->getCurrentTime() + 1.0;
    bench.engine->scheduleEvent(change);

    auto owned = makePatcher();
    FakePatcher* patcher = owned.get();
    engine().setPatcher(PRT::UniquePatcherPtr(owned.release()));
    bench.run();

    // The new patcher's own start-up clocks are 7 and 8, so a clock with index 99 could only be
    // the one aimed at the old patcher.
    for (const auto& call : patcher->callsOf(Kind::Clock))
        EXPECT_NE(call.index, 99);
    const auto parameters = patcher->callsOf(Kind::Parameter);
    // Only the untargeted change survives the swap, and it is delivered exactly once.
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].value, 0.75);
}

TEST_F(EngineSwapTest, StateCallsWithoutBlocksRunWorkOnTheCallersThread)
{
    bench.patcher->parameters = { 0.25, 0.5 };
    // No bench run comes between these calls, so the preset must be gathered during getPreset
    // itself.
    const PRT::PresetPtr saved = engine().getPreset();
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->isDummyPreset());
    EXPECT_EQ(saved->getDouble("param1"), 0.5);

    auto restore = std::make_unique<PRT::PatcherState>();
    restore->setDouble("param0", 0.9);
    engine().setPreset(std::move(restore));
    EXPECT_EQ(bench.patcher->parameters[0], 0.9); // applied before returning
    // Exactly one SetPreset shows that the restore was not also queued for a later block.
    EXPECT_EQ(bench.patcher->callsOf(Kind::SetPreset).size(), 1u);
}

TEST(EngineStateCalls, StateCallFromTheAudioThreadBetweenBlocksDoesNotWaitForItself)
{
    PRT::Engine::Timing timing;
    // This test has no fixture, so it can choose this window. The test thread plays the audio
    // thread, and the state calls come between its blocks.
    timing.blocksRunningWindow = std::chrono::hours(1); // a wait for the next block would never end
    EngineTestBench bench(std::make_unique<PRT::Engine>(timing), 2, EngineTestBench::kSampleRate,
                          EngineTestBench::kBlock);
    bench.run();
    auto restore = std::make_unique<PRT::PatcherState>();
    restore->setDouble("param0", 0.4);
    // setPreset runs on the thread that just ran a block. It must apply at once rather than wait
    // for a next block that never comes.
    bench.engine->setPreset(std::move(restore));
    EXPECT_EQ(bench.patcher->parameters[0], 0.4);
    EXPECT_EQ(bench.engine->getPreset()->getDouble("param0"), 0.4);
}

TEST_F(EngineSwapTest, ScheduleCallbackHearsClockTimes)
{
    std::vector<double> heard;
    // heard is captured by reference, so the callback is reset to empty before the test ends.
    bench.engine->setScheduleCallback([&heard](PRT::MillisecondTime t) { heard.push_back(t); });
    bench.engine->scheduleClockEvent(bench.patcher->target(), 1, 12.5);
    bench.engine->scheduleClockEventWithValue(bench.patcher->target(), 2, 13.5, 4.0);
    // The callback fires as each clock is scheduled, with its time, for both the plain form and
    // the form with a value.
    EXPECT_EQ(heard, (std::vector<double> { 12.5, 13.5 }));
    bench.engine->setScheduleCallback({});
}

} // namespace
