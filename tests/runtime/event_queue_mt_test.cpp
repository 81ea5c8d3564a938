/*
 * Runs both event-queue forms under real threads. The consumer keeps draining while producers
 * enqueue. nextEvent polls tryDequeue and yields between tries. It gives up only after the
 * producers' done flag is set and one last try also finds nothing. The multi-producer test has
 * four threads enqueue numbered MessageEvents tagged with their producer, some of them sharing one
 * list. The consumer checks the sequence of each producer, and at the end the list's reference
 * count. The single-producer test checks FIFO order by time, and that lists filled just before
 * enqueueing arrive with their numbers.
 */
#include "runtime/EventQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace PRT {
namespace {

// Takes the next event; once every producer has finished, an empty queue stays empty and the result is false.
bool nextEvent(EventQueueBase<EventVariant>& queue, const std::atomic<bool>& producersDone, EventVariant& out)
{
    for (;;) {
        if (queue.tryDequeue(out))
            return true;
        // The retry after the flag catches an event enqueued between the failed try and the
        // producers finishing. The acquire load pairs with the release store that sets the flag.
        if (producersDone.load(std::memory_order_acquire))
            return queue.tryDequeue(out);
        std::this_thread::yield();
    }
}

// Producers run while the consumer drains, as host threads and the audio thread do.
TEST(MultiProducerEventQueue, FourProducersLoseNothingAndKeepTheirOwnOrder)
{
    constexpr int producers = 4;
    constexpr int perProducer = 20000;
    auto queue = makeMultiProducerEventQueue();
    auto list = std::make_shared<MessageList>();
    list->push(1.0);

    // Producers spin on go so they all start enqueueing at the same moment, which maximises
    // overlap with each other and with the consumer.
    std::atomic<bool> go { false };
    std::atomic<int> running { producers };
    std::atomic<bool> allDone { false };
    std::atomic<int> refused { 0 };
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (int i = 0; i < perProducer; ++i) {
                // Every fourth event shares the list, so its reference count changes on all threads at once.
                const bool withList = i % 4 == 0;
                const EventVariant event = MessageEvent { static_cast<MessageTag>(p), 0, static_cast<double>(i),
                                                          withList ? MessagePayloadType::List : MessagePayloadType::Number,
                                                          static_cast<double>(i), withList ? list : nullptr };
                if (!queue->enqueue(event))
                    refused.fetch_add(1);
            }
            // fetch_sub returns the value before subtracting. Only the producer that sees 1 is the
            // last to finish, and it sets allDone.
            if (running.fetch_sub(1) == 1)
                allDone.store(true, std::memory_order_release);
        });
    }

    std::vector<int> next(producers, 0);
    int received = 0;
    int outOfOrder = 0;
    go.store(true, std::memory_order_release);
    EventVariant out;
    while (nextEvent(*queue, allDone, out)) {
        const auto& message = out.get<MessageEvent>();
        // A tag of 4 or more can only be a corrupted event. continue keeps it from indexing next
        // out of range.
        if (message.tag >= static_cast<MessageTag>(producers)) {
            ADD_FAILURE() << "unknown producer " << message.tag;
            continue;
        }
        if (message.time != next[message.tag])
            ++outOfOrder;
        // Resyncing to time + 1 makes a gap count once rather than on every later event. For
        // example, a 7 arriving after 5 counts once, and then 8 is expected.
        next[message.tag] = static_cast<int>(message.time) + 1;
        ++received;
    }
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(received, producers * perProducer);
    EXPECT_EQ(outOfOrder, 0);
    for (int p = 0; p < producers; ++p)
        EXPECT_EQ(next[p], perProducer) << "producer " << p;
    // out still holds the last event, which may carry the list. Clearing it leaves the test's own
    // pointer as the list's only owner, unless the queue still keeps a copy.
    out = EmptyEvent {};
    EXPECT_EQ(list.use_count(), 1);
}

TEST(SingleProducerEventQueue, OneProducerAndOneConsumerAtOnceKeepFifoOrder)
{
    constexpr int count = 100000;
    auto queue = makeSingleProducerEventQueue();
    std::atomic<bool> done { false };
    std::atomic<int> refused { 0 };

    // Every eighth event carries a list the producer fills just before queueing it: the queue must hand the
    // numbers over to the consumer's thread along with the event.
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            EventVariant event;
            if (i % 8 == 0) {
                auto list = std::make_shared<MessageList>();
                list->push(static_cast<double>(i));
                event = MessageEvent { 0, 0, static_cast<double>(i), MessagePayloadType::List, 0.0, std::move(list) };
            } else {
                event = ParameterEvent { i, static_cast<double>(i), 0.5, nullptr, nullptr };
            }
            if (!queue->enqueue(event))
                refused.fetch_add(1);
        }
        done.store(true, std::memory_order_release);
    });

    EventVariant out;
    int received = 0;
    int outOfOrder = 0;
    int wrongPayload = 0;
    while (nextEvent(*queue, done, out)) {
        // Events from the single producer must arrive in the order sent: the nth event received
        // has time n.
        if (out.getTime() != static_cast<double>(received))
            ++outOfOrder;
        // Every eighth event must be a message whose list starts with its own number. For example,
        // the sixteenth received, numbered 16, must hold 16.
        if (received % 8 == 0 && (!out.holds<MessageEvent>() || (*out.get<MessageEvent>().list)[0] != received))
            ++wrongPayload;
        ++received;
    }
    producer.join();

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(received, count);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(wrongPayload, 0);
}

} // namespace
} // namespace PRT
