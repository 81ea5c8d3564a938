/*
 * Forwards the core object's parameter, preset, event and external-data calls to its engine, or to
 * the one parameter interface it made on that engine, and runs audio blocks through the engine's
 * tryProcess. Construction builds the engine and that interface before it installs a patcher from
 * the factory; destruction drops the interface before the engine. prepareToProcess sizes two
 * ConversionBuffers and the vectors of piece pointers that both process forms rely on. Float
 * blocks are widened into the input buffer, processed into the output buffer and narrowed back
 * into the host's arrays. Blocks longer than the prepared size go through in pieces of that size.
 */
#include "runtime/CoreObject.h"

#include <algorithm>

namespace PRT {

// ---- ConversionBuffer

void ConversionBuffer::reserve(std::size_t numChannels, std::size_t frames)
{
    // Each dimension is checked on its own, so asking for fewer channels but more frames still
    // grows the storage.
    if (numChannels <= channelCapacity && frames <= frameCapacity)
        return;
    // Release leaves the counts alone and they are put back below, so growing never changes the
    // shape in use; only the contents are lost.
    const std::size_t keepChannels = channelCount;
    const std::size_t keepFrames = frameCount;
    release();
    // Each dimension keeps the larger of old and new room: with room for 2 x 512, asking for 4 x
    // 256 gives 4 x 512, not 4 x 256.
    const std::size_t newChannels = std::max(numChannels, channelCapacity);
    const std::size_t newFrames = std::max(frames, frameCapacity);
    // Counted before allocating, so a failure part way leaves a buffer that release can walk.
    channels = new double*[newChannels]();
    channelCapacity = newChannels;
    frameCapacity = newFrames;
    for (std::size_t c = 0; c < newChannels; ++c)
        channels[c] = new double[newFrames];
    channelCount = keepChannels;
    frameCount = keepFrames;
}

// Callers read channelCount and frameCount as the shape to convert, so these are set even when
// reserve had nothing to do.
void ConversionBuffer::resize(std::size_t numChannels, std::size_t frames)
{
    reserve(numChannels, frames);
    channelCount = numChannels;
    frameCount = frames;
}

void ConversionBuffer::release() noexcept
{
    if (channels == nullptr)
        return;
    // Walks the capacity rather than the count, because every row up to the capacity was allocated
    // (or is still null after a failed allocation).
    for (std::size_t c = 0; c < channelCapacity; ++c)
        delete[] channels[c];
    delete[] channels;
    channels = nullptr;
    // With the capacity at zero, the next reserve starts from the requested size alone.
    channelCapacity = frameCapacity = 0;
}

void ConversionBuffer::clear() noexcept
{
    if (channels == nullptr)
        return;
    // Only the shape in use is zeroed, which is all the float write-back reads.
    for (std::size_t c = 0; c < channelCount; ++c)
        std::fill_n(channels[c], frameCount, 0.0);
}

// ---- CoreObject

CoreObject::CoreObject(EventHandler* handler, PatcherFactory factory, Engine::Timing timing)
    : _factory(std::move(factory)), _timing(timing)
{
    // The engine must exist first, because installing the factory's patcher goes through it.
    initializeEngine(handler);
    setPatcherFromFactory();
}

CoreObject::~CoreObject()
{
    _outputBuffer.release();
    _inputBuffer.release();
    _parameterInterface.reset(); // asks the still existing engine to unregister it
    _engine.reset();
}

void CoreObject::initializeEngine(EventHandler* handler)
{
    // The old interface is dropped while its engine still exists, since dropping it asks that
    // engine to unregister it.
    _parameterInterface.reset();
    _engine = std::make_unique<Engine>(_timing);
    _parameterInterface = _engine->createParameterInterface(ParameterInterfaceType::AsyncMultiProducer, handler);
}

bool CoreObject::setPatcher(UniquePatcherPtr patcher) { return _engine->setPatcher(std::move(patcher)); }

// An empty factory gives an empty pointer, which the engine replaces with a null patcher;
// setPatcher then returns false.
bool CoreObject::setPatcherFromFactory() { return setPatcher(_factory ? _factory() : UniquePatcherPtr()); }

bool CoreObject::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, std::size_t maxChannels)
{
    // The buffers below are reserved whether or not the engine reports itself prepared.
    const bool prepared = _engine->prepareToProcess(sampleRate, maxBlockSize, false);
    const auto frames = static_cast<std::size_t>(maxBlockSize);
    // Example: with maxChannels 0, a patcher with 2 inputs and 1 output, and 512 frames, this
    // reserves 2 x 512 for input and 1 x 512 for output. During a swap the patcher counts read 0,
    // so only maxChannels counts.
    const std::size_t inputs = std::max(maxChannels, getNumInputChannels());
    const std::size_t outputs = std::max(maxChannels, getNumOutputChannels());
    _inputBuffer.reserve(inputs, frames);
    _outputBuffer.reserve(outputs, frames);
    // The sizes of these vectors set how many channels a double block can have and still be cut
    // into pieces.
    _pieceInputs.assign(inputs, nullptr);
    _pieceOutputs.assign(outputs, nullptr);
    _pieceFrames = frames;
    return prepared;
}

// ---- Parameters: questions about the patcher go through the engine, values through the own interface.

// While a swap replaces the patcher each question answers with its fallback at once (Engine::PatcherQuery): the
// interface's count, "" for names and ids, the caller's defaults for an info.
ParameterIndex CoreObject::getNumParameters() { return _parameterInterface->getNumParameters(); }

const char* CoreObject::getParameterName(ParameterIndex index) { return _parameterInterface->getParameterName(index); }

const char* CoreObject::getParameterId(ParameterIndex index) { return _parameterInterface->getParameterId(index); }

void CoreObject::getParameterInfo(ParameterIndex index, ParameterInfo* info)
{
    _parameterInterface->getParameterInfo(index, info);
}

ParameterValue CoreObject::getParameterValue(ParameterIndex index)
{
    return _parameterInterface->getParameterValue(index);
}

void CoreObject::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    _parameterInterface->setParameterValue(index, value, time);
}

ParameterValue CoreObject::getParameterNormalized(ParameterIndex index)
{
    // Two separate calls, so a value set between them is not reflected in the conversion.
    return convertToNormalizedParameterValue(index, getParameterValue(index));
}

void CoreObject::setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue,
                                             MillisecondTime time)
{
    _parameterInterface->setParameterValueNormalized(index, normalizedValue, time);
}

ParameterValue CoreObject::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value)
{
    return _parameterInterface->convertToNormalizedParameterValue(index, value);
}

ParameterValue CoreObject::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue)
{
    return _parameterInterface->convertFromNormalizedParameterValue(index, normalizedValue);
}

ParameterValue CoreObject::constrainParameterValue(ParameterIndex index, ParameterValue value)
{
    return _parameterInterface->constrainParameterValue(index, value);
}

// During a swap these answer 0 ("none", "not prepared"), which callers already treat as "nothing to go by".
std::size_t CoreObject::getNumMidiInputPorts()
{
    // The query object counts itself as a reader for its whole lifetime; when held() is false, the
    // patcher is not touched at all.
    Engine::PatcherQuery query(*_engine);
    return query.held() ? _engine->getPatcher().getNumMidiInputPorts() : 0;
}

std::size_t CoreObject::getNumMidiOutputPorts()
{
    Engine::PatcherQuery query(*_engine);
    return query.held() ? _engine->getPatcher().getNumMidiOutputPorts() : 0;
}

std::size_t CoreObject::getNumInputChannels()
{
    Engine::PatcherQuery query(*_engine);
    return query.held() ? _engine->getPatcher().getNumInputChannels() : 0;
}

std::size_t CoreObject::getNumOutputChannels()
{
    Engine::PatcherQuery query(*_engine);
    return query.held() ? _engine->getPatcher().getNumOutputChannels() : 0;
}

double CoreObject::getSampleRate()
{
    Engine::PatcherQuery query(*_engine);
    return query.held() ? _engine->getPatcher().getSampleRate() : 0.0;
}

// ---- Processing

// A block longer than the engine was prepared for is processed in pieces of the prepared length, so that no
// buffer has to grow on the audio thread; the result is the same as one long block. The block's MIDI goes to the
// first piece the engine takes (its events are timed, later ones wait in the schedule for their piece).
bool CoreObject::process(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                         std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                         MidiEventList* midiOutput) noexcept
{
    const auto frames = static_cast<std::size_t>(sampleFrames);
    // The engine takes the whole block in one call when nothing was prepared, when the block fits,
    // or when there are more channels than piece pointers were reserved for.
    if (_pieceFrames == 0 || frames <= _pieceFrames || numInputs > _pieceInputs.size()
        || numOutputs > _pieceOutputs.size())
        return _engine->tryProcess(inputs, numInputs, outputs, numOutputs, sampleFrames, midiInput, midiOutput);
    bool processed = false;
    for (std::size_t offset = 0; offset < frames; offset += _pieceFrames) {
        // Example: prepared for 512, a block of 1300 runs as 512, 512 and 276 frames at offsets 0,
        // 512 and 1024.
        const std::size_t n = std::min(_pieceFrames, frames - offset);
        for (std::size_t c = 0; c < numInputs; ++c)
            _pieceInputs[c] = inputs[c] + offset;
        for (std::size_t c = 0; c < numOutputs; ++c)
            _pieceOutputs[c] = outputs[c] + offset;
        // MIDI input goes to each piece until one is processed, then nullptr. The block counts as
        // processed if any piece was.
        if (_engine->tryProcess(_pieceInputs.data(), numInputs, _pieceOutputs.data(), numOutputs, n,
                                processed ? nullptr : midiInput, midiOutput))
            processed = true;
    }
    return processed;
}

bool CoreObject::process(const float* const* inputs, std::size_t numInputs, float* const* outputs,
                         std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                         MidiEventList* midiOutput)
{
    const auto frames = static_cast<std::size_t>(sampleFrames);
    // Unlike the double form, channel counts are not checked here: the conversion buffers grow
    // instead, which may allocate.
    if (_pieceFrames == 0 || frames <= _pieceFrames)
        return processFloatPiece(inputs, numInputs, outputs, numOutputs, 0, frames, midiInput, midiOutput);
    bool processed = false;
    for (std::size_t offset = 0; offset < frames; offset += _pieceFrames) {
        const std::size_t n = std::min(_pieceFrames, frames - offset);
        if (processFloatPiece(inputs, numInputs, outputs, numOutputs, offset, n, processed ? nullptr : midiInput,
                              midiOutput))
            processed = true;
    }
    return processed;
}

bool CoreObject::processFloatPiece(const float* const* inputs, std::size_t numInputs, float* const* outputs,
                                   std::size_t numOutputs, std::size_t offset, std::size_t frames,
                                   const MidiEventList* midiInput, MidiEventList* midiOutput)
{
    // This allocates only when the piece is larger than the reserved room.
    _inputBuffer.resize(numInputs, frames);
    for (std::size_t c = 0; c < numInputs; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            _inputBuffer.channels[c][i] = static_cast<double>(inputs[c][offset + i]);
    // Resized before writeBack exists, so its destructor copies numOutputs x frames from this
    // piece.
    _outputBuffer.resize(numOutputs, frames);

    // The host's outputs always receive what the engine produced, even when it throws.
    struct WriteBack {
        ConversionBuffer& buffer;
        float* const* outputs;
        std::size_t offset;
        ~WriteBack()
        {
            // The loop reads the buffer's own counts, so exactly the shape set above is written,
            // at the piece's offset into the host arrays.
            for (std::size_t c = 0; c < buffer.channelCount; ++c)
                for (std::size_t i = 0; i < buffer.frameCount; ++i)
                    outputs[c][offset + i] = static_cast<float>(buffer.channels[c][i]);
        }
    } writeBack { _outputBuffer, outputs, offset };

    // A skipped block would otherwise hand out the previous block's output, or stale storage.
    const bool processed = _engine->tryProcess(_inputBuffer.channels, numInputs, _outputBuffer.channels, numOutputs,
                                               frames, midiInput, midiOutput);
    if (!processed)
        _outputBuffer.clear();
    return processed;
}

// ---- Presets and events

PresetPtr CoreObject::getPreset() { return _engine->getPreset(); }

void CoreObject::setPreset(UniquePresetPtr state) { _engine->setPreset(std::move(state)); }

void CoreObject::schedulePreset(UniquePresetPtr state)
{
    // The unique state becomes shared because the event carries a shared pointer. Time 0.0 places
    // it at the start of the next block.
    PresetPtr shared(std::move(state));
    _parameterInterface->scheduleEvent(PresetEvent(0.0, PresetEventType::Set, std::move(shared)));
}

void CoreObject::schedulePreset(const PresetPtr& state)
{
    _parameterInterface->scheduleEvent(PresetEvent(0.0, PresetEventType::Set, state));
}

void CoreObject::scheduleEvent(const EventVariant& event) { _parameterInterface->scheduleEvent(event); }

// ---- External data

void CoreObject::setExternalData(ExternalDataId id, char* data, std::uint64_t sizeInBytes, DataType type,
                                 ExternalDataReleaseCallback releaseCallback)
{
    _engine->setExternalData(id, data, sizeInBytes, type, std::move(releaseCallback));
}

std::int64_t CoreObject::getNumExternalDataRefs()
{
    // The engine's unsigned count is returned as the signed type of the interface.
    return static_cast<std::int64_t>(_engine->getNumExternalDataRefs());
}

const char* CoreObject::getExternalDataId(std::int32_t index)
{
    // A negative index gets the empty string without asking the engine.
    return index < 0 ? "" : _engine->getExternalDataId(static_cast<std::size_t>(index));
}

ParameterEventInterfaceUniquePtr CoreObject::createParameterInterface(ParameterInterfaceType type,
                                                                      EventHandler* handler)
{
    return _engine->createParameterInterface(type, handler);
}

} // namespace PRT
