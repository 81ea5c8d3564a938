// A preset's values are the last word a client hears. A parameter change that waits in the asynchronous
// interface's 15 ms throttle when a preset is applied is older than the preset: it must not reach the client after
// it, or the client ends on the old value while the patcher holds the preset's. This holds for a change the
// patcher made itself and for the echo of the client's own change, and for a preset restored between blocks (the
// client reads its values as soon as the restore returns, and hears nothing older after it) as for one scheduled
// into a block (a program change: the client hears the preset's values, and nothing older after them).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/Engine.h"
#include "runtime/ParameterInterfaceAsync.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingEventHandler;

constexpr PRT::ParameterIndex kParameter = 0;
constexpr double kPresetValue = 0.9;
constexpr double kPatchersOwnValue = 0.2;
constexpr double kClientsOwnValue = 0.3;
constexpr int kBlocksAfterThePreset = 3; // 30 ms: every throttle interval has passed

enum class Change { ByThePatcher,
                    ByTheClient };
enum class PresetPath { RestoredBetweenBlocks,
                        ScheduledIntoABlock };

struct StaleCase {
    const char* name;
    Change change;
    PresetPath path;
};

void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

// The bench's blocks last 10 ms: after the first block the next flush is due at 15 ms, so a change reported in
// the second block waits in the throttle until the third.
class StaleReportAfterPreset : public ::testing::TestWithParam<StaleCase> {
protected:
    StaleReportAfterPreset() : bench(std::make_unique<PRT::Engine>(), 4, 48000.0, 480)
    {
        handle = engine().createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, &handler);
        bench.patcher->onCall = [this](FakePatcher& patcher, const PatcherCall& call) {
            if (call.kind == PatcherCall::Kind::Process && changeInNextBlock) {
                changeInNextBlock = false;
                patcher.changeParameter(kParameter, kPatchersOwnValue);
            }
        };
        bench.run(); // start-up; the interface joins and flushes at once
        handle->drainEvents();
        handler.clear();
    }

    PRT::Engine& engine() { return static_cast<PRT::Engine&>(*bench.engine); }

    // Restored on the thread that runs the blocks, between two of them, as a host restoring state there does.
    void applyPreset(PresetPath path)
    {
        auto state = std::make_unique<PRT::PatcherState>();
        state->setDouble(bench.patcher->parameterIds[kParameter].c_str(), kPresetValue);
        if (path == PresetPath::RestoredBetweenBlocks)
            engine().setPreset(std::move(state));
        else
            handle->scheduleEvent(PRT::PresetEvent(0.0, PRT::PresetEventType::Set, PRT::PresetPtr(std::move(state))));
    }

    std::vector<double> heardValues() const
    {
        std::vector<double> values;
        for (const auto& event : handler.eventsOf<PRT::ParameterEvent>())
            if (event.index == kParameter)
                values.push_back(event.value);
        return values;
    }

    EngineTestBench bench;
    RecordingEventHandler handler;
    PRT::ParameterEventInterfaceUniquePtr handle;
    bool changeInNextBlock = false;
};

TEST_P(StaleReportAfterPreset, ClientEndsOnThePresetsValue)
{
    const StaleCase& c = GetParam();
    if (c.change == Change::ByThePatcher) {
        changeInNextBlock = true;
        bench.run();
        handle->drainEvents();
        ASSERT_TRUE(heardValues().empty()) << "the patcher's change should still wait in the throttle";
        applyPreset(c.path);
    } else if (c.path == PresetPath::ScheduledIntoABlock) {
        // The client's value and the preset are delivered in the same block, the value first.
        handle->setParameterValue(kParameter, kClientsOwnValue, 0.0);
        applyPreset(c.path);
        bench.run();
    } else {
        handle->setParameterValue(kParameter, kClientsOwnValue, 0.0);
        bench.run();
        applyPreset(c.path);
    }
    if (c.path == PresetPath::RestoredBetweenBlocks) {
        EXPECT_EQ(handle->getParameterValue(kParameter), kPresetValue) << "as soon as the restore returns";
    }
    for (int i = 0; i < kBlocksAfterThePreset; ++i)
        bench.run();
    handle->drainEvents();

    ASSERT_EQ(bench.patcher->parameters[kParameter], kPresetValue);
    const std::vector<double> heard = heardValues();
    // A restored preset's own reports are no news to a client that already reads its values, and nothing older may
    // follow the restore; a scheduled preset's value is heard, and nothing older after it.
    auto fromThePreset = heard.begin();
    if (c.path == PresetPath::ScheduledIntoABlock) {
        fromThePreset = std::find(heard.begin(), heard.end(), kPresetValue);
        ASSERT_NE(fromThePreset, heard.end()) << "the preset's value was never reported";
    }
    const std::vector<double> after(fromThePreset, heard.end());
    EXPECT_EQ(after, std::vector<double>(after.size(), kPresetValue)) << "heard in all: " << ::testing::PrintToString(heard);
    EXPECT_EQ(handle->getParameterValue(kParameter), kPresetValue);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleReportAfterPreset,
    ::testing::Values(StaleCase { "PatchersChangeThenRestoredPreset", Change::ByThePatcher, PresetPath::RestoredBetweenBlocks },
                      StaleCase { "PatchersChangeThenScheduledPreset", Change::ByThePatcher, PresetPath::ScheduledIntoABlock },
                      StaleCase { "ClientsChangeThenRestoredPreset", Change::ByTheClient, PresetPath::RestoredBetweenBlocks },
                      StaleCase { "ClientsChangeThenPresetInTheSameBlock", Change::ByTheClient, PresetPath::ScheduledIntoABlock }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
