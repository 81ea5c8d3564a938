#pragma once
// Parameter-event interfaces for a client that runs on the engine's own thread (or calls them only while no block
// is processed). `ParameterInterfaceSync` hands the engine's events to the client's handler at once, on the thread
// that delivers them; `ParameterInterfaceTrigger` also makes the engine deliver due events as soon as something is
// scheduled while no block is running, so a change has reached the patcher when the call returns.
//
// Both join the engine's dispatch list in their constructor and leave it in their destructor, without a lock: they
// must be created and destroyed while no block is processed, or on the audio thread itself. The client owns them.

#include <vector>

#include "runtime/Interfaces.h"

namespace PRT {

class EngineCore;

class ParameterInterfaceSync : public ParameterEventInterfaceImpl {
public:
    ParameterInterfaceSync(EngineCore& engine, EventHandler* handler);
    ~ParameterInterfaceSync() override;
    ParameterInterfaceSync(const ParameterInterfaceSync&) = delete;
    ParameterInterfaceSync& operator=(const ParameterInterfaceSync&) = delete;

    // Answered by the engine's patcher (the current value, not the cached one).
    ParameterIndex getNumParameters() override;
    const char* getParameterName(ParameterIndex index) override;
    const char* getParameterId(ParameterIndex index) override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    // Schedules a ParameterEvent with this interface as its source; neither constrained nor cached here.
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) override;

    // Raises the event's time to the engine's; answers a Get preset event at once; files everything else.
    void scheduleEvent(EventVariant event) override;
    // Ignored: only a trigger interface is told about scheduled clocks.
    void setScheduleCallback(ScheduleCallback callback) override;
    void drainEvents() override {}

    void refreshParameterCache() override;
    // Hands the report to the handler at once, unless it is the echo of this interface's own setting.
    void queueParameterChange(const ParameterEvent& cause, ParameterIndex index, ParameterValue value) override;
    void transferOutgoingEvents(EventSchedule&, MillisecondTime) override {}
    void flushParameterChanges(MillisecondTime) override {}
    // Delivers the event to the handler at once, on the calling thread.
    void pushIncomingEvent(EventVariant event) override;
    void notifyEventsAvailable() override {}
    bool isRegistered() override { return true; }
    void clearRegistered() override {}
    void requestUnregister() override {}

    // Called by an engine that is destroyed before this interface: from then on the interface leaves it alone.
    void detachFromEngine() noexcept { engine = nullptr; }

protected:
    EngineCore* engine;
    EventHandler* handler;
    // One value per parameter, used only to recognise echoes of this interface's own changes.
    std::vector<double> cachedValues;
};

class ParameterInterfaceTrigger : public ParameterInterfaceSync {
public:
    using ParameterInterfaceSync::ParameterInterfaceSync;

    // Outside a drain, delivers every event due by the event's time before returning.
    void scheduleEvent(EventVariant event) override;
    // The engine keeps a copy and calls it with the time of every clock the patcher schedules.
    void setScheduleCallback(ScheduleCallback callback) override;
};

} // namespace PRT
