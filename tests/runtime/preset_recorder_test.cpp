// The preset record that lets a save be taken on the audio thread: what a patcher writes into it comes out of
// `copyTo` exactly as if it had been written into a PatcherState, recording touches no heap, a record that runs
// out of room says so and fits once grown, and kinds it does not take are reported rather than lost. Also the
// completion of a preset against a shape, which lets a restore be applied without inserting anything.
#define VELMORA_DEFINE_ALLOCATION_COUNTER
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "runtime/PatcherState.h"
#include "runtime/PresetJson.h"
#include "runtime/PresetRecorder.h"

namespace {

using PRT::PatcherState;
using PRT::PatcherStateInterface;
using PRT::PresetRecorder;
using Writer = std::function<void(PatcherStateInterface&)>;

std::string direct(const Writer& write)
{
    PatcherState state;
    write(state);
    return PRT::patcherStateToJSONString(state);
}

std::string recorded(PresetRecorder& recorder, const Writer& write)
{
    write(recorder.begin());
    PatcherState state;
    recorder.copyTo(state);
    return PRT::patcherStateToJSONString(state);
}

struct WriterCase {
    const char* name;
    Writer write;
};

// Shaped like the presets of a generated patcher: parameter sub-states, a preset id, sub-states per subpatcher
// reached again and again through the same key, plus every kind a preset's JSON carries.
const WriterCase writerCases[] = {
    { "PatcherPreset",
      [](PatcherStateInterface& preset) {
          preset.setString("__presetid", "prt");
          for (const char* id : { "Dry", "SubMix", "Range" })
              preset.getSubState(id).setDouble("value", 0.25);
          for (const char* name : { "HPF", "LPF" })
              preset.getSubState("__sps").getSubState(name);
          preset.getSubState("__sps").getSubState("HPF").setDouble("q", 0.707);
      } },
    { "EveryScalarKind",
      [](PatcherStateInterface& preset) {
          preset.setFloat("f", 0.5f);
          preset.setDouble("d", -1.25);
          preset.setUInt32("u32", 7u);
          preset.setUInt64("u64", 1ull << 40);
          preset.setBool("b", true);
          preset.setString("s", "text with \"quotes\"");
          // Made once, outside any counted scope: the patcher owns its lists.
          static const PRT::list numbers = [] {
              PRT::list values;
              for (double x : { 1.0, 2.5, -3.0 })
                  values.push(x);
              return values;
          }();
          preset.setList("l", numbers);
      } },
    { "FirstWriteOfAKeyWins",
      [](PatcherStateInterface& preset) {
          preset.setDouble("x", 1.0);
          preset.setDouble("x", 2.0);
          preset.getSubState("n").setString("s", "first");
          preset.getSubState("n").setString("s", "second");
      } },
    { "Empty", [](PatcherStateInterface&) {} },
};

class PresetRecorderWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(PresetRecorderWriters, CopyGivesWhatADirectWriteGives)
{
    PresetRecorder recorder;
    EXPECT_EQ(recorded(recorder, GetParam().write), direct(GetParam().write));
    EXPECT_TRUE(recorder.complete());
    // A second record in the same storage starts empty.
    EXPECT_EQ(recorded(recorder, GetParam().write), direct(GetParam().write));
}

TEST_P(PresetRecorderWriters, RecordingTouchesNoHeap)
{
    GetParam().write(PresetRecorder().begin()); // the writer's own one-time set-up
    PresetRecorder recorder;
    PatcherStateInterface& root = recorder.begin();
    velmora::test::AllocationScope scope;
    GetParam().write(root);
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.deallocations(), 0u);
}

TEST_P(PresetRecorderWriters, ATooSmallRecordSaysSoAndFitsOnceGrown)
{
    PresetRecorder recorder(PresetRecorder::Capacity { 1, 1, 4, 1 });
    int grown = 0;
    for (;;) {
        GetParam().write(recorder.begin());
        if (recorder.complete())
            break;
        ASSERT_TRUE(recorder.wouldFitLarger());
        ASSERT_LT(grown++, 8);
        recorder.grow();
    }
    PatcherState state;
    recorder.copyTo(state);
    EXPECT_EQ(PRT::patcherStateToJSONString(state), direct(GetParam().write));
}

INSTANTIATE_TEST_SUITE_P(Cases, PresetRecorderWriters, ::testing::ValuesIn(writerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PresetRecorder, KindsItDoesNotTakeMakeTheRecordIncompleteForGood)
{
    PresetRecorder recorder;
    PatcherStateInterface& root = recorder.begin();
    root.setDouble("kept", 1.0);
    root.getSubStateAt("list", 0).setDouble("x", 1.0);
    EXPECT_FALSE(recorder.complete());
    EXPECT_FALSE(recorder.wouldFitLarger());
    recorder.begin();
    EXPECT_TRUE(recorder.complete());
}

// Raw buffers change hands as a PatcherState takes them; one never handed on is freed when the record starts again
// (the address sanitizer's leak check would report it otherwise).
TEST(PresetRecorder, RawBuffersPassToTheStateOrAreFreedWithTheNextRecord)
{
    PresetRecorder recorder;
    recorder.begin().setRawBuffer("handed", std::malloc(16));
    PatcherState state;
    recorder.copyTo(state);
    EXPECT_NE(state.find("handed"), nullptr);
    recorder.begin().setRawBuffer("dropped", std::malloc(16));
    recorder.begin();
}

TEST(PresetCompletion, ACompletedPresetIsReadWithoutInsertingAnything)
{
    PatcherState shape;
    shape.getSubState("Dry").setDouble("value", 0.5);
    shape.getSubState("Wave").setDouble("value", 0.0);
    shape.getSubState("__sps").getSubState("HPF");
    shape.getSubState("__sps").getSubState("LPF");
    shape.setString("__presetid", "prt");

    auto preset = PRT::patcherStateFromJSONString(R"({"Dry":{"value":0.25},"Wave":3,"__sps":{"HPF":null}})");
    PRT::addMissingSubStates(shape, *preset);
    const std::string completed = PRT::patcherStateToJSONString(*preset);
    EXPECT_EQ(completed, R"({"Dry":{"value":0.25},"Wave":null,"__sps":{"HPF":null,"LPF":null}})");

    // The reads a patcher makes when it applies the preset.
    velmora::test::AllocationScope scope;
    for (const char* key : { "Dry", "Wave" })
        preset->getSubState(key).isEmpty();
    for (const char* name : { "HPF", "LPF" })
        preset->getSubState("__sps").getSubState(name).isEmpty();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(PRT::patcherStateToJSONString(*preset), completed);
}

} // namespace
