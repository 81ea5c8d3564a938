/*
 * Builds the list of named presets from JSON text and answers indexed queries on it.
 * presetListFromJSONString parses with a depth limit two above a single preset's, then hands each
 * element to appendEntry, which reads the name and fills a fresh PatcherState. presetAt copies an
 * entry out with copyPatcherState.
 */
#include "runtime/PresetList.h"

#include "runtime/PresetJson.h"

namespace PRT {

namespace {

constexpr const char* kNameKey = "name";
constexpr const char* kPresetKey = "preset";
// The list and the element objects around each preset.
constexpr int kListJsonDepth = kMaxPresetJsonDepth + 2;

void appendEntry(const Json& element, PresetList& list)
{
    if (!element.is_object())
        return;
    static const Json null;
    auto nameIt = element.find(kNameKey);
    auto entry = std::make_shared<NamedPresetEntry>();
    // A missing name converts the null, which throws type_error before the entry is added.
    entry->name = (nameIt != element.end() ? *nameIt : null).get<std::string>();
    entry->preset = std::make_shared<PatcherState>();
    auto presetIt = element.find(kPresetKey);
    // A missing "preset" leaves the state empty. The entry is pushed only after its preset was
    // read, so a failing element adds nothing.
    if (presetIt != element.end())
        patcherStateFromJSON(*presetIt, *entry->preset);
    list.push_back(std::move(entry));
}

} // namespace

void presetListFromJSONString(std::string text, PresetList& list)
{
    const Json value = parseJsonLimited(text, kListJsonDepth);
    // A lone scalar reaches appendEntry and is skipped there, so it adds nothing.
    if (value.is_array() || value.is_object()) {
        // Object iteration is in member-name order.
        for (const Json& element : value)
            appendEntry(element, list);
    } else if (!value.is_null()) {
        appendEntry(value, list);
    }
}

PresetList presetListFromText(std::string text)
{
    PresetList list;
    // If parsing throws, list is destroyed during unwinding.
    presetListFromJSONString(std::move(text), list);
    return list;
}

std::uint64_t presetCount(const PresetList& list)
{
    return list.size();
}

std::string presetNameAt(const PresetList& list, std::uint64_t index)
{
    return index < list.size() ? list[index]->name : std::string();
}

UniquePresetPtr presetAt(const PresetList& list, std::uint64_t index)
{
    if (index >= list.size())
        return nullptr;
    auto copy = std::make_unique<PatcherState>();
    copyPatcherState(*list[index]->preset, *copy);
    return copy;
}

} // namespace PRT
