/*
 * Runs the worker thread that loads audio into the engine's external data references and frees the
 * buffers the engine gives back. queueDataRefLoad puts requests on a queue and wakes the thread.
 * run() serves the requests, drains the released-buffer queue, then waits for a notify or
 * kIdleWaitMs. Each load checks the reader's header, decodes in chunks into one interleaved
 * malloc'd float buffer, and hands it to coreObject.setExternalData with a release callback that
 * pushes it onto the shared ReleasedBufferQueue. A thread_local HandOver lets that callback tell
 * when the engine refuses the buffer on the spot. dataRefMutex guards the file-name map and the
 * listener.
 */
#include "plugin/dataload/DataLoadThread.h"

#include "runtime/Logger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace PRT {

namespace {

// Formats whose samples are stored as they are: the file must hold every frame its header claims, so a read that
// comes back short means the file was cut off. Compressed formats read ahead and come back short at their end.
bool storesSamplesUncompressed(const juce::AudioFormatReader& reader)
{
    // These are the format names JUCE's WAV and AIFF readers report; readers of any other format
    // are not judged by short reads.
    return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
}

// Passes a reader's stream through and remembers whether any read came back with fewer bytes than asked for.
class ShortReadWatch final : public juce::InputStream {
public:
    explicit ShortReadWatch(std::unique_ptr<juce::InputStream> stream) : source(std::move(stream)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read(void* destBuffer, int maxBytesToRead) override
    {
        const int got = source->read(destBuffer, maxBytesToRead);
        // Any return smaller than the request counts, including one at the end of the stream.
        if (got < maxBytesToRead)
            shortRead = true;
        return got;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition(juce::int64 newPosition) override { return source->setPosition(newPosition); }

    bool sawShortRead() const noexcept { return shortRead; }
    // Clears short reads made while the reader was created, so format probing is not taken for
    // truncation.
    void forgetShortReads() noexcept { shortRead = false; }

private:
    std::unique_ptr<juce::InputStream> source;
    bool shortRead = false;
};

// Buffers come from malloc, and the release callback and the queue give them back with free, so
// this deleter matches them.
struct MallocDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// The hand-over in progress on this thread: the engine gives a buffer it does not take straight back through the
// callback, on the caller's thread. That buffer is freed here (this is never the audio thread) instead of being
// pushed onto the released-buffer queue, whose one producer is the thread the engine releases on.
struct HandOver {
    const ReleasedBufferQueue* queue = nullptr;
    const char* buffer = nullptr;
    bool refused = false;
};
// Each thread has its own hand-over, so a release arriving on another thread never matches the
// buffer being handed over here.
thread_local HandOver handOver;

void logError(const juce::String& text)
{
    getLogger().log(LogLevel::Error, text.toRawUTF8());
}

} // namespace

// ---- ReleasedBufferQueue

ReleasedBufferQueue::ReleasedBufferQueue() : queue(DataLoadThread::kQueueCapacity) {}

// Frees whatever is still queued when the queue itself goes away, so those buffers are not lost.
ReleasedBufferQueue::~ReleasedBufferQueue()
{
    char* buffer = nullptr;
    while (queue.tryDequeue(buffer))
        std::free(buffer);
}

// count rises only after a successful enqueue, so releasedBuffersWaiting may lag the queue itself.
void ReleasedBufferQueue::push(char* buffer) noexcept
{
    // Only when the heap refuses the queue a new block: freeing here is better than losing the buffer.
    if (queue.enqueue(buffer))
        count.fetch_add(1);
    else
        std::free(buffer);
}

bool ReleasedBufferQueue::tryPop(char*& buffer) noexcept
{
    if (!queue.tryDequeue(buffer))
        return false;
    count.fetch_sub(1);
    return true;
}

// ---- DataLoadThread

DataLoadThread::DataLoadThread(CoreObject& core)
    : juce::Thread(kThreadName),
      coreObject(core),
      deallocQueue(std::make_shared<ReleasedBufferQueue>()),
      dataRefLoadQueue(kQueueCapacity)
{
    // Gives formatManager the formats that createReaderForFile and createReaderForMemory walk
    // through.
    formatManager.registerBasicFormats();
}

DataLoadThread::~DataLoadThread()
{
    // Stops the thread first, so it no longer pops the queue, then frees what is left on this
    // thread.
    stop();
    freeReleasedBuffers();
}

void DataLoadThread::start()
{
    if (!isThreadRunning())
        startThread();
}

void DataLoadThread::stop()
{
    // notify wakes wait(kIdleWaitMs) at once, so the loop sees the exit flag without waiting out
    // the idle period.
    signalThreadShouldExit();
    notify();
    if (waitForThreadToExit(kStopTimeoutMs))
        return;
    // Killing it could leave the data-reference lock held or a decoder half-way; it stops at the next chunk.
    getLogger().log(LogLevel::Warning, "fileLoadAndDealloc is slow to stop; waiting for it to finish its chunk");
    waitForThreadToExit(-1);
}

void DataLoadThread::queueDataRefLoad(juce::String id, juce::String path)
{
    // When the queue refuses the request, it is dropped and the thread is not woken.
    if (dataRefLoadQueue.enqueue(DataRefLoadRequest { std::move(id), std::move(path) }))
        notify();
}

juce::String DataLoadThread::getDataRefFileName(juce::String id)
{
    // Takes the lock because loadDataRef writes the map under the same mutex.
    std::lock_guard<std::mutex> lock(dataRefMutex);
    const auto found = dataRefFileNames.find(id);
    return found != dataRefFileNames.end() ? found->second : juce::String();
}

void DataLoadThread::setDataRefListener(juce::MessageListener* listener)
{
    std::lock_guard<std::mutex> lock(dataRefMutex);
    dataRefListener = listener;
}

ExternalDataReleaseCallback DataLoadThread::makeReleaseCallback() const
{
    // The lambda holds its own shared_ptr to the queue, so the queue lives as long as the engine
    // keeps any copy of the callback. Null buffers are ignored.
    return [queue = deallocQueue](ExternalDataId, char* buffer) {
        if (buffer == nullptr)
            return;
        // Matches only the buffer being handed over on this same thread: the engine refused it, so
        // it is freed directly and the flag tells loadDataRef.
        if (handOver.queue == queue.get() && handOver.buffer == buffer) {
            handOver.refused = true;
            std::free(buffer);
            return;
        }
        queue->push(buffer);
    };
}

juce::String DataLoadThread::fileNameFromPath(const juce::String& path)
{
    // Only a backslash counts as a separator; e.g. "C:\samples\kick.wav" gives "kick.wav", while a
    // path with forward slashes comes back whole.
    const int slash = path.lastIndexOfChar('\\');
    return slash < 0 ? path : path.substring(slash + 1);
}

std::unique_ptr<juce::AudioFormatReader> DataLoadThread::createReaderForFile(const juce::File& file)
{
    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i) {
        juce::AudioFormat* format = formatManager.getKnownFormat(i);
        if (!format->canHandleFile(file))
            continue;
        // A stream that fails to open skips this format and the next one is tried.
        auto stream = std::make_unique<juce::FileInputStream>(file);
        if (stream->failedToOpen())
            continue;
        auto watched = std::make_unique<ShortReadWatch>(std::move(stream));
        // Passing true hands the stream to the call: JUCE deletes it if the format refuses it, and
        // the reader owns it otherwise.
        if (auto* reader = format->createReaderFor(watched.release(), true))
            return std::unique_ptr<juce::AudioFormatReader>(reader);
    }
    return nullptr;
}

std::unique_ptr<juce::AudioFormatReader> DataLoadThread::createReaderForMemory(const void* data, std::size_t size)
{
    // One stream serves every format and reads the bytes in place, without copying, so the bytes
    // must outlive the reader. Passing false to createReaderFor keeps the stream alive when a
    // format refuses it.
    auto watched = std::make_unique<ShortReadWatch>(std::make_unique<juce::MemoryInputStream>(data, size, false));
    for (int i = 0; i < formatManager.getNumKnownFormats(); ++i) {
        if (auto* reader = formatManager.getKnownFormat(i)->createReaderFor(watched.get(), false)) {
            watched.release(); // the reader owns the stream now
            return std::unique_ptr<juce::AudioFormatReader>(reader);
        }
        // Rewinds so the next format reads its header from the start.
        watched->setPosition(0);
    }
    return nullptr;
}

bool DataLoadThread::loadDataRef(juce::String id, juce::String fileName,
                                 std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr)
        return false;
    try {
        // The header is outside input: nothing is allocated before what it claims is known to be sane.
        const unsigned channels = reader->numChannels;
        // Example: 2 channels of 48000 frames give 2 × 48000 × 4 = 384000 bytes, accepted when
        // within kMaxBufferBytes.
        const juce::int64 frames = reader->lengthInSamples;
        const double sampleRate = reader->sampleRate;
        const bool saneShape = channels > 0 && channels <= kMaxChannels && frames > 0 && frames <= kMaxFrames && std::isfinite(sampleRate) && sampleRate > 0.0;
        // Both factors are capped above, so the product cannot overflow 64 bits.
        const std::uint64_t bytes = saneShape ? std::uint64_t { channels } * static_cast<std::uint64_t>(frames) * sizeof(float) : 0;
        if (!saneShape || bytes > kMaxBufferBytes) {
            logError("data reference " + id + ": " + fileName + " refused, its header claims " + juce::String(channels) + " channels of " + juce::String(frames) + " frames at " + juce::String(sampleRate) + " Hz");
            return false;
        }
        std::unique_ptr<float, MallocDeleter> data(static_cast<float*>(std::malloc(static_cast<std::size_t>(bytes))));
        if (data == nullptr) {
            logError("data reference " + id + ": no memory for " + fileName);
            return false;
        }

        // reader->input is the stream the reader was made with; the cast gives null when it is not
        // a ShortReadWatch.
        auto* watch = dynamic_cast<ShortReadWatch*>(reader->input);
        if (watch != nullptr)
            watch->forgetShortReads();
        const bool mustBeWhole = watch != nullptr && storesSamplesUncompressed(*reader);
        const int numChannels = static_cast<int>(channels);
        // One scratch buffer, sized to at most kChunkFrames, is reused for every chunk.
        juce::AudioBuffer<float> chunk(numChannels, static_cast<int>(std::min<juce::int64>(frames, kChunkFrames)));
        for (juce::int64 start = 0; start < frames;) {
            // Checking once per chunk lets stop() end a long load; data frees the partial buffer
            // on return.
            if (threadShouldExit())
                return false;
            const int count = static_cast<int>(std::min<juce::int64>(kChunkFrames, frames - start));
            if (!reader->read(chunk.getArrayOfWritePointers(), numChannels, start, count)) {
                logError("data reference " + id + ": " + fileName + " could not be read");
                return false;
            }
            if (mustBeWhole && watch->sawShortRead()) {
                logError("data reference " + id + ": " + fileName + " is truncated (its header claims " + juce::String(frames) + " frames)");
                return false;
            }
            // Interleaved layout: frame f of channel c lands at (start + f) × channels + c; e.g.
            // with 2 channels, the chunk starting at frame 4096 begins at float 8192.
            float* out = data.get() + static_cast<std::size_t>(start) * channels;
            for (int f = 0; f < count; ++f)
                for (int c = 0; c < numChannels; ++c)
                    *out++ = chunk.getReadPointer(c)[f];
            start += count;
        }

        DataType type;
        type.type = DataType::Float32AudioBuffer;
        type.channels = channels;
        type.samplerate = sampleRate;
        // From here, the buffer belongs to the engine or to the release callback.
        char* buffer = reinterpret_cast<char*>(data.release());

        // The lock spans the hand-over, the map write and the listener post, so readers of the map
        // and setDataRefListener never see them half done.
        std::lock_guard<std::mutex> lock(dataRefMutex);
        handOver = HandOver { deallocQueue.get(), buffer, false };
        try {
            coreObject.setExternalData(id.toRawUTF8(), buffer, bytes, type, makeReleaseCallback());
        } catch (...) {
            // Cleared before rethrowing so that a stale hand-over cannot match a later release on
            // this thread.
            handOver = HandOver {};
            throw;
        }
        const bool refused = handOver.refused;
        handOver = HandOver {};
        if (refused) {
            logError("data reference " + id + ": the patcher has no reference of that name taking " + juce::String(channels) + "-channel float audio; " + fileName + " not loaded");
            return false;
        }
        // The name is recorded only once the engine has accepted the buffer.
        dataRefFileNames[id] = fileName;
        if (dataRefListener != nullptr)
            dataRefListener->postMessage(new DataRefUpdatedMessage(id, fileName));
        return true;
    } catch (const std::exception& e) {
        logError("data reference " + id + ": loading " + fileName + " failed: " + e.what());
        return false;
    }
}

void DataLoadThread::loadExternalDataRefs(const nlohmann::json& description, BinaryData& binaryData)
{
    try {
        const auto refs = description.find("externalDataRefs");
        if (refs == description.end() || !refs->is_array())
            return;
        for (const auto& entry : *refs) {
            // Entries that are not objects or lack "file" or "id" are skipped.
            if (!entry.is_object() || !entry.contains("file") || !entry.contains("id"))
                continue;
            const auto file = entry.at("file").get<std::string>();
            const auto id = entry.at("id").get<std::string>();
            BinaryDataEntry bytes;
            // Names missing from the table, or entries with no bytes, are skipped.
            if (!binaryData.getEntry(file.c_str(), bytes) || bytes.size == 0 || bytes.data == nullptr)
                continue;
            // These loads run on the calling thread, not on the worker.
            loadDataRef(juce::String::fromUTF8(id.c_str()), juce::String::fromUTF8(file.c_str()),
                        createReaderForMemory(bytes.data, bytes.size));
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading/loading externalDataRefs" << e.what() << std::endl;
    }
}

void DataLoadThread::run()
{
    while (!threadShouldExit()) {
        serveLoadRequests();
        freeReleasedBuffers();
        wait(kIdleWaitMs);
    }
    // A last drain after the loop frees buffers released while the thread was shutting down.
    freeReleasedBuffers();
}

void DataLoadThread::serveLoadRequests()
{
    DataRefLoadRequest request;
    // Exit is checked before each request, so stop() need not wait for the whole queue.
    while (!threadShouldExit() && dataRefLoadQueue.tryDequeue(request)) {
        const juce::File file = juce::File::createFileWithoutCheckingPath(request.filePath);
        // Relative paths get no reader, so they are logged and loadDataRef returns false.
        auto reader = juce::File::isAbsolutePath(request.filePath) ? createReaderForFile(file) : nullptr;
        if (reader == nullptr)
            logError("data reference " + request.dataRefId + ": no audio format reads " + request.filePath);
        loadDataRef(request.dataRefId, fileNameFromPath(request.filePath), std::move(reader));
    }
}

void DataLoadThread::freeReleasedBuffers() noexcept
{
    char* buffer = nullptr;
    // Pops until the queue is empty, freeing each buffer.
    while (deallocQueue->tryPop(buffer))
        freeReleasedBuffer(buffer);
}

void DataLoadThread::freeReleasedBuffer(char* buffer) noexcept
{
    std::free(buffer);
}

} // namespace PRT
