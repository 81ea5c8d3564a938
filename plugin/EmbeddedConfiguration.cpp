#include "plugin/EmbeddedConfiguration.h"

#include <VelmoraConfigTexts.h>

#include <string>

namespace {

// The texts are valid JSON by construction; a parse error here makes loading the module fail, as it should.
nlohmann::json parseEmbedded(const char* data, int size)
{
    const std::string text(data, static_cast<std::size_t>(size));
    return nlohmann::json::parse(text);
}

} // namespace

const nlohmann::json patcherDescription = parseEmbedded(VelmoraConfigTexts::description_json, VelmoraConfigTexts::description_jsonSize);
const nlohmann::json patcherPresets = parseEmbedded(VelmoraConfigTexts::presets_json, VelmoraConfigTexts::presets_jsonSize);
