#pragma once
// The services a patcher asks of its engine, reached through its engine link. A patcher calls them on the thread
// that runs it: the audio thread while a block is processed, or the installing thread during `initialize`. The
// engine's own operations (patcher installation, processing, presets) belong to the engine and follow these.
// Engines are not deleted through this interface.

#include <cstdint>

#include "runtime/List.h"
#include "runtime/Types.h"

namespace PRT {

class EngineLink;
class EventTarget;

class EngineInterface {
public:
    virtual void scheduleClockEvent(EventTarget* target, ClockId clockIndex, MillisecondTime time) = 0;
    virtual void scheduleClockEventWithValue(EventTarget* target, ClockId clockIndex, MillisecondTime time,
                                             double value)
        = 0;
    virtual void flushClockEvents(EventTarget* target, ClockId clockIndex, bool execute) = 0;
    virtual void flushClockEventsWithValue(EventTarget* target, ClockId clockIndex, double value, bool execute) = 0;
    virtual void sendMidiEvent(int32_t port, uint8_t byte0, uint8_t byte1, uint8_t byte2, MillisecondTime time) = 0;
    virtual void sendMidiEventList(int32_t port, const listbase<double, 0>& bytes, MillisecondTime time) = 0;
    virtual void sendOutlet(EngineLink* sender, int64_t index, double value, SampleOffset offset) = 0;
    virtual void announceDataRefUpdate(int64_t dataRefIndex) = 0;
    virtual void sendTempoEvent(double tempo) = 0;
    virtual void sendTransportEvent(int32_t state) = 0;
    virtual void sendBeatTimeEvent(double beatTime) = 0;
    virtual void sendTimeSignatureEvent(int64_t numerator, int64_t denominator) = 0;
    virtual void sendNumberMessage(MessageTag tag, MessageTag objectId, double number, MillisecondTime time) = 0;
    virtual void sendListMessage(MessageTag tag, MessageTag objectId, const listbase<double, 0>& list,
                                 MillisecondTime time)
        = 0;
    virtual void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    virtual void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) = 0;
    virtual void scheduleParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime offset) = 0;
    virtual void scheduleParameterResend(ParameterIndex index, MillisecondTime offset) = 0;
    virtual void retargetDueEvents(EventTarget* from, EventTarget* to) = 0;
    virtual void rescheduleDueEvents(EventTarget* target) = 0;
    virtual MillisecondTime getCurrentTime() = 0;
    virtual void markPresetChanged() = 0;

protected:
    ~EngineInterface() = default;
};

} // namespace PRT
