#pragma once
// Something that can be initialised and can process 64-bit audio in blocks: the patchers, externals and the core
// object. `initialize` and `prepareToProcess` run while no block is processed; `process` runs on the audio thread.

#include <cstddef>

#include "runtime/ParameterInterface.h"
#include "runtime/Types.h"

namespace PRT {

class BaseInterface : public ParameterInterface {
public:
    virtual void initialize() = 0;
    virtual size_t getNumMidiInputPorts() = 0;
    virtual size_t getNumMidiOutputPorts() = 0;
    virtual size_t getNumInputChannels() = 0;
    virtual size_t getNumOutputChannels() = 0;

protected:
    ~BaseInterface() = default;
};

class ProcessInterface : public BaseInterface {
public:
    virtual void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) = 0;
    virtual void process(const double* const* inputs, size_t numInputs, double* const* outputs, size_t numOutputs,
                         SampleIndex sampleFrames)
        = 0;
    virtual ~ProcessInterface() = default;
};

} // namespace PRT
