#pragma once
// Event senders turn one event into the matching call on its target. `EventSender` knows only clock and MIDI
// events and one default target; `PatcherEventSender` delivers every kind a patcher handles, to the event's own
// target or else to the installed patcher's, dated no earlier than the start of the block being processed. The
// engine builds one on the stack for every drain and every clock flush.
//
// A sender reads everything it needs out of the event before it calls the target, because the handler may
// schedule further events and so move the list the event lives in.
//
// Runs on the thread that processes the engine's blocks (or drives a trigger interface while no block runs).

#include "runtime/EventTarget.h"
#include "runtime/Events.h"
#include "runtime/Types.h"

namespace PRT {

class EventSender {
public:
    explicit EventSender(EventTarget* defaultTarget_ = nullptr) noexcept : defaultTarget(defaultTarget_) {}
    virtual ~EventSender() = default;

    // Clock and MIDI events only; every other kind is ignored.
    virtual void dispatchEvent(const EventVariant& event);
    // The time a handler receives: the event's own.
    virtual MillisecondTime eventTime(MillisecondTime time) const { return time; }

protected:
    EventTarget* defaultTarget = nullptr;
};

class PatcherEventSender : public EventSender {
public:
    PatcherEventSender(EventTarget* defaultTarget_, PatcherEventTarget* defaultPatcherTarget_,
                       MillisecondTime blockStart_) noexcept
        : EventSender(defaultTarget_), defaultPatcherTarget(defaultPatcherTarget_), blockStart(blockStart_)
    {
    }

    void dispatchEvent(const EventVariant& event) override;
    // The later of the block start and the event's time, so an event dated before the block (or without a valid
    // time) is delivered at the block's start.
    MillisecondTime eventTime(MillisecondTime time) const override { return time > blockStart ? time : blockStart; }

private:
    PatcherEventTarget* defaultPatcherTarget = nullptr;
    MillisecondTime blockStart = 0.0;
};

} // namespace PRT
