#pragma once
// The processor's thread "fileLoadAndDealloc": it loads audio files into the patcher's external data references
// and frees the buffers the engine gives back, so that no file is read and no such buffer freed on the audio or the
// message thread. Load requests come from an editor (queueDataRefLoad); the references named in the patcher
// description are loaded from the binary-data table while the processor is built (loadExternalDataRefs).
//
// A loaded buffer is malloc'ed 32-bit floats, interleaved, handed to the engine with a release callback that only
// pushes the pointer onto a lock-free queue; the thread frees what it finds there. The queue is shared with every
// callback the engine holds, so a release that comes after this object is gone (the engine is destroyed after it)
// still lands in a live queue, and whatever is left in the queue at the end is freed with it.
//
// Threads: construction, start, stop and destruction on the processor's creating/destroying thread;
// queueDataRefLoad and setDataRefListener on the message thread; getDataRefFileName on any thread; the release
// callback on whichever thread the engine releases on (the audio thread, a patcher swap, the engine's
// destruction); run on the thread itself.

#include "plugin/PrtBinaryData.h"
#include "plugin/dataload/DataRefHost.h"
#include "runtime/CoreObject.h"
#include "runtime/EventQueue.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace PRT {

// One request to load the file at filePath into the data reference dataRefId.
struct DataRefLoadRequest {
    juce::String dataRefId;
    juce::String filePath;
};

// Buffers the engine gave back, waiting to be freed. One producer at a time (the thread the engine releases on),
// one consumer (the loading thread). Frees whatever is still queued when the last owner lets go of it.
class ReleasedBufferQueue {
public:
    ReleasedBufferQueue();
    ~ReleasedBufferQueue();
    ReleasedBufferQueue(const ReleasedBufferQueue&) = delete;
    ReleasedBufferQueue& operator=(const ReleasedBufferQueue&) = delete;

    // Real-time safe while the queue's blocks have room (it grows by a block otherwise).
    void push(char* buffer) noexcept;
    bool tryPop(char*& buffer) noexcept;
    // Buffers queued and not yet taken (approximate while the two ends are busy).
    std::size_t waiting() const noexcept { return static_cast<std::size_t>(std::max<std::ptrdiff_t>(count.load(), 0)); }

private:
    SingleProducerEventQueue<char*> queue;
    std::atomic<std::ptrdiff_t> count { 0 }; // counted after the push, so it may dip below 0 for a moment
};

class DataLoadThread : public juce::Thread, public DataRefHost {
public:
    // Both queues are built for this many entries (the first block gets 64 slots) and grow by blocks beyond it.
    static constexpr std::size_t kQueueCapacity = 32;
    // The thread's name, as debuggers and profilers show it.
    static constexpr const char* kThreadName = "fileLoadAndDealloc";
    // Longest sleep between rounds when nobody wakes the thread.
    static constexpr int kIdleWaitMs = 500;
    // How long stop() waits before saying that the thread is slow to finish (it then keeps waiting).
    static constexpr int kStopTimeoutMs = 200;
    // Files are decoded this many frames at a time; the thread checks between chunks whether it must stop.
    static constexpr int kChunkFrames = 65536;
    // Limits on what an audio file's header may claim before anything is allocated for it.
    static constexpr unsigned kMaxChannels = 64;
    static constexpr std::int64_t kMaxFrames = std::int64_t { 1 } << 28; // over 45 minutes at 96 kHz
    static constexpr std::uint64_t kMaxBufferBytes = std::uint64_t { 1 } << 30; // 1 GiB of interleaved floats

    explicit DataLoadThread(CoreObject& coreObject);
    // Stops the thread (see stop) and frees every buffer still waiting in its queues.
    ~DataLoadThread() override;

    // Starts the thread with JUCE's normal priority unless it runs already.
    void start();
    // Asks the thread to finish and waits until it has: it stops between two requests or two decoded chunks, never
    // by force. After kStopTimeoutMs a warning is logged and the wait goes on.
    void stop();

    // ---- DataRefHost
    void queueDataRefLoad(juce::String id, juce::String path) override;
    juce::String getDataRefFileName(juce::String id) override;
    void setDataRefListener(juce::MessageListener* listener) override;

    // Loads the "externalDataRefs" of the patcher description from the binary-data table (while the processor is
    // built, before the thread starts). A malformed entry ends the step with a line on standard error.
    void loadExternalDataRefs(const nlohmann::json& description, BinaryData& binaryData);

    // Decodes the whole of `reader` into a new interleaved buffer and hands it to the engine for `id`; records the
    // file name and tells the listener. False when nothing was handed over (no reader, a header that claims too
    // much, a read error or truncated data, a stop request).
    bool loadDataRef(juce::String id, juce::String fileName, std::unique_ptr<juce::AudioFormatReader> reader);

    // A reader for the file from the first registered format that accepts its extension, or null.
    std::unique_ptr<juce::AudioFormatReader> createReaderForFile(const juce::File& file);
    // A reader for bytes held in memory (not copied), from the first format that reads them, or null.
    std::unique_ptr<juce::AudioFormatReader> createReaderForMemory(const void* data, std::size_t size);

    // The part of `path` after its last backslash (the whole path when it has none).
    static juce::String fileNameFromPath(const juce::String& path);

    // Handed to the engine with every buffer: pushes the buffer onto the released-buffer queue.
    ExternalDataReleaseCallback makeReleaseCallback() const;
    // Released buffers not yet freed.
    std::size_t releasedBuffersWaiting() const noexcept { return deallocQueue->waiting(); }

protected:
    void run() override;
    // Frees one buffer that the engine released. Runs on the loading thread (tests observe it).
    virtual void freeReleasedBuffer(char* buffer) noexcept;

private:
    void serveLoadRequests();
    void freeReleasedBuffers() noexcept;

    CoreObject& coreObject;
    juce::AudioFormatManager formatManager;
    std::mutex dataRefMutex; // guards dataRefFileNames and dataRefListener; never taken while held
    std::unordered_map<juce::String, juce::String> dataRefFileNames;
    juce::MessageListener* dataRefListener = nullptr;
    std::shared_ptr<ReleasedBufferQueue> deallocQueue;
    SingleProducerEventQueue<DataRefLoadRequest> dataRefLoadQueue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DataLoadThread)
};

} // namespace PRT
