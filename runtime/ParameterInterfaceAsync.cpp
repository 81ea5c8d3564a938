#include "runtime/ParameterInterfaceAsync.h"

#include <algorithm>
#include <thread>

#include "runtime/Engine.h"

namespace PRT {

void ShadowStorage::resize(std::size_t count)
{
    if (count == _count)
        return;
    auto values = std::make_unique<std::atomic<double>[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i].store(i < _count ? _values[i].load() : 0.0);
    _values = std::move(values);
    _count = count;
}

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
    if (inShadowRange(index)) {
        shadowValues.set(static_cast<std::size_t>(index), constrained);
        lastSentValues.set(static_cast<std::size_t>(index), constrained);
    }
    ParameterEvent event;
    event.index = index;
    event.time = time;
    event.value = constrained;
    event.source = this;
    enqueueOutgoing(EventVariant(event));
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
        const ParameterEvent& change = event.get<ParameterEvent>();
        if (inShadowRange(change.index)) {
            const auto i = static_cast<std::size_t>(change.index);
            shadowValues.set(i, change.value);
            if (change.source == this)
                lastSentValues.set(i, constrainParameterValue(change.index, change.value));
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

// An own change comes back from the patcher as an echo. The handler only sees it when the patcher made something
// else of the latest value sent (it constrained it), never for a value that was already superseded: a client
// that sets V1 then V2 quickly would otherwise be put back on V1.
template <typename Shadow>
bool ParameterInterfaceAsyncImpl<Shadow>::passesEchoTest(const ParameterEvent& event) const
{
    if (event.source != this || !inShadowRange(event.index))
        return true;
    const auto i = static_cast<std::size_t>(event.index);
    return event.value == lastSentValues.get(i) && event.value != shadowValues.get(i);
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::drainOnce()
{
    EventVariant event;
    while (incomingQueue->tryDequeue(event)) {
        EventHandler* target = handler.load();
        if (target == nullptr)
            continue;
        if (event.holds<ParameterEvent>()) {
            const ParameterEvent& change = event.get<ParameterEvent>();
            if (!passesEchoTest(change))
                continue;
            if (inShadowRange(change.index))
                shadowValues.set(static_cast<std::size_t>(change.index), change.value);
        }
        deliverToHandler(*target, event);
    }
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
    lastSentValues.resize(n);
    pendingChanges.assign(n, ParameterEvent { -1 });
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::readParameterValues()
{
    PatcherInterface& patcher = engine.getPatcher();
    const std::size_t n = shadowValues.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double value = patcher.getParameterValue(static_cast<ParameterIndex>(i));
        shadowValues.set(i, value);
        lastSentValues.set(i, value);
    }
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

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::flushParameterChanges(MillisecondTime now)
{
    if (!(lastFlushTime < 0.0 || now >= lastFlushTime + kNotifyIntervalMs))
        return;
    for (ParameterEvent& entry : pendingChanges) {
        if (entry.index < 0)
            continue;
        pushIncomingEvent(EventVariant(entry));
        entry.index = -1;
    }
    lastFlushTime = now;
}

template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::pushIncomingEvent(EventVariant event)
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
    if (event.holds<ParameterEvent>()) {
        const ParameterEvent& change = event.get<ParameterEvent>();
        if (inShadowRange(change.index))
            shadowValues.set(static_cast<std::size_t>(change.index), change.value);
    }
}

// Only the values the client reads: what it last sent stays, so the echo of a change it is sending right now
// still lands (see passesEchoTest).
template <typename Shadow>
void ParameterInterfaceAsyncImpl<Shadow>::syncParameterValues()
{
    PatcherInterface& patcher = engine.getPatcher();
    const std::size_t n = shadowValues.size();
    for (std::size_t i = 0; i < n; ++i)
        shadowValues.set(i, patcher.getParameterValue(static_cast<ParameterIndex>(i)));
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
