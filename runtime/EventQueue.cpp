#include "runtime/EventQueue.h"

#include "runtime/Logger.h"

namespace PRT {

namespace detail {

void reportQueueGrowthFailure() noexcept
{
    try {
        getLogger().log(LogLevel::Error, "event queue could not grow: an element was not queued");
    } catch (...) {
        // Logging itself needs memory; the caller still learns of the failure from enqueue's result.
    }
}

} // namespace detail

EventQueueUniquePtr makeSingleProducerEventQueue()
{
    return std::make_unique<SingleProducerEventQueue<EventVariant>>();
}

EventQueueUniquePtr makeMultiProducerEventQueue()
{
    return std::make_unique<MultiProducerEventQueue<EventVariant>>();
}

} // namespace PRT
