// Engine core: the services a patcher asks of its engine. They run on the thread that runs the patcher and reach
// the clients through the dispatch list, or the patcher again through the scheduling door.
#include "runtime/EngineCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace PRT {

namespace {

// Number of valid bytes of a MIDI message, from its status byte.
uint64_t midiMessageLength(uint8_t status)
{
    if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3)
        return 2; // program change, channel pressure, time code quarter frame, song select
    if (status == 0xF6 || status >= 0xF8)
        return 1; // tune request, real-time messages
    return 3;
}

// A list value as a MIDI byte: truncated toward zero, low 8 bits kept. A value with no integer part that an
// integer can hold (NaN, infinite, beyond 2^63) has no such byte.
bool midiByteOf(double value, uint8_t& byte)
{
    constexpr double kIntegerLimit = 9223372036854775808.0; // 2^63
    if (!(value > -kIntegerLimit && value < kIntegerLimit))
        return false;
    byte = static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(value)) & 0xFFu);
    return true;
}

} // namespace

void EngineCore::scheduleClock(EventTarget* target, ClockId clockIndex, MillisecondTime time, double value,
                               bool hasValue)
{
    scheduleEvent(ClockEvent { clockIndex, time, value, hasValue, target });
    if (scheduleCallback && !isScheduleCallbackPaused())
        scheduleCallback(time);
}

void EngineCore::scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time)
{
    scheduleClock(target, clockIndex, time, 0.0, false);
}

void EngineCore::scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                             double value)
{
    scheduleClock(target, clockIndex, time, value, true);
}

void EngineCore::emitMidi(const MidiEvent& midi)
{
    if (midiOutput != nullptr) {
        const auto position = std::upper_bound(midiOutput->begin(), midiOutput->end(), midi.time,
                                               [](MillisecondTime t, const MidiEvent& other) { return t < other.time; });
        midiOutput->insert(position, midi);
    }
    broadcast(midi);
}

void EngineCore::sendMidiEvent(int32_t port, uint8_t byte0, uint8_t byte1, uint8_t byte2, MillisecondTime time)
{
    MidiEvent midi;
    midi.time = time > currentTime ? time : currentTime;
    midi.port = port;
    midi.length = midiMessageLength(byte0);
    midi.data[0] = byte0;
    midi.data[1] = byte1;
    midi.data[2] = byte2;
    emitMidi(midi);
}

void EngineCore::sendMidiEventList(int32_t port, const listbase<double, 0>& bytes, MillisecondTime time)
{
    constexpr uint64_t kGroup = 3;
    const MillisecondTime eventTime = time > currentTime ? time : currentTime;
    const uint64_t count = bytes.size();
    for (uint64_t start = 0; start < count; start += kGroup) {
        MidiEvent midi;
        midi.time = eventTime;
        midi.port = port;
        midi.length = std::min(kGroup, count - start);
        bool valid = true;
        for (uint64_t i = 0; i < midi.length; ++i)
            valid = midiByteOf(bytes[start + i], midi.data[i]) && valid;
        // A message with a byte that is no number is not sent at all; the other messages of the list are.
        if (valid)
            emitMidi(midi);
    }
}

void EngineCore::sendOutlet(EngineLink* sender, int64_t index, double value, SampleOffset offset)
{
    // Outlet values travel from a subpatcher's object to the patcher that contains it; a link without a parent
    // (a top patcher's own) has nowhere to send them.
    PatcherEventTarget* parent = sender ? sender->parent : nullptr;
    if (parent == nullptr)
        return;
    if (!inProcess) {
        parent->processOutletEvent(sender, index, value);
        return;
    }
    // Sent from the patcher's process: dated that many samples after the end of a full-length block.
    const auto samples = static_cast<int64_t>(patcher->getMaxBlockSize()) + offset;
    const MillisecondTime time = currentTime + static_cast<double>(samples) * (1000.0 / patcher->getSampleRate());
    OutletEvent outlet;
    outlet.time = time;
    outlet.sender = sender;
    outlet.index = index;
    outlet.value = value;
    outlet.eventTarget = parent;
    scheduleEvent(outlet);
}

void EngineCore::announceDataRefUpdate(int64_t dataRefIndex)
{
    if (drainContext != nullptr) {
        if (patcherTarget)
            patcherTarget->processDataRefEvent(dataRefIndex, events.due()[*drainContext->cursor].getTime());
        return;
    }
    const EngineLink* link = engineLinkOf(patcher.get());
    scheduleEvent(DataRefEvent { dataRefIndex, currentTime, DataRefEvent::Updated, link ? link->parent : nullptr });
}

void EngineCore::sendTempoEvent(double tempo) { broadcast(TempoEvent { currentTime, tempo }); }
void EngineCore::sendTransportEvent(int32_t state) { broadcast(TransportEvent { currentTime, state }); }
void EngineCore::sendBeatTimeEvent(double beatTime) { broadcast(BeatTimeEvent { currentTime, beatTime }); }

void EngineCore::sendTimeSignatureEvent(int64_t numerator, int64_t denominator)
{
    broadcast(TimeSignatureEvent { currentTime, numerator, denominator });
}

void EngineCore::sendNumberMessage(MessageTag tag, MessageTag objectId, double number, MillisecondTime time)
{
    const EngineLink* link = engineLinkOf(patcher.get());
    broadcast(MessageEvent(tag, objectId, time, MessagePayloadType::Number, number, {}, link ? link->parent : nullptr));
}

void EngineCore::sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& list,
                                 MillisecondTime time)
{
    const EngineLink* link = engineLinkOf(patcher.get());
    for (std::size_t i = 0; i < dispatchList.size(); ++i) {
        // Every interface gets a copy of its own; the caller's list is not kept.
        auto copy = std::make_shared<const listbase<double, 0>>(list);
        dispatchList[i]->pushIncomingEvent(MessageEvent(tag, objectId, time, MessagePayloadType::List, 0.0,
                                                        std::move(copy), link ? link->parent : nullptr));
    }
}

void EngineCore::sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    const EngineLink* link = engineLinkOf(patcher.get());
    broadcast(MessageEvent(tag, objectId, time, MessagePayloadType::Bang, 0.0, {}, link ? link->parent : nullptr));
}

ParameterEvent EngineCore::parameterReportCause(bool ignoreValue) const
{
    if (!ignoreValue && drainContext != nullptr) {
        const EventVariant& delivering = events.due()[*drainContext->cursor];
        if (delivering.holds<ParameterEvent>())
            return delivering.get<ParameterEvent>();
    }
    ParameterEvent none;
    none.index = kNoParameter;
    return none;
}

void EngineCore::notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue)
{
    const ParameterEvent cause = parameterReportCause(ignoreValue);
    const bool immediately = isNotifyingImmediately();
    for (std::size_t i = 0; i < dispatchList.size(); ++i) {
        if (immediately) {
            ParameterEvent report;
            report.index = index;
            report.time = currentTime;
            report.value = value;
            report.source = cause.source;
            dispatchList[i]->pushIncomingEvent(report);
        } else {
            dispatchList[i]->queueParameterChange(cause, index, value);
        }
    }
}

void EngineCore::scheduleParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime offset)
{
    ParameterEvent event;
    event.index = index;
    event.time = getCurrentTime() + offset;
    event.value = value;
    scheduleEvent(event);
}

void EngineCore::scheduleParameterResend(ParameterIndex index, MillisecondTime offset)
{
    scheduleEvent(ParameterResendEvent { index, getCurrentTime() + offset, nullptr });
}

MillisecondTime EngineCore::getCurrentTime() { return currentTime; }

void EngineCore::markPresetChanged()
{
    if (!isNotifyingImmediately())
        presetTouched = true;
}

} // namespace PRT
