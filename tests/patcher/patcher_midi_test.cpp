// MIDI control mapping: controller 0 on any channel drives SubMix, Sub-2, Sub-1 and Range, through the engine's
// MIDI input.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PatcherHarness.h"

namespace {

using velmora::test::PatcherHarness;
using velmora::test::Velmora;

// Scale applied to a controller's value byte: value v sets each mapped parameter to v * kScale, so
// 64 gives 64 * kScale. The full-scale test checks that 127 * kScale stays below 1.0.
constexpr double kScale = 0.007874015748;
// The four parameters that controller 0 drives, in the order MappingsAreReportedInOrder expects
// their reports.
constexpr PRT::ParameterIndex kMapped[] = { Velmora::SubMix, Velmora::Sub2, Velmora::Sub1, Velmora::Range };
// The other five parameters, which no MIDI message in these tests may change or report.
constexpr PRT::ParameterIndex kUnmapped[] = { Velmora::Dry, Velmora::Wave, Velmora::LowPassFilter,
                                              Velmora::HighPassFilter, Velmora::InstrumentRange };

// Builds a one-event list at time 0 on port 0. length can be set below 3 to describe a short
// message while data still holds three bytes.
PRT::MidiEventList midiOf(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint64_t length = 3)
{
    PRT::MidiEvent event;
    event.time = 0.0;
    event.port = 0;
    event.length = length;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    return { event };
}

struct MidiRow {
    const char* what;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint64_t length;
    bool maps;
};

// Only the control-change rows (status 0xB0 to 0xBF) with controller 0 and a length of 3 map. The
// rows of length 2, 1 and 0 use the same bytes as a mapping row and must still be ignored.
const MidiRow kMessages[] = {
    { "controller 0 on channel 5, value 64", 0xB4, 0, 64, 3, true },
    { "controller 0 on channel 1, value 127", 0xB0, 0, 127, 3, true },
    { "controller 0 on channel 16, value 0", 0xBF, 0, 0, 3, true },
    { "controller 0 on channel 3, value 1", 0xB2, 0, 1, 3, true },
    { "controller 1", 0xB4, 1, 64, 3, false },
    { "controller 7", 0xB0, 7, 100, 3, false },
    { "note-on with data 0, 100", 0x90, 0, 100, 3, false },
    { "program change", 0xC0, 0, 0, 2, false },
    { "control change of two bytes", 0xB4, 0, 64, 2, false },
    { "control change of one byte", 0xB4, 0, 64, 1, false },
    { "control change of no bytes", 0xB4, 0, 64, 0, false },
};

TEST(PatcherMidi, ControlChangeTable)
{
    for (const MidiRow& row : kMessages) {
        SCOPED_TRACE(row.what);
        // Each row gets a fresh harness, so no earlier row leaves values or reports behind.
        PatcherHarness h;
        h.startUp();
        std::vector<double> before;
        for (PRT::ParameterIndex i = 0; i < 9; ++i)
            before.push_back(h.patcher->getParameterValue(i));

        const PRT::MidiEventList midi = midiOf(row.status, row.data1, row.data2, row.length);
        h.processBlock(PatcherHarness::kBlockSize, &midi);

        // For a value byte of 0, expected is 0.0, and the row still has to produce exactly one
        // report per mapped parameter.
        const double expected = row.data2 * kScale;
        for (PRT::ParameterIndex index : kMapped) {
            const auto reports = h.reportsFor(index);
            if (row.maps) {
                EXPECT_EQ(h.patcher->getParameterValue(index), expected) << index;
                ASSERT_EQ(reports.size(), 1u) << index;
                EXPECT_EQ(reports[0].value, expected);
            } else {
                EXPECT_EQ(h.patcher->getParameterValue(index), before[index]) << index;
                EXPECT_TRUE(reports.empty()) << index;
            }
        }
        for (PRT::ParameterIndex index : kUnmapped) {
            EXPECT_EQ(h.patcher->getParameterValue(index), before[index]) << index;
            EXPECT_TRUE(h.reportsFor(index).empty()) << index;
        }
        if (row.maps) {
            EXPECT_EQ(h.chain().settings.subMixGain, expected);
            EXPECT_EQ(h.chain().settings.sub2Gain, expected);
            EXPECT_EQ(h.chain().settings.sub1Gain, expected);
            EXPECT_EQ(h.chain().settings.rangeControl, expected);
            // Each of the four mappings keeps the raw byte as lastValue and the scaled value as
            // normalizedValue.
            for (std::size_t m = 0; m < 4; ++m) {
                EXPECT_EQ(h.patcher->controlMapping(m).lastValue, row.data2);
                EXPECT_EQ(h.patcher->controlMapping(m).normalizedValue, expected);
            }
        }
    }
}

TEST(PatcherMidi, FullScaleStaysJustBelowOne)
{
    PatcherHarness h;
    h.startUp();
    const PRT::MidiEventList midi = midiOf(0xB9, 0, 127);
    h.processBlock(PatcherHarness::kBlockSize, &midi);
    EXPECT_EQ(h.patcher->getParameterValue(Velmora::SubMix), 127 * kScale);
    EXPECT_LT(h.patcher->getParameterValue(Velmora::SubMix), 1.0);
}

TEST(PatcherMidi, MappingsAreReportedInOrder)
{
    PatcherHarness h;
    h.startUp();
    const PRT::MidiEventList midi = midiOf(0xB4, 0, 64);
    h.processBlock(PatcherHarness::kBlockSize, &midi);
    const auto reports = h.handler.eventsOf<PRT::ParameterEvent>();
    ASSERT_EQ(reports.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(reports[i].index, kMapped[i]);
}

// Sending the same message in two blocks gives two reports per mapped parameter, while
// touchedCount stays at 1 after the second block because no value changed.
TEST(PatcherMidi, IdenticalControlChangesReportTwiceButMarkThePresetOnce)
{
    PatcherHarness h;
    h.startUp();
    const PRT::MidiEventList midi = midiOf(0xB4, 0, 64);
    h.processBlock(PatcherHarness::kBlockSize, &midi);
    EXPECT_EQ(h.touchedCount(), 1u);
    h.processBlock(PatcherHarness::kBlockSize, &midi);
    EXPECT_EQ(h.touchedCount(), 1u);
    for (PRT::ParameterIndex index : kMapped)
        EXPECT_EQ(h.reportsFor(index).size(), 2u) << index;
}

TEST(PatcherMidi, ShortMessageIsNotReadPastItsEnd)
{
    // Called directly with a two-byte array: a third byte would be read past the end (AddressSanitizer).
    PatcherHarness h;
    h.startUp();
    const std::vector<std::uint8_t> bytes { 0xB4, 0x00 };
    const double before = h.patcher->getParameterValue(Velmora::SubMix);
    h.patcher->processMidiEvent(12.5, 0, bytes.data(), bytes.size());
    EXPECT_EQ(h.patcher->getParameterValue(Velmora::SubMix), before);
    // Even when the message is ignored, its time of 12.5 becomes the patcher's time.
    EXPECT_EQ(h.patcher->getPatcherTime(), 12.5);
    // A null pointer with zero length is accepted and still moves the patcher's time on.
    h.patcher->processMidiEvent(13.0, 0, nullptr, 0);
    EXPECT_EQ(h.patcher->getPatcherTime(), 13.0);
}

} // namespace
