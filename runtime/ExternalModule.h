#pragma once
// Externals: code outside the generated patcher that a patcher can host like a subpatcher. Its module offers a
// table of twenty plain functions found by name; `ExternalLoader` presents one external through the runtime's
// own interfaces and forwards every operation to that table with the external's handle. Modules are shared by
// name in the process-wide `externalModules` registry; `externalLoaderFactories` holds the one factory entry
// "ExternalLoaderFactory".
//
// This product loads no module code: a module's load attempt always fails, so every table entry is the default,
// which does nothing and answers a defined value (0, "", the value unchanged, silence).
//
// No lock: loaders are created on one thread at a time (construction reads and inserts into `externalModules`).
// The forwarded operations run on whatever thread calls the loader, like the patcher operations they stand in for.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "runtime/EventTarget.h"
#include "runtime/Logger.h"
#include "runtime/PatcherInterface.h"
#include "runtime/ProcessInterface.h"
#include "runtime/String.h"
#include "runtime/Types.h"

namespace PRT {

class ExternalLoader;

using ExternalHandle = void*;

// The module's functions, in table order. The host argument of "initialize" is the loader itself.
struct ExternalFunctionTable {
    void (*createExternal)(ExternalHandle* handle);
    void (*deleteExternal)(ExternalHandle handle);
    void (*initialize)(ExternalHandle handle, ExternalLoader* host);
    size_t (*getNumMidiInputPorts)(ExternalHandle handle);
    size_t (*getNumMidiOutputPorts)(ExternalHandle handle);
    ParameterIndex (*getNumParameters)(ExternalHandle handle);
    const char* (*getParameterName)(ExternalHandle handle, ParameterIndex index);
    const char* (*getParameterId)(ExternalHandle handle, ParameterIndex index);
    void (*getParameterInfo)(ExternalHandle handle, ParameterIndex index, ParameterInfo* info);
    ParameterValue (*getParameterValue)(ExternalHandle handle, ParameterIndex index);
    void (*setParameterValue)(ExternalHandle handle, ParameterIndex index, ParameterValue value,
                              MillisecondTime time);
    ParameterValue (*convertToNormalizedParameterValue)(ExternalHandle handle, ParameterIndex index,
                                                        ParameterValue value);
    ParameterValue (*convertFromNormalizedParameterValue)(ExternalHandle handle, ParameterIndex index,
                                                          ParameterValue normalizedValue);
    ParameterValue (*constrainParameterValue)(ExternalHandle handle, ParameterIndex index, ParameterValue value);
    void (*prepareToProcess)(ExternalHandle handle, double sampleRate, SampleIndex maxBlockSize, bool force);
    void (*process)(ExternalHandle handle, const double* const* inputs, size_t numInputs, double* const* outputs,
                    size_t numOutputs, SampleIndex sampleFrames);
    size_t (*getNumInputChannels)(ExternalHandle handle);
    size_t (*getNumOutputChannels)(ExternalHandle handle);
    void (*processMidiEvent)(ExternalHandle handle, MillisecondTime time, int32_t port, const uint8_t* data,
                             size_t length);
    void (*processClockEvent)(ExternalHandle handle, MillisecondTime time, ClockId clockIndex, bool hasValue,
                              double value);
};

inline constexpr size_t kExternalFunctionCount = 20;

// The keys under which a module's functions are looked up, in table order.
extern const char* const externalFunctionKeys[kExternalFunctionCount];

// What a module's lookup hands back for a key: a function to be cast to the entry's type, or none.
using ExternalFunction = void (*)();
using ExternalLookup = std::function<ExternalFunction(const char* key)>;

class ExternalModule {
public:
    // Stores name and path, makes the load attempt (which always fails here) and resolves the table.
    ExternalModule(const char* name, const char* path);
    // Resolves the table through a lookup that stands in for loaded code.
    ExternalModule(const char* name, const char* path, ExternalLookup lookup);

    ExternalModule(const ExternalModule&) = delete;
    ExternalModule& operator=(const ExternalModule&) = delete;

    const ExternalFunctionTable& functions() const noexcept { return _functions; }
    const String& getName() const noexcept { return _name; }
    const String& getPath() const noexcept { return _path; }
    bool isLoaded() const noexcept { return _loaded; }
    bool hasLookup() const noexcept { return static_cast<bool>(_lookup); }

    // The table with every entry the default.
    static const ExternalFunctionTable& defaultFunctions() noexcept;

private:
    bool attemptLoad();
    void resolveFunctions();

    ExternalFunctionTable _functions;
    String _name;
    String _path;
    ExternalLookup _lookup;
    bool _loaded = false;
};

// The runtime sees an external as something that processes audio, has an engine link and receives MIDI and clocks.
class ExternalBase : public ProcessInterface, public EngineLink, public EventTarget {
};

class ExternalLoader final : public ExternalBase {
public:
    // The context is not read. A module already registered under `name` is shared and `path` is not used.
    ExternalLoader(void* context, const char* name, const char* path);
    // Releases this loader's share of the module; the module stays registered.
    ~ExternalLoader() override = default;

    ExternalLoader(const ExternalLoader&) = delete;
    ExternalLoader& operator=(const ExternalLoader&) = delete;

    ParameterIndex getNumParameters() override;
    const char* getParameterName(ParameterIndex index) override;
    const char* getParameterId(ParameterIndex index) override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) override;

    void initialize() override;
    size_t getNumMidiInputPorts() override;
    size_t getNumMidiOutputPorts() override;
    size_t getNumInputChannels() override;
    size_t getNumOutputChannels() override;

    void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    void process(const double* const* inputs, size_t numInputs, double* const* outputs, size_t numOutputs,
                 SampleIndex sampleFrames) override;

    void processMidiEvent(MillisecondTime time, int32_t port, const uint8_t* data, size_t length) override;
    void processClockEvent(MillisecondTime time, ClockId clockIndex, bool hasValue, double value) override;

    const std::shared_ptr<ExternalModule>& getModule() const noexcept { return _module; }
    ExternalHandle getHandle() const noexcept { return _handle; }

private:
    std::shared_ptr<ExternalModule> _module;
    ExternalHandle _handle = nullptr;
};

// Functions an external calls with its loader (its host) first; each reaches the engine through the loader's
// engine link, with the loader as the clock events' target and as the outlet sender. Without an engine they do
// nothing (getCurrentTime answers 0).
namespace ExternalHost {
void scheduleClockEvent(ExternalLoader* host, ClockId clockIndex, MillisecondTime time);
void scheduleClockEventWithValue(ExternalLoader* host, ClockId clockIndex, MillisecondTime time, double value);
void flushClockEvents(ExternalLoader* host, ClockId clockIndex, bool execute);
void flushClockEventsWithValue(ExternalLoader* host, ClockId clockIndex, double value, bool execute);
void sendMidiEvent(ExternalLoader* host, int32_t port, uint8_t byte0, uint8_t byte1, uint8_t byte2,
                   MillisecondTime time);
void sendMidiEventList(ExternalLoader* host, int32_t port, const listbase<double, 0>& bytes, MillisecondTime time);
void sendOutlet(ExternalLoader* host, void* unused, int64_t index, double value, SampleOffset offset);
MillisecondTime getCurrentTime(ExternalLoader* host);
// Writes the interface version 1.0; returns 0.
int getInterfaceVersion(int* major, int* minor);
// Hands the text to the runtime's logger.
void externalLog(LogLevel level, const char* message);
} // namespace ExternalHost

// The factory registry. The context argument is not read.
using ExternalLoaderFactory = ExternalLoader* (*)(void* context, const char* name, const char* path);

struct ExternalLoaderFactoryEntry {
    char name[256];
    ExternalLoaderFactory factory;
};

// Created on first use with its one entry, "ExternalLoaderFactory"; destroyed when the module is unloaded.
std::vector<ExternalLoaderFactoryEntry>& externalLoaderFactories();

using ExternalModuleMap = std::unordered_map<String, std::shared_ptr<ExternalModule>, StringKeyHash, StringKeyEqual>;

// Modules by name, created at load with 8 buckets; entries live until the plug-in module is unloaded.
ExternalModuleMap& externalModules();

} // namespace PRT
