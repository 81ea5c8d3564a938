// Restoring a plug-in state from host-stored bytes, as the processor does: the chunk is read and checked, and only
// a chunk that passes is applied to a running patcher. A chunk that fails must leave the patcher's state exactly
// as it was; one that passes must apply inside a closed preset bracket, keep every parameter finite, and save to
// a chunk that restores to the same save.
#include "patcher/PatcherFactory.h"
#include "runtime/CoreObject.h"
#include "runtime/EventHandler.h"
#include "runtime/ParameterEventInterface.h"
#include "runtime/PresetJson.h"
#include "plugin/StateChunk.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class BracketCounter : public PRT::EventHandler {
public:
    void eventsAvailable() override {}
    void handlePresetEvent(const PRT::PresetEvent& event) override
    {
        if (event.type == PRT::PresetEventType::SetBegin)
            ++open;
        else if (event.type == PRT::PresetEventType::SetEnd)
            --open;
    }
    int open = 0;
};

struct Rig {
    BracketCounter handler;
    PRT::CoreObject core { &handler, [] { return PRT::createPatcher(); } };
    std::vector<std::string> ids;

    Rig()
    {
        for (PRT::ParameterIndex i = 0; i < core.getNumParameters(); ++i)
            ids.emplace_back(core.getParameterId(i));
        core.prepareToProcess(48000.0, 64);
        double in[64] = {};
        double out0[64];
        double out1[64];
        const double* inputs[2] = { in, in };
        double* outputs[2] = { out0, out1 };
        core.process(inputs, 2, outputs, 2, 64);
        handler.eventInterface->drainEvents();
    }
};

std::string savedText(PRT::CoreObject& core) { return PRT::patcherStateToJSONString(*core.getPreset()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    const std::string before = savedText(rig.core);

    PRT::StateChunk read;
    try {
        read = PRT::readStateChunk(data, size, rig.ids);
    } catch (const std::exception&) {
        if (savedText(rig.core) != before)
            std::abort();
        return 0;
    }

    rig.core.setPreset(std::move(read.state));
    rig.handler.eventInterface->drainEvents();
    if (rig.handler.open != 0)
        std::abort();
    for (PRT::ParameterIndex i = 0; i < rig.core.getNumParameters(); ++i)
        if (!std::isfinite(rig.core.getEngine().PRT::EngineCore::getParameterValue(i)))
            std::abort();

    // What the processor saves restores to the very same save, program included.
    const std::int32_t program = read.program.value_or(0);
    const std::string chunk = PRT::writeStateChunk(*rig.core.getPreset(), program);
    PRT::StateChunk again = PRT::readStateChunk(chunk.data(), chunk.size(), rig.ids);
    if (again.program != program)
        std::abort();
    rig.core.setPreset(std::move(again.state));
    rig.handler.eventInterface->drainEvents();
    if (PRT::writeStateChunk(*rig.core.getPreset(), program) != chunk)
        std::abort();

    // Back to a known state, so every input starts from the same place.
    rig.core.setPreset(PRT::readStateChunk(before.data(), before.size(), rig.ids).state);
    rig.handler.eventInterface->drainEvents();
    return 0;
}
