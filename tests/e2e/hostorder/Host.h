// The in-process host of the host-order tests. JUCE's own VST3 hosting (juce::VST3PluginFormat) loads a built
// bundle, as velmora-host does, and the test's main thread is JUCE's message thread: the host's UI thread. The rest
// is what a host keeps beside an instance: its parameters (the wrapper's hidden MIDI controller parameters left
// out), a log of everything the plug-in tells the host through the instance's listeners, and a thread that calls
// processBlock at a device's pace.
//
// Threads: the message thread for everything, except HeardLog's callbacks (any thread: a plug-in reports edits from
// its own threads) and the blocks a DeviceThread runs on its own thread.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hostorder {

// What the command line chose (main.cpp reads it once, before any test runs).
struct Options {
    juce::String bundle;
    int sequences = 25;
    std::uint64_t firstSeed = 1;
    int steps = 30;
    std::optional<std::uint64_t> seed; // replays one sequence
    std::optional<juce::String> mode; // one mode only
    int shownFailures = 10; // per mode, with every step; the others in one line each
    bool ignoreEdits = false; // values only: the host's values and saves, not what it hears
};
Options& options();

// The bundle of the command line, found once.
class Bundle {
public:
    static const Bundle& get();
    // A new instance, its buses enabled, prepared when `prepare` says so. Throws std::runtime_error.
    std::unique_ptr<juce::AudioPluginInstance> create(double sampleRate, int blockSize, bool prepare = true) const;
    const juce::PluginDescription& description() const { return desc; }
    // Where the module's code is loaded, once an instance exists: [begin, end).
    std::pair<std::uintptr_t, std::uintptr_t> loadedRange() const;

private:
    explicit Bundle(const juce::String& path);
    juce::PluginDescription desc;
};

// A parameter the host shows its user, by its place in getParameters().
struct HostParameter {
    int index = 0;
    juce::String name;
    int intervals = 0; // 0 for a continuous parameter; otherwise its grid is k / intervals
    bool program = false; // the program-change parameter JUCE's wrapper adds when there are programs
};
using Values = std::vector<float>; // one per HostParameter, in the same order

std::vector<HostParameter> hostParameters(juce::AudioPluginInstance& instance);
const HostParameter* findParameter(const std::vector<HostParameter>& parameters, const juce::String& name);
Values readValues(juce::AudioPluginInstance& instance, const std::vector<HostParameter>& parameters);
// Float round trips through the plug-in's conversions for continuous parameters, exactly for grid points.
bool sameValue(const HostParameter& parameter, float actual, float expected);
// "Dry 0.5 (wants 0.9), Wave 1 (wants 0)" for every parameter that differs; empty when all agree.
std::string differences(const std::vector<HostParameter>& parameters, const Values& actual, const Values& expected);
std::string formatValue(float value);

juce::MemoryBlock saveState(juce::AudioPluginInstance& instance);
void restoreState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& state);
// Restores `state` into a new instance and reads every parameter at once, as a host loading a project would.
Values valuesOfState(const juce::MemoryBlock& state, const std::vector<HostParameter>& parameters);

// Turns the host's message loop for about `milliseconds` (JUCE's timers and posted messages run meanwhile).
void turnMessageLoop(int milliseconds);
// Turns it until `done` answers true or `limitMs` has passed; returns done().
bool turnMessageLoopUntil(const std::function<bool()>& done, int limitMs);

// Everything the plug-in tells the host through the instance's listeners, in order, with the thread it came on and
// the host call (if any) that was running on the message thread at the time.
class HeardLog : private juce::AudioProcessorListener {
public:
    enum class Kind { GestureBegin,
                      GestureEnd,
                      Edit,
                      DisplayUpdate };
    enum class HostCall { None,
                          SetValue,
                          ChooseProgram,
                          Save,
                          Restore,
                          Other };
    struct Heard {
        Kind kind = Kind::Edit;
        int index = -1;
        float value = 0.0f;
        bool onMessageThread = false;
        HostCall during = HostCall::None;
        bool programChanged = false, parameterInfoChanged = false;
        bool hostsOwn = false; // the host's own notification of a call it made
    };

    explicit HeardLog(juce::AudioPluginInstance& instance);
    ~HeardLog() override;

    // Marks the message thread's callbacks as made inside a host call while it lives.
    class During {
    public:
        During(HeardLog& log, HostCall call) : log(log) { log.setHostCall(call); }
        ~During() { log.setHostCall(HostCall::None); }
        During(const During&) = delete;
        During& operator=(const During&) = delete;

    private:
        HeardLog& log;
    };

    // Call right after the host's setCurrentProgram: JUCE's host notifies its own listeners of the program
    // parameter's new value as the last thing it does there; that callback is the host's, not the plug-in's.
    void markHostsProgramNotification(int programParameterIndex, float value);

    // Every callback since the last take, each callback once.
    std::vector<Heard> takeAll();
    // The same, less the host's own refreshes: the burst in which JUCE's host re-reads every parameter from the
    // edit controller (a callback for each of the instance's parameters, in order, on the message thread) when it
    // answers restartComponent(kParamValuesChanged), followed by its display update (program and parameter info
    // changed), or inside its own setStateInformation; and the host's own notification of a program choice. Whatever
    // is left came from the plug-in: an edit or a gesture.
    std::vector<Heard> takeEdits();

    std::string describe(const Heard& heard) const;
    // "the host heard N edits and gestures it did not make: <the first few>"; empty for none.
    std::string summary(const std::vector<Heard>& edits, std::size_t shown = 6) const;

private:
    void setHostCall(HostCall call);
    void add(Heard heard);
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;

    juce::AudioPluginInstance& instance;
    const int parameterCount;
    const std::thread::id messageThread;
    HostCall hostCall = HostCall::None; // the message thread's only
    std::mutex mutex; // guards heard: edits may arrive on the plug-in's own threads
    std::vector<Heard> heard;
};

// A host's buffers for one thread: a low tone in, the plug-in's output back in the same buffer.
class BlockSource {
public:
    BlockSource(int channels, int maxFrames);
    // One block of `frames` (at most maxFrames) through the instance, with `midi` when given. No heap calls of its
    // own (the buffer views use JUCE's preallocated channel pointers); the instance's are its own.
    void run(juce::AudioPluginInstance& instance, int frames, juce::MidiBuffer* midi = nullptr);

private:
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer noMidi;
    std::int64_t position = 0;
};

// A thread that runs `block(i)` for i = 0, 1, ... at a device's pace (tests/support/DeviceClock.h) until stopped.
class DeviceThread {
public:
    ~DeviceThread() { stop(); }
    void start(double sampleRate, int frames, std::function<void(int)> block);
    void stop(); // returns once the thread has ended
    bool running() const { return thread.joinable(); }
    int blocksRun() const { return blocks.load(); }

private:
    std::thread thread;
    std::atomic<bool> stopping { false };
    std::atomic<int> blocks { 0 };
};

int channelCount(juce::AudioPluginInstance& instance);

} // namespace hostorder
