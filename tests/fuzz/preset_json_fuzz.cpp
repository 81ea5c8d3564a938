// Restoring a plug-in state feeds host-stored bytes to the preset readers. Any input must either give a state or
// throw one of the documented exceptions; whatever is read must write, and read back what was written.
#include "runtime/PresetJson.h"
#include "runtime/PresetList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    PRT::UniquePresetPtr state;
    try {
        state = PRT::patcherStateFromJSONString(text);
    } catch (const std::exception&) {
    }

    if (state) {
        // What the writer writes, the reader takes back without error. Empty nested states are written as null and
        // read as nothing, so the text may shrink for a few rounds; then it must stay the same.
        std::string written = PRT::patcherStateToJSONString(*state);
        for (int round = 0;; ++round) {
            const std::string again = PRT::patcherStateToJSONString(*PRT::patcherStateFromJSONString(written));
            if (again == written)
                break;
            if (round > PRT::kMaxPresetStateDepth)
                std::abort();
            written = again;
        }
        PRT::PatcherState copy;
        PRT::copyPatcherState(*state, copy);
    }

    try {
        PRT::PresetList list = PRT::presetListFromText(text);
        for (std::uint64_t i = 0; i < PRT::presetCount(list); ++i)
            PRT::presetAt(list, i);
    } catch (const std::exception&) {
    }
    return 0;
}
