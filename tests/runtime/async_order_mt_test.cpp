// An asynchronous interface under real threads (run under ThreadSanitizer): client threads set parameters and
// restore states, the audio thread runs blocks in which the patcher also changes a parameter on its own, and
// another thread drains the reports, all at once. A client that alone sets a parameter reads its own last value
// back every time until it sets the next, whatever reports arrive meanwhile; and once the threads are quiet every
// value the client reads is the patcher's: no late report is left standing over a newer value, no change is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Engine.h"
#include "runtime/ParameterInterfaceAsync.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using namespace std::chrono_literals;

constexpr std::size_t kParameters = 4;
constexpr PRT::ParameterIndex kOwnedByOneClient = 0; // only that client sets it, and no restore names it
constexpr PRT::ParameterIndex kPatchersOwn = 3; // the parameter the patcher also changes by itself
constexpr int kChanges = 1500; // per client thread
constexpr int kReadsPerChange = 4;
constexpr int kRestoreEvery = 97; // changes between two restores

// The drain thread hands it every report; nothing here needs them, only the shadow values they write.
class QuietHandler : public PRT::EventHandler {
public:
    void eventsAvailable() override {}
};

TEST(AsyncOrderUnderThreads, ClientReadsItsOwnLastValueAndEndsOnThePatchers)
{
    EngineTestBench bench(std::make_unique<PRT::Engine>(), kParameters, 48000.0, 64);
    bench.patcher->recording = false; // its record would grow on the audio thread
    auto& engine = static_cast<PRT::Engine&>(*bench.engine);
    QuietHandler handler;
    auto handle = engine.createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, &handler);

    std::atomic<bool> patcherChanges { true }, stop { false };
    std::uint32_t audioRandom = 12345; // the audio thread's only
    bench.patcher->onCall = [&](FakePatcher& patcher, const PatcherCall& call) {
        if (call.kind == PatcherCall::Kind::Process && patcherChanges.load() && (audioRandom = audioRandom * 1664525u + 1013904223u) % 3 == 0)
            patcher.changeParameter(kPatchersOwn, (audioRandom >> 8) % 1000 / 1000.0);
    };

    std::thread audio([&] {
        while (!stop.load()) {
            bench.run(64);
            std::this_thread::sleep_for(200us);
        }
    });
    std::thread drain([&] {
        while (!stop.load())
            handle->drainEvents();
    });
    // The owner: after each set, reads back while the reports of its earlier sets come in.
    int misread = 0;
    std::thread owner([&] {
        std::mt19937 random(1);
        for (int i = 0; i < kChanges; ++i) {
            const double value = static_cast<double>(random() % 1000) / 1000.0;
            handle->setParameterValue(kOwnedByOneClient, value, 0.0);
            for (int read = 0; read < kReadsPerChange; ++read) {
                if (handle->getParameterValue(kOwnedByOneClient) != value)
                    ++misread;
                std::this_thread::sleep_for(20us);
            }
        }
    });
    // The others' client: the remaining parameters, and states that leave the owner's parameter alone.
    std::thread other([&] {
        std::mt19937 random(2);
        const auto anyValue = [&] { return static_cast<double>(random() % 1000) / 1000.0; };
        for (int i = 1; i <= kChanges; ++i) {
            if (i % kRestoreEvery == 0) {
                auto state = std::make_unique<PRT::PatcherState>();
                for (std::size_t p = 1; p < kParameters; ++p)
                    state->setDouble(bench.patcher->parameterIds[p].c_str(), anyValue());
                engine.setPreset(std::move(state));
            } else {
                handle->setParameterValue(static_cast<PRT::ParameterIndex>(1 + random() % (kParameters - 1)), anyValue(), 0.0);
            }
        }
    });
    owner.join();
    other.join();
    EXPECT_EQ(misread, 0) << "the owner read another value than the one it had just set";

    // Quiet: the patcher stops changing things, and enough blocks run for every change to arrive and every report
    // to pass the 15 ms throttle.
    patcherChanges.store(false);
    std::this_thread::sleep_for(100ms);
    stop.store(true);
    audio.join();
    drain.join();
    handle->drainEvents();

    for (std::size_t p = 0; p < kParameters; ++p)
        EXPECT_EQ(handle->getParameterValue(static_cast<PRT::ParameterIndex>(p)), bench.patcher->parameters[p])
            << "parameter " << p;
}

} // namespace
