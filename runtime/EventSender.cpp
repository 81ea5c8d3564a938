/*
 * Delivers one due event to its receiver. EventSender handles clock and MIDI events for any
 * EventTarget, and PatcherEventSender adds the kinds that only a patcher receives, passing clock
 * and MIDI to the base. An event's own target wins; without one, the sender's default target is
 * used, and with neither the event is dropped. Every time passes through eventTime before it
 * reaches the target. Tempo, transport, beat-time, time-signature and BBU events are sent only to
 * the default patcher target.
 */
#include "runtime/EventSender.h"

#include <cstddef>
#include <cstdint>

namespace PRT {

namespace {

// A MIDI record holds three bytes; a length beyond that would send the handler past the end of them.
constexpr std::size_t kMidiBytes = 3;

template <typename Sender>
void sendMidi(const Sender& sender, EventTarget* target, const MidiEvent& midi)
{
    // Copied out first: the handler may schedule events and move the record.
    const uint8_t data[kMidiBytes] = { midi.data[0], midi.data[1], midi.data[2] };
    // The length is clamped to the three stored bytes. A record claiming 5 bytes sends 3, and one
    // claiming 2 sends 2.
    const std::size_t length = midi.length < kMidiBytes ? static_cast<std::size_t>(midi.length) : kMidiBytes;
    target->processMidiEvent(sender.eventTime(midi.time), midi.port, data, length);
}

template <typename Sender>
void sendClock(const Sender& sender, EventTarget* target, const ClockEvent& clock)
{
    target->processClockEvent(sender.eventTime(clock.time), clock.clockIndex, clock.hasValue, clock.value);
}

} // namespace

void EventSender::dispatchEvent(const EventVariant& event)
{
    // Kinds other than clock and MIDI are ignored by this base sender.
    switch (event.getType()) {
    case eventKind<ClockEvent>: {
        const auto& clock = event.get<ClockEvent>();
        // A clock event with no target of its own and a null default target is dropped without a
        // call.
        if (EventTarget* target = clock.eventTarget ? clock.eventTarget : defaultTarget)
            sendClock(*this, target, clock);
        break;
    }
    case eventKind<MidiEvent>: {
        const auto& midi = event.get<MidiEvent>();
        if (EventTarget* target = midi.eventTarget ? midi.eventTarget : defaultTarget)
            sendMidi(*this, target, midi);
        break;
    }
    default:
        break;
    }
}

void PatcherEventSender::dispatchEvent(const EventVariant& event)
{
    // own applies the same fallback for patcher targets: the event's target if it is set,
    // otherwise defaultPatcherTarget, which may itself be null.
    auto own = [this](PatcherEventTarget* target) { return target ? target : defaultPatcherTarget; };

    switch (event.getType()) {
    case eventKind<ClockEvent>:
    case eventKind<MidiEvent>:
        // Clock and MIDI go through the base, so they use its fallback to defaultTarget rather
        // than to defaultPatcherTarget.
        EventSender::dispatchEvent(event);
        break;
    case eventKind<DataRefEvent>: {
        const auto& e = event.get<DataRefEvent>();
        // Only Updated data-reference events are delivered; those of any other type are dropped
        // here.
        if (e.type != DataRefEvent::Updated)
            break;
        if (PatcherEventTarget* target = own(e.eventTarget))
            target->processDataRefEvent(e.dataRefIndex, eventTime(e.time));
        break;
    }
    case eventKind<OutletEvent>: {
        const auto& e = event.get<OutletEvent>();
        if (PatcherEventTarget* target = own(e.eventTarget))
            target->processOutletAtEventTime(e.sender, e.index, e.value, eventTime(e.time));
        break;
    }
    case eventKind<ParameterEvent>: {
        const auto& e = event.get<ParameterEvent>();
        if (PatcherEventTarget* target = own(e.eventTarget))
            target->processParameterEvent(e.index, e.value, eventTime(e.time));
        break;
    }
    case eventKind<MessageEvent>: {
        const auto& e = event.get<MessageEvent>();
        PatcherEventTarget* target = own(e.eventTarget);
        if (target == nullptr)
            break;
        const MillisecondTime time = eventTime(e.time);
        // The payload type decides which of the three message calls is made; the number field is
        // read only for Number messages.
        switch (e.payloadType) {
        case MessagePayloadType::Number:
            target->processNumberMessage(e.tag, e.objectId, time, e.number);
            break;
        // A List message whose list pointer is empty is dropped without a call.
        case MessagePayloadType::List:
            // Held for the duration of the call: the handler may move the event that shares the list.
            if (const MessageListPtr list = e.list)
                target->processListMessage(e.tag, e.objectId, time, *list);
            break;
        case MessagePayloadType::Bang:
            target->processBangMessage(e.tag, e.objectId, time);
            break;
        }
        break;
    }
    case eventKind<TempoEvent>: {
        const auto& e = event.get<TempoEvent>();
        // These kinds read no event target. They go to defaultPatcherTarget alone and are dropped
        // when it is null.
        if (defaultPatcherTarget)
            defaultPatcherTarget->processTempoEvent(eventTime(e.time), e.tempo);
        break;
    }
    case eventKind<TransportEvent>: {
        const auto& e = event.get<TransportEvent>();
        if (defaultPatcherTarget)
            defaultPatcherTarget->processTransportEvent(eventTime(e.time), e.state);
        break;
    }
    case eventKind<BeatTimeEvent>: {
        const auto& e = event.get<BeatTimeEvent>();
        if (defaultPatcherTarget)
            defaultPatcherTarget->processBeatTimeEvent(eventTime(e.time), e.beatTime);
        break;
    }
    case eventKind<TimeSignatureEvent>: {
        const auto& e = event.get<TimeSignatureEvent>();
        if (defaultPatcherTarget)
            defaultPatcherTarget->processTimeSignatureEvent(eventTime(e.time), e.numerator, e.denominator);
        break;
    }
    case eventKind<ParameterResendEvent>: {
        const auto& e = event.get<ParameterResendEvent>();
        if (PatcherEventTarget* target = own(e.eventTarget))
            target->processParameterResendEvent(e.index, eventTime(e.time));
        break;
    }
    case eventKind<BBUEvent>: {
        const auto& e = event.get<BBUEvent>();
        if (defaultPatcherTarget)
            defaultPatcherTarget->processBBUEvent(eventTime(e.time), e.bars, e.beats, e.units);
        break;
    }
    default: // empty, reserved, preset and start-up events never reach a patcher
        break;
    }
}

} // namespace PRT
