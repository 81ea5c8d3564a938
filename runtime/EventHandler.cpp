/*
 * Turns an event variant into one call on an EventHandler. The variant's kind tag selects the
 * handle operation of the same name, and the stored record is passed to it by const reference.
 */
#include "runtime/EventHandler.h"

namespace PRT {

bool deliverToHandler(EventHandler& handler, const EventVariant& event)
{
    switch (event.getType()) {
    case eventKind<MidiEvent>:
        handler.handleMidiEvent(event.get<MidiEvent>());
        return true;
    case eventKind<ParameterEvent>:
        handler.handleParameterEvent(event.get<ParameterEvent>());
        return true;
    case eventKind<MessageEvent>:
        handler.handleMessageEvent(event.get<MessageEvent>());
        return true;
    case eventKind<PresetEvent>:
        handler.handlePresetEvent(event.get<PresetEvent>());
        return true;
    case eventKind<TempoEvent>:
        handler.handleTempoEvent(event.get<TempoEvent>());
        return true;
    case eventKind<TransportEvent>:
        handler.handleTransportEvent(event.get<TransportEvent>());
        return true;
    case eventKind<BeatTimeEvent>:
        handler.handleBeatTimeEvent(event.get<BeatTimeEvent>());
        return true;
    case eventKind<TimeSignatureEvent>:
        handler.handleTimeSignatureEvent(event.get<TimeSignatureEvent>());
        return true;
    case eventKind<StartupEvent>:
        handler.handleStartupEvent(event.get<StartupEvent>());
        return true;
    case eventKind<BBUEvent>:
        handler.handleBBUEvent(event.get<BBUEvent>());
        return true;
    // Any other kind reaches this branch with no handler operation called, so the false result
    // tells the caller that the event went unhandled.
    default:
        return false;
    }
}

} // namespace PRT
