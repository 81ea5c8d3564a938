#pragma once
// Events: everything that happens at a point of engine time travels as an `EventVariant`, a value holding exactly
// one of sixteen records. Events are stored inline (no heap of their own), copied into vectors and lock-free queues
// on the audio thread, and carry no lock. Only a list message's numbers and a preset event's state and callback
// live on the heap; copies share them through atomic reference counts and never change them after the event is
// built, so copies of one event may sit on different threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/EventTarget.h"
#include "runtime/List.h"
#include "runtime/Types.h"

namespace PRT {

class EngineLink;
class ParameterEventInterface;
class PatcherState;

enum class MessagePayloadType : int32_t { Number = 0,
                                          List = 1,
                                          Bang = 2 };

enum class PresetEventType : int32_t {
    Set = 0, // the engine applies the carried preset to the patcher
    Touched = 1, // the patcher's state changed during the last block
    Get = 2, // the engine fills a new state from the patcher and calls the callback with it
    SetBegin = 3, // sent to every interface just before a preset is applied
    SetEnd = 4, // sent to every interface just after a preset was applied
};

enum class StartupEventType : int32_t { Begin = 0,
                                        End = 1 };

using MessageList = listbase<double, 0>;
using MessageListPtr = std::shared_ptr<const MessageList>;
using PresetPtr = std::shared_ptr<PatcherState>;
using PresetCallback = std::function<void(PresetPtr)>;

// Kind 0. Default value of a variant; has a target but no time.
struct EmptyEvent {
    EventTarget* eventTarget = nullptr;
};

// Kind 1.
struct ClockEvent {
    ClockId clockIndex = 0;
    MillisecondTime time = 0.0;
    double value = 0.0;
    bool hasValue = false;
    EventTarget* eventTarget = nullptr;
};

// Kind 2.
struct DataRefEvent {
    static constexpr int32_t Updated = 1; // the only type ever created

    int64_t dataRefIndex = 0;
    MillisecondTime time = 0.0;
    int32_t type = 0;
    PatcherEventTarget* eventTarget = nullptr;
};

// Kind 3. `length` counts the valid bytes of `data` (1 to 3), status byte first.
struct MidiEvent {
    MillisecondTime time = 0.0;
    int32_t port = 0;
    uint64_t length = 0;
    uint8_t data[3] = { 0, 0, 0 };
    EventTarget* eventTarget = nullptr;
};

// Kind 4.
struct OutletEvent {
    MillisecondTime time = 0.0;
    EngineLink* sender = nullptr;
    int64_t index = 0;
    double value = 0.0;
    PatcherEventTarget* eventTarget = nullptr;
};

// Kind 5. `source` is the interface that originated the change; it is compared to recognise echoes, never called.
// `order` places the event among the changes of its parameter that one asynchronous interface knows of (0: none):
// on a change the client sends, its number in that parameter's sequence; on a report the engine sends back, the
// number of the latest change the patcher had taken when it made the report (ParameterInterfaceAsync.h).
struct ParameterEvent {
    ParameterIndex index = 0;
    MillisecondTime time = 0.0;
    ParameterValue value = 0.0;
    const ParameterEventInterface* source = nullptr;
    PatcherEventTarget* eventTarget = nullptr;
    std::uint64_t order = 0;
};

// Kind 6. Keeps the numbering of the kinds after it; nothing creates, reads or delivers it.
struct ReservedEvent {
    MillisecondTime time = 0.0;
    PatcherEventTarget* eventTarget = nullptr;
};

// Kind 7. A copy takes only the payload its type carries, so a copied bang carries neither number nor list, and a
// copied list message shares the very same list.
class MessageEvent {
public:
    explicit MessageEvent(MessageTag tag_ = 0, MessageTag objectId_ = 0, MillisecondTime time_ = 0.0,
                          MessagePayloadType payloadType_ = MessagePayloadType::Number, double number_ = 0.0,
                          MessageListPtr list_ = {}, PatcherEventTarget* eventTarget_ = nullptr) noexcept;
    MessageEvent(const MessageEvent& other) noexcept;
    MessageEvent(MessageEvent&& other) noexcept = default;
    MessageEvent& operator=(const MessageEvent& other) noexcept;
    MessageEvent& operator=(MessageEvent&& other) noexcept = default;
    ~MessageEvent() = default;

    MessageTag tag = 0;
    MessageTag objectId = 0;
    MillisecondTime time = 0.0;
    MessagePayloadType payloadType = MessagePayloadType::Number;
    double number = 0.0;
    MessageListPtr list;
    PatcherEventTarget* eventTarget = nullptr;
};

// Kind 8. A `Get` must carry a callback; the engine's answer to one without fails with std::bad_function_call.
struct PresetEvent {
    explicit PresetEvent(MillisecondTime time_ = 0.0, PresetEventType type_ = PresetEventType::Set,
                         PresetPtr preset_ = {}, PresetCallback callback_ = {})
        : time(time_), type(type_), preset(std::move(preset_)), callback(std::move(callback_))
    {
    }

    MillisecondTime time = 0.0;
    PresetEventType type = PresetEventType::Set;
    PresetPtr preset;
    PresetCallback callback;
};

// Kind 9.
struct TempoEvent {
    MillisecondTime time = 0.0;
    double tempo = 0.0; // beats per minute
};

// Kind 10.
struct TransportEvent {
    MillisecondTime time = 0.0;
    int32_t state = 0; // 1 while the host plays, 0 when stopped
};

// Kind 11.
struct BeatTimeEvent {
    MillisecondTime time = 0.0;
    double beatTime = 0.0; // musical position in quarter notes
};

// Kind 12.
struct TimeSignatureEvent {
    MillisecondTime time = 0.0;
    int64_t numerator = 0;
    int64_t denominator = 0;
};

// Kind 13.
struct StartupEvent {
    MillisecondTime time = 0.0;
    StartupEventType type = StartupEventType::Begin;
};

// Kind 14.
struct ParameterResendEvent {
    ParameterIndex index = 0;
    MillisecondTime time = 0.0;
    PatcherEventTarget* eventTarget = nullptr;
};

// Kind 15.
struct BBUEvent {
    MillisecondTime time = 0.0;
    double bars = 0.0;
    double beats = 0.0;
    double units = 0.0;
};

// The alternatives' positions are the kind numbers.
using EventVariantBase = std::variant<EmptyEvent, ClockEvent, DataRefEvent, MidiEvent, OutletEvent, ParameterEvent, ReservedEvent,
                                      MessageEvent, PresetEvent, TempoEvent, TransportEvent, BeatTimeEvent, TimeSignatureEvent,
                                      StartupEvent, ParameterResendEvent, BBUEvent>;

namespace detail {
template <typename Record, size_t I = 0>
constexpr int eventKindOf()
{
    if constexpr (I == std::variant_size_v<EventVariantBase>)
        return -1;
    else if constexpr (std::is_same_v<Record, std::variant_alternative_t<I, EventVariantBase>>)
        return static_cast<int>(I);
    else
        return eventKindOf<Record, I + 1>();
}
} // namespace detail

// Kind number of a record type, for switches over `getType`.
template <typename Record>
inline constexpr int eventKind = detail::eventKindOf<Record>();

// A std::variant with the accessors every holder of an event uses. std::get, std::visit and
// std::holds_alternative work on it as on its base. Typed access to a record of another kind, and any accessor on
// a variant left without a record by a failed copy (kind -1), throw std::bad_variant_access and change nothing.
// Taking an event over is a move: the caller's variant keeps its kind, but a moved-from record has released its
// list, state and callback, so it holds nothing worth delivering.
class EventVariant : public EventVariantBase {
public:
    using EventVariantBase::EventVariantBase;
    EventVariant() noexcept = default;

    // The kind number, 0 to 15; -1 when the variant holds no record.
    int getType() const noexcept { return valueless_by_exception() ? -1 : static_cast<int>(index()); }

    // The record's time; 0.0 for an EmptyEvent.
    MillisecondTime getTime() const;
    // No effect on an EmptyEvent.
    void setTime(MillisecondTime time);

    // The record's own target for kinds 0 to 7 and 14; none for the others.
    EventTarget* getTarget() const;
    // Sets the target of kinds 0 to 7 and 14; no effect on the others. Kinds whose field is a PatcherEventTarget
    // take `target` only when it is one (or none); any other target leaves them unchanged.
    void setTarget(EventTarget* target);

    template <typename Record>
    Record& get()
    {
        return std::get<Record>(*this);
    }
    template <typename Record>
    const Record& get() const
    {
        return std::get<Record>(*this);
    }
    template <typename Record>
    bool holds() const noexcept
    {
        return std::holds_alternative<Record>(*this);
    }
};

static_assert(eventKind<EmptyEvent> == 0 && eventKind<MessageEvent> == 7 && eventKind<BBUEvent> == 15);
static_assert(std::is_nothrow_move_constructible_v<EventVariant> && std::is_nothrow_move_assignable_v<EventVariant>,
              "events move through vectors and queues on the audio thread");

} // namespace PRT
