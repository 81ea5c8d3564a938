// The engine's guard under real threads: an audio thread running blocks while other threads set parameters, save
// and restore state, change programs and swap the patcher (run under ThreadSanitizer); saves and restores that are
// handed to the audio thread and still complete when the host stops calling; interfaces made on several threads
// while blocks run; a swap waiting for a running block and giving up after its time-out.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/CoreObject.h"
#include "tests/support/FakePatcher.h"

namespace {

using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using Kind = PatcherCall::Kind;
using namespace std::chrono_literals;

constexpr std::size_t kChannels = 2;
constexpr std::size_t kFrames = 64;
constexpr auto kStressDuration = 1500ms;

thread_local bool onAudioThread = false;

class CountingHandler : public PRT::EventHandler {
public:
    void eventsAvailable() override { available.fetch_add(1); }
    void handleParameterEvent(const PRT::ParameterEvent&) override { ++parameters; }
    void handlePresetEvent(const PRT::PresetEvent& event) override
    {
        if (event.type == PRT::PresetEventType::SetBegin)
            ++presetsApplied;
    }

    std::atomic<int> available { 0 };
    int parameters = 0; // drainer thread only
    int presetsApplied = 0;
};

PRT::UniquePatcherPtr quietPatcher()
{
    auto patcher = std::make_unique<FakePatcher>(4);
    patcher->recording = false;
    patcher->inputChannels = kChannels;
    return PRT::UniquePatcherPtr(patcher.release());
}

// Runs float blocks on its own thread until stopped, as a host's audio thread does.
class AudioThread {
public:
    explicit AudioThread(PRT::CoreObject& core_) : core(core_)
    {
        thread = std::thread([this] {
            std::vector<std::vector<float>> buffers(kChannels, std::vector<float>(kFrames, 0.1f));
            float* channels[kChannels] = { buffers[0].data(), buffers[1].data() };
            while (!stopFlag.load()) {
                core.process(channels, kChannels, channels, kChannels, kFrames);
                blocks.fetch_add(1);
                std::this_thread::yield();
            }
        });
        while (blocks.load() < 4)
            std::this_thread::yield();
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        stopFlag.store(true);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<long> blocks { 0 };

private:
    PRT::CoreObject& core;
    std::atomic<bool> stopFlag { false };
    std::thread thread;
};

std::unique_ptr<PRT::PatcherState> stateWith(double value)
{
    auto state = std::make_unique<PRT::PatcherState>();
    state->setDouble("param0", value);
    return state;
}

TEST(EngineGuardStress, ClientsOnEveryThreadAgainstRunningBlocks)
{
    CountingHandler handler;
    PRT::CoreObject core(&handler, quietPatcher);
    core.prepareToProcess(48000.0, kFrames);
    AudioThread audio(core);

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 }, emptySaves { 0 }, restores { 0 }, programs { 0 }, swaps { 0 }, failedSwaps { 0 }, changes { 0 },
        editors { 0 };
    std::array<std::thread, 8> clients;
    std::size_t clientCount = 0;
    const auto spawn = [&](auto body) { clients.at(clientCount++) = std::thread(body); };
    spawn([&] { // host parameter automation
        for (int i = 0; !stop.load(); ++i) {
            core.setParameterValue(i % 4, 0.01 * (i % 100), 0.0);
            core.getParameterValue(i % 4);
            changes.fetch_add(1);
            std::this_thread::sleep_for(50us); // a busy automation lane, not a flood that outruns every block
        }
    });
    spawn([&] { // state saves
        while (!stop.load()) {
            const PRT::PresetPtr state = core.getPreset();
            saves.fetch_add(1);
            if (!state || state->isDummyPreset() || !state->containsValue("param0"))
                emptySaves.fetch_add(1);
        }
    });
    spawn([&] { // state restores
        for (int i = 0; !stop.load(); ++i) {
            core.setPreset(stateWith(0.001 * i));
            restores.fetch_add(1);
        }
    });
    spawn([&] { // program changes
        for (int i = 0; !stop.load(); ++i) {
            core.schedulePreset(stateWith(0.5));
            programs.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    });
    spawn([&] { // patcher swaps
        while (!stop.load()) {
            (core.setPatcherFromFactory() ? swaps : failedSwaps).fetch_add(1);
            std::this_thread::sleep_for(20ms);
        }
    });
    for (int drainer = 0; drainer < 2; ++drainer) {
        // The message thread and a host thread restoring state both drain the processor's interface; they must
        // never run its handler at the same time (the handler's plain counters would race).
        spawn([&] {
            while (!stop.load()) {
                core.getParameterInterface().drainEvents();
                std::this_thread::sleep_for(200us);
            }
        });
    }
    spawn([&] { // an editor opened and closed again and again, with an interface of its own
        while (!stop.load()) {
            CountingHandler editor;
            auto own = core.createParameterInterface(PRT::ParameterInterfaceType::AsyncSingleProducer, &editor);
            own->setParameterValue(1, 0.25, 0.0);
            std::this_thread::sleep_for(2ms);
            own->drainEvents();
            editors.fetch_add(1);
        } // the handle goes before its handler: the audio thread must not call the handler afterwards
    });

    std::this_thread::sleep_for(kStressDuration);
    stop.store(true);
    for (auto& client : clients)
        if (client.joinable())
            client.join();
    audio.stop();
    core.getParameterInterface().drainEvents();

    EXPECT_GT(audio.blocks.load(), 100);
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(emptySaves.load(), 0);
    EXPECT_GT(restores.load(), 0);
    EXPECT_GT(programs.load(), 0);
    EXPECT_GT(swaps.load(), 0);
    EXPECT_EQ(failedSwaps.load(), 0);
    EXPECT_GT(changes.load(), 0);
    EXPECT_GT(editors.load(), 0);
    EXPECT_GT(handler.available.load(), 0);
}

TEST(EngineGuard, RestoresAndSavesWhileBlocksRunAreCarriedOutOnceWithoutSkippingABlock)
{
    std::atomic<int> applied { 0 };
    std::atomic<int> appliedOnAudioThread { 0 };
    CountingHandler handler;
    PRT::CoreObject core(&handler, [&] {
        auto patcher = std::make_unique<FakePatcher>(2);
        patcher->recording = false;
        patcher->onCall = [&](FakePatcher&, const PatcherCall& call) {
            if (call.kind == Kind::SetPreset) {
                applied.fetch_add(1);
                if (onAudioThread)
                    appliedOnAudioThread.fetch_add(1);
            }
        };
        return PRT::UniquePatcherPtr(patcher.release());
    });
    core.prepareToProcess(48000.0, kFrames);

    std::atomic<bool> stop { false };
    std::atomic<long> skipped { 0 };
    std::atomic<bool> started { false };
    std::thread audio([&] {
        onAudioThread = true;
        started.store(true);
        std::vector<double> left(kFrames), right(kFrames);
        double* outputs[] = { left.data(), right.data() };
        while (!stop.load()) {
            if (!core.getEngine().tryProcess(nullptr, 0, outputs, 2, kFrames, nullptr, nullptr))
                skipped.fetch_add(1);
            std::this_thread::sleep_for(100us);
        }
    });
    while (!started.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(5ms);

    constexpr int kRounds = 50;
    for (int i = 1; i <= kRounds; ++i) {
        core.setPreset(stateWith(i * 0.01));
        const PRT::PresetPtr saved = core.getPreset();
        ASSERT_FALSE(saved->isDummyPreset());
        EXPECT_DOUBLE_EQ(saved->getDouble("param0"), i * 0.01);
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(applied.load(), kRounds);
    EXPECT_EQ(appliedOnAudioThread.load(), kRounds);
    EXPECT_EQ(skipped.load(), 0);
}

// Interfaces made on two threads at once while blocks run, more than the dispatch list has room for at the start:
// room is made for each where the patcher is held, in storage its own thread allocated, and every one joins.
TEST(EngineGuard, InterfacesMadeOnSeveralThreadsWhileBlocksRunAllJoin)
{
    constexpr std::size_t kPerThread = 2 * PRT::EngineCore::kReservedInterfaces;
    PRT::CoreObject core(nullptr, quietPatcher);
    core.prepareToProcess(48000.0, kFrames);
    const std::size_t before = core.getEngine().getDispatchList().size();
    AudioThread audio(core);

    std::array<std::vector<PRT::ParameterEventInterfaceUniquePtr>, 2> made;
    std::array<std::thread, 2> clients;
    for (std::size_t c = 0; c < clients.size(); ++c)
        clients[c] = std::thread([&core, &mine = made[c]] {
            for (std::size_t i = 0; i < kPerThread; ++i)
                mine.push_back(core.createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, nullptr));
        });
    for (auto& client : clients)
        client.join();
    audio.stop();
    std::vector<double> left(kFrames), right(kFrames);
    double* outputs[] = { left.data(), right.data() };
    core.process(nullptr, 0, outputs, 2, kFrames); // the requests queued after the audio thread's last block

    EXPECT_EQ(core.getEngine().getDispatchList().size(), before + 2 * kPerThread);
    EXPECT_EQ(core.getEngine().getFaultCount(), 0u);
}

TEST(EngineGuard, SaveAndRestoreCompleteWhenTheHostStopsCallingProcess)
{
    PRT::Engine::Timing timing;
    timing.blocksRunningWindow = 20ms;
    PRT::CoreObject core(nullptr, quietPatcher, timing);
    core.prepareToProcess(48000.0, kFrames);
    {
        AudioThread audio(core);
        std::this_thread::sleep_for(5ms);
    } // transport stopped: no more blocks, but the last one was just now
    core.setPreset(stateWith(0.625));
    const PRT::PresetPtr saved = core.getPreset();
    ASSERT_FALSE(saved->isDummyPreset());
    EXPECT_EQ(saved->getDouble("param0"), 0.625);
}

TEST(EngineGuard, FailingSaveHandedToTheAudioThreadThrowsAtTheCallerAndBlocksGoOn)
{
    std::atomic<bool> failSaves { true };
    PRT::CoreObject core(nullptr, [&] {
        auto patcher = std::make_unique<FakePatcher>(2);
        patcher->recording = false;
        patcher->onCall = [&](FakePatcher&, const PatcherCall& call) {
            if (call.kind == Kind::GetPreset && failSaves.load())
                throw std::runtime_error("state writer failed");
        };
        return PRT::UniquePatcherPtr(patcher.release());
    });
    core.prepareToProcess(48000.0, kFrames);
    AudioThread audio(core);
    EXPECT_THROW(core.getPreset(), std::runtime_error);
    const long blocksBefore = audio.blocks.load();
    failSaves.store(false);
    EXPECT_FALSE(core.getPreset()->isDummyPreset());
    while (audio.blocks.load() < blocksBefore + 4)
        std::this_thread::yield();
}

// A patcher whose block can be held open by the test, and that notes its destruction.
class HeldPatcher : public FakePatcher {
public:
    HeldPatcher(std::atomic<bool>& hold_, std::atomic<bool>& inBlock_, std::atomic<int>& destroyed_)
        : FakePatcher(1), hold(hold_), inBlock(inBlock_), destroyed(destroyed_)
    {
        recording = false;
    }
    ~HeldPatcher() override { destroyed.fetch_add(1); }
    void process(const double* const* in, std::size_t numIn, double* const* out, std::size_t numOut,
                 PRT::SampleIndex frames) override
    {
        FakePatcher::process(in, numIn, out, numOut, frames);
        inBlock.store(true);
        while (hold.load())
            std::this_thread::yield();
        inBlock.store(false);
    }

    std::atomic<bool>& hold;
    std::atomic<bool>& inBlock;
    std::atomic<int>& destroyed;
};

struct SwapCase {
    const char* name;
    bool releaseBlock; // the block ends during the wait
    bool swapped;
};

class EngineSwapWait : public ::testing::TestWithParam<SwapCase> {};

TEST_P(EngineSwapWait, SwapWaitsForTheRunningBlockOrGivesUp)
{
    const SwapCase& c = GetParam();
    PRT::Engine::Timing timing;
    timing.swapTimeout = 100ms;
    PRT::Engine engine(timing);
    std::atomic<bool> hold { true }, inBlock { false };
    std::atomic<int> destroyed { 0 };
    auto* old = new HeldPatcher(hold, inBlock, destroyed);
    engine.setPatcher(PRT::UniquePatcherPtr(old));
    engine.prepareToProcess(48000.0, kFrames, false);

    std::thread audio([&] {
        std::vector<double> left(kFrames), right(kFrames);
        double* outputs[] = { left.data(), right.data() };
        engine.process(nullptr, 0, outputs, 2, kFrames, nullptr, nullptr);
    });
    while (!inBlock.load())
        std::this_thread::yield();

    std::atomic<bool> swapDone { false };
    bool result = false;
    std::atomic<bool> offeredGone { false };
    std::thread swapper([&] {
        std::atomic<bool> never { false }, idle { false };
        std::atomic<int> offeredDestroyed { 0 };
        auto* offered = new HeldPatcher(never, idle, offeredDestroyed);
        result = engine.setPatcher(PRT::UniquePatcherPtr(offered));
        offeredGone.store(offeredDestroyed.load() == 1);
        swapDone.store(true);
    });
    while (!engine.isSwapPending())
        std::this_thread::yield();

    // A block arriving while the swap is pending is skipped and leaves its outputs alone.
    std::vector<double> untouched(kFrames, 9.0);
    double* second[] = { untouched.data() };
    EXPECT_FALSE(engine.tryProcess(nullptr, 0, second, 1, kFrames, nullptr, nullptr));
    EXPECT_EQ(untouched[0], 9.0);
    EXPECT_FALSE(engine.prepareToProcess(44100.0, kFrames, false));
    EXPECT_FALSE(swapDone.load());

    if (c.releaseBlock)
        hold.store(false);
    swapper.join();
    hold.store(false);
    audio.join();

    EXPECT_EQ(result, c.swapped);
    EXPECT_FALSE(engine.isSwapPending());
    EXPECT_EQ(&engine.getPatcher() == old, !c.swapped);
    EXPECT_EQ(destroyed.load(), c.swapped ? 1 : 0);
    EXPECT_EQ(offeredGone.load(), !c.swapped);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineSwapWait,
                         ::testing::Values(SwapCase { "BlockEnds", true, true }, SwapCase { "TimesOut", false, false }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
