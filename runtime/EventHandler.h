#pragma once
// The client side's receiver of runtime events (the plug-in processor, the generic editor). `eventsAvailable` is
// called on the audio thread and must only signal the client's own thread; that thread then calls `drainEvents` on
// `eventInterface`, which calls the handle operations there.

#include "runtime/Events.h"

namespace PRT {

class ParameterEventInterface;

class EventHandler {
public:
    virtual ~EventHandler() = default;

    virtual void eventsAvailable() = 0;
    virtual void handleParameterEvent(const ParameterEvent& /*event*/) {}
    virtual void handleMidiEvent(const MidiEvent& /*event*/) {}
    virtual void handleMessageEvent(const MessageEvent& /*event*/) {}
    virtual void handlePresetEvent(const PresetEvent& /*event*/) {}
    virtual void handleTempoEvent(const TempoEvent& /*event*/) {}
    virtual void handleTransportEvent(const TransportEvent& /*event*/) {}
    virtual void handleBeatTimeEvent(const BeatTimeEvent& /*event*/) {}
    virtual void handleTimeSignatureEvent(const TimeSignatureEvent& /*event*/) {}
    virtual void handleStartupEvent(const StartupEvent& /*event*/) {}
    virtual void handleBBUEvent(const BBUEvent& /*event*/) {}

    // The interface created for this handler; it stores itself here. Not owned.
    ParameterEventInterface* eventInterface = nullptr;
};

// Hands one event to the handle operation named after its kind. Kinds no handler receives (empty, clock,
// data-reference, outlet, reserved, parameter resend) are not delivered: the result is false.
bool deliverToHandler(EventHandler& handler, const EventVariant& event);

} // namespace PRT
