#include "plugin/JuceAudioProcessor.h"

#include "editor/generic/PRTAudioProcessorEditor.h"
#include "patcher/PatcherFactory.h"
#include "runtime/ParameterInterfaceAsync.h"
#include "runtime/PresetJson.h"
#include "plugin/StateChunk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <utility>

namespace PRT {

namespace {

constexpr const char* processorName = "Velmora";
constexpr const char* initialProgramName = "inital";
// MIDI lists keep this much room from the start, so ordinary traffic never makes a block allocate.
constexpr std::size_t midiListReserve = 1024;
// A runtime MIDI event carries at most this many bytes; longer messages (system exclusive) have no form here.
constexpr int maxMidiEventBytes = 3;
// How often the message thread looks for events the audio thread announced: about twice the engine's 15 ms
// reporting interval, quick enough for a control to follow automation smoothly.
constexpr int eventPollIntervalMs = 30;

bool isFiniteNumber(double value) { return std::isfinite(value); }

} // namespace

CoreObjectHolder::CoreObjectHolder(EventHandler* handler) : coreObject(handler, [] { return createPatcher(); }) {}

// ---- Construction and destruction

JuceAudioProcessor::JuceAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                                       BinaryData& data)
    : CoreObjectHolder(this),
      juce::AudioProcessor(busesPropertiesFromPatcher(coreObject, description))
{
    parameterIndexMap.rehash(8);
    parameterIndexMap.max_load_factor(1.0f);
    midiInputEvents.reserve(midiListReserve);
    midiOutputEvents.reserve(midiListReserve);

    if (auto* own = dynamic_cast<ParameterInterfaceAsync*>(&coreObject.getParameterInterface()))
        ownChanges = own->implementation().get();
    createParameters(description);
    initialPreset = coreObject.getPreset();
    readPresetList(presets);
    prepareProgramStates();
    dataRefReleaseCallback = dataLoadThread.makeReleaseCallback();
    dataLoadThread.loadExternalDataRefs(description, data);
    dataLoadThread.start();
    eventPoller.startTimer(eventPollIntervalMs);
}

JuceAudioProcessor::~JuceAudioProcessor()
{
    // Never killed: it finishes its current chunk. Buffers the engine gives back later (when the core object goes)
    // land in the release queue the engine's callbacks share, and are freed with it.
    dataLoadThread.stop();
    eventPoller.stopTimer();
    cancelPendingUpdate();
}

void JuceAudioProcessor::createParameters(const nlohmann::json& description)
{
    JuceAudioParameterFactory factory(description);
    const nlohmann::json* entries = nullptr;
    const auto parameters = description.find("parameters");
    if (parameters != description.end() && parameters->is_array())
        entries = &*parameters;

    int32_t hostIndex = 0;
    for (ParameterIndex i = 0; i < coreObject.getNumParameters(); ++i) {
        parameterIds.emplace_back(coreObject.getParameterId(i));
        auto parameter = factory.createParameter(coreObject, i);
        if (parameter == nullptr)
            continue;
        parameterIndexMap[i] = hostIndex++;
        addParameter(parameter.release());

        bool notify = true;
        if (entries != nullptr && static_cast<std::size_t>(i) < entries->size()) {
            const auto& entry = (*entries)[static_cast<std::size_t>(i)];
            if (entry.is_object()) {
                const auto meta = entry.find("meta");
                if (meta != entry.end() && meta->is_object()) {
                    const auto flag = meta->find("notify");
                    if (flag != meta->end() && flag->is_boolean())
                        notify = flag->get<bool>();
                }
            }
        }
        if (notify)
            notifyParameterIndices.insert(i);
    }
}

void JuceAudioProcessor::readPresetList(const nlohmann::json& presets)
{
    if (presets.is_null() || (presets.is_object() && presets.empty()) || (presets.is_array() && presets.empty()))
        return;
    try {
        auto list = std::make_unique<PresetList>();
        presetListFromJSONString(presets.dump(), *list);
        presetList = std::move(list);
    } catch (const std::exception& e) {
        std::cerr << "exception reading presets json " << e.what() << std::endl;
    }
}

// Every program is copied and completed once, here: choosing one later only hands a shared, finished state to
// the engine, which a host may do on its audio thread. Applying a completed state changes nothing in it, so the
// same program applies the same way every time and the originals are never touched.
void JuceAudioProcessor::prepareProgramStates()
{
    if (!presetList)
        return;
    const auto count = presetCount(*presetList);
    programStates.reserve(static_cast<std::size_t>(count) + 1);
    try {
        for (std::uint64_t program = 0; program <= count; ++program) {
            UniquePresetPtr copy;
            if (program == 0) {
                if (initialPreset) {
                    copy = std::make_unique<PatcherState>();
                    copyPatcherState(*initialPreset, *copy);
                }
            } else {
                copy = presetAt(*presetList, program - 1);
            }
            if (copy)
                coreObject.completePreset(*copy);
            programStates.emplace_back(std::move(copy));
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading presets json " << e.what() << std::endl;
    }
}

juce::AudioProcessor::BusesProperties JuceAudioProcessor::busesPropertiesFromPatcher(CoreObject& core,
                                                                                     const nlohmann::json& description)
{
    BusesProperties layout;
    bool accepted = false;
    try {
        const auto inlets = description.find("inlets");
        if (inlets != description.end() && addBusesFromPorts(true, "Input", *inlets, layout)) {
            const auto outlets = description.find("outlets");
            accepted = outlets != description.end() && addBusesFromPorts(false, "Output", *outlets, layout);
        }
    } catch (const std::exception&) {
        std::cerr << "exception processing inlet json" << std::endl;
        accepted = false;
    }
    if (accepted)
        return layout;

    layout = BusesProperties();
    if (const auto inputs = core.getNumInputChannels(); inputs != 0)
        layout.addBus(true, "Input", juce::AudioChannelSet::canonicalChannelSet(static_cast<int>(inputs)), true);
    if (const auto outputs = core.getNumOutputChannels(); outputs != 0)
        layout.addBus(false, "Output", juce::AudioChannelSet::canonicalChannelSet(static_cast<int>(outputs)), true);
    return layout;
}

bool JuceAudioProcessor::addBusesFromPorts(bool isInput, const juce::String& defaultName, const nlohmann::json& ports,
                                           BusesProperties& layout)
{
    if (!ports.is_array())
        return false;
    std::map<std::string, int> channelsByBus; // ordered by name, byte-wise
    for (const auto& port : ports) {
        if (!port.is_object() || !port.contains("index") || !port.contains("tag") || !port.contains("type"))
            continue;
        if (port["type"].get<std::string>() != "signal")
            continue;
        std::string name = defaultName.toStdString();
        const auto meta = port.find("meta");
        if (meta != port.end() && meta->is_object()) {
            const auto bus = meta->find("bus");
            if (bus != meta->end() && bus->is_string())
                name = bus->get<std::string>();
        }
        ++channelsByBus[name];
    }
    for (const auto& [name, channels] : channelsByBus)
        layout.addBus(isInput, juce::String::fromUTF8(name.c_str()), juce::AudioChannelSet::canonicalChannelSet(channels),
                      true);
    return true;
}

// ---- Fixed answers

const juce::String JuceAudioProcessor::getName() const { return processorName; }
// The longest decay to -90 dBFS after the input stops is 0.54 s (bench/tail_length); 0.2 s more leaves ~40 dB spare.
constexpr double tailLengthSeconds = 0.75;
double JuceAudioProcessor::getTailLengthSeconds() const { return tailLengthSeconds; }
bool JuceAudioProcessor::acceptsMidi() const { return const_cast<CoreObject&>(coreObject).getNumMidiInputPorts() != 0; }
bool JuceAudioProcessor::producesMidi() const
{
    return const_cast<CoreObject&>(coreObject).getNumMidiOutputPorts() != 0;
}
bool JuceAudioProcessor::isMidiEffect() const { return false; }
bool JuceAudioProcessor::hasEditor() const { return true; }
bool JuceAudioProcessor::isBusesLayoutSupported(const BusesLayout&) const { return true; }

juce::AudioProcessorEditor* JuceAudioProcessor::createEditor()
{
    // An editor that cannot be built leaves the host without one rather than with an exception.
    try {
        return new PRTAudioProcessorEditor(*this, coreObject, *this);
    } catch (...) {
        return nullptr;
    }
}

// ---- Audio callback

void JuceAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // Hosts hand over as many channels as the wider side has, whatever the buses say: reserve for all of them.
    const int channels = std::max(getTotalNumInputChannels(), getTotalNumOutputChannels());
    coreObject.prepareToProcess(sampleRate, static_cast<SampleIndex>(std::max(samplesPerBlock, 0)),
                                static_cast<std::size_t>(std::max(channels, 0)));
    const double prepared = coreObject.getSampleRate();
    if (isFiniteNumber(prepared) && prepared > 0.0)
        preparedSampleRate = prepared;
}

void JuceAudioProcessor::releaseResources() {}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockOf(buffer, midi);
}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockOf(buffer, midi);
}

template <typename Sample>
void JuceAudioProcessor::processBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi)
{
    // Filter tails decaying through silence fall into subnormal numbers, which cost the CPU up to a hundred times
    // more per sample; flushing them to zero keeps a quiet passage as cheap as a loud one.
    const juce::ScopedNoDenormals noDenormals;
    // Before the block's transport is sent, so that it travels the audio thread's reserved path.
    coreObject.claimAudioThread();
    // Relaxed: only this thread can find its own id here, and it reads its own stores in order.
    blockThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    struct LeaveBlock {
        std::atomic<std::thread::id>& thread;
        ~LeaveBlock() { thread.store(std::thread::id {}, std::memory_order_relaxed); }
    } leaveBlock { blockThread };
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    const BlockTiming timing = handleTransportAndMidiInput(midi, frames);
    Sample* const* pointers = buffer.getArrayOfWritePointers();
    // A block skipped because another thread's state call held the patcher keeps its MIDI for the next block.
    try {
        midiInputCarriedOver = !coreObject.process(pointers, static_cast<std::size_t>(channels), pointers,
                                                   static_cast<std::size_t>(channels),
                                                   static_cast<SampleIndex>(frames), &midiInputEvents,
                                                   &midiOutputEvents);
    } catch (...) {
        // Only a float block the host never prepared us for (more channels, or no prepareToPlay) can get here,
        // when its conversion storage cannot grow: silence rather than an exception in the host.
        buffer.clear();
    }
    writeMidiOutput(timing, midi, frames);
}

JuceAudioProcessor::BlockTiming JuceAudioProcessor::handleTransportAndMidiInput(juce::MidiBuffer& midi,
                                                                                int numSamples)
{
    const MillisecondTime t0 = coreObject.getCurrentTime();

    if (auto* head = getPlayHead()) {
        if (const auto position = head->getPosition()) {
            // Values a host cannot mean (not finite, a tempo or signature of zero or less) are ignored, so the
            // patcher never divides by them.
            if (const auto bpm = position->getBpm(); bpm && isFiniteNumber(*bpm) && *bpm > 0.0 && *bpm != lastTempo) {
                lastTempo = *bpm;
                scheduleTransportEvent(TempoEvent { t0, *bpm });
            }
            if (const auto signature = position->getTimeSignature();
                signature && signature->numerator > 0 && signature->denominator > 0
                && (signature->numerator != lastTimeSignatureNumerator
                    || signature->denominator != lastTimeSignatureDenominator)) {
                lastTimeSignatureNumerator = signature->numerator;
                lastTimeSignatureDenominator = signature->denominator;
                scheduleTransportEvent(TimeSignatureEvent { t0, signature->numerator, signature->denominator });
            }
            if (const auto beat = position->getPpqPosition(); beat && isFiniteNumber(*beat) && *beat != lastBeatTime) {
                lastBeatTime = *beat;
                scheduleTransportEvent(BeatTimeEvent { t0, *beat });
            }
            if (const bool playing = position->getIsPlaying(); playing != lastPlaying) {
                lastPlaying = playing;
                scheduleTransportEvent(TransportEvent { t0, playing ? 1 : 0 });
            }
        }
    }

    BlockTiming timing;
    timing.sampleRate = preparedSampleRate;
    timing.blockStartTime = t0;
    timing.msPerSample = 1000.0 / timing.sampleRate;
    timing.samplesPerMs = timing.sampleRate / 1000.0;

    if (!midiInputCarriedOver)
        midiInputEvents.clear();
    for (const auto metadata : midi) {
        const int length = metadata.numBytes;
        if (length <= 0 || length > maxMidiEventBytes)
            continue;
        const int position = juce::jlimit(0, std::max(numSamples - 1, 0), metadata.samplePosition);
        MidiEvent event;
        event.time = t0 + position * timing.msPerSample;
        event.port = 0;
        event.length = static_cast<uint64_t>(length);
        std::copy_n(metadata.data, length, event.data);
        // Beyond the reserved room a message is dropped rather than grow the list on the audio thread.
        if (midiInputEvents.size() == midiInputEvents.capacity())
            break;
        const auto after = std::upper_bound(midiInputEvents.begin(), midiInputEvents.end(), event.time,
                                            [](MillisecondTime time, const MidiEvent& e) { return time < e.time; });
        midiInputEvents.insert(after, event);
    }
    midi.clear();
    return timing;
}

void JuceAudioProcessor::writeMidiOutput(const BlockTiming& timing, juce::MidiBuffer& midi, int numSamples)
{
    const int lastSample = std::max(numSamples - 1, 0);
    for (const auto& event : midiOutputEvents) {
        if (event.length == 0 || event.length > maxMidiEventBytes)
            continue;
        const double position = (event.time - timing.blockStartTime) * timing.samplesPerMs + 0.5;
        // Events the engine timed outside the block land on its nearest edge.
        int sample = 0;
        if (isFiniteNumber(position))
            sample = static_cast<int>(std::clamp(position, 0.0, static_cast<double>(lastSample)));
        midi.addEvent(event.data, static_cast<int>(event.length), sample);
    }
    midiOutputEvents.clear();
}

// ---- Runtime events

// Posting JUCE's update message locks JUCE's message queue and allocates its storage once the queue has emptied:
// on the audio thread the announcement is only a flag, which the message thread's poller picks up.
void JuceAudioProcessor::eventsAvailable()
{
    if (coreObject.getEngine().isAudioThread())
        eventsAnnounced.store(true, std::memory_order_release);
    else
        triggerAsyncUpdate();
}

void JuceAudioProcessor::EventPoller::timerCallback()
{
    if (owner.eventsAnnounced.exchange(false, std::memory_order_acquire))
        owner.handleAsyncUpdate();
}

void JuceAudioProcessor::handleAsyncUpdate() { drainInterface(); }

void JuceAudioProcessor::drainInterface()
{
    if (eventInterface != nullptr) {
        try {
            eventInterface->drainEvents();
        } catch (...) {
            // A handler failure must not take the message thread down; the remaining events wait for the next drain.
        }
    }
    if (presetBracketMayBeOpen.exchange(false))
        applyingPreset = false;
    if (std::exchange(hostValuesChanged, false))
        announceHostValues();
}

// The handlers run on the message thread only; a state or program applied elsewhere is followed from there.
void JuceAudioProcessor::followEngine()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        drainInterface();
    else
        triggerAsyncUpdate();
}

// JUCE's VST3 wrapper (built from our copy, cmake/JuceVst3WrapperFixes.cmake) answers changed parameter info by
// bringing the host's copy of every value to the parameters' own and asking the host to read them again; the
// editors listen for it too. Nothing of it is an edit.
void JuceAudioProcessor::announceHostValues()
{
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged(true));
}

void JuceAudioProcessor::handleParameterEvent(const ParameterEvent& event)
{
    const auto mapped = parameterIndexMap.find(event.index);
    if (mapped == parameterIndexMap.end())
        return;
    const double normalised = coreObject.convertToNormalizedParameterValue(event.index, event.value);
    if (std::isnan(normalised))
        return;
    auto* parameter = getParameters()[mapped->second];
    if (parameter == nullptr)
        return;
    const float value = juce::jlimit(0.0f, 1.0f, static_cast<float>(normalised));
    if (startupInProgress) {
        parameter->setValue(value);
        return;
    }
    // The host's own doing: a state or program applied inside a block, or what the patcher made of a value set
    // through the host parameters. The parameter already answers the value; reported as an edit, it would reach
    // the host as the user's, late, and over whatever the host set since. It is announced once the drain is done.
    if (applyingPreset || event.source == ownChanges) {
        hostValuesChanged = true;
        return;
    }
    if (notifyParameterIndices.count(event.index) == 0)
        return;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(value);
    parameter->endChangeGesture();
}

void JuceAudioProcessor::handleMessageEvent(const MessageEvent& event)
{
    if (event.tag != latencyTag || event.payloadType != MessagePayloadType::Number)
        return;
    // A latency the host cannot use (not a number, negative, beyond an int) is ignored.
    if (!isFiniteNumber(event.number) || event.number < 0.0
        || event.number >= static_cast<double>(std::numeric_limits<int>::max()))
        return;
    const int latency = static_cast<int>(event.number);
    if (latency != getLatencySamples())
        setLatencySamples(latency);
}

void JuceAudioProcessor::handlePresetEvent(const PresetEvent& event)
{
    if (event.type == PresetEventType::SetBegin)
        applyingPreset = true;
    else if (event.type == PresetEventType::SetEnd)
        applyingPreset = false;
}

void JuceAudioProcessor::handleStartupEvent(const StartupEvent& event)
{
    startupInProgress = event.type == StartupEventType::Begin;
}

// ---- State and programs

void JuceAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    try {
        const PresetPtr state = coreObject.getPreset();
        if (state->isDummyPreset()) {
            destination.reset(); // refused (asked for on the audio thread while another thread held the patcher)
            return;
        }
        const std::string chunk = writeStateChunk(*state, currentProgram.load());
        destination.replaceAll(chunk.data(), chunk.size());
    } catch (...) {
        // Nothing of a failed save is handed to the host as if it were state.
        destination.reset();
    }
}

void JuceAudioProcessor::setStateInformation(const void* data, int size)
{
    // The bytes come from outside: everything is checked before the engine sees them, and a chunk that fails
    // leaves the current state as it was.
    bool restored = false;
    try {
        StateChunk chunk = readStateChunk(data, size > 0 ? static_cast<std::size_t>(size) : 0, parameterIds);
        const PresetPtr previous = coreObject.getPreset();
        try {
            coreObject.setPreset(std::move(chunk.state));
            restored = true;
        } catch (...) {
            presetBracketMayBeOpen = true;
            auto restore = std::make_unique<PatcherState>();
            copyPatcherState(*previous, *restore);
            coreObject.setPreset(std::move(restore));
        }
        // The program the state was saved with, so that the host shows it and choosing another applies it. A
        // chunk from before programs were saved (or naming one this build lacks) restores as a fresh instance
        // starts: on program 0, which is what a session loaded into the build before showed.
        if (restored) {
            const int program = chunk.program.value_or(0);
            currentProgram.store(program >= 0 && program < getNumPrograms() ? program : 0);
        }
    } catch (...) {
    }
    followEngine();
    if (restored)
        announceHostValues();
}

int JuceAudioProcessor::getNumPrograms()
{
    return presetList ? static_cast<int>(presetCount(*presetList)) + 1 : 1;
}

int JuceAudioProcessor::getCurrentProgram() { return currentProgram.load(); }

void JuceAudioProcessor::setCurrentProgram(int index)
{
    if (!presetList)
        return;
    currentProgram.store(index);
    if (index < 0 || static_cast<std::size_t>(index) >= programStates.size() || !programStates[static_cast<std::size_t>(index)])
        return;
    // The program's state was completed at construction and is only shared here.
    const PresetPtr& state = programStates[static_cast<std::size_t>(index)];
    // Inside a block nothing may wait or allocate: the program applies at the next block, and the values follow
    // with its reports.
    if (blockThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        coreObject.schedulePreset(state);
        return;
    }
    // Anywhere else, also on a host's thread that runs blocks between its calls, it applies before this returns, as
    // a restored state does, and the host hears of its values inside this call: a host that keeps values of its
    // own for its next block (JUCE's does) then sends the program's, not the ones from before it.
    try {
        if (!coreObject.setPreset(state)) {
            coreObject.schedulePreset(state); // refused: another thread held the patcher while this one ran blocks
            return;
        }
    } catch (...) {
        presetBracketMayBeOpen = true;
    }
    followEngine();
    announceHostValues();
}

const juce::String JuceAudioProcessor::getProgramName(int index)
{
    if (!presetList || index < 0)
        return {};
    if (index == 0)
        return initialProgramName;
    return juce::String::fromUTF8(presetNameAt(*presetList, static_cast<std::uint64_t>(index - 1)).c_str());
}

void JuceAudioProcessor::changeProgramName(int, const juce::String&) {}

// ---- External data references

void JuceAudioProcessor::queueDataRefLoad(juce::String id, juce::String path)
{
    dataLoadThread.queueDataRefLoad(std::move(id), std::move(path));
}

juce::String JuceAudioProcessor::getDataRefFileName(juce::String id)
{
    return dataLoadThread.getDataRefFileName(std::move(id));
}

void JuceAudioProcessor::setDataRefListener(juce::MessageListener* listener)
{
    dataLoadThread.setDataRefListener(listener);
}

} // namespace PRT
