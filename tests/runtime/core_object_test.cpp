// The core object: construction through a patcher factory, forwards to the engine and its own interface, float
// processing with its conversion buffers, presets applied at once or at the next block.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/CoreObject.h"
#include "tests/support/FakePatcher.h"
#include "tests/support/RecordingEventHandler.h"

namespace {

using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingEventHandler;
using Kind = PatcherCall::Kind;

PRT::Engine::Timing shortTiming()
{
    PRT::Engine::Timing timing;
    timing.blocksRunningWindow = std::chrono::milliseconds(5);
    return timing;
}

struct CoreObjectTest : ::testing::Test {
    CoreObjectTest()
        : core(
            &handler,
            [this] {
                auto owned = std::make_unique<FakePatcher>(9);
                owned->inputChannels = 2;
                owned->outputChannels = 2;
                patcher = owned.get();
                return PRT::UniquePatcherPtr(owned.release());
            },
            shortTiming())
    {
    }

    // Runs one float block of `frames` over separate input and output arrays; returns the outputs.
    std::vector<std::vector<float>> runFloat(std::size_t frames, float input = 0.25f)
    {
        std::vector<std::vector<float>> in(2, std::vector<float>(frames, input));
        std::vector<std::vector<float>> out(2, std::vector<float>(frames, -7.0f));
        const float* ins[] = { in[0].data(), in[1].data() };
        float* outs[] = { out[0].data(), out[1].data() };
        core.process(ins, 2, outs, 2, frames);
        return out;
    }

    RecordingEventHandler handler;
    FakePatcher* patcher = nullptr;
    PRT::CoreObject core;
};

TEST_F(CoreObjectTest, ConstructionInstallsTheFactorysPatcherAndBindsTheHandler)
{
    ASSERT_NE(patcher, nullptr);
    EXPECT_EQ(&core.getEngine().getPatcher(), patcher);
    EXPECT_EQ(core.getNumParameters(), 9);
    EXPECT_EQ(handler.eventInterface, &core.getParameterInterface());
    EXPECT_EQ(core.getNumInputChannels(), 2u);
    EXPECT_EQ(core.getNumOutputChannels(), 2u);
    EXPECT_STREQ(core.getParameterId(3), "param3");
}

TEST(CoreObjectFactory, NoFactoryInstallsTheNullPatcher)
{
    PRT::CoreObject core;
    EXPECT_EQ(core.getNumParameters(), 0);
    EXPECT_FALSE(core.setPatcherFromFactory());
}

TEST_F(CoreObjectTest, PrepareReachesThePatcherWithoutForce)
{
    EXPECT_TRUE(core.prepareToProcess(48000.0, 512));
    const auto prepares = patcher->callsOf(Kind::Prepare);
    ASSERT_EQ(prepares.size(), 1u);
    EXPECT_EQ(prepares[0].value, 48000.0);
    EXPECT_EQ(prepares[0].frames, 512u);
    EXPECT_EQ(core.getSampleRate(), 48000.0);
}

TEST_F(CoreObjectTest, FloatBlocksOfEachShapeConvertEverySample)
{
    core.prepareToProcess(48000.0, 512);
    runFloat(512);
    const auto out = runFloat(512);
    EXPECT_EQ(out[1][511], 0.5f); // what the patcher wrote
    // A new shape converts the full new length (reuse itself is counted in the allocation test).
    const auto shorter = runFloat(256);
    EXPECT_EQ(shorter[0].size(), 256u);
    EXPECT_EQ(shorter[0][255], 0.5f);
}

TEST_F(CoreObjectTest, InPlaceFloatBlockEqualsSeparateArrays)
{
    core.prepareToProcess(48000.0, 64);
    patcher->inputChannels = 2;
    const auto separate = runFloat(64);
    std::vector<std::vector<float>> buffer(2, std::vector<float>(64, 0.25f));
    float* channels[] = { buffer[0].data(), buffer[1].data() };
    core.process(channels, 2, channels, 2, 64);
    EXPECT_EQ(buffer, separate);
}

TEST_F(CoreObjectTest, SkippedBlockIsSilentOnTheFloatPath)
{
    core.prepareToProcess(48000.0, 64);
    runFloat(64);
    // Another thread holds the patcher while no blocks are running (a state restore): the block is skipped and
    // must not hand out the previous block's samples.
    std::vector<std::vector<float>> out;
    patcher->onCall = [&](FakePatcher&, const PatcherCall& call) {
        if (call.kind == Kind::SetPreset)
            out = runFloat(64);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // blocks count as stopped now
    auto state = std::make_unique<PRT::PatcherState>();
    state->setDouble("param0", 0.5);
    core.setPreset(std::move(state));
    patcher->onCall = nullptr;
    ASSERT_EQ(out.size(), 2u);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
}

TEST_F(CoreObjectTest, SetPresetAppliesAtOnceSchedulePresetAtTheNextBlock)
{
    core.prepareToProcess(48000.0, 64);
    runFloat(64);
    auto now = std::make_unique<PRT::PatcherState>();
    now->setDouble("param1", 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    core.setPreset(std::move(now));
    EXPECT_EQ(patcher->parameters[1], 0.5);

    auto later = std::make_unique<PRT::PatcherState>();
    later->setDouble("param1", 0.75);
    core.schedulePreset(std::move(later));
    EXPECT_EQ(patcher->parameters[1], 0.5);
    runFloat(64);
    EXPECT_EQ(patcher->parameters[1], 0.75);

    const PRT::PresetPtr saved = core.getPreset();
    EXPECT_FALSE(saved->isDummyPreset());
    EXPECT_EQ(saved->getDouble("param1"), 0.75);
}

TEST_F(CoreObjectTest, ParameterValuesComeFromTheOwnInterface)
{
    core.setParameterValue(4, 0.3, 0.0);
    EXPECT_EQ(core.getParameterValue(4), 0.3);
    EXPECT_EQ(core.getParameterNormalized(4), 0.3);
    core.prepareToProcess(48000.0, 64);
    runFloat(64);
    EXPECT_EQ(patcher->parameters[4], 0.3);
}

} // namespace
