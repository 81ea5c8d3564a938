/*
 * Keeps a process-wide registry of external modules keyed by name. Each module holds a table of
 * twenty entry points, resolved by key through an optional lookup, with inert defaults for any key
 * it does not supply. An `ExternalLoader` takes the module of its name, obtains its own handle
 * from it, and forwards every call to the module's table together with that handle. The
 * `ExternalHost` functions carry an external's requests to the engine of its loader and do nothing
 * when there is none. Both registries are function-local statics that are forced into existence at
 * load.
 */
#include "runtime/ExternalModule.h"

#include <algorithm>
#include <cstring>

#include "runtime/EngineInterface.h"

namespace PRT {

// The position of each key is the index `resolveFunctions` uses for the matching table field, so
// the keys, the fields and `kDefaultFunctions` must stay in the same order.
const char* const externalFunctionKeys[kExternalFunctionCount] = {
    "createExternal",
    "deleteExternal",
    "initialize",
    "getNumMidiInputPorts",
    "getNumMidiOutputPorts",
    "getNumParameters",
    "getParameterName",
    "getParameterId",
    "getParameterInfo",
    "getParameterValue",
    "setParameterValue",
    "convertToNormalizedParameterValue",
    "convertFromNormalizedParameterValue",
    "constrainParameterValue",
    "prepareToProcess",
    "process",
    "getNumInputChannels",
    "getNumOutputChannels",
    "processMidiEvent",
    "processClockEvent",
};

namespace {

// The entries of a module that has no code behind them: nothing happens, and whatever a caller reads back is
// defined (no ports, channels or parameters, empty texts, zero values, silence).
void noCreate(ExternalHandle*) {}
void noDelete(ExternalHandle) {}
void noInitialize(ExternalHandle, ExternalLoader*) {}
// One function serves the port counts and both channel counts.
size_t noCount(ExternalHandle) { return 0; }
ParameterIndex noParameters(ExternalHandle) { return 0; }
const char* noText(ExternalHandle, ParameterIndex) { return ""; }
void noParameterInfo(ExternalHandle, ParameterIndex, ParameterInfo*) {}
ParameterValue noValue(ExternalHandle, ParameterIndex) { return 0.0; }
void noSetValue(ExternalHandle, ParameterIndex, ParameterValue, MillisecondTime) {}
ParameterValue noConversion(ExternalHandle, ParameterIndex, ParameterValue) { return 0.0; }
// Constraining returns the value unchanged, while both conversions return 0.0. Example:
// constrain(h, 2, 5.0) gives 5.0, but convertToNormalized(h, 2, 5.0) gives 0.0.
ParameterValue unconstrained(ExternalHandle, ParameterIndex, ParameterValue value) { return value; }
void noPrepare(ExternalHandle, double, SampleIndex, bool) {}
// Inputs are ignored. Example: with two outputs, the second null, and 64 frames, only the first
// channel receives 64 zeros.
void silence(ExternalHandle, const double* const*, size_t, double* const* outputs, size_t numOutputs,
             SampleIndex sampleFrames)
{
    if (outputs == nullptr)
        return;
    for (size_t channel = 0; channel < numOutputs; ++channel) {
        if (outputs[channel] != nullptr)
            std::fill_n(outputs[channel], sampleFrames, 0.0);
    }
}
void noMidi(ExternalHandle, MillisecondTime, int32_t, const uint8_t*, size_t) {}
void noClock(ExternalHandle, MillisecondTime, ClockId, bool, double) {}

// These are listed in the field order of `ExternalFunctionTable`; each constructor starts by
// copying this table.
constexpr ExternalFunctionTable kDefaultFunctions {
    noCreate,
    noDelete,
    noInitialize,
    noCount,
    noCount,
    noParameters,
    noText,
    noText,
    noParameterInfo,
    noValue,
    noSetValue,
    noConversion,
    noConversion,
    unconstrained,
    noPrepare,
    silence,
    noCount,
    noCount,
    noMidi,
    noClock,
};

// The entry gets the fallback first and is replaced only when a lookup exists and returns a
// non-null function. That function is cast to the entry's type with no check of its signature.
template <typename Fn>
void resolveEntry(Fn& entry, Fn fallback, const ExternalLookup& lookup, const char* key)
{
    entry = fallback;
    if (lookup) {
        if (ExternalFunction found = lookup(key))
            entry = reinterpret_cast<Fn>(found);
    }
}

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// This is the factory registered below. It allocates with new and returns the loader; nothing in
// this file keeps the pointer.
ExternalLoader* createExternalLoader(void* context, const char* name, const char* path)
{
    return new ExternalLoader(context, name, path);
}

} // namespace

ExternalModule::ExternalModule(const char* name, const char* path)
    : ExternalModule(name, path, ExternalLookup {})
{
}

// Because `attemptLoad` always returns false here, the given lookup is always kept and decides
// each entry. An empty lookup leaves the default table in place.
ExternalModule::ExternalModule(const char* name, const char* path, ExternalLookup lookup)
    : _functions(kDefaultFunctions), _name(textOrEmpty(name)), _path(textOrEmpty(path))
{
    _loaded = attemptLoad();
    if (!_loaded)
        _lookup = std::move(lookup);
    resolveFunctions();
}

const ExternalFunctionTable& ExternalModule::defaultFunctions() noexcept { return kDefaultFunctions; }

bool ExternalModule::attemptLoad()
{
    // The module's file would be path + "/" + name; this product has no means of loading code from it.
    return false;
}

// An empty lookup leaves every entry at its default, so calling this again without a lookup resets
// the table.
void ExternalModule::resolveFunctions()
{
    const auto& d = kDefaultFunctions;
    const auto& l = _lookup;
    const char* const* k = externalFunctionKeys;
    auto& f = _functions;
    resolveEntry(f.createExternal, d.createExternal, l, k[0]);
    resolveEntry(f.deleteExternal, d.deleteExternal, l, k[1]);
    resolveEntry(f.initialize, d.initialize, l, k[2]);
    resolveEntry(f.getNumMidiInputPorts, d.getNumMidiInputPorts, l, k[3]);
    resolveEntry(f.getNumMidiOutputPorts, d.getNumMidiOutputPorts, l, k[4]);
    resolveEntry(f.getNumParameters, d.getNumParameters, l, k[5]);
    resolveEntry(f.getParameterName, d.getParameterName, l, k[6]);
    resolveEntry(f.getParameterId, d.getParameterId, l, k[7]);
    resolveEntry(f.getParameterInfo, d.getParameterInfo, l, k[8]);
    resolveEntry(f.getParameterValue, d.getParameterValue, l, k[9]);
    resolveEntry(f.setParameterValue, d.setParameterValue, l, k[10]);
    resolveEntry(f.convertToNormalizedParameterValue, d.convertToNormalizedParameterValue, l, k[11]);
    resolveEntry(f.convertFromNormalizedParameterValue, d.convertFromNormalizedParameterValue, l, k[12]);
    resolveEntry(f.constrainParameterValue, d.constrainParameterValue, l, k[13]);
    resolveEntry(f.prepareToProcess, d.prepareToProcess, l, k[14]);
    resolveEntry(f.process, d.process, l, k[15]);
    resolveEntry(f.getNumInputChannels, d.getNumInputChannels, l, k[16]);
    resolveEntry(f.getNumOutputChannels, d.getNumOutputChannels, l, k[17]);
    resolveEntry(f.processMidiEvent, d.processMidiEvent, l, k[18]);
    resolveEntry(f.processClockEvent, d.processClockEvent, l, k[19]);
}

// Modules are shared by name. The first loader for a name creates the module with its own path,
// and later loaders with the same name reuse it whatever path they give. A null name is filed
// under the empty key. Each loader nevertheless gets its own handle from `createExternal`.
ExternalLoader::ExternalLoader(void* /*context*/, const char* name, const char* path)
{
    const char* key = textOrEmpty(name);
    ExternalModuleMap& modules = externalModules();
    auto found = modules.find(key);
    if (found == modules.end())
        found = modules.emplace(String(key), std::make_shared<ExternalModule>(key, path)).first;
    _module = found->second;
    _module->functions().createExternal(&_handle);
}

// This and each following member pass this loader's own handle to the shared module's entry.
ParameterIndex ExternalLoader::getNumParameters() { return _module->functions().getNumParameters(_handle); }

const char* ExternalLoader::getParameterName(ParameterIndex index)
{
    return _module->functions().getParameterName(_handle, index);
}

const char* ExternalLoader::getParameterId(ParameterIndex index)
{
    return _module->functions().getParameterId(_handle, index);
}

void ExternalLoader::getParameterInfo(ParameterIndex index, ParameterInfo* info)
{
    _module->functions().getParameterInfo(_handle, index, info);
}

ParameterValue ExternalLoader::getParameterValue(ParameterIndex index)
{
    return _module->functions().getParameterValue(_handle, index);
}

void ExternalLoader::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    _module->functions().setParameterValue(_handle, index, value, time);
}

ParameterValue ExternalLoader::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value)
{
    return _module->functions().convertToNormalizedParameterValue(_handle, index, value);
}

ParameterValue ExternalLoader::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                   ParameterValue normalizedValue)
{
    return _module->functions().convertFromNormalizedParameterValue(_handle, index, normalizedValue);
}

ParameterValue ExternalLoader::constrainParameterValue(ParameterIndex index, ParameterValue value)
{
    return _module->functions().constrainParameterValue(_handle, index, value);
}

// The loader passes itself, so the external can reach the `ExternalHost` functions with it.
void ExternalLoader::initialize() { _module->functions().initialize(_handle, this); }

size_t ExternalLoader::getNumMidiInputPorts() { return _module->functions().getNumMidiInputPorts(_handle); }

size_t ExternalLoader::getNumMidiOutputPorts() { return _module->functions().getNumMidiOutputPorts(_handle); }

size_t ExternalLoader::getNumInputChannels() { return _module->functions().getNumInputChannels(_handle); }

size_t ExternalLoader::getNumOutputChannels() { return _module->functions().getNumOutputChannels(_handle); }

void ExternalLoader::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force)
{
    _module->functions().prepareToProcess(_handle, sampleRate, maxBlockSize, force);
}

void ExternalLoader::process(const double* const* inputs, size_t numInputs, double* const* outputs,
                             size_t numOutputs, SampleIndex sampleFrames)
{
    _module->functions().process(_handle, inputs, numInputs, outputs, numOutputs, sampleFrames);
}

void ExternalLoader::processMidiEvent(MillisecondTime time, int32_t port, const uint8_t* data, size_t length)
{
    _module->functions().processMidiEvent(_handle, time, port, data, length);
}

void ExternalLoader::processClockEvent(MillisecondTime time, ClockId clockIndex, bool hasValue, double value)
{
    _module->functions().processClockEvent(_handle, time, clockIndex, hasValue, value);
}

namespace ExternalHost {

namespace {
// With a null host or a loader without an engine, every `ExternalHost` function below does
// nothing, and `getCurrentTime` reports 0.0.
EngineInterface* engineOf(ExternalLoader* host) { return host != nullptr ? host->getEngine() : nullptr; }
} // namespace

void scheduleClockEvent(ExternalLoader* host, ClockId clockIndex, MillisecondTime time)
{
    // The loader itself is handed to the engine so the scheduled clock event names it.
    if (auto* engine = engineOf(host))
        engine->scheduleClockEvent(host, clockIndex, time);
}

void scheduleClockEventWithValue(ExternalLoader* host, ClockId clockIndex, MillisecondTime time, double value)
{
    if (auto* engine = engineOf(host))
        engine->scheduleClockEventWithValue(host, clockIndex, time, value);
}

void flushClockEvents(ExternalLoader* host, ClockId clockIndex, bool execute)
{
    if (auto* engine = engineOf(host))
        engine->flushClockEvents(host, clockIndex, execute);
}

void flushClockEventsWithValue(ExternalLoader* host, ClockId clockIndex, double value, bool execute)
{
    if (auto* engine = engineOf(host))
        engine->flushClockEventsWithValue(host, clockIndex, value, execute);
}

void sendMidiEvent(ExternalLoader* host, int32_t port, uint8_t byte0, uint8_t byte1, uint8_t byte2,
                   MillisecondTime time)
{
    if (auto* engine = engineOf(host))
        engine->sendMidiEvent(port, byte0, byte1, byte2, time);
}

void sendMidiEventList(ExternalLoader* host, int32_t port, const listbase<double, 0>& bytes, MillisecondTime time)
{
    if (auto* engine = engineOf(host))
        engine->sendMidiEventList(port, bytes, time);
}

// The second argument is ignored. The static_cast compiles only because `ExternalLoader` is
// related to `EngineLink`.
void sendOutlet(ExternalLoader* host, void* /*unused*/, int64_t index, double value, SampleOffset offset)
{
    if (auto* engine = engineOf(host))
        engine->sendOutlet(static_cast<EngineLink*>(host), index, value, offset);
}

MillisecondTime getCurrentTime(ExternalLoader* host)
{
    auto* engine = engineOf(host);
    return engine != nullptr ? engine->getCurrentTime() : 0.0;
}

// Reports interface version 1.0 through whichever out-pointers are non-null, and always returns 0.
int getInterfaceVersion(int* major, int* minor)
{
    if (major != nullptr)
        *major = 1;
    if (minor != nullptr)
        *minor = 0;
    return 0;
}

// A null message is logged as an empty text.
void externalLog(LogLevel level, const char* message) { getLogger().log(level, textOrEmpty(message)); }

} // namespace ExternalHost

std::vector<ExternalLoaderFactoryEntry>& externalLoaderFactories()
{
    // Built once on first call; C++ makes the initialization of a function-local static safe under
    // concurrent first calls.
    static std::vector<ExternalLoaderFactoryEntry> factories = [] {
        ExternalLoaderFactoryEntry entry {};
        static constexpr char kName[] = "ExternalLoaderFactory";
        static_assert(sizeof(kName) <= sizeof(entry.name));
        // Copying sizeof(kName) bytes includes the terminating null, and the static_assert keeps
        // the copy inside `entry.name`.
        std::memcpy(entry.name, kName, sizeof(kName));
        entry.factory = createExternalLoader;
        return std::vector<ExternalLoaderFactoryEntry> { entry };
    }();
    return factories;
}

ExternalModuleMap& externalModules()
{
    static constexpr size_t kInitialBuckets = 8;
    // The map starts with at least eight buckets and rehashes once the average exceeds one module
    // per bucket.
    static ExternalModuleMap modules = [] {
        ExternalModuleMap map(kInitialBuckets);
        map.max_load_factor(1.0f);
        return map;
    }();
    return modules;
}

namespace {
// Both registries exist from the moment the plug-in module is loaded, the factory entry included.
[[maybe_unused]] const bool registriesCreated = (externalLoaderFactories(), externalModules(), true);
} // namespace

} // namespace PRT
