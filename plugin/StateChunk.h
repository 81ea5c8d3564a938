// The plug-in's saved state as the host stores it: the preset JSON text of the patcher's current state, with the
// program that was current under the key "__program", followed by one NUL byte. Reading a chunk handles bytes from
// outside (a host's session file), so it checks everything before anything is applied: a bounded size, the text
// encoding (UTF-8, or UTF-16 with a byte-order mark), strict JSON of bounded depth with finite numbers, a top-level
// object, and the shape of the entries the patcher's state reader takes (a parameter entry is an object whose
// "value", when present, is a number; "__sps" is an object of objects; null stands for an empty state anywhere).
// Chunks saved before the program was kept have no "__program"; builds from before ignore the key.
// No JUCE and no shared data: callable from any thread; used by the processor and by the fuzz target.
#pragma once

#include "runtime/PatcherState.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PRT {

// Chunks larger than this are refused unread; the product's state is a few hundred bytes.
inline constexpr std::size_t kMaxStateChunkBytes = std::size_t { 4 } << 20;

class StateChunkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The chunk's text as UTF-8, up to its first NUL character. A UTF-16 byte-order mark (either byte order) makes the
// bytes UTF-16, a UTF-8 mark is skipped, other bytes are taken as UTF-8. Throws StateChunkError when the chunk is
// too large or its UTF-16 is malformed.
std::string stateChunkText(const void* data, std::size_t size);

struct StateChunk {
    UniquePresetPtr state;
    // The program current at the save; none when the chunk does not say, or says something that is not an integer
    // within int32_t.
    std::optional<std::int32_t> program;
};

// A new state read from the chunk, checked as described above against the patcher's parameter identifiers.
// Every failure throws an exception derived from std::exception; nothing is returned half read.
StateChunk readStateChunk(const void* data, std::size_t size, const std::vector<std::string>& parameterIds);

// The chunk for a state and the current program: compact JSON text and one NUL byte.
std::string writeStateChunk(const PatcherState& state, std::int32_t program);

} // namespace PRT
