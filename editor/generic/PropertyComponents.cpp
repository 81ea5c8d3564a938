/*
 * Defines the editor's three row types. A parameter row binds a slider over 0..1 to the processor
 * parameter at a fixed index. Moving the slider sends the value to the host inside a gesture.
 * Changes made elsewhere only set an atomic flag, which an adaptive timer polls and shows through
 * refresh. The preset row maps combo-box ids to program numbers. The data-reference row shows a
 * file name and passes clicks on its button to the editor's file chooser.
 */
#include "editor/generic/PropertyComponents.h"

#include "editor/generic/PRTAudioProcessorEditor.h"

#include <algorithm>

namespace PRT {

namespace {
// JUCE's step count of a continuous parameter; 2..this-1 steps make a stepped slider.
constexpr int kContinuousSteps = 0x7fffffff;
} // namespace

// ---- ProcessorParameterPropertyComp::ParamSlider

ProcessorParameterPropertyComp::ParamSlider::ParamSlider(juce::AudioProcessor& p, int index)
    : processor(p), parameterIndex(index)
{
}

void ProcessorParameterPropertyComp::ParamSlider::valueChanged()
{
    auto* parameter = processor.getParameters()[parameterIndex];
    const float value = static_cast<float>(getValue());
    // No gesture is sent when the value already matches the parameter's value.
    if (value == parameter->getValue())
        return;
    // Wrapping the set in a gesture lets the host record it as one edit.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(value);
    parameter->endChangeGesture();
    updateText();
}

juce::String ProcessorParameterPropertyComp::ParamSlider::getTextFromValue(double)
{
    auto* parameter = processor.getParameters()[parameterIndex];
    // The text comes from the parameter's current value, not from the slider value passed in.
    return parameter->getCurrentValueAsText() + " " + parameter->getLabel().trimEnd();
}

// ---- ProcessorParameterPropertyComp

ProcessorParameterPropertyComp::ProcessorParameterPropertyComp(const juce::String& name, juce::AudioProcessor& p,
                                                               int index)
    : juce::PropertyComponent(name, kPropertyRowHeight), processor(p), parameterIndex(index), slider(p, index)
{
    auto* parameter = processor.getParameters()[parameterIndex];
    const int steps = parameter->getNumSteps();
    // For example, 5 steps give an interval of 0.25, so the slider stops at 0, 0.25, 0.5, 0.75 and
    // 1. Counts below 2, and the continuous count, give 0, which makes the slider continuous.
    const double interval = steps >= 2 && steps < kContinuousSteps ? 1.0 / (steps - 1) : 0.0;
    slider.setRange(0.0, 1.0, interval);
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setTextBoxIsEditable(false);
    slider.setScrollWheelEnabled(true);
    // Polling begins at 100 ms before any change has been seen.
    startTimer(kInitialPollMs);
    addAndMakeVisible(slider);
    // A parameter listener, not a processor listener: JUCE calls it under the parameter's listener lock, which
    // removeListener takes too, so no call can still be running into this row once it is destroyed.
    parameter->addListener(this);
}

ProcessorParameterPropertyComp::~ProcessorParameterPropertyComp()
{
    processor.getParameters()[parameterIndex]->removeListener(this);
    stopTimer();
}

void ProcessorParameterPropertyComp::refresh()
{
    // The flag is cleared before the value is read, so a change that arrives meanwhile sets it
    // again and shows on the next tick.
    refreshPending.store(false);
    // A negative result means no thumb is being dragged. While the user drags, the value is left
    // alone.
    if (slider.getThumbBeingDragged() < 0)
        slider.setValue(processor.getParameters()[parameterIndex]->getValue(), juce::dontSendNotification);
    slider.updateText();
}

void ProcessorParameterPropertyComp::timerCallback()
{
    if (refreshPending.load()) {
        refresh();
        startTimer(kBusyPollMs);
    } else {
        // Each quiet tick adds 10 ms. From the busy 20 ms, 23 quiet ticks reach the 250 ms cap.
        startTimer(std::min(getTimerInterval() + kPollStepMs, kSlowestPollMs));
    }
}

void ProcessorParameterPropertyComp::parameterValueChanged(int, float)
{
    // This may run on any thread, so it only sets the flag.
    refreshPending.store(true);
}

// ---- PresetPropertyComp

PresetPropertyComp::PresetPropertyComp(juce::AudioProcessor& p)
    : juce::PropertyComponent("Preset", kPropertyRowHeight), processor(p)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i) {
        const juce::String name = processor.getProgramName(i);
        if (name.isNotEmpty()) // a combo box refuses empty item texts
            presets.addItem(name, i + 1);
    }
    presets.addListener(this);
    addAndMakeVisible(presets);
}

PresetPropertyComp::~PresetPropertyComp()
{
    presets.removeListener(this);
}

void PresetPropertyComp::comboBoxChanged(juce::ComboBox*)
{
    // Turns the id back into the program index.
    processor.setCurrentProgram(presets.getSelectedId() - 1);
}

// ---- DataRefPropertyComp

DataRefPropertyComp::DataRefPropertyComp(const juce::String& dataRefId, DataRefHost& hostOfDataRefs,
                                         PRTAudioProcessorEditor* owner)
    : juce::PropertyComponent(dataRefId, kPropertyRowHeight), dataRefs(hostOfDataRefs), editor(owner)
{
    button.addListener(this);
    // The label starts with the host's current file name; setFileName updates it later.
    label.setText(dataRefs.getDataRefFileName(dataRefId), juce::dontSendNotification);
    addAndMakeVisible(label);
    addAndMakeVisible(button);
}

void DataRefPropertyComp::resized()
{
    // The left half stays free for the name the panel draws.
    juce::FlexBox row;
    row.items.add(juce::FlexItem(label).withFlex(2.0f).withHeight(static_cast<float>(getHeight())));
    row.items.add(juce::FlexItem(button).withFlex(0.5f).withHeight(static_cast<float>(getHeight())));
    const int half = getWidth() / 2;
    // At a width of 400, the right-hand 200 pixels are shared between label and button in a ratio
    // of 2 to 0.5.
    row.performLayout(juce::Rectangle<int>(getWidth() - half, 0, half, getHeight()));
}

void DataRefPropertyComp::buttonClicked(juce::Button*)
{
    // The row's name is its data-reference id. Without an editor, the button does nothing.
    if (editor != nullptr)
        editor->openDataRefFileChooser(getName());
}

} // namespace PRT
