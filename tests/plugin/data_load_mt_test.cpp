// The thread "fileLoadAndDealloc" running beside an audio thread: queued files are loaded, replaced buffers are
// freed on the loading thread and never on the audio thread, and tearing everything down with loads and releases
// still pending neither leaks, nor frees twice, nor lets a release reach a queue that is gone.
#include "plugin/dataload/DataLoadThread.h"
#include "tests/support/DataRefFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velmora::test::DataRefPatcher;
using velmora::test::declareDataRef;

// Records which thread freed which buffer.
class ObservedLoadThread final : public PRT::DataLoadThread {
public:
    using PRT::DataLoadThread::DataLoadThread;
    ~ObservedLoadThread() override { stop(); } // before this part goes: run() calls freeReleasedBuffer

    struct Free {
        char* buffer;
        std::thread::id thread;
        bool onLoadingThread;
    };
    std::vector<Free> freed() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frees;
    }

protected:
    void freeReleasedBuffer(char* buffer) noexcept override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frees.push_back({ buffer, std::this_thread::get_id(), juce::Thread::getCurrentThread() == this });
        }
        PRT::DataLoadThread::freeReleasedBuffer(buffer);
    }

private:
    mutable std::mutex mutex;
    std::vector<Free> frees;
};

template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

PRT::PatcherFactory dataRefPatcherFactory(DataRefPatcher** made)
{
    return [made] {
        auto owned = std::make_unique<DataRefPatcher>(
            std::vector<PRT::PatcherDataRef> { declareDataRef("kick"), declareDataRef("snare") });
        *made = owned.get();
        return PRT::UniquePatcherPtr(owned.release());
    };
}

void runBlocks(PRT::CoreObject& core, int blocks)
{
    std::vector<float> in(64, 0.0f), out0(64), out1(64);
    const float* ins[] = { in.data(), in.data() };
    float* outs[] = { out0.data(), out1.data() };
    for (int i = 0; i < blocks; ++i)
        core.process(ins, 2, outs, 2, 64);
}

struct DataLoadThreadTest : ::testing::Test {
    DataLoadThreadTest()
    {
        const auto dir = folder.getFile();
        // The name after the last backslash is what the processor records (a Windows path's file name).
        velmora::test::writeFile(dir.getChildFile("win\\a.wav"), velmora::test::encodeWav(2, 3000));
        velmora::test::writeFile(dir.getChildFile("b.flac"), velmora::test::encodeFlac(1, 5000));
        velmora::test::writeFile(dir.getChildFile("long.wav"), velmora::test::encodeWav(2, 400000));
    }
    juce::String path(const char* name) const { return folder.getFile().getChildFile(name).getFullPathName(); }

    velmora::test::TempFolder folder;
};

TEST_F(DataLoadThreadTest, AReplacedBufferIsFreedOnTheLoadingThreadNotTheAudioThread)
{
    DataRefPatcher* patcher = nullptr;
    PRT::CoreObject core(nullptr, dataRefPatcherFactory(&patcher));
    core.prepareToProcess(44100.0, 64);
    ObservedLoadThread loader(core);
    loader.start();

    loader.queueDataRefLoad("kick", path("win\\a.wav"));
    ASSERT_TRUE(waitFor([&] { return loader.getDataRefFileName("kick") == "a.wav"; }));
    std::thread::id audioThread;
    std::thread([&] {
        audioThread = std::this_thread::get_id();
        runBlocks(core, 1);
    }).join();
    char* first = patcher->refs[0].data;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(patcher->refs[0].dataBytes, 3000u * 2 * sizeof(float));

    loader.queueDataRefLoad("kick", path("b.flac"));
    // Only the backslash separates: a path without one is its own name.
    ASSERT_TRUE(waitFor([&] { return loader.getDataRefFileName("kick") == path("b.flac"); }));
    std::thread([&] {
        audioThread = std::this_thread::get_id();
        runBlocks(core, 1); // installs b.flac and gives a.wav back, on this thread
    }).join();
    EXPECT_NE(patcher->refs[0].data, first);
    EXPECT_EQ(patcher->refs[0].type.samplerate, 48000.0);

    ASSERT_TRUE(waitFor([&] { return !loader.freed().empty(); }, 2s)); // the thread wakes every 500 ms
    const auto freed = loader.freed();
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].buffer, first);
    EXPECT_NE(freed[0].thread, audioThread);
    EXPECT_TRUE(freed[0].onLoadingThread);
    loader.stop();
}

// Teardown in the processor's order: the thread stops first (with loads still queued and one decoding), then the
// engine goes and gives back every buffer it holds or has queued. Blocks run on an audio thread until then.
TEST_F(DataLoadThreadTest, DestructionWithPendingLoadsAndReleasesIsClean)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        DataRefPatcher* patcher = nullptr;
        auto core = std::make_unique<PRT::CoreObject>(nullptr, dataRefPatcherFactory(&patcher));
        core->prepareToProcess(44100.0, 64);
        auto loader = std::make_unique<PRT::DataLoadThread>(*core);
        loader->start();

        std::atomic<bool> running { true };
        std::thread audio([&] {
            while (running.load())
                runBlocks(*core, 1);
        });
        for (int i = 0; i < 6; ++i) {
            loader->queueDataRefLoad(i % 2 == 0 ? "kick" : "snare", path(i % 3 == 0 ? "b.flac" : "win\\a.wav"));
            loader->queueDataRefLoad("kick", path("long.wav"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        loader->stop();
        running.store(false);
        audio.join();
        loader.reset(); // releases still to come land in the queue the engine's callbacks share
        core.reset();
    }
}

TEST_F(DataLoadThreadTest, StoppingWhileFilesDecodeWaitsForTheChunkAndARestartServesTheRest)
{
    DataRefPatcher* patcher = nullptr;
    PRT::CoreObject core(nullptr, dataRefPatcherFactory(&patcher));
    PRT::DataLoadThread loader(core);
    loader.start();
    for (int i = 0; i < 4; ++i)
        loader.queueDataRefLoad("kick", path("long.wav"));
    std::this_thread::sleep_for(5ms);
    loader.stop();
    EXPECT_FALSE(loader.isThreadRunning());
    loader.start(); // a stopped thread starts again and serves what is left
    EXPECT_TRUE(waitFor([&] { return loader.getDataRefFileName("kick") == path("long.wav"); }));
}

} // namespace
