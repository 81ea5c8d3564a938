// Engine core: construction, patcher installation, block processing, presets and the engine part's parameter
// operations. The drain and the scheduling door are in EngineCoreSchedule.cpp, the services to the patcher in
// EngineCoreServices.cpp.
#include "runtime/EngineCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include "runtime/EventSender.h"
#include "runtime/Logger.h"
#include "runtime/NullPatcher.h"
#include "runtime/ParameterInterfaceSync.h"

namespace PRT {

namespace {

// Zeroes channels first to numOutputs - 1 and skips null channel pointers; a null outputs array
// does nothing. With first = 2 and numOutputs = 4, only channels 2 and 3 are cleared, so a
// patcher's own output is kept.
void silence(double* const* outputs, std::size_t first, std::size_t numOutputs, SampleIndex sampleFrames)
{
    if (outputs == nullptr)
        return;
    for (std::size_t channel = first; channel < numOutputs; ++channel)
        if (double* samples = outputs[channel])
            std::fill(samples, samples + sampleFrames, 0.0);
}

// A patcher that has not been prepared reports a sample rate of 0; a block cannot be given a length then.
bool isUsableSampleRate(double sampleRate) { return sampleRate > 0.0 && std::isfinite(sampleRate); }

} // namespace

// Counts nested preset applications in presetDepth. The destructor lowers the count again even
// when the patcher's setPreset throws, so the depth can't stay raised after a failed restore.
struct EngineCore::PresetApplication {
    explicit PresetApplication(EngineCore& engine_) : engine(engine_) { ++engine.presetDepth; }
    ~PresetApplication() { --engine.presetDepth; }
    PresetApplication(const PresetApplication&) = delete;
    PresetApplication& operator=(const PresetApplication&) = delete;

    EngineCore& engine;
};

// The reserve lets the first kReservedInterfaces appends grow the list without reallocating.
// Installing a NullPatcher means patcher can be dereferenced from construction, but no startup
// events are sent and no id map is built for it here.
EngineCore::EngineCore()
{
    dispatchList.reserve(kReservedInterfaces);
    installPatcher(UniquePatcherPtr(new NullPatcher()));
}

EngineCore::~EngineCore()
{
    // Synchronous interfaces belong to their clients and may outlive the engine: they must not reach back into it.
    for (ParameterInterfaceSync* sync : synchronousInterfaces)
        sync->detachFromEngine();
}

// ---- Patcher installation

PatcherInterface& EngineCore::getPatcher() { return *patcher; }

// A rate that is not finite or not above zero leaves msPerSample at its last usable value. A rate
// of 48000 gives about 0.0208 ms per sample. The core always returns true.
bool EngineCore::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force)
{
    // An unusable rate would make every later clock nudge infinite; the patcher still learns it.
    if (isUsableSampleRate(sampleRate))
        msPerSample = 1000.0 / sampleRate;
    patcher->prepareToProcess(sampleRate, maxBlockSize, force);
    return true;
}

// An empty pointer becomes a NullPatcher. Events that have targets are removed before
// installPatcher destroys the old patcher. If initialization throws, the new patcher stays
// installed, the id map, caches and listener are not updated, and the exception reaches the
// caller.
bool EngineCore::setPatcher(UniquePatcherPtr newPatcher)
{
    if (!newPatcher)
        newPatcher.reset(new NullPatcher());
    events.removeTargetedEvents();
    installPatcher(std::move(newPatcher));
    PatcherStateDummy swapState;
    initializeInstalledPatcher(swapState);
    rebuildParameterIdMap();
    refreshInterfaceCaches();
    notifyPatcherListener();
    return true;
}

// The move assignment destroys the old patcher. The event target and probe are then read from the
// new one. When the patcher has an engine link, it is pointed at this engine with no parent.
void EngineCore::installPatcher(UniquePatcherPtr newPatcher)
{
    patcher = std::move(newPatcher); // the old patcher is destroyed here, through destroy
    patcherTarget = patcherEventTargetOf(patcher.get());
    patcherProbe = probingInterfaceOf(patcher.get());
    if (EngineLink* link = engineLinkOf(patcher.get())) {
        link->engine = this;
        link->parent = nullptr;
    }
}

// Begin and End startup events bracket initialization at currentTime. End is scheduled on the
// failing path too, before the exception is rethrown.
void EngineCore::initializeInstalledPatcher(PatcherStateInterface& swapState)
{
    scheduleEvent(StartupEvent { currentTime, StartupEventType::Begin });
    try {
        patcher->initializeWithSwapState(swapState);
    } catch (...) {
        // Close the bracket, or immediate notification would never end.
        scheduleEvent(StartupEvent { currentTime, StartupEventType::End });
        throw;
    }
    scheduleEvent(StartupEvent { currentTime, StartupEventType::End });
}

// A null id is stored as the empty string. emplace keeps the first entry, so ids "gain" at 0 and 3
// map "gain" to 0.
void EngineCore::rebuildParameterIdMap()
{
    parameterIdMap.clear();
    const ParameterIndex count = patcher->getNumParameters();
    for (ParameterIndex i = 0; i < count; ++i) {
        const char* id = patcher->getParameterId(i);
        parameterIdMap.emplace(id ? id : "", i); // the first index wins
    }
}

void EngineCore::refreshInterfaceCaches()
{
    for (std::size_t i = 0; i < dispatchList.size(); ++i)
        dispatchList[i]->refreshParameterCache();
}

void EngineCore::notifyPatcherListener()
{
    if (patcherListener)
        patcherListener->patcherChanged();
}

int32_t EngineCore::reservedQuery() { return 4; }

// Only the Trigger type gets a trigger implementation; every other type gets a
// ParameterInterfaceSync.
ParameterEventInterfaceUniquePtr EngineCore::createParameterInterface(ParameterInterfaceType type,
                                                                      EventHandler* handler)
{
    if (type == ParameterInterfaceType::Trigger)
        return std::make_unique<ParameterInterfaceTrigger>(*this, handler);
    return std::make_unique<ParameterInterfaceSync>(*this, handler);
}

// Counts promised slots as taken, so a plain append never uses room promised to an asynchronous
// interface. With size 4, 1 promised and capacity 5, needed is 6 and capacity becomes 12. This
// path may allocate.
void EngineCore::appendInterface(ParameterEventInterfaceImpl& iface)
{
    const std::size_t needed = dispatchList.size() + promisedDispatchRoom + 1;
    if (needed > dispatchList.capacity())
        dispatchList.reserve(2 * needed);
    dispatchList.push_back(&iface);
}

// Never allocates. When capacity is short, the caller's pre-reserved storage receives a copy and
// is swapped in, and storage is left holding the old buffer. It returns false with needed set when
// storage is too small, so the caller can reserve that much and retry. With size 3, none promised
// and capacity 4: needed is 4, no swap, one promise is recorded.
bool EngineCore::promiseDispatchRoom(std::vector<ParameterEventInterfaceImpl*>& storage, std::size_t& needed) noexcept
{
    needed = dispatchList.size() + promisedDispatchRoom + 1;
    if (needed > dispatchList.capacity()) {
        if (storage.capacity() < needed)
            return false;
        storage.assign(dispatchList.begin(), dispatchList.end()); // within its capacity: no allocation
        dispatchList.swap(storage);
    }
    ++promisedDispatchRoom;
    return true;
}

// A full list reports a fault and drops the interface rather than allocate. Otherwise one promise,
// if any, is used up.
void EngineCore::appendPromisedInterface(ParameterEventInterfaceImpl& iface) noexcept
{
    if (dispatchList.size() == dispatchList.capacity()) {
        reportFault("interface registration", -1, "no room was promised in the dispatch list: interface left out");
        return;
    }
    if (promisedDispatchRoom > 0)
        --promisedDispatchRoom;
    dispatchList.push_back(&iface); // within the capacity: no allocation
}

// Removes every occurrence; an absent interface changes nothing. Promised room is left as it is.
void EngineCore::removeInterface(ParameterEventInterfaceImpl& iface) noexcept
{
    dispatchList.erase(std::remove(dispatchList.begin(), dispatchList.end(), &iface), dispatchList.end());
}

// Recorded so the destructor can detach it; the append may allocate.
void EngineCore::attachSynchronousInterface(ParameterInterfaceSync& iface)
{
    synchronousInterfaces.push_back(&iface);
    appendInterface(iface);
}

// Removed from dispatch first, then from the owned-by-clients list.
void EngineCore::detachSynchronousInterface(ParameterInterfaceSync& iface)
{
    removeInterface(iface);
    synchronousInterfaces.erase(std::remove(synchronousInterfaces.begin(), synchronousInterfaces.end(), &iface),
                                synchronousInterfaces.end());
}

// ---- Block processing

template <typename Stage>
void EngineCore::runCatchingFaults(const char* stage, Stage&& body) noexcept
{
    // Reports the body's exception under the stage name and lets the block go on with its next
    // stage.
    try {
        body();
    } catch (const std::exception& e) {
        reportFault(stage, -1, e.what());
    } catch (...) {
        reportFault(stage, -1, nullptr);
    }
}

// startBlock runs inside the same catch, so a fault while joining interfaces or serving a state
// call abandons the block like a processing fault.
void EngineCore::process(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                         std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                         MidiEventList* midiOut) noexcept
{
    // Every stage that calls out (hooks, interfaces, the drain, the patcher) contains its own faults; this catches
    // what is left, such as a patcher that fails to answer a question about itself.
    try {
        startBlock();
        processBlock(inputs, numInputs, outputs, numOutputs, sampleFrames, midiInput, midiOut);
    } catch (const std::exception& e) {
        abandonBlock(outputs, numOutputs, sampleFrames, e.what());
    } catch (...) {
        abandonBlock(outputs, numOutputs, sampleFrames, nullptr);
    }
}

// Clears the flags processBlock may have left set, so code outside a block never sees a
// half-finished block. Then every output channel is silenced.
void EngineCore::abandonBlock(double* const* outputs, std::size_t numOutputs, SampleIndex sampleFrames,
                              const char* what) noexcept
{
    inProcess = false;
    midiOutput = nullptr;
    processing = false;
    silence(outputs, 0, numOutputs, sampleFrames);
    reportFault("block", -1, what);
}

void EngineCore::processBlock(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                              std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                              MidiEventList* midiOut)
{
    const double sampleRate = patcher->getSampleRate();
    if (!isUsableSampleRate(sampleRate)) {
        // Not prepared yet: nothing can be timed, so the block is silent and the clock stays where it is. The
        // start-up events wait for the first prepared block.
        silence(outputs, 0, numOutputs, sampleFrames);
        return;
    }
    // For example, 512 frames at 48 kHz give a block end 10.667 ms after currentTime.
    const MillisecondTime blockEnd = currentTime + static_cast<double>(sampleFrames) * (1000.0 / sampleRate);

    // On a size mismatch, the block is silent and the clock still advances, but no events are
    // drained.
    if (patcher->requiresFixedBlockSize() && sampleFrames != patcher->getMaxBlockSize()) {
        silence(outputs, 0, numOutputs, sampleFrames);
        currentTime = blockEnd;
        return;
    }

    processing = true;
    runCatchingFaults("block start", [this] { beginProcessDataRefs(); });

    // A record with a NaN time is stamped with the block start. Records are kept in time order
    // among the pending events.
    if (midiInput) {
        runCatchingFaults("MIDI input", [this, midiInput] {
            for (const MidiEvent& record : *midiInput) {
                EventVariant event(record);
                if (std::isnan(record.time))
                    event.setTime(currentTime);
                EventLists::insertInTimeOrder(events.pending(), std::move(event));
            }
        });
    }
    midiOutput = midiOut;

    // Client events are moved in before the drain, so those due in this block are delivered in it.
    transferClientEvents();
    runCatchingFaults("event drain", [this, blockEnd] { drain(blockEnd, DrainFaults::Contain); });

    // The patcher is given no more channels than it produces or the host offers. With 4 host
    // outputs and 2 produced, the patcher writes 2 and channels 2 and 3 are silenced afterwards.
    const std::size_t producedOutputs = patcher->getNumSignalOutParameters() + patcher->getNumOutputChannels();
    const std::size_t patcherOutputs = std::min(numOutputs, producedOutputs);
    const std::size_t patcherInputs = std::min(numInputs, patcher->getNumSignalInParameters() + patcher->getNumInputChannels());
    inProcess = true;
    try {
        patcher->process(inputs, patcherInputs, outputs, patcherOutputs, sampleFrames);
    } catch (const std::exception& e) {
        // A throwing patcher leaves only its own channels silenced; the block then goes on.
        silence(outputs, 0, patcherOutputs, sampleFrames);
        reportFault("patcher process", -1, e.what());
    } catch (...) {
        silence(outputs, 0, patcherOutputs, sampleFrames);
        reportFault("patcher process", -1, nullptr);
    }
    silence(outputs, patcherOutputs, numOutputs, sampleFrames);
    inProcess = false;

    // Each interface flushes its parameter changes and is told of events. When presetTouched is
    // set, each one also gets one Touched event, and the flag is cleared only after the loop.
    for (std::size_t i = 0; i < dispatchList.size(); ++i) {
        runCatchingFaults("parameter flush", [this, i] {
            ParameterEventInterfaceImpl* iface = dispatchList[i];
            iface->flushParameterChanges(currentTime);
            if (presetTouched)
                iface->pushIncomingEvent(PresetEvent(currentTime, PresetEventType::Touched));
            iface->notifyEventsAvailable();
        });
    }
    presetTouched = false;
    runCatchingFaults("block end", [this] { endProcessDataRefs(); });

    midiOutput = nullptr;
    // The clock moves to the block end only after all stages, so events scheduled during the block
    // are stamped at its start.
    currentTime = blockEnd;
    processing = false;
}

void EngineCore::transferClientEvents() noexcept
{
    for (std::size_t i = 0; i < dispatchList.size(); ++i)
        runCatchingFaults("event transfer",
                          [this, i] { dispatchList[i]->transferOutgoingEvents(events.pending(), currentTime); });
}

// Delivers only what is due at currentTime, never beyond it.
void EngineCore::deliverEventsDueNow() noexcept
{
    transferClientEvents();
    runCatchingFaults("event drain", [this] { drain(currentTime, DrainFaults::Contain); });
}

// Empty in the core; Engine overrides both.
void EngineCore::beginProcessDataRefs() {}
void EngineCore::endProcessDataRefs() {}

// faultCount rises even when logging fails. Messages longer than the buffer are cut short by
// snprintf. An eventKind of 0 or more names a dropped event; -1 names a failed stage.
void EngineCore::reportFault(const char* stage, int eventKind, const char* what) noexcept
{
    ++faultCount;
    // Only reached after something threw, never in normal running, so the logger's allocation is acceptable here.
    try {
        char message[256];
        if (eventKind >= 0)
            std::snprintf(message, sizeof message, "engine: %s: dropped an event of kind %d: %s", stage, eventKind,
                          what ? what : "unknown exception");
        else
            std::snprintf(message, sizeof message, "engine: %s failed: %s", stage, what ? what : "unknown exception");
        getLogger().log(LogLevel::Error, message);
    } catch (...) {
    }
}

// ---- Presets

void EngineCore::applyPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    // Every interface sees SetBegin and SetEnd around the patcher's restore. If setPreset throws,
    // SetEnd is not broadcast, but the depth is still restored.
    PresetApplication application(*this);
    broadcast(PresetEvent(time, PresetEventType::SetBegin));
    patcher->setPreset(time, preset);
    broadcast(PresetEvent(time, PresetEventType::SetEnd));
}

void EngineCore::handlePresetEvent(const PresetEvent& event)
{
    switch (event.type) {
    // A Set without a preset throws and applies nothing.
    case PresetEventType::Set: {
        if (!event.preset)
            throw std::invalid_argument("preset event Set without a preset");
        // Held for the call: the event itself may move while the patcher schedules events.
        const PresetPtr preset = event.preset;
        applyPreset(event.time, *preset);
        break;
    }
    case PresetEventType::Get: {
        // Checked first, so that a broken request costs no state on the audio thread.
        if (!event.callback)
            throw std::bad_function_call();
        // The callback is copied before the state is built, so the call doesn't depend on the
        // event object.
        const PresetCallback callback = event.callback;
        auto state = std::make_shared<PatcherState>();
        patcher->getPreset(*state);
        callback(std::move(state));
        break;
    }
    // Other preset event types are ignored here.
    default:
        break;
    }
}

// An empty preset is ignored. Otherwise it is applied at currentTime on the calling thread.
void EngineCore::setPreset(UniquePresetPtr preset)
{
    if (preset)
        applyPreset(currentTime, *preset);
}

// Builds a new state on each call.
PresetPtr EngineCore::getPreset()
{
    auto state = std::make_shared<PatcherState>();
    patcher->getPreset(*state);
    return state;
}

// Interfaces receive the event in dispatch-list order.
void EngineCore::broadcast(const EventVariant& event)
{
    for (std::size_t i = 0; i < dispatchList.size(); ++i)
        dispatchList[i]->pushIncomingEvent(event);
}

// ---- The engine part's parameter operations: answered by the patcher.

ParameterIndex EngineCore::getNumParameters() { return patcher->getNumParameters(); }
// Each of these answers comes from the installed patcher, so results change after setPatcher.
const char* EngineCore::getParameterName(ParameterIndex index) { return patcher->getParameterName(index); }
const char* EngineCore::getParameterId(ParameterIndex index) { return patcher->getParameterId(index); }
void EngineCore::getParameterInfo(ParameterIndex index, ParameterInfo* info) { patcher->getParameterInfo(index, info); }
ParameterValue EngineCore::getParameterValue(ParameterIndex index) { return patcher->getParameterValue(index); }
// Ignores all its arguments.
void EngineCore::setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) {}

ParameterValue EngineCore::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value)
{
    return patcher->convertToNormalizedParameterValue(index, value);
}

ParameterValue EngineCore::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue)
{
    return patcher->convertFromNormalizedParameterValue(index, normalizedValue);
}

ParameterValue EngineCore::constrainParameterValue(ParameterIndex index, ParameterValue value)
{
    return patcher->constrainParameterValue(index, value);
}

void EngineCore::setScheduleCallback(ScheduleCallback callback) { scheduleCallback = std::move(callback); }

// Returns null when the installed patcher offers no probing interface.
void* EngineCore::probe(void* query) { return patcherProbe ? patcherProbe->probe(query) : nullptr; }

} // namespace PRT
