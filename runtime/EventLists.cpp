/*
 * Implements the time-ordered list operations: insertion at the upper bound, moving due events out
 * of the schedule, dropping targeted events and returning undelivered ones. Each of them keeps
 * events in time order and, for equal times, in the order they were inserted.
 */
#include "runtime/EventLists.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace PRT {

EventLists::EventLists()
{
    schedule.reserve(kReservedEvents);
    dueList.reserve(kReservedEvents);
    scratch.reserve(kReservedEvents);
}

std::size_t EventLists::insertInTimeOrder(EventSchedule& list, EventVariant&& event)
{
    const MillisecondTime time = event.getTime();
    // upper_bound finds the first event that is strictly later than time. For times 5, 10, 10, 20
    // and a new event at 10, the position is index 3, behind both 10s.
    const auto position = std::upper_bound(list.begin(), list.end(), time,
                                           [](MillisecondTime t, const EventVariant& other) {
                                               return t < other.getTime();
                                           });
    const auto index = static_cast<std::size_t>(std::distance(list.begin(), position));
    list.insert(position, std::move(event));
    return index;
}

void EventLists::moveDue(MillisecondTime until, MillisecondTime now)
{
    std::size_t kept = 0;
    // kept counts the events that stay. Later events slide down over the gaps left by moved ones
    // in one pass, and the leftover tail is erased once at the end.
    for (std::size_t i = 0; i < schedule.size(); ++i) {
        EventVariant& event = schedule[i];
        const MillisecondTime time = event.getTime();
        if (time > until) {
            if (kept != i)
                schedule[kept] = std::move(event);
            ++kept;
            continue;
        }
        // A NaN time fails the time > until test above, so the event lands here as due. It is
        // given the time now before it is inserted, so the due list stays ordered.
        if (std::isnan(time))
            event.setTime(now);
        insertInTimeOrder(dueList, std::move(event));
    }
    schedule.erase(schedule.begin() + static_cast<std::ptrdiff_t>(kept), schedule.end());
}

void EventLists::removeTargetedEvents()
{
    const auto end = std::remove_if(schedule.begin(), schedule.end(),
                                    [](const EventVariant& event) { return event.getTarget() != nullptr; });
    schedule.erase(end, schedule.end());
}

void EventLists::returnUndelivered(std::size_t first)
{
    for (std::size_t i = first; i < dueList.size(); ++i)
        insertInTimeOrder(schedule, std::move(dueList[i]));
    dueList.clear();
}

} // namespace PRT
