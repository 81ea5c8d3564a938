/*
 * Converts patcher states to JSON values and back, and copies one state into another. Each
 * direction is a recursion that carries its nesting depth and checks it with checkDepth. Writing
 * walks a PatcherState's entries by type: nested states become objects, lists of sub-states and
 * number lists become arrays, and typed buffers become objects marked "binary" that hold base64
 * data. Reading goes by the JSON shape instead: numbers become doubles, arrays are classified by
 * their first non-null element, and objects become buffers or nested states. Text input first
 * passes through parseJsonLimited, so the recursive walks only ever meet bounded nesting.
 */
#include "runtime/PresetJson.h"

#include "runtime/Base64.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace PRT {

namespace {

constexpr const char* kBinaryKey = "binary";
constexpr const char* kDataKey = "data";
constexpr const char* kTypeKey = "type";
constexpr const char* kChannelsKey = "channels";
constexpr const char* kSamplerateKey = "samplerate";

constexpr const char* kUntypedName = "Untyped";
constexpr const char* kFloat32AudioBufferName = "Float32AudioBuffer";
constexpr const char* kFloat64AudioBufferName = "Float64AudioBuffer";
constexpr const char* kTypedArrayName = "TypedArray";

void checkDepth(int depth)
{
    // With kMaxPresetStateDepth at 64, depths 0 to 63 pass. The top state is depth 0, so the 65th
    // nested level throws before any of it is written, read or copied.
    if (depth >= kMaxPresetStateDepth)
        throw PresetFormatError("preset: states nested deeper than " + std::to_string(kMaxPresetStateDepth)
                                + " levels");
}

// A member of an object, or null when it is missing (const access to a missing key is not allowed).
const Json& memberOrNull(const Json& object, const char* name)
{
    // The function-local static gives the missing case a reference that outlives the call. Callers
    // then test its type or convert it, and converting null to a string throws the library's
    // type_error.
    static const Json null;
    auto it = object.find(name);
    return it != object.end() ? *it : null;
}

// A value outside the four named cases yields nullptr, and writeBuffer then leaves the buffer's
// "type" member as null.
const char* dataTypeName(DataType::Type type)
{
    switch (type) {
    case DataType::Untyped:
        return kUntypedName;
    case DataType::Float32AudioBuffer:
        return kFloat32AudioBufferName;
    case DataType::Float64AudioBuffer:
        return kFloat64AudioBufferName;
    case DataType::TypedArray:
        return kTypedArrayName;
    }
    return nullptr;
}

bool isAudioBuffer(DataType::Type type)
{
    return type == DataType::Float32AudioBuffer || type == DataType::Float64AudioBuffer;
}

// ---- writing ----

Json writeState(const PatcherState& state, int depth);

// The true "binary" member is what readState uses to tell a buffer apart from a nested state. Null
// data is written as an empty string whatever sizeInBytes says. Only audio buffers get channels
// and samplerate; the other types carry just their name.
Json writeBuffer(const TypedBuffer& buffer)
{
    Json out;
    out[kBinaryKey] = true;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.data);
    out[kDataKey] = bytes != nullptr ? base64Encode(bytes, buffer.sizeInBytes) : std::string();
    Json type;
    if (const char* name = dataTypeName(buffer.type.type)) {
        type[kTypeKey] = name;
        if (isAudioBuffer(buffer.type.type)) {
            type[kChannelsKey] = buffer.type.channels;
            type[kSamplerateKey] = buffer.type.samplerate;
        }
    }
    out[kTypeKey] = std::move(type);
    return out;
}

// An element that is not a sub-state is written as null to keep every later element at its index.
// The reader turns that null back into an empty state at the same position.
Json writeSubStateList(const SubStateList& elements, int depth)
{
    Json out = Json::array();
    for (Index i = 0; i < elements.size(); ++i) {
        const ValueHolder& element = *elements.at(i);
        out.push_back(element.getKind() == ValueKind::SubState ? writeState(element.getExistingSubState(), depth)
                                                               : Json());
    }
    return out;
}

// A state with no written members leaves out as a default Json, which is null rather than {}; this
// is why readState accepts null as an empty state. Entry types outside the cases below are not
// written.
Json writeState(const PatcherState& state, int depth)
{
    checkDepth(depth);
    Json out;
    for (const auto& [key, holder] : state) {
        const char* name = key.c_str();
        switch (holder.getType()) {
        case ValueType::Float:
            // The float is widened to double. On reading, every number comes back through
            // setDouble, so Float, UInt32 and UInt64 entries all return as Double entries.
            out[name] = static_cast<double>(holder.getFloat());
            break;
        case ValueType::Double:
            out[name] = holder.getDouble();
            break;
        case ValueType::UInt32:
            out[name] = holder.getUInt32();
            break;
        case ValueType::UInt64:
            out[name] = holder.getUInt64();
            break;
        case ValueType::String:
            out[name] = holder.getString();
            break;
        case ValueType::SubState:
            out[name] = writeState(holder.getExistingSubState(), depth + 1);
            break;
        case ValueType::SubStateList:
            // An empty list of sub-states writes no member at all, since readArray would add
            // nothing for an empty array anyway.
            if (holder.getSubStateListSize() != 0)
                out[name] = writeSubStateList(holder.getSubStateList(), depth + 1);
            break;
        case ValueType::List: {
            // numbers starts as null and turns into an array at its first push_back. An empty
            // number list is therefore written as null, and readState skips null members.
            Json numbers;
            for (double v : holder.getList())
                numbers.push_back(v);
            out[name] = std::move(numbers);
            break;
        }
        case ValueType::Buffer:
            out[name] = writeBuffer(holder.getBuffer());
            break;
        default:
            break;
        }
    }
    return out;
}

// ---- reading ----

void readState(const Json& value, PatcherStateInterface& target, int depth);

[[noreturn]] void throwNotANumber(const Json& value)
{
    // Builds the library's own type_error 302, so callers see the same exception kind as for any
    // other mistyped value.
    throw Json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

double readNumber(const Json& value)
{
    // A missing member arrives here as the null from memberOrNull and so also throws.
    if (!value.is_number())
        throwNotANumber(value);
    return value.get<double>();
}

std::uint64_t readChannelCount(const Json& value)
{
    // The parser stores non-negative integers as unsigned, so an integer that is not unsigned is
    // treated as negative.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer())
        throw PresetFormatError("preset: negative buffer channel count");
    const double d = readNumber(value);
    // Converting a double outside the range of the integer is undefined: refuse it instead.
    constexpr double kLimit = 18446744073709551616.0; // 2^64
    // The negated form also rejects NaN, which fails both comparisons. For example, 3.7 becomes 3
    // by truncation, while -1.5, 2^64 and NaN throw.
    if (!(d >= 0.0 && d < kLimit))
        throw PresetFormatError("preset: buffer channel count out of range");
    return static_cast<std::uint64_t>(d);
}

void readBuffer(const Json& object, const char* key, PatcherStateInterface& target)
{
    TypedBuffer buffer;
    const Json& data = memberOrNull(object, kDataKey);
    if (data.is_string()) {
        // Malformed base64 throws Base64Error from here.
        const std::vector<std::uint8_t> bytes = base64Decode(data.get_ref<const std::string&>());
        // Empty decoded data skips the allocation and leaves data unset, with sizeInBytes 0.
        if (!bytes.empty()) {
            buffer.data = std::malloc(bytes.size());
            if (buffer.data == nullptr)
                throw std::bad_alloc();
            std::memcpy(buffer.data, bytes.data(), bytes.size());
        }
        buffer.sizeInBytes = bytes.size();
    }
    const Json& type = memberOrNull(object, kTypeKey);
    if (type.is_object()) {
        // A missing or non-string "type" name throws type_error. An unrecognised name leaves the
        // buffer type as it was default-constructed.
        const std::string name = memberOrNull(type, kTypeKey).get<std::string>();
        if (name == kFloat32AudioBufferName || name == kFloat64AudioBufferName) {
            buffer.type.type = name == kFloat32AudioBufferName ? DataType::Float32AudioBuffer
                                                               : DataType::Float64AudioBuffer;
            // The samplerate must be a JSON number; readNumber throws for anything else, including
            // a missing member.
            buffer.type.samplerate = readNumber(memberOrNull(type, kSamplerateKey));
            buffer.type.channels = readChannelCount(memberOrNull(type, kChannelsKey));
        } else if (name == kTypedArrayName) {
            buffer.type.type = DataType::TypedArray;
        }
    }
    target.setBuffer(key, buffer);
}

// Non-finite numbers are written as null by the JSON library; inside a number list they come back as NaN.
void readNumberList(const Json& array, const char* key, PatcherStateInterface& target)
{
    list numbers;
    numbers.length = array.size();
    listReserve(numbers, 0);
    for (std::size_t i = 0; i < array.size(); ++i) {
        const Json& element = array[i];
        // A string, object, array or boolean element makes get<double> throw type_error, so a
        // mixed list fails as a whole.
        numbers[i] = element.is_null() ? std::numeric_limits<double>::quiet_NaN() : element.get<double>();
    }
    target.setList(key, numbers);
}

// The writer writes an empty nested state as null, so null elements are empty states wherever they stand.
void readSubStateList(const Json& array, const char* key, PatcherStateInterface& target, int depth)
{
    // Each element, null or object, is read as a state one level deeper at index i, so the
    // positions match the array. Any other kind of element throws inside readState.
    for (std::size_t i = 0; i < array.size(); ++i) {
        PatcherStateInterface& element = target.getSubStateAt(key, i);
        readState(array[i], element, depth + 1);
    }
}

// For example, [null, 1.5] becomes a number list of NaN and 1.5, and [null, {"a":1}] a sub-state
// list whose element 0 is empty. If the first non-null element is a string, boolean or array,
// nothing is added.
void readArray(const Json& array, const char* key, PatcherStateInterface& target, int depth)
{
    // What the array holds is decided by its first element that is not null.
    const Json* first = nullptr;
    for (const Json& element : array) {
        if (!element.is_null()) {
            first = &element;
            break;
        }
    }
    if (first == nullptr) {
        // Only nulls: the writer's form of a list of empty nested states. (An empty array adds nothing.)
        if (!array.empty())
            readSubStateList(array, key, target, depth);
    } else if (first->is_number()) {
        readNumberList(array, key, target);
    } else if (first->is_object()) {
        readSubStateList(array, key, target, depth);
    }
}

void readState(const Json& value, PatcherStateInterface& target, int depth)
{
    checkDepth(depth);
    // Null is the writer's form of an empty state; an empty array is accepted as one too.
    if (value.is_null() || (value.is_array() && value.empty()))
        return;
    // This is the same invalid_iterator 207 the library raises for key() on a non-object, which
    // the header lists as the error for this case.
    if (!value.is_object())
        throw Json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &value);

    for (auto it = value.begin(); it != value.end(); ++it) {
        // key points into the object's own member name, which lives as long as value and so
        // outlasts the setter calls.
        const char* key = it.key().c_str();
        const Json& member = it.value();
        // Boolean and null members fall through every branch and are skipped.
        if (member.is_number()) {
            target.setDouble(key, member.get<double>());
        } else if (member.is_string()) {
            target.setString(key, member.get_ref<const std::string&>().c_str());
        } else if (member.is_array()) {
            readArray(member, key, target, depth);
        } else if (member.is_object()) {
            const Json& binary = memberOrNull(member, kBinaryKey);
            // Only a literal true marks a buffer. An object with "binary": false or a non-boolean
            // flag is read as a nested state, and the flag becomes one of its entries.
            if (binary.is_boolean() && binary.get<bool>())
                readBuffer(member, key, target);
            else
                readState(member, target.getSubState(key), depth + 1);
        }
    }
}

// ---- copying ----

void copyState(const PatcherState& source, PatcherStateInterface& target, int depth)
{
    // This switches on getKind, not getType as writeState does. Kinds without a case, strings
    // among them, are not copied.
    checkDepth(depth);
    for (const auto& [key, holder] : source) {
        const char* name = key.c_str();
        switch (holder.getKind()) {
        case ValueKind::Float:
            target.setFloat(name, holder.getFloat());
            break;
        case ValueKind::Double:
            target.setDouble(name, holder.getDouble());
            break;
        case ValueKind::UInt32:
            target.setUInt32(name, holder.getUInt32());
            break;
        case ValueKind::UInt64:
            target.setUInt64(name, holder.getUInt64());
            break;
        case ValueKind::SubState:
            copyState(holder.getExistingSubState(), target.getSubState(name), depth + 1);
            break;
        case ValueKind::SubStateList: {
            const SubStateList& elements = holder.getSubStateList();
            for (Index i = 0; i < elements.size(); ++i) {
                const ValueHolder& element = *elements.at(i);
                // getSubStateAt is called for every index, so an element that is not a sub-state
                // still leaves an empty state at its position in the copy.
                PatcherStateInterface& copy = target.getSubStateAt(name, i);
                if (element.getKind() == ValueKind::SubState)
                    copyState(element.getExistingSubState(), copy, depth + 1);
            }
            break;
        }
        case ValueKind::List:
            target.setList(name, holder.getList());
            break;
        case ValueKind::Buffer: {
            const TypedBuffer& from = holder.getBuffer();
            TypedBuffer copy;
            copy.type = from.type;
            // The bytes go into new memory from malloc, the same way readBuffer allocates. A null
            // or zero-size source leaves data and size as they were default-constructed.
            if (from.data != nullptr && from.sizeInBytes != 0) {
                copy.data = std::malloc(from.sizeInBytes);
                if (copy.data == nullptr)
                    throw std::bad_alloc();
                std::memcpy(copy.data, from.data, from.sizeInBytes);
                copy.sizeInBytes = from.sizeInBytes;
            }
            target.setBuffer(name, copy);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

Json patcherStateToJSON(const PatcherState& state)
{
    return writeState(state, 0);
}

std::string patcherStateToJSONString(const PatcherState& state)
{
    return patcherStateToJSON(state).dump();
}

void patcherStateFromJSON(const Json& value, PatcherStateInterface& target)
{
    readState(value, target, 0);
}

UniquePresetPtr patcherStateFromJSONString(std::string text)
{
    // The JSON depth limit bounds container nesting during the parse. readState's own state-depth
    // check then runs on top of it.
    const Json value = parseJsonLimited(text, kMaxPresetJsonDepth);
    auto state = std::make_unique<PatcherState>();
    // If reading throws, state is destroyed here, so no partly filled state escapes.
    patcherStateFromJSON(value, *state);
    return state;
}

void copyPatcherState(const PatcherState& source, PatcherStateInterface& target)
{
    copyState(source, target, 0);
}

Json parseJsonLimited(std::string_view text, int maxDepth)
{
    // The parser itself does not recurse, but everything that walks the result does: refuse deep input early.
    const Json::parser_callback_t limitDepth = [maxDepth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= maxDepth)
            throw PresetFormatError("preset: JSON nested deeper than " + std::to_string(maxDepth) + " levels");
        return true;
    };
    // With allow_exceptions set, bad text throws parse_error rather than producing a discarded
    // value, and ignore_comments false rejects comments.
    return Json::parse(text.begin(), text.end(), limitDepth, /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

} // namespace PRT
