/*
 * Implements the state tree. ValueHolder keeps one typed value in a variant whose alternatives are
 * addressed by position. PatcherState maps keys to holders in an ordered map. The three owning
 * records (TypedBuffer, DataRecord, DataBlock) pass their malloc memory between callers and
 * holders by moving. Setters hand their argument to addIfAbsent, which builds a holder only for a
 * new key, so no setter replaces an entry; getters go through entry, which inserts an empty holder
 * for an absent key before the typed access checks the kind, and addMissingSubStates pre-builds
 * nested states through the same creating path.
 */
#include "runtime/PatcherState.h"

#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace PRT {

// ---- records held by value ----

TypedBuffer::TypedBuffer(TypedBuffer&& other) noexcept
    : type(std::exchange(other.type, DataType {})), sizeInBytes(std::exchange(other.sizeInBytes, 0)), data(std::exchange(other.data, nullptr))
{
}

// Frees this buffer's own memory before taking the other's; the self check keeps a self-move from
// freeing the data it would then keep.
TypedBuffer& TypedBuffer::operator=(TypedBuffer&& other) noexcept
{
    if (this != &other) {
        std::free(data);
        type = std::exchange(other.type, DataType {});
        sizeInBytes = std::exchange(other.sizeInBytes, 0);
        data = std::exchange(other.data, nullptr);
    }
    return *this;
}

TypedBuffer::~TypedBuffer()
{
    std::free(data);
}

DataRecord::DataRecord(DataRecord&& other) noexcept
    : type(std::exchange(other.type, DataType {})), data(std::exchange(other.data, nullptr)), sizeInBytes(std::exchange(other.sizeInBytes, 0)), ownsData(std::exchange(other.ownsData, false)), index(std::exchange(other.index, -1))
{
}

// Same order as TypedBuffer, but the old data is freed only when this record owned it; ownsData
// moves along with the pointer, so ownership follows the data.
DataRecord& DataRecord::operator=(DataRecord&& other) noexcept
{
    if (this != &other) {
        if (ownsData)
            std::free(data);
        type = std::exchange(other.type, DataType {});
        data = std::exchange(other.data, nullptr);
        sizeInBytes = std::exchange(other.sizeInBytes, 0);
        ownsData = std::exchange(other.ownsData, false);
        index = std::exchange(other.index, -1);
    }
    return *this;
}

DataRecord::~DataRecord()
{
    if (ownsData)
        std::free(data);
}

DataBlock::DataBlock(DataBlock&& other) noexcept
    : id(other.id), sizeInBytes(other.sizeInBytes), data(std::exchange(other.data, nullptr)), flags(other.flags)
{
}

// Only data is cleared in the source; id, size and flags are copied and stay in it, so a
// moved-from block keeps its size with a null pointer, and its destructor then frees null, which
// does nothing.
DataBlock& DataBlock::operator=(DataBlock&& other) noexcept
{
    if (this != &other) {
        std::free(data);
        id = other.id;
        sizeInBytes = other.sizeInBytes;
        data = std::exchange(other.data, nullptr);
        flags = other.flags;
    }
    return *this;
}

DataBlock::~DataBlock()
{
    std::free(data);
}

// ---- ValueHolder ----

namespace {

// Positions of the variant's alternatives by kind. Construction and std::get go by position
// because void* appears twice (Pointer and ObjectPointer), so selecting by type would be
// ambiguous.
template <ValueKind K>
constexpr std::size_t kindIndex = static_cast<std::size_t>(K);

template <ValueKind K>
constexpr std::in_place_index_t<kindIndex<K>> kindTag {};

} // namespace

ValueHolder::ValueHolder(float v) noexcept : _value(kindTag<ValueKind::Float>, v) {}
ValueHolder::ValueHolder(double v) noexcept : _value(kindTag<ValueKind::Double>, v) {}
ValueHolder::ValueHolder(std::uint32_t v) noexcept : _value(kindTag<ValueKind::UInt32>, v) {}
ValueHolder::ValueHolder(bool v) noexcept : _value(kindTag<ValueKind::Bool>, v) {}
ValueHolder::ValueHolder(std::uint64_t v) noexcept : _value(kindTag<ValueKind::UInt64>, v) {}
ValueHolder::ValueHolder(const char* text) : _value(kindTag<ValueKind::String>, text) {}
ValueHolder::ValueHolder(const list& numbers) : _value(kindTag<ValueKind::List>, numbers) {}
ValueHolder::ValueHolder(std::unique_ptr<StateObject>&& object) noexcept
    : _value(kindTag<ValueKind::OwnedObject>, std::move(object))
{
}
// Moves out of the caller's record, which is left emptied as its move constructor describes; the
// holder then owns whatever the record owned.
ValueHolder::ValueHolder(DataRecord& record) noexcept : _value(kindTag<ValueKind::DataRecord>, std::move(record)) {}
ValueHolder::ValueHolder(DataBlock& block) noexcept : _value(kindTag<ValueKind::DataBlock>, std::move(block)) {}
ValueHolder::ValueHolder(TypedBuffer& buffer) noexcept : _value(kindTag<ValueKind::Buffer>, std::move(buffer)) {}

// The variant's position read back as a kind; this relies on ValueKind's values matching the order
// of the alternatives in Storage.
ValueKind ValueHolder::getKind() const noexcept
{
    return static_cast<ValueKind>(_value.index());
}

// Maps each kind to its type code; ObjectPointer reports the Bool code, as ValueType's comment
// states.
ValueType ValueHolder::getType() const noexcept
{
    switch (getKind()) {
    case ValueKind::None:
        return ValueType::None;
    case ValueKind::Float:
        return ValueType::Float;
    case ValueKind::Double:
        return ValueType::Double;
    case ValueKind::Pointer:
        return ValueType::Pointer;
    case ValueKind::UInt32:
        return ValueType::UInt32;
    case ValueKind::Bool:
        return ValueType::Bool;
    case ValueKind::OwnedObject:
        return ValueType::OwnedObject;
    case ValueKind::SubState:
        return ValueType::SubState;
    case ValueKind::ObjectPointer:
        return ValueType::Bool;
    case ValueKind::SubStateList:
        return ValueType::SubStateList;
    case ValueKind::List:
        return ValueType::List;
    case ValueKind::DataRecord:
        return ValueType::DataRecord;
    case ValueKind::DataBlock:
        return ValueType::DataBlock;
    case ValueKind::RawBuffer:
        return ValueType::RawBuffer;
    case ValueKind::String:
        return ValueType::String;
    case ValueKind::UInt64:
        return ValueType::UInt64;
    case ValueKind::Buffer:
        return ValueType::Buffer;
    }
    return ValueType::None;
}

float ValueHolder::getFloat() const { return std::get<kindIndex<ValueKind::Float>>(_value); }
double ValueHolder::getDouble() const { return std::get<kindIndex<ValueKind::Double>>(_value); }
void* ValueHolder::getPointer() const { return std::get<kindIndex<ValueKind::Pointer>>(_value); }
std::uint32_t ValueHolder::getUInt32() const { return std::get<kindIndex<ValueKind::UInt32>>(_value); }
bool ValueHolder::getBool() const { return std::get<kindIndex<ValueKind::Bool>>(_value); }

// Moving the held unique_ptr leaves a null pointer in place, so the entry stays of kind
// OwnedObject and a second take returns null.
std::unique_ptr<StateObject> ValueHolder::takeOwnedObject()
{
    return std::move(std::get<kindIndex<ValueKind::OwnedObject>>(_value));
}

// Throws std::bad_variant_access when the kind is not SubState; there is no creating fallback
// here.
PatcherState& ValueHolder::getExistingSubState() const
{
    return *std::get<kindIndex<ValueKind::SubState>>(_value);
}

void* ValueHolder::getObjectPointer() const { return std::get<kindIndex<ValueKind::ObjectPointer>>(_value); }

SubStateList& ValueHolder::getSubStateList() const
{
    return *std::get<kindIndex<ValueKind::SubStateList>>(_value);
}

list& ValueHolder::getList() { return std::get<kindIndex<ValueKind::List>>(_value); }
const list& ValueHolder::getList() const { return std::get<kindIndex<ValueKind::List>>(_value); }
DataRecord& ValueHolder::getDataRecord() { return std::get<kindIndex<ValueKind::DataRecord>>(_value); }
DataBlock& ValueHolder::getDataBlock() { return std::get<kindIndex<ValueKind::DataBlock>>(_value); }

// release hands the malloc memory to the caller without freeing it; the holder keeps a null
// RawBufferPtr.
void* ValueHolder::takeRawBuffer()
{
    return std::get<kindIndex<ValueKind::RawBuffer>>(_value).release();
}

const char* ValueHolder::getString() const { return std::get<kindIndex<ValueKind::String>>(_value).c_str(); }
std::uint64_t ValueHolder::getUInt64() const { return std::get<kindIndex<ValueKind::UInt64>>(_value); }
TypedBuffer& ValueHolder::getBuffer() { return std::get<kindIndex<ValueKind::Buffer>>(_value); }
const TypedBuffer& ValueHolder::getBuffer() const { return std::get<kindIndex<ValueKind::Buffer>>(_value); }

// A holder of any other kind, None included, is replaced by a fresh empty sub-state, dropping
// whatever it held.
PatcherState& ValueHolder::getSubState()
{
    if (getKind() != ValueKind::SubState)
        resetSubState();
    return getExistingSubState();
}

// Example: a Float holder asked for index 3 becomes an empty list, gets a new element at 3, and
// that element's None value becomes a sub-state; asking again for 3 finds the element and returns
// the same sub-state.
PatcherState& ValueHolder::getSubStateAt(Index index)
{
    if (getKind() != ValueKind::SubStateList)
        resetSubStateList();
    SubStateList& elements = getSubStateList();
    auto it = elements.find(index);
    if (it == elements.end())
        it = elements.emplace(index, std::make_shared<ValueHolder>()).first;
    return it->second->getSubState();
}

// at throws std::out_of_range for an absent index, but a found element is still reached through
// the creating getSubState, so an element of another kind becomes an empty sub-state.
PatcherState& ValueHolder::getExistingSubStateAt(Index index)
{
    return getSubStateList().at(index)->getSubState();
}

// Reads the kind without converting the holder, so asking for the size never creates a list.
std::uint64_t ValueHolder::getSubStateListSize() const noexcept
{
    if (getKind() != ValueKind::SubStateList)
        return 0;
    return getSubStateList().size();
}

// emplace destroys the previous value; other owners of the old sub-state keep it, since only this
// holder's pointer is replaced.
void ValueHolder::resetSubState()
{
    _value.emplace<kindIndex<ValueKind::SubState>>(std::make_shared<PatcherState>());
}

void ValueHolder::resetSubStateList()
{
    _value.emplace<kindIndex<ValueKind::SubStateList>>(std::make_shared<SubStateList>());
}

// ---- PatcherState ----

PatcherState::PatcherState() = default;

PatcherState::~PatcherState() = default;

const ValueHolder* PatcherState::find(const char* key) const
{
    auto it = _entries.find(key);
    return it != _entries.end() ? &it->second : nullptr;
}

ValueHolder* PatcherState::find(const char* key)
{
    auto it = _entries.find(key);
    return it != _entries.end() ? &it->second : nullptr;
}

// A holder can be neither copied nor moved, so the new entry is built in place by piecewise
// construction; its default holder is of kind None.
ValueHolder& PatcherState::entry(const char* key)
{
    if (ValueHolder* found = find(key))
        return *found;
    return _entries.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple())
        .first->second;
}

// Forwarding keeps lvalues as lvalues, so a record passed in as offered selects the moving
// ValueHolder(T&) constructors; when the key exists nothing is built and the argument stays with
// the calling setter.
template <typename... Args>
void PatcherState::addIfAbsent(const char* key, Args&&... args)
{
    if (find(key) != nullptr)
        return;
    _entries.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                     std::forward_as_tuple(std::forward<Args>(args)...));
}

// Unlike getSubState, this inserts nothing for an absent key and throws with the key in the
// message; a present entry of another kind throws std::bad_variant_access.
PatcherState& PatcherState::getExistingSubState(const char* key)
{
    ValueHolder* holder = find(key);
    if (holder == nullptr)
        throw std::out_of_range(std::string("no state entry ") + key);
    return holder->getExistingSubState();
}

PatcherState& PatcherState::getSubState(const char* key)
{
    return entry(key).getSubState();
}

PatcherState& PatcherState::getExistingSubStateAt(const char* key, Index index)
{
    ValueHolder* holder = find(key);
    if (holder == nullptr)
        throw std::out_of_range(std::string("no state entry ") + key);
    return holder->getExistingSubStateAt(index);
}

PatcherState& PatcherState::getSubStateAt(const char* key, Index index)
{
    return entry(key).getSubStateAt(index);
}

bool PatcherState::isEmpty() const
{
    return _entries.empty();
}

// Setters take what they are offered first, so that it is released when the key is already present.

void PatcherState::setBuffer(const char* key, TypedBuffer& buffer)
{
    // Example: when the key is present, offered holds the data and frees it as the function
    // returns; the caller's buffer is emptied either way.
    TypedBuffer offered(std::move(buffer));
    addIfAbsent(key, offered);
}

void PatcherState::setString(const char* key, const char* text)
{
    addIfAbsent(key, text);
}

void PatcherState::setRawBuffer(const char* key, void* buffer)
{
    // Wrapping first means an ignored buffer is freed by offered's destructor when the key already
    // exists.
    RawBufferPtr offered(buffer);
    addIfAbsent(key, kindTag<ValueKind::RawBuffer>, std::move(offered));
}

void PatcherState::setDataBlock(const char* key, DataBlock& block)
{
    DataBlock offered(std::move(block));
    addIfAbsent(key, offered);
}

void PatcherState::setDataRecord(const char* key, DataRecord& record)
{
    DataRecord offered(std::move(record));
    addIfAbsent(key, offered);
}

void PatcherState::setList(const char* key, const list& numbers)
{
    addIfAbsent(key, numbers);
}

void PatcherState::setObjectPointer(const char* key, void* pointer)
{
    // Named by position because ObjectPointer and Pointer share the type void*.
    addIfAbsent(key, kindTag<ValueKind::ObjectPointer>, pointer);
}

void PatcherState::setOwnedObject(const char* key, std::unique_ptr<StateObject>&& object)
{
    std::unique_ptr<StateObject> offered(std::move(object));
    addIfAbsent(key, std::move(offered));
}

void PatcherState::setBool(const char* key, bool value) { addIfAbsent(key, value); }
void PatcherState::setUInt64(const char* key, std::uint64_t value) { addIfAbsent(key, value); }
void PatcherState::setUInt32(const char* key, std::uint32_t value) { addIfAbsent(key, value); }
void PatcherState::setPointer(const char* key, void* pointer) { addIfAbsent(key, kindTag<ValueKind::Pointer>, pointer); }
void PatcherState::setDouble(const char* key, double value) { addIfAbsent(key, value); }
void PatcherState::setFloat(const char* key, float value) { addIfAbsent(key, value); }

// Every getter goes through entry, so reading an absent key inserts a None entry and then throws
// std::bad_variant_access; afterwards containsValue reports that key as present.
float PatcherState::getFloat(const char* key) { return entry(key).getFloat(); }
double PatcherState::getDouble(const char* key) { return entry(key).getDouble(); }
void* PatcherState::getPointer(const char* key) { return entry(key).getPointer(); }
std::uint32_t PatcherState::getUInt32(const char* key) { return entry(key).getUInt32(); }
std::uint64_t PatcherState::getUInt64(const char* key) { return entry(key).getUInt64(); }
bool PatcherState::getBool(const char* key) { return entry(key).getBool(); }
std::unique_ptr<StateObject> PatcherState::takeOwnedObject(const char* key) { return entry(key).takeOwnedObject(); }
void* PatcherState::getObjectPointer(const char* key) { return entry(key).getObjectPointer(); }
// Returns a copy of the stored list, unlike the record and buffer getters, which return references
// into the entry.
list PatcherState::getList(const char* key) { return entry(key).getList(); }
DataRecord& PatcherState::getDataRecord(const char* key) { return entry(key).getDataRecord(); }
DataBlock& PatcherState::getDataBlock(const char* key) { return entry(key).getDataBlock(); }
void* PatcherState::takeRawBuffer(const char* key) { return entry(key).takeRawBuffer(); }
const char* PatcherState::getString(const char* key) { return entry(key).getString(); }
TypedBuffer& PatcherState::getBuffer(const char* key) { return entry(key).getBuffer(); }

bool PatcherState::containsValue(const char* key) const
{
    return find(key) != nullptr;
}

// Example: shape {a: {b: {}}, x: 1.0} and state {a: 2.0} leave state with a as an empty sub-state
// holding an empty sub-state b; x and any list of sub-states are skipped, since only kind SubState
// is followed.
void addMissingSubStates(const PatcherState& shape, PatcherState& state)
{
    for (const auto& [key, holder] : shape) {
        if (holder.getKind() != ValueKind::SubState)
            continue;
        PatcherState& nested = state.getSubState(key.c_str());
        // A null child pointer in the shape ends the descent at this level, after the sub-state
        // itself was created.
        if (const auto& child = std::get<ValueHolder::kIndex<ValueKind::SubState>>(holder.storage()))
            addMissingSubStates(*child, nested);
    }
}

} // namespace PRT
