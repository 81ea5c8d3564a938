// The engine: the guard around the patcher, the patcher swap and the hand-off of state saves and restores. The
// interface registry is in EngineInterfaceRegistry.cpp, the external data table in EngineExternalData.cpp.
//
// How the patcher is kept to one holder at a time.
// `_busy` has at most one holder, taken only by compare-exchange from false, so no one ever clears a flag another
// holds. `_swapPending` is announced before a swap looks at `_busy`, and every holder looks at it again after
// taking `_busy`: either the holder backs off or the swap waits for it.
// - The audio thread only ever tries once per block. When it cannot take the patcher it skips the block; it never
//   waits.
// - A state save or restore must not skip: hosts store what a save returns, and a restore they asked for must
//   happen. While blocks are running (the last one started less than `blocksRunningWindow` ago) the request is
//   handed to the audio thread, which carries it out at its next block start while it holds the patcher anyway,
//   so no block is skipped for it; the caller waits. When no blocks are running (transport stopped, offline, not
//   yet started) the caller takes the patcher itself. A request the audio thread has not picked up within the
//   window is taken back (compare-exchange, so it runs exactly once) and the caller tries again, now directly
//   when the host has stopped calling. During a pending swap the caller waits for the swap to finish. A new
//   asynchronous interface reads its first parameter values, and has room made for it in the dispatch list, the
//   same way (`runWithPatcher`, EngineInterfaceRegistry.cpp).
// - What the holder does for a save or restore touches no heap, so it may be the audio thread: it first takes in
//   the events queued before the call and delivers those due (so no change made before the call is missed or
//   applied after it), then a save copies the patcher's values into a record reserved beforehand
//   (PresetRecorder.h) from which the caller builds the state tree, and a restore applies a tree the caller has
//   completed (every sub-state the patcher reads already present) and sets the clients' parameter values. The
//   caller's thread builds, parses and frees every tree.
// - The same calls made on the audio thread itself (between blocks, or from inside a block through a patcher or
//   a handler) run there at once: waiting would be waiting for itself. Refused, with a logged error, only when
//   another thread holds the patcher at that moment.
// - Questions about the patcher (names, infos, conversions, constraints) come from client threads and, through a
//   host's automation, from the audio thread, at any time, so they must never wait. A question counts itself in
//   `_patcherQueryReaders` and then looks at `_replacingPatcher`; when that is set it counts itself out again and
//   answers with its fallback without touching the patcher. A swap sets `_replacingPatcher` and then waits until
//   the count is zero before it replaces the patcher. All four operations are sequentially consistent, so they
//   fall into one order: if the question's increment comes first, the swap's later load of the count sees it and
//   waits for the decrement; if the swap's store comes first, the question's later load of the flag sees it and
//   backs off. Either way no question runs on a patcher that is being replaced (the same argument as for
//   `_swapPending` and `_busy`, which are sequentially consistent for the same reason).
#include "runtime/Engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/NullPatcher.h"

namespace PRT {

namespace {

// How often a waiting thread looks at a flag again: short against any block, long enough not to burn a core.
constexpr auto kPollInterval = std::chrono::microseconds(100);

std::int64_t steadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename Action>
struct ScopeExit {
    Action action;
    ~ScopeExit() { action(); }
};
template <typename Action>
ScopeExit(Action) -> ScopeExit<Action>;

} // namespace

Engine::Engine() : Engine(Timing {}) {}

Engine::Engine(Timing timing)
    : _timing(timing), _dataRefsByName(8), _lastBlockStartNs(std::numeric_limits<std::int64_t>::min() / 2)
{
    _dataRefsByName.max_load_factor(1.0f);
}

Engine::~Engine()
{
    {
        std::lock_guard<std::mutex> lock(_interfacesMutex);
        for (auto& implementation : _registeredAsyncInterfaces)
            implementation->clearRegistered();
    }
    // Buffers handed over but not installed yet go back too: nothing else would ever release them.
    releaseQueuedDataEvents();
    for (auto& entry : _dataRefsByName)
        entry.second->releaseClientBuffer();
    _dataRefsByName.clear();
    _dataRefsByIndex.clear();
    // The async implementations may outlive the engine through their handles, but no longer belong to its list.
    getMutableDispatchList().erase(
        std::remove_if(getMutableDispatchList().begin(), getMutableDispatchList().end(),
                       [](ParameterEventInterfaceImpl* iface) { return !iface->isRegistered(); }),
        getMutableDispatchList().end());
}

// ---- The guard

bool Engine::takePatcher() noexcept
{
    if (_swapPending.load())
        return false;
    bool expected = false;
    if (!_busy.compare_exchange_strong(expected, true))
        return false;
    if (_swapPending.load()) {
        _busy.store(false);
        return false;
    }
    _holderThread.store(std::this_thread::get_id());
    return true;
}

bool Engine::beginPatcherQuery() noexcept
{
    _patcherQueryReaders.fetch_add(1);
    if (_replacingPatcher.load()) {
        _patcherQueryReaders.fetch_sub(1);
        return false;
    }
    return true;
}

bool Engine::closePatcherToQueries(std::chrono::steady_clock::time_point deadline) noexcept
{
    _replacingPatcher.store(true);
    // Questions take microseconds: yielding reaches the end of one sooner than sleeping a poll interval.
    while (_patcherQueryReaders.load() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            _replacingPatcher.store(false);
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

bool Engine::blocksRunning() const noexcept
{
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(_timing.blocksRunningWindow).count();
    return steadyNowNs() - _lastBlockStartNs.load() < window;
}

// ---- Block processing

void Engine::process(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                     std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                     MidiEventList* midiOutput) noexcept
{
    tryProcess(inputs, numInputs, outputs, numOutputs, sampleFrames, midiInput, midiOutput);
}

bool Engine::tryProcess(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                        std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                        MidiEventList* midiOutput) noexcept
{
    _lastBlockStartNs.store(steadyNowNs());
    _audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    if (!takePatcher())
        return false;
    ScopeExit release { [this] { releasePatcher(); } };
    EngineCore::process(inputs, numInputs, outputs, numOutputs, sampleFrames, midiInput, midiOutput);
    return true;
}

void Engine::startBlock()
{
    applyInterfaceRequests();
    serveRequestedPreset();
}

// ---- Presets

void Engine::serveRequestedPreset() noexcept
{
    if (_patcherTask.state.load() != PatcherTaskState::Posted)
        return;
    PatcherTaskState expected = PatcherTaskState::Posted;
    if (!_patcherTask.state.compare_exchange_strong(expected, PatcherTaskState::Taken))
        return; // taken back by its caller
    try {
        _patcherTask.run(*this, _patcherTask.context);
    } catch (...) {
        _patcherTask.error = std::current_exception();
    }
    _patcherTask.state.store(PatcherTaskState::Done);
}

// Runs the task exactly once while holding the patcher: directly when no blocks run, else through the audio thread
// (see the top of this file). Returns once it has run; what it threw is thrown here.
bool Engine::runWithPatcher(PatcherTask task, void* context)
{
    if (holdsPatcher() || isAudioThread())
        return runHere(task, context);
    std::lock_guard<std::mutex> serial(_presetCallMutex);
    runElsewhereOrHere(task, context);
    return true;
}

// The thread that runs the blocks asks between blocks, or the holder asks from inside a block or a task: waiting
// would be waiting for itself (or for a block that cannot start), so the task runs here or not at all.
bool Engine::runHere(PatcherTask task, void* context) noexcept
{
    try {
        if (holdsPatcher()) {
            task(*this, context);
            return true;
        }
        if (takePatcher()) {
            ScopeExit release { [this] { releasePatcher(); } };
            task(*this, context);
            return true;
        }
    } catch (const std::exception& e) {
        reportFault("call on the audio thread", -1, e.what());
        return false;
    } catch (...) {
        reportFault("call on the audio thread", -1, nullptr);
        return false;
    }
    reportFault("call on the audio thread", -1, "refused: another thread holds the patcher, and this one never waits");
    return false;
}

void Engine::runElsewhereOrHere(PatcherTask task, void* context)
{
    for (;;) {
        if (!blocksRunning() || _swapPending.load()) {
            if (takePatcher()) {
                ScopeExit release { [this] { releasePatcher(); } };
                task(*this, context);
                return;
            }
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        _patcherTask.run = task;
        _patcherTask.context = context;
        _patcherTask.error = nullptr;
        _patcherTask.state.store(PatcherTaskState::Posted);
        const auto deadline = std::chrono::steady_clock::now() + _timing.blocksRunningWindow;
        for (;;) {
            const PatcherTaskState state = _patcherTask.state.load();
            if (state == PatcherTaskState::Done) {
                _patcherTask.state.store(PatcherTaskState::Idle);
                if (_patcherTask.error)
                    std::rethrow_exception(std::exchange(_patcherTask.error, nullptr));
                return;
            }
            if (state == PatcherTaskState::Posted && std::chrono::steady_clock::now() >= deadline) {
                PatcherTaskState expected = PatcherTaskState::Posted;
                if (_patcherTask.state.compare_exchange_strong(expected, PatcherTaskState::Idle))
                    break; // the host stopped calling: taken back, try again
            }
            std::this_thread::sleep_for(kPollInterval);
        }
    }
}

// A save or restore comes after every change queued before it, as it would at a block start. Inside a block (a
// call from the patcher or a handler) the block's own drain has the events: nothing is taken in twice.
void Engine::catchUpForStateCall() noexcept
{
    if (!isProcessing() && !isDraining())
        deliverEventsDueNow();
}

void Engine::setPreset(UniquePresetPtr preset)
{
    if (!preset)
        return;
    // Completed here, so the audio thread reads it without inserting anything; freed here when this returns.
    if (!holdsPatcher() && !isAudioThread())
        completePreset(*preset);
    applyStateNow(*preset);
}

bool Engine::setCompletedPreset(const PresetPtr& preset)
{
    return preset && applyStateNow(*preset);
}

bool Engine::applyStateNow(PatcherState& state)
{
    const auto apply = [](Engine& engine, void* context) {
        engine.catchUpForStateCall();
        engine.applyPreset(engine.getCurrentTime(), *static_cast<PatcherState*>(context));
        engine.syncClientValues();
    };
    if (holdsPatcher() || isAudioThread())
        return runHere(apply, &state);
    std::lock_guard<std::mutex> serial(_presetCallMutex);
    runElsewhereOrHere(apply, &state);
    return true;
}

PresetPtr Engine::getPreset()
{
    auto state = std::make_shared<PatcherState>();
    const auto writeDirectly = [](Engine& engine, void* target) {
        engine.catchUpForStateCall();
        engine.getPatcher().getPreset(*static_cast<PatcherState*>(target));
    };
    if (holdsPatcher() || isAudioThread()) {
        // Refused: an empty stand-in, which a caller can tell from a real (even an empty) state.
        if (!runHere(writeDirectly, state.get()))
            return std::make_shared<DummyPreset>();
        return state;
    }
    std::lock_guard<std::mutex> serial(_presetCallMutex);
    // The holder only copies values into the record; the tree is built here.
    for (;;) {
        _presetRecorder.begin();
        runElsewhereOrHere(
            [](Engine& engine, void*) {
                engine.catchUpForStateCall();
                engine.getPatcher().getPreset(engine._presetRecorder.root());
            },
            nullptr);
        if (_presetRecorder.complete())
            break;
        if (!_presetRecorder.wouldFitLarger()) {
            // A kind the record does not take: written into the tree by whoever holds the patcher.
            runElsewhereOrHere(writeDirectly, state.get());
            return state;
        }
        _presetRecorder.grow();
    }
    _presetRecorder.copyTo(*state);
    _presetRecorder.begin();
    return state;
}

std::shared_ptr<const PatcherState> Engine::presetShape()
{
    {
        std::lock_guard<std::mutex> lock(_shapeMutex);
        if (_presetShape)
            return _presetShape;
    }
    std::shared_ptr<const PatcherState> shape = getPreset();
    std::lock_guard<std::mutex> lock(_shapeMutex);
    _presetShape = shape;
    return shape;
}

void Engine::completePreset(PatcherState& preset) { addMissingSubStates(*presetShape(), preset); }

void Engine::syncClientValues()
{
    for (ParameterEventInterfaceImpl* iface : getDispatchList())
        iface->syncParameterValues();
}

// ---- Patcher swap

bool Engine::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force)
{
    if (_swapPending.load())
        return false;
    return EngineCore::prepareToProcess(sampleRate, maxBlockSize, force);
}

bool Engine::setPatcher(UniquePatcherPtr newPatcher)
{
    std::lock_guard<std::mutex> serial(_swapMutex);
    const bool given = static_cast<bool>(newPatcher);
    if (!given)
        newPatcher.reset(new NullPatcher());

    const auto deadline = std::chrono::steady_clock::now() + _timing.swapTimeout;
    const auto giveUp = [this, &newPatcher] {
        _swapPending.exchange(false);
        newPatcher.reset(); // destroyed through its own destroy; the old patcher keeps running
        return false;
    };
    _swapPending.exchange(true);
    while (_busy.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return giveUp();
        std::this_thread::sleep_for(kPollInterval);
    }
    ScopeExit clearPending { [this] { _swapPending.exchange(false); } };
    // A question that does not finish within the time-out is as stuck as a holder that does not let go.
    if (!closePatcherToQueries(deadline))
        return giveUp();
    {
        ScopeExit reopenQueries { [this] { _replacingPatcher.store(false); } };

        applyInterfaceRequests();

        PatcherState swapState;
        PatcherInterface& old = getPatcher();
        old.exportSwapState(swapState);
        const double oldSampleRate = old.getSampleRate();
        const SampleIndex oldBlockSize = old.getMaxBlockSize();

        eventLists().removeTargetedEvents();
        installPatcher(std::move(newPatcher));
        initializeInstalledPatcher(swapState);
        rebuildParameterIdMap();
        rebuildDataRefTable();
        eventLists().clearDue();
        refreshInterfaceCaches();
        // A patcher that was never prepared (rate 0) leaves the new one unprepared; an unusable rate is not
        // divided by.
        if (oldSampleRate > 0.0 || oldBlockSize != 0) {
            if (oldSampleRate > 0.0 && std::isfinite(oldSampleRate))
                setMsPerSample(1000.0 / oldSampleRate);
            getPatcher().prepareToProcess(oldSampleRate, oldBlockSize, false);
        }
    }
    {
        std::lock_guard<std::mutex> lock(_shapeMutex);
        _presetShape.reset(); // the new patcher may read other sub-states
    }
    // The listener may ask the new patcher about its parameters: the questions are open again.
    notifyPatcherListener();
    return given;
}

int32_t Engine::reservedQuery() { return 32; }

// ---- Services to the patcher that the engine replaces

bool Engine::isScheduleCallbackPaused() const noexcept { return _swapPending.load(); }

void Engine::rescheduleDueEvents(EventTarget* target)
{
    EventSchedule& due = eventLists().due();
    for (std::size_t i = 0; i < due.size(); ++i)
        if (due[i].getTarget() == target) {
            EventVariant copy = due[i];
            EventLists::insertInTimeOrder(eventLists().pending(), std::move(copy));
        }
}

void Engine::retargetDueEvents(EventTarget* from, EventTarget* to)
{
    EventSchedule& due = eventLists().due();
    for (std::size_t i = 0; i < due.size(); ++i)
        if (due[i].getTarget() == from) {
            due[i].setTarget(to);
            EventVariant copy = due[i];
            EventLists::insertInTimeOrder(eventLists().pending(), std::move(copy));
        }
}

} // namespace PRT
