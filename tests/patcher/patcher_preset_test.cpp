// Preset state: what the patcher writes, a round trip through preset JSON into a fresh patcher, and partial or
// malformed presets, applied through the engine.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/PatcherState.h"
#include "runtime/PresetJson.h"
#include "tests/support/PatcherHarness.h"

namespace {

using velmora::test::PatcherHarness;
using velmora::test::Velmora;

// Parameter ids in index order, used to name preset sub-states and to label failures.
const char* const kIds[] = { "Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter",
                             "InstrumentRange" };

TEST(PatcherPreset, FreshPatcherWritesItsInitialValues)
{
    PatcherHarness h;
    h.startUp();
    PRT::PresetPtr preset = h.engine.getPreset();
    EXPECT_STREQ(preset->getString("__presetid"), "prt");
    // The same initial values as the parameter table, in index order.
    const double expected[] = { 0.5, 0.5, 0.32, 0.5, 0.0, 0.0, 0.0, 0.1, 0.0 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(preset->getSubState(kIds[i]).getDouble("value"), expected[i]) << kIds[i];
    // __sps must hold an empty sub-state for each of the four subpatcher names below.
    auto& subpatchers = preset->getExistingSubState("__sps");
    for (const char* name : { "instrument_tracking_filter", "tracking_filters", "HPF", "LPF" }) {
        ASSERT_TRUE(subpatchers.containsValue(name)) << name;
        EXPECT_TRUE(subpatchers.getSubState(name).isEmpty()) << name;
    }
    // Keys come out in byte order, so upper-case names come before underscore-prefixed and
    // lower-case ones, and Sub-1 comes before SubMix. Zero prints as 0.0, and the empty subpatcher
    // states print as null.
    EXPECT_EQ(PRT::patcherStateToJSONString(*preset),
              "{\"Dry\":{\"value\":0.5},\"HighPassFilter\":{\"value\":0.1},\"InstrumentRange\":{\"value\":0.0},"
              "\"LowPassFilter\":{\"value\":0.0},\"Range\":{\"value\":0.32},\"Sub-1\":{\"value\":0.5},"
              "\"Sub-2\":{\"value\":0.0},\"SubMix\":{\"value\":0.5},\"Wave\":{\"value\":0.0},\"__presetid\":\"prt\","
              "\"__sps\":{\"HPF\":null,\"LPF\":null,\"instrument_tracking_filter\":null,\"tracking_filters\":null}}");
}

TEST(PatcherPreset, RoundTripThroughJsonIntoAFreshPatcher)
{
    // Wave 1.0 should feed a pulse width of 0.5, and InstrumentRange 2.0 a tracking multiplier of
    // 1.5, in the target after the round trip.
    const double values[] = { 0.8, 0.25, 0.6, 0.1, 0.9, 1.0, 0.3, 0.7, 2.0 };
    PatcherHarness source;
    source.startUp();
    for (PRT::ParameterIndex i = 0; i < 9; ++i)
        source.setParameter(i, values[i]);
    const std::string json = PRT::patcherStateToJSONString(*source.engine.getPreset());

    PatcherHarness target;
    target.startUp();
    // target is a separate, freshly started harness, so its values can only come from the JSON.
    target.engine.setPreset(PRT::patcherStateFromJSONString(json));
    for (PRT::ParameterIndex i = 0; i < 9; ++i)
        EXPECT_EQ(target.patcher->getParameterValue(i), values[i]) << kIds[i];
    EXPECT_EQ(target.chain().settings.oscillatorA.pulseWidth, 0.5);
    EXPECT_EQ(target.chain().settings.trackingCutoffMultiplier, 1.5);
    EXPECT_EQ(target.chain().settings.dryGain, 0.8);
    // Every value was applied and reported inside the preset brackets.
    EXPECT_EQ(target.handler.eventsOf<PRT::ParameterEvent>().size(), 9u);
    // The target's own preset serialises to exactly the same string as the source's.
    EXPECT_EQ(PRT::patcherStateToJSONString(*target.engine.getPreset()), json);
}

TEST(PatcherPreset, ApplyingItsOwnPresetChangesNothing)
{
    PatcherHarness h;
    h.startUp();
    h.setParameter(Velmora::Range, 0.45);
    const std::string json = PRT::patcherStateToJSONString(*h.engine.getPreset());
    h.handler.clear();
    h.engine.setPreset(PRT::patcherStateFromJSONString(json));
    h.processBlock();
    for (PRT::ParameterIndex i = 0; i < 9; ++i)
        EXPECT_EQ(h.patcher->lastChangeValue(i), h.patcher->getParameterValue(i));
    // Re-applying identical values leaves touchedCount at 0 and every lastChangeValue equal to the
    // stored value.
    EXPECT_EQ(h.touchedCount(), 0u);
    EXPECT_EQ(PRT::patcherStateToJSONString(*h.engine.getPreset()), json);
}

struct PartialRow {
    const char* json;
    PRT::ParameterIndex index; // the parameter the preset names
    double expected; // its value afterwards
};

// Absent parameters keep their values; an empty nested state, or one without a number under "value", is skipped.
const PartialRow kPartialPresets[] = {
    { R"({"Dry":{"value":2}})", Velmora::Dry, 1.0 },
    { R"({"Dry":{"value":-0.5}})", Velmora::Dry, 0.0 },
    { R"({"Wave":{}})", Velmora::Wave, 0.0 },
    { R"({"Wave":null})", Velmora::Wave, 0.0 },
    { R"({"Wave":{"value":0.7}})", Velmora::Wave, 1.0 },
    { R"({"InstrumentRange":{"value":1.6}})", Velmora::InstrumentRange, 2.0 },
    { R"({"Range":{"value":"loud"}})", Velmora::Range, 0.32 },
    { R"({"Range":{"other":1}})", Velmora::Range, 0.32 },
    { R"({"Range":{"value":[0.1,0.2]}})", Velmora::Range, 0.32 },
    { R"({"Range":0.9})", Velmora::Range, 0.32 },
    { R"({"__sps":{"LPF":{"value":1}}})", Velmora::Dry, 0.5 },
    { "{}", Velmora::Dry, 0.5 },
};

// Each JSON goes to a fresh started harness. Numbers out of range are constrained (Dry 2 becomes
// 1, Wave 0.7 becomes 1, InstrumentRange 1.6 becomes 2), while strings, arrays, bare numbers and
// other keys leave the initial value. A value inside __sps changes no parameter.
TEST(PatcherPreset, PartialAndMalformedPresets)
{
    const double initial[] = { 0.5, 0.5, 0.32, 0.5, 0.0, 0.0, 0.0, 0.1, 0.0 };
    for (const PartialRow& row : kPartialPresets) {
        SCOPED_TRACE(row.json);
        PatcherHarness h;
        h.startUp();
        ASSERT_NO_THROW(h.engine.setPreset(PRT::patcherStateFromJSONString(row.json)));
        for (PRT::ParameterIndex i = 0; i < 9; ++i)
            EXPECT_EQ(h.patcher->getParameterValue(i), i == row.index ? row.expected : initial[i]) << kIds[i];
    }
}

TEST(PatcherPreset, InstrumentRangeFromAPresetFeedsTheMultipliers)
{
    PatcherHarness h;
    h.startUp();
    // A preset value of 1.6 rounds to 2 and feeds 1.5 to both multipliers, as the setter path
    // does.
    h.engine.setPreset(PRT::patcherStateFromJSONString(R"({"InstrumentRange":{"value":1.6}})"));
    EXPECT_EQ(h.chain().settings.trackingCutoffMultiplier, 1.5);
    EXPECT_EQ(h.chain().settings.instrumentFilterMultiplier, 1.5);
}

TEST(PatcherPreset, ScheduledPresetAppliesOnTheAudioThreadWithoutThrowing)
{
    PatcherHarness h;
    h.startUp();
    std::shared_ptr<PRT::PatcherState> preset = PRT::patcherStateFromJSONString(R"({"Dry":{"value":"x"},"Sub-1":{"value":0.2}})");
    // The preset is scheduled as a Set event at the current time and applied during the next
    // block. The non-numeric Dry is skipped, while Sub-1 still takes 0.2.
    h.schedule(PRT::PresetEvent(h.engine.getCurrentTime(), PRT::PresetEventType::Set, preset));
    ASSERT_NO_THROW(h.processBlock());
    EXPECT_EQ(h.patcher->getParameterValue(Velmora::Dry), 0.5);
    EXPECT_EQ(h.patcher->getParameterValue(Velmora::Sub1), 0.2);
}

} // namespace
