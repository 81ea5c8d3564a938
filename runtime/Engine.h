#pragma once
// The engine the core object owns: the engine core (EngineCore.h) plus replacing the patcher while the system runs,
// a guard that keeps the audio thread, state saves and state restores away from a patcher that is being replaced
// and from one another, the registry of parameter-event interfaces, and the table of external data references.
// One source file each: Engine.cpp (the guard, the swap, state saves and restores), EngineInterfaceRegistry.cpp and
// EngineExternalData.cpp.
//
// Threads: `process` runs on the audio thread and never waits, locks, allocates or throws. `setPatcher`, `getPreset`,
// `setPreset`, `createParameterInterface` and `setExternalData` may be called from any other thread at any time;
// `prepareToProcess` only while no block is processed (the host's contract). A save or restore asked for while
// blocks run is carried out by the audio thread at its next block start without touching the heap (the state tree
// is built or completed on the caller's thread); the caller waits for it (see Engine.cpp). The same calls made on
// the audio thread itself run there at once, or are refused with a logged error, and never wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/EngineCore.h"
#include "runtime/EventQueue.h"
#include "runtime/ExternalDataRef.h"
#include "runtime/PresetRecorder.h"
#include "runtime/String.h"

namespace PRT {

class Engine : public EngineCore {
public:
    // Waiting times of the guard; tests shorten them.
    struct Timing {
        // A swap gives up when a holder keeps the patcher this long.
        std::chrono::steady_clock::duration swapTimeout = std::chrono::seconds(10);
        // Blocks count as running while the last one started less than this long ago. Longer than any block a
        // host hands over (8192 frames at 44.1 kHz last 186 ms), so a running stream is never mistaken for a
        // stopped one. A save or restore handed to the audio thread is taken back after this long without a block.
        std::chrono::steady_clock::duration blocksRunningWindow = std::chrono::milliseconds(250);
    };

    Engine();
    explicit Engine(Timing timing);
    ~Engine() override;

    // Work done with the patcher held (see runWithPatcher): `context` is the caller's.
    using PatcherTask = void (*)(Engine&, void* context);

    // ---- Patcher-facing services the engine replaces.
    void retargetDueEvents(EventTarget* from, EventTarget* to) override;
    void rescheduleDueEvents(EventTarget* target) override;

    // ---- The engine's operations.
    // False while a patcher swap is pending; nothing changes then.
    bool prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    // Installs the patcher once no one holds the old one. False for an empty pointer (a null patcher is installed)
    // or when the holder did not let go within the swap time-out (the offered patcher is destroyed).
    bool setPatcher(UniquePatcherPtr patcher) override;
    int32_t reservedQuery() override;
    ParameterEventInterfaceUniquePtr createParameterInterface(ParameterInterfaceType type,
                                                              EventHandler* handler) override;
    // One block, unless a swap is pending or another thread holds the patcher: then the outputs stay untouched.
    // Nothing thrown leaves it (EngineCore::process).
    void process(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                 std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                 MidiEventList* midiOutput) noexcept override;
    // As `process`; false when the block was skipped.
    bool tryProcess(const double* const* inputs, std::size_t numInputs, double* const* outputs,
                    std::size_t numOutputs, SampleIndex sampleFrames, const MidiEventList* midiInput,
                    MidiEventList* midiOutput) noexcept;
    // Applies the state exactly once, after every change queued before the call, waiting for a pending swap or
    // the next block start if need be. When it returns, the clients' parameter values are the restored ones.
    void setPreset(UniquePresetPtr preset) override;
    // The same for a state the caller keeps and has completed (completePreset): nothing is inserted into it, so it
    // may be applied again later (a program). False when it was refused (see runWithPatcher) and nothing applied.
    bool setCompletedPreset(const PresetPtr& preset);
    // The patcher's current state, never an empty stand-in, including every change queued before the call.
    PresetPtr getPreset() override;
    // Makes a preset safe to apply where nothing may allocate, and to apply more than once: every sub-state the
    // installed patcher reads is made present (see addMissingSubStates). Not on the audio thread.
    void completePreset(PatcherState& preset);
    void beginProcessDataRefs() override;
    void endProcessDataRefs() override;

    // ---- Parameter-interface registry.
    // Keeps a new asynchronous implementation alive until the audio thread has let go of it. Any thread.
    void registerAsyncInterface(std::shared_ptr<ParameterEventInterfaceImpl> implementation);
    // For a new asynchronous implementation, on its creating thread: runs `firstRead` with the patcher held (as
    // runWithPatcher does), has room made in the dispatch list for the implementation there, with storage
    // allocated on this thread, and then queues its AddInterface request, so that the audio thread's append at its
    // next block start never grows the list.
    void admitAsyncInterface(ParameterEventInterfaceImpl& implementation, PatcherTask firstRead, void* context);
    // Any thread; serialised by _registrationMutex.
    void queueInterfaceRequest(const ServiceNotification& notification);
    // By the thread holding the patcher: at each block start on the audio thread, or by a swap.
    void applyInterfaceRequests();
    // Admits one question to the patcher (a name, an info, a conversion, a constraint) from any thread, the audio
    // thread included, without ever waiting: while a swap replaces the patcher `held()` is false and the caller
    // answers with its own fallback, without touching the patcher. A swap waits for admitted questions to finish
    // before it replaces the patcher (see Engine.cpp). Keep the object only as long as the question takes.
    class PatcherQuery {
    public:
        explicit PatcherQuery(Engine& engine) noexcept : _engine(engine), _held(engine.beginPatcherQuery()) {}
        ~PatcherQuery()
        {
            if (_held)
                _engine.endPatcherQuery();
        }
        PatcherQuery(const PatcherQuery&) = delete;
        PatcherQuery& operator=(const PatcherQuery&) = delete;
        bool held() const noexcept { return _held; }

    private:
        Engine& _engine;
        const bool _held;
    };

    // ---- External data.
    // Queues a buffer for the reference named `id`; installed at the next block start. A buffer the table does not
    // take (unknown name, no patcher reference, declared type 0 or another type) is given back at once.
    // One caller at a time; not during `setPatcher`.
    void setExternalData(ExternalDataId id, char* data, std::uint64_t sizeInBytes, DataType type,
                         ExternalDataReleaseCallback releaseCallback);
    std::size_t getNumExternalDataRefs() const noexcept { return _dataRefsByIndex.size(); }
    const char* getExternalDataId(std::size_t index) const noexcept;

    // Runs `task` once, on whichever thread may touch the patcher now: this one when no blocks are running, else
    // the audio thread at its next block start, while this thread waits. On the thread that holds the patcher or
    // runs the blocks it runs at once; there it is refused (false, logged) when another thread holds the patcher,
    // rather than waited for.
    bool runWithPatcher(PatcherTask task, void* context);

    // ---- Threads.
    // Whether the calling thread holds the patcher now (inside a block, or running a task).
    bool holdsPatcher() const noexcept { return _holderThread.load() == std::this_thread::get_id(); }
    // Whether the calling thread is the one that processes blocks (the last to start or claim one).
    bool isAudioThread() const noexcept
    {
        return _audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Called by the thread about to process a block before it sends anything for that block (its transport),
    // so that what it sends already takes the audio thread's reserved path (EventQueue.h).
    void claimAudioThread() noexcept { _audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed); }

    // ---- Inspection.
    bool isSwapPending() const noexcept { return _swapPending.load(); }
    // True while a swap replaces the patcher: questions get their fallbacks then.
    bool isReplacingPatcher() const noexcept { return _replacingPatcher.load(); }
    std::size_t keepAliveCount();

private:
    enum class PatcherTaskState : int { Idle,
                                        Posted,
                                        Taken,
                                        Done };
    // A task handed to the audio thread. One at a time (_presetCallMutex); the requester owns whatever the task
    // works on, so the audio thread neither allocates nor frees for it beyond what the patcher itself needs.
    struct PatcherTaskSlot {
        // Posted, and taken back while still posted, by the requesting thread; taken and marked done by the audio
        // thread; set idle again by the requester. The fields below belong to whichever side the state gives them.
        std::atomic<PatcherTaskState> state { PatcherTaskState::Idle };
        PatcherTask run = nullptr;
        void* context = nullptr;
        std::exception_ptr error;
    };

    // Paused while a swap is pending: a client told of a clock then would act on a patcher being replaced.
    bool isScheduleCallbackPaused() const noexcept override;
    // The block start's own work, inside the block's one catch: interfaces join and leave, then a state call
    // handed over by another thread is served.
    void startBlock() override;
    bool takePatcher() noexcept;
    // Runs the task on this thread (the audio thread or the holder) if it can have the patcher without waiting.
    bool runHere(PatcherTask task, void* context) noexcept;
    // The posting or direct path of runWithPatcher; the caller holds _presetCallMutex.
    void runElsewhereOrHere(PatcherTask task, void* context);
    bool applyStateNow(PatcherState& state);
    void syncClientValues();
    void catchUpForStateCall() noexcept;
    std::shared_ptr<const PatcherState> presetShape();
    bool beginPatcherQuery() noexcept;
    void endPatcherQuery() noexcept { _patcherQueryReaders.fetch_sub(1); }
    // Closes the patcher to questions and waits until the admitted ones are done; false at `deadline`.
    bool closePatcherToQueries(std::chrono::steady_clock::time_point deadline) noexcept;
    void releasePatcher() noexcept
    {
        _holderThread.store(std::thread::id {});
        _busy.store(false);
    }
    bool blocksRunning() const noexcept;
    void serveRequestedPreset() noexcept;
    void rebuildDataRefTable();
    void releaseQueuedDataEvents();

    Timing _timing;

    std::mutex _interfacesMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> _registeredAsyncInterfaces;
    std::unordered_map<String, std::shared_ptr<ExternalDataRef>, StringKeyHash, StringKeyEqual> _dataRefsByName;
    std::vector<ExternalDataRef*> _dataRefsByIndex;
    SingleProducerEventQueue<ExternalDataEvent> _externalDataEvents;
    std::mutex _registrationMutex;
    SingleProducerEventQueue<ServiceNotification> _interfaceRequests;
    // The guard's atomics are sequentially consistent throughout (see Engine.cpp for why).
    // Written by setPatcher on the swapping thread; read by every thread that takes or waits for the patcher.
    std::atomic<bool> _swapPending { false };
    // Taken by compare-exchange and cleared by its one holder (the audio thread for a block, another thread for a
    // state call or a task); read by setPatcher while it waits for the holder.
    std::atomic<bool> _busy { false };
    // Written by setPatcher around the replacement; read by every question to the patcher, on any thread.
    std::atomic<bool> _replacingPatcher { false };
    // Counted up and down by every question on its own thread; read by setPatcher while it waits for them.
    std::atomic<int> _patcherQueryReaders { 0 };

    std::mutex _swapMutex; // one swap at a time
    std::mutex _presetCallMutex; // one save or restore at a time (never taken by the audio thread)
    PatcherTaskSlot _patcherTask;
    PresetRecorder _presetRecorder; // a save's record; used under _presetCallMutex
    // Written by the audio thread at every block start; read by state calls on other threads (blocksRunning).
    std::atomic<std::int64_t> _lastBlockStartNs;
    // Written by the thread that starts or claims a block, read by any thread asking whether it is that thread.
    std::atomic<std::thread::id> _audioThread {};
    // Written by the thread that takes or releases the patcher, read by any thread asking whether it holds it.
    std::atomic<std::thread::id> _holderThread {};
    // The sub-states the installed patcher writes, taken at the first completion after a swap (set and read
    // under _shapeMutex, never on the audio thread).
    std::mutex _shapeMutex;
    std::shared_ptr<const PatcherState> _presetShape;
};

} // namespace PRT
