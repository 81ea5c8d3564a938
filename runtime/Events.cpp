/*
 * Implements the payload-filtering copy of `MessageEvent` and the time and target accessors of
 * `EventVariant`. Each accessor visits the variant's base with a generic lambda. A
 * requires-expression checks at compile time whether the held record has a `time` or `eventTarget`
 * field, so one lambda serves all sixteen kinds, and kinds without the field take the fallback
 * branch.
 */
#include "runtime/Events.h"

namespace PRT {

namespace {

// A record whose payload is not a number yields 0.0; a copied bang or list message therefore
// carries number 0.0.
double carriedNumber(const MessageEvent& event) noexcept
{
    return event.payloadType == MessagePayloadType::Number ? event.number : 0.0;
}

// Copying the shared pointer raises its count, so the copy refers to the same list object rather
// than a duplicate.
MessageListPtr carriedList(const MessageEvent& event) noexcept
{
    return event.payloadType == MessagePayloadType::List ? event.list : MessageListPtr {};
}

// These overloads make std::visit operate on the std::variant base rather than on the derived
// class.
const EventVariantBase& base(const EventVariant& event) noexcept { return event; }
EventVariantBase& base(EventVariant& event) noexcept { return event; }

} // namespace

MessageEvent::MessageEvent(MessageTag tag_, MessageTag objectId_, MillisecondTime time_,
                           MessagePayloadType payloadType_, double number_, MessageListPtr list_,
                           PatcherEventTarget* eventTarget_) noexcept
    : tag(tag_),
      objectId(objectId_),
      time(time_),
      payloadType(payloadType_),
      number(number_),
      list(std::move(list_)),
      eventTarget(eventTarget_)
{
}

// Only copies filter the payload; the defaulted moves take every field as it is. Example: a Bang
// built with number 3.0 and a list copies as a Bang with number 0.0 and an empty list pointer.
MessageEvent::MessageEvent(const MessageEvent& other) noexcept
    : tag(other.tag),
      objectId(other.objectId),
      time(other.time),
      payloadType(other.payloadType),
      number(carriedNumber(other)),
      list(carriedList(other)),
      eventTarget(other.eventTarget)
{
}

MessageEvent& MessageEvent::operator=(const MessageEvent& other) noexcept
{
    if (this != &other) {
        tag = other.tag;
        objectId = other.objectId;
        time = other.time;
        payloadType = other.payloadType;
        number = carriedNumber(other);
        list = carriedList(other);
        eventTarget = other.eventTarget;
    }
    return *this;
}

MillisecondTime EventVariant::getTime() const
{
    return std::visit(
        [](const auto& record) -> MillisecondTime {
            // Only `EmptyEvent` lacks a `time` field, so it alone takes the 0.0 branch.
            if constexpr (requires { record.time; })
                return record.time;
            else
                return 0.0;
        },
        base(*this));
}

void EventVariant::setTime(MillisecondTime time)
{
    std::visit(
        [time](auto& record) {
            if constexpr (requires { record.time; })
                record.time = time;
        },
        base(*this));
}

// A `PatcherEventTarget*` field converts implicitly to `EventTarget*`, so both field types return
// through the one lambda.
EventTarget* EventVariant::getTarget() const
{
    return std::visit(
        [](const auto& record) -> EventTarget* {
            if constexpr (requires { record.eventTarget; })
                return record.eventTarget;
            else
                return nullptr;
        },
        base(*this));
}

void EventVariant::setTarget(EventTarget* target)
{
    std::visit(
        [target](auto& record) {
            if constexpr (requires { record.eventTarget; }) {
                using Field = decltype(record.eventTarget);
                // The runtime checks sit in the discarded `else` of `if constexpr`. This is why a
                // `PatcherEventTarget*` field never compiles the plain assignment from
                // `EventTarget*`.
                if constexpr (std::is_same_v<Field, EventTarget*>) {
                    record.eventTarget = target;
                } else if (target == nullptr) {
                    record.eventTarget = nullptr;
                } else if (auto* patcherTarget = dynamic_cast<PatcherEventTarget*>(target)) {
                    record.eventTarget = patcherTarget;
                }
            }
        },
        base(*this));
}

} // namespace PRT
