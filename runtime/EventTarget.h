#pragma once
// The receiving side of a patcher: the engine delivers every due event to an event target, one call per event,
// on the thread that processes the engine's blocks (or the caller of a trigger interface outside of blocks).
// `EventTarget` is all an external or a clock owner needs; `PatcherEventTarget` is what a patcher answers.
// Objects are never deleted through these interfaces, hence the protected, non-virtual destructors.

#include <cstddef>
#include <cstdint>

#include "runtime/List.h"
#include "runtime/Types.h"

namespace PRT {

class EngineLink;

class EventTarget {
public:
    virtual void processMidiEvent(MillisecondTime time, int32_t port, const uint8_t* data, size_t length) = 0;
    virtual void processClockEvent(MillisecondTime time, ClockId clockIndex, bool hasValue, double value) = 0;

protected:
    ~EventTarget() = default;
};

class PatcherEventTarget : public EventTarget {
public:
    virtual void processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalizedValue,
                                                 MillisecondTime time)
        = 0;
    virtual void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletAtEventTime(EngineLink* sender, int64_t index, double value, MillisecondTime time) = 0;
    virtual void processOutletEvent(EngineLink* sender, int64_t index, double value) = 0;
    virtual void processDataRefEvent(int64_t dataRefIndex, MillisecondTime time) = 0;
    virtual void processNumberMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double number) = 0;
    virtual void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                    const listbase<double, 0>& list)
        = 0;
    virtual void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    virtual void processTempoEvent(MillisecondTime time, double tempo) = 0;
    virtual void processTransportEvent(MillisecondTime time, int32_t state) = 0;
    virtual void processBeatTimeEvent(MillisecondTime time, double beatTime) = 0;
    virtual void processTimeSignatureEvent(MillisecondTime time, int64_t numerator, int64_t denominator) = 0;
    virtual void processBBUEvent(MillisecondTime time, double bars, double beats, double units) = 0;
    virtual void processParameterResendEvent(ParameterIndex index, MillisecondTime time) = 0;

protected:
    ~PatcherEventTarget() = default;
};

} // namespace PRT
