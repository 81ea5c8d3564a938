// Questions to the patcher (names, infos, conversions, constraints) against a patcher swap, under real threads:
// a question asked while the swap replaces the patcher answers its fallback at once; a swap waits for a question
// that is still running, or gives up after its time-out; many askers against an audio thread and repeated swaps
// (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CoreObject.h"
#include "tests/support/FakePatcher.h"

namespace {

using velmora::test::FakePatcher;
using namespace std::chrono_literals;

constexpr PRT::ParameterIndex kParameters = 4;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kFrames = 64;

// Holds the thread that enters `initialize` or `getParameterName` until the test opens the gate.
struct Gate {
    std::atomic<bool> closed { true };
    std::atomic<bool> entered { false };
    void pass()
    {
        entered.store(true);
        while (closed.load())
            std::this_thread::yield();
    }
    void waitUntilEntered() const
    {
        while (!entered.load())
            std::this_thread::yield();
    }
};

// Names live in static storage, so a name stays readable after its patcher is gone.
constexpr std::array<const char*, 2> kNameSets[] = { { "low", "high" }, { "drive", "blend" } };

class GatedPatcher : public FakePatcher {
public:
    GatedPatcher(int nameSet_, Gate* initializeGate_ = nullptr, Gate* nameGate_ = nullptr)
        : FakePatcher(static_cast<std::size_t>(kParameters)), nameSet(nameSet_), initializeGate(initializeGate_),
          nameGate(nameGate_)
    {
        recording = false;
        inputChannels = kChannels;
        sampleRate = 48000.0;
    }
    void initialize() override
    {
        if (initializeGate)
            initializeGate->pass();
        FakePatcher::initialize();
    }
    const char* getParameterName(PRT::ParameterIndex index) override
    {
        if (nameGate)
            nameGate->pass();
        return kNameSets[nameSet][static_cast<std::size_t>(index) % 2];
    }

    const int nameSet;
    Gate* initializeGate;
    Gate* nameGate;
};

PRT::UniquePatcherPtr gated(int nameSet, Gate* initializeGate = nullptr, Gate* nameGate = nullptr)
{
    return PRT::UniquePatcherPtr(new GatedPatcher(nameSet, initializeGate, nameGate));
}

bool isKnownName(const char* name)
{
    for (const auto& set : kNameSets)
        for (const char* known : set)
            if (std::strcmp(name, known) == 0)
                return true;
    return false;
}

TEST(PatcherQuery, QuestionsDuringAReplacementAnswerTheirFallbacksWithoutWaiting)
{
    PRT::CoreObject core(nullptr, [] { return gated(0); });
    core.prepareToProcess(48000.0, kFrames);
    core.setParameterValue(0, 0.25, 0.0);

    Gate initializeGate;
    std::atomic<bool> swapped { false };
    std::thread swap([&] { swapped.store(core.setPatcher(gated(1, &initializeGate))); });
    initializeGate.waitUntilEntered(); // the swap is now inside the replacement, held there by the gate
    ASSERT_TRUE(core.getEngine().isReplacingPatcher());

    // Every answer below comes while the gate is still closed: none of them waited for the swap.
    EXPECT_STREQ(core.getParameterName(0), "");
    EXPECT_STREQ(core.getParameterId(0), "");
    EXPECT_EQ(core.getNumParameters(), kParameters); // the count of the last cache refresh
    PRT::ParameterInfo info;
    info.minimum = -7.0;
    info.visible = false;
    core.getParameterInfo(0, &info);
    EXPECT_EQ(info.minimum, -7.0);
    EXPECT_FALSE(info.visible);
    struct Conversion {
        double in, toNormalized;
    };
    for (const Conversion c : { Conversion { 2.5, 1.0 }, Conversion { -1.0, 0.0 }, Conversion { 0.4, 0.4 },
                                Conversion { std::nan(""), 0.0 } })
        EXPECT_EQ(core.convertToNormalizedParameterValue(0, c.in), c.toNormalized) << c.in;
    EXPECT_EQ(core.convertFromNormalizedParameterValue(0, 0.3), 0.3);
    EXPECT_EQ(core.constrainParameterValue(0, 5.0e9), 5.0e9); // the patcher would have clamped it to 1e9
    EXPECT_EQ(core.getParameterNormalized(0), 0.25);
    core.setParameterValueNormalized(0, 0.75, 0.0); // dropped: it has no meaning without the patcher
    EXPECT_EQ(core.getParameterValue(0), 0.25);
    EXPECT_EQ(core.getNumInputChannels(), 0u);
    EXPECT_EQ(core.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(core.getSampleRate(), 0.0);
    EXPECT_FALSE(swapped.load());

    initializeGate.closed.store(false);
    swap.join();
    EXPECT_TRUE(swapped.load());
    EXPECT_FALSE(core.getEngine().isReplacingPatcher());
    EXPECT_STREQ(core.getParameterName(1), "blend");
    EXPECT_EQ(core.constrainParameterValue(0, 5.0e9), 1.0e9);
    EXPECT_EQ(core.getNumInputChannels(), kChannels);
}

struct InFlightCase {
    const char* name;
    std::chrono::milliseconds swapTimeout;
    bool questionEndsFirst; // else the question is still running when the time-out passes
};

class PatcherQueryInFlight : public ::testing::TestWithParam<InFlightCase> {};

TEST_P(PatcherQueryInFlight, SwapWaitsForARunningQuestionOrGivesUp)
{
    const InFlightCase& c = GetParam();
    PRT::Engine::Timing timing;
    timing.swapTimeout = c.swapTimeout;
    Gate nameGate;
    PRT::CoreObject core(nullptr, {}, timing);
    ASSERT_TRUE(core.setPatcher(gated(0, nullptr, &nameGate)));

    std::string asked;
    std::thread question([&] { asked = core.getParameterName(1); });
    nameGate.waitUntilEntered();

    std::atomic<int> swapResult { -1 };
    std::thread swap([&] { swapResult.store(core.setPatcher(gated(1)) ? 1 : 0); });
    while (!core.getEngine().isReplacingPatcher() && swapResult.load() < 0)
        std::this_thread::yield();
    if (c.questionEndsFirst) {
        EXPECT_EQ(swapResult.load(), -1); // still waiting for the question
        nameGate.closed.store(false);
        question.join();
        swap.join();
        EXPECT_EQ(swapResult.load(), 1);
        EXPECT_STREQ(core.getParameterName(1), "blend");
    } else {
        swap.join();
        EXPECT_EQ(swapResult.load(), 0);
        EXPECT_FALSE(core.getEngine().isReplacingPatcher());
        EXPECT_FALSE(core.getEngine().isSwapPending());
        nameGate.closed.store(false);
        question.join();
        nameGate.entered.store(false);
        EXPECT_STREQ(core.getParameterName(1), "high"); // the old patcher kept running
    }
    EXPECT_STREQ(asked.c_str(), "high");
}

INSTANTIATE_TEST_SUITE_P(Cases, PatcherQueryInFlight,
                         ::testing::Values(InFlightCase { "QuestionEndsFirst", std::chrono::hours(1), true },
                                           InFlightCase { "SwapTimesOut", std::chrono::milliseconds(30), false }),
                         [](const auto& info) { return info.param.name; });

TEST(PatcherQueryStress, AskersOnEveryThreadAgainstRepeatedSwapsAndRunningBlocks)
{
    constexpr int kSwaps = 500;
    constexpr int kAskers = 3;
    PRT::CoreObject core(nullptr, [] { return gated(0); });
    core.prepareToProcess(48000.0, kFrames);

    std::atomic<bool> stop { false };
    std::atomic<long> unknownNames { 0 };
    std::atomic<long> outOfRange { 0 };
    std::atomic<long> answers { 0 };

    // The host's automation on the audio thread, between blocks, as JUCE's VST3 wrapper does it.
    std::thread audio([&] {
        std::vector<std::vector<float>> buffers(kChannels, std::vector<float>(kFrames, 0.1f));
        float* channels[kChannels] = { buffers[0].data(), buffers[1].data() };
        for (long block = 0; !stop.load(); ++block) {
            const auto index = static_cast<PRT::ParameterIndex>(block % kParameters);
            core.setParameterValueNormalized(index, static_cast<double>(block % 100) / 100.0, 0.0);
            const double normalized = core.getParameterNormalized(index);
            if (!(normalized >= 0.0 && normalized <= 1.0))
                outOfRange.fetch_add(1);
            core.process(channels, kChannels, channels, kChannels, kFrames);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> askers;
    for (int a = 0; a < kAskers; ++a)
        askers.emplace_back([&, a] {
            for (long i = 0; !stop.load(); ++i) {
                const auto index = static_cast<PRT::ParameterIndex>((i + a) % kParameters);
                const char* name = core.getParameterName(index);
                if (name[0] != '\0' && !isKnownName(name))
                    unknownNames.fetch_add(1);
                PRT::ParameterInfo info;
                core.getParameterInfo(index, &info);
                const double normalized = core.convertToNormalizedParameterValue(index, 0.5);
                if (!(normalized >= 0.0 && normalized <= 1.0))
                    outOfRange.fetch_add(1);
                core.convertFromNormalizedParameterValue(index, 0.5);
                core.constrainParameterValue(index, 0.5);
                if (core.getNumParameters() != kParameters)
                    outOfRange.fetch_add(1);
                answers.fetch_add(1);
            }
        });

    int swapped = 0;
    for (int s = 0; s < kSwaps; ++s)
        swapped += core.setPatcher(gated(s % 2)) ? 1 : 0;
    while (answers.load() < 1000)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    for (auto& asker : askers)
        asker.join();

    EXPECT_EQ(swapped, kSwaps);
    EXPECT_EQ(unknownNames.load(), 0);
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_FALSE(core.getEngine().isReplacingPatcher());
}

} // namespace
