// The engine's event schedule and drain: time order, events around the block's edges, events scheduled while a
// drain delivers, the one-sample clock nudge, clock flushes, and what a failing delivery leaves behind.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/EngineCore.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using Kind = PatcherCall::Kind;

// One sample at 48 kHz lasts 1000 / 48000 ≈ 0.0208 ms; the nudge cases add it to 10.0 to get the
// expected time of the second firing.
constexpr double kMsPerSample = 1000.0 / 48000.0;

// Clock deliveries as (clock index, time) pairs, in order.
std::vector<std::pair<PRT::ClockId, double>> clocks(const FakePatcher& patcher)
{
    std::vector<std::pair<PRT::ClockId, double>> fired;
    // Only clock deliveries are kept, in the order the fake recorded them, so a comparison checks
    // order as well as times.
    for (const auto& call : patcher.callsOf(Kind::Clock))
        fired.emplace_back(call.index, call.time);
    return fired;
}

// A bench past its start-up block, with an empty record: the engine stands at 10 ms.
struct ScheduleTest : ::testing::Test {
    // Running one block and then clearing the record means each test sees only the calls made by
    // the blocks it runs itself.
    ScheduleTest()
    {
        bench.run();
        bench.patcher->calls.clear();
    }

    // Schedules one of the fake patcher's own clocks at an absolute time in milliseconds. The
    // value defaults to 0.0, and the flush cases below tell it apart from 0.5 and 0.25.
    void clockAt(PRT::ClockId index, double time, double value = 0.0)
    {
        bench.engine->scheduleClockEventWithValue(bench.patcher, index, time, value);
    }

    EngineTestBench bench;
};

// Clock 0 is scheduled last yet fires first because it is the earliest. The three at 12.0 keep the
// order they were scheduled in (3, 1, 2), not the order of their indices.
TEST_F(ScheduleTest, EqualTimesAreDeliveredFirstInFirstOut)
{
    clockAt(3, 12.0);
    clockAt(1, 12.0);
    clockAt(2, 12.0);
    clockAt(0, 11.0);
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 0, 11.0 }, { 3, 12.0 }, { 1, 12.0 }, { 2, 12.0 } }));
}

// The 5 ms event is overdue. It is delivered with the block's start time, 10.0, and still comes
// ahead of the 12 ms event because it sorts by its own earlier time.
TEST_F(ScheduleTest, EventDatedBeforeTheBlockIsDeliveredAtItsStartInItsOwnPlace)
{
    clockAt(1, 12.0);
    clockAt(2, 5.0); // 5 ms before the block that starts at 10
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 2, 10.0 }, { 1, 12.0 } }));
}

TEST_F(ScheduleTest, EventAtTheBlockEndIsDeliveredInThatBlockBeforeProcessing)
{
    clockAt(1, 20.0);
    clockAt(2, 20.000001);
    clockAt(3, 15.0); // mid-block: takes effect for the whole block, which is not split
    bench.run();
    ASSERT_EQ(bench.patcher->calls.size(), 3u);
    EXPECT_EQ(bench.patcher->calls[0].index, 3);
    EXPECT_EQ(bench.patcher->calls[1].index, 1);
    EXPECT_EQ(bench.patcher->calls[2].kind, Kind::Process);
    EXPECT_EQ(bench.patcher->calls[2].frames, EngineTestBench::kBlock);

    // The next block, from 20 to 30 ms, delivers the held event with its exact time, because that
    // time lies inside it.
    bench.patcher->calls.clear();
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 2, 20.000001 } }));
}

TEST(ScheduleDrain, EventScheduledWhileDeliveringComesInTheSameDrainOnlyWhenDue)
{
    // 10 kHz: a block of 100 samples ends at 10 ms, the next one of 16 samples at 11.6 ms.
    EngineTestBench bench(0, 10000.0, 100);
    bench.run(100);
    bench.patcher->calls.clear();
    auto& engine = *bench.engine;
    engine.scheduleClockEvent(bench.patcher, 1, 10.0);
    engine.scheduleClockEvent(bench.patcher, 2, 10.5);
    engine.scheduleClockEvent(bench.patcher, 3, 11.0);
    // Clock 1 schedules clock 4 at 10.5, inside the running block from 10 to 11.6 ms. It is
    // delivered in this same drain, after clock 2, which was already queued at 10.5. Clock 5 at
    // 12.0 lies past the block end and stays pending.
    bench.patcher->onCall = [&](FakePatcher& p, const PatcherCall& call) {
        if (call.kind == Kind::Clock && call.index == 1) {
            engine.scheduleClockEvent(p.target(), 4, 10.5);
            engine.scheduleClockEvent(p.target(), 5, 12.0);
        }
    };
    bench.run(16);
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 1, 10.0 }, { 2, 10.5 }, { 4, 10.5 }, { 3, 11.0 } }));
    // The one pending event is clock 5. The next block reaches 21.6 ms and delivers it.
    EXPECT_EQ(engine.getEventLists().pending().size(), 1u);

    bench.patcher->calls.clear();
    bench.run(100);
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 5, 12.0 } }));
}

// The clock the handler reschedules, the time it asks for, and the time the second firing is
// expected at.
struct NudgeCase {
    const char* name;
    PRT::ClockId clock;
    double scheduledAt;
    double deliveredAt;
};

class ClockNudge : public ScheduleTest, public ::testing::WithParamInterface<NudgeCase> {};

// Clock 7 fires at 10.0 and its handler schedules c.clock once. Only the same clock of the same
// target, asked for within a sample of the firing instant, is pushed to 10.0 plus one sample.
// Another clock, or a time 0.5 ms later, keeps the time asked for.
TEST_P(ClockNudge, ClockRescheduledWithinASampleOfItsFiringMovesOneSampleLater)
{
    const NudgeCase c = GetParam();
    clockAt(7, 10.0);
    // The flag limits the handler to one reschedule. The nudged firing then schedules nothing
    // more, and exactly two firings are recorded.
    bool rescheduled = false;
    bench.patcher->onCall = [&](FakePatcher& p, const PatcherCall& call) {
        if (call.kind == Kind::Clock && call.index == 7 && !rescheduled) {
            rescheduled = true;
            p.engine().scheduleClockEvent(p.target(), c.clock, c.scheduledAt);
        }
    };
    bench.run();
    const auto fired = clocks(*bench.patcher);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].first, c.clock);
    // 10 + 1000/48000 is not exact in binary, so the comparison allows for rounding.
    EXPECT_DOUBLE_EQ(fired[1].second, c.deliveredAt);
}

INSTANTIATE_TEST_SUITE_P(Engine, ClockNudge,
                         ::testing::Values(NudgeCase { "SameClockSameInstant", 7, 10.0, 10.0 + kMsPerSample },
                                           NudgeCase { "SameClockHalfASampleLater", 7, 10.0 + kMsPerSample / 2,
                                                       10.0 + kMsPerSample },
                                           NudgeCase { "OtherClockStays", 8, 10.0, 10.0 },
                                           NudgeCase { "SameClockHalfAMillisecondLaterStays", 7, 10.5, 10.5 }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScheduleTest, ClockNudgeIgnoresTheSameClockOfAnotherTarget)
{
    // Another target's clock 7 fires at 10.0 and schedules the patcher's clock 7 at the same instant: that is a
    // different clock, so it is not moved.
    struct SchedulingTarget : PRT::EventTarget {
        void processMidiEvent(PRT::MillisecondTime, int32_t, const uint8_t*, size_t) override {}
        // Schedules the patcher's clock 7 at the very instant this clock was delivered. For a
        // clock of the same target, that is the situation that causes a nudge.
        void processClockEvent(PRT::MillisecondTime time, PRT::ClockId, bool, double) override
        {
            engine->scheduleClockEvent(patcher, 7, time);
        }
        PRT::EngineCore* engine = nullptr;
        FakePatcher* patcher = nullptr;
    } other;
    other.engine = bench.engine.get();
    other.patcher = bench.patcher;
    // Only the patcher's firing is recorded, because the other target keeps no record. That gives
    // one entry, at 10.0, unmoved.
    bench.engine->scheduleClockEvent(&other, 7, 10.0);
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 7, 10.0 } }));
}

// execute chooses whether flushed clocks fire or are dropped. withValue limits the flush to clocks
// carrying 0.5. expected is the whole record after three blocks.
struct FlushCase {
    const char* name;
    bool execute;
    bool withValue;
    std::vector<std::pair<PRT::ClockId, double>> expected;
};

class ClockFlush : public ScheduleTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(ClockFlush, RemovesPendingClocksAfterTheDeliveredOneAndFiresThemOnExecute)
{
    const FlushCase c = GetParam();
    clockAt(7, 10.5, 0.5); // delivered before the flush: not touched
    clockAt(5, 11.0);
    clockAt(7, 12.0, 0.5);
    clockAt(7, 14.0, 0.25);
    clockAt(8, 13.0);
    clockAt(7, 30.0, 0.5); // still in the schedule at the flush
    // Clock 5 at 11.0 flushes clock 7. With execute, the flushed clocks fire at once in time order
    // with their own times, 30.0 included, before the drain resumes with clock 8 at 13.0. With a
    // value, only the 0.5 clocks at 12.0 and 30.0 are flushed, so the 0.25 clock at 14.0 fires in
    // its normal place after clock 8.
    bench.patcher->onCall = [&](FakePatcher& p, const PatcherCall& call) {
        if (call.kind != Kind::Clock || call.index != 5)
            return;
        if (c.withValue)
            p.engine().flushClockEventsWithValue(p.target(), 7, 0.5, c.execute);
        else
            p.engine().flushClockEvents(p.target(), 7, c.execute);
    };
    // Each run advances 10 ms, so three blocks carry the engine to 40 ms, past every scheduled
    // time. Any clock left in the schedule would therefore appear in the record.
    for (int block = 0; block < 3; ++block)
        bench.run();
    EXPECT_EQ(clocks(*bench.patcher), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ClockFlush,
    ::testing::Values(
        FlushCase { "Execute", true, false, { { 7, 10.5 }, { 5, 11.0 }, { 7, 12.0 }, { 7, 14.0 }, { 7, 30.0 }, { 8, 13.0 } } },
        FlushCase { "Drop", false, false, { { 7, 10.5 }, { 5, 11.0 }, { 8, 13.0 } } },
        FlushCase { "DropWithValue", false, true, { { 7, 10.5 }, { 5, 11.0 }, { 8, 13.0 }, { 7, 14.0 } } },
        FlushCase { "ExecuteWithValue", true, true, { { 7, 10.5 }, { 5, 11.0 }, { 7, 12.0 }, { 7, 30.0 }, { 8, 13.0 }, { 7, 14.0 } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScheduleTest, FlushOutsideADrainFiresScheduledClocksNoEarlierThanTheEnginesTime)
{
    clockAt(7, 4.0);
    clockAt(7, 25.0);
    clockAt(6, 25.0);
    // The engine stands at 10 ms. During this call the overdue 4.0 clock fires dated 10.0, and the
    // 25.0 clock fires with its own time. Clock 6 is not flushed.
    bench.engine->flushClockEvents(bench.patcher, 7, true);
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 7, 10.0 }, { 7, 25.0 } }));
    // Clock 6 arrives only in the second block, which covers 20 to 30 ms.
    bench.run();
    bench.run();
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 7, 10.0 }, { 7, 25.0 }, { 6, 25.0 } }));
}

// A flush whose fired clocks schedule (and flush) more events than the lists have room for must not walk a list
// that moved: every event is delivered exactly once.
TEST_F(ScheduleTest, FlushWhoseHandlersScheduleManyEventsDeliversEachOnce)
{
    // Each firing of clock 7 schedules 2 × 200 events, so the three flushed firings add 1200
    // events in all.
    constexpr int kPerFiring = 200;
    clockAt(5, 11.0);
    clockAt(7, 12.0);
    clockAt(7, 14.0);
    clockAt(7, 30.0);
    clockAt(8, 40.0);
    bench.patcher->onCall = [&](FakePatcher& p, const PatcherCall& call) {
        if (call.kind != Kind::Clock)
            return;
        if (call.index == 5)
            p.engine().flushClockEvents(p.target(), 7, true);
        if (call.index == 7) {
            for (int i = 0; i < kPerFiring; ++i) {
                p.engine().scheduleClockEvent(p.target(), 9, 15.0);
                p.engine().scheduleClockEvent(p.target(), 10, 50.0);
            }
            // Only the first of these flushes finds clock 8 and fires it. Later flushes find none,
            // which is why eights is 1.
            p.engine().flushClockEvents(p.target(), 8, true);
        }
    };
    // Five blocks reach 60 ms, past the clocks scheduled at 50.0.
    for (int block = 0; block < 5; ++block)
        bench.run();
    int sevens = 0, eights = 0, nines = 0, tens = 0;
    for (const auto& [index, time] : clocks(*bench.patcher)) {
        sevens += index == 7;
        eights += index == 8;
        nines += index == 9;
        tens += index == 10;
    }
    EXPECT_EQ(sevens, 3);
    EXPECT_EQ(eights, 1);
    EXPECT_EQ(nines, 3 * kPerFiring);
    EXPECT_EQ(tens, 3 * kPerFiring);
    // The flush's working list is empty again once every nested flush has returned.
    EXPECT_TRUE(bench.engine->getEventLists().flushScratch().empty());
}

TEST_F(ScheduleTest, EventScheduledBeforeTheOneBeingDeliveredIsDeliveredOnceAfterIt)
{
    clockAt(1, 15.0);
    clockAt(4, 16.0);
    // Clock 2 asks for 12.0 while the drain already stands at 15.0. It comes right after clock 1,
    // dated 15.0, and ahead of clock 3 because it was scheduled first.
    bench.patcher->onCall = [&](FakePatcher& p, const PatcherCall& call) {
        if (call.kind == Kind::Clock && call.index == 1) {
            p.engine().scheduleClockEvent(p.target(), 2, 12.0); // earlier than the event being delivered
            p.engine().scheduleClockEvent(p.target(), 3, 15.0);
        }
    };
    bench.run();
    // The second block shows that none of these events is delivered again.
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 1, 15.0 }, { 2, 15.0 }, { 3, 15.0 }, { 4, 16.0 } }));
}

TEST_F(ScheduleTest, FailingDeliveryOnTheAudioThreadDropsOnlyThatEvent)
{
    clockAt(1, 12.0);
    clockAt(2, 13.0);
    // The handler throws on clock 1. The block catches the throw, counts one fault and goes on:
    // clock 1 is still in the record, clock 2 is delivered, and both blocks reach Process.
    bench.patcher->onCall = [](FakePatcher&, const PatcherCall& call) {
        if (call.kind == Kind::Clock && call.index == 1)
            throw std::runtime_error("clock handler failed");
    };
    EXPECT_NO_THROW(bench.run());
    EXPECT_EQ(bench.engine->getFaultCount(), 1u);
    EXPECT_TRUE(bench.engine->getEventLists().due().empty());
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 1, 12.0 }, { 2, 13.0 } }));
    EXPECT_EQ(bench.patcher->callsOf(Kind::Process).size(), 2u);
}

TEST_F(ScheduleTest, FailingDeliveryOutsideABlockReachesTheCallerAndLeavesNoEventToRepeat)
{
    auto trigger = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::Trigger, nullptr);
    clockAt(1, 10.0);
    clockAt(2, 10.0);
    clockAt(3, 10.0);
    bench.patcher->onCall = [](FakePatcher&, const PatcherCall& call) {
        if (call.kind == Kind::Clock && call.index == 2)
            throw std::runtime_error("clock handler failed");
    };
    // Scheduling clock 4 at the current 10.0 through a trigger interface drains at once, outside
    // any block. The throw on clock 2 reaches this caller, the due list is cleared and the engine
    // leaves its draining state.
    EXPECT_THROW(trigger->scheduleEvent(PRT::ClockEvent { 4, 10.0, 0.0, false, bench.patcher }), std::runtime_error);
    EXPECT_TRUE(bench.engine->getEventLists().due().empty());
    EXPECT_FALSE(bench.engine->isDraining());

    // The events behind the failed one were not delivered: the next drain delivers them, and nothing twice.
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 1, 10.0 }, { 2, 10.0 }, { 3, 10.0 }, { 4, 10.0 } }));
}

TEST_F(ScheduleTest, DataReferenceEventOfAnotherTypeIsConsumedSilently)
{
    // A data-reference event whose type is not Updated leaves the schedule without reaching the
    // patcher. Only index 4 arrives.
    bench.engine->scheduleEvent(PRT::DataRefEvent { 3, 11.0, 2, nullptr });
    bench.engine->scheduleEvent(PRT::DataRefEvent { 4, 12.0, PRT::DataRefEvent::Updated, nullptr });
    bench.run();
    const auto refs = bench.patcher->callsOf(Kind::DataRef);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].index, 4);
    EXPECT_TRUE(bench.engine->getEventLists().pending().empty());
}

TEST_F(ScheduleTest, EventWithoutAValidTimeIsDueAtOnce)
{
    // A NaN time cannot be ordered, so the event is due at once. It is delivered with the block's
    // start time, ahead of the 15.0 clock.
    clockAt(1, std::numeric_limits<double>::quiet_NaN());
    clockAt(2, 15.0);
    bench.run();
    using Fired = std::vector<std::pair<PRT::ClockId, double>>;
    EXPECT_EQ(clocks(*bench.patcher), (Fired { { 1, 10.0 }, { 2, 15.0 } }));
}

TEST_F(ScheduleTest, DueListIsEmptyAfterEveryDrain)
{
    bench.run();
    EXPECT_TRUE(bench.engine->getEventLists().due().empty());
    // After the empty block the engine stands at 20 ms. The next block covers 20 to 30 ms, so 21.0
    // is delivered and 40.0 stays pending.
    clockAt(1, 21.0);
    clockAt(2, 40.0);
    bench.run();
    EXPECT_TRUE(bench.engine->getEventLists().due().empty());
    EXPECT_EQ(bench.engine->getEventLists().pending().size(), 1u);
}

} // namespace
