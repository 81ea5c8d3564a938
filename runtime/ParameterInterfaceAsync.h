#pragma once
// Parameter-event interfaces for clients on other threads than the audio thread (the processor, an editor).
// `ParameterInterfaceAsync` is the handle the client owns; `ParameterInterfaceAsyncImpl` is shared by the handle
// and the engine, which keeps it alive until the audio thread has let go of it.
//
// Client side (any client thread for type 1, one thread at a time for type 0): parameter reads come from shadow
// values, changes and events go to the engine through the outgoing queue, and `drainEvents` hands the engine's
// events to the handler. Engine side (the thread holding the patcher, normally the audio thread): the outgoing
// queue is emptied at block start, the patcher's own changes are gathered per parameter and sent on at most every
// 15 ms of engine time, and the handler's `eventsAvailable` is called at block end. A patcher swap refreshes the
// shadow values in place; a swap to a patcher with another parameter count reallocates them, so clients must not
// use the interface during such a swap.
//
// Order. Each parameter's changes are numbered: a change the client sends takes the next number, and so does a
// state the engine applies outside a block (it sets the shadow values in place). The engine stamps every report
// with the number of the latest change the patcher had taken when it made the report, and a report whose number
// is not the latest the client knows of is older than what the client reads: it is dropped, so a late report
// never puts a client back on a value it has moved on from. The engine takes a client's changes of one parameter
// in their order, dropping one that reaches the patcher after a newer one (another thread's queue may be emptied
// first).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/EventQueue.h"
#include "runtime/Interfaces.h"

namespace PRT {

class Engine;

// One atomic word per parameter. Resized only where no client uses the interface (see the top of this file): the
// kept entries are copied, new ones are zero.
template <typename T>
class AtomicSlots {
public:
    void resize(std::size_t count)
    {
        if (count == _count)
            return;
        auto values = std::make_unique<std::atomic<T>[]>(count);
        for (std::size_t i = 0; i < count; ++i)
            values[i].store(i < _count ? _values[i].load() : T {});
        _values = std::move(values);
        _count = count;
    }
    std::size_t size() const noexcept { return _count; }

protected:
    std::unique_ptr<std::atomic<T>[]> _values;
    std::size_t _count = 0;
};

using ShadowStorage = AtomicSlots<double>;

// Shadow values with one writing client thread (type 0 with a handler). Relaxed atomics cost what plain doubles
// cost, and keep a patcher swap's refresh, on another thread, from being a data race.
class ShadowValue : public ShadowStorage {
public:
    double get(std::size_t i) const noexcept { return _values[i].load(std::memory_order_relaxed); }
    void set(std::size_t i, double value) noexcept { _values[i].store(value, std::memory_order_relaxed); }
    // Writes `value` only while the entry still holds `expected`.
    bool replace(std::size_t i, double expected, double value) noexcept
    {
        return _values[i].compare_exchange_strong(expected, value, std::memory_order_relaxed);
    }
};

// Shadow values that any number of threads may write: every entry is one atomic 64-bit word.
class AtomicShadowValue : public ShadowStorage {
public:
    double get(std::size_t i) const noexcept { return _values[i].load(); }
    void set(std::size_t i, double value) noexcept { _values[i].exchange(value); }
    bool replace(std::size_t i, double expected, double value) noexcept
    {
        return _values[i].compare_exchange_strong(expected, value);
    }
};

// The number of the latest change of each parameter that the client knows of: it counts up on every change the
// client sends (any client thread) and on every state the engine sets in place (the thread holding the patcher).
class ChangeOrders : public AtomicSlots<std::uint64_t> {
public:
    std::uint64_t latest(std::size_t i) const noexcept { return _values[i].load(); }
    std::uint64_t next(std::size_t i) noexcept { return _values[i].fetch_add(1) + 1; }
    // Counts up only while `expected` is still the latest.
    bool advance(std::size_t i, std::uint64_t expected) noexcept
    {
        return _values[i].compare_exchange_strong(expected, expected + 1);
    }
};

template <typename Shadow>
class ParameterInterfaceAsyncImpl final : public ParameterEventInterfaceImpl {
public:
    static constexpr double kNotifyIntervalMs = 15.0;

    // Takes both queues over, reads the patcher's values and asks the engine to add it to its dispatch list.
    ParameterInterfaceAsyncImpl(Engine& engine, EventHandler* handler, EventQueueUniquePtr outgoing,
                                EventQueueUniquePtr incoming);

    // ---- Client side
    ParameterIndex getNumParameters() override;
    const char* getParameterName(ParameterIndex index) override;
    const char* getParameterId(ParameterIndex index) override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue,
                                     MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) override;
    void scheduleEvent(EventVariant event) override;
    void setScheduleCallback(ScheduleCallback) override {}
    // Never runs twice at once: a call that finds another thread draining leaves the work to it, and that thread
    // goes round once more before it stops.
    void drainEvents() override;

    // ---- Engine side
    void refreshParameterCache() override;
    void queueParameterChange(const ParameterEvent& cause, ParameterIndex index, ParameterValue value) override;
    void transferOutgoingEvents(EventSchedule& schedule, MillisecondTime blockStartTime) override;
    void flushParameterChanges(MillisecondTime now) override;
    void pushIncomingEvent(EventVariant event) override;
    void notifyEventsAvailable() override;
    bool isRegistered() override { return registered.load(); }
    void clearRegistered() override { registered.exchange(false); }
    void requestUnregister() override;
    void syncParameterValues() override;
    bool takeChange(const ParameterEvent& change) override;

    // The handle is going: the handler is never called again once this returns (it waits for a call that the
    // audio thread may be making at that moment). Later events for the client are dropped.
    void detachHandler() noexcept;

private:
    void resizeCaches();
    // Needs the patcher held: a swap, or a task the engine runs with the patcher.
    void readParameterValues();
    void drainOnce();
    void sendChange(ParameterIndex index, ParameterValue constrained, MillisecondTime time);
    void enqueueOutgoing(const EventVariant& event);
    // Client side: numbers a change of parameter i and makes `value` what the client reads.
    std::uint64_t publishChange(std::size_t i, double value) noexcept;
    // Whether a report may change what the client reads; writes the shadow value when it may.
    bool acceptReport(const ParameterEvent& report) noexcept;
    // pushIncomingEvent's delivery, for reports stamped already.
    void deliverIncoming(EventVariant event);
    bool inShadowRange(ParameterIndex index) const noexcept
    {
        return index >= 0 && static_cast<std::size_t>(index) < shadowValues.size();
    }

    std::atomic<bool> eventsPending { false };
    Engine& engine;
    EventQueueUniquePtr outgoingQueue;
    EventQueueUniquePtr incomingQueue;
    const bool hasHandler;
    std::atomic<EventHandler*> handler;
    std::atomic<bool> notifyingHandler { false };
    std::atomic<bool> registered { true };
    Shadow shadowValues;
    // The patcher's parameter count at the last cache refresh: the answer while a swap replaces the patcher.
    std::atomic<ParameterIndex> cachedParameterCount { 0 };
    // Client and engine: see ChangeOrders. Engine side only: the number of the latest change of each parameter
    // delivered to the patcher, which stamps its reports.
    ChangeOrders knownOrders;
    std::vector<std::uint64_t> takenOrders;
    std::vector<ParameterEvent> pendingChanges;
    MillisecondTime lastFlushTime = -1.0;
    std::atomic<bool> draining { false };
    std::atomic<bool> drainWanted { false };
};

class ParameterInterfaceAsync final : public ParameterEventInterface {
public:
    // Sets the handler's `eventInterface` to this handle, builds the implementation the type and handler select
    // and registers it with the engine. `type` is AsyncSingleProducer or AsyncMultiProducer.
    ParameterInterfaceAsync(Engine& engine, EventHandler* handler, ParameterInterfaceType type);
    ~ParameterInterfaceAsync() override;
    ParameterInterfaceAsync(const ParameterInterfaceAsync&) = delete;
    ParameterInterfaceAsync& operator=(const ParameterInterfaceAsync&) = delete;

    ParameterIndex getNumParameters() override { return impl->getNumParameters(); }
    const char* getParameterName(ParameterIndex index) override { return impl->getParameterName(index); }
    const char* getParameterId(ParameterIndex index) override { return impl->getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) override { impl->getParameterInfo(index, info); }
    ParameterValue getParameterValue(ParameterIndex index) override { return impl->getParameterValue(index); }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        impl->setParameterValue(index, value, time);
    }
    void setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue,
                                     MillisecondTime time) override
    {
        impl->setParameterValueNormalized(index, normalizedValue, time);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) override
    {
        return impl->convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalizedValue) override
    {
        return impl->convertFromNormalizedParameterValue(index, normalizedValue);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) override
    {
        return impl->constrainParameterValue(index, value);
    }
    void scheduleEvent(EventVariant event) override { impl->scheduleEvent(std::move(event)); }
    void setScheduleCallback(ScheduleCallback) override {}
    void drainEvents() override { impl->drainEvents(); }

    // The shared implementation, for the engine and for tests.
    const std::shared_ptr<ParameterEventInterfaceImpl>& implementation() const noexcept { return impl; }

private:
    std::shared_ptr<ParameterEventInterfaceImpl> impl;
    void (*detach)(ParameterEventInterfaceImpl&) noexcept = nullptr;
};

extern template class ParameterInterfaceAsyncImpl<ShadowValue>;
extern template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

} // namespace PRT
