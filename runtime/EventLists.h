#pragma once
// The engine's two time-ordered event lists: the schedule (events not yet due) and the due list (the events of the
// drain that is running), plus a scratch list on which a clock flush collects the events it takes out. All three
// are vectors of events held by value with room reserved up front, so that ordinary blocks schedule, move and
// deliver events without allocating. Events with equal times keep the order in which they were inserted.
//
// Single-threaded: only the thread that processes the engine's blocks (or drives a trigger interface while no block
// runs) touches it. The engine core (EngineCore.h) owns one and runs the drain over it.

#include <cstddef>

#include "runtime/Events.h"
#include "runtime/ParameterEventInterface.h"
#include "runtime/Types.h"

namespace PRT {

class EventLists {
public:
    // Room for this many events in each list, so that a block never grows one in normal running.
    static constexpr std::size_t kReservedEvents = 256;

    EventLists();

    // Inserts the event behind every event of `list` whose time is not later than its own (the upper bound by
    // bisection): equal times stay first in, first out. Returns the position it was inserted at.
    static std::size_t insertInTimeOrder(EventSchedule& list, EventVariant&& event);

    EventSchedule& pending() noexcept { return schedule; }
    const EventSchedule& pending() const noexcept { return schedule; }
    EventSchedule& due() noexcept { return dueList; }
    const EventSchedule& due() const noexcept { return dueList; }

    // Moves every scheduled event whose time is `until` or earlier into the due list, in schedule order, keeping
    // the later ones in the schedule in their order. An event without a valid time (NaN) cannot wait for any
    // particular moment: it is due at once and is dated `now`.
    void moveDue(MillisecondTime until, MillisecondTime now);

    // Drops every scheduled event that names an explicit target (such targets point into a patcher that is being
    // replaced); events without a target stay, in their order.
    void removeTargetedEvents();

    // Puts the due events from position `first` on back into the schedule (they have not been delivered) and
    // empties the due list. Used when a delivery fails and the drain has to stop.
    void returnUndelivered(std::size_t first);

    void clearDue() noexcept { dueList.clear(); }

    // Scratch list of a clock flush. A flush notes the scratch size, appends what it takes out of the lists,
    // delivers those events by index (a delivery may flush again and append behind them), then truncates back.
    EventSchedule& flushScratch() noexcept { return scratch; }
    const EventSchedule& flushScratch() const noexcept { return scratch; }

    // Moves the events of `list` from position `first` on that satisfy `matches` to the end of the scratch list,
    // in their order, closing the gaps behind them.
    template <typename Predicate>
    void takeMatching(EventSchedule& list, std::size_t first, Predicate&& matches)
    {
        std::size_t kept = first;
        for (std::size_t i = first; i < list.size(); ++i) {
            if (matches(list[i]))
                scratch.push_back(std::move(list[i]));
            else {
                if (kept != i)
                    list[kept] = std::move(list[i]);
                ++kept;
            }
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
    }

private:
    EventSchedule schedule;
    EventSchedule dueList;
    EventSchedule scratch;
};

} // namespace PRT
