#pragma once
// The one object through which the plug-in side reaches the patch runtime: it owns the engine (with the generated
// patcher installed) and one multi-producer parameter-event interface bound to the handler given at construction.
// It forwards parameter access, presets, events and external data, and converts 32-bit float blocks to and from the
// engine's 64-bit samples.
//
// Threads: float and double `process` on the audio thread only (one thread: the conversion buffers are shared);
// parameter reads and writes from any thread; presets, `setPatcher` and external data follow the engine's rules
// (Engine.h). No locks or atomics of its own.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/Engine.h"

namespace PRT {

// 64-bit channel storage, reserved where the engine is prepared, so that blocks of any shape within the reserved
// room reuse it without touching the heap.
struct ConversionBuffer {
    ConversionBuffer() = default;
    ~ConversionBuffer() { release(); }
    ConversionBuffer(const ConversionBuffer&) = delete;
    ConversionBuffer& operator=(const ConversionBuffer&) = delete;

    // Room for at least `channels` x `frames`; contents are not kept when it has to grow.
    void reserve(std::size_t channels, std::size_t frames);
    // The shape in use. Within the reserved room it only changes the counts (contents stay); beyond it, the
    // storage grows first (new, uninitialised storage).
    void resize(std::size_t channels, std::size_t frames);
    void release() noexcept;
    void clear() noexcept;

    std::size_t channelCount = 0;
    std::size_t frameCount = 0;
    double** channels = nullptr;

private:
    std::size_t channelCapacity = 0;
    std::size_t frameCapacity = 0;
};

// Makes a new patcher for the core object; an empty result installs a null patcher.
using PatcherFactory = std::function<UniquePatcherPtr()>;

class CoreObject : public BaseInterface, public ProbingInterface {
public:
    // Builds the engine and the own interface on `handler`, then installs a patcher from `factory` (none: the
    // null patcher). The plug-in passes the generated patcher's factory.
    explicit CoreObject(EventHandler* handler = nullptr, PatcherFactory factory = {},
                        Engine::Timing timing = Engine::Timing {});
    virtual ~CoreObject();
    CoreObject(const CoreObject&) = delete;
    CoreObject& operator=(const CoreObject&) = delete;

    // ---- Parameters (any thread)
    ParameterIndex getNumParameters() override;
    const char* getParameterName(ParameterIndex index) override;
    const char* getParameterId(ParameterIndex index) override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue getParameterNormalized(ParameterIndex index) override;
    void setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue,
                                     MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) override;

    void initialize() override {}
    std::size_t getNumMidiInputPorts() override;
    std::size_t getNumMidiOutputPorts() override;
    std::size_t getNumInputChannels() override;
    std::size_t getNumOutputChannels() override;

    void* probe(void* query) override { return _engine->probe(query); }

    // ---- Engine and patcher
    void initializeEngine(EventHandler* handler);
    bool setPatcher(UniquePatcherPtr patcher);
    // A new patcher from the factory given at construction.
    bool setPatcherFromFactory();
    // Also reserves what float blocks of up to `maxBlockSize` frames and `maxChannels` channels (0: the patcher's
    // own counts) need, so no block allocates; longer blocks are processed in pieces of that size.
    bool prepareToProcess(double sampleRate, SampleIndex maxBlockSize, std::size_t maxChannels = 0);
    double getSampleRate();
    MillisecondTime getCurrentTime() { return _engine->getCurrentTime(); }

    // ---- Processing (audio thread)
    // Both forms return false when the engine skipped the whole block (a swap, or a state call on another thread,
    // held the patcher): its MIDI input was not taken (the caller may offer it again) and its outputs stay as they
    // were (double) or come out silent (float). Inputs and outputs may be the same arrays. The double form throws
    // nothing; the float form may throw std::bad_alloc where its conversion buffers must grow (before the first
    // prepare, or for more channels than prepared).
    bool process(const double* const* inputs, std::size_t numInputs, double* const* outputs, std::size_t numOutputs,
                 SampleIndex sampleFrames, const MidiEventList* midiInput = nullptr,
                 MidiEventList* midiOutput = nullptr) noexcept;
    bool process(const float* const* inputs, std::size_t numInputs, float* const* outputs, std::size_t numOutputs,
                 SampleIndex sampleFrames, const MidiEventList* midiInput = nullptr,
                 MidiEventList* midiOutput = nullptr);
    // The thread about to process a block says so before it sends that block's events (Engine::claimAudioThread).
    void claimAudioThread() noexcept { _engine->claimAudioThread(); }

    // ---- Presets and events (any thread but the audio thread)
    // The current state (never an empty stand-in).
    PresetPtr getPreset();
    // Applied before this returns, exactly once.
    void setPreset(UniquePresetPtr state);
    // The same for a state the caller keeps: complete it first (completePreset), so that applying it inserts
    // nothing into it and it can be applied again (a program). False when nothing was applied (Engine.h).
    bool setPreset(const PresetPtr& state) { return _engine->setCompletedPreset(state); }
    // Applied at the start of the next block (program changes).
    void schedulePreset(UniquePresetPtr state);
    // The same for a state the caller keeps: nothing is allocated or freed, so any thread may call it. Complete
    // the state first (completePreset) so that applying it inserts nothing into it.
    void schedulePreset(const PresetPtr& state);
    // See Engine::completePreset. Not on the audio thread.
    void completePreset(PatcherState& state) { _engine->completePreset(state); }
    void scheduleEvent(const EventVariant& event);

    // ---- External data
    void setExternalData(ExternalDataId id, char* data, std::uint64_t sizeInBytes, DataType type,
                         ExternalDataReleaseCallback releaseCallback);
    std::int64_t getNumExternalDataRefs();
    const char* getExternalDataId(std::int32_t index);

    ParameterEventInterfaceUniquePtr createParameterInterface(ParameterInterfaceType type, EventHandler* handler);

    Engine& getEngine() noexcept { return *_engine; }
    ParameterEventInterface& getParameterInterface() noexcept { return *_parameterInterface; }

private:
    bool processFloatPiece(const float* const* inputs, std::size_t numInputs, float* const* outputs,
                           std::size_t numOutputs, std::size_t offset, std::size_t frames,
                           const MidiEventList* midiInput, MidiEventList* midiOutput);

    std::unique_ptr<Engine> _engine;
    ParameterEventInterfaceUniquePtr _parameterInterface;
    ConversionBuffer _inputBuffer;
    ConversionBuffer _outputBuffer;
    // The longest piece a block is processed in (0 before the first prepare), and the channel pointers of a
    // double block's pieces, sized in prepareToProcess.
    std::size_t _pieceFrames = 0;
    std::vector<const double*> _pieceInputs;
    std::vector<double*> _pieceOutputs;
    PatcherFactory _factory;
    Engine::Timing _timing;
};

} // namespace PRT
