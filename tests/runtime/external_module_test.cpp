/*
 * Tests the external module registry and its loaders. The registry holds one loader factory.
 * Loaders of one name share a single ExternalModule kept in a global map, where the first path
 * wins and the module outlives its loaders. A module without code answers every entry with a
 * default, and a lookup function is asked for each key in externalFunctionKeys order. ExternalHost
 * functions forward to the loader's engine with the loader as target and sender, do nothing
 * without an engine, report interface version 1.0 and log through the runtime logger.
 */
#include "runtime/ExternalModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/EngineInterface.h"

namespace PRT {
namespace {

using ::testing::_;
using ::testing::Return;

// The factory takes the same three arguments as the ExternalLoader constructor and returns a new
// loader, which the caller owns.
TEST(ExternalLoaderFactories, HoldExactlyTheLoaderFactory)
{
    auto& factories = externalLoaderFactories();
    ASSERT_EQ(factories.size(), 1u);
    EXPECT_STREQ(factories[0].name, "ExternalLoaderFactory");
    ASSERT_NE(factories[0].factory, nullptr);

    std::unique_ptr<ExternalLoader> loader(factories[0].factory(nullptr, "factoryMade", "/nowhere"));
    ASSERT_NE(loader, nullptr);
    EXPECT_STREQ(loader->getModule()->getName().c_str(), "factoryMade");
}

// The module is created once per name, so the second loader's path is ignored and the map holds
// exactly one entry for "shared".
TEST(ExternalModules, LoadersOfOneNameShareOneModuleAndTheFirstPath)
{
    ExternalLoader first(nullptr, "shared", "/first");
    ExternalLoader second(nullptr, "shared", "/second");
    EXPECT_EQ(first.getModule(), second.getModule());
    EXPECT_STREQ(second.getModule()->getPath().c_str(), "/first");

    auto& modules = externalModules();
    ASSERT_EQ(modules.count(String("shared")), 1u);
    EXPECT_EQ(modules.find(String("shared"))->second, first.getModule());
}

// The global map keeps its own shared_ptr, so the module lives on after the loader goes. Entries
// stay for the whole test run, so each test uses its own module name.
TEST(ExternalModules, AModuleOutlivesItsLoaders)
{
    std::weak_ptr<ExternalModule> module;
    {
        ExternalLoader loader(nullptr, "outlives", "/p");
        module = loader.getModule();
    }
    EXPECT_FALSE(module.expired());
}

// With no lookup, counts read 0, names and ids read "", values read 0, and constrain returns its
// input unchanged (0.7). getParameterInfo leaves info not visible, and the setter and event calls
// return without effect.
TEST(ExternalModules, NothingIsLoadedSoEveryEntryIsTheDefault)
{
    ExternalLoader loader(nullptr, "defaults", "/p");
    const auto& module = *loader.getModule();
    EXPECT_FALSE(module.isLoaded());
    EXPECT_FALSE(module.hasLookup());
    EXPECT_EQ(loader.getHandle(), nullptr);

    loader.initialize();
    loader.prepareToProcess(44100.0, 128, true);
    EXPECT_EQ(loader.getNumParameters(), 0);
    EXPECT_STREQ(loader.getParameterName(0), "");
    EXPECT_STREQ(loader.getParameterId(3), "");
    EXPECT_EQ(loader.getParameterValue(0), 0.0);
    EXPECT_EQ(loader.convertToNormalizedParameterValue(0, 5.0), 0.0);
    EXPECT_EQ(loader.convertFromNormalizedParameterValue(0, 0.5), 0.0);
    EXPECT_EQ(loader.constrainParameterValue(0, 0.7), 0.7);
    EXPECT_EQ(loader.getParameterNormalized(0), 0.0);
    loader.setParameterValueNormalized(0, 0.5, 0.0);
    EXPECT_EQ(loader.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(loader.getNumMidiOutputPorts(), 0u);
    EXPECT_EQ(loader.getNumInputChannels(), 0u);
    EXPECT_EQ(loader.getNumOutputChannels(), 0u);

    ParameterInfo info;
    loader.getParameterInfo(0, &info);
    EXPECT_FALSE(info.visible);

    const uint8_t noteOn[3] = { 0x90, 60, 100 };
    loader.processMidiEvent(0.0, 0, noteOn, 3);
    loader.processClockEvent(0.0, 1, true, 2.0);
}

// The default process writes zeros to exactly 16 frames of each output. Element 16 keeps 9.0,
// which shows nothing past the sample count is written, and the input stays untouched.
TEST(ExternalModules, ADefaultProcessWritesSilenceAndReadsNoInput)
{
    ExternalLoader loader(nullptr, "silent", "/p");
    std::array<double, 16> in {};
    in.fill(0.25);
    std::array<double, 17> left {};
    std::array<double, 17> right {};
    left.fill(9.0);
    right.fill(9.0);
    const double* inputs[] = { in.data() };
    double* outputs[] = { left.data(), right.data() };

    loader.process(inputs, 1, outputs, 2, 16);

    for (size_t i = 0; i < 16; ++i) {
        ASSERT_EQ(left[i], 0.0);
        ASSERT_EQ(right[i], 0.0);
    }
    EXPECT_EQ(left[16], 9.0);
    EXPECT_EQ(in[0], 0.25);
}

// A stand-in for code a module would load: answers three functions and records what it was handed.
struct FakeExternal {
    // Static members are shared by every test in the binary, so a test compares created with its
    // value from before.
    static inline int created = 0;
    static inline ExternalLoader* initializedWith = nullptr;
    static inline int tag = 0;

    // Writes the address of tag into the handle, which identifies this instance in the other two
    // functions.
    static void create(ExternalHandle* handle)
    {
        ++created;
        *handle = &tag;
    }
    static void initialize(ExternalHandle handle, ExternalLoader* host)
    {
        if (handle == &tag)
            initializedWith = host;
    }
    // Answers 3 only for the handle that create produced and -1 otherwise, so a result of 3 shows
    // the loader passed its own handle.
    static ParameterIndex numParameters(ExternalHandle handle) { return handle == &tag ? 3 : -1; }

    // Three keys resolve to functions cast to the generic ExternalFunction type. Any other key
    // gives null, and that entry keeps its default, as the next test checks.
    static ExternalFunction lookup(const char* key)
    {
        if (std::strcmp(key, "createExternal") == 0)
            return reinterpret_cast<ExternalFunction>(&create);
        if (std::strcmp(key, "initialize") == 0)
            return reinterpret_cast<ExternalFunction>(&initialize);
        if (std::strcmp(key, "getNumParameters") == 0)
            return reinterpret_cast<ExternalFunction>(&numParameters);
        return nullptr;
    }
};

// The module constructor asks the lookup once for each key, in externalFunctionKeys order.
// Resolved entries differ from the defaults, while unresolved ones such as process and
// getParameterName equal them.
TEST(ExternalModules, ALookupResolvesTheEntriesItKnowsAndTheRestStayDefault)
{
    std::vector<std::string> asked;
    ExternalModule module("withCode", "/p", [&](const char* key) {
        asked.emplace_back(key);
        return FakeExternal::lookup(key);
    });
    ASSERT_EQ(asked.size(), kExternalFunctionCount);
    for (size_t i = 0; i < kExternalFunctionCount; ++i)
        EXPECT_EQ(asked[i], externalFunctionKeys[i]);

    const auto& defaults = ExternalModule::defaultFunctions();
    EXPECT_NE(module.functions().createExternal, defaults.createExternal);
    EXPECT_NE(module.functions().getNumParameters, defaults.getNumParameters);
    EXPECT_EQ(module.functions().process, defaults.process);
    EXPECT_EQ(module.functions().getParameterName, defaults.getParameterName);
}

TEST(ExternalModules, ALoaderForwardsToItsModuleWithItsHandle)
{
    // The module is registered under this name ahead of the loader, so the loader reuses it,
    // ignores "/ignored", and calls createExternal once while it is constructed.
    externalModules().emplace(String("registeredWithCode"),
                              std::make_shared<ExternalModule>("registeredWithCode", "/p", FakeExternal::lookup));
    const int createdBefore = FakeExternal::created;

    ExternalLoader loader(nullptr, "registeredWithCode", "/ignored");
    EXPECT_EQ(FakeExternal::created, createdBefore + 1);
    EXPECT_EQ(loader.getHandle(), &FakeExternal::tag);
    EXPECT_EQ(loader.getNumParameters(), 3);
    loader.initialize();
    EXPECT_EQ(FakeExternal::initializedWith, &loader);
    // getParameterName was not resolved, so the default's empty name comes back.
    EXPECT_STREQ(loader.getParameterName(0), "");
}

// A gmock double of EngineInterface. Only the calls given an EXPECT_CALL in a test are checked.
class MockEngine final : public EngineInterface {
public:
    MOCK_METHOD(void, scheduleClockEvent, (EventTarget*, ClockId, MillisecondTime), (override));
    MOCK_METHOD(void, scheduleClockEventWithValue, (EventTarget*, ClockId, MillisecondTime, double), (override));
    MOCK_METHOD(void, flushClockEvents, (EventTarget*, ClockId, bool), (override));
    MOCK_METHOD(void, flushClockEventsWithValue, (EventTarget*, ClockId, double, bool), (override));
    MOCK_METHOD(void, sendMidiEvent, (int32_t, uint8_t, uint8_t, uint8_t, MillisecondTime), (override));
    MOCK_METHOD(void, sendMidiEventList, (int32_t, const list&, MillisecondTime), (override));
    MOCK_METHOD(void, sendOutlet, (EngineLink*, int64_t, double, SampleOffset), (override));
    MOCK_METHOD(void, announceDataRefUpdate, (int64_t), (override));
    MOCK_METHOD(void, sendTempoEvent, (double), (override));
    MOCK_METHOD(void, sendTransportEvent, (int32_t), (override));
    MOCK_METHOD(void, sendBeatTimeEvent, (double), (override));
    MOCK_METHOD(void, sendTimeSignatureEvent, (int64_t, int64_t), (override));
    MOCK_METHOD(void, sendNumberMessage, (MessageTag, MessageTag, double, MillisecondTime), (override));
    MOCK_METHOD(void, sendListMessage, (MessageTag, MessageTag, const list&, MillisecondTime),
                (override));
    MOCK_METHOD(void, sendBangMessage, (MessageTag, MessageTag, MillisecondTime), (override));
    MOCK_METHOD(void, notifyParameterValueChanged, (ParameterIndex, ParameterValue, bool), (override));
    MOCK_METHOD(void, scheduleParameterValue, (ParameterIndex, ParameterValue, MillisecondTime), (override));
    MOCK_METHOD(void, scheduleParameterResend, (ParameterIndex, MillisecondTime), (override));
    MOCK_METHOD(void, retargetDueEvents, (EventTarget*, EventTarget*), (override));
    MOCK_METHOD(void, rescheduleDueEvents, (EventTarget*), (override));
    MOCK_METHOD(MillisecondTime, getCurrentTime, (), (override));
    MOCK_METHOD(void, markPresetChanged, (), (override));
};

// engine is set directly on the loader. Each ExternalHost function takes the loader as its context
// and passes it on as the EventTarget for clock calls and as the EngineLink for outlets.
TEST(ExternalHostFunctions, ReachTheEngineWithTheLoaderAsTargetAndSender)
{
    ExternalLoader loader(nullptr, "hosted", "/p");
    MockEngine engine;
    loader.engine = &engine;
    // Converted ahead of time so the matchers compare the same base-class addresses the loader
    // passes.
    EventTarget* asTarget = &loader;
    EngineLink* asLink = &loader;

    EXPECT_CALL(engine, scheduleClockEvent(asTarget, 7, 12.5));
    EXPECT_CALL(engine, scheduleClockEventWithValue(asTarget, 7, 13.0, 0.5));
    EXPECT_CALL(engine, flushClockEvents(asTarget, 7, true));
    EXPECT_CALL(engine, flushClockEventsWithValue(asTarget, 7, 0.25, false));
    EXPECT_CALL(engine, sendMidiEvent(1, 0x90, 60, 100, 2.0));
    // The list argument matches anything.
    EXPECT_CALL(engine, sendMidiEventList(1, _, 3.0));
    EXPECT_CALL(engine, sendOutlet(asLink, 2, 0.75, 16));
    EXPECT_CALL(engine, getCurrentTime()).WillOnce(Return(42.0));

    ExternalHost::scheduleClockEvent(&loader, 7, 12.5);
    ExternalHost::scheduleClockEventWithValue(&loader, 7, 13.0, 0.5);
    ExternalHost::flushClockEvents(&loader, 7, true);
    ExternalHost::flushClockEventsWithValue(&loader, 7, 0.25, false);
    ExternalHost::sendMidiEvent(&loader, 1, 0x90, 60, 100, 2.0);
    ExternalHost::sendMidiEventList(&loader, 1, listbase<double, 0> {}, 3.0);
    // The link argument is null here, yet the engine is expected to receive the loader as the
    // link.
    ExternalHost::sendOutlet(&loader, nullptr, 2, 0.75, 16);
    EXPECT_EQ(ExternalHost::getCurrentTime(&loader), 42.0);
}

// With no engine set, the scheduling and outlet calls return quietly. getCurrentTime gives 0, even
// for a null loader.
TEST(ExternalHostFunctions, WithoutAnEngineDoNothing)
{
    ExternalLoader loader(nullptr, "unhosted", "/p");
    ExternalHost::scheduleClockEvent(&loader, 1, 0.0);
    ExternalHost::sendOutlet(&loader, nullptr, 0, 1.0, 0);
    EXPECT_EQ(ExternalHost::getCurrentTime(&loader), 0.0);
    EXPECT_EQ(ExternalHost::getCurrentTime(nullptr), 0.0);
}

// Returns 0 and writes both numbers; starting them at -1 shows both were written.
TEST(ExternalHostFunctions, InterfaceVersionIsOneZero)
{
    int major = -1;
    int minor = -1;
    EXPECT_EQ(ExternalHost::getInterfaceVersion(&major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
}

// A global store, because the logger takes a plain function pointer, which cannot capture.
std::vector<std::pair<LogLevel, std::string>> logged;
void recordLog(LogLevel level, const char* message) { logged.emplace_back(level, message); }

TEST(ExternalHostFunctions, LogThroughTheRuntimeLogger)
{
    logged.clear();
    getLogger().setLoggerCallback(recordLog);
    ExternalHost::externalLog(LogLevel::Warning, "from an external");
    // Clears the callback so later tests print to stdout again.
    getLogger().setLoggerCallback(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, LogLevel::Warning);
    EXPECT_EQ(logged[0].second, "from an external");
}

} // namespace
} // namespace PRT
