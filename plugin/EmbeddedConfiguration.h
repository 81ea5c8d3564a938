#pragma once
// The patcher description and the preset list generated with the patcher, parsed once when the module loads.
// They never change afterwards, so any thread may read them; each new instance works on copies.

#include <nlohmann/json.hpp>

extern const nlohmann::json patcherDescription;
extern const nlohmann::json patcherPresets;
