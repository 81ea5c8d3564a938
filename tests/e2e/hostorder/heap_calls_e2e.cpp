// The VST3 boundary makes no heap call on the audio thread: every call of the malloc family made on it inside the
// hosted instance's processBlock is counted (HeapCallCounter.h) when a frame of the loaded module is on its stack,
// so that the work of JUCE's host around the call is left out and everything the module does, its copy of JUCE's
// wrapper included, is in. The scenarios are the ones a host puts a plug-in through, as in the processor's own
// real-time test, but through the module as a host loads it: the first blocks after every prepare, block sizes
// that change every block, automation (from another thread, and set between blocks so that it arrives inside the
// process call), programs chosen while playing, state saved and restored while playing, and new audio threads.
//
// One thing is allowed, once per new audio thread and nowhere else: the thread's first parameter change reaches
// the module's thread-local storage for the first time, and the dynamic loader makes that thread's block of it
// (the module is dlopen'ed, so its thread-local storage is dynamic: glibc's __tls_get_addr allocates it on a
// thread's first use). kOneTimePerThread says exactly what that costs.
//
// A frame printed without a name is resolved with `addr2line -f -C -e Velmora.so OFFSET`.
#define VELMORA_DEFINE_HEAP_CALL_COUNTER
#include "tests/support/HeapCallCounter.h"

#include "tests/e2e/hostorder/Host.h"
#include "tests/support/DeviceClock.h"
#include "tests/support/JobThread.h"

#include <gtest/gtest.h>

#if VELMORA_HEAP_CALLS_COUNTED

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

namespace hostorder {
namespace {

using velmora::test::HeapCall;
using velmora::test::HeapCallScope;
using velmora::test::HeapCallStack;
using velmora::test::HeapCallTally;
using namespace std::chrono_literals;

constexpr double kRate = 48000.0;
constexpr int kPrepared = 512;
constexpr int kHostBufferFrames = 4096; // room for every block below, made once as a host makes its buffers
constexpr int kDeviceFrames = 256;
constexpr int kWarmUpBlocks = 16;

// Where a counted call came from: the shared object of the first frame past the counter's own.
enum class Origin { Module,
                    DynamicLoader,
                    Other };

struct Frame {
    std::string object, symbol;
    std::uintptr_t offset = 0; // in its object
};

Frame frameAt(void* address)
{
    Dl_info info {};
    Frame frame;
    if (dladdr(address, &info) == 0)
        return frame;
    frame.object = info.dli_fname != nullptr ? info.dli_fname : "";
    frame.symbol = info.dli_sname != nullptr ? info.dli_sname : "";
    frame.offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    return frame;
}

bool isCounterFrame(const Frame& frame)
{
    static const char* const hooks[] = { "malloc", "free", "calloc", "realloc", "reallocarray",
                                         "memalign", "aligned_alloc", "posix_memalign", "valloc", "pvalloc" };
    for (const char* hook : hooks)
        if (frame.symbol == hook)
            return true;
    return frame.symbol.find("heap_detail") != std::string::npos || frame.symbol == "backtrace";
}

bool isThisExecutable(const Frame& frame) { return frame.object.find("e2e_hostorder") != std::string::npos; }

Origin originOf(const HeapCallStack& stack, std::pair<std::uintptr_t, std::uintptr_t> module)
{
    for (void* address : stack.frames) {
        const auto frame = frameAt(address);
        if (isCounterFrame(frame) || isThisExecutable(frame))
            continue;
        const auto where = reinterpret_cast<std::uintptr_t>(address);
        if (where >= module.first && where < module.second)
            return Origin::Module;
        if (frame.object.find("ld-linux") != std::string::npos)
            return Origin::DynamicLoader;
        return Origin::Other;
    }
    return Origin::Other;
}

std::string stacksText(std::pair<std::uintptr_t, std::uintptr_t> module)
{
    static const char* const kinds[] = { "malloc", "free", "calloc", "realloc", "aligned" };
    std::ostringstream text;
    for (const auto& stack : HeapCallTally::stacks()) {
        text << "\n  " << stack.calls << " x " << kinds[static_cast<int>(stack.kind)] << " from:";
        int shown = 0;
        bool pastHooks = false;
        for (void* address : stack.frames) {
            const auto frame = frameAt(address);
            pastHooks = pastHooks || !(isCounterFrame(frame) || isThisExecutable(frame));
            if (!pastHooks || shown >= 10)
                continue;
            ++shown;
            const auto where = reinterpret_cast<std::uintptr_t>(address);
            text << "\n      " << (frame.object.empty() ? "?" : juce::File(frame.object).getFileName().toStdString())
                 << " +0x" << std::hex << frame.offset << std::dec
                 << (frame.symbol.empty() ? "" : " " + frame.symbol)
                 << (where >= module.first && where < module.second ? "  [module]" : "");
        }
    }
    return text.str();
}

// A host's audio thread that outlives the tests (the module's per-thread storage is made once for it): it runs
// the jobs it is handed, one at a time, while the message thread serves its loop.
class AudioThread : public velmora::test::JobThread {
public:
    void run(std::function<void()> job)
    {
        start(std::move(job));
        turnMessageLoopUntil([this] { return !isBusy(); }, 600000);
    }
};

AudioThread& audioThread()
{
    static AudioThread shared;
    return shared;
}

class HostOrderHeap : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = Bundle::get().create(kRate, kPrepared);
        module = Bundle::get().loadedRange();
        for (auto* parameter : instance->getParameters())
            if (parameter->isAutomatable())
                automatable.push_back(parameter);
        hostBlocks = std::make_unique<BlockSource>(channelCount(*instance), kHostBufferFrames);
        HeapCallTally::countOnlyWithin(module.first, module.second);
        ASSERT_TRUE(moduleCallsReachTheCounter()) << "the module's heap calls do not reach this executable's "
                                                     "malloc: nothing here could be counted";
        introduceTheAudioThread();
        HeapCallTally::reset();
    }

    void TearDown() override
    {
        HeapCallTally::countOnlyWithin(0, 0);
        if (instance != nullptr)
            instance->releaseResources();
    }

    // The module is dlopen'ed: its calls of malloc must bind to this executable's, or nothing is seen. The text of
    // a parameter value is made by the plug-in's edit controller, in a juce::String of the module's.
    bool moduleCallsReachTheCounter()
    {
        static const bool reached = [this] {
            HeapCallTally::reset();
            {
                HeapCallScope counted;
                (void)automatable.front()->getText(0.37f, 64);
            }
            for (const auto& stack : HeapCallTally::stacks())
                if (originOf(stack, module) == Origin::Module)
                    return true;
            return false;
        }();
        return reached;
    }

    // The shared audio thread's first parameter change, uncounted, on an instance of its own, before any test
    // counts on that thread.
    static void introduceTheAudioThread()
    {
        static bool introduced = false;
        if (introduced)
            return;
        introduced = true;
        auto scratch = Bundle::get().create(kRate, kPrepared);
        BlockSource scratchBlocks(channelCount(*scratch), kPrepared);
        audioThread().run([&] {
            for (auto* parameter : scratch->getParameters())
                if (parameter->isAutomatable()) {
                    parameter->setValue(0.3f);
                    break;
                }
            scratchBlocks.run(*scratch, kPrepared);
        });
        scratch->releaseResources();
    }

    // One block on the calling thread (the audio thread), counted.
    void block(int frames)
    {
        HeapCallScope counted;
        hostBlocks->run(*instance, frames);
    }

    void blocks(int count, int frames)
    {
        for (int i = 0; i < count; ++i)
            block(frames);
    }

    // Device-paced counted blocks on the audio thread, after uncounted warm-up ones, while `host` runs on this
    // thread (the message thread); the loop is served meanwhile.
    void whileBlocksRun(const std::function<void()>& host, const std::function<void(int)>& beforeBlock = {})
    {
        std::atomic<bool> stop { false }, warm { false };
        audioThread().start([&] {
            velmora::test::DeviceClock clock(kRate, kDeviceFrames);
            for (int i = 0; !stop.load(); ++i) {
                clock.waitForNextBlock();
                if (beforeBlock)
                    beforeBlock(i);
                if (i < kWarmUpBlocks) {
                    hostBlocks->run(*instance, kDeviceFrames);
                    continue;
                }
                if (i == kWarmUpBlocks) {
                    HeapCallTally::reset();
                    warm.store(true);
                }
                block(kDeviceFrames);
            }
        });
        turnMessageLoopUntil([&] { return warm.load(); }, 10000);
        host();
        stop.store(true);
        turnMessageLoopUntil([] { return !audioThread().isBusy(); }, 10000);
    }

    std::string counted() const
    {
        std::ostringstream text;
        text << HeapCallTally::total() << " heap calls with the module on the stack (malloc "
             << HeapCallTally::count(HeapCall::Malloc) << ", free " << HeapCallTally::count(HeapCall::Free)
             << ", calloc " << HeapCallTally::count(HeapCall::Calloc) << ", realloc "
             << HeapCallTally::count(HeapCall::Realloc) << ", aligned " << HeapCallTally::count(HeapCall::Aligned)
             << "):" << stacksText(module);
        return text.str();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::pair<std::uintptr_t, std::uintptr_t> module;
    std::vector<juce::AudioProcessorParameter*> automatable;
    std::unique_ptr<BlockSource> hostBlocks;
};

// ---- The first blocks after every prepare: the first ever (with the plug-in's start-up), then new rates and sizes.

TEST_F(HostOrderHeap, FirstBlocksAfterEveryPrepare)
{
    struct Preparation {
        double sampleRate;
        int maxFrames;
    };
    const Preparation preparations[] = { { kRate, kPrepared }, { 44100.0, 1024 }, { 96000.0, 128 }, { 48000.0, 2048 } };
    bool first = true;
    for (const auto& p : preparations) {
        if (!first) {
            instance->releaseResources();
            instance->prepareToPlay(p.sampleRate, p.maxFrames);
        }
        first = false;
        audioThread().run([&] { blocks(4, p.maxFrames); });
    }
    EXPECT_EQ(HeapCallTally::total(), 0u) << counted();
}

// ---- Block sizes that change every block, as hosts split cycles at loop points and automation events.

TEST_F(HostOrderHeap, BlockSizeChangingEveryBlock)
{
    audioThread().run([&] {
        for (int i = 0; i < kWarmUpBlocks; ++i)
            hostBlocks->run(*instance, kPrepared);
    });
    HeapCallTally::reset();
    const int sizes[] = { 100, 512, 37, 256, 511, 1, 64, 480, 333, 512, 17, 128, 2, 500 };
    audioThread().run([&] {
        for (const int frames : sizes)
            block(frames);
    });
    EXPECT_EQ(HeapCallTally::total(), 0u) << counted();
}

// ---- Automation: the host's values reach the module inside its process call.

float automationValue(int step) { return static_cast<float>((step * 37) % 101) / 100.0f; }

TEST_F(HostOrderHeap, AutomationSetBetweenBlocksOnTheAudioThread)
{
    int step = 0;
    whileBlocksRun([] { std::this_thread::sleep_for(300ms); },
                   [&](int) {
                       for (int move = 0; move < 2; ++move, ++step)
                           automatable[static_cast<std::size_t>(step) % automatable.size()]->setValue(automationValue(step));
                   });
    EXPECT_EQ(HeapCallTally::total(), 0u) << counted();
}

TEST_F(HostOrderHeap, AutomationFromAnotherThreadWhileBlocksRun)
{
    std::atomic<bool> done { false };
    std::thread automation;
    whileBlocksRun([&] {
        automation = std::thread([&] {
            for (int step = 0; step < 300; ++step) {
                automatable[static_cast<std::size_t>(step) % automatable.size()]->setValue(automationValue(step));
                std::this_thread::sleep_for(1ms);
            }
            done.store(true);
        });
        // The host's message loop turns meanwhile: its timer hands the values to the edit controller too.
        turnMessageLoopUntil([&] { return done.load(); }, 10000);
        automation.join();
    });
    EXPECT_EQ(HeapCallTally::total(), 0u) << counted();
}

// ---- Programs chosen, and state saved and restored, on the host's message thread while the device plays.

TEST_F(HostOrderHeap, ProgramsChosenWhileBlocksRun)
{
    if (instance->getNumPrograms() < 2)
        GTEST_SKIP() << "the plug-in has one program";
    whileBlocksRun([&] {
        for (int change = 0; change < 8; ++change) {
            instance->setCurrentProgram(change % 2 == 0 ? 1 : 0);
            turnMessageLoop(30);
        }
    });
    EXPECT_EQ(HeapCallTally::total(), 0u) << counted();
}

TEST_F(HostOrderHeap, StateSavedAndRestoredWhileBlocksRun)
{
    juce::MemoryBlock states[2];
    automatable.front()->setValue(0.25f);
    states[0] = saveState(*instance);
    automatable.front()->setValue(0.75f);
    states[1] = saveState(*instance);
    whileBlocksRun([&] {
        for (int pair = 0; pair < 40; ++pair) {
            (void)saveState(*instance);
            restoreState(*instance, states[pair % 2]);
            turnMessageLoop(5);
        }
    });
    EXPECT_EQ(HeapCallTally::total(), 0u) << counted();
}

// ---- New audio threads: the one-time cost of a thread the module has not seen, and nothing else.

// What a new audio thread's first parameter change costs inside the process call: JUCE's wrapper marks the value it
// hands the processor with a thread_local flag (inParameterChangedCallback, in setValueAndNotifyIfChanged), and the
// first touch of the module's thread-local storage on a thread makes the dynamic loader allocate that thread's
// block of it (__tls_get_addr: one malloc, freed when the thread ends).
struct OneTimeCall {
    HeapCall kind;
    Origin origin;
    std::uint64_t calls;
};
constexpr OneTimeCall kOneTimePerThread[] = { { HeapCall::Malloc, Origin::DynamicLoader, 1 } };

TEST_F(HostOrderHeap, NewAudioThreadsPayOnlyTheirOneTimeStorageOnce)
{
    constexpr int kThreads = 3, kBlocksPerThread = 24;
    for (int t = 0; t < kThreads; ++t) {
        // The first thread's very first process call carries changes; the others run blocks without any first,
        // which must cost nothing either.
        const int firstChange = t;
        HeapCallTally::reset();
        std::vector<std::uint64_t> perBlock(kBlocksPerThread, 0);
        std::atomic<bool> done { false };
        std::thread newAudioThread([&] {
            velmora::test::DeviceClock clock(kRate, kDeviceFrames);
            for (int i = 0; i < kBlocksPerThread; ++i) {
                clock.waitForNextBlock();
                if (i >= firstChange)
                    for (int move = 0; move < 2; ++move) {
                        const int step = 2 * i + move + 7 * t;
                        automatable[static_cast<std::size_t>(step) % automatable.size()]->setValue(automationValue(step));
                    }
                const auto before = HeapCallTally::total();
                block(kDeviceFrames);
                perBlock[static_cast<std::size_t>(i)] = HeapCallTally::total() - before;
            }
            done.store(true);
        });
        turnMessageLoopUntil([&] { return done.load(); }, 60000);
        newAudioThread.join();

        std::ostringstream where;
        for (int i = 0; i < kBlocksPerThread; ++i)
            if (perBlock[static_cast<std::size_t>(i)] != 0)
                where << " block " << i << ": " << perBlock[static_cast<std::size_t>(i)];
        std::cout << "new audio thread " << t << ": " << HeapCallTally::total() << " heap call(s) in the module;"
                  << (where.str().empty() ? " none" : where.str()) << std::endl;

        std::uint64_t expected = 0;
        for (const auto& call : kOneTimePerThread)
            expected += call.calls;
        // All of it in the block of the thread's first parameter change, nothing in any other block.
        std::vector<std::uint64_t> wanted(kBlocksPerThread, 0);
        wanted[static_cast<std::size_t>(firstChange)] = expected;
        EXPECT_EQ(perBlock, wanted) << "thread " << t << ":" << where.str() << "\n"
                                    << counted();
        for (const auto& call : kOneTimePerThread) {
            std::uint64_t seen = 0;
            for (const auto& stack : HeapCallTally::stacks())
                if (stack.kind == call.kind && originOf(stack, module) == call.origin)
                    seen += stack.calls;
            EXPECT_EQ(seen, call.calls) << "thread " << t << "\n"
                                        << counted();
        }
    }
}

} // namespace
} // namespace hostorder

#else

TEST(HostOrderHeap, NeedsTheUnreplacedAllocator)
{
    GTEST_SKIP() << "a sanitizer replaces malloc in this tree: heap calls through the VST3 boundary are counted in "
                    "the Release tree";
}

#endif // VELMORA_HEAP_CALLS_COUNTED
