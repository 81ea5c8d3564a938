#pragma once
// A client's handle on the engine: the parameter operations, `scheduleEvent`, `setScheduleCallback` and
// `drainEvents` (operations a client calls, on the threads its implementation allows), and, on
// `ParameterEventInterfaceImpl`, the operations the engine calls on every interface of its dispatch list, always
// on the thread that processes its blocks without a lock, except `refreshParameterCache`, which a patcher swap
// calls on its own thread while no block runs. Events passed by value are taken over by the interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/Events.h"
#include "runtime/ParameterInterface.h"
#include "runtime/Types.h"

namespace PRT {

// The kind of interface a client asks the engine's `createParameterInterface` for.
enum class ParameterInterfaceType : int32_t {
    AsyncSingleProducer = 0, // asynchronous, over two single-producer queues
    AsyncMultiProducer = 1, // asynchronous, over two multi-producer queues
    Sync = 2, // delivers at once on the engine's thread
    Trigger = 3, // synchronous, and drains due events when scheduled outside a block
};

using ScheduleCallback = std::function<void(MillisecondTime)>;

// The engine's time-ordered list of events not yet due.
using EventSchedule = std::vector<EventVariant>;

class ParameterEventInterface : public ParameterInterface {
public:
    virtual ~ParameterEventInterface() = default;

    // Sends an event towards the engine.
    virtual void scheduleEvent(EventVariant event) = 0;
    // Be told the time of each clock event the patcher schedules while no block is processed.
    virtual void setScheduleCallback(ScheduleCallback callback) = 0;
    // Delivers the events waiting for the client to its handler.
    virtual void drainEvents() = 0;
};

using ParameterEventInterfaceUniquePtr = std::unique_ptr<ParameterEventInterface>;

class ParameterEventInterfaceImpl : public ParameterEventInterface {
public:
    // Re-reads every parameter value from the patcher.
    virtual void refreshParameterCache() = 0;
    // The patcher changed a parameter in normal running; `cause` is the parameter event being delivered then, or
    // an empty one (index -1, no source, no target).
    virtual void queueParameterChange(const ParameterEvent& cause, ParameterIndex index, ParameterValue value) = 0;
    // Block start: moves the events the client queued into the engine's schedule.
    virtual void transferOutgoingEvents(EventSchedule& schedule, MillisecondTime blockStartTime) = 0;
    // After the patcher ran: sends on the parameter changes gathered by `queueParameterChange`.
    virtual void flushParameterChanges(MillisecondTime now) = 0;
    // An event from the engine for the client.
    virtual void pushIncomingEvent(EventVariant event) = 0;
    // End of block: tells the handler that events wait.
    virtual void notifyEventsAvailable() = 0;
    virtual bool isRegistered() = 0;
    virtual void clearRegistered() = 0;
    // Asks the engine to drop this interface from its dispatch list.
    virtual void requestUnregister() = 0;
    // A restored state was just applied: whatever copies of the parameter values the client reads from take the
    // patcher's values at once, so a client that asks right after the restore returns sees them, ahead of the
    // reports that follow. An interface that keeps no copies does nothing.
    virtual void syncParameterValues() {}
    // The engine is about to deliver a parameter change this interface sent: false drops it (an interface that
    // orders its changes refuses one older than a change of the same parameter already delivered).
    virtual bool takeChange(const ParameterEvent&) { return true; }
};

} // namespace PRT
