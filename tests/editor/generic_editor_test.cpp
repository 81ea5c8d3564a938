// The generic property-panel editor on a small test processor: its rows and size, parameter rows that set and
// follow their parameters (also values changed in place and reported by the processor from any thread, or by the
// engine's preset bracket), the preset row, data-reference rows with their load requests and update messages, and
// a teardown after which neither the processor, the engine nor the loading side reaches the editor.
#include "editor/generic/PRTAudioProcessorEditor.h"
#include "tests/support/DataRefPatcher.h"
#include "tests/support/InertProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using velmora::test::DataRefPatcher;
using velmora::test::declareDataRef;

struct ParameterSetup {
    juce::String name;
    int steps = 0; // 0: continuous
};

class SteppedParameter final : public juce::AudioParameterFloat {
public:
    SteppedParameter(const ParameterSetup& setup, int index)
        : juce::AudioParameterFloat(juce::ParameterID("p" + juce::String(index), 1), setup.name,
                                    juce::NormalisableRange<float>(0.0f, 1.0f), 0.25f,
                                    juce::AudioParameterFloatAttributes().withLabel("dB  ")),
          steps(setup.steps)
    {
    }
    int getNumSteps() const override { return steps > 0 ? steps : juce::AudioProcessor::getDefaultNumParameterSteps(); }

private:
    const int steps;
};

class TestProcessor final : public velmora::test::InertProcessor {
public:
    TestProcessor(const std::vector<ParameterSetup>& parameters, std::vector<juce::String> programNames)
        : programs(std::move(programNames))
    {
        for (std::size_t i = 0; i < parameters.size(); ++i)
            addParameter(new SteppedParameter(parameters[i], static_cast<int>(i)));
    }

    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return static_cast<int>(programs.size()); }
    int getCurrentProgram() override { return current; }
    void setCurrentProgram(int index) override { chosen.push_back(index); }
    const juce::String getProgramName(int index) override
    {
        return juce::isPositiveAndBelow(index, programs.size()) ? programs[static_cast<std::size_t>(index)] : "";
    }

    std::vector<juce::String> programs;
    std::vector<int> chosen;
    int current = 0;
};

// The loading side as the editor sees it.
class FakeDataRefs final : public PRT::DataRefHost {
public:
    void queueDataRefLoad(juce::String id, juce::String path) override
    {
        queued.push_back((id + "=" + path).toStdString());
    }
    juce::String getDataRefFileName(juce::String id) override { return names[id]; }
    void setDataRefListener(juce::MessageListener* l) override { listener = l; }

    std::map<juce::String, juce::String> names;
    std::vector<std::string> queued;
    juce::MessageListener* listener = nullptr;
};

// What the host would see of a parameter: gestures and values.
class HostLog final : private juce::AudioProcessorParameter::Listener {
public:
    explicit HostLog(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~HostLog() override { parameter.removeListener(this); }
    std::vector<std::string> entries;

private:
    void parameterValueChanged(int, float value) override { entries.push_back("value " + std::to_string(value)); }
    void parameterGestureChanged(int, bool starting) override { entries.push_back(starting ? "begin" : "end"); }
    juce::AudioProcessorParameter& parameter;
};

std::vector<ParameterSetup> nineParameters()
{
    return { { "Dry" }, { "SubMix" }, { "Range" }, { "Sub-1" }, { "Sub-2" }, { "Wave", 2 }, { "LowPassFilter" }, { "HighPassFilter" }, { "InstrumentRange", 3 } };
}

struct GenericEditorTest : ::testing::Test {
    void build(std::vector<ParameterSetup> parameters, std::vector<juce::String> programs,
               std::vector<PRT::PatcherDataRef> refs = {})
    {
        editor.reset(); // an editor never outlives its processor
        core.reset();
        processor = std::make_unique<TestProcessor>(parameters, std::move(programs));
        core = std::make_unique<PRT::CoreObject>(nullptr, [refs] {
            return PRT::UniquePatcherPtr(new DataRefPatcher(refs));
        });
        core->prepareToProcess(44100.0, 64);
        editor = std::make_unique<PRT::PRTAudioProcessorEditor>(*processor, *core, dataRefs);
    }
    ~GenericEditorTest() override
    {
        editor.reset();
        core.reset();
        processor.reset();
    }

    void runBlock()
    {
        std::vector<float> in(64, 0.0f), out0(64), out1(64);
        const float* ins[] = { in.data(), in.data() };
        float* outs[] = { out0.data(), out1.data() };
        core->process(ins, 2, outs, 2, 64);
    }

    PRT::ProcessorParameterPropertyComp& row(int i)
    {
        return *static_cast<PRT::ProcessorParameterPropertyComp*>(editor->getParameterComps()[i]);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    FakeDataRefs dataRefs;
    std::unique_ptr<TestProcessor> processor;
    std::unique_ptr<PRT::CoreObject> core;
    std::unique_ptr<PRT::PRTAudioProcessorEditor> editor;
};

TEST_F(GenericEditorTest, RowsAndSizeFollowWhatTheProcessorReports)
{
    struct Case {
        int parameters;
        int dataRefs;
        std::vector<juce::String> programs;
        int height;
        int rows;
    };
    const std::vector<Case> cases {
        { 9, 0, { "inital", "Velmora" }, 250, 10 }, // this product
        { 0, 0, { "", "" }, 25, 0 }, // nothing at all: the smallest editor, an empty panel
        { 2, 2, { "", "second" }, 125, 5 },
        { 16, 0, { "inital" }, 400, 17 },
        { 30, 3, { "inital" }, 400, 34 }, // beyond 400 the panel scrolls
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        std::vector<ParameterSetup> parameters;
        for (int i = 0; i < c.parameters; ++i)
            parameters.push_back({ "P" + juce::String(i) });
        std::vector<PRT::PatcherDataRef> refs;
        static const char* names[] = { "kick", "snare", "hat" };
        for (int i = 0; i < c.dataRefs; ++i)
            refs.push_back(declareDataRef(names[i]));
        build(parameters, c.programs, refs);
        EXPECT_EQ(editor->getWidth(), 400);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_EQ(editor->getPropertyPanel().getBounds(), editor->getLocalBounds());
        EXPECT_EQ(editor->getParameterComps().size(), c.parameters);
        EXPECT_EQ(editor->getPropertyPanel().getTotalContentHeight(), 25 * c.rows);
        EXPECT_EQ(editor->isOpaque(), true);
        EXPECT_EQ(dataRefs.listener, editor.get());
    }
}

TEST_F(GenericEditorTest, ParameterRowsAreNamedByTheirParametersAndBlankNamesBecomeUnnamed)
{
    build({ { "Dry" }, { "" }, { "   " }, { "  Lead" } }, { "inital" });
    std::vector<juce::String> names;
    for (auto* row : editor->getParameterComps())
        names.push_back(row->getName());
    EXPECT_THAT(names, ElementsAre("Dry", "Unnamed", "Unnamed", "  Lead"));
}

TEST_F(GenericEditorTest, SliderIntervalsFollowTheParametersStepCounts)
{
    build({ { "three", 3 }, { "two", 2 }, { "continuous" }, { "one", 1 } }, {});
    EXPECT_EQ(row(0).getSlider().getInterval(), 0.5);
    EXPECT_EQ(row(1).getSlider().getInterval(), 1.0);
    EXPECT_EQ(row(2).getSlider().getInterval(), 0.0);
    EXPECT_EQ(row(3).getSlider().getInterval(), 0.0);
    EXPECT_EQ(row(0).getSlider().getSliderStyle(), juce::Slider::LinearBar);
    // Every slider starts at its parameter's value; its text is the parameter's, then the trimmed label.
    EXPECT_DOUBLE_EQ(row(2).getSlider().getValue(), 0.25);
    EXPECT_EQ(row(2).getSlider().getTextFromValue(0.9), processor->getParameters()[2]->getCurrentValueAsText() + " dB");
}

TEST_F(GenericEditorTest, MovingASliderSetsItsParameterWithAGestureAndTheSameValueDoesNothing)
{
    build(nineParameters(), { "inital", "Velmora" });
    auto& dry = *processor->getParameters()[0];
    HostLog host(dry);
    row(0).getSlider().setValue(0.75, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(dry.getValue(), 0.75f);
    EXPECT_THAT(host.entries, ElementsAre("begin", "value 0.750000", "end"));

    host.entries.clear();
    dry.setValueNotifyingHost(0.5f);
    row(0).getSlider().setValue(0.5, juce::sendNotificationSync);
    EXPECT_THAT(host.entries, ElementsAre("value 0.500000")); // only the host's own change
}

TEST_F(GenericEditorTest, AHostChangeShowsOnTheNextTickThenTheRowPollsFastAndSlowsWhenQuiet)
{
    build(nineParameters(), { "inital", "Velmora" });
    auto& r = row(2);
    EXPECT_EQ(r.getPollPeriodMs(), 100);
    processor->getParameters()[2]->setValueNotifyingHost(0.9f);
    EXPECT_TRUE(r.isRefreshPending());
    EXPECT_DOUBLE_EQ(r.getSlider().getValue(), 0.25);
    r.timerCallback();
    EXPECT_NEAR(r.getSlider().getValue(), 0.9, 1e-6);
    EXPECT_FALSE(r.isRefreshPending());
    EXPECT_EQ(r.getPollPeriodMs(), 20);
    std::vector<int> periods;
    for (int i = 0; i < 25; ++i) {
        r.timerCallback();
        periods.push_back(r.getPollPeriodMs());
    }
    EXPECT_EQ(periods.front(), 30);
    EXPECT_EQ(periods[1], 40);
    EXPECT_EQ(periods.back(), 250);
}

// Touched (a block changed the state) and SetEnd (a state was applied, its values set in place, perhaps outside
// any block) mark every row; the other preset events do not.
TEST_F(GenericEditorTest, ParameterEventsMarkEveryRowAndOnlyTouchedAndSetEndPresetsDo)
{
    build(nineParameters(), { "inital" });
    const auto anyMarked = [&] {
        for (int i = 0; i < 9; ++i)
            if (row(i).isRefreshPending())
                return true;
        return false;
    };
    const auto allMarked = [&] {
        for (int i = 0; i < 9; ++i)
            if (!row(i).isRefreshPending())
                return false;
        return true;
    };
    for (auto type : { PRT::PresetEventType::Set, PRT::PresetEventType::Get, PRT::PresetEventType::SetBegin })
        editor->handlePresetEvent(PRT::PresetEvent(0.0, type));
    EXPECT_FALSE(anyMarked());
    for (auto type : { PRT::PresetEventType::Touched, PRT::PresetEventType::SetEnd }) {
        for (int i = 0; i < 9; ++i)
            row(i).refresh();
        editor->handlePresetEvent(PRT::PresetEvent(0.0, type));
        EXPECT_TRUE(allMarked()) << static_cast<int>(type);
    }
    for (int i = 0; i < 9; ++i)
        row(i).refresh();
    PRT::ParameterEvent event;
    event.index = 4;
    editor->handleParameterEvent(event);
    EXPECT_TRUE(allMarked());
}

// A restored state or a program the host chose changes the parameters in place, without listener calls, and the
// processor reports it once, from whichever thread it ran on: every row is marked and shows the new value on its
// next tick.
TEST_F(GenericEditorTest, ValuesChangedInPlaceShowAfterTheProcessorsReportFromAnyThread)
{
    build(nineParameters(), { "inital" });
    for (int i = 0; i < 9; ++i)
        row(i).refresh();
    auto& range = *processor->getParameters()[2];
    HostLog host(range);
    std::thread([&] {
        range.setValue(0.8f); // no listener hears of it
        processor->updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged(true));
    }).join();
    EXPECT_TRUE(host.entries.empty());
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(row(i).isRefreshPending()) << i;
    EXPECT_DOUBLE_EQ(row(2).getSlider().getValue(), 0.25);
    row(2).timerCallback();
    EXPECT_NEAR(row(2).getSlider().getValue(), 0.8, 1e-6);
    EXPECT_FALSE(row(2).isRefreshPending());
}

// The engine's own path: a state applied outside a block reaches the editor's interface as its SetBegin / SetEnd
// bracket, and the rows follow.
TEST_F(GenericEditorTest, AStateAppliedOutsideABlockMarksTheRowsThroughTheEditorsInterface)
{
    build(nineParameters(), { "inital" });
    runBlock(); // registers the editor's interface
    editor->handleUpdateNowIfNeeded();
    for (int i = 0; i < 9; ++i)
        row(i).refresh();
    core->setPreset(std::make_unique<PRT::PatcherState>());
    runBlock(); // whatever the engine still delivers at a block start
    editor->handleUpdateNowIfNeeded();
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(row(i).isRefreshPending()) << i;
}

// The editor's own interface on the engine: once registered, a parameter the patcher reports marks the rows.
TEST_F(GenericEditorTest, ThePatchersParameterChangesReachTheRowsThroughTheEditorsInterface)
{
    build(nineParameters(), { "inital" });
    runBlock(); // registers the editor's interface
    for (int i = 0; i < 9; ++i)
        row(i).refresh();
    core->setParameterValue(0, 0.5, 0.0);
    runBlock();
    EXPECT_TRUE(editor->isUpdatePending()); // eventsAvailable asked for the message thread
    editor->handleUpdateNowIfNeeded();
    EXPECT_TRUE(row(3).isRefreshPending());
}

TEST_F(GenericEditorTest, ThePresetRowListsNamedProgramsAndSelectsThem)
{
    build(nineParameters(), { "inital", "", "Velmora" });
    auto* panelRow = editor->getPropertyPanel().getChildComponent(0);
    ASSERT_NE(panelRow, nullptr);
    PRT::PresetPropertyComp* presetRow = nullptr;
    std::function<void(juce::Component&)> find = [&](juce::Component& c) {
        if (auto* p = dynamic_cast<PRT::PresetPropertyComp*>(&c))
            presetRow = p;
        for (auto* child : c.getChildren())
            find(*child);
    };
    find(*editor);
    ASSERT_NE(presetRow, nullptr);
    auto& box = presetRow->getComboBox();
    EXPECT_EQ(presetRow->getName(), "Preset");
    ASSERT_EQ(box.getNumItems(), 2);
    EXPECT_EQ(box.getItemText(0), "inital");
    EXPECT_EQ(box.getItemId(0), 1);
    EXPECT_EQ(box.getItemText(1), "Velmora");
    EXPECT_EQ(box.getItemId(1), 3);
    EXPECT_EQ(box.getSelectedId(), 0);
    box.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_THAT(processor->chosen, ElementsAre(2));
}

TEST_F(GenericEditorTest, DataRefRowsShowTheirFilesAndQueueOnlyFilesThatExist)
{
    dataRefs.names["kick"] = "kick.wav";
    build({ { "Dry" } }, { "inital" }, { declareDataRef("kick"), declareDataRef("snare"), declareDataRef("kick") });
    auto* kick = editor->getDataRefComp("kick");
    auto* snare = editor->getDataRefComp("snare");
    ASSERT_NE(kick, nullptr);
    ASSERT_NE(snare, nullptr);
    EXPECT_EQ(kick->getLabel().getText(), "kick.wav");
    EXPECT_EQ(snare->getLabel().getText(), "");
    EXPECT_EQ(kick->getLoadButton().getButtonText(), "load");
    EXPECT_EQ(editor->getHeight(), 25 * 5); // a repeated id gets a row too; updates go to the first one

    // Label and button share the right half of the row, 2 : 0.5.
    kick->setSize(400, 25);
    EXPECT_EQ(kick->getLabel().getBounds(), juce::Rectangle<int>(200, 0, 160, 25));
    EXPECT_EQ(kick->getLoadButton().getBounds(), juce::Rectangle<int>(360, 0, 40, 25));

    juce::TemporaryFile file(".wav");
    file.getFile().replaceWithText("x");
    editor->handleChosenDataRefFile("snare", juce::File()); // cancelled
    editor->handleChosenDataRefFile("snare", file.getFile().getSiblingFile("gone.wav")); // removed meanwhile
    editor->handleChosenDataRefFile("snare", file.getFile());
    EXPECT_THAT(dataRefs.queued, ElementsAre("snare=" + file.getFile().getFullPathName().toStdString()));

    // Update messages set the row's label; other ids and other messages change nothing.
    editor->handleMessage(PRT::DataRefUpdatedMessage("snare", "snare.flac"));
    editor->handleMessage(PRT::DataRefUpdatedMessage("hat", "hat.wav"));
    struct Other final : juce::Message {};
    editor->handleMessage(Other());
    EXPECT_EQ(snare->getLabel().getText(), "snare.flac");
    EXPECT_EQ(kick->getLabel().getText(), "kick.wav");
}

// After the editor is gone: the loading side has no listener, and blocks that still deliver to the editor's old
// interface (its unregistration is applied at the next block) call nothing (the address sanitizer checks).
TEST_F(GenericEditorTest, AfterClosingNothingReachesTheEditorAndANewEditorRegistersAgain)
{
    build(nineParameters(), { "inital" });
    runBlock();
    core->setParameterValue(0, 0.5, 0.0);
    editor.reset();
    EXPECT_EQ(dataRefs.listener, nullptr);
    for (int i = 0; i < 3; ++i) {
        core->setParameterValue(0, 0.1 * i, 0.0);
        runBlock();
    }

    editor = std::make_unique<PRT::PRTAudioProcessorEditor>(*processor, *core, dataRefs);
    EXPECT_EQ(dataRefs.listener, editor.get());
}

// The processor's reports reach no closed editor (the address sanitizer run checks it), and a new one registers.
TEST_F(GenericEditorTest, AfterClosingTheProcessorsReportsReachNoEditor)
{
    build(nineParameters(), { "inital" });
    editor.reset();
    std::thread([&] { processor->updateHostDisplay(); }).join();
    processor->updateHostDisplay();

    editor = std::make_unique<PRT::PRTAudioProcessorEditor>(*processor, *core, dataRefs);
    for (int i = 0; i < 9; ++i)
        row(i).refresh();
    processor->updateHostDisplay();
    EXPECT_TRUE(row(8).isRefreshPending());
}

} // namespace
