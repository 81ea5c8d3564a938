#pragma once
// The part of the engine that owns the patcher and runs it: the engine's clock, the time-ordered event lists and the
// drain that delivers due events, one call of the patcher per audio block, presets applied and captured, the list
// of parameter-event interfaces the engine reports to, and the services a patcher asks of its engine.
//
// Threads: `process`, the drain, preset events and the services run on the thread that processes blocks (the audio
// thread), or on the installing thread while a patcher initialises, or on the caller of a trigger interface while
// no block runs. `setPatcher`, `setPreset`, `getPreset` and `prepareToProcess` run on the caller's thread and must
// not overlap a block (the engine built on the core keeps them apart). The core itself has no lock and no atomic;
// on the audio thread it neither allocates nor locks in steady state, and nothing thrown leaves `process` (it is
// noexcept, and holds the one catch of the block path).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/EventLists.h"
#include "runtime/Events.h"
#include "runtime/Interfaces.h"
#include "runtime/PatcherState.h"
#include "runtime/Types.h"

namespace PRT {

class EventSender;
class ParameterInterfaceSync;

// MIDI records in time order: the caller of `process` owns one for the block's incoming MIDI and one for the MIDI
// the patcher sends during the block (reserve it, so that sending does not allocate on the audio thread).
using MidiEventList = std::vector<MidiEvent>;

// Told after `setPatcher` has installed a patcher.
class PatcherListener {
public:
    virtual void patcherChanged() = 0;

protected:
    ~PatcherListener() = default;
};

// What a drain does when delivering an event throws. On the audio thread the event is dropped and logged and the
// drain goes on; a trigger interface's caller gets the exception, and the events not yet delivered go back into
// the schedule for the next drain.
enum class DrainFaults { Contain,
                         Propagate };

class EngineCore : public EngineInterface, public ParameterEventInterface, public ProbingInterface {
public:
    // Room in the dispatch list for this many interfaces before it has to grow.
    static constexpr std::size_t kReservedInterfaces = 4;
    // Milliseconds per sample until the first `prepareToProcess`: 1000 / 44100, rounded to ten digits.
    static constexpr double kInitialMsPerSample = 0.02267573696;

    EngineCore();
    ~EngineCore() override;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // ---- Services to the patcher (EngineInterface), on the thread that runs the patcher.
    void scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                     double value) override;
    void flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute) override;
    void flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, double value, bool execute) override;
    void sendMidiEvent(int32_t port, uint8_t byte0, uint8_t byte1, uint8_t byte2, MillisecondTime time) override;
    void sendMidiEventList(int32_t port, const listbase<double, 0>& bytes, MillisecondTime time) override;
    void sendOutlet(EngineLink* sender, int64_t index, double value, SampleOffset offset) override;
    void announceDataRefUpdate(int64_t dataRefIndex) override;
    void sendTempoEvent(double tempo) override;
    void sendTransportEvent(int32_t state) override;
    void sendBeatTimeEvent(double beatTime) override;
    void sendTimeSignatureEvent(int64_t numerator, int64_t denominator) override;
    void sendNumberMessage(MessageTag tag, MessageTag objectId, double number, MillisecondTime time) override;
    void sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& list,
                         MillisecondTime time) override;
    void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) override;
    void scheduleParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime offset) override;
    void scheduleParameterResend(ParameterIndex index, MillisecondTime offset) override;
    void retargetDueEvents(EventTarget* from, EventTarget* to) override;
    void rescheduleDueEvents(EventTarget* target) override;
    MillisecondTime getCurrentTime() override;
    void markPresetChanged() override;

    // ---- The engine's own operations.
    // The installed patcher; never none (a null patcher stands in).
    virtual PatcherInterface& getPatcher();
    virtual bool prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force);
    // Installs the patcher (a null patcher when empty) and schedules its start-up for the next block.
    virtual bool setPatcher(UniquePatcherPtr patcher);
    virtual int32_t reservedQuery();
    // Trigger gives a trigger interface, every other type a synchronous one; both register themselves at once.
    virtual ParameterEventInterfaceUniquePtr createParameterInterface(ParameterInterfaceType type,
                                                                      EventHandler* handler);
    // One block: delivers every event due by the block's end, then runs the patcher once over the whole block.
    // inputs and outputs are channel arrays of sampleFrames 64-bit samples; either MIDI list may be absent.
    // Nothing thrown leaves it: what a stage does not catch itself abandons the block, whose outputs are silenced,
    // and is counted and logged as a fault.
    virtual void process(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                         std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                         MidiEventList* midiOutput) noexcept;
    // Applies a state at once, on the calling thread, between SetBegin and SetEnd notices.
    virtual void setPreset(UniquePresetPtr preset);
    // A new state filled by the patcher.
    virtual PresetPtr getPreset();
    // Block-start and block-end hooks for external data; the core's do nothing.
    virtual void beginProcessDataRefs();
    virtual void endProcessDataRefs();

    // ---- The engine part: the engine's own parameter-event interface.
    ParameterIndex getNumParameters() override;
    const char* getParameterName(ParameterIndex index) override;
    const char* getParameterId(ParameterIndex index) override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    // Parameter changes reach the patcher only as events: this does nothing.
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) override;
    // The one door through which events enter the engine: filed in time order into the schedule, or into the due
    // list when a drain is delivering and the event comes due within it.
    void scheduleEvent(EventVariant event) override;
    void setScheduleCallback(ScheduleCallback callback) override;
    void drainEvents() override {}

    void* probe(void* query) override;

    // ---- For the parameter-event interfaces and the engine built on the core.
    // Applies a Set event, answers a Get event; other preset types do nothing. A Get without a callback throws
    // std::bad_function_call, a Set without a preset std::invalid_argument.
    void handlePresetEvent(const PresetEvent& event);
    // Gives a copy of the event to every interface of the dispatch list, in order.
    void broadcast(const EventVariant& event);
    // Delivers, in time order, every event due by `until` (never earlier than the engine's time).
    void drain(MillisecondTime until, DrainFaults faults);
    // A drain is running (a second one would deliver the same events: it does nothing).
    bool isDraining() const noexcept { return draining; }
    // A block is being processed.
    bool isProcessing() const noexcept { return processing; }
    // Start-up or preset application is running: parameter reports go to the interfaces at once.
    bool isNotifyingImmediately() const noexcept { return startupActive || presetDepth > 0; }
    // The dispatch list changes only on the thread holding the patcher (the audio thread, in a block) or while no
    // block runs. Room in it is promised ahead for the appends the audio thread makes, so that they never grow it.
    // Appends at once, growing the list where need be but keeping the room promised: only while no block runs.
    void appendInterface(ParameterEventInterfaceImpl& iface);
    // On the thread holding the patcher: promises room for one `appendPromisedInterface`. When the list has too
    // little, it moves into `storage` (allocated by the caller on its own thread) and leaves its old storage there
    // for the caller to free. When `storage` is too small as well, nothing is promised: false, and `needed` is the
    // room to allocate before asking again. Allocates nothing.
    bool promiseDispatchRoom(std::vector<ParameterEventInterfaceImpl*>& storage, std::size_t& needed) noexcept;
    // Appends into promised room without ever growing the list. With no room left (no promise was made) the
    // interface is left out, and that is counted and logged as a fault.
    void appendPromisedInterface(ParameterEventInterfaceImpl& iface) noexcept;
    void removeInterface(ParameterEventInterfaceImpl& iface) noexcept;
    // A synchronous interface joins and leaves the dispatch list itself; the engine remembers it, so that an
    // engine destroyed first can tell it to leave the engine alone.
    void attachSynchronousInterface(ParameterInterfaceSync& iface);
    void detachSynchronousInterface(ParameterInterfaceSync& iface);
    const std::vector<ParameterEventInterfaceImpl*>& getDispatchList() const noexcept { return dispatchList; }
    void setPatcherListener(PatcherListener* listener) noexcept { patcherListener = listener; }
    const std::map<std::string, ParameterIndex>& getParameterIdMap() const noexcept { return parameterIdMap; }
    double getMsPerSample() const noexcept { return msPerSample; }
    const EventLists& getEventLists() const noexcept { return events; }
    // Events dropped because their delivery failed, and faults caught in block processing, since construction.
    uint64_t getFaultCount() const noexcept { return faultCount; }

protected:
    // What a drain exposes while it delivers one event.
    struct DrainContext {
        EngineCore* engine;
        MillisecondTime drainEnd;
        std::size_t* cursor; // position in the due list of the event being delivered
    };

    EventLists& eventLists() noexcept { return events; }
    std::vector<ParameterEventInterfaceImpl*>& getMutableDispatchList() noexcept { return dispatchList; }
    const DrainContext* getDrainContext() const noexcept { return drainContext; }
    void setMsPerSample(double value) noexcept { msPerSample = value; }
    PatcherEventTarget* getPatcherEventTarget() const noexcept { return patcherTarget; }

    // Steps of a patcher installation, for the engine's own `setPatcher`.
    // Installs the patcher (the old one is destroyed) and links it to this engine, with no parent.
    void installPatcher(UniquePatcherPtr patcher);
    // Schedules the start-up bracket at the engine's time around the patcher's initialisation.
    void initializeInstalledPatcher(PatcherStateInterface& swapState);
    void rebuildParameterIdMap();
    void refreshInterfaceCaches();
    void notifyPatcherListener();

    // Applies a preset with immediate notification, between SetBegin and SetEnd notices dated `time`.
    void applyPreset(MillisecondTime time, PatcherStateInterface& preset);

    // Outside a block, brings the patcher up to the engine's time: the events the clients queued are taken in and
    // every event due by now is delivered (start-up included, when no block has run yet), so that a state read or
    // applied now comes after every change made before it, as it would at the next block start.
    void deliverEventsDueNow() noexcept;

    // Work a derived engine does at each block start, before the core's own and inside the block's catch.
    virtual void startBlock() {}

    // Whether the schedule callback is kept from the clock times for now; the core's never is.
    virtual bool isScheduleCallbackPaused() const noexcept { return false; }

    // Counts and logs a fault caught on the engine's thread. `what` may be none.
    void reportFault(const char* stage, int eventKind, const char* what) noexcept;

private:
    struct PresetApplication;

    void processBlock(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                      std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                      MidiEventList* midiOut);
    void abandonBlock(double* const* outputs, std::size_t numOutputs, SampleIndex sampleFrames,
                      const char* what) noexcept;
    // Block start: the events each client queued move into the schedule.
    void transferClientEvents() noexcept;
    void deliverDueEvent(std::size_t cursor, EventSender& sender);
    void scheduleClock(EventTarget* target, ClockId clockIndex, MillisecondTime time, double value, bool hasValue);
    void flushClocks(EventTarget* target, ClockId clockIndex, const double* value, bool execute);
    void emitMidi(const MidiEvent& midi);
    // The event being delivered as the cause of a parameter report, or an empty one.
    ParameterEvent parameterReportCause(bool ignoreValue) const;
    // Runs one stage of a block; what it throws is counted and logged as a fault of that stage, and the block goes on.
    template <typename Stage>
    void runCatchingFaults(const char* stage, Stage&& body) noexcept;

    // Members in the order of the runtime's design; the flags after msPerSample are this core's own.
    UniquePatcherPtr patcher;
    MillisecondTime currentTime = 0.0;
    EventLists events;
    bool inProcess = false;
    std::vector<ParameterEventInterfaceImpl*> dispatchList;
    PatcherListener* patcherListener = nullptr;
    std::map<std::string, ParameterIndex> parameterIdMap;
    ScheduleCallback scheduleCallback;
    double msPerSample = kInitialMsPerSample;
    DrainContext* drainContext = nullptr;
    // Immediate notification has two independent causes: a start-up bracket, and (possibly nested) preset
    // applications. Kept apart so that a preset applied during start-up does not end start-up's bracket.
    bool startupActive = false;
    int presetDepth = 0;
    MidiEventList* midiOutput = nullptr;
    bool presetTouched = false;

    std::vector<ParameterInterfaceSync*> synchronousInterfaces;
    std::size_t promisedDispatchRoom = 0; // appends promised room in the dispatch list and not made yet
    PatcherEventTarget* patcherTarget = nullptr; // the installed patcher's event target, found once per install
    ProbingInterface* patcherProbe = nullptr;
    bool draining = false;
    bool processing = false;
    uint64_t faultCount = 0;
};

} // namespace PRT
