// The presets that come with a patcher: an ordered list of named patcher states read once from JSON text when
// the processor is built and read-only afterwards (any thread may then read it without a lock). Entries are
// addressed by position; presetAt hands out a fresh copy, never the shared state itself.
#pragma once

#include "runtime/PatcherState.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PRT {

struct NamedPresetEntry {
    std::string name;
    PresetPtr preset; // never null in a list read by presetListFromJSONString
};

using PresetList = std::vector<std::shared_ptr<NamedPresetEntry>>;

// Parses text (an array of {"name": string, "preset": state} objects; an object's member values are taken in
// member-name order) and appends one entry per object element; elements that are not objects are skipped.
// A failure (see PresetJson.h; a missing or non-string "name" is the library's type_error) abandons that element
// and every later one, and the entries appended before it stay in list.
void presetListFromJSONString(std::string text, PresetList& list);
// A new list filled by presetListFromJSONString; nothing of it survives a failure.
PresetList presetListFromText(std::string text);

std::uint64_t presetCount(const PresetList& list);
// The entry's name, or "" when index is not below the count.
std::string presetNameAt(const PresetList& list, std::uint64_t index);
// A new copy of the entry's state (without string entries), or null when index is not below the count.
UniquePresetPtr presetAt(const PresetList& list, std::uint64_t index);

} // namespace PRT
