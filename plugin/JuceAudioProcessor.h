#pragma once
// The plug-in processor: adapts the patch runtime (core object, engine, generated patcher) to JUCE's
// audio-processor model. It builds one instance from the patcher description, the preset list and a binary-data
// table; presents buses, host parameters, programs and a JSON state chunk; runs blocks with the host's transport
// and MIDI; and keeps the host parameters in step with what the engine reports.
//
// Threads: construction, destruction, prepareToPlay, state and programs on the host's calling threads (programs
// inside a block too, which then allocate and wait for nothing); the block callbacks on the audio thread (no
// allocation, no locks, never a wait, whatever the block sizes, programs and state calls around them); the
// runtime-event handlers
// and handleAsyncUpdate on the message thread only (the processor's interface is drained nowhere else); the
// thread "fileLoadAndDealloc" (DataLoadThread.h) loads audio files into external data references and frees buffers
// the engine gave back. Host parameters may be used from any thread.
//
// What the host sets, restores or chooses is its own: a restored state and a program chosen anywhere but inside a
// block apply before the call returns, the parameters answer their values at once, and the host and the editors
// learn of them through changed parameter info (updateHostDisplay), never as the user's edits. Only what the plug-in
// changes on its own (MIDI controller 0, an editor's drag) reaches the host as an edit, inside a gesture. The state
// chunk keeps the current program.

#include "plugin/AudioThreadClaimant.h"
#include "plugin/JuceAudioParameters.h"
#include "plugin/PrtBinaryData.h"
#include "plugin/dataload/DataLoadThread.h"
#include "runtime/CoreObject.h"
#include "runtime/EventHandler.h"
#include "runtime/PresetList.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace PRT {

// Holds the core object ahead of the JUCE bases, so the engine and the patcher exist when the bus layout is made.
class CoreObjectHolder {
public:
    explicit CoreObjectHolder(EventHandler* handler);

protected:
    CoreObject coreObject;
};

class JuceAudioProcessor : public EventHandler,
                           public CoreObjectHolder,
                           public juce::AudioProcessor,
                           public juce::AsyncUpdater,
                           public DataRefHost,
                           public AudioThreadClaimant {
public:
    // The per-block timing the input step hands to the output step.
    struct BlockTiming {
        double sampleRate = 0.0;
        MillisecondTime blockStartTime = 0.0;
        double msPerSample = 0.0;
        double samplesPerMs = 0.0;
    };

    JuceAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets, BinaryData& data);
    ~JuceAudioProcessor() override;

    // ---- juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int size) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    // ---- AudioThreadClaimant (the audio thread, at the start of the host's process call)
    void audioCallbackStarting() noexcept override { coreObject.claimAudioThread(); }

    // ---- PRT::EventHandler (eventsAvailable on any thread; the handlers on the message thread)
    void eventsAvailable() override;
    void handleParameterEvent(const ParameterEvent& event) override;
    void handleMessageEvent(const MessageEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;
    void handleStartupEvent(const StartupEvent& event) override;

    // ---- juce::AsyncUpdater (message thread)
    void handleAsyncUpdate() override;

    // ---- Construction helpers
    static juce::AudioProcessor::BusesProperties busesPropertiesFromPatcher(CoreObject& coreObject,
                                                                            const nlohmann::json& description);
    static bool addBusesFromPorts(bool isInput, const juce::String& defaultName, const nlohmann::json& ports,
                                  juce::AudioProcessor::BusesProperties& layout);

    // ---- Block steps (audio thread)
    BlockTiming handleTransportAndMidiInput(juce::MidiBuffer& midi, int numSamples);
    void writeMidiOutput(const BlockTiming& timing, juce::MidiBuffer& midi, int numSamples);

    CoreObject& getCoreObject() noexcept { return coreObject; }

    // ---- DataRefHost: external data references (the work is the data-loading thread's)
    void queueDataRefLoad(juce::String id, juce::String path) override;
    juce::String getDataRefFileName(juce::String id) override;
    void setDataRefListener(juce::MessageListener* listener) override;
    DataLoadThread& getDataLoadThread() noexcept { return dataLoadThread; }
    // The release callback handed to the engine with every buffer the processor loads: it only queues the buffer
    // for the data-loading thread to free.
    const ExternalDataReleaseCallback& getDataRefReleaseCallback() const noexcept { return dataRefReleaseCallback; }
    // Released buffers not yet freed (approximate; for tests and diagnostics).
    std::size_t releasedBuffersWaiting() const noexcept { return dataLoadThread.releasedBuffersWaiting(); }
    // The last block's incoming MIDI as the engine got it, and the list the engine fills with outgoing MIDI.
    const MidiEventList& getMidiInputEvents() const noexcept { return midiInputEvents; }
    MidiEventList& getMidiOutputEvents() noexcept { return midiOutputEvents; }

    // The MessageTag of the patcher's latency message.
    static constexpr MessageTag latencyTag = 0xf0ec649c;

protected:
    // Stops the data-loading thread (it finishes its current chunk); harmless when it is not running.
    void stopDataLoadingThread() { dataLoadThread.stop(); }
    // Where the block's transport events go: the processor's parameter interface (a seam for tests).
    virtual void scheduleTransportEvent(const EventVariant& event) { coreObject.scheduleEvent(event); }

private:
    void drainInterface();
    void followEngine();
    void announceHostValues();
    void readPresetList(const nlohmann::json& presets);
    void prepareProgramStates();
    void createParameters(const nlohmann::json& description);
    template <typename Sample>
    void processBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi);

    MidiEventList midiInputEvents;
    MidiEventList midiOutputEvents;
    std::unique_ptr<PresetList> presetList;
    PresetPtr initialPreset;
    std::atomic<int32_t> currentProgram { 0 };
    bool startupInProgress = false;
    bool applyingPreset = false;
    std::unordered_map<ParameterIndex, int32_t> parameterIndexMap;
    std::set<ParameterIndex> notifyParameterIndices;
    double lastTempo = -1.0;
    int32_t lastTimeSignatureNumerator = 0;
    int32_t lastTimeSignatureDenominator = 0;
    double lastBeatTime = -1.0;
    bool lastPlaying = false;

    ExternalDataReleaseCallback dataRefReleaseCallback;

    // The patcher's parameter identifiers, which a restored state is checked against.
    std::vector<std::string> parameterIds;
    // The sample rate the patcher was prepared with, read off the audio thread.
    double preparedSampleRate = 44100.0;
    // Events the audio thread announced (eventsAvailable) for the message thread's poller: written on the audio
    // thread, taken on the message thread.
    struct EventPoller : juce::Timer {
        explicit EventPoller(JuceAudioProcessor& processor) : owner(processor) {}
        void timerCallback() override;
        JuceAudioProcessor& owner;
    };
    std::atomic<bool> eventsAnnounced { false };
    EventPoller eventPoller { *this };
    // The state each program applies, index for index, completed once at construction (empty when unreadable).
    std::vector<PresetPtr> programStates;
    // The last block was skipped, so its MIDI input waits for the next one (audio thread only).
    bool midiInputCarriedOver = false;
    // Set when applying a state failed part way, so the preset bracket may lack its end.
    std::atomic<bool> presetBracketMayBeOpen { false };
    // The source of the changes that come through the host parameters (the processor's own interface): their
    // reports are the host's doing, never the user's.
    const ParameterEventInterface* ownChanges = nullptr;
    // A drain met values that the host's own doing changed: they are announced when it ends (drain thread only).
    bool hostValuesChanged = false;
    // The thread inside processBlock now, if any: written by that thread on the way in and out, read by a program
    // choice on any thread.
    std::atomic<std::thread::id> blockThread {};
    // The thread "fileLoadAndDealloc" with its load and release queues, file names and listener. Declared last,
    // so it is built after everything it uses and stopped first.
    DataLoadThread dataLoadThread { coreObject };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JuceAudioProcessor)
};

} // namespace PRT
