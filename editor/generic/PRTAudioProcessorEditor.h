#pragma once
// The generic editor: a plain property list with one slider row per host parameter, one row per external data
// reference with a "load" button, and a "Preset" row with the programs. It builds its rows from whatever the
// processor and the core object report, keeps them current through its own single-producer parameter interface on
// the engine, through parameter listeners and through the processor's change reports (values the processor changed
// in place, without listener calls: a restored state, a program the host chose), and shows the file each data
// reference holds from the loading thread's update messages. 400 pixels wide, 25 per row, at most 400 high (the
// panel scrolls beyond).
//
// Threads: the message thread, except eventsAvailable (called by the engine at the end of a block; it only
// triggers an asynchronous update) and audioProcessorChanged (any thread; it only sets the rows' atomic flags).
// Once the destructor has begun, neither the processor, the engine nor the loading thread calls into the editor:
// the processor listener is removed, the loading thread's listener cleared and the interface's handler detached
// first.

#include "editor/generic/PropertyComponents.h"
#include "plugin/dataload/DataRefHost.h"
#include "runtime/CoreObject.h"
#include "runtime/EventHandler.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <unordered_map>

namespace PRT {

class PRTAudioProcessorEditor : public juce::AudioProcessorEditor,
                                public juce::AsyncUpdater,
                                public EventHandler,
                                public juce::MessageListener,
                                public juce::AudioProcessorListener {
public:
    static constexpr int kWidth = 400;
    static constexpr int kMinHeight = 25;
    static constexpr int kMaxHeight = 400;
    static constexpr juce::uint32 kBackground = 0xffffffff;
    // Parameter names are asked for with this many characters at most.
    static constexpr int kMaxParameterNameLength = 256;

    // `dataRefs` is the processor's data-loading side (its data-reference lock, file names and load queue).
    PRTAudioProcessorEditor(juce::AudioProcessor& processor, CoreObject& coreObject, DataRefHost& dataRefs);
    ~PRTAudioProcessorEditor() override;

    // ---- juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;

    // ---- juce::AsyncUpdater
    void handleAsyncUpdate() override;

    // ---- EventHandler (eventsAvailable on the engine's thread, the rest inside drainEvents)
    void eventsAvailable() override;
    void handleParameterEvent(const ParameterEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;

    // ---- juce::MessageListener
    void handleMessage(const juce::Message& message) override;

    // ---- juce::AudioProcessorListener (any thread; the rows' own parameter listeners see each value change)
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override;

    // Marks every parameter row for a refresh on its next tick; any thread (atomic flags only).
    void markAllParametersChanged();
    // Opens the file chooser of a data-reference row; it replaces any chooser opened before.
    void openDataRefFileChooser(const juce::String& dataRefId);
    // What the chooser does when its dialog closes: an existing file is queued for loading into the reference.
    void handleChosenDataRefFile(const juce::String& dataRefId, const juce::File& chosen);

    juce::PropertyPanel& getPropertyPanel() noexcept { return propertyPanel; }
    const juce::Array<juce::PropertyComponent*>& getParameterComps() const noexcept { return parameterComps; }
    DataRefPropertyComp* getDataRefComp(const juce::String& dataRefId) const;
    juce::FileChooser* getFileChooser() const noexcept { return fileChooser.get(); }

private:
    juce::AudioProcessor& processor;
    DataRefHost& dataRefs;
    juce::PropertyPanel propertyPanel;
    CoreObject& coreObject;
    ParameterEventInterfaceUniquePtr parameterInterface;
    juce::Array<juce::PropertyComponent*> parameterComps; // owned by propertyPanel
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unordered_map<juce::String, DataRefPropertyComp*> dataRefComps; // owned by propertyPanel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PRTAudioProcessorEditor)
};

} // namespace PRT
