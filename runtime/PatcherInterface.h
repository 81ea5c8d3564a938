#pragma once
// A patcher as the engine sees it. `PatcherInterface` is its main interface; a concrete patcher derives from
// `PatcherInterfaceImpl`, which adds, in this order, the event target the engine delivers events to, the engine
// link through which the patcher reaches its engine, and a probe hook. The engine owns the installed patcher and
// deletes it only through `destroy` (use `UniquePatcherPtr`). Installation, preparation and destruction run while
// no block is processed; `process` and the event target run on the audio thread.

#include <cstddef>
#include <memory>

#include "runtime/EventTarget.h"
#include "runtime/ProcessInterface.h"
#include "runtime/Types.h"

namespace PRT {

class EngineInterface;
class PatcherStateInterface;
struct PatcherDataRef;

// The two fields of a patcher's link to its engine. The engine fills a top patcher's link when it installs it;
// a top patcher fills its subpatchers' links in its `initialize`.
class EngineLink {
public:
    EngineInterface* getEngine() const noexcept { return engine; }

    EngineInterface* engine = nullptr;
    PatcherEventTarget* parent = nullptr; // the patcher that contains this one; none for a top patcher
};

class ProbingInterface {
public:
    // A diagnostic hook; every patcher keeps this default and forwarders pass the argument on unchanged.
    virtual void* probe(void* /*query*/) { return nullptr; }

protected:
    ~ProbingInterface() = default;
};

struct StaticInfoRecord {
    const char* text;
    int number;
};

class PatcherInterface : public ProcessInterface {
public:
    // Deletes the patcher through its virtual destructor.
    virtual void destroy() { delete this; }
    virtual void reservedHook() {}
    virtual void exportSwapState(PatcherStateInterface& /*state*/) {}
    virtual void initializeWithSwapState(PatcherStateInterface& /*state*/) { initialize(); }
    virtual void getPreset(PatcherStateInterface& preset) = 0;
    virtual void setPreset(MillisecondTime time, PatcherStateInterface& preset) = 0;
    virtual size_t getNumExternalDataRefs() = 0;
    virtual PatcherDataRef* getExternalDataRef(size_t index) = 0;
    virtual size_t getNumSignalInParameters() = 0;
    virtual size_t getNumSignalOutParameters() = 0;
    // The name of a tag, or none for a tag the patcher does not know.
    virtual const char* getNameForTag(MessageTag tag) = 0;
    virtual int getPatcherSerial() = 0;
    virtual const StaticInfoRecord& getStaticInfoRecord() { return defaultStaticInfoRecord; }
    virtual SampleIndex getMaxBlockSize() = 0;
    virtual double getSampleRate() = 0;
    virtual bool requiresFixedBlockSize() = 0;
    virtual MillisecondTime getPatcherTime() = 0;
    virtual void reportParameterValue(ParameterIndex index, bool ignoreValue) = 0;
    // Subpatchers answer the patcher that contains them.
    virtual PatcherInterface* getParentPatcher() { return nullptr; }

    static constexpr StaticInfoRecord defaultStaticInfoRecord { "", 2 };
};

class PatcherInterfaceImpl : public PatcherInterface,
                             public PatcherEventTarget,
                             public EngineLink,
                             public ProbingInterface {
public:
    PatcherEventTarget* getPatcherEventTarget() noexcept { return this; }
    EngineLink* getEngineLink() noexcept { return this; }
    ProbingInterface* getProbingInterface() noexcept { return this; }
};

// The sub-objects of any patcher, found at installation time; none when the patcher does not carry that part.
inline PatcherEventTarget* patcherEventTargetOf(PatcherInterface* patcher) noexcept
{
    return dynamic_cast<PatcherEventTarget*>(patcher);
}
inline EngineLink* engineLinkOf(PatcherInterface* patcher) noexcept { return dynamic_cast<EngineLink*>(patcher); }
inline ProbingInterface* probingInterfaceOf(PatcherInterface* patcher) noexcept
{
    return dynamic_cast<ProbingInterface*>(patcher);
}

// Owning a patcher means deleting it through `destroy`; no object, nothing to do.
struct PatcherDeleter {
    void operator()(PatcherInterface* patcher) const
    {
        if (patcher != nullptr)
            patcher->destroy();
    }
};
using UniquePatcherPtr = std::unique_ptr<PatcherInterface, PatcherDeleter>;

} // namespace PRT
