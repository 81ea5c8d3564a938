// What a host sets, restores or chooses stays so, in the order the host made the calls, and the host never hears
// its own calls back as a user's edits: seeded random sequences against the model (Sequence.h), in every mode; a
// table of fixed cases, each a sequence that once went wrong; and the one path that must be heard as a user's
// edit, MIDI controller 0 driving parameters from inside the blocks.
#include "tests/e2e/hostorder/Host.h"
#include "tests/e2e/hostorder/Sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace hostorder {
namespace {

using namespace std::chrono_literals;

// ---- Random sequences

class HostOrderSequences : public ::testing::TestWithParam<Mode> {};

// Every seed runs to its end even after others fail, so one run reports all failing seeds and how
// many failed on each kind of check.
TEST_P(HostOrderSequences, KeepWhatTheHostDidAndReportNoneOfItBack)
{
    const Mode mode = GetParam();
    // Every mode is still instantiated; when one mode was asked for, the other modes skip rather
    // than run.
    if (options().mode && options().mode->toStdString() != mode.name())
        GTEST_SKIP() << "only mode " << *options().mode << " was asked for";
    // pluginFacts() throws when a program's effect cannot be learned, so this stops the test
    // before any sequence is run on facts it does not have.
    ASSERT_NO_THROW(pluginFacts()) << "learning the plug-in's programs failed";

    // A single given seed replays just that sequence; otherwise the seeds are consecutive, e.g.
    // firstSeed 100 with sequences 3 gives 100, 101 and 102.
    std::vector<std::uint64_t> seeds;
    if (options().seed)
        seeds.push_back(*options().seed);
    else
        for (int i = 0; i < options().sequences; ++i)
            seeds.push_back(options().firstSeed + static_cast<std::uint64_t>(i));

    std::vector<std::uint64_t> failed;
    // Per kind of check, how many sequences failed on it first; a std::map keeps the kinds in enum
    // order for the summary.
    std::map<FailureKind, int> kinds;
    for (const auto seed : seeds) {
        const auto result = runSequence(seed, mode, options().steps);
        if (result.passed)
            continue;
        failed.push_back(seed);
        ++kinds[result.kind];
        // Only the first shownFailures failures print the full report with every step; later ones
        // get a single line that still carries the seed, so they can be replayed.
        if (static_cast<int>(failed.size()) <= options().shownFailures)
            std::cout << "host-order failure: " << report(seed, mode, result) << std::flush;
        else
            std::cout << "host-order failure: seed " << seed << ", mode " << mode.name() << ", step "
                      << result.failedStep << ": " << result.failure << "\n"
                      << std::flush;
    }
    std::ostringstream seedList, kindList;
    for (const auto seed : failed)
        seedList << " " << seed;
    // The first kind opens the bracket and later ones are joined by ", " because tellp() is then
    // past zero; e.g. two kinds give " (first failure: A 2, B 1)".
    for (const auto& [kind, count] : kinds)
        kindList << (kindList.tellp() > 0 ? ", " : " (first failure: ") << describe(kind) << " " << count;
    // The bracket is closed only if one was opened.
    if (!kinds.empty())
        kindList << ")";
    // One line per mode that scripts/soak-host-order reads.
    std::cout << "host-order summary: " << Bundle::get().description().name << " mode " << mode.name() << ": "
              << failed.size() << " of " << seeds.size() << " sequences failed" << kindList.str()
              << (options().ignoreEdits ? " [values only]" : "") << (failed.empty() ? "" : "; seeds:" + seedList.str()) << std::endl;
    // The seed list is repeated here so a replay can start from the failure message alone.
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << seeds.size() << " sequences failed, seeds:" << seedList.str();
}

std::string modeTestName(const ::testing::TestParamInfo<Mode>& info)
{
    // Test names may not contain '/', so "loop/host" becomes "loop_host".
    auto name = info.param.name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// One test per mode that Mode::all() returns.
INSTANTIATE_TEST_SUITE_P(Modes, HostOrderSequences, ::testing::ValuesIn(Mode::all()), modeTestName);

// ---- Fixed cases

// A fresh instance on the host's message thread, and the few host calls the rows are written in.
class FixedHost {
public:
    // Two block sources: blocksHere for blocks run on the calling thread, blocksThere for those
    // run by the device thread that startAudio starts.
    FixedHost()
        : instance(Bundle::get().create(48000.0, 512)), parameters(hostParameters(*instance)), log(*instance),
          blocksHere(channelCount(*instance), 512), blocksThere(channelCount(*instance), 512)
    {
    }
    ~FixedHost()
    {
        // The device thread is stopped before the instance is released, so no block of it runs on
        // released resources.
        device.stop();
        instance->releaseResources();
    }

    juce::AudioProcessorParameter& parameter(const juce::String& name)
    {
        // findParameter maps a name to the host's parameter, whose index is into getParameters();
        // the caller must have checked that the name exists, as EachRowFromAFreshInstance does for
        // Dry and Program.
        return *instance->getParameters()[findParameter(parameters, name)->index];
    }
    float value(const juce::String& name) { return parameter(name).getValue(); }
    void set(const juce::String& name, float value)
    {
        // For the scope of `during`, the log knows which host call is under way while it hears the
        // plug-in.
        HeardLog::During during(log, HeardLog::HostCall::SetValue);
        parameter(name).setValue(value);
    }
    void choose(int program)
    {
        {
            // The inner scope ends the ChooseProgram call before the notification below is marked.
            HeardLog::During during(log, HeardLog::HostCall::ChooseProgram);
            instance->setCurrentProgram(program);
        }
        const auto* programParameter = findParameter(parameters, "Program");
        // Marks the Program parameter's normalised value for this program, program / (programs -
        // 1); e.g. program 1 of 5 programs is 0.25.
        log.markHostsProgramNotification(programParameter->index,
                                         static_cast<float>(program) / static_cast<float>(instance->getNumPrograms() - 1));
    }
    void blocks(int count)
    {
        for (int i = 0; i < count; ++i)
            blocksHere.run(*instance, 512);
    }
    juce::MemoryBlock save()
    {
        HeardLog::During during(log, HeardLog::HostCall::Save);
        return saveState(*instance);
    }
    void restore(const juce::MemoryBlock& state)
    {
        HeardLog::During during(log, HeardLog::HostCall::Restore);
        restoreState(*instance, state);
    }
    // What a new instance reads for `name` once `state` is restored into it.
    float savedValue(const juce::MemoryBlock& state, const juce::String& name)
    {
        const auto* wanted = findParameter(parameters, name);
        // valuesOfState answers for the one parameter asked for, so its first value is Dry's.
        return valuesOfState(state, { *wanted })[0];
    }
    // An audio thread that runs a block every `frames` at 48 kHz, this thread doing nothing meanwhile.
    void startAudio(int frames)
    {
        // The block callback ignores its argument and runs one block of `frames` on the device
        // thread.
        device.start(48000.0, frames, [this, frames](int) { blocksThere.run(*instance, frames); });
    }
    void stopAudio() { device.stop(); }
    // Empty when the host heard nothing but its own refreshes.
    std::string edits() { return log.summary(log.takeEdits(), 3); }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::vector<HostParameter> parameters;
    HeardLog log;
    BlockSource blocksHere, blocksThere;
    DeviceThread device;
};

// One row of the table: rows that need programs are skipped for a plug-in without a Program
// parameter.
struct FixedCase {
    std::string name;
    bool needsPrograms = false;
    // Empty when the row holds; otherwise what went wrong.
    std::function<std::string(FixedHost&)> run;
};

std::string expectValue(const std::string& what, float actual, float expected)
{
    // A difference of at most 1e-5 passes with an empty message; otherwise the message names what
    // was read and what was expected.
    if (std::fabs(actual - expected) <= 1.0e-5f)
        return {};
    return what + " " + formatValue(actual) + ", not " + formatValue(expected);
}

std::vector<FixedCase> fixedCases()
{
    std::vector<FixedCase> rows;
    // A restore, then a host set: the set is what the next save holds.
    for (const float v : { 0.0f, 0.1f, 0.3f, 0.65f, 0.8f, 1.0f }) {
        // Six rows, one per value. Dry is first moved to 0.9 so that the restore of s0 really
        // changes it before the host's last set.
        rows.push_back({ "restore then set Dry " + formatValue(v), false, [v](FixedHost& host) {
                            host.blocks(4);
                            const auto s0 = host.save();
                            host.set("Dry", 0.9f);
                            host.restore(s0);
                            host.set("Dry", v);
                            return expectValue("the save holds Dry", host.savedValue(host.save(), "Dry"), v);
                        } });
    }
    // A program chosen while an audio thread plays, then a host set once it has stopped.
    rows.push_back({ "program while playing, then set Dry 0.25", true, [](FixedHost& host) {
                        host.startAudio(240); // 5 ms at 48 kHz
                        // Waits until the device has run two blocks, so the program is chosen
                        // while audio is actually running.
                        while (host.device.blocksRun() < 2)
                            std::this_thread::sleep_for(1ms);
                        host.choose(1);
                        // Gives the device thread 100 ms of blocks after the program change before
                        // it is stopped.
                        std::this_thread::sleep_for(100ms);
                        host.stopAudio();
                        host.set("Dry", 0.25f);
                        // Each check returns its message at once, so a row reports only the first
                        // thing that went wrong.
                        if (auto wrong = expectValue("the host reads Dry", host.value("Dry"), 0.25f); !wrong.empty())
                            return wrong;
                        const auto saved = host.save();
                        if (auto wrong = expectValue("the save holds Dry", host.savedValue(saved, "Dry"), 0.25f); !wrong.empty())
                            return wrong;
                        host.restore(saved);
                        return expectValue("restoring the save, the host reads Dry", host.value("Dry"), 0.25f);
                    } });
    // Programs and save/restore pairs while playing; the first save restored last reads back at once.
    rows.push_back({ "restore S0 after programs and restores while playing", true, [](FixedHost& host) {
                        // s0 is saved from the fresh instance, before any change; its Dry is
                        // expected below at 0.5.
                        const auto s0 = host.save();
                        const auto s0Values = readValues(*host.instance, host.parameters);
                        host.startAudio(256);
                        for (int round = 0; round < 3; ++round) {
                            host.choose(1);
                            std::this_thread::sleep_for(20ms);
                            const auto s = host.save();
                            host.restore(s0);
                            // round % 2 alternates the program between 0 and 1 across rounds, each
                            // chosen between two restores.
                            host.choose(round % 2);
                            host.restore(s);
                            std::this_thread::sleep_for(10ms);
                        }
                        host.restore(s0);
                        // Read right after the last restore, with no turn of the loop and the
                        // device still playing: the restore must read back at once.
                        const auto now = readValues(*host.instance, host.parameters);
                        host.stopAudio();
                        if (auto wrong = expectValue("S0 holds Dry", host.savedValue(s0, "Dry"), 0.5f); !wrong.empty())
                            return wrong;
                        const auto diff = differences(host.parameters, now, s0Values);
                        return diff.empty() ? std::string() : "right after restoring S0 the host reads " + diff;
                    } });
    // A program, a host set and a drain, then another host set and blocks: the last set is saved.
    rows.push_back({ "program, set, drain, set, blocks", true, [](FixedHost& host) {
                        host.choose(1);
                        host.set("Dry", 0.25f);
                        // Turns the message loop so that anything pending from the program change
                        // and the first set is handled before the second set.
                        turnMessageLoop(50);
                        host.set("Dry", 1.0f);
                        host.blocks(4);
                        return expectValue("the save holds Dry", host.savedValue(host.save(), "Dry"), 1.0f);
                    } });
    return rows;
}

TEST(HostOrderFixed, EachRowFromAFreshInstance)
{
    // run counts only the rows that apply to this plug-in, so the summary's "of" figure leaves
    // skipped rows out.
    int failures = 0, run = 0;
    for (const auto& row : fixedCases()) {
        // Each row gets a fresh instance, constructed and destroyed inside the loop.
        FixedHost host;
        if (findParameter(host.parameters, "Dry") == nullptr
            || (row.needsPrograms && findParameter(host.parameters, "Program") == nullptr)) {
            std::cout << "fixed case \"" << row.name << "\": not for this plug-in\n";
            continue;
        }
        ++run;
        const auto wrong = row.run(host);
        // Edits are taken only after the whole row, so an edit heard during any of its calls fails
        // the row.
        const auto heard = host.edits();
        std::cout << "fixed case \"" << row.name << "\": " << (wrong.empty() ? "values hold" : "FAILED: " + wrong)
                  << "; " << (heard.empty() ? "no edits heard" : "FAILED: " + heard) << "\n";
        if (!wrong.empty() || !heard.empty())
            ++failures;
    }
    std::cout << "host-order summary: " << Bundle::get().description().name << " fixed cases: " << failures
              << " of " << run << " failed" << std::endl;
    EXPECT_EQ(failures, 0);
}

// ---- A user's edit: MIDI controller 0

TEST(HostOrderUserEdits, MidiControllerZeroIsHeardWithGesturesAndTheHostFollows)
{
    FixedHost host;
    if (!host.instance->acceptsMidi())
        GTEST_SKIP() << "the plug-in takes no MIDI";
    const auto before = readValues(*host.instance, host.parameters);
    juce::MidiBuffer midi;
    for (int block = 0; block < 32; ++block) {
        midi.clear();
        // Controller 0 on channel 1 with values (block * 4 + 3) % 128: 3, 7, 11 up to 127 at block
        // 31, a different value every block.
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, (block * 4 + 3) % 128), 0);
        // The MIDI buffer goes into the process call, so the edits start inside the blocks, not
        // from a host call.
        host.blocksHere.run(*host.instance, 512, &midi);
    }

    // Until the reports have stopped coming for a while (they come from the plug-in's own thread).
    std::vector<HeardLog::Heard> heard;
    auto quietSince = std::chrono::steady_clock::now();
    // Ends once something has been heard and nothing more for 300 ms, or after 5000 ms.
    turnMessageLoopUntil(
        [&] {
            auto more = host.log.takeAll();
            const auto now = std::chrono::steady_clock::now();
            if (!more.empty()) {
                heard.insert(heard.end(), more.begin(), more.end());
                quietSince = now;
            }
            // Requiring something heard keeps the wait from ending during the quiet before the
            // first report.
            return !heard.empty() && now - quietSince > 300ms;
        },
        5000);

    std::map<int, int> begins, ends;
    std::map<int, float> lastEdit;
    for (const auto& item : heard) {
        // Reports without a parameter index, or for parameters the host does not show, are left
        // out of the counts.
        if (item.index < 0
            || findParameter(host.parameters, host.instance->getParameters()[item.index]->getName(1024)) == nullptr)
            continue;
        if (item.kind == HeardLog::Kind::GestureBegin)
            ++begins[item.index];
        else if (item.kind == HeardLog::Kind::GestureEnd)
            ++ends[item.index];
        else if (item.kind == HeardLog::Kind::Edit)
            lastEdit[item.index] = item.value;
    }
    ASSERT_FALSE(lastEdit.empty()) << "the host heard no edit from MIDI controller 0";
    EXPECT_FALSE(begins.empty()) << "no gesture began";
    // Compares per-parameter counts, so each parameter must end as many gestures as it began.
    EXPECT_EQ(begins, ends) << "every gesture that began must end";
    const auto after = readValues(*host.instance, host.parameters);
    int changed = 0;
    for (std::size_t i = 0; i < host.parameters.size(); ++i) {
        const auto& parameter = host.parameters[i];
        const auto edit = lastEdit.find(parameter.index);
        if (edit == lastEdit.end())
            continue;
        EXPECT_TRUE(begins.count(parameter.index)) << parameter.name << " was edited without a gesture";
        // The value the host reads now must be the last edit it heard for that parameter.
        EXPECT_TRUE(sameValue(parameter, after[i], edit->second))
            << parameter.name << ": the host reads " << after[i] << ", the last edit said " << edit->second;
        // Counts the parameters whose value moved since before the MIDI blocks.
        changed += sameValue(parameter, after[i], before[i]) ? 0 : 1;
    }
    EXPECT_GT(changed, 0) << "MIDI controller 0 changed no parameter the host shows";
}

} // namespace
} // namespace hostorder
