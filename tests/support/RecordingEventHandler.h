#pragma once
// An event handler for runtime tests: keeps every event it is handed, in order, as a copy of the event, and counts
// `eventsAvailable` calls. An optional hook runs after each event is recorded, so a test can act from inside a
// delivery (schedule, set a parameter, throw). Single-threaded: use it from the thread that delivers the events,
// or read it only after that thread has finished.
#include <cstddef>
#include <functional>
#include <vector>

#include "runtime/Interfaces.h"

namespace velmora::test {

class RecordingEventHandler : public PRT::EventHandler {
public:
    std::vector<PRT::EventVariant> events;
    std::size_t eventsAvailableCount = 0;
    std::function<void(const PRT::EventVariant&)> onEvent;

    void eventsAvailable() override { ++eventsAvailableCount; }
    void handleParameterEvent(const PRT::ParameterEvent& event) override { record(event); }
    void handleMidiEvent(const PRT::MidiEvent& event) override { record(event); }
    void handleMessageEvent(const PRT::MessageEvent& event) override { record(event); }
    void handlePresetEvent(const PRT::PresetEvent& event) override { record(event); }
    void handleTempoEvent(const PRT::TempoEvent& event) override { record(event); }
    void handleTransportEvent(const PRT::TransportEvent& event) override { record(event); }
    void handleBeatTimeEvent(const PRT::BeatTimeEvent& event) override { record(event); }
    void handleTimeSignatureEvent(const PRT::TimeSignatureEvent& event) override { record(event); }
    void handleStartupEvent(const PRT::StartupEvent& event) override { record(event); }
    void handleBBUEvent(const PRT::BBUEvent& event) override { record(event); }

    // The recorded events of one record type, in order.
    template <typename Record>
    std::vector<Record> eventsOf() const
    {
        std::vector<Record> found;
        for (const auto& event : events)
            if (event.holds<Record>())
                found.push_back(event.get<Record>());
        return found;
    }

    void clear()
    {
        events.clear();
        eventsAvailableCount = 0;
    }

private:
    template <typename Record>
    void record(const Record& event)
    {
        events.emplace_back(event);
        if (onEvent) {
            const PRT::EventVariant copy(event); // the hook may record more and move the vector
            onEvent(copy);
        }
    }
};

} // namespace velmora::test
