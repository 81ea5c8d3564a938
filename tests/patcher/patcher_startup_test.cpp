// Start-up inside the engine (loadmess clocks, then the nine parameter resends, all in the first block), the
// message and clock handlers, and the names for message tags.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PatcherHarness.h"
#include "tests/support/StartedChain.h"

namespace {

using velmora::test::PatcherHarness;
using velmora::test::Velmora;

// Each row names one chain setting, reads it from the chain through a captureless lambda, and
// holds the value expected before the first block and the value expected right after it, so one
// loop can check every field and print the name on a mismatch.
struct FieldRow {
    const char* name;
    double (*read)(const PRT::dsp::TopSignalChain&);
    double beforeStartUp;
    double afterStartUp;
};

// Most settings start at 0 and get their start-up value in the first block. A few have non-zero
// defaults that start-up changes, such as onePoleCutoff going from 1000 to 10 and sub2Gain going
// from 1 to 0. meterIntervalMs (100) and lowPassControl (0) read the same before and after.
const FieldRow kChainFields[] = {
    { "envelopeGainA", [](const auto& c) { return c.settings.envelope.gainA; }, 0.0, 5.0 },
    { "envelopeGainB", [](const auto& c) { return c.settings.envelope.gainB; }, 0.0, 5.0 },
    { "envelopeClip", [](const auto& c) { return c.settings.envelope.clip; }, 0.0, 0.5 },
    { "ratioA", [](const auto& c) { return c.settings.tracker.ratioA; }, 0.0, 0.25 },
    { "ratioB", [](const auto& c) { return c.settings.tracker.ratioB; }, 0.0, 0.5 },
    { "instrumentFilterBaseCutoff", [](const auto& c) { return c.settings.instrumentFilterBaseCutoff; }, 0.0, 80.0 },
    { "onePoleCutoff", [](const auto& c) { return c.settings.tracker.onePoleCutoff; }, 1000.0, 10.0 },
    { "meterIntervalMs", [](const auto& c) { return c.settings.meter.intervalMs; }, 100.0, 100.0 },
    { "dryGain", [](const auto& c) { return c.settings.dryGain; }, 0.0, 0.5 },
    { "subMixGain", [](const auto& c) { return c.settings.subMixGain; }, 0.0, 0.5 },
    { "rangeControl", [](const auto& c) { return c.settings.rangeControl; }, 0.0, 0.32 },
    { "sub1Gain", [](const auto& c) { return c.settings.sub1Gain; }, 0.0, 0.5 },
    { "sub2Gain", [](const auto& c) { return c.settings.sub2Gain; }, 1.0, 0.0 },
    { "pulseWidthA", [](const auto& c) { return c.settings.oscillatorA.pulseWidth; }, 0.5, 0.75 },
    { "pulseWidthB", [](const auto& c) { return c.settings.oscillatorB.pulseWidth; }, 0.5, 0.75 },
    { "lowPassControl", [](const auto& c) { return c.settings.lowPassControl; }, 0.0, 0.0 },
    { "highPassControl", [](const auto& c) { return c.settings.highPassControl; }, 0.0, 0.1 },
    { "trackingCutoffMultiplier", [](const auto& c) { return c.settings.trackingCutoffMultiplier; }, 0.0, 1.0 },
    { "instrumentFilterMultiplier", [](const auto& c) { return c.settings.instrumentFilterMultiplier; }, 0.0, 1.0 },
};

// The whole start-up has to finish inside a single processBlock call: the fresh harness still
// shows every default, and after one block every row has its start-up value.
TEST(PatcherStartup, ChainFieldsBeforeAndAfterTheFirstBlock)
{
    PatcherHarness h;
    for (const FieldRow& row : kChainFields)
        EXPECT_EQ(row.read(h.chain()), row.beforeStartUp) << row.name << " before start-up";
    h.processBlock();
    for (const FieldRow& row : kChainFields)
        EXPECT_EQ(row.read(h.chain()), row.afterStartUp) << row.name << " after start-up";
}

using Mode = PRT::dsp::BiquadMode;

// Each row points at one biquad section inside a subpatcher's dsp, reached from the top patcher,
// with the mode it is built with and the Q that start-up gives it.
struct SectionRow {
    const char* name;
    const PRT::dsp::BiquadSection& (*section)(Velmora&);
    Mode mode;
    double q;
};

// The high-pass sections take 0.7071. The low-pass sections come in pairs (first/second, A/B, C/D,
// E/F), and each pair takes 0.541196 for its first member and 1.306563 for its second.
const SectionRow kSections[] = {
    { "instrument_tracking_filter", [](Velmora& p) -> const auto& { return p.instrumentTrackingFilter().dsp().highPass;
}
,
    Mode::HighPass, 0.7071
}
,
    { "HPF", [](Velmora& p) -> const auto& { return p.highPassFilter().dsp().highPass;
}
, Mode::HighPass, 0.7071
}
,
    { "LPF first", [](Velmora& p) -> const auto& { return p.lowPassFilter().dsp().first;
}
, Mode::LowPass, 0.541196
}
,
    { "LPF second", [](Velmora& p) -> const auto& { return p.lowPassFilter().dsp().second;
}
, Mode::LowPass, 1.306563
}
,
    { "tracking A", [](Velmora& p) -> const auto& { return p.trackingFilters().dsp().a;
}
, Mode::LowPass, 0.541196
}
,
    { "tracking B", [](Velmora& p) -> const auto& { return p.trackingFilters().dsp().b;
}
, Mode::LowPass, 1.306563
}
,
    { "tracking C", [](Velmora& p) -> const auto& { return p.trackingFilters().dsp().c;
}
, Mode::LowPass, 0.541196
}
,
    { "tracking D", [](Velmora& p) -> const auto& { return p.trackingFilters().dsp().d;
}
, Mode::LowPass, 1.306563
}
,
    { "tracking E", [](Velmora& p) -> const auto& { return p.trackingFilters().dsp().e;
}
, Mode::LowPass, 0.541196
}
,
    { "tracking F", [](Velmora& p) -> const auto& { return p.trackingFilters().dsp().f;
}
, Mode::LowPass, 1.306563
}
,
}
;

// Construction already sets each section's mode, and start-up leaves it alone. Q is 1.0 until the
// first block and the row's value after it. Gain is 1.0 both times, so start-up sends Qs only.
TEST(PatcherStartup, SubpatcherSectionsTakeTheirQsAndGains)
{
    PatcherHarness h;
    for (const SectionRow& row : kSections) {
        const auto& section = row.section(*h.patcher);
        EXPECT_EQ(section.settings.mode, row.mode) << row.name;
        EXPECT_EQ(section.settings.q, 1.0) << row.name << " before start-up";
        EXPECT_EQ(section.settings.gain, 1.0) << row.name << " before start-up";
    }
    h.processBlock();
    for (const SectionRow& row : kSections) {
        const auto& section = row.section(*h.patcher);
        EXPECT_EQ(section.settings.q, row.q) << row.name;
        EXPECT_EQ(section.settings.gain, 1.0) << row.name;
        EXPECT_EQ(section.settings.mode, row.mode) << row.name;
    }
}

// During start-up the handler's log has to open with a Begin StartupEvent and close with an End
// one. Between them come exactly nine parameter reports, one for each index 0 to 8 in order, each
// carrying that parameter's initialValue.
TEST(PatcherStartup, EveryParameterIsReportedOnceInsideTheStartUpBrackets)
{
    PatcherHarness h;
    h.processBlock();
    const auto& events = h.handler.events;
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(events.front().holds<PRT::StartupEvent>());
    EXPECT_EQ(events.front().get<PRT::StartupEvent>().type, PRT::StartupEventType::Begin);
    ASSERT_TRUE(events.back().holds<PRT::StartupEvent>());
    EXPECT_EQ(events.back().get<PRT::StartupEvent>().type, PRT::StartupEventType::End);
    // The reports keep the order in which they were logged, so report i has to be the one for
    // parameter i.
    const auto reports = h.handler.eventsOf<PRT::ParameterEvent>();
    ASSERT_EQ(reports.size(), 9u);
    for (PRT::ParameterIndex i = 0; i < 9; ++i) {
        EXPECT_EQ(reports[i].index, i);
        PRT::ParameterInfo info;
        h.patcher->getParameterInfo(i, &info);
        EXPECT_EQ(reports[i].value, info.initialValue);
        // The patcher's own record of each parameter's last value has to match what it reported.
        EXPECT_EQ(h.patcher->lastChangeValue(i), info.initialValue);
    }
    // The resends at start-up are not counted as touches, so an untouched preset stays unchanged
    // after the first block.
    EXPECT_EQ(h.touchedCount(), 0u) << "start-up does not mark the preset changed";
}

// A valin on number_obj-60 sets both multipliers to the number it carries. After a format of 0
// reaches that box, the same 1.7 arrives as 1.0, so the box's format applies to valin too.
TEST(PatcherStartup, ValinAndFormatReachTheRangeNumberBox)
{
    PatcherHarness h;
    h.startUp();
    const PRT::MessageTag valin = PRT::tagOf("valin");
    const PRT::MessageTag format = PRT::tagOf("format");
    const PRT::MessageTag box60 = PRT::tagOf("number_obj-60");
    // The arguments are the tag, the target object's tag, the time (0.0 here) and the number.
    h.patcher->processNumberMessage(valin, box60, 0.0, 1.7);
    EXPECT_EQ(h.chain().settings.trackingCutoffMultiplier, 1.7);
    EXPECT_EQ(h.chain().settings.instrumentFilterMultiplier, 1.7);
    h.patcher->processNumberMessage(format, box60, 0.0, 0.0);
    h.patcher->processNumberMessage(valin, box60, 0.0, 1.7);
    EXPECT_EQ(h.chain().settings.trackingCutoffMultiplier, 1.0);
    EXPECT_EQ(h.chain().settings.instrumentFilterMultiplier, 1.0);
    // A NaN would stay in the filters' state for good: it is not let through.
    h.patcher->processNumberMessage(valin, box60, 0.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(h.chain().settings.trackingCutoffMultiplier, 1.0);
}

// The rows show the rule: format is clamped to 0..6 and its fraction is dropped. So -3 gives 0,
// 9.5 gives 6 and 2.9 gives 2. One harness serves every row, so each format replaces the one
// before it.
TEST(PatcherStartup, FormatIsClampedAndTruncated)
{
    const struct {
        double number;
        int format;
    } rows[] = { { -3.0, 0 }, { 9.5, 6 }, { 2.9, 2 }, { 6.0, 6 }, { 0.0, 0 } };
    PatcherHarness h;
    h.startUp();
    for (const auto& row : rows) {
        h.patcher->processNumberMessage(PRT::tagOf("format"), PRT::tagOf("number_obj-1"), 0.0, row.number);
        EXPECT_EQ(h.patcher->levelDisplay().format, row.format) << row.number;
    }
}

// This clock identifier writes the event's value straight to the level display. After format 0 on
// number_obj-1, the same 0.37 shows as 0.0, so clocked values also pass through the display's
// format.
TEST(PatcherStartup, MeterClockSetsTheLevelDisplay)
{
    PatcherHarness h;
    h.startUp();
    h.patcher->processClockEvent(0.0, 1646922831, true, 0.37);
    EXPECT_EQ(h.patcher->levelDisplay().value, 0.37);
    h.patcher->processNumberMessage(PRT::tagOf("format"), PRT::tagOf("number_obj-1"), 0.0, 0.0);
    h.patcher->processClockEvent(0.0, 1646922831, true, 0.37);
    EXPECT_EQ(h.patcher->levelDisplay().value, 0.0);
}

// Stands in for the engine as the bare chain's meter sink. It keeps every posted value in order
// and ignores the time.
struct MeterRecorder final : PRT::dsp::MeterPostSink {
    std::vector<double> values;
    void postMeterValue(PRT::MillisecondTime, double value) noexcept override { values.push_back(value); }
};

// The same blocks go through a bare chain with the same start-up, whose posts are recorded: the display shows the
// last of them once the engine has delivered it, at the start of the block after the one that posted it.
TEST(PatcherStartup, MeterPostsReachTheLevelDisplayThroughTheEngine)
{
    PatcherHarness h;
    PRT::dsp::TopSignalChain chain = velmora::test::startedChain(PatcherHarness::kSampleRate, PatcherHarness::kBlockSize);
    MeterRecorder posts;
    chain.meterSink = &posts;
    // Both sides read the same input buffers in the same block. The bare chain has no outputs
    // (nullptr, 0), so only its meter posts are compared.
    auto playBoth = [&] {
        const double* inputs[] = { h.in1.data(), h.in2.data() };
        chain.process(inputs, 2, nullptr, 0, PatcherHarness::kBlockSize);
        h.processBlock();
    };
    playBoth(); // start-up
    for (std::size_t i = 0; i < h.in1.size(); ++i)
        h.in1[i] = h.in2[i] = (i % 50 < 25) ? 0.5 : -0.5;
    for (int block = 0; block < 200; ++block)
        playBoth();
    // One more engine block with no matching chain block, so the post from the last shared block
    // reaches the display.
    h.processBlock();
    ASSERT_GT(posts.values.size(), 1u);
    EXPECT_EQ(h.patcher->levelDisplay().value, posts.values.back());
    EXPECT_GT(h.patcher->levelDisplay().value, 0.0);
}

// Clock identifiers are scoped to each subpatcher. On trackingFilters, 6730127 sets only section
// B's Q. On lowPassFilter, the same number changes neither section.
TEST(PatcherStartup, ClockIdentifiersReachOnlyTheirOwnLoadmess)
{
    PatcherHarness h; // not yet started: every Q is 1
    h.patcher->trackingFilters().processClockEvent(0.0, 6730127, false, 0.0);
    EXPECT_EQ(h.patcher->trackingFilters().dsp().b.settings.q, 1.306563);
    EXPECT_EQ(h.patcher->trackingFilters().dsp().a.settings.q, 1.0);
    h.patcher->lowPassFilter().processClockEvent(0.0, 6730127, false, 0.0);
    EXPECT_EQ(h.patcher->lowPassFilter().dsp().first.settings.q, 1.0);
    EXPECT_EQ(h.patcher->lowPassFilter().dsp().second.settings.q, 1.0);
}

// Only the startupbang tag runs a loadmess, and only the one it names. loadmess_obj-4 sets the
// base cutoff and leaves onePoleCutoff at 1000. LPF/loadmess_obj-77 sets only the second section.
// The HPF bang leaves the instrument tracking filter at Q 1. A bang tagged valin changes nothing.
TEST(PatcherStartup, StartupBangRunsTheNamedLoadmessOnly)
{
    PatcherHarness h; // not yet started
    const PRT::MessageTag bang = PRT::tagOf("startupbang");
    h.patcher->processBangMessage(bang, PRT::tagOf("loadmess_obj-4"), 0.0);
    EXPECT_EQ(h.chain().settings.instrumentFilterBaseCutoff, 80.0);
    EXPECT_EQ(h.chain().settings.tracker.onePoleCutoff, 1000.0);
    h.patcher->processBangMessage(bang, PRT::tagOf("LPF/loadmess_obj-77"), 0.0);
    EXPECT_EQ(h.patcher->lowPassFilter().dsp().second.settings.q, 1.306563);
    EXPECT_EQ(h.patcher->lowPassFilter().dsp().first.settings.q, 1.0);
    h.patcher->processBangMessage(bang, PRT::tagOf("HPF/loadmess_obj-68"), 0.0);
    EXPECT_EQ(h.patcher->highPassFilter().dsp().highPass.settings.q, 0.7071);
    EXPECT_EQ(h.patcher->instrumentTrackingFilter().dsp().highPass.settings.q, 1.0);
    h.patcher->processBangMessage(PRT::tagOf("valin"), PRT::tagOf("loadmess_obj-10"), 0.0);
    EXPECT_EQ(h.chain().settings.tracker.onePoleCutoff, 1000.0);
}

// The top patcher returns the name for each tag it knows, including names prefixed with a
// subpatcher, and an empty string for an unknown tag. A subpatcher returns nullptr for a tag
// outside its own set, such as valin.
TEST(PatcherStartup, NamesForTags)
{
    PatcherHarness h;
    const struct {
        const char* name;
        const char* expected;
    } rows[] = {
        { "startupbang", "startupbang" },
        { "setup", "setup" },
        { "valout", "valout" },
        { "number_obj-60", "number_obj-60" },
        { "loadmess_obj-83", "loadmess_obj-83" },
        { "LPF/loadmess_obj-76", "LPF/loadmess_obj-76" },
        { "HPF/loadmess_obj-68", "HPF/loadmess_obj-68" },
        { "instrument_tracking_filter/loadmess_obj-40", "instrument_tracking_filter/loadmess_obj-40" },
        { "tracking_filters/loadmess_obj-116", "tracking_filters/loadmess_obj-116" },
        { "nothing known", "" },
    };
    for (const auto& row : rows)
        EXPECT_STREQ(h.patcher->getNameForTag(PRT::tagOf(row.name)), row.expected) << row.name;
    EXPECT_STREQ(h.patcher->highPassFilter().getNameForTag(PRT::tagOf("HPF/loadmess_obj-68")), "HPF/loadmess_obj-68");
    EXPECT_EQ(h.patcher->highPassFilter().getNameForTag(PRT::tagOf("valin")), nullptr);
    EXPECT_STREQ(h.patcher->lowPassFilter().getParameterName(0), "bogus");
}

// All four subpatchers point back to the top patcher and the harness engine, and each reports a
// parameter offset of 9, matching the nine top-level parameters reported at start-up.
TEST(PatcherStartup, SubpatchersAreLinkedToTheTopPatcher)
{
    PatcherHarness h;
    for (PRT::PatcherInterface* sub :
         std::initializer_list<PRT::PatcherInterface*> { &h.patcher->instrumentTrackingFilter(), &h.patcher->trackingFilters(),
                                                         &h.patcher->highPassFilter(), &h.patcher->lowPassFilter() }) {
        EXPECT_EQ(sub->getParentPatcher(), h.patcher);
        EXPECT_EQ(static_cast<PRT::patcher::Subpatcher*>(sub)->getParameterOffset(), 9);
        EXPECT_EQ(static_cast<PRT::patcher::Subpatcher*>(sub)->getEngine(), &h.engine);
    }
}

} // namespace

namespace {

// After start-up the patcher in the engine (start-up inside a block that also plays, the engine's block timing)
// sounds exactly like a bare chain with the settings start-up gives it, and a parameter change moves it exactly as
// writing the chain's fields does: the setters feed the right fields.
TEST(PatcherStartup, SoundsExactlyLikeTheChainWithItsStartUpValues)
{
    PatcherHarness h;
    PRT::dsp::TopSignalChain reference = velmora::test::startedChain(PatcherHarness::kSampleRate, PatcherHarness::kBlockSize);

    std::vector<double> refOut1(PatcherHarness::kBlockSize), refOut2(PatcherHarness::kBlockSize);
    std::size_t position = 0;
    // 300 blocks: 150 with the start-up settings, then 150 after the four parameter changes.
    for (int block = 0; block < 300; ++block) {
        if (block == 150) {
            // The events are stamped with the engine's current time, so they take effect in block
            // 150. The reference gets the fields these values should produce: Wave 1.0 gives both
            // pulse widths 0.5, InstrumentRange 2.0 gives both multipliers 1.5, and Sub2 and
            // LowPassFilter pass straight through.
            h.schedule(PRT::ParameterEvent { Velmora::Wave, h.engine.getCurrentTime(), 1.0, nullptr, nullptr });
            h.schedule(PRT::ParameterEvent { Velmora::InstrumentRange, h.engine.getCurrentTime(), 2.0, nullptr, nullptr });
            h.schedule(PRT::ParameterEvent { Velmora::Sub2, h.engine.getCurrentTime(), 0.8, nullptr, nullptr });
            h.schedule(PRT::ParameterEvent { Velmora::LowPassFilter, h.engine.getCurrentTime(), 0.6, nullptr, nullptr });
            reference.settings.oscillatorA.pulseWidth = reference.settings.oscillatorB.pulseWidth = 0.5;
            reference.settings.trackingCutoffMultiplier = reference.settings.instrumentFilterMultiplier = 1.5;
            reference.settings.sub2Gain = 0.8;
            reference.settings.lowPassControl = 0.6;
        }
        // position keeps counting across blocks, so both sines stay continuous: 82.4 Hz at 0.6 on
        // in1 and twice that frequency at 0.2 on in2.
        for (std::size_t i = 0; i < PatcherHarness::kBlockSize; ++i, ++position) {
            const double t = static_cast<double>(position) / PatcherHarness::kSampleRate;
            h.in1[i] = 0.6 * std::sin(2.0 * 3.141592653589793 * 82.4 * t);
            h.in2[i] = 0.2 * std::sin(2.0 * 3.141592653589793 * 164.8 * t);
        }
        const double* refInputs[] = { h.in1.data(), h.in2.data() };
        double* refOutputs[] = { refOut1.data(), refOut2.data() };
        reference.process(refInputs, 2, refOutputs, 2, PatcherHarness::kBlockSize);
        h.processBlock();
        for (std::size_t i = 0; i < PatcherHarness::kBlockSize; ++i) {
            // The comparison is exact, not within a tolerance, and ASSERT stops at the first
            // differing sample so the message names its block and index.
            ASSERT_EQ(h.out1[i], refOut1[i]) << "block " << block << " sample " << i;
            ASSERT_EQ(h.out2[i], refOut2[i]) << "block " << block << " sample " << i;
        }
    }
}

} // namespace
