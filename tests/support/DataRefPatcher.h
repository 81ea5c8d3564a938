#pragma once
// A scripted patcher (FakePatcher) that declares external data references, for tests of data loading and of the
// editors' data-reference rows.
#include "tests/support/FakePatcher.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace velmora::test {

// A fake patcher declaring the given external data references.
class DataRefPatcher : public FakePatcher {
public:
    explicit DataRefPatcher(std::vector<PRT::PatcherDataRef> declared) : FakePatcher(1), refs(std::move(declared))
    {
        inputChannels = 2;
        outputChannels = 2;
    }
    ~DataRefPatcher() override
    {
        for (auto& ref : refs)
            if (ref.ownsData)
                std::free(ref.data);
    }
    std::size_t getNumExternalDataRefs() override { return refs.size(); }
    PRT::PatcherDataRef* getExternalDataRef(std::size_t i) override { return i < refs.size() ? &refs[i] : nullptr; }

    std::vector<PRT::PatcherDataRef> refs;
};

inline PRT::PatcherDataRef declareDataRef(const char* name,
                                          PRT::DataType::Type type = PRT::DataType::Float32AudioBuffer)
{
    PRT::PatcherDataRef ref;
    ref.name = name;
    ref.type.type = type;
    return ref;
}

} // namespace velmora::test
