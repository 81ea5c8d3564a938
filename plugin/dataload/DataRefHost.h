#pragma once
// What an editor may ask of the processor about external data references: queue a file to be loaded into a
// reference, read the name of the file a reference holds, and register the one listener that is told when a load
// finished (with a DataRefUpdatedMessage). The processor's data-loading thread implements it (DataLoadThread.h).
//
// Threads: queueDataRefLoad and setDataRefListener on the message thread; getDataRefFileName on any thread.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace PRT {

// Posted to the data-reference listener after a file was loaded into a reference; JUCE deletes it after delivery.
class DataRefUpdatedMessage final : public juce::Message {
public:
    DataRefUpdatedMessage(juce::String id, juce::String name) : dataRefId(std::move(id)), fileName(std::move(name)) {}

    const juce::String dataRefId;
    const juce::String fileName;
};

class DataRefHost {
public:
    virtual ~DataRefHost() = default;

    // Asks the loading thread to load the audio file at `path` into the reference `id`, and wakes it.
    virtual void queueDataRefLoad(juce::String id, juce::String path) = 0;
    // The name of the file last loaded into `id`, or the empty string.
    virtual juce::String getDataRefFileName(juce::String id) = 0;
    // The listener told about finished loads (null for none). Once this returns, nothing is posted to the listener
    // it replaced.
    virtual void setDataRefListener(juce::MessageListener* listener) = 0;
};

} // namespace PRT
