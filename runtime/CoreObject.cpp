#include "runtime/CoreObject.h"

#include <algorithm>

namespace PRT {

// ---- ConversionBuffer

void ConversionBuffer::resize(std::size_t numChannels, std::size_t frames)
{
    if (numChannels == channelCount && frames == frameCount)
        return;
    release();
    // Counted before allocating, so a failure part way leaves a buffer that release can walk.
    channels = new double*[numChannels]();
    channelCount = numChannels;
    frameCount = frames;
    for (std::size_t c = 0; c < numChannels; ++c)
        channels[c] = new double[frames];
}

void ConversionBuffer::release() noexcept
{
    if (channels == nullptr)
        return;
    for (std::size_t c = 0; c < channelCount; ++c)
        delete[] channels[c];
    delete[] channels;
    channels = nullptr;
}

void ConversionBuffer::clear() noexcept
{
    if (channels == nullptr)
        return;
    for (std::size_t c = 0; c < channelCount; ++c)
        std::fill_n(channels[c], frameCount, 0.0);
}

// ---- CoreObject

CoreObject::CoreObject(EventHandler* handler, PatcherFactory factory, Engine::Timing timing)
    : _factory(std::move(factory)), _timing(timing)
{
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
    _parameterInterface.reset();
    _engine = std::make_unique<Engine>(_timing);
    _parameterInterface = _engine->createParameterInterface(ParameterInterfaceType::AsyncMultiProducer, handler);
}

bool CoreObject::setPatcher(UniquePatcherPtr patcher) { return _engine->setPatcher(std::move(patcher)); }

bool CoreObject::setPatcherFromFactory() { return setPatcher(_factory ? _factory() : UniquePatcherPtr()); }

bool CoreObject::prepareToProcess(double sampleRate, SampleIndex maxBlockSize)
{
    return _engine->prepareToProcess(sampleRate, maxBlockSize, false);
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

void CoreObject::process(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                         std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                         MidiEventList* midiOutput)
{
    _engine->process(inputs, numInputs, outputs, numOutputs, sampleFrames, midiInput, midiOutput);
}

void CoreObject::process(const float* const* inputs, std::size_t numInputs, float* const* outputs,
                         std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                         MidiEventList* midiOutput)
{
    const auto frames = static_cast<std::size_t>(sampleFrames);
    _inputBuffer.resize(numInputs, frames);
    for (std::size_t c = 0; c < numInputs; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            _inputBuffer.channels[c][i] = static_cast<double>(inputs[c][i]);
    _outputBuffer.resize(numOutputs, frames);

    // The host's outputs always receive what the engine produced, even when it throws.
    struct WriteBack {
        ConversionBuffer& buffer;
        float* const* outputs;
        ~WriteBack()
        {
            for (std::size_t c = 0; c < buffer.channelCount; ++c)
                for (std::size_t i = 0; i < buffer.frameCount; ++i)
                    outputs[c][i] = static_cast<float>(buffer.channels[c][i]);
        }
    } writeBack{_outputBuffer, outputs};

    // A skipped block would otherwise hand out the previous block, or uninitialised memory after a resize.
    if (!_engine->tryProcess(_inputBuffer.channels, numInputs, _outputBuffer.channels, numOutputs, sampleFrames,
                             midiInput, midiOutput))
        _outputBuffer.clear();
}

// ---- Presets and events

PresetPtr CoreObject::getPreset() { return _engine->getPreset(); }

void CoreObject::setPreset(UniquePresetPtr state) { _engine->setPreset(std::move(state)); }

void CoreObject::schedulePreset(UniquePresetPtr state)
{
    PresetPtr shared(std::move(state));
    _parameterInterface->scheduleEvent(PresetEvent(0.0, PresetEventType::Set, std::move(shared)));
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
    return static_cast<std::int64_t>(_engine->getNumExternalDataRefs());
}

const char* CoreObject::getExternalDataId(std::int32_t index)
{
    return index < 0 ? "" : _engine->getExternalDataId(static_cast<std::size_t>(index));
}

ParameterEventInterfaceUniquePtr CoreObject::createParameterInterface(ParameterInterfaceType type,
                                                                      EventHandler* handler)
{
    return _engine->createParameterInterface(type, handler);
}

} // namespace PRT
