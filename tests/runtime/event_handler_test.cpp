/*
 * Checks that deliverToHandler routes each event variant to the EventHandler operation named after
 * its kind. It returns true only when such an operation ran. RecordingHandler logs one tag per
 * operation. The test feeds a default-constructed event of each kind to a fresh handler and
 * compares the log with the expected tag. An empty tag marks a kind with no handler operation:
 * delivery must then return false and leave the log empty.
 */
#include "runtime/EventHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PRT {
namespace {

// Each override appends a fixed tag, so the log shows exactly which operations ran and in what
// order.
class RecordingHandler final : public EventHandler {
public:
    void eventsAvailable() override { calls.push_back("eventsAvailable"); }
    void handleParameterEvent(const ParameterEvent&) override { calls.push_back("parameter"); }
    void handleMidiEvent(const MidiEvent&) override { calls.push_back("midi"); }
    void handleMessageEvent(const MessageEvent&) override { calls.push_back("message"); }
    void handlePresetEvent(const PresetEvent&) override { calls.push_back("preset"); }
    void handleTempoEvent(const TempoEvent&) override { calls.push_back("tempo"); }
    void handleTransportEvent(const TransportEvent&) override { calls.push_back("transport"); }
    void handleBeatTimeEvent(const BeatTimeEvent&) override { calls.push_back("beatTime"); }
    void handleTimeSignatureEvent(const TimeSignatureEvent&) override { calls.push_back("timeSignature"); }
    void handleStartupEvent(const StartupEvent&) override { calls.push_back("startup"); }
    void handleBBUEvent(const BBUEvent&) override { calls.push_back("bbu"); }

    std::vector<std::string> calls;
};

TEST(EventHandler, EachKindReachesTheHandleOperationNamedAfterIt)
{
    const std::vector<std::pair<EventVariant, std::string>> cases = {
        { EmptyEvent {}, "" },
        { ClockEvent {}, "" },
        { DataRefEvent {}, "" },
        { MidiEvent {}, "midi" },
        { OutletEvent {}, "" },
        { ParameterEvent {}, "parameter" },
        { ReservedEvent {}, "" },
        { MessageEvent {}, "message" },
        { PresetEvent {}, "preset" },
        { TempoEvent {}, "tempo" },
        { TransportEvent {}, "transport" },
        { BeatTimeEvent {}, "beatTime" },
        { TimeSignatureEvent {}, "timeSignature" },
        { StartupEvent {}, "startup" },
        { ParameterResendEvent {}, "" },
        { BBUEvent {}, "bbu" },
    };
    // Each case uses a fresh handler, so a stray call left over from one kind cannot pass for
    // another kind's call.
    for (const auto& [event, expected] : cases) {
        // The event type is traced so that a failure names the kind that went astray.
        SCOPED_TRACE(event.getType());
        RecordingHandler handler;
        const bool delivered = deliverToHandler(handler, event);
        // Kinds with an empty expected tag must report no delivery, and all the others must report
        // one.
        EXPECT_EQ(delivered, !expected.empty());
        if (expected.empty())
            EXPECT_TRUE(handler.calls.empty());
        else
            EXPECT_EQ(handler.calls, std::vector<std::string> { expected });
    }
}

} // namespace
} // namespace PRT
