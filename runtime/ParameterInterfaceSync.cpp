/*
 * Gives a client on the engine's own thread a parameter interface with no queues: reads and
 * conversions go straight to the engine core, and changes become events scheduled on it. The
 * engine reports each change the patcher makes through queueParameterChange, which drops the echo
 * of the client's own kept value and passes the rest to pushIncomingEvent. That method records the
 * value in cachedValues and hands the event to the handler. ParameterInterfaceTrigger also drains
 * the engine right after scheduling, unless a drain or block is already running.
 */
#include "runtime/ParameterInterfaceSync.h"

#include <cmath>
#include <utility>

#include "runtime/EngineCore.h"

namespace PRT {

namespace {

// Plain == is false for two NaNs, so NaN is checked on its own here.
bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

} // namespace

ParameterInterfaceSync::ParameterInterfaceSync(EngineCore& engine_, EventHandler* handler_)
    : engine(&engine_), handler(handler_)
{
    engine->attachSynchronousInterface(*this);
    if (handler)
        handler->eventInterface = this;
    // Filled at once so the echo test in queueParameterChange has the current values to compare
    // against.
    refreshParameterCache();
}

ParameterInterfaceSync::~ParameterInterfaceSync()
{
    if (engine)
        engine->detachSynchronousInterface(*this);
}

ParameterIndex ParameterInterfaceSync::getNumParameters() { return engine->getNumParameters(); }
const char* ParameterInterfaceSync::getParameterName(ParameterIndex index) { return engine->getParameterName(index); }
const char* ParameterInterfaceSync::getParameterId(ParameterIndex index) { return engine->getParameterId(index); }

void ParameterInterfaceSync::getParameterInfo(ParameterIndex index, ParameterInfo* info)
{
    engine->getParameterInfo(index, info);
}

ParameterValue ParameterInterfaceSync::getParameterValue(ParameterIndex index)
{
    return engine->getParameterValue(index);
}

void ParameterInterfaceSync::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    ParameterEvent event;
    event.index = index;
    event.time = time;
    event.value = value;
    event.source = this;
    // Goes through scheduleEvent so the time is clamped and, on a trigger, the engine drains at
    // once.
    scheduleEvent(event);
}

ParameterValue ParameterInterfaceSync::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value)
{
    return engine->convertToNormalizedParameterValue(index, value);
}

ParameterValue ParameterInterfaceSync::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                           ParameterValue normalizedValue)
{
    return engine->convertFromNormalizedParameterValue(index, normalizedValue);
}

ParameterValue ParameterInterfaceSync::constrainParameterValue(ParameterIndex index, ParameterValue value)
{
    return engine->constrainParameterValue(index, value);
}

void ParameterInterfaceSync::scheduleEvent(EventVariant event)
{
    // An event in the past is moved to now: with now at 120 ms, an event at 100 ms runs at 120 ms,
    // while one at 150 ms keeps its time.
    const MillisecondTime now = engine->getCurrentTime();
    if (now > event.getTime())
        event.setTime(now);
    // A preset Get is answered by the engine right away instead of waiting in the schedule.
    if (event.holds<PresetEvent>() && event.get<PresetEvent>().type == PresetEventType::Get) {
        engine->handlePresetEvent(event.get<PresetEvent>());
        return;
    }
    engine->scheduleEvent(std::move(event));
}

void ParameterInterfaceSync::setScheduleCallback(ScheduleCallback) {}

void ParameterInterfaceSync::refreshParameterCache()
{
    const ParameterIndex count = engine->getNumParameters();
    // A zero or negative count leaves the cache empty.
    cachedValues.resize(count > 0 ? static_cast<std::size_t>(count) : 0, 0.0);
    for (std::size_t i = 0; i < cachedValues.size(); ++i)
        cachedValues[i] = engine->getParameterValue(static_cast<ParameterIndex>(i));
}

void ParameterInterfaceSync::queueParameterChange(const ParameterEvent& cause, ParameterIndex index,
                                                  ParameterValue value)
{
    const bool inCache = index >= 0 && static_cast<std::size_t>(index) < cachedValues.size();
    // Dropped only when this interface's own change reaches the same parameter with a real time
    // and no explicit target, and the patcher kept the value, which also matches the cache. A
    // constrained result, such as 1.5 sent and 1.0 kept, is still reported, and so is a NaN value,
    // since == never matches it.
    const bool echo = cause.source == this && cause.index == index && !std::isnan(cause.time) && sameValue(value, cause.value) && cause.eventTarget == nullptr && inCache && value == cachedValues[static_cast<std::size_t>(index)];
    if (echo)
        return;

    ParameterEvent report;
    report.index = index;
    report.time = cause.time;
    report.value = value;
    // A report with no source is marked as coming from this interface.
    report.source = cause.source ? cause.source : this;
    pushIncomingEvent(report);
}

void ParameterInterfaceSync::pushIncomingEvent(EventVariant event)
{
    // Without a handler the event is dropped and the cache stays as it was.
    if (handler == nullptr)
        return;
    if (event.holds<ParameterEvent>()) {
        const auto& parameter = event.get<ParameterEvent>();
        if (parameter.index >= 0 && static_cast<std::size_t>(parameter.index) < cachedValues.size())
            cachedValues[static_cast<std::size_t>(parameter.index)] = parameter.value;
    }
    deliverToHandler(*handler, event);
}

void ParameterInterfaceTrigger::scheduleEvent(EventVariant event)
{
    const MillisecondTime until = event.getTime();
    ParameterInterfaceSync::scheduleEvent(std::move(event));
    if (engine->isDraining() || engine->isProcessing())
        return; // the running drain or block delivers it

    // The process data refs are ended on every exit, including an exception from the drain, which
    // is then rethrown.
    engine->beginProcessDataRefs();
    try {
        engine->drain(until, DrainFaults::Propagate);
    } catch (...) {
        engine->endProcessDataRefs();
        throw;
    }
    engine->endProcessDataRefs();
}

void ParameterInterfaceTrigger::setScheduleCallback(ScheduleCallback callback)
{
    // Unlike the plain synchronous interface, which ignores it, the trigger hands the callback to
    // the engine.
    engine->setScheduleCallback(std::move(callback));
}

} // namespace PRT
