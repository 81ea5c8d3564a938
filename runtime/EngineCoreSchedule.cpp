// Engine core: the scheduling door, the drain that delivers due events, and the flushing of clock events.
#include "runtime/EngineCore.h"

#include <cmath>
#include <exception>

#include "runtime/EventSender.h"

namespace PRT {

namespace {

bool isClockOf(const EventVariant& event, EventTarget* target, ClockId clockIndex)
{
    if (!event.holds<ClockEvent>())
        return false;
    const auto& clock = event.get<ClockEvent>();
    return clock.eventTarget == target && clock.clockIndex == clockIndex;
}

} // namespace

void EngineCore::scheduleEvent(EventVariant event)
{
    MillisecondTime time = event.getTime();
    // An event without a valid time cannot be ordered; it is meant for now.
    if (std::isnan(time)) {
        time = currentTime;
        event.setTime(time);
    }

    if (drainContext != nullptr) {
        EventSchedule& due = events.due();
        const std::size_t cursor = *drainContext->cursor;
        const MillisecondTime deliveringTime = due[cursor].getTime();

        // A clock that schedules itself again less than a sample after a firing this drain has reached would fire
        // twice at one instant: it is moved to one sample after that firing.
        if (event.holds<ClockEvent>() && msPerSample > time - deliveringTime) {
            const auto& clock = event.get<ClockEvent>();
            for (std::size_t j = cursor + 1; j-- > 0;) {
                const MillisecondTime earlier = due[j].getTime();
                if (time - earlier > msPerSample)
                    break;
                if (isClockOf(due[j], clock.eventTarget, clock.clockIndex)) {
                    time = earlier + msPerSample;
                    event.setTime(time);
                    break;
                }
            }
        }

        // Time does not run backwards within a drain: an event dated before the one being delivered is filed
        // right behind it (with the events of the same time), so it is delivered once, and so is every event
        // already delivered.
        if (time < deliveringTime) {
            time = deliveringTime;
            event.setTime(time);
        }

        if (!(time > drainContext->drainEnd)) {
            EventLists::insertInTimeOrder(due, std::move(event));
            return;
        }
    }
    EventLists::insertInTimeOrder(events.pending(), std::move(event));
}

void EngineCore::drain(MillisecondTime until, DrainFaults faults)
{
    if (draining)
        return; // the running drain delivers whatever comes due within it

    // Leaves the engine outside a drain on every path: no context, an empty due list.
    struct DrainScope {
        explicit DrainScope(EngineCore& engine_) : engine(engine_) { engine.draining = true; }
        ~DrainScope()
        {
            engine.drainContext = nullptr;
            engine.events.clearDue();
            engine.draining = false;
        }
        DrainScope(const DrainScope&) = delete;
        DrainScope& operator=(const DrainScope&) = delete;
        EngineCore& engine;
    } scope(*this);

    const MillisecondTime drainEnd = until > currentTime ? until : currentTime;
    events.moveDue(drainEnd, currentTime);

    PatcherEventSender sender(patcherTarget, patcherTarget, currentTime);
    std::size_t cursor = 0;
    DrainContext context { this, drainEnd, &cursor };
    const EventSchedule& due = events.due();

    while (cursor < due.size()) {
        drainContext = &context;
        try {
            deliverDueEvent(cursor, sender);
        } catch (const std::exception& e) {
            drainContext = nullptr;
            if (faults == DrainFaults::Propagate) {
                events.returnUndelivered(cursor + 1);
                throw;
            }
            reportFault("event delivery", due[cursor].getType(), e.what());
        } catch (...) {
            drainContext = nullptr;
            if (faults == DrainFaults::Propagate) {
                events.returnUndelivered(cursor + 1);
                throw;
            }
            reportFault("event delivery", due[cursor].getType(), nullptr);
        }
        drainContext = nullptr;
        ++cursor;
    }
}

void EngineCore::deliverDueEvent(std::size_t cursor, EventSender& sender)
{
    const EventVariant& event = events.due()[cursor];
    switch (event.getType()) {
    case eventKind<PresetEvent>:
        handlePresetEvent(event.get<PresetEvent>());
        break;
    case eventKind<ParameterEvent>: {
        const ParameterEvent& change = event.get<ParameterEvent>();
        for (ParameterEventInterfaceImpl* iface : dispatchList)
            if (iface == change.source && !iface->takeChange(change))
                return;
        sender.dispatchEvent(event);
        break;
    }
    case eventKind<StartupEvent>: {
        // Copied out: an interface's handler may schedule events and move the due list.
        const StartupEvent startup = event.get<StartupEvent>();
        for (std::size_t i = 0; i < dispatchList.size(); ++i)
            dispatchList[i]->pushIncomingEvent(startup);
        startupActive = startup.type == StartupEventType::Begin;
        break;
    }
    default:
        sender.dispatchEvent(event);
        break;
    }
}

void EngineCore::flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute)
{
    flushClocks(target, clockIndex, nullptr, execute);
}

void EngineCore::flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, double value, bool execute)
{
    flushClocks(target, clockIndex, &value, execute);
}

void EngineCore::flushClocks(EventTarget* target, ClockId clockIndex, const double* value, bool execute)
{
    auto matches = [target, clockIndex, value](const EventVariant& event) {
        return isClockOf(event, target, clockIndex) && (value == nullptr || event.get<ClockEvent>().value == *value);
    };

    // The matching events are taken out of both lists first and delivered afterwards: a handler that runs may
    // schedule or flush again without disturbing a walk over a list.
    EventSchedule& scratch = events.flushScratch();
    const std::size_t first = scratch.size();
    struct ScratchScope {
        ~ScratchScope() { list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end()); }
        EventSchedule& list;
        std::size_t keep;
    } scope { scratch, first };

    if (drainContext != nullptr)
        events.takeMatching(events.due(), *drainContext->cursor + 1, matches);
    events.takeMatching(events.pending(), 0, matches);
    const std::size_t last = scratch.size();

    if (!execute)
        return;
    PatcherEventSender sender(patcherTarget, patcherTarget, currentTime);
    for (std::size_t i = first; i < last; ++i)
        sender.dispatchEvent(scratch[i]);
}

void EngineCore::retargetDueEvents(EventTarget*, EventTarget*) {}
void EngineCore::rescheduleDueEvents(EventTarget*) {}

} // namespace PRT
