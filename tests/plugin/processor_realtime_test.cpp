// The audio thread never calls the heap: every call of the malloc family made on it inside the host's process
// call is counted (HeapCallCounter.h), through the product's own processor, in float and in double precision,
// while the test's main thread serves JUCE's message loop as a host's message thread does. Each scenario is one a
// host puts a plug-in through: the first blocks after a prepare, block sizes that change every block, program
// changes (inside the audio callback, and from another thread), state saved and restored while blocks run, and
// automation while blocks run on a new audio thread.
// Where threads meet, blocks come at a device's pace: one block of 256 frames every 5.3 ms.
//
// Everything inside the host's process call counts, JUCE's work included where our code asks for it there: posting
// a message (triggerAsyncUpdate) mallocs whenever JUCE's Linux message queue is empty, and locks it. Heap work of
// the host's side of JUCE (its wrapper, its play head) would not be ours; none can appear here, as the count
// starts inside processBlock and the play head allocates nothing. A frame printed without a name is resolved with
// `addr2line -f -C -e plugin_processor_realtime_test OFFSET`.
//
// It replaces malloc, so it is not a *_mt_test (those also run under ThreadSanitizer, which replaces it too); under
// any sanitizer it skips.
#define VELMORA_DEFINE_HEAP_CALL_COUNTER
#include "tests/support/HeapCallCounter.h"

#include "tests/support/DeviceClock.h"
#include "tests/support/JobThread.h"
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include "tests/support/PlayingPlayHead.h"

#if VELMORA_HEAP_CALLS_COUNTED

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// JUCE's own step of its message loop (the plug-in's JUCE build has no modal loops to call instead).
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr int kChannels = 2;
constexpr int kPreparedFrames = 512;
constexpr int kHostBufferFrames = 2048; // room for every block below, made once as a host makes its buffers
constexpr int kDeviceFrames = 256; // a device's block at the fixture's 48 kHz: 5.3 ms
constexpr int kWarmUpBlocks = 16;
constexpr int kParameterCount = 9;
// How long a program or value may take to reach the host parameters before the test gives up on it.
constexpr auto kArrivalLimit = 10s;

enum class Precision { Float,
                       Double };
void PrintTo(Precision precision, std::ostream* out) { *out << (precision == Precision::Double ? "double" : "float"); }

void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

// Serves JUCE's message loop on this thread, the message thread, until `done` answers true.
void serveMessagesUntil(const std::function<bool()>& done)
{
    while (!done()) {
        dispatchPendingMessages();
        std::this_thread::sleep_for(1ms);
    }
}

// A host's audio thread that lives as long as the test: it runs the jobs it is handed, one at a time.
class AudioThread : public JobThread {
public:
    // Runs `job` there and returns when it is done, serving the message loop meanwhile.
    void run(std::function<void()> job)
    {
        start(std::move(job));
        serveMessagesUntil([this] { return !isBusy(); });
    }
};

class ProcessorRealtime : public ProcessorTest, public ::testing::WithParamInterface<Precision> {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        hostFloats.clear();
        hostDoubles.clear();
        hostMidi.ensureSize(4096);
        processor->setPlayHead(&playHead);
        if (GetParam() == Precision::Double)
            processor->setProcessingPrecision(juce::AudioProcessor::doublePrecision);
        processor->prepareToPlay(sampleRate, kPreparedFrames);
        for (auto* parameter : processor->getParameters())
            parameters.push_back(parameter);
        ASSERT_EQ(static_cast<int>(parameters.size()), kParameterCount);
        dry = &parameterNamed(*processor, "Dry");
        HeapCallTally::reset();
    }

    // One block of `frames` on the calling thread, the host's audio thread: a tone in, a controller change now
    // and then, and the process call counted.
    void block(int frames)
    {
        const bool doubles = GetParam() == Precision::Double;
        for (int c = 0; c < kChannels; ++c)
            for (int n = 0; n < frames; ++n) {
                const double sample = 0.4 * std::sin(0.02 * static_cast<double>(n + blockCount * frames));
                hostFloats.setSample(c, n, static_cast<float>(sample));
                hostDoubles.setSample(c, n, sample);
            }
        hostMidi.clear();
        if (blockCount % 8 == 0)
            hostMidi.addEvent(juce::MidiMessage::controllerEvent(1, 0, blockCount % 128), 0);
        ++blockCount;
        // Views of the host's buffers, made without the heap (JUCE keeps room for a few channel pointers).
        juce::AudioBuffer<float> floats(hostFloats.getArrayOfWritePointers(), kChannels, frames);
        juce::AudioBuffer<double> doubleBlock(hostDoubles.getArrayOfWritePointers(), kChannels, frames);
        HeapCallScope counted;
        if (doubles)
            processor->processBlock(doubleBlock, hostMidi);
        else
            processor->processBlock(floats, hostMidi);
    }

    void blocks(int count, int frames)
    {
        for (int i = 0; i < count; ++i)
            block(frames);
    }

    // Device-paced blocks on the audio thread until `stop`; `warm` is set, and the tally reset, after a warm-up.
    void startDeviceBlocks(std::atomic<bool>& stop, std::atomic<bool>& warm)
    {
        audio.start([this, &stop, &warm] {
            DeviceClock clock(sampleRate, kDeviceFrames);
            for (int i = 0; !stop.load(); ++i) {
                clock.waitForNextBlock();
                if (i == kWarmUpBlocks) {
                    HeapCallTally::reset();
                    warm.store(true);
                }
                block(kDeviceFrames);
            }
        });
    }

    // Runs `host` on a thread of its own while device-paced blocks run, serving the message loop meanwhile.
    void whileBlocksRun(const std::function<void()>& host)
    {
        std::atomic<bool> stop { false }, warm { false }, hostDone { false };
        startDeviceBlocks(stop, warm);
        std::thread hostThread([&] {
            while (!warm.load())
                std::this_thread::sleep_for(1ms);
            host();
            hostDone.store(true);
        });
        serveMessagesUntil([&] { return hostDone.load(); });
        hostThread.join();
        stop.store(true);
        serveMessagesUntil([this] { return !audio.isBusy(); });
    }

    // Runs `count` device-paced blocks on a thread the processor has never seen, calling beforeBlock(i) there before
    // block i, while this thread serves messages; `done` is set after the last block.
    void blocksOnANewThread(int count, std::atomic<bool>& done, const std::function<void(int)>& beforeBlock)
    {
        std::thread newAudioThread([&] {
            DeviceClock clock(sampleRate, kDeviceFrames);
            for (int i = 0; i < count; ++i) {
                clock.waitForNextBlock();
                beforeBlock(i);
                block(kDeviceFrames);
            }
            done.store(true);
        });
        serveMessagesUntil([&] { return done.load(); });
        newAudioThread.join();
    }

    // Waits on this thread until the host parameter Dry shows `value` (normalised); false after the limit.
    bool dryArrives(float value) const
    {
        const auto limit = std::chrono::steady_clock::now() + kArrivalLimit;
        while (dry->getValue() != value) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    PlayingPlayHead playHead { 0.01 };
    juce::AudioBuffer<float> hostFloats { kChannels, kHostBufferFrames };
    juce::AudioBuffer<double> hostDoubles { kChannels, kHostBufferFrames };
    juce::MidiBuffer hostMidi;
    int blockCount = 0; // the audio thread only
    std::vector<juce::AudioProcessorParameter*> parameters;
    juce::RangedAudioParameter* dry = nullptr;
    AudioThread audio;
};

std::string precisionName(const ::testing::TestParamInfo<Precision>& info)
{
    return info.param == Precision::Double ? "Double" : "Float";
}

// ---- 1. The first blocks after every prepare: the first ever (with the patcher's start-up), and after a new
// rate and size.

struct Preparation {
    double sampleRate;
    int maxFrames;
};

TEST_P(ProcessorRealtime, FirstBlocksAfterEveryPrepare)
{
    const Preparation preparations[] = { { 48000.0, kPreparedFrames }, { 44100.0, 1024 }, { 96000.0, 128 }, { 48000.0, 2048 } };
    for (const Preparation& p : preparations) {
        processor->prepareToPlay(p.sampleRate, p.maxFrames); // the host's thread, no block running
        audio.run([&] { blocks(4, p.maxFrames); });
    }
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

// ---- 2. A different block size every block, as hosts split cycles at loop points and automation events.

TEST_P(ProcessorRealtime, BlockSizeChangingEveryBlockBelowThePreparedMaximum)
{
    audio.run([&] { blocks(kWarmUpBlocks, kPreparedFrames); });
    HeapCallTally::reset();
    const int sizes[] = { 100, 512, 37, 256, 511, 1, 64, 480, 333, 512, 17, 128, 2, 500 };
    audio.run([&] {
        for (int frames : sizes)
            block(frames);
    });
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

TEST_P(ProcessorRealtime, BlockLargerThanPrepared)
{
    audio.run([&] { blocks(kWarmUpBlocks, kPreparedFrames); });
    HeapCallTally::reset();
    audio.run([&] {
        block(kPreparedFrames + 188);
        block(kPreparedFrames);
        block(2 * kPreparedFrames);
        block(kPreparedFrames);
    });
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

// ---- 3. Program changes. Program 1 sets Dry to 1, program 0 brings back 0.5.

constexpr int kProgramChanges = 8;
int programFor(int change) { return change % 2 == 0 ? 1 : 0; }
float dryOfProgram(int program) { return program == 1 ? 1.0f : 0.5f; }

// A host may choose a program inside its process call (its own work there, before or around the plug-in's block):
// the program applies at the next block, and nothing of the choice touches the heap. The choice runs inside the
// block through the play head, which the processor asks at the start of every block.
TEST_P(ProcessorRealtime, ProgramChangesInsideTheAudioCallback)
{
    std::atomic<int> arrived { 0 };
    int chosen = -1; // the audio thread only
    playHead.whenAsked = [&] {
        if (chosen >= 0)
            processor->setCurrentProgram(std::exchange(chosen, -1));
    };
    audio.run([&] {
        blocks(kWarmUpBlocks, kDeviceFrames);
        HeapCallTally::reset();
        DeviceClock clock(sampleRate, kDeviceFrames);
        for (int change = 0; change < kProgramChanges; ++change) {
            const int program = programFor(change);
            chosen = program;
            const auto limit = std::chrono::steady_clock::now() + kArrivalLimit;
            do {
                clock.waitForNextBlock();
                block(kDeviceFrames);
            } while (dry->getValue() != dryOfProgram(program) && std::chrono::steady_clock::now() < limit);
            if (dry->getValue() == dryOfProgram(program))
                arrived.fetch_add(1);
        }
    });
    playHead.whenAsked = nullptr;
    EXPECT_EQ(arrived.load(), kProgramChanges);
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

TEST_P(ProcessorRealtime, ProgramChangesFromAnotherThreadWhileBlocksRun)
{
    int arrived = 0;
    whileBlocksRun([&] {
        for (int change = 0; change < kProgramChanges; ++change) {
            const int program = programFor(change);
            processor->setCurrentProgram(program);
            if (dryArrives(dryOfProgram(program)))
                ++arrived;
        }
    });
    EXPECT_EQ(arrived, kProgramChanges);
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

// ---- 4. A host saving and restoring state from its own thread while the device runs.

float dryOfChunk(int chunk) { return chunk == 0 ? 0.25f : 0.75f; }

TEST_P(ProcessorRealtime, StateSavedAndRestoredFromAnotherThreadWhileBlocksRun)
{
    constexpr int kPairs = 40;
    int restored = 0;
    whileBlocksRun([&] {
        // Two whole chunks that differ in Dry, so that every restore changes something.
        std::string chunks[2];
        for (int i = 0; i < 2; ++i) {
            const std::string partial = R"({"Dry":{"value":)" + std::to_string(dryOfChunk(i)) + "}}";
            processor->setStateInformation(partial.data(), static_cast<int>(partial.size()));
            juce::MemoryBlock whole;
            processor->getStateInformation(whole);
            chunks[i] = whole.toString().toStdString();
        }
        for (int pair = 0; pair < kPairs; ++pair) {
            juce::MemoryBlock saved;
            processor->getStateInformation(saved);
            const std::string& chunk = chunks[pair % 2];
            processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
            if (dryArrives(dryOfChunk(pair % 2)))
                ++restored;
        }
    });
    EXPECT_EQ(restored, kPairs);
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

// ---- 5. Automation while blocks run on an audio thread the processor has never seen: hosts move processing
// between worker threads. The processor first runs blocks on the fixture's audio thread.

constexpr int kBlocksOnTheNewThread = 100;

float automationValue(int step) { return 0.05f + 0.9f * static_cast<float>((step * 37) % 101) / 100.0f; }

TEST_P(ProcessorRealtime, AutomationFromAnotherThreadOnANewAudioThread)
{
    audio.run([&] { blocks(kWarmUpBlocks, kDeviceFrames); });
    HeapCallTally::reset();
    std::atomic<bool> done { false };
    std::thread automation([&] {
        // Two moves per block, as a host's automation lane sends them from its own thread.
        for (int step = 0; !done.load(); ++step) {
            parameters[static_cast<std::size_t>(step % kParameterCount)]->setValue(automationValue(step));
            std::this_thread::sleep_for(2500us);
        }
    });
    blocksOnANewThread(kBlocksOnTheNewThread, done, [](int) {});
    automation.join();
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

// JUCE's VST3 wrapper delivers a host's automation inside its process call, on the audio thread: the setValue
// calls are counted with the blocks. A thread is known as the audio thread from its first block on; an event it
// sends before it has ever processed a block travels as any other thread's (a producer of its own, made once per
// thread), so the moves are counted from the new thread's second block.
TEST_P(ProcessorRealtime, AutomationOnANewAudioThreadBetweenItsBlocks)
{
    audio.run([&] { blocks(kWarmUpBlocks, kDeviceFrames); });
    HeapCallTally::reset();
    std::atomic<bool> done { false };
    blocksOnANewThread(kBlocksOnTheNewThread, done, [&](int i) {
        std::optional<HeapCallScope> counted;
        if (i > 0)
            counted.emplace();
        for (int move = 0; move < 2; ++move) {
            const int step = 2 * i + move;
            parameters[static_cast<std::size_t>(step % kParameterCount)]->setValue(automationValue(step));
        }
    });
    EXPECT_EQ(HeapCallTally::total(), 0u) << HeapCallTally::describe();
}

INSTANTIATE_TEST_SUITE_P(Precisions, ProcessorRealtime, ::testing::Values(Precision::Float, Precision::Double),
                         precisionName);

} // namespace
} // namespace velmora::test

#else

TEST(ProcessorRealtime, NeedsTheUnreplacedAllocator)
{
    GTEST_SKIP() << "a sanitizer replaces malloc in this tree: heap calls on the audio thread are counted in the "
                    "Release tree";
}

#endif // VELMORA_HEAP_CALLS_COUNTED
