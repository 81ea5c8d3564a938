// Patcher states as JSON: the plug-in's saved state is the current preset as JSON text, and the presets of the
// embedded preset list are JSON objects. Conversion both ways and the recursive copy of one state into another.
// No shared data: callable from any thread on states that no other thread uses at the same time.
//
// The readers take untrusted bytes (a host's state chunk). On any input they either fill the state or throw, and
// every failure derives from std::exception:
//   - nlohmann::json::exception: parse_error (not JSON, trailing content, comments), invalid_iterator (a value
//     that is neither an object, null nor an empty array where a state is expected), type_error (a mixed number
//     list, a buffer "type" object with a missing or mistyped member), out_of_range (a number too large);
//   - PRT::Base64Error: malformed base64 in a buffer's "data";
//   - PRT::PresetFormatError: nesting deeper than the limits below, or a buffer channel count that is negative
//     or not representable;
//   - std::bad_alloc.
// After a failure the target holds what was added before it; callers discard it.
#pragma once

#include "runtime/PatcherState.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace PRT {

using Json = nlohmann::json;

class PresetFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// States nest at most this deep (the top state counts as one level), when read, written or copied.
inline constexpr int kMaxPresetStateDepth = 64;
// JSON containers nest at most this deep in preset text: a level of a list of sub-states costs two (array and
// object) and a buffer two more (its object and its "type" object), so everything the writer produces fits.
inline constexpr int kMaxPresetJsonDepth = 2 * kMaxPresetStateDepth + 2;

// The state as a JSON value; null for a state with no written members.
Json patcherStateToJSON(const PatcherState& state);
// Compact JSON text ("null" for an empty state); invalid UTF-8 in a string entry throws the library's type_error.
std::string patcherStateToJSONString(const PatcherState& state);

// Adds the members of value to target through its setters, getSubState and getSubStateAt, so existing entries of
// the target keep their values. value must be an object, null or an empty array.
void patcherStateFromJSON(const Json& value, PatcherStateInterface& target);
// Parses the whole text strictly (one value, nothing after it, no comments) and reads it into a new state.
UniquePresetPtr patcherStateFromJSONString(std::string text);

// Copies numbers, nested states, lists of nested states, number lists and typed buffers (strings, pointers,
// owned objects and records are not copied) through the target's setters.
void copyPatcherState(const PatcherState& source, PatcherStateInterface& target);

// Strict parse whose containers may nest at most maxDepth levels; deeper input throws PresetFormatError.
Json parseJsonLimited(std::string_view text, int maxDepth);

} // namespace PRT
