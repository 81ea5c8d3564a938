#include "runtime/ParameterInterfaceAsync.h"

#include <algorithm>
#include <thread>

#include "runtime/Engine.h"

namespace PRT {

template <typename Shadow>
ParameterInterfaceAsyncImpl<Shadow>::ParameterInterfaceAsyncImpl(Engine& engine_, EventHandler* handler_,
                                                                 EventQueueUniquePtr outgoing,
                                                                 EventQueueUniquePtr incoming)
    : engine(engine_), outgoingQueue(std::move(outgoing)), incomingQueue(std::move(incoming)),
      hasHandler(handler_ != nullptr), handler(handler_)
{
    // A swap that is replacing the patcher right now finishes within its time-out; this client thread waits for
    // it (only here: the cache needs the count of the patcher it will serve).
    for (;;) {
        Engine::PatcherQuery query(engine);
        if (query.held()) {
            resizeCaches();
            break;
        }
        std::this_thread::yield();
    }
    // The values are read where the patcher may be touched: blocks may be running on the audio thread now.
    engine.admitAsyncInterface(
        *this, [](Engine&, void* self) { static_cast<ParameterInterfaceAsyncImpl*>(self)->readParameterValues(); },
        this);
}

// ---- Client side
// Questions to the patcher never wait (Engine::PatcherQuery). While a swap replaces the patcher they answer at once:
// the count from the last cache refresh, "" for names and ids, the caller's defaults for an info.

template <typename Shadow>
ParameterIndex ParameterInterfaceAsyncImpl<Shadow>::getNumParameters()
{
    Engine::PatcherQuery query(engine);
    return query.held() ? engine.EngineCore::getNumParameters() : cachedParameterCount.load();
}

template <typename Shadow>
const char* ParameterInterfaceAsyncImpl<Shadow>::getParameterName(ParameterIndex index)
{
    Engine::PatcherQuery query(engine);
    return query.held() ? engine.EngineCore::getParameterName(index) : "";
}

template <typename Shadow>
const char* ParameterInterfaceAsyncImpl<Shadow>::getParameterId(ParameterIndex index)
{
    Engine::PatcherQuery query(engine);
    return query.held() ? engine.EngineCore::getParameterId(index) : "";
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::getParameterInfo(ParameterIndex index, ParameterInfo* info)
{
    Engine::PatcherQuery query(engine);
    if (query.held())
        engine.EngineCore::getParameterInfo(index, info);
}

template <typename Shadow>
ParameterValue ParameterInterfaceAsyncImpl<Shadow>::getParameterValue(ParameterIndex index)
{
    return inShadowRange(index) ? shadowValues.get(static_cast<std::size_t>(index)) : 0.0;
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::setParameterValue(ParameterIndex index, ParameterValue value,
                                                            MillisecondTime time)
{
    sendChange(index, constrainParameterValue(index, value), time);
}

// One question for both steps, so the value is never half converted by one patcher and constrained by the next.
// A change made while a swap replaces the patcher is dropped: without the patcher the normalised value has no
// meaning, and sending it as it stands would jump the parameter to a wrong value; the host's next value lands.
template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::setParameterValueNormalized(ParameterIndex index,
                                                                      ParameterValue normalizedValue,
                                                                      MillisecondTime time)
{
    ParameterValue constrained = 0.0;
    {
        Engine::PatcherQuery query(engine);
        if (!query.held())
            return;
        constrained = engine.EngineCore::constrainParameterValue(
            index, engine.EngineCore::convertFromNormalizedParameterValue(index, normalizedValue));
    }
    sendChange(index, constrained, time);
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::sendChange(ParameterIndex index, ParameterValue constrained,
                                                     MillisecondTime time)
{
    ParameterEvent event;
    event.index = index;
    event.time = time;
    event.value = constrained;
    event.source = this;
    if (inShadowRange(index))
        event.order = publishChange(static_cast<std::size_t>(index), constrained);
    enqueueOutgoing(EventVariant(event));
}

// The number is taken before the value is written, and a report reads the value before the number
// (acceptReport): a report that saw the old number therefore finds the value changed under it, and one that finds
// the value unchanged has seen the new number.
template <typename Shadow>
std::uint64_t ParameterInterfaceAsyncImpl<Shadow>::publishChange(std::size_t i, double value) noexcept
{
    const std::uint64_t order = knownOrders.next(i);
    shadowValues.set(i, value);
    return order;
}

// Automation, transport and program changes also arrive on the thread that processes blocks, which must not
// allocate: it has a reserved producer of its own.
template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::enqueueOutgoing(const EventVariant& event)
{
    if (engine.isAudioThread())
        outgoingQueue->enqueueFromAudioThread(event);
    else
        outgoingQueue->enqueue(event);
}

// Fallbacks while a swap replaces the patcher: to normalised clamps the value to [0, 1] (NaN gives 0), from
// normalised and constrain hand the value back unchanged (the patcher constrains what it is sent anyway).
template <typename Shadow>
ParameterValue ParameterInterfaceAsyncImpl<Shadow>::convertToNormalizedParameterValue(ParameterIndex index,
                                                                                      ParameterValue value)
{
    Engine::PatcherQuery query(engine);
    if (query.held())
        return engine.EngineCore::convertToNormalizedParameterValue(index, value);
    return value >= 0.0 ? std::min(value, 1.0) : 0.0;
}

template <typename Shadow>
ParameterValue ParameterInterfaceAsyncImpl<Shadow>::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                                        ParameterValue normalized)
{
    Engine::PatcherQuery query(engine);
    return query.held() ? engine.EngineCore::convertFromNormalizedParameterValue(index, normalized) : normalized;
}

template <typename Shadow>
ParameterValue ParameterInterfaceAsyncImpl<Shadow>::constrainParameterValue(ParameterIndex index,
                                                                            ParameterValue value)
{
    Engine::PatcherQuery query(engine);
    return query.held() ? engine.EngineCore::constrainParameterValue(index, value) : value;
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::scheduleEvent(EventVariant event)
{
    if (event.holds<ParameterEvent>()) {
        ParameterEvent& change = event.get<ParameterEvent>();
        if (inShadowRange(change.index)) {
            // Only the client's own changes come back to it through takeChange, so only they are numbered.
            if (change.source == this)
                change.order = publishChange(static_cast<std::size_t>(change.index), change.value);
            else
                shadowValues.set(static_cast<std::size_t>(change.index), change.value);
        }
    }
    enqueueOutgoing(event);
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::drainEvents()
{
    drainWanted.store(true);
    while (drainWanted.load()) {
        if (draining.exchange(true))
            return; // the thread draining now sees drainWanted and goes round again
        drainWanted.store(false);
        drainOnce();
        draining.store(false);
    }
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::drainOnce()
{
    EventVariant event;
    while (incomingQueue->tryDequeue(event)) {
        EventHandler* target = handler.load();
        if (target == nullptr)
            continue;
        if (event.holds<ParameterEvent>() && !acceptReport(event.get<ParameterEvent>()))
            continue;
        deliverToHandler(*target, event);
    }
}

// A report passes only when the patcher made it after taking the latest change the client knows of, and then
// writes the value only if no change has been published since that number was read (see publishChange). Of an own
// change, the patcher's echo of the value sent is dropped; a different value (the patcher constrained it) passes.
template <typename Shadow>
bool ParameterInterfaceAsyncImpl<Shadow>::acceptReport(const ParameterEvent& report) noexcept
{
    if (!inShadowRange(report.index))
        return true;
    const auto i = static_cast<std::size_t>(report.index);
    const double shown = shadowValues.get(i);
    if (report.order != knownOrders.latest(i))
        return false;
    if (report.source == this && report.value == shown)
        return false;
    return shadowValues.replace(i, shown, report.value);
}

// ---- Engine side

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::refreshParameterCache()
{
    resizeCaches();
    readParameterValues();
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::resizeCaches()
{
    const ParameterIndex count = engine.EngineCore::getNumParameters();
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    cachedParameterCount.store(count > 0 ? count : 0);
    shadowValues.resize(n);
    knownOrders.resize(n);
    takenOrders.resize(n);
    pendingChanges.assign(n, ParameterEvent { -1 });
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::readParameterValues()
{
    PatcherInterface& patcher = engine.getPatcher();
    const std::size_t n = shadowValues.size();
    for (std::size_t i = 0; i < n; ++i)
        shadowValues.set(i, patcher.getParameterValue(static_cast<ParameterIndex>(i)));
    lastFlushTime = -1.0;
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::queueParameterChange(const ParameterEvent& cause, ParameterIndex index,
                                                               ParameterValue value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= pendingChanges.size())
        return;
    ParameterEvent& entry = pendingChanges[static_cast<std::size_t>(index)];
    entry.index = index;
    entry.time = cause.time;
    entry.value = value;
    entry.source = cause.source;
    entry.eventTarget = nullptr;
    entry.order = takenOrders[static_cast<std::size_t>(index)];
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::transferOutgoingEvents(EventSchedule& schedule,
                                                                 MillisecondTime blockStartTime)
{
    // What does not fit the schedule's reserved room waits in the queue for the next block rather than make the
    // audio thread grow the schedule.
    EventVariant event;
    while (schedule.size() < schedule.capacity() && outgoingQueue->tryDequeue(event)) {
        if (event.getTime() < blockStartTime)
            event.setTime(blockStartTime);
        EventLists::insertInTimeOrder(schedule, std::move(event));
    }
}

// Each client thread has a queue of its own inside the multi-producer queue, and the engine may empty a later
// thread's first: a host that sets a parameter on one thread and then on another must still end on the second.
// Counted at delivery, not when the event is taken from the queue, so that a report the patcher makes in between
// (a program delivered first in the same block) is known to be older than the change.
template <typename Shadow>
bool ParameterInterfaceAsyncImpl<Shadow>::takeChange(const ParameterEvent& change)
{
    if (change.order == 0 || !inShadowRange(change.index))
        return true;
    std::uint64_t& taken = takenOrders[static_cast<std::size_t>(change.index)];
    if (change.order <= taken)
        return false;
    taken = change.order;
    return true;
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::flushParameterChanges(MillisecondTime now)
{
    if (!(lastFlushTime < 0.0 || now >= lastFlushTime + kNotifyIntervalMs))
        return;
    for (ParameterEvent& entry : pendingChanges) {
        if (entry.index < 0)
            continue;
        deliverIncoming(EventVariant(entry)); // stamped when the patcher made it
        entry.index = -1;
    }
    lastFlushTime = now;
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::pushIncomingEvent(EventVariant event)
{
    if (event.holds<ParameterEvent>()) {
        ParameterEvent& report = event.get<ParameterEvent>();
        if (inShadowRange(report.index))
            report.order = takenOrders[static_cast<std::size_t>(report.index)];
    }
    deliverIncoming(std::move(event));
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::deliverIncoming(EventVariant event)
{
    if (event.holds<ParameterEvent>()) {
        // A newer report of a parameter supersedes the one waiting for the next flush: sent later, the waiting
        // one would put the client back on an older value (a preset's report, then the change before it).
        const ParameterIndex index = event.get<ParameterEvent>().index;
        if (index >= 0 && static_cast<std::size_t>(index) < pendingChanges.size())
            pendingChanges[static_cast<std::size_t>(index)].index = -1;
    }
    if (hasHandler) {
        if (handler.load() == nullptr)
            return; // the client is gone
        incomingQueue->enqueueFromEngine(event);
        eventsPending.store(true);
        return;
    }
    if (event.holds<ParameterEvent>())
        acceptReport(event.get<ParameterEvent>());
}

// The state just applied is the newest change of every parameter whose client has none on its way: it takes the
// next number, so every report made before (the state's own included) is older than what the client now reads. A
// parameter with a change on its way keeps the client's value: that change applies after the state.
template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::syncParameterValues()
{
    PatcherInterface& patcher = engine.getPatcher();
    const std::size_t n = shadowValues.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double shown = shadowValues.get(i);
        if (!knownOrders.advance(i, takenOrders[i]))
            continue;
        ++takenOrders[i];
        shadowValues.replace(i, shown, patcher.getParameterValue(static_cast<ParameterIndex>(i)));
    }
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::notifyEventsAvailable()
{
    if (!eventsPending.exchange(false))
        return;
    // Announced before the handler is read, so that detachHandler can wait for a call in flight.
    notifyingHandler.store(true);
    if (EventHandler* target = handler.load())
        target->eventsAvailable();
    notifyingHandler.store(false);
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::requestUnregister()
{
    engine.queueInterfaceRequest({ ServiceNotificationType::RemoveInterface, this });
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::detachHandler() noexcept
{
    handler.store(nullptr);
    while (notifyingHandler.load())
        std::this_thread::yield(); // the audio thread is inside a short eventsAvailable call
}

template class ParameterInterfaceAsyncImpl<ShadowValue>;
template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

// ---- The handle

namespace {
template <typename Shadow>
void detachImplementation(ParameterEventInterfaceImpl& impl) noexcept
{
    static_cast<ParameterInterfaceAsyncImpl<Shadow>&>(impl).detachHandler();
}
} // namespace

ParameterInterfaceAsync::ParameterInterfaceAsync(Engine& engine, EventHandler* handler, ParameterInterfaceType type)
{
    if (handler != nullptr)
        handler->eventInterface = this;
    const bool multiProducer = type == ParameterInterfaceType::AsyncMultiProducer;
    auto outgoing = multiProducer ? makeMultiProducerEventQueue() : makeSingleProducerEventQueue();
    auto incoming = multiProducer ? makeMultiProducerEventQueue() : makeSingleProducerEventQueue();
    if (!multiProducer && handler != nullptr) {
        impl = std::make_shared<ParameterInterfaceAsyncImpl<ShadowValue>>(engine, handler, std::move(outgoing),
                                                                          std::move(incoming));
        detach = &detachImplementation<ShadowValue>;
    } else {
        impl = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(engine, handler, std::move(outgoing),
                                                                                std::move(incoming));
        detach = &detachImplementation<AtomicShadowValue>;
    }
    engine.registerAsyncInterface(impl);
}

ParameterInterfaceAsync::~ParameterInterfaceAsync()
{
    detach(*impl);
    if (impl->isRegistered())
        impl->requestUnregister();
}

} // namespace PRT
