/*
 * Checks the defaults that NullPatcher and the PatcherInterfaceImpl base supply. NullPatcher
 * records only the sample rate and block size passed to prepareToProcess, writes zeros to exactly
 * the requested frames of each output, and reports no inputs and two outputs. It answers every
 * parameter, tag and preset query with an empty or zero value for any index. CountingPatcher
 * implements only the operations it must, so the later tests can watch how the base builds
 * normalised access, swap-state initialisation and release through UniquePatcherPtr on top of
 * those overrides.
 */
#include "runtime/NullPatcher.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "runtime/PatcherState.h"

namespace PRT {
namespace {

TEST(NullPatcher, StoresWhatItWasPreparedWith)
{
    NullPatcher patcher;
    EXPECT_EQ(patcher.getSampleRate(), 0.0);
    EXPECT_EQ(patcher.getMaxBlockSize(), 0u);
    // The third argument has no effect the test can see; only the rate and block size are read
    // back.
    patcher.prepareToProcess(48000.0, 512, false);
    EXPECT_EQ(patcher.getSampleRate(), 48000.0);
    EXPECT_EQ(patcher.getMaxBlockSize(), 512u);
}

TEST(NullPatcher, OutputsSilenceAndLeavesItsInputAlone)
{
    NullPatcher patcher;
    constexpr SampleIndex frames = 64;
    std::array<std::vector<double>, 2> in { std::vector<double>(frames, 0.5), std::vector<double>(frames, -0.5) };
    // Each output is one sample longer than the block and prefilled with 7.0, so a write at index
    // frames would show up as a changed sentinel.
    std::array<std::vector<double>, 2> out { std::vector<double>(frames + 1, 7.0), std::vector<double>(frames + 1, 7.0) };
    const double* inputs[] = { in[0].data(), in[1].data() };
    double* outputs[] = { out[0].data(), out[1].data() };

    // Two inputs are passed although getNumInputChannels reports zero; the test expects process to
    // accept them without touching their samples.
    patcher.process(inputs, 2, outputs, 2, frames);

    for (const auto& channel : out) {
        for (SampleIndex i = 0; i < frames; ++i)
            ASSERT_EQ(channel[i], 0.0) << i;
        EXPECT_EQ(channel[frames], 7.0) << "wrote past the block";
    }
    // The inputs are compared whole, so a write into any input sample would fail here.
    EXPECT_EQ(in[0], std::vector<double>(frames, 0.5));
    EXPECT_EQ(in[1], std::vector<double>(frames, -0.5));
}

TEST(NullPatcher, HasNoInputsButTwoOutputs)
{
    NullPatcher patcher;
    EXPECT_EQ(patcher.getNumInputChannels(), 0u);
    EXPECT_EQ(patcher.getNumOutputChannels(), 2u);
    EXPECT_EQ(patcher.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(patcher.getNumMidiOutputPorts(), 0u);
    EXPECT_FALSE(patcher.requiresFixedBlockSize());
    // Index 0 is already out of range because there are no data refs; the lookup answers nullptr
    // instead of failing.
    EXPECT_EQ(patcher.getExternalDataRef(0), nullptr);
    EXPECT_EQ(patcher.getNumExternalDataRefs(), 0u);
}

TEST(NullPatcher, AnswersEveryParameterAndTagQuestionWithoutFailing)
{
    NullPatcher patcher;
    EXPECT_EQ(patcher.getNumParameters(), 0);
    // Below zero, zero and far past the end are all invalid for a patcher with no parameters; each
    // must still give empty strings and zeros, never nullptr.
    for (ParameterIndex index : { ParameterIndex { -1 }, ParameterIndex { 0 }, ParameterIndex { 1000 } }) {
        ASSERT_NE(patcher.getParameterName(index), nullptr);
        EXPECT_STREQ(patcher.getParameterName(index), "");
        EXPECT_STREQ(patcher.getParameterId(index), "");
        EXPECT_EQ(patcher.getParameterValue(index), 0.0);
        EXPECT_EQ(patcher.getParameterNormalized(index), 0.0);
        // The value passes through unchanged: 0.3 stays 0.3, with no clamping for an unknown
        // index.
        EXPECT_EQ(patcher.constrainParameterValue(index, 0.3), 0.3);
        // Setting an unknown parameter is only checked not to fail; nothing can be read back from
        // it.
        patcher.setParameterValueNormalized(index, 0.4, 0.0);

        // The expectations below hold whether getParameterInfo fills info or leaves
        // ParameterInfo's own defaults in place.
        ParameterInfo info;
        patcher.getParameterInfo(index, &info);
        EXPECT_FALSE(info.visible);
        EXPECT_EQ(info.ioType, IOTypeUndefined);
        EXPECT_EQ(info.maximum, 1.0);
        EXPECT_EQ(info.signalIndex, -1);
        EXPECT_EQ(info.enumValues, nullptr);
    }
    // An unknown tag yields an empty name rather than nullptr.
    EXPECT_STREQ(patcher.getNameForTag(hashString("startupbang")), "");
}

TEST(NullPatcher, KeepsTheSharedDefaultsOfAPatcher)
{
    NullPatcher patcher;
    EXPECT_STREQ(patcher.getStaticInfoRecord().text, "");
    // A patcher without its own record reports text "" and number 2.
    EXPECT_EQ(patcher.getStaticInfoRecord().number, 2);
    EXPECT_EQ(patcher.getParentPatcher(), nullptr);
    // The returned interface is called, so it must be a usable object; its probe answers nullptr
    // for a null argument.
    EXPECT_EQ(patcher.getProbingInterface()->probe(nullptr), nullptr);
    EXPECT_EQ(patcher.getEngine(), nullptr);
    EXPECT_EQ(patcher.parent, nullptr);

    PatcherState preset;
    // getPreset writes nothing, so the state stays empty.
    patcher.getPreset(preset);
    EXPECT_TRUE(preset.isEmpty());
}

TEST(NullPatcher, ItsPartsAreFoundFromThePatcherInterface)
{
    NullPatcher patcher;
    PatcherInterface* asPatcher = &patcher;
    // Each free function that takes a PatcherInterface pointer must reach the same object as the
    // matching member getter of the concrete class.
    EXPECT_EQ(patcherEventTargetOf(asPatcher), patcher.getPatcherEventTarget());
    EXPECT_EQ(engineLinkOf(asPatcher), patcher.getEngineLink());
    EXPECT_EQ(probingInterfaceOf(asPatcher), patcher.getProbingInterface());
}

// A patcher that answers only what it must, to show the defaults its bases supply.
class CountingPatcher final : public PatcherInterfaceImpl {
public:
    // destroyed, when given, is incremented by the destructor, so a test can count destructions
    // after the object is gone; a null pointer turns counting off.
    explicit CountingPatcher(int* destroyed = nullptr) : _destroyed(destroyed) {}
    ~CountingPatcher() override
    {
        if (_destroyed != nullptr)
            ++*_destroyed;
    }

    ParameterIndex getNumParameters() override { return 1; }
    const char* getParameterName(ParameterIndex) override { return "p"; }
    const char* getParameterId(ParameterIndex) override { return "p"; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) override {}
    ParameterValue getParameterValue(ParameterIndex) override { return value; }
    void setParameterValue(ParameterIndex index, ParameterValue v, MillisecondTime time) override
    {
        // Records index, value and time of the latest call, so a test can see what the base's
        // normalised setter forwarded.
        lastSet = { index, v, time };
        value = v;
    }
    // Normalised is real / 10 here.
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) override { return v / 10.0; }
    // The inverse of the method above: 0.25 normalised becomes 2.5.
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) override { return v * 10.0; }

    void initialize() override { ++initializeCalls; }
    size_t getNumMidiInputPorts() override { return 0; }
    size_t getNumMidiOutputPorts() override { return 0; }
    size_t getNumInputChannels() override { return 0; }
    size_t getNumOutputChannels() override { return 0; }
    void prepareToProcess(double, SampleIndex, bool) override {}
    void process(const double* const*, size_t, double* const*, size_t, SampleIndex) override {}

    void getPreset(PatcherStateInterface&) override {}
    void setPreset(MillisecondTime, PatcherStateInterface&) override {}
    size_t getNumExternalDataRefs() override { return 0; }
    PatcherDataRef* getExternalDataRef(size_t) override { return nullptr; }
    size_t getNumSignalInParameters() override { return 0; }
    size_t getNumSignalOutParameters() override { return 0; }
    const char* getNameForTag(MessageTag) override { return nullptr; }
    int getPatcherSerial() override { return 0; }
    SampleIndex getMaxBlockSize() override { return 0; }
    double getSampleRate() override { return 0; }
    bool requiresFixedBlockSize() override { return false; }
    MillisecondTime getPatcherTime() override { return 0; }
    void reportParameterValue(ParameterIndex, bool) override {}

    void processMidiEvent(MillisecondTime, int32_t, const uint8_t*, size_t) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, double) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processOutletAtEventTime(EngineLink*, int64_t, double, MillisecondTime) override {}
    void processOutletEvent(EngineLink*, int64_t, double) override {}
    void processDataRefEvent(int64_t, MillisecondTime) override {}
    void processNumberMessage(MessageTag, MessageTag, MillisecondTime, double) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const listbase<double, 0>&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processTempoEvent(MillisecondTime, double) override {}
    void processTransportEvent(MillisecondTime, int32_t) override {}
    void processBeatTimeEvent(MillisecondTime, double) override {}
    void processTimeSignatureEvent(MillisecondTime, int64_t, int64_t) override {}
    void processBBUEvent(MillisecondTime, double, double, double) override {}
    void processParameterResendEvent(ParameterIndex, MillisecondTime) override {}

    // index starts at -1 so a test can tell whether setParameterValue was ever called.
    struct Set {
        ParameterIndex index = -1;
        ParameterValue value = 0;
        MillisecondTime time = 0;
    } lastSet;
    // The starting value 4.0 normalises to 0.4.
    ParameterValue value = 4.0;
    int initializeCalls = 0;

private:
    int* _destroyed;
};

TEST(PatcherInterfaceDefaults, NormalisedAccessGoesThroughTheImplementationsOwnOperations)
{
    CountingPatcher patcher;
    // The base derives this as convertToNormalizedParameterValue of getParameterValue: 4.0 / 10 =
    // 0.4.
    EXPECT_DOUBLE_EQ(patcher.getParameterNormalized(0), 0.4);
    // The base converts 0.25 to 2.5 and forwards it to setParameterValue with the same index and
    // time.
    patcher.setParameterValueNormalized(0, 0.25, 12.0);
    EXPECT_EQ(patcher.lastSet.index, 0);
    EXPECT_DOUBLE_EQ(patcher.lastSet.value, 2.5);
    EXPECT_EQ(patcher.lastSet.time, 12.0);
    // The base leaves 99.0 unchanged, although it would normalise to 9.9, outside 0 to 1.
    EXPECT_EQ(patcher.constrainParameterValue(0, 99.0), 99.0);
}

TEST(PatcherInterfaceDefaults, InitialiseWithSwapStateInitialisesOnce)
{
    CountingPatcher patcher;
    PatcherState state;
    state.setDouble("kept", 1.0);
    // The base calls initialize exactly once here.
    patcher.initializeWithSwapState(state);
    EXPECT_EQ(patcher.initializeCalls, 1);
    PatcherState exported;
    // exportSwapState writes nothing, so the value set before initialising does not come back.
    patcher.exportSwapState(exported);
    EXPECT_TRUE(exported.isEmpty());
}

TEST(PatcherInterfaceDefaults, OwnershipEndsThroughDestroy)
{
    int destroyed = 0;
    {
        // Leaving the block must run the owned patcher's destructor exactly once; the empty
        // pointer beside it adds no count.
        UniquePatcherPtr owned(new CountingPatcher(&destroyed));
        UniquePatcherPtr none;
    }
    EXPECT_EQ(destroyed, 1);
    UniquePatcherPtr nullPatcher(new NullPatcher());
    // reset releases a NullPatcher as well and leaves the pointer null.
    nullPatcher.reset();
    EXPECT_EQ(nullPatcher, nullptr);
}

} // namespace
} // namespace PRT
