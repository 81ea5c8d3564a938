// The nine parameters: table, conversions, setters feeding the signal chain, reports and preset-changed marks,
// and the refusal of NaN from every path.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/PatcherState.h"
#include "tests/support/PatcherHarness.h"

namespace {

using velmora::test::PatcherHarness;
using velmora::test::Velmora;

// Expected parameter information for one index. steps and enumValues are zero and empty for
// continuous parameters.
struct ParameterRow {
    PRT::ParameterIndex index;
    const char* name;
    double maximum;
    double initialValue;
    int steps;
    std::vector<std::string> enumValues;
};

// Every parameter has a minimum of 0. Wave has 2 steps with two labels, and InstrumentRange has 3
// steps with a maximum of 2 and three labels.
const ParameterRow kParameterTable[] = {
    { 0, "Dry", 1, 0.5, 0, {} },
    { 1, "SubMix", 1, 0.5, 0, {} },
    { 2, "Range", 1, 0.32, 0, {} },
    { 3, "Sub-1", 1, 0.5, 0, {} },
    { 4, "Sub-2", 1, 0, 0, {} },
    { 5, "Wave", 1, 0, 2, { "Half", "Full" } },
    { 6, "LowPassFilter", 1, 0, 0, {} },
    { 7, "HighPassFilter", 1, 0.1, 0, {} },
    { 8, "InstrumentRange", 2, 0, 3, { "Standard", "Low", "High" } },
};

TEST(PatcherParameters, TableNamesAndInformation)
{
    PatcherHarness h;
    EXPECT_EQ(h.patcher->getNumParameters(), 9);
    for (const ParameterRow& row : kParameterTable) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(h.patcher->getParameterName(row.index), row.name);
        // The name and the id are the same string for every parameter.
        EXPECT_STREQ(h.patcher->getParameterId(row.index), row.name);
        PRT::ParameterInfo info;
        h.patcher->getParameterInfo(row.index, &info);
        EXPECT_EQ(info.type, PRT::ParameterTypeNumber);
        EXPECT_EQ(info.ioType, PRT::IOTypeUndefined);
        EXPECT_EQ(info.minimum, 0.0);
        EXPECT_EQ(info.maximum, row.maximum);
        EXPECT_EQ(info.initialValue, row.initialValue);
        EXPECT_EQ(info.exponent, 1.0);
        EXPECT_EQ(info.steps, row.steps);
        EXPECT_FALSE(info.debug);
        EXPECT_TRUE(info.saveable && info.transmittable && info.initialized);
        EXPECT_TRUE(info.visible);
        EXPECT_STREQ(info.displayName, "");
        EXPECT_STREQ(info.unit, "");
        EXPECT_EQ(info.signalIndex, -1);
        if (row.enumValues.empty()) {
            EXPECT_EQ(info.enumValues, nullptr);
        } else {
            ASSERT_NE(info.enumValues, nullptr);
            // Each enum label is compared in order against the info's array.
            for (std::size_t i = 0; i < row.enumValues.size(); ++i)
                EXPECT_EQ(info.enumValues[i], row.enumValues[i]);
        }
    }
}

// For indices outside 0 to 8, including negatives: the name is 'bogus', the value reads 0,
// constrain and to-normalised pass the input through, from-normalised gives 1.0 for 7.5, and the
// info is invisible with a maximum of 1.
TEST(PatcherParameters, IndicesNoOneOwnsAreBogus)
{
    PatcherHarness h;
    for (PRT::ParameterIndex index : { PRT::ParameterIndex { 9 }, PRT::ParameterIndex { 42 }, PRT::ParameterIndex { -1 } }) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(h.patcher->getParameterName(index), "bogus");
        EXPECT_STREQ(h.patcher->getParameterId(index), "bogus");
        EXPECT_EQ(h.patcher->getParameterValue(index), 0.0);
        EXPECT_EQ(h.patcher->constrainParameterValue(index, 7.5), 7.5);
        EXPECT_EQ(h.patcher->convertToNormalizedParameterValue(index, 7.5), 7.5);
        EXPECT_EQ(h.patcher->convertFromNormalizedParameterValue(index, 7.5), 1.0);
        PRT::ParameterInfo info;
        h.patcher->getParameterInfo(index, &info);
        EXPECT_FALSE(info.visible);
        EXPECT_EQ(info.maximum, 1.0);
        h.patcher->setParameterValue(index, 0.3, 0.0); // does nothing
    }
}

struct ConversionRow {
    PRT::ParameterIndex index;
    double x;
    double constrained;
    double normalized; // convertToNormalizedParameterValue(x)
    double fromNormalized; // convertFromNormalizedParameterValue(x)
};

// Rounding is half away from zero; InstrumentRange normalises to 0, 0.5, 1 and back to 0, 1, 2.
const ConversionRow kConversions[] = {
    { 0, 0.25, 0.25, 0.25, 0.25 },
    { 0, 1.7, 1.0, 1.0, 1.0 },
    { 0, -3.0, 0.0, 0.0, 0.0 },
    { 2, 1.3, 1.0, 1.0, 1.0 },
    { 7, 0.1, 0.1, 0.1, 0.1 },
    { 5, 0.49, 0.0, 0.0, 0.0 },
    { 5, 0.5, 1.0, 1.0, 1.0 },
    { 5, 3.0, 1.0, 1.0, 1.0 },
    { 8, 2.0, 2.0, 1.0, 2.0 },
    { 8, 1.2, 1.0, 0.5, 2.0 },
    { 8, 1.4, 1.0, 0.5, 2.0 },
    { 8, 0.74, 1.0, 0.5, 1.0 },
    { 8, 0.76, 1.0, 0.5, 2.0 },
    { 8, 0.25, 0.0, 0.0, 1.0 },
    { 8, 0.2, 0.0, 0.0, 0.0 },
    { 8, 2.5, 2.0, 1.0, 2.0 },
    { 8, -1.0, 0.0, 0.0, 0.0 },
};

TEST(PatcherParameters, ConversionTable)
{
    PatcherHarness h;
    for (const ConversionRow& row : kConversions) {
        SCOPED_TRACE(testing::Message() << "index " << row.index << " x " << row.x);
        EXPECT_EQ(h.patcher->constrainParameterValue(row.index, row.x), row.constrained);
        EXPECT_EQ(h.patcher->convertToNormalizedParameterValue(row.index, row.x), row.normalized);
        EXPECT_EQ(h.patcher->convertFromNormalizedParameterValue(row.index, row.x), row.fromNormalized);
    }
}

// Which chain fields a parameter feeds, read back after a block.
double signalFieldOf(const PRT::dsp::TopSignalChain& chain, PRT::ParameterIndex index)
{
    // Wave is read from oscillatorA only; the setter test checks oscillatorB separately. Any index
    // outside the table returns NaN, which never compares equal.
    switch (index) {
    case Velmora::Dry:
        return chain.settings.dryGain;
    case Velmora::SubMix:
        return chain.settings.subMixGain;
    case Velmora::Range:
        return chain.settings.rangeControl;
    case Velmora::Sub1:
        return chain.settings.sub1Gain;
    case Velmora::Sub2:
        return chain.settings.sub2Gain;
    case Velmora::Wave:
        return chain.settings.oscillatorA.pulseWidth;
    case Velmora::LowPassFilter:
        return chain.settings.lowPassControl;
    case Velmora::HighPassFilter:
        return chain.settings.highPassControl;
    case Velmora::InstrumentRange:
        return chain.settings.trackingCutoffMultiplier;
    default:
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// stored is the parameter value after the setter, and signal is the chain field it feeds.
struct SetterRow {
    PRT::ParameterIndex index;
    double value;
    double stored;
    double signal;
};

// Wave stored as 0 gives a pulse width of 0.75, and 1 gives 0.5. InstrumentRange stored as 0, 1
// and 2 gives multipliers of 1.0, 0.5 and 1.5; for example, 1.6 rounds to 2 and feeds 1.5.
const SetterRow kSetters[] = {
    { Velmora::Dry, 1.7, 1.0, 1.0 },
    { Velmora::Dry, -3.0, 0.0, 0.0 },
    { Velmora::SubMix, 0.3, 0.3, 0.3 },
    { Velmora::Range, 0.7, 0.7, 0.7 },
    { Velmora::Sub1, 0.2, 0.2, 0.2 },
    { Velmora::Sub2, 0.9, 0.9, 0.9 },
    { Velmora::Wave, 0.49, 0.0, 0.75 },
    { Velmora::Wave, 0.5, 1.0, 0.5 },
    { Velmora::LowPassFilter, 0.4, 0.4, 0.4 },
    { Velmora::HighPassFilter, 2.0, 1.0, 1.0 },
    { Velmora::InstrumentRange, 1.4, 1.0, 0.5 },
    { Velmora::InstrumentRange, 1.6, 2.0, 1.5 },
    { Velmora::InstrumentRange, 0.2, 0.0, 1.0 },
};

TEST(PatcherParameters, SettersStoreReportAndFeedTheChain)
{
    for (const SetterRow& row : kSetters) {
        SCOPED_TRACE(testing::Message() << "index " << row.index << " value " << row.value);
        // A fresh harness per row, so each report count starts from zero.
        PatcherHarness h;
        h.startUp();
        h.setParameter(row.index, row.value);
        EXPECT_EQ(h.patcher->getParameterValue(row.index), row.stored);
        EXPECT_EQ(signalFieldOf(h.chain(), row.index), row.signal);
        if (row.index == Velmora::Wave) {
            EXPECT_EQ(h.chain().settings.oscillatorB.pulseWidth, row.signal);
        }
        if (row.index == Velmora::InstrumentRange) {
            EXPECT_EQ(h.chain().settings.instrumentFilterMultiplier, row.signal);
        }
        const auto reports = h.reportsFor(row.index);
        // There is exactly one report, and it carries the constrained value rather than the raw
        // input, so Dry 1.7 reports 1.0.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].value, row.stored);
    }
}

TEST(PatcherParameters, RepeatedValueIsReportedButMarksThePresetOnce)
{
    PatcherHarness h;
    h.startUp();
    h.setParameter(Velmora::Dry, 0.9);
    EXPECT_EQ(h.touchedCount(), 1u);
    h.setParameter(Velmora::Dry, 0.9);
    EXPECT_EQ(h.touchedCount(), 1u);
    // Both calls are reported even though the second one changes nothing, and lastChangeValue
    // keeps 0.9.
    EXPECT_EQ(h.reportsFor(Velmora::Dry).size(), 2u);
    EXPECT_EQ(h.patcher->lastChangeValue(Velmora::Dry), 0.9);
}

TEST(PatcherParameters, NormalizedEventsConvertFirst)
{
    PatcherHarness h;
    h.startUp();
    // A normalised 0.76 scales to 1.52 and rounds to 2, which feeds 1.5 to the instrument
    // multiplier, the same result as setting 2 directly.
    h.patcher->processNormalizedParameterEvent(Velmora::InstrumentRange, 0.76, 0.0);
    EXPECT_EQ(h.patcher->getParameterValue(Velmora::InstrumentRange), 2.0);
    EXPECT_EQ(h.chain().settings.instrumentFilterMultiplier, 1.5);
}

TEST(PatcherParameters, RangeNumberBoxFormatTruncatesTheMultiplier)
{
    PatcherHarness h;
    h.startUp();
    // After this format message, InstrumentRange 1 (from 1.4) gives 0 in both multipliers and 2
    // gives 1.0, where kSetters expects 0.5 and 1.5 without the message. That fits cutting the
    // multiplier down to a whole number.
    h.patcher->processNumberMessage(PRT::tagOf("format"), PRT::tagOf("number_obj-60"), 0.0, 0.0);
    h.setParameter(Velmora::InstrumentRange, 1.4);
    EXPECT_EQ(h.chain().settings.trackingCutoffMultiplier, 0.0);
    EXPECT_EQ(h.chain().settings.instrumentFilterMultiplier, 0.0);
    h.setParameter(Velmora::InstrumentRange, 2.0);
    EXPECT_EQ(h.chain().settings.trackingCutoffMultiplier, 1.0);
}

// A NaN, from whichever path, leaves the stored value, the signal side and the reports alone.
enum class NanPath { ParameterEvent,
                     NormalizedEvent,
                     Preset };

// Covers every path and parameter pair, 27 cases, each in its own started harness.
TEST(PatcherParameters, NanNeverReachesTheSignalFields)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (NanPath path : { NanPath::ParameterEvent, NanPath::NormalizedEvent, NanPath::Preset }) {
        for (const ParameterRow& row : kParameterTable) {
            SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path) << " " << row.name);
            PatcherHarness h;
            h.startUp();
            const double before = h.patcher->getParameterValue(row.index);
            const double fieldBefore = signalFieldOf(h.chain(), row.index);
            switch (path) {
            case NanPath::ParameterEvent:
                h.setParameter(row.index, nan);
                break;
            case NanPath::NormalizedEvent:
                // The normalised event goes straight to the patcher, then one block runs before
                // the checks.
                h.patcher->processNormalizedParameterEvent(row.index, nan, h.engine.getCurrentTime());
                h.processBlock();
                break;
            case NanPath::Preset: {
                auto preset = std::make_unique<PRT::PatcherState>();
                // The preset holds only this parameter's sub-state, with NaN under "value", and
                // the engine takes ownership of it.
                preset->getSubState(row.name).setDouble("value", nan);
                h.engine.setPreset(std::move(preset));
                h.processBlock();
                break;
            }
            }
            EXPECT_EQ(h.patcher->getParameterValue(row.index), before);
            EXPECT_EQ(signalFieldOf(h.chain(), row.index), fieldBefore);
            // A refused value produces no report, and out1 must stay finite.
            EXPECT_TRUE(h.reportsFor(row.index).empty());
            for (double sample : h.out1)
                EXPECT_TRUE(std::isfinite(sample));
        }
    }
}

} // namespace
