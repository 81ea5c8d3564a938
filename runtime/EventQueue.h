#pragma once
// Lock-free queues through which events cross threads; the audio thread is always one end. Two forms:
//   single producer (readerwriterqueue): one thread enqueues and one thread dequeues at any one time, possibly
//     at once; first block of 256 slots, then blocks of 512 reused in a ring;
//   multi producer (concurrentqueue): any number of threads enqueue and dequeue at once; each enqueuing thread
//     gets its own producer, and blocks of 32 come from a pool of four, then from the heap.
// Neither takes a lock or allocates while its blocks have room; neither has an upper bound. `enqueue` allocates
// a new block when all are full; if the heap refuses it (or copying the element fails) the element is not
// queued, the failure is logged and the result is false, so no element is ever lost silently.
//
// The multi-producer form gives each new enqueuing thread a producer of its own, which costs heap work the first
// time that thread enqueues. Two producers are therefore made in advance, with room reserved, for the two callers
// that must not allocate whatever thread they run on:
//   the engine lane (`enqueueFromEngine`): the engine side, i.e. whichever one thread holds the patcher; it
//     never runs on two threads at once;
//   the audio lane (`enqueueFromAudioThread`): a client event sent from the thread that processes blocks (the
//     block's transport, automation or a program chosen on that thread). A second thread that believes it is the
//     audio thread at the same moment (a host handing processing over) takes the ordinary path instead.
// The single-producer form has one producer by contract, so both lanes are its ordinary `enqueue`.

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <concurrentqueue/concurrentqueue.h>

// readerwriterqueue publishes each slot with standalone fences, which ThreadSanitizer cannot see; the library then
// annotates the hand-over for it, but only where the compiler offers __has_feature (Clang). GCC marks a
// ThreadSanitizer build with __SANITIZE_THREAD__ instead: bridge the two for this one include (its standard
// headers are included above, so the bridge reaches nothing else).
#if defined(__SANITIZE_THREAD__) && !defined(__has_feature)
#include <atomic>
#include <semaphore.h>
#define __has_feature(feature) PRT_HAS_FEATURE_##feature
#define PRT_HAS_FEATURE_thread_sanitizer 1
#define PRT_BRIDGED_HAS_FEATURE
#endif
#include <readerwriterqueue/readerwriterqueue.h>
#ifdef PRT_BRIDGED_HAS_FEATURE
#undef __has_feature
#undef PRT_HAS_FEATURE_thread_sanitizer
#undef PRT_BRIDGED_HAS_FEATURE
#endif

#include "runtime/Events.h"

namespace PRT {

class ParameterEventInterfaceImpl;

template <typename T>
class EventQueueBase {
public:
    virtual ~EventQueueBase() = default;
    // Appends a copy of the element. False only when the queue could not grow; the element is then not queued.
    virtual bool enqueue(const T& element) noexcept = 0;
    // Moves the oldest element into `out` and returns true; returns false and leaves `out` alone when empty.
    virtual bool tryDequeue(T& out) noexcept = 0;
    // The two reserved lanes (see above); as `enqueue` where the form needs none.
    virtual bool enqueueFromEngine(const T& element) noexcept { return enqueue(element); }
    virtual bool enqueueFromAudioThread(const T& element) noexcept { return enqueue(element); }
};

inline constexpr size_t kSingleProducerInitialCapacity = 255; // a first block of 256 slots
inline constexpr size_t kSingleProducerMaxBlockSize = 512;
inline constexpr size_t kMultiProducerInitialBlocks = 4;
// Elements each reserved lane holds before it needs another block: several seconds of parameter reports for a
// client whose thread is busy, or of automation and transport arriving on the audio thread.
inline constexpr size_t kReservedLaneCapacity = 1024;

template <typename T>
using SingleProducerQueue = moodycamel::ReaderWriterQueue<T, kSingleProducerMaxBlockSize>;
template <typename T>
using MultiProducerQueue = moodycamel::ConcurrentQueue<T>;

namespace detail {
template <typename T, size_t MaxBlockSize>
constexpr size_t defaultQueueCapacity(const moodycamel::ReaderWriterQueue<T, MaxBlockSize>*)
{
    return kSingleProducerInitialCapacity;
}
template <typename T, typename Traits>
constexpr size_t defaultQueueCapacity(const moodycamel::ConcurrentQueue<T, Traits>*)
{
    return kMultiProducerInitialBlocks * Traits::BLOCK_SIZE;
}

// Logs that a queue could not take an element. Not real-time safe, but only reached when the heap is exhausted.
void reportQueueGrowthFailure() noexcept;
} // namespace detail

template <typename T, typename Q>
class EventQueue final : public EventQueueBase<T> {
public:
    EventQueue() : _queue(detail::defaultQueueCapacity(static_cast<const Q*>(nullptr))) {}
    explicit EventQueue(size_t initialCapacity) : _queue(initialCapacity) {}

    bool enqueue(const T& element) noexcept override
    {
        bool queued = false;
        try {
            queued = _queue.enqueue(element);
        } catch (...) {
            queued = false;
        }
        if (!queued)
            detail::reportQueueGrowthFailure();
        return queued;
    }

    bool tryDequeue(T& out) noexcept override { return _queue.try_dequeue(out); }

private:
    Q _queue;
};

// The multi-producer form with its two reserved lanes.
template <typename T>
class EventQueue<T, MultiProducerQueue<T>> final : public EventQueueBase<T> {
public:
    EventQueue() : EventQueue(detail::defaultQueueCapacity(static_cast<const MultiProducerQueue<T>*>(nullptr))) {}
    explicit EventQueue(size_t initialCapacity)
        : _queue(initialCapacity), _engineLane(_queue), _audioLane(_queue)
    {
        reserve(_engineLane);
        reserve(_audioLane);
    }

    bool enqueue(const T& element) noexcept override
    {
        return checked([&] { return _queue.enqueue(element); });
    }

    bool tryDequeue(T& out) noexcept override { return _queue.try_dequeue(out); }

    bool enqueueFromEngine(const T& element) noexcept override
    {
        return checked([&] { return _queue.enqueue(_engineLane, element); });
    }

    bool enqueueFromAudioThread(const T& element) noexcept override
    {
        if (_audioLaneInUse.exchange(true, std::memory_order_acquire))
            return enqueue(element);
        const bool queued = checked([&] { return _queue.enqueue(_audioLane, element); });
        _audioLaneInUse.store(false, std::memory_order_release);
        return queued;
    }

private:
    // Fills the lane once and empties it again, so its blocks and block index exist before the first real
    // element; an emptied block is reused by the same producer.
    void reserve(moodycamel::ProducerToken& lane)
    {
        T element {};
        for (size_t i = 0; i < kReservedLaneCapacity; ++i)
            _queue.enqueue(lane, element);
        while (_queue.try_dequeue_from_producer(lane, element)) {
        }
    }

    template <typename Enqueue>
    static bool checked(Enqueue&& enqueueOne) noexcept
    {
        bool queued = false;
        try {
            queued = enqueueOne();
        } catch (...) {
            queued = false;
        }
        if (!queued)
            detail::reportQueueGrowthFailure();
        return queued;
    }

    MultiProducerQueue<T> _queue;
    moodycamel::ProducerToken _engineLane;
    moodycamel::ProducerToken _audioLane;
    std::atomic<bool> _audioLaneInUse { false };
};

template <typename T>
using SingleProducerEventQueue = EventQueue<T, SingleProducerQueue<T>>;
template <typename T>
using MultiProducerEventQueue = EventQueue<T, MultiProducerQueue<T>>;

using EventQueueUniquePtr = std::unique_ptr<EventQueueBase<EventVariant>>;

EventQueueUniquePtr makeSingleProducerEventQueue();
EventQueueUniquePtr makeMultiProducerEventQueue();

enum class ServiceNotificationType : int32_t {
    AddInterface = 1, // append `interface` to the engine's dispatch list
    RemoveInterface = 2, // remove it from the list, then clear its registered mark
};

// The element of the engine's queue of interface registration requests; a plain value.
struct ServiceNotification {
    ServiceNotificationType type = ServiceNotificationType::AddInterface;
    ParameterEventInterfaceImpl* interface = nullptr;
};

} // namespace PRT
