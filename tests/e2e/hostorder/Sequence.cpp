/*
 * Generates seeded random sequences of host calls (prepare, release, parameter sets, program
 * choices, blocks, an audio thread, saves, restores, loop turns), runs them against one plug-in
 * instance and checks after each step that the host's parameter values match a model of what they
 * should be. pluginFacts probes fresh instances once to learn the parameters, the program names
 * and which values each program sets. generateSteps draws weighted steps from those facts and the
 * mode while tracking whether the instance is prepared and audio is running, so each step it emits
 * is legal at that point. SequenceRun executes the steps, updates the model and drains the
 * HeardLog after each one. runSequence stops at the first failure, and report prints a replay
 * command and the steps up to that failure.
 */
#include "tests/e2e/hostorder/Sequence.h"

#include <chrono>
#include <random>
#include <thread>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace hostorder {

namespace {

constexpr double kStartRate = 48000.0;
constexpr int kStartBlock = 512;
// The largest prepare size generateSteps can pick, and so the capacity SequenceRun gives both of
// its BlockSources.
constexpr int kMaxBlock = 1024;
constexpr int kDeviceFrames = 256; // 5.3 ms at 48 kHz
constexpr int kBetweenStepsMs = 2; // a UI's idle turn
constexpr int kLoopStepMs = 20;
// Generous: a loop turn fails only when the host's values have not come to the model by then.
constexpr int kSettleLimitMs = 3000;

// The seeded source of every choice in a sequence (std::mt19937_64's output is fixed by the standard; the
// conversions below are ours, so a seed means the same steps everywhere).
class Random {
public:
    explicit Random(std::uint64_t seed) : engine(seed) {}
    // n must be above zero. Taking the modulus of the 64-bit output keeps results in [0, n) and
    // depends only on the standard engine, so a seed replays identically.
    int below(int n) { return static_cast<int>(engine() % static_cast<std::uint64_t>(n)); }
    // A float on [0, 1] made exactly from 24 bits, now and then an end of the range.
    float unit()
    {
        // One draw in 20 returns exactly 0, one returns exactly 1, and the other 18 build a value
        // from 24 bits.
        const int edge = below(20);
        if (edge == 0)
            return 0.0f;
        if (edge == 1)
            return 1.0f;
        // The top 24 bits give 0..16777215, and dividing by 2^24 is exact in a float, so the
        // result lies in [0, 1 - 2^-24]; 8388608 gives 0.5.
        return static_cast<float>(engine() >> 40) / 16777216.0f;
    }
    template <typename T, std::size_t N>
    T pick(const T (&choices)[N]) { return choices[below(static_cast<int>(N))]; }

private:
    std::mt19937_64 engine;
};

// Only called when intervals > 0. The division is done in double, then rounded once; with
// intervals 4 and k 3 this gives 0.75.
float gridValue(const HostParameter& parameter, int k)
{
    return static_cast<float>(static_cast<double>(k) / static_cast<double>(parameter.intervals));
}

// Runs blocks on this thread and turns the loop until the host's values have been still for a while: what a host
// sees once the plug-in has finished whatever a call started.
void settle(juce::AudioPluginInstance& instance, const std::vector<HostParameter>& parameters)
{
    // The buffers and every block here use kStartBlock frames, whatever the instance was prepared
    // with.
    BlockSource blocks(channelCount(instance), kStartBlock);
    auto last = readValues(instance, parameters);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto stillSince = start;
    // Returns once the values have not changed for 150 ms, or silently after kSettleLimitMs if
    // they never stop changing; a change resets the 150 ms window.
    while (juce::Time::getMillisecondCounterHiRes() - start < kSettleLimitMs) {
        blocks.run(instance, kStartBlock);
        turnMessageLoop(10);
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (auto current = readValues(instance, parameters); current != last) {
            last = std::move(current);
            stillSince = now;
        } else if (now - stillSince >= 150.0) {
            return;
        }
    }
}

// Settling after the choice lets the program's values reach the host before anyone reads them.
void choose(juce::AudioPluginInstance& instance, int program, const std::vector<HostParameter>& parameters)
{
    instance.setCurrentProgram(program);
    settle(instance, parameters);
}

// Two settings before the program is chosen, as different as they can be: a parameter the program sets ends
// the same after both, one it leaves keeps each.
float prior(const HostParameter& parameter, int which)
{
    // Grid parameters take the two ends of their range, 0 and 1; continuous ones take 0.21 and
    // 0.83.
    if (parameter.intervals > 0)
        return which == 0 ? 0.0f : 1.0f;
    return which == 0 ? 0.21f : 0.83f;
}

PluginFacts learn()
{
    PluginFacts facts;
    auto probe = Bundle::get().create(kStartRate, kStartBlock);
    facts.parameters = hostParameters(*probe);
    // If several parameters were flagged as the program parameter, the last one wins; -1 is kept
    // when there is none.
    for (std::size_t i = 0; i < facts.parameters.size(); ++i)
        if (facts.parameters[i].program)
            facts.programParameter = static_cast<int>(i);
    // Without a program parameter, the plug-in counts as having a single program, whatever
    // getNumPrograms says.
    facts.programs = facts.programParameter >= 0 ? probe->getNumPrograms() : 1;
    for (int p = 0; p < facts.programs; ++p)
        facts.programNames.push_back(probe->getProgramName(p));
    probe.reset();
    // With fewer than two programs, effects stays empty; generateSteps then gives ChooseProgram
    // zero weight, so effects is never indexed.
    if (facts.programs < 2)
        return facts;

    // For each program p, two fresh instances get opposite prior settings on every non-program
    // parameter, then choose p. Their values are read back through a saved state, and comparing
    // the two runs shows which parameters p sets.
    for (int p = 0; p < facts.programs; ++p) {
        Values after[2], before[2];
        for (int which = 0; which < 2; ++which) {
            auto instance = Bundle::get().create(kStartRate, kStartBlock);
            // Choosing the current program again does nothing (JUCE's wrapper): another one first.
            choose(*instance, (p + 1) % facts.programs, facts.parameters);
            auto& all = instance->getParameters();
            before[which] = readValues(*instance, facts.parameters);
            for (std::size_t i = 0; i < facts.parameters.size(); ++i)
                if (!facts.parameters[i].program) {
                    before[which][i] = prior(facts.parameters[i], which);
                    all[facts.parameters[i].index]->setValue(before[which][i]);
                }
            settle(*instance, facts.parameters);
            choose(*instance, p, facts.parameters);
            // Reading through valuesOfState gives the values a new instance would show after
            // loading the saved project, not the live instance's values.
            after[which] = valuesOfState(saveState(*instance), facts.parameters);
            instance->releaseResources();
        }
        // One optional per parameter, filled only where both runs agree. For priors 0.21 and 0.83:
        // afters of 0.5 and 0.5 record 0.5; afters of 0.21 and 0.83 (each kept its prior) leave it
        // empty; afters of 0.5 and 0.83 throw.
        ProgramEffect effect(facts.parameters.size());
        for (std::size_t i = 0; i < facts.parameters.size(); ++i) {
            const auto& parameter = facts.parameters[i];
            if (parameter.program)
                continue;
            if (sameValue(parameter, after[0][i], after[1][i]))
                effect[i] = after[0][i];
            else if (!sameValue(parameter, after[0][i], before[0][i]) || !sameValue(parameter, after[1][i], before[1][i]))
                throw std::runtime_error("program " + std::to_string(p) + " gives " + parameter.name.toStdString()
                                         + " a value that depends on what it was: " + formatValue(after[0][i])
                                         + " after " + formatValue(before[0][i]) + ", " + formatValue(after[1][i])
                                         + " after " + formatValue(before[1][i]));
        }
        // Pushed in program order, so effects[p] belongs to program p.
        facts.effects.push_back(std::move(effect));
    }
    return facts;
}

} // namespace

float PluginFacts::programValue(int program) const
{
    // Spreads the programs evenly over [0, 1]: with 5 programs, program 3 maps to 0.75. With one
    // program the divisor is clamped to 1.
    return static_cast<float>(static_cast<double>(program) / static_cast<double>(juce::jmax(1, programs - 1)));
}

const PluginFacts& pluginFacts()
{
    // Learned once, on first use, under C++'s thread-safe static initialisation. If learn throws,
    // the next call tries again.
    static const PluginFacts facts = learn();
    return facts;
}

// ---- Modes

std::string Mode::name() const
{
    // Gives "loop/host", "loop/device", "noloop/host" or "noloop/device"; parse and the replay
    // line depend on these exact strings.
    return std::string(turnLoopBetweenSteps ? "loop" : "noloop") + (deviceThread ? "/device" : "/host");
}

// A name that none of the four modes produce yields nullopt.
std::optional<Mode> Mode::parse(const juce::String& name)
{
    for (const auto& mode : all())
        if (name.toStdString() == mode.name())
            return mode;
    return std::nullopt;
}

std::vector<Mode> Mode::all()
{
    // All four combinations of the two flags.
    return { { true, false }, { true, true }, { false, false }, { false, true } };
}

// ---- Steps

std::vector<Step> generateSteps(std::uint64_t seed, const Mode& mode, int steps, const PluginFacts& facts)
{
    // Depends only on seed, mode, steps and facts, so a seed printed by report regenerates the
    // same steps.
    Random random(seed);
    // Positions in facts.parameters, not indexes into getParameters(); the program parameter is
    // left out because programs are chosen through ChooseProgram.
    std::vector<int> settable;
    for (std::size_t i = 0; i < facts.parameters.size(); ++i)
        if (!facts.parameters[i].program)
            settable.push_back(static_cast<int>(i));

    std::vector<Step> result;
    // Always starts with a prepare at 48 kHz and 512 frames, because SequenceRun creates its
    // instance unprepared.
    Step first;
    first.kind = StepKind::Prepare;
    first.sampleRate = kStartRate;
    first.frames = kStartBlock;
    result.push_back(first);

    // The host's state as far as the choice of the next step goes.
    bool prepared = true, audio = false;
    // blockSize follows the last Prepare so that Blocks steps never ask for more frames than were
    // prepared. saves counts Save steps so that a Restore can only name a save that exists.
    int blockSize = kStartBlock, saves = 0;
    for (int n = 0; n < steps; ++n) {
        const bool idle = prepared && !audio;
        // A zero weight rules a kind out. For example, idle in host mode with programs and no
        // saves, the weights are Set 30, ChooseProgram 10, Blocks 18, Save 12, TurnLoop 8, Release
        // 3 and Prepare 4, for a total of 85.
        const std::pair<StepKind, int> weights[] = {
            { StepKind::Set, 30 },
            { StepKind::ChooseProgram, facts.programs > 1 ? 10 : 0 },
            { StepKind::Blocks, idle ? (mode.deviceThread ? 10 : 18) : 0 },
            { StepKind::StartAudio, mode.deviceThread && idle ? 12 : 0 },
            { StepKind::StopAudio, audio ? 6 : 0 },
            { StepKind::Save, 12 },
            { StepKind::Restore, saves > 0 ? 10 : 0 },
            { StepKind::TurnLoop, 8 },
            { StepKind::Release, idle ? 3 : 0 },
            { StepKind::Prepare, audio ? 0 : (prepared ? 4 : 20) },
        };
        int total = 0;
        for (const auto& weight : weights)
            total += weight.second;
        // Walks the weights in order, subtracting each: a roll of 45 passes Set (leaving 15) and
        // ChooseProgram (leaving 5), then lands in Blocks. Set and Save always weigh more than
        // zero, so the total is never zero.
        int roll = random.below(total);
        Step step;
        for (const auto& weight : weights) {
            if (roll < weight.second) {
                step.kind = weight.first;
                break;
            }
            roll -= weight.second;
        }
        switch (step.kind) {
        case StepKind::Set: {
            step.parameter = settable[static_cast<std::size_t>(random.below(static_cast<int>(settable.size())))];
            const auto& parameter = facts.parameters[static_cast<std::size_t>(step.parameter)];
            // Grid parameters get a uniform k in 0..intervals, ends included.
            step.value = parameter.intervals > 0 ? gridValue(parameter, random.below(parameter.intervals + 1))
                                                 : random.unit();
            break;
        }
        case StepKind::ChooseProgram:
            // May pick the current program; SequenceRun's model treats that as changing nothing
            // but the program parameter.
            step.program = random.below(facts.programs);
            break;
        case StepKind::Blocks:
            step.count = 1 + random.below(4);
            // A third of the time a full block, otherwise 1..blockSize frames.
            step.frames = random.below(3) == 0 ? blockSize : 1 + random.below(blockSize);
            break;
        case StepKind::StartAudio:
            audio = true;
            break;
        case StepKind::StopAudio:
            audio = false;
            break;
        case StepKind::Save:
            ++saves;
            break;
        case StepKind::Restore:
            step.save = random.below(saves);
            break;
        case StepKind::Release:
            // blockSize is kept, but Blocks, Release and StartAudio need prepared, so a Prepare
            // always comes before the next of those.
            prepared = false;
            break;
        case StepKind::Prepare: {
            static const double rates[] = { 44100.0, 48000.0, 96000.0 };
            static const int sizes[] = { 64, 128, 256, 512, kMaxBlock };
            step.sampleRate = random.pick(rates);
            step.frames = random.pick(sizes);
            blockSize = step.frames;
            prepared = true;
            break;
        }
        case StepKind::TurnLoop:
            break;
        }
        result.push_back(step);
    }
    // Every sequence ends with the host's values checked after a loop turn, which also hears late edits.
    result.push_back(Step {});
    return result;
}

// Text for one step in a failure report.
std::string describe(const Step& step, const PluginFacts& facts)
{
    std::ostringstream text;
    switch (step.kind) {
    case StepKind::Prepare:
        text << "prepare " << step.sampleRate << " Hz, " << step.frames << " frames";
        break;
    case StepKind::Release:
        text << "release resources";
        break;
    case StepKind::Set:
        text << "set " << facts.parameters[static_cast<std::size_t>(step.parameter)].name << " " << formatValue(step.value);
        break;
    case StepKind::ChooseProgram:
        text << "choose program " << step.program << " (" << facts.programNames[static_cast<std::size_t>(step.program)] << ")";
        break;
    case StepKind::Blocks:
        text << step.count << " block" << (step.count > 1 ? "s" : "") << " of " << step.frames
             << " frames on the host's thread";
        break;
    case StepKind::StartAudio:
        text << "start the audio thread";
        break;
    case StepKind::StopAudio:
        text << "stop the audio thread";
        break;
    case StepKind::Save:
        text << "save";
        break;
    case StepKind::Restore:
        text << "restore S" << step.save;
        break;
    case StepKind::TurnLoop:
        text << "turn the message loop";
        break;
    }
    return text.str();
}

// ---- Running a sequence

namespace {

// Runs one sequence on one instance. Separate BlockSources for the host thread and the device
// thread keep the two threads off the same buffers, and model holds the values and program the
// host should read.
class SequenceRun {
public:
    SequenceRun(const Mode& mode, const PluginFacts& facts)
        : mode(mode), facts(facts), instance(Bundle::get().create(kStartRate, kStartBlock, false)), log(*instance),
          hostBlocks(channelCount(*instance), kMaxBlock), deviceBlocks(channelCount(*instance), kMaxBlock)
    {
        // The model starts from whatever the fresh, unprepared instance reports.
        model.values = readValues(*instance, facts.parameters);
        model.program = instance->getCurrentProgram();
    }

    ~SequenceRun()
    {
        // Stops the device thread before releasing, so no block runs during or after
        // releaseResources.
        device.stop();
        instance->releaseResources();
    }

    // Empty when the step and everything the host heard meanwhile are as the model says; otherwise what failed.
    std::pair<FailureKind, std::string> run(const Step& step)
    {
        // A failure from the step itself is filed by kindOf; otherwise the heard edits decide.
        auto failure = execute(step);
        if (!failure.empty())
            return { kindOf(step), failure };
        if (mode.turnLoopBetweenSteps)
            turnMessageLoop(kBetweenStepsMs);
        // Edits are drained even when they are ignored, so they do not carry over into the next
        // step. An empty summary means none were heard and the step passed.
        auto edits = log.takeEdits();
        if (options().ignoreEdits)
            return {};
        return { FailureKind::HeardEdits, log.summary(edits) };
    }

private:
    static FailureKind kindOf(const Step& step)
    {
        // Only Save, Restore and TurnLoop return failures from execute, so the last branch covers
        // loop turns.
        return step.kind == StepKind::Save   ? FailureKind::Save
            : step.kind == StepKind::Restore ? FailureKind::Restore
                                             : FailureKind::AfterLoop;
    }

    // JUCE's host hands its parameter values to the audio thread's next process call, reading them as the call
    // begins, and takes no lock against its own calls on the message thread: a value the host set just before a
    // save, a restore or a program choice can land in the plug-in after it, with any plug-in. A host that cares
    // lets a block go by first; the sequences do, so that what they check is the plug-in's order, not that race.
    void letQueuedValuesReachTheBlocks()
    {
        // Without a running device thread, no block is in flight on another thread, so there is
        // nothing to wait for.
        if (!device.running())
            return;
        // The block running now may have begun before this point; the one after it surely did not.
        // From 7 blocks run, this waits until 9.
        const int target = device.blocksRun() + 2; // one whole block that began after this point
        while (device.blocksRun() < target)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    juce::AudioProcessorParameter& hostParameter(int parameter)
    {
        // Maps a position in facts.parameters to the instance's own parameter list.
        return *instance->getParameters()[facts.parameters[static_cast<std::size_t>(parameter)].index];
    }

    std::string execute(const Step& step)
    {
        switch (step.kind) {
        case StepKind::Prepare:
            // Not setRateAndBufferSizeDetails first: JUCE's host skips a prepare that matches its current details.
            instance->prepareToPlay(step.sampleRate, step.frames);
            // Kept for StartAudio, which paces the device at this rate and sizes its blocks from
            // the block size.
            sampleRate = step.sampleRate;
            blockSize = step.frames;
            return {};
        case StepKind::Release:
            instance->releaseResources();
            return {};
        case StepKind::Set: {
            // Callbacks made inside setValue are tagged as the host's SetValue call.
            HeardLog::During during(log, HeardLog::HostCall::SetValue);
            hostParameter(step.parameter).setValue(step.value);
            model.values[static_cast<std::size_t>(step.parameter)] = step.value;
            return {};
        }
        case StepKind::ChooseProgram: {
            letQueuedValuesReachTheBlocks();
            // Choosing the current program again changes nothing (the program parameter keeps its value).
            if (step.program != model.program)
                for (std::size_t i = 0; i < model.values.size(); ++i)
                    if (const auto& value = facts.effects[static_cast<std::size_t>(step.program)][i])
                        model.values[i] = *value;
            model.program = step.program;
            // The program parameter is expected at programValue: with 4 programs, choosing 2 gives
            // 2/3.
            model.values[static_cast<std::size_t>(facts.programParameter)] = facts.programValue(step.program);
            {
                HeardLog::During during(log, HeardLog::HostCall::ChooseProgram);
                instance->setCurrentProgram(step.program);
            }
            // Called after the During scope ends, as markHostsProgramNotification's contract asks:
            // right after setCurrentProgram.
            log.markHostsProgramNotification(facts.parameters[static_cast<std::size_t>(facts.programParameter)].index,
                                             facts.programValue(step.program));
            return {};
        }
        case StepKind::Blocks:
            for (int i = 0; i < step.count; ++i)
                hostBlocks.run(*instance, step.frames);
            return {};
        case StepKind::StartAudio:
            // At most 256 frames a block: a preparation of 128 frames gives 128-frame device
            // blocks, and one of 1024 gives 256.
            device.start(sampleRate, juce::jmin(kDeviceFrames, blockSize),
                         [this, frames = juce::jmin(kDeviceFrames, blockSize)](int) { deviceBlocks.run(*instance, frames); });
            return {};
        case StepKind::StopAudio:
            device.stop();
            return {};
        case StepKind::Save: {
            letQueuedValuesReachTheBlocks();
            juce::MemoryBlock state;
            {
                HeardLog::During during(log, HeardLog::HostCall::Save);
                state = saveState(*instance);
            }
            // The index equals the number of earlier Save steps, matching the S numbers in report
            // and step.save.
            const auto index = saves.size();
            // The model is stored with the state, so a later restore also brings back the expected
            // values and program.
            saves.push_back({ state, model });
            // The saved state must read as the model once restored into a new instance.
            const auto diff = differences(facts.parameters, valuesOfState(state, facts.parameters), model.values);
            if (!diff.empty())
                return std::string("S").append(std::to_string(index)).append(" restored into a new instance reads ").append(diff);
            return {};
        }
        case StepKind::Restore: {
            letQueuedValuesReachTheBlocks();
            const auto& saved = saves[static_cast<std::size_t>(step.save)];
            {
                HeardLog::During during(log, HeardLog::HostCall::Restore);
                restoreState(*instance, saved.first);
            }
            // The model, program included, goes back to what it was at that save.
            model = saved.second;
            // Read at once, with no loop turn, so any value that only arrives later counts as a
            // failure here.
            const auto diff = differences(facts.parameters, readValues(*instance, facts.parameters), model.values);
            if (!diff.empty())
                return "right after the restore the host reads " + diff;
            return {};
        }
        case StepKind::TurnLoop: {
            // A fixed 20 ms turn always runs first, then the loop turns until the host's values
            // match the model or kSettleLimitMs passes.
            turnMessageLoop(kLoopStepMs);
            const bool settled = turnMessageLoopUntil(
                [this] { return differences(facts.parameters, readValues(*instance, facts.parameters), model.values).empty(); },
                kSettleLimitMs);
            if (!settled)
                return "after " + std::to_string(kSettleLimitMs / 1000) + " s of the message loop the host reads "
                    + differences(facts.parameters, readValues(*instance, facts.parameters), model.values);
            return {};
        }
        }
        // Reached only for a kind the switch does not list.
        return "unknown step";
    }

    const Mode mode;
    const PluginFacts& facts;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    HeardLog log; // after the instance: it leaves the instance's listeners first
    BlockSource hostBlocks, deviceBlocks;
    DeviceThread device; // stops before the instance goes
    Model model;
    // Each saved state paired with the model as it stood when it was saved.
    std::vector<std::pair<juce::MemoryBlock, Model>> saves;
    double sampleRate = kStartRate;
    int blockSize = kStartBlock;
};

} // namespace

SequenceResult runSequence(std::uint64_t seed, const Mode& mode, int steps)
{
    const auto& facts = pluginFacts();
    SequenceResult result;
    // Steps are generated before the instance exists, so the result lists them even when the run
    // fails early.
    result.steps = generateSteps(seed, mode, steps, facts);
    SequenceRun run(mode, facts);
    for (std::size_t i = 0; i < result.steps.size(); ++i) {
        auto [kind, failure] = run.run(result.steps[i]);
        if (!failure.empty()) {
            result.passed = false;
            result.kind = kind;
            result.failure = std::move(failure);
            // The index counts the leading Prepare and matches report's numbering.
            result.failedStep = static_cast<int>(i);
            break;
        }
    }
    return result;
}

const char* describe(FailureKind kind)
{
    switch (kind) {
    case FailureKind::HeardEdits:
        return "edits heard";
    case FailureKind::Save:
        return "a save";
    case FailureKind::Restore:
        return "a restore read back at once";
    case FailureKind::AfterLoop:
        return "values after a loop turn";
    }
    return "?";
}

// The replay line repeats the bundle and steps from the command line with this seed and mode, so
// the same sequence is regenerated.
std::string report(std::uint64_t seed, const Mode& mode, const SequenceResult& result)
{
    const auto& facts = pluginFacts();
    std::ostringstream text;
    text << "seed " << seed << ", mode " << mode.name() << ", step " << result.failedStep << ": " << result.failure
         << "\n  replay: e2e_hostorder --gtest_filter='Modes/*' --bundle " << options().bundle << " --seed " << seed << " --mode " << mode.name()
         << " --steps " << options().steps << "\n";
    // Numbers saves S0, S1, … in step order, the same way SequenceRun indexes them.
    int save = 0;
    for (int i = 0; i <= result.failedStep && i < static_cast<int>(result.steps.size()); ++i) {
        const auto& step = result.steps[static_cast<std::size_t>(i)];
        // Pads indices below 10 so the step descriptions line up.
        text << "  " << (i < 10 ? " " : "") << i << "  " << describe(step, facts);
        if (step.kind == StepKind::Save)
            text << " S" << save++;
        text << (i == result.failedStep ? "   <- here" : "") << "\n";
    }
    return text.str();
}

} // namespace hostorder
