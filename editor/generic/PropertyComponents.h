#pragma once
// The rows of the generic editor's property panel, each 25 pixels high with its name drawn at the left by the
// panel: one slider row per host parameter, one row per external data reference (the loaded file's name and a
// "load" button), and one "Preset" row with the programs.
//
// Threads: the message thread, except a parameter row's parameterValueChanged, which runs on whatever thread
// changed the parameter and only sets an atomic flag; the row's timer shows the change.

#include "plugin/dataload/DataRefHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace PRT {

class PRTAudioProcessorEditor;

inline constexpr int kPropertyRowHeight = 25;

class ProcessorParameterPropertyComp final : public juce::PropertyComponent,
                                             private juce::AudioProcessorParameter::Listener,
                                             private juce::Timer {
public:
    // The poll period: 100 ms at first, 20 ms after a tick that found a change, then 10 ms slower per quiet tick.
    static constexpr int kInitialPollMs = 100;
    static constexpr int kBusyPollMs = 20;
    static constexpr int kPollStepMs = 10;
    static constexpr int kSlowestPollMs = 250;

    // A horizontal bar over the parameter's normalised value; moving it sets the parameter with a gesture.
    class ParamSlider final : public juce::Slider {
    public:
        ParamSlider(juce::AudioProcessor& processor, int parameterIndex);
        void valueChanged() override;
        juce::String getTextFromValue(double value) override;

    private:
        juce::AudioProcessor& processor;
        const int parameterIndex;
    };

    ProcessorParameterPropertyComp(const juce::String& name, juce::AudioProcessor& processor, int parameterIndex);
    ~ProcessorParameterPropertyComp() override;

    void refresh() override;
    void setRefreshPending() noexcept { refreshPending.store(true); }
    bool isRefreshPending() const noexcept { return refreshPending.load(); }

    ParamSlider& getSlider() noexcept { return slider; }
    int getPollPeriodMs() const noexcept { return getTimerInterval(); }
    // One tick of the poll (the timer calls it; tests may too).
    void timerCallback() override;

private:
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    juce::AudioProcessor& processor;
    const int parameterIndex;
    std::atomic<bool> refreshPending{false};
    ParamSlider slider;
};

class PresetPropertyComp final : public juce::PropertyComponent, private juce::ComboBox::Listener {
public:
    explicit PresetPropertyComp(juce::AudioProcessor& processor);
    ~PresetPropertyComp() override;

    void refresh() override {}
    juce::ComboBox& getComboBox() noexcept { return presets; }

private:
    void comboBoxChanged(juce::ComboBox*) override;

    juce::AudioProcessor& processor;
    juce::ComboBox presets{"Presets"};
};

class DataRefPropertyComp final : public juce::PropertyComponent, private juce::Button::Listener {
public:
    DataRefPropertyComp(const juce::String& dataRefId, DataRefHost& dataRefs, PRTAudioProcessorEditor* editor);

    void refresh() override {}
    void resized() override;
    void setFileName(const juce::String& name) { label.setText(name, juce::dontSendNotification); }

    juce::Label& getLabel() noexcept { return label; }
    juce::TextButton& getLoadButton() noexcept { return button; }

private:
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override {}

    DataRefHost& dataRefs;
    PRTAudioProcessorEditor* editor;
    juce::Label label;
    juce::TextButton button{"load"};
};

} // namespace PRT
