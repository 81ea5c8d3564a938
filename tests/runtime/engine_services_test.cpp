// The services the engine offers its patcher: outgoing MIDI, outlet values, data-reference notices, transport and
// message broadcasts, parameter reports and their causes, scheduled parameter values and clock callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/EngineCore.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingEventHandler;
using velmora::test::RecordingInterface;
using Kind = PatcherCall::Kind;

// A bench past its start-up block, with empty records: the engine stands at 10 ms.
struct ServicesTest : ::testing::Test {
    // Clearing the patcher's record and the handler's events leaves only what each test itself
    // causes.
    ServicesTest()
    {
        bench.run();
        bench.patcher->calls.clear();
        bench.handler.clear();
    }

    PRT::EngineCore& engine() { return *bench.engine; }

    EngineTestBench bench;
};

TEST_F(ServicesTest, MidiMessageLengthFollowsTheStatusByte)
{
    // Channel messages take their length from the high nibble: 0xC_ and 0xD_ are 2 bytes, 0x9_,
    // 0xB_ and 0xE_ are 3. Among system statuses, 0xF1 and 0xF3 are 2 bytes, 0xF2 is 3, 0xF6, 0xF8
    // and 0xFF are 1, and 0xF0, 0xF4 and 0xF7 are expected as 3.
    const std::vector<std::pair<uint8_t, uint64_t>> cases = {
        { 0xC3, 2 }, { 0xD0, 2 }, { 0xDF, 2 }, { 0xF1, 2 }, { 0xF3, 2 }, { 0xF2, 3 }, { 0xF8, 1 }, { 0xFF, 1 }, { 0xF6, 1 }, { 0xF7, 3 }, { 0x90, 3 }, { 0xBF, 3 }, { 0xE0, 3 }, { 0xF0, 3 }, { 0xF4, 3 }
    };
    for (const auto& [status, length] : cases)
        engine().sendMidiEvent(0, status, 1, 2, 10.0);
    const auto sent = bench.handler.eventsOf<PRT::MidiEvent>();
    ASSERT_EQ(sent.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(sent[i].data[0], cases[i].first);
        EXPECT_EQ(sent[i].length, cases[i].second) << "status " << int(cases[i].first);
        EXPECT_EQ(sent[i].data[2], 2); // all three bytes are kept whatever the length
    }
}

TEST_F(ServicesTest, MidiSentDuringABlockGoesToTheOutputListInTimeOrder)
{
    PRT::MidiEventList midiOut;
    midiOut.reserve(8);
    // During the block the engine's time is 10.0. The note-off asked for at 8.0 is dated 10.0 and
    // sorts first. The two control changes at 11.0 keep their send order, and the note-on at 12.0
    // comes last.
    bench.patcher->onCall = [](FakePatcher& p, const PatcherCall& call) {
        if (call.kind != Kind::Process)
            return;
        const double now = p.engine().getCurrentTime();
        p.engine().sendMidiEvent(1, 0x90, 60, 100, now + 2.0);
        p.engine().sendMidiEvent(1, 0x80, 60, 0, now - 2.0); // before the block: dated at its start
        p.engine().sendMidiEvent(1, 0xB0, 7, 64, now + 1.0);
        p.engine().sendMidiEvent(1, 0xB0, 8, 64, now + 1.0);
    };
    bench.run(EngineTestBench::kBlock, nullptr, &midiOut);
    ASSERT_EQ(midiOut.size(), 4u);
    EXPECT_EQ(midiOut[0].time, 10.0);
    EXPECT_EQ(midiOut[0].data[0], 0x80);
    EXPECT_EQ(midiOut[1].time, 11.0);
    EXPECT_EQ(midiOut[1].data[1], 7);
    EXPECT_EQ(midiOut[2].data[1], 8);
    EXPECT_EQ(midiOut[3].time, 12.0);
    EXPECT_EQ(midiOut[3].port, 1);
    // Every message also reaches the bench's interface handler.
    EXPECT_EQ(bench.handler.eventsOf<PRT::MidiEvent>().size(), 4u);

    // Outside a block the interfaces still hear it, and no output list is written.
    bench.patcher->onCall = nullptr;
    // After the block the engine stands at 20 ms, so a message asked for at 0.0 is dated 20.0.
    engine().sendMidiEvent(0, 0x90, 1, 1, 0.0);
    EXPECT_EQ(midiOut.size(), 4u);
    EXPECT_EQ(bench.handler.eventsOf<PRT::MidiEvent>().back().time, 20.0);
}

// values go in as doubles. messages lists what the handler is expected to receive, one message per
// group of up to three values.
struct MidiListCase {
    const char* name;
    std::vector<double> values;
    // Each expected message: length, then its three bytes.
    std::vector<std::vector<int>> messages;
};

class MidiList : public ServicesTest, public ::testing::WithParamInterface<MidiListCase> {};

TEST_P(MidiList, ValuesBecomeMessagesOfUpToThreeBytes)
{
    const MidiListCase& c = GetParam();
    PRT::listbase<double, 0> values;
    for (double v : c.values)
        values.push(v);
    // The messages are asked for at 5.0, before the engine's 10.0, so every one is dated 10.0. All
    // go out on port 2.
    engine().sendMidiEventList(2, values, 5.0);
    const auto sent = bench.handler.eventsOf<PRT::MidiEvent>();
    ASSERT_EQ(sent.size(), c.messages.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(int(sent[i].length), c.messages[i][0]);
        EXPECT_EQ(sent[i].data[0], c.messages[i][1]);
        EXPECT_EQ(sent[i].data[1], c.messages[i][2]);
        EXPECT_EQ(sent[i].data[2], c.messages[i][3]);
        EXPECT_EQ(sent[i].time, 10.0);
        EXPECT_EQ(sent[i].port, 2);
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values are read three at a time, and a short last group gives a shorter message padded with
// zeros. Each value keeps the low byte of its truncated integer: 300.7 becomes 300, then 44, and
// -1.0 becomes 255. A NaN, infinite or out-of-range value drops its whole group but no other
// group.
INSTANTIATE_TEST_SUITE_P(
    Engine, MidiList,
    ::testing::Values(MidiListCase { "NoteOnAndPartialNoteOff", { 144, 60, 100, 128, 60 }, { { 3, 144, 60, 100 }, { 2, 128, 60, 0 } } },
                      MidiListCase { "TruncatedToTheLowByte", { 300.7, 60.9, -1.0 }, { { 3, 44, 60, 255 } } },
                      MidiListCase { "SingleValue", { 248 }, { { 1, 248, 0, 0 } } },
                      MidiListCase { "Empty", {}, {} },
                      MidiListCase { "NaNDropsOnlyItsMessage", { 144, kNaN, 100, 128, 60, 0 }, { { 3, 128, 60, 0 } } },
                      MidiListCase { "InfiniteDropsItsMessage", { kInf, 1, 2, 176, 7 }, { { 2, 176, 7, 0 } } },
                      MidiListCase { "BeyondAnyIntegerDropsItsMessage", { 1e300, -1e30, 3 }, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineServices, OutletValueFromProcessIsDatedAfterAFullBlockAndDeliveredLater)
{
    // The blocks have 64 frames at 48 kHz, so each lasts 64/48 ≈ 1.33 ms.
    EngineTestBench bench(0, 48000.0, 64);
    PRT::EngineLink link;
    link.engine = bench.engine.get();
    link.parent = bench.patcher;
    bench.run(64);
    const double start = bench.engine->getCurrentTime();
    bench.patcher->onCall = [&](FakePatcher& p, const PatcherCall& call) {
        // Only the process call of the block that starts at start sends, so exactly one outlet
        // value is scheduled.
        if (call.kind == Kind::Process && call.time == start)
            p.engine().sendOutlet(&link, 2, 0.25, 3);
    };
    bench.run(64);
    // Sent from within process, the value is not delivered during that same block.
    EXPECT_TRUE(bench.patcher->callsOf(Kind::OutletAtTime).empty());
    for (int i = 0; i < 3; ++i)
        bench.run(64);
    const auto outlets = bench.patcher->callsOf(Kind::OutletAtTime);
    ASSERT_EQ(outlets.size(), 1u);
    // A full block of 64 samples plus the 3 passed gives 67 samples after start, at 48 samples per
    // ms.
    EXPECT_DOUBLE_EQ(outlets[0].time, start + 67.0 / 48.0);
    EXPECT_EQ(outlets[0].index, 2);
    EXPECT_EQ(outlets[0].value, 0.25);

    // Outside process the parent hears of it at once; a link without a parent has nowhere to send it.
    bench.engine->sendOutlet(&link, 1, 0.5, 0);
    ASSERT_EQ(bench.patcher->callsOf(Kind::Outlet).size(), 1u);
    PRT::EngineLink orphan;
    // orphan has no parent, so this call leaves the record unchanged.
    bench.engine->sendOutlet(&orphan, 1, 0.5, 0);
    EXPECT_EQ(bench.patcher->callsOf(Kind::Outlet).size(), 1u);
}

TEST_F(ServicesTest, DataReferenceUpdateReachesThePatcherNowOrAtTheNextBlock)
{
    // Announced outside any delivery, the update waits for the next block and is dated at its
    // start, 10.0.
    engine().announceDataRefUpdate(3);
    EXPECT_TRUE(bench.patcher->callsOf(Kind::DataRef).empty());
    engine().scheduleClockEvent(bench.patcher, 1, 14.0);
    bench.patcher->onCall = [](FakePatcher& p, const PatcherCall& call) {
        if (call.kind == Kind::Clock)
            p.engine().announceDataRefUpdate(5); // while delivering: at once, dated like that event
    };
    bench.run();
    const auto refs = bench.patcher->callsOf(Kind::DataRef);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].index, 3);
    EXPECT_EQ(refs[0].time, 10.0);
    EXPECT_EQ(refs[1].index, 5);
    EXPECT_EQ(refs[1].time, 14.0);
}

TEST_F(ServicesTest, TransportAndMessagesAreBroadcastToEveryInterface)
{
    RecordingEventHandler second;
    // A second interface with its own handler shows that broadcasts are not limited to the bench's
    // interface.
    auto other = engine().createParameterInterface(PRT::ParameterInterfaceType::Sync, &second);
    engine().sendTempoEvent(120.0);
    engine().sendTransportEvent(1);
    engine().sendBeatTimeEvent(4.5);
    engine().sendTimeSignatureEvent(7, 8);
    engine().sendNumberMessage(11, 12, 0.5, 13.0);
    engine().sendBangMessage(21, 22, 23.0);
    PRT::listbase<double, 0> list;
    list.push(1.0);
    list.push(2.0);
    engine().sendListMessage(31, 32, list, 33.0);

    // Each handler holds all seven events. The tempo event is dated at the engine's 10.0, while
    // message events keep the times passed, such as 13.0 for the number.
    for (RecordingEventHandler* handler : { &bench.handler, &second }) {
        ASSERT_EQ(handler->events.size(), 7u);
        EXPECT_EQ(handler->eventsOf<PRT::TempoEvent>().at(0).tempo, 120.0);
        EXPECT_EQ(handler->eventsOf<PRT::TempoEvent>().at(0).time, 10.0);
        EXPECT_EQ(handler->eventsOf<PRT::TransportEvent>().at(0).state, 1);
        EXPECT_EQ(handler->eventsOf<PRT::BeatTimeEvent>().at(0).beatTime, 4.5);
        EXPECT_EQ(handler->eventsOf<PRT::TimeSignatureEvent>().at(0).denominator, 8);
        const auto messages = handler->eventsOf<PRT::MessageEvent>();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].payloadType, PRT::MessagePayloadType::Number);
        EXPECT_EQ(messages[0].number, 0.5);
        EXPECT_EQ(messages[0].time, 13.0);
        EXPECT_EQ(messages[1].payloadType, PRT::MessagePayloadType::Bang);
        EXPECT_EQ(messages[1].tag, 21u);
        EXPECT_EQ(messages[2].payloadType, PRT::MessagePayloadType::List);
        ASSERT_TRUE(messages[2].list);
        EXPECT_EQ(messages[2].list->size(), 2u);
        EXPECT_EQ((*messages[2].list)[1], 2.0);
    }
    // Each interface has a list of its own.
    EXPECT_NE(bench.handler.eventsOf<PRT::MessageEvent>()[2].list, second.eventsOf<PRT::MessageEvent>()[2].list);
}

TEST_F(ServicesTest, ParameterReportCarriesTheSourceOfTheEventBeingDelivered)
{
    RecordingInterface recorder;
    engine().appendInterface(recorder);
    // The value is set at 12.0 through the bench's sync interface. The next block delivers it, and
    // the patcher's report names that interface as its cause.
    bench.sync->setParameterValue(0, 0.7, 12.0);
    bench.run();
    ASSERT_EQ(recorder.causes.size(), 1u);
    EXPECT_EQ(recorder.causes[0].source, bench.sync.get());
    EXPECT_EQ(recorder.causes[0].index, 0);
    EXPECT_EQ(recorder.causes[0].time, 12.0);
    EXPECT_EQ(recorder.causes[0].value, 0.7);

    // ignoreValue: the report is not tied to the event being delivered.
    bench.patcher->onCall = [](FakePatcher& p, const PatcherCall& call) {
        if (call.kind == Kind::Parameter)
            p.engine().notifyParameterValueChanged(1, 0.9, true);
    };
    bench.sync->setParameterValue(0, 0.2, 22.0);
    bench.run();
    // The three causes are the first report, the report tied to the second set (source sync), and
    // the ignoreValue report, which has no source and index -1.
    ASSERT_EQ(recorder.causes.size(), 3u);
    EXPECT_EQ(recorder.causes[1].source, bench.sync.get());
    EXPECT_EQ(recorder.causes[2].source, nullptr);
    EXPECT_EQ(recorder.causes[2].index, -1);

    // Outside any delivery there is no cause either.
    engine().notifyParameterValueChanged(1, 0.3, false);
    EXPECT_EQ(recorder.causes.back().source, nullptr);
    // Detached before recorder goes out of scope at the end of the test.
    engine().removeInterface(recorder);
}

TEST_F(ServicesTest, ScheduledParameterValuesAndResendsReachThePatcher)
{
    // These times count from the engine's current 10.0, so the value comes at 13.0 and the resend
    // at 10.0. The resend is therefore delivered first.
    engine().scheduleParameterValue(1, 0.6, 3.0);
    engine().scheduleParameterResend(0, 0.0);
    bench.run();
    std::vector<std::pair<Kind, double>> calls;
    for (const auto& call : bench.patcher->calls)
        if (call.kind == Kind::Parameter || call.kind == Kind::ParameterResend)
            calls.emplace_back(call.kind, call.time);
    EXPECT_EQ(calls, (std::vector<std::pair<Kind, double>> { { Kind::ParameterResend, 10.0 }, { Kind::Parameter, 13.0 } }));
    // The scheduled value has reached the fake patcher's stored parameters.
    EXPECT_EQ(bench.patcher->parameters[1], 0.6);
}

TEST_F(ServicesTest, ScheduleCallbackHearsEveryScheduledClock)
{
    std::vector<double> heard;
    // The callback receives each clock's time as it is scheduled, so heard is filled before any
    // block runs.
    engine().setScheduleCallback([&](PRT::MillisecondTime time) { heard.push_back(time); });
    engine().scheduleClockEvent(bench.patcher, 1, 12.5);
    engine().scheduleClockEventWithValue(bench.patcher, 2, 30.0, 0.5);
    engine().scheduleParameterResend(0, 1.0); // not a clock
    EXPECT_EQ(heard, (std::vector<double> { 12.5, 30.0 }));
}

} // namespace
