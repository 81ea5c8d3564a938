// Seeded random sequences of host calls on one instance, each checked against a small model of what the host has
// done: per parameter the last value the host set, or the last program or restore gave it, and the current program
// (the chosen one, or the saved one after a restore; setting a parameter leaves it). Whatever the host sets,
// restores or chooses must stay so; saves must hold the model as it was; a restore must read back at once; and
// the host must hear no gesture and no edit, since none of these calls is a user's edit.
//
// A sequence runs in one of four modes: with or without a short turn of the host's message loop after every step
// (a host's UI idling, or a host busy with calls), and with blocks on the host's own thread or on a device-paced
// audio thread that the steps start and stop (the host's thread makes no block calls while it runs).
//
// Threads: the message thread, except the audio thread's blocks.
#pragma once

#include "tests/e2e/hostorder/Host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostorder {

struct Mode {
    bool turnLoopBetweenSteps = false;
    bool deviceThread = false;

    std::string name() const; // "loop/host", "loop/device", "noloop/host", "noloop/device"
    static std::optional<Mode> parse(const juce::String& name);
    static std::vector<Mode> all();
};

enum class StepKind { Prepare,
                      Release,
                      Set,
                      ChooseProgram,
                      Blocks,
                      StartAudio,
                      StopAudio,
                      Save,
                      Restore,
                      TurnLoop };

struct Step {
    StepKind kind = StepKind::TurnLoop;
    int parameter = -1; // Set: into PluginFacts::parameters
    float value = 0.0f; // Set
    int program = 0; // ChooseProgram
    int count = 0; // Blocks
    int frames = 0; // Blocks, Prepare (the block size)
    double sampleRate = 0.0; // Prepare
    int save = -1; // Restore: which earlier save
};

// What a program does to the parameters: the value of each one it sets, nothing for one it leaves alone.
using ProgramEffect = std::vector<std::optional<float>>;

// The plug-in as the sequences see it, learned once from fresh instances.
struct PluginFacts {
    std::vector<HostParameter> parameters;
    int programParameter = -1; // into parameters; -1 without programs
    int programs = 1;
    std::vector<juce::String> programNames;
    std::vector<ProgramEffect> effects; // per program
    float programValue(int program) const;
};
// Throws std::runtime_error when a program's effect cannot be learned.
const PluginFacts& pluginFacts();

struct Model {
    Values values;
    int program = 0;
};

std::vector<Step> generateSteps(std::uint64_t seed, const Mode& mode, int steps, const PluginFacts& facts);
std::string describe(const Step& step, const PluginFacts& facts);

// What a sequence failed on first: an edit or gesture the host heard, a save that does not hold the model, a
// restore that does not read back at once, or values that did not come to the model while the loop turned.
enum class FailureKind { HeardEdits,
                         Save,
                         Restore,
                         AfterLoop };
const char* describe(FailureKind kind);

struct SequenceResult {
    bool passed = true;
    FailureKind kind = FailureKind::HeardEdits;
    std::string failure;
    int failedStep = -1;
    std::vector<Step> steps;
};
SequenceResult runSequence(std::uint64_t seed, const Mode& mode, int steps);
// The seed, the mode, how to replay it, and every step up to the failing one.
std::string report(std::uint64_t seed, const Mode& mode, const SequenceResult& result);

} // namespace hostorder
