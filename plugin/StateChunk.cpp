/*
 * Reads and writes the host's state chunk. stateChunkText turns the raw bytes into UTF-8 text,
 * transcoding UTF-16 through utf16ToUtf8 and appendUtf8. readStateChunk parses that text with a
 * depth limit, rejects non-finite numbers and wrongly shaped entries, and lifts out "__program"
 * before patcherStateFromJSON sees the rest. writeStateChunk goes the other way, adding the
 * program key and a trailing NUL. All checks run before the PatcherState is created.
 */
#include "plugin/StateChunk.h"

#include "runtime/PresetJson.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace PRT {

namespace {

constexpr const char* subpatchersKey = "__sps";
constexpr const char* valueKey = "value";
constexpr const char* programKey = "__program";

// Picks 1 to 4 bytes by the code point's range; e.g. U+00E9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. utf16ToUtf8 passes at most 0x10FFFF and
// never a lone surrogate.
void appendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Small by hand: the standard library has no UTF-16 decoder left that is not deprecated, and this stays JUCE-free.
std::string utf16ToUtf8(const unsigned char* bytes, std::size_t size, bool bigEndian)
{
    std::string out;
    out.reserve(size);
    // Joins two bytes into one 16-bit unit in the chosen order; e.g. bytes 0x41 0x00 read
    // little-endian give 0x0041.
    const auto unitAt = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (std::uint32_t { bytes[i] } << 8) | bytes[i + 1] : (std::uint32_t { bytes[i + 1] } << 8) | bytes[i];
    };
    // The condition i + 1 < size drops a trailing odd byte instead of reading past the end.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint32_t unit = unitAt(i);
        // A NUL unit ends the text, just as the NUL that writeStateChunk appends does for UTF-8.
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (i + 3 >= size)
                throw StateChunkError("state chunk: UTF-16 text ends inside a surrogate pair");
            const std::uint32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low >= 0xE000)
                throw StateChunkError("state chunk: unpaired UTF-16 surrogate");
            // Worked pair: high 0xD83D and low 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low unit; the loop step skips the high one.
            i += 2;
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            throw StateChunkError("state chunk: unpaired UTF-16 surrogate");
        }
        appendUtf8(out, unit);
    }
    return out;
}

void requireFiniteNumbers(const Json& value)
{
    // Only float kinds are checked, since integer kinds cannot hold a non-finite value; arrays and
    // objects are walked recursively.
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>()))
            throw StateChunkError("state chunk: a number is not finite");
    } else if (value.is_structured()) {
        for (const auto& element : value)
            requireFiniteNumbers(element);
    }
}

// The entries the patcher's state reader takes must have the kinds it reads, so that applying the state cannot
// fail part way through.
void requireStateShape(const Json& value, const std::vector<std::string>& parameterIds)
{
    if (!value.is_object())
        throw StateChunkError("state chunk: the state is not a JSON object");
    // Only keys named by the patcher's parameters are checked; other keys pass unchecked.
    for (const auto& id : parameterIds) {
        const auto entry = value.find(id);
        if (entry == value.end() || entry->is_null()) // null is how an empty state is written
            continue;
        if (!entry->is_object())
            throw StateChunkError("state chunk: parameter entry \"" + id + "\" is not an object");
        const auto number = entry->find(valueKey);
        // A parameter entry without "value" is accepted.
        if (number != entry->end() && !number->is_number())
            throw StateChunkError("state chunk: the value of \"" + id + "\" is not a number");
    }
    const auto subpatchers = value.find(subpatchersKey);
    if (subpatchers != value.end() && !subpatchers->is_null()) {
        if (!subpatchers->is_object())
            throw StateChunkError("state chunk: \"__sps\" is not an object");
        for (const auto& subpatcher : *subpatchers)
            if (!subpatcher.is_object() && !subpatcher.is_null())
                throw StateChunkError("state chunk: a subpatcher state is not an object");
    }
}

} // namespace

std::string stateChunkText(const void* data, std::size_t size)
{
    // The size limit is checked before the empty test, so an oversized chunk throws even when data
    // is null.
    if (size > kMaxStateChunkBytes)
        throw StateChunkError("state chunk: larger than the limit");
    if (data == nullptr || size == 0)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return utf16ToUtf8(bytes + 2, size - 2, false);
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return utf16ToUtf8(bytes + 2, size - 2, true);
    // A UTF-8 byte-order mark is skipped; without one, the bytes are taken as UTF-8 from the
    // start.
    std::size_t start = 0;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        start = 3;
    std::size_t end = start;
    // The text ends at the first NUL, or at size when there is none.
    while (end < size && bytes[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char*>(bytes + start), end - start);
}

StateChunk readStateChunk(const void* data, std::size_t size, const std::vector<std::string>& parameterIds)
{
    Json value = parseJsonLimited(stateChunkText(data, size), kMaxPresetJsonDepth);
    requireFiniteNumbers(value);
    requireStateShape(value, parameterIds);
    StateChunk chunk;
    // "__program": 2 gives program 2. 5000000000 is out of int32_t range, and 2.0 parses as a
    // float; in both cases program stays empty, but the key is still erased.
    if (const auto program = value.find(programKey); program != value.end()) {
        if (program->is_number_integer() && *program >= std::numeric_limits<std::int32_t>::min()
            && *program <= std::numeric_limits<std::int32_t>::max())
            chunk.program = program->get<std::int32_t>();
        value.erase(program); // the plug-in's, not the patcher's
    }
    chunk.state = std::make_unique<PatcherState>();
    patcherStateFromJSON(value, *chunk.state);
    return chunk;
}

std::string writeStateChunk(const PatcherState& state, std::int32_t program)
{
    Json value = patcherStateToJSON(state);
    // Gives the chunk a top-level object, which readStateChunk requires.
    if (value.is_null())
        value = Json::object();
    value[programKey] = program;
    std::string chunk = value.dump();
    // The terminator that stateChunkText stops at.
    chunk.push_back('\0');
    return chunk;
}

} // namespace PRT
