// Calls that need the patcher, made on the audio thread while its own block holds it (from inside the patcher's
// processing, or from a handler the engine calls during the block), return at once: they run inline, or they are
// refused with a logged error. They never wait for the guard their own thread holds.
//
// A call that waits for its own thread waits forever, so the block runs on a thread of its own and the test gives
// up on it after a bound far beyond any block. Such a thread can be neither joined nor cleaned up after, so the
// process then ends at once with a failure instead of hanging the test run (ctest runs each case in a process of
// its own).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CoreObject.h"
#include "runtime/Logger.h"
#include "tests/support/FakePatcher.h"
#include "tests/support/RecordingEventHandler.h"

namespace {

using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using velmora::test::RecordingEventHandler;
using namespace std::chrono_literals;

constexpr std::size_t kFrames = 480;
constexpr double kInitialValue = 0.375;
constexpr double kRestoredValue = 0.75;
constexpr auto kNoHangBound = 5s; // a block takes microseconds, even on a loaded machine; a waiting call never returns

enum class Call { CreateParameterInterface,
                  GetPreset,
                  SetPreset };
enum class From { PatchersProcess,
                  EventsAvailableHandler };

struct ReentryCase {
    const char* name;
    Call call;
    From from;
};

void PrintTo(const ReentryCase& c, std::ostream* out) { *out << c.name; }

// Errors the runtime logs, from any thread.
class ErrorLog {
public:
    ErrorLog()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        PRT::getLogger().setLoggerCallback(&ErrorLog::record);
    }
    ~ErrorLog() { PRT::getLogger().setLoggerCallback(nullptr); }

    bool any() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return !lines().empty();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }
    static void record(PRT::LogLevel level, const char* message)
    {
        if (level != PRT::LogLevel::Error)
            return;
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(message);
    }
};

// The processor's part: its handler is called on the audio thread when the engine has news.
class NotifiedHandler : public PRT::EventHandler {
public:
    std::function<void()> onEventsAvailable;
    void eventsAvailable() override
    {
        if (onEventsAvailable)
            onEventsAvailable();
    }
};

class AudioThreadCallDuringItsOwnBlock : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(AudioThreadCallDuringItsOwnBlock, ReturnsAtOnceRunningInlineOrRefusing)
{
    const ReentryCase& c = GetParam();
    ErrorLog errors;
    NotifiedHandler handler;
    FakePatcher* patcher = nullptr;
    PRT::CoreObject core(&handler, [&patcher] {
        auto made = std::make_unique<FakePatcher>(2);
        made->parameters[0] = kInitialValue;
        patcher = made.get();
        return PRT::UniquePatcherPtr(made.release());
    });
    ASSERT_NE(patcher, nullptr);
    core.prepareToProcess(48000.0, kFrames);

    // What the call gives back; written on the audio thread, read here after it has been joined.
    RecordingEventHandler editorHandler;
    PRT::ParameterEventInterfaceUniquePtr editorInterface;
    PRT::PresetPtr savedState;
    bool called = false;
    bool armed = true; // the audio thread only
    const auto callOnce = [&] {
        if (!armed)
            return;
        armed = false;
        switch (c.call) {
        case Call::CreateParameterInterface:
            editorInterface = core.createParameterInterface(PRT::ParameterInterfaceType::AsyncSingleProducer,
                                                            &editorHandler);
            break;
        case Call::GetPreset:
            savedState = core.getPreset();
            break;
        case Call::SetPreset: {
            auto state = std::make_unique<PRT::PatcherState>();
            state->setDouble("param0", kRestoredValue);
            core.setPreset(std::move(state));
            break;
        }
        }
        called = true;
    };
    // The first block always has news for the handler: the patcher's start-up reports.
    if (c.from == From::PatchersProcess)
        patcher->onCall = [&](FakePatcher&, const PatcherCall& call) {
            if (call.kind == PatcherCall::Kind::Process)
                callOnce();
        };
    else
        handler.onEventsAvailable = callOnce;

    std::promise<void> blockReturned;
    std::future<void> returned = blockReturned.get_future();
    std::thread audio([&] {
        std::vector<double> left(kFrames), right(kFrames);
        double* outputs[] = { left.data(), right.data() };
        core.process(nullptr, 0, outputs, 2, kFrames);
        blockReturned.set_value();
    });
    if (returned.wait_for(kNoHangBound) != std::future_status::ready) {
        ADD_FAILURE() << c.name << ": the call made on the audio thread during its own block had not returned after "
                      << std::chrono::duration_cast<std::chrono::seconds>(kNoHangBound).count()
                      << " s: it waits for the guard that its own block holds";
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    audio.join();

    ASSERT_TRUE(called) << "the call was not made during the block";
    const bool refused = errors.any();
    switch (c.call) {
    case Call::CreateParameterInterface:
        EXPECT_TRUE(refused || (editorInterface != nullptr && editorInterface->getParameterValue(0) == kInitialValue))
            << "neither made with the patcher's values nor refused with a logged error";
        break;
    case Call::GetPreset:
        EXPECT_TRUE(refused || (savedState != nullptr && savedState->containsValue("param0") && savedState->getDouble("param0") == kInitialValue))
            << "neither the patcher's state nor refused with a logged error";
        break;
    case Call::SetPreset:
        EXPECT_TRUE(refused || patcher->parameters[0] == kRestoredValue)
            << "neither applied nor refused with a logged error";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioThreadCallDuringItsOwnBlock,
    ::testing::Values(
        ReentryCase { "CreateParameterInterfaceFromThePatcher", Call::CreateParameterInterface, From::PatchersProcess },
        ReentryCase { "GetPresetFromThePatcher", Call::GetPreset, From::PatchersProcess },
        ReentryCase { "SetPresetFromThePatcher", Call::SetPreset, From::PatchersProcess },
        ReentryCase { "CreateParameterInterfaceFromAHandler", Call::CreateParameterInterface, From::EventsAvailableHandler },
        ReentryCase { "GetPresetFromAHandler", Call::GetPreset, From::EventsAvailableHandler },
        ReentryCase { "SetPresetFromAHandler", Call::SetPreset, From::EventsAvailableHandler }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
