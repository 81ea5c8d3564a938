// Scalar types shared by the runtime and the generated patcher, the tag hash that turns names into 32-bit
// message tags, and the name and type of external data. Plain values, usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PRT {

// Milliseconds of engine time; the engine's clock starts at 0 and advances block by block.
using MillisecondTime = double;
// A count of samples: block sizes, frame counts, sample counters.
using SampleIndex = std::uint64_t;
// An offset in samples relative to the current block.
using SampleOffset = std::int32_t;
// Index of a parameter across the top patcher and its subpatchers; kNoParameter stands for none.
using ParameterIndex = std::int64_t;
// A parameter value in its real range unless an operation says normalised (0 to 1).
using ParameterValue = double;
// The hashString of a name: message selectors and object names are compared as tags.
using MessageTag = std::uint32_t;
// Identifier of a scheduled clock.
using ClockId = std::int64_t;
// Index into a list or a list of sub-states.
using Index = std::uint64_t;

inline constexpr ParameterIndex kNoParameter = -1;

// h = h * 65599 + b over the bytes of text, each byte read as signed 8-bit, modulo 2^32, starting from seed.
// Single pass, so that tags can be computed where they are compared.
constexpr MessageTag hashString(const char* text, MessageTag seed = 0) noexcept
{
    MessageTag h = seed;
    for (; *text != '\0'; ++text)
        h = h * 65599u + static_cast<MessageTag>(static_cast<std::int32_t>(static_cast<signed char>(*text)));
    return h;
}

// The tag of a whole name: the hash of its bytes from 0; the empty name (or none) has the tag 0.
constexpr MessageTag tagOf(const char* name) noexcept
{
    if (name == nullptr || *name == '\0')
        return 0;
    return hashString(name + 1,
                      static_cast<MessageTag>(static_cast<std::int32_t>(static_cast<signed char>(name[0]))));
}

// The name of an external data reference: the key under which data is handed to the engine and looked up.
using ExternalDataId = const char*;

// What an external data buffer holds. channels and samplerate describe audio buffers (the two
// AudioBuffer types) only.
struct DataType {
    // The values are stored in presets and data references; 3 has no name and is not used.
    enum Type : std::int32_t {
        Untyped = 0,
        Float32AudioBuffer = 1,
        Float64AudioBuffer = 2,
        TypedArray = 4,
    };

    Type type = Untyped;
    std::uint64_t channels = 0;
    double samplerate = 0.0;
};

} // namespace PRT
