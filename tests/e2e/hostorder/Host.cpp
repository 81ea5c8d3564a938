/*
 * Test-side host helpers for checking what a VST3 plug-in tells its host, and in what order.
 * `Bundle` loads the plug-in description once and makes instances from it. The parameter helpers
 * read normalised values by each parameter's index in the instance and compare them. `HeardLog`
 * listens to an instance, tags each callback with its thread and the current host call, and
 * filters out whole-parameter bursts the host itself causes. `BlockSource` and `DeviceThread` feed
 * blocks of a steady sine, paced by a device clock.
 */
#include "tests/e2e/hostorder/Host.h"

#include "tests/support/DeviceClock.h"
#include "tools/velmora-host/HostedPlugin.h"

#include <link.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace hostorder {

Options& options()
{
    // A function-local static, so every caller shares one set of options.
    static Options chosen;
    return chosen;
}

Bundle::Bundle(const juce::String& path)
{
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    if (!bundle.exists())
        throw std::runtime_error("no such bundle: " + path.toStdString());
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
        throw std::runtime_error("no VST3 plug-in in " + bundle.getFullPathName().toStdString());
    // Only the first type found in the bundle is used.
    desc = *types[0];
}

const Bundle& Bundle::get()
{
    // Loaded on the first call. If the constructor throws, the next call tries again, as
    // function-local statics do.
    static const Bundle loaded(options().bundle);
    return loaded;
}

std::unique_ptr<juce::AudioPluginInstance> Bundle::create(double sampleRate, int blockSize, bool prepare) const
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(desc, sampleRate, blockSize, error);
    if (instance == nullptr)
        throw std::runtime_error("cannot create " + desc.name.toStdString() + ": " + error.toStdString());
    instance->enableAllBuses();
    instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
    // `valuesOfState` passes false, since it only restores and reads.
    if (prepare)
        instance->prepareToPlay(sampleRate, blockSize);
    return instance;
}

std::pair<std::uintptr_t, std::uintptr_t> Bundle::loadedRange() const
{
    struct Search {
        juce::File bundle;
        std::uintptr_t begin = UINTPTR_MAX, end = 0;
    } search { juce::File(desc.fileOrIdentifier), UINTPTR_MAX, 0 };
    // Takes each loaded module whose absolute path lies inside the bundle. Its address range spans
    // the lowest start and highest end of its loadable segments.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& found = *static_cast<Search*>(data);
            // Empty or relative names, such as the main program's, cannot be matched against the
            // bundle and are skipped.
            if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/'
                || !juce::File(info->dlpi_name).isAChildOf(found.bundle))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD)
                    continue;
                // `dlpi_addr` is the module's load offset, added to each segment's virtual
                // address.
                const auto start = static_cast<std::uintptr_t>(info->dlpi_addr + segment.p_vaddr);
                found.begin = std::min(found.begin, start);
                found.end = std::max(found.end, start + segment.p_memsz);
            }
            // Returning nonzero stops the walk at the first matching module.
            return 1;
        },
        &search);
    // An end still at 0 means no module matched.
    if (search.end == 0)
        throw std::runtime_error("the module of " + desc.fileOrIdentifier.toStdString() + " is not loaded");
    return { search.begin, search.end };
}

std::vector<HostParameter> hostParameters(juce::AudioPluginInstance& instance)
{
    std::vector<HostParameter> result;
    const auto& all = instance.getParameters();
    for (int i = 0; i < all.size(); ++i) {
        const auto& parameter = *all[i];
        // MIDI controller parameters are left out, but `index` keeps the position in the full
        // list, so later lookups by it stay correct.
        if (velmora_host::isMidiControllerParameter(parameter))
            continue;
        HostParameter described;
        described.index = i;
        described.name = parameter.getName(1024);
        // Discrete parameters with N steps have N-1 intervals (three steps give 2). Continuous
        // ones get 0.
        described.intervals = parameter.isDiscrete() ? parameter.getNumSteps() - 1 : 0;
        // A parameter only counts as the program selector when it is named "Program", is discrete
        // and there is more than one program to choose from.
        described.program = described.name == "Program" && instance.getNumPrograms() > 1 && parameter.isDiscrete();
        result.push_back(described);
    }
    return result;
}

const HostParameter* findParameter(const std::vector<HostParameter>& parameters, const juce::String& name)
{
    for (const auto& parameter : parameters)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

Values readValues(juce::AudioPluginInstance& instance, const std::vector<HostParameter>& parameters)
{
    Values values;
    const auto& all = instance.getParameters();
    for (const auto& parameter : parameters)
        values.push_back(all[parameter.index]->getValue());
    return values;
}

bool sameValue(const HostParameter& parameter, float actual, float expected)
{
    // A continuous value crosses float and double conversions on its way through the plug-in and back; a grid
    // point must come back as itself.
    constexpr float roundTrip = 1.0e-5f;
    // Discrete parameters must match exactly.
    return parameter.intervals > 0 ? actual == expected : std::fabs(actual - expected) <= roundTrip;
}

std::string formatValue(float value)
{
    char text[32];
    // Six significant digits, for example 0.2 prints as "0.2" and 1 as "1".
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
    return text;
}

std::string differences(const std::vector<HostParameter>& parameters, const Values& actual, const Values& expected)
{
    std::string text;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (!sameValue(parameters[i], actual[i], expected[i]))
            text += (text.empty() ? "" : ", ") + parameters[i].name.toStdString() + " " + formatValue(actual[i])
                + " (wants " + formatValue(expected[i]) + ")";
    return text;
}

juce::MemoryBlock saveState(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    return state;
}

void restoreState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

Values valuesOfState(const juce::MemoryBlock& state, const std::vector<HostParameter>& parameters)
{
    // The state is read through a fresh, unprepared instance, so the values come from the state
    // alone and not from the instance under test.
    auto fresh = Bundle::get().create(48000.0, 512, false);
    restoreState(*fresh, state);
    return readValues(*fresh, parameters);
}

void turnMessageLoop(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool turnMessageLoopUntil(const std::function<bool()>& done, int limitMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // `done` is checked before each turn, and each turn may run for up to 5 ms. The limit can
    // therefore be overshot by about one turn.
    while (!done()) {
        if (juce::Time::getMillisecondCounterHiRes() - start > limitMs)
            return false;
        turnMessageLoop(5);
    }
    return true;
}

// ---- HeardLog

HeardLog::HeardLog(juce::AudioPluginInstance& instance)
    : instance(instance), parameterCount(instance.getParameters().size()), messageThread(std::this_thread::get_id())
{
    // The log counts as "message thread" the thread that constructs it, so it must be built on the
    // host's message thread.
    instance.addListener(this);
}

HeardLog::~HeardLog() { instance.removeListener(this); }

void HeardLog::setHostCall(HostCall call) { hostCall = call; }

void HeardLog::add(Heard item)
{
    // Only message-thread items record the current host call. Callbacks from other threads keep
    // the default.
    item.onMessageThread = std::this_thread::get_id() == messageThread;
    if (item.onMessageThread)
        item.during = hostCall;
    // Callbacks arrive from several threads, so the list is guarded.
    std::lock_guard<std::mutex> lock(mutex);
    heard.push_back(item);
}

void HeardLog::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value)
{
    add({ .kind = Kind::Edit, .index = index, .value = value });
}

void HeardLog::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details)
{
    add({ .kind = Kind::DisplayUpdate,
          .programChanged = details.programChanged,
          .parameterInfoChanged = details.parameterInfoChanged });
}

void HeardLog::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    add({ .kind = Kind::GestureBegin, .index = index });
}

void HeardLog::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    add({ .kind = Kind::GestureEnd, .index = index });
}

void HeardLog::markHostsProgramNotification(int programParameterIndex, float value)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Looks only at the most recent message-thread item. It is marked as the host's own program
    // notification if it matches, and the walk stops there either way.
    for (auto item = heard.rbegin(); item != heard.rend(); ++item) {
        if (!item->onMessageThread)
            continue;
        if (item->kind == Kind::Edit && item->index == programParameterIndex && item->value == value
            && item->during == HostCall::ChooseProgram)
            item->hostsOwn = true;
        return;
    }
}

std::vector<HeardLog::Heard> HeardLog::takeAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Leaves the log empty for the next phase.
    return std::exchange(heard, {});
}

std::vector<HeardLog::Heard> HeardLog::takeEdits()
{
    const auto all = takeAll();
    std::vector<bool> discounted(all.size(), false);
    // Bursts are made on the message thread in one go; other threads' callbacks may land between their items.
    std::vector<std::size_t> onMessageThread;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].onMessageThread)
            onMessageThread.push_back(i);
    const auto count = static_cast<std::size_t>(parameterCount);
    for (std::size_t k = 0; k < onMessageThread.size();) {
        const auto& first = all[onMessageThread[k]];
        // A burst is `parameterCount` successive message-thread edits of indexes 0, 1, 2 and so
        // on, none of them the host's own. The size check ensures the whole burst fits.
        if (first.kind == Kind::Edit && first.index == 0 && count > 0 && k + count <= onMessageThread.size()) {
            bool burst = true, insideRestore = true;
            for (std::size_t p = 0; p < count && burst; ++p) {
                const auto& item = all[onMessageThread[k + p]];
                burst = item.kind == Kind::Edit && item.index == static_cast<int>(p) && !item.hostsOwn;
                insideRestore = insideRestore && item.during == HostCall::Restore;
            }
            const auto after = k + count;
            const bool displayUpdate = burst && after < onMessageThread.size()
                && all[onMessageThread[after]].kind == Kind::DisplayUpdate
                && all[onMessageThread[after]].programChanged && all[onMessageThread[after]].parameterInfoChanged;
            // A burst is dropped when a display update with both program and parameter-info flags
            // follows it, or when it happened entirely during a restore. For example, with 3
            // parameters, the items Edit0, Edit1, Edit2 and then that update are all dropped, and
            // `k` moves past the four.
            if (burst && (displayUpdate || insideRestore)) {
                for (std::size_t p = 0; p < count; ++p)
                    discounted[onMessageThread[k + p]] = true;
                if (displayUpdate)
                    discounted[onMessageThread[after]] = true;
                k = after + (displayUpdate ? 1 : 0);
                continue;
            }
        }
        ++k;
    }
    std::vector<Heard> edits;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!discounted[i] && !all[i].hostsOwn && all[i].kind != Kind::DisplayUpdate)
            edits.push_back(all[i]);
    return edits;
}

std::string HeardLog::describe(const Heard& item) const
{
    const char* kind = "display update";
    switch (item.kind) {
    case Kind::GestureBegin:
        kind = "gesture begin";
        break;
    case Kind::GestureEnd:
        kind = "gesture end";
        break;
    case Kind::Edit:
        kind = "edit";
        break;
    case Kind::DisplayUpdate:
        break;
    }
    std::ostringstream text;
    text << kind;
    // A parameter name is added only when the index is a valid parameter index.
    if (item.index >= 0 && item.index < parameterCount)
        text << ' ' << instance.getParameters()[item.index]->getName(64);
    if (item.kind == Kind::Edit)
        text << " = " << formatValue(item.value);
    text << (item.onMessageThread ? " (host's message thread)" : " (another thread)");
    return text.str();
}

std::string HeardLog::summary(const std::vector<Heard>& edits, std::size_t shown) const
{
    // An empty result means there is nothing to report.
    if (edits.empty())
        return {};
    std::ostringstream text;
    text << "the host heard " << edits.size() << " edits and gestures it did not make: ";
    for (std::size_t i = 0; i < edits.size() && i < shown; ++i)
        text << (i ? "; " : "") << describe(edits[i]);
    if (edits.size() > shown)
        text << "; ...";
    return text.str();
}

// ---- Blocks

int channelCount(juce::AudioPluginInstance& instance)
{
    // Uses the wider of the input and output layouts, and at least one channel.
    return juce::jmax(1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
}

// Reserving space up front leaves each block's `clear` without allocation.
BlockSource::BlockSource(int channels, int maxFrames) : audio(channels, maxFrames) { noMidi.ensureSize(256); }

void BlockSource::run(juce::AudioPluginInstance& instance, int frames, juce::MidiBuffer* midi)
{
    jassert(frames <= audio.getNumSamples());
    // A bass note around 55 Hz at 48 kHz, so that the plug-in has something to track.
    constexpr double step = 2.0 * juce::MathConstants<double>::pi * 55.0 / 48000.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int n = 0; n < frames; ++n)
            audio.setSample(c, n, static_cast<float>(0.4 * std::sin(step * static_cast<double>(position + n))));
    position += frames;
    // Wraps the first `frames` samples of the preallocated buffer, so the plug-in sees exactly
    // that block length.
    juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), audio.getNumChannels(), frames);
    // Cleared each block, so MIDI the plug-in wrote into it last time is not fed back.
    noMidi.clear();
    instance.processBlock(view, midi != nullptr ? *midi : noMidi);
}

void DeviceThread::start(double sampleRate, int frames, std::function<void(int)> block)
{
    // Restarting first joins any running thread and resets the counters.
    stop();
    stopping.store(false);
    blocks.store(0);
    thread = std::thread([this, sampleRate, frames, block = std::move(block)] {
        velmora::test::DeviceClock clock(sampleRate, frames);
        for (int i = 0; !stopping.load(); ++i) {
            clock.waitForNextBlock();
            block(i);
            // Counted after the block returns, so `blocks` reports only finished blocks.
            blocks.fetch_add(1);
        }
    });
}

void DeviceThread::stop()
{
    if (!thread.joinable())
        return;
    stopping.store(true);
    // Joining waits for the block in progress to finish. `stopping` stays true until the next
    // `start`.
    thread.join();
}

} // namespace hostorder
