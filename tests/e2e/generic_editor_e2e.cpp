// The processor's generic editor in a window on a (virtual) display: built by the processor base class's
// createEditor on the real patcher, 400 by 250 with nine parameter rows and the preset row; a slider moved in the
// window moves the host parameter and the patcher; a host automation change, and a program the patcher applies,
// move the rows; once closed, blocks keep running without reaching it.
#include "editor/generic/PRTAudioProcessorEditor.h"
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

// JUCE's own step of its message loop (the plug-in's JUCE build has no modal loops to call instead).
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

using velmora::test::parameterNamed;

// Runs the message loop (window events, timers, asynchronous updates) until `done` or the time is up.
bool pumpUntil(const std::function<bool()>& done, int milliseconds = 2000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        if (done && done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done && done();
}

template <typename Row>
Row* findRow(juce::Component& root)
{
    if (auto* row = dynamic_cast<Row*>(&root))
        return row;
    for (auto* child : root.getChildren())
        if (auto* row = findRow<Row>(*child))
            return row;
    return nullptr;
}

class GenericEditorWindow : public velmora::test::ProcessorTest {
protected:
    void SetUp() override
    {
        velmora::test::ProcessorTest::SetUp();
        runBlock(); // start-up
        settleMessageThread();
        auto* built = processor->PRT::JuceAudioProcessor::createEditor();
        editor = dynamic_cast<PRT::PRTAudioProcessorEditor*>(built);
        ASSERT_NE(editor, nullptr);
        builtSize = editor->getBounds().getBottomRight();
        window = std::make_unique<juce::DocumentWindow>("Velmora", juce::Colours::white,
                                                        juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar(false);
        window->setResizable(false, false);
        window->setContentOwned(editor, true);
        window->setTopLeftPosition(40, 40);
        window->setVisible(true);
        ASSERT_TRUE(pumpUntil([this] { return editor->isShowing(); }));
    }

    void TearDown() override
    {
        window.reset(); // deletes the editor, as a host closing its window does
        for (int i = 0; i < 3; ++i)
            runBlock();
        pumpUntil({}, 50);
        velmora::test::ProcessorTest::TearDown();
    }

    PRT::ProcessorParameterPropertyComp& row(int i)
    {
        return *static_cast<PRT::ProcessorParameterPropertyComp*>(editor->getParameterComps()[i]);
    }

    // Where the patcher holds a parameter, after the block that takes the host's change.
    double patcherValue(int index)
    {
        runBlock();
        return processor->getCoreObject().getParameterValue(index);
    }

    PRT::PRTAudioProcessorEditor* editor = nullptr;
    juce::Point<int> builtSize;
    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F(GenericEditorWindow, ShowsNineParameterRowsAndThePresetRowIn400By250)
{
    EXPECT_EQ(builtSize, juce::Point<int>(400, 250));
    // The window is sized to its content (a window manager may configure it once on the way).
    EXPECT_TRUE(pumpUntil([this] { return editor->getWidth() == 400 && editor->getHeight() == 250; }, 1000))
        << editor->getWidth() << " x " << editor->getHeight();
    ASSERT_EQ(editor->getParameterComps().size(), 9);
    const char* names[] = { "Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter",
                            "InstrumentRange" };
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(row(i).getName(), names[i]);
        EXPECT_TRUE(row(i).isShowing());
        EXPECT_EQ(row(i).getHeight(), 25);
        EXPECT_NEAR(row(i).getSlider().getValue(), processor->getParameters()[i]->getValue(), 1e-6) << names[i];
    }
    // Stepped parameters get stepped sliders: Wave has two steps, InstrumentRange three.
    EXPECT_EQ(row(5).getSlider().getInterval(), 1.0);
    EXPECT_EQ(row(8).getSlider().getInterval(), 0.5);

    auto* preset = findRow<PRT::PresetPropertyComp>(*editor);
    ASSERT_NE(preset, nullptr);
    EXPECT_TRUE(preset->isShowing());
    ASSERT_EQ(preset->getComboBox().getNumItems(), 2);
    EXPECT_EQ(preset->getComboBox().getItemText(0), "inital");
    EXPECT_EQ(preset->getComboBox().getItemText(1), "Velmora");
    EXPECT_EQ(findRow<PRT::DataRefPropertyComp>(*editor), nullptr); // this patcher declares no data references

    if (const char* dir = std::getenv("VELMORA_E2E_OUTPUT_DIR")) {
        const auto shot = editor->createComponentSnapshot(editor->getLocalBounds());
        juce::File file = juce::File(dir).getChildFile("generic_editor.png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
}

TEST_F(GenericEditorWindow, DraggingASliderMovesTheHostParameterAndThePatcher)
{
    auto& dry = parameterNamed(*processor, "Dry");
    auto& slider = row(0).getSlider();
    // A drag across the bar with the mouse, from its left edge to three quarters of its width.
    const auto bounds = slider.getLocalBounds();
    const juce::Point<float> from(1.0f, bounds.getCentreY()), to(bounds.getWidth() * 0.75f, bounds.getCentreY());
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto event = [&](juce::Point<float> at) {
        return juce::MouseEvent(source, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, &slider, &slider, juce::Time::getCurrentTime(), from,
                                juce::Time::getCurrentTime(), 1, false);
    };
    slider.mouseDown(event(from));
    slider.mouseDrag(event(to));
    slider.mouseUp(event(to));
    EXPECT_GT(dry.getValue(), 0.6f);
    EXPECT_LT(dry.getValue(), 0.9f);
    EXPECT_NEAR(dry.getValue(), slider.getValue(), 1e-6);
    EXPECT_NEAR(patcherValue(0), dry.convertFrom0to1(dry.getValue()), 1e-6);
}

TEST_F(GenericEditorWindow, AHostAutomationChangeMovesItsRowWithinThePollPeriod)
{
    auto& range = parameterNamed(*processor, "Range");
    std::thread automation([&] { range.setValueNotifyingHost(0.2f); }); // the host's automation thread
    automation.join();
    EXPECT_TRUE(pumpUntil([&] { return std::abs(row(2).getSlider().getValue() - 0.2) < 1e-6; }, 1000));
    EXPECT_EQ(row(2).getPollPeriodMs(), 20); // polls fast while changes come
}

TEST_F(GenericEditorWindow, AProgramThePatcherAppliesMovesTheRows)
{
    processor->setCurrentProgram(1); // "Velmora": Dry becomes 1
    runBlock();
    settleMessageThread();
    runBlock();
    EXPECT_TRUE(pumpUntil([&] { return std::abs(row(0).getSlider().getValue() - 1.0) < 1e-6; }, 1000));
    EXPECT_NEAR(parameterNamed(*processor, "Dry").getValue(), 1.0f, 1e-6);
}

// The data-reference rows' chooser (this patcher has no such rows, but the editor's operation is the same): a
// second "load" replaces the first dialog, and closing the editor with a dialog open takes the dialog with it.
TEST_F(GenericEditorWindow, OpeningTheFileChooserAgainReplacesTheFirst)
{
    editor->openDataRefFileChooser("kick");
    auto* first = editor->getFileChooser();
    ASSERT_NE(first, nullptr);
    pumpUntil({}, 100);
    editor->openDataRefFileChooser("kick");
    EXPECT_NE(editor->getFileChooser(), nullptr);
    EXPECT_NE(editor->getFileChooser(), first);
    pumpUntil({}, 100);
}

} // namespace
