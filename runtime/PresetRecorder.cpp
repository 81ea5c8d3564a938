/*
 * Records writes into a state into tables allocated ahead of time, then replays them into a real
 * PatcherState. Each nested state is a Node identified by an index, and every setter appends an
 * Entry tagged with that index. Keys and strings share one character pool and number lists one
 * number pool. When a table is full, the write is dropped and overflowed is set. Unsupported calls
 * set unsupported and hand back sink. begin resets the counters and returns the root, copyTo
 * replays the entries in order, and grow doubles every capacity and clears the record.
 */
#include "runtime/PresetRecorder.h"

#include <cstdlib>
#include <cstring>

namespace PRT {

// One nested state of the record: every write goes to the recorder with this state's index. Reads answer as the
// null state does (a patcher writing its preset does not read it back).
class PresetRecorder::Node final : public PatcherStateDummy {
public:
    Node(PresetRecorder& recorder_, std::size_t index_) : recorder(recorder_), index(index_) {}

    PatcherStateInterface& getExistingSubState(const char* key) override { return recorder.subState(index, key); }
    PatcherStateInterface& getSubState(const char* key) override { return recorder.subState(index, key); }
    PatcherStateInterface& getExistingSubStateAt(const char*, Index) override { return unsupported(); }
    PatcherStateInterface& getSubStateAt(const char*, Index) override { return unsupported(); }
    // Scans every recorded entry for one owned by this state, so the cost is linear in the record
    // size.
    bool isEmpty() const override
    {
        for (std::size_t i = 0; i < recorder.entryCount; ++i)
            if (recorder.entries[i].state == index)
                return false;
        return true;
    }

    void setBuffer(const char*, TypedBuffer&) override { unsupported(); }
    void setString(const char* key, const char* value) override
    {
        std::size_t offset = 0;
        // The string and its terminator go into the character pool first. If the entry or its key
        // then does not fit, those characters stay used until the next begin.
        if (!recorder.copyText(value != nullptr ? value : "", offset))
            return;
        if (Entry* entry = recorder.add(index, key, Kind::String))
            entry->offset = offset;
    }
    void setRawBuffer(const char* key, void* buffer) override
    {
        // Taken over as a PatcherState would take it; freed at the next `begin` if it is never handed on.
        if (Entry* entry = recorder.add(index, key, Kind::RawBuffer))
            entry->pointer = buffer;
        else
            recorder.pendingFree(buffer);
    }
    void setDataBlock(const char*, DataBlock&) override { unsupported(); }
    void setDataRecord(const char*, DataRecord&) override { unsupported(); }
    void setList(const char* key, const list& values) override
    {
        const std::size_t count = static_cast<std::size_t>(values.size());
        // Space is checked before the entry is added, so a list entry never lacks its numbers. For
        // example, with a pool of 16, 10 already used and 8 values, 18 is over 16, so the list is
        // dropped as overflow.
        if (recorder.numberCount + count > recorder.numbers.size()) {
            recorder.overflowed = true;
            return;
        }
        Entry* entry = recorder.add(index, key, Kind::List);
        if (entry == nullptr)
            return;
        entry->offset = recorder.numberCount;
        entry->count = count;
        std::copy(values.begin(), values.end(), recorder.numbers.begin() + static_cast<std::ptrdiff_t>(entry->offset));
        recorder.numberCount += count;
    }
    void setObjectPointer(const char* key, void* pointer) override
    {
        if (Entry* entry = recorder.add(index, key, Kind::ObjectPointer))
            entry->pointer = pointer;
    }
    void setOwnedObject(const char*, std::unique_ptr<StateObject>&&) override { unsupported(); }
    void setBool(const char* key, bool value) override
    {
        if (Entry* entry = recorder.add(index, key, Kind::Bool))
            entry->flag = value;
    }
    void setUInt64(const char* key, std::uint64_t value) override
    {
        if (Entry* entry = recorder.add(index, key, Kind::UInt64))
            entry->u64 = value;
    }
    void setUInt32(const char* key, std::uint32_t value) override
    {
        if (Entry* entry = recorder.add(index, key, Kind::UInt32))
            entry->u32 = value;
    }
    void setPointer(const char* key, void* pointer) override
    {
        if (Entry* entry = recorder.add(index, key, Kind::Pointer))
            entry->pointer = pointer;
    }
    void setDouble(const char* key, double value) override
    {
        if (Entry* entry = recorder.add(index, key, Kind::Double))
            entry->number = value;
    }
    void setFloat(const char* key, float value) override
    {
        if (Entry* entry = recorder.add(index, key, Kind::Float))
            entry->single = value;
    }

private:
    // Returning sink gives chained calls such as getSubStateAt a target to write into. The flag
    // records that the preset was not fully captured.
    PatcherStateInterface& unsupported() noexcept
    {
        recorder.unsupported = true;
        return recorder.sink;
    }

    PresetRecorder& recorder;
    const std::size_t index;
};

PresetRecorder::PresetRecorder(Capacity capacity_) { allocate(capacity_); }

// Frees raw buffers that copyTo never handed on.
PresetRecorder::~PresetRecorder() { freeUntakenBuffers(); }

PatcherStateInterface& PresetRecorder::root() noexcept { return *states[0]; }

// At least one state is kept, so root() always has a node. untaken reserves as many slots as
// values, so pendingFree can keep up to that many buffers without allocating.
void PresetRecorder::allocate(Capacity capacity_)
{
    capacity = capacity_;
    if (capacity.states == 0)
        capacity.states = 1;
    states.clear();
    states.reserve(capacity.states);
    for (std::size_t i = 0; i < capacity.states; ++i)
        states.push_back(std::make_unique<Node>(*this, i));
    entries.assign(capacity.values, Entry {});
    characters.assign(capacity.characters, '\0');
    numbers.assign(capacity.numbers, 0.0);
    untaken.reserve(capacity.values);
}

void PresetRecorder::grow()
{
    // This must run before the counters reset, because freeUntakenBuffers walks the first
    // entryCount entries. For example, capacities {4, 64, 1024, 256} become {8, 128, 2048, 512}.
    freeUntakenBuffers();
    allocate(Capacity { capacity.states * 2, capacity.values * 2, capacity.characters * 2, capacity.numbers * 2 });
    stateCount = entryCount = characterCount = numberCount = 0;
    overflowed = unsupported = false;
}

PatcherStateInterface& PresetRecorder::begin() noexcept
{
    freeUntakenBuffers();
    // Index 0 is the root, so the next new sub-state takes index 1.
    stateCount = 1;
    entryCount = characterCount = numberCount = 0;
    overflowed = unsupported = false;
    return root();
}

void PresetRecorder::freeUntakenBuffers() noexcept
{
    // Only RawBuffer entries still holding a pointer are freed; copyTo nulls the ones it hands
    // over.
    for (std::size_t i = 0; i < entryCount; ++i)
        if (entries[i].kind == Kind::RawBuffer && entries[i].pointer != nullptr) {
            std::free(entries[i].pointer);
            entries[i].pointer = nullptr;
        }
    for (void* buffer : untaken)
        std::free(buffer);
    untaken.clear();
}

void PresetRecorder::pendingFree(void* buffer) noexcept
{
    // A raw buffer that could not be recorded still counts as overflow.
    overflowed = true;
    if (buffer == nullptr)
        return;
    if (untaken.size() < untaken.capacity())
        untaken.push_back(buffer);
    else
        std::free(buffer); // only when the record is far over its size; rarer than rare
}

bool PresetRecorder::copyText(const char* value, std::size_t& offset) noexcept
{
    // The length includes the terminator, so "abc" takes 4 characters starting at offset.
    const std::size_t length = std::strlen(value) + 1;
    if (characterCount + length > characters.size()) {
        overflowed = true;
        return false;
    }
    offset = characterCount;
    std::memcpy(characters.data() + characterCount, value, length);
    characterCount += length;
    return true;
}

PresetRecorder::Entry* PresetRecorder::add(std::size_t state, const char* key, Kind kind) noexcept
{
    std::size_t keyOffset = 0;
    // The slot is checked before the key is copied, so a full entry table uses no characters.
    if (entryCount == entries.size()) {
        overflowed = true;
        return nullptr;
    }
    if (!copyText(key != nullptr ? key : "", keyOffset))
        return nullptr;
    Entry& entry = entries[entryCount++];
    entry.state = state;
    entry.key = keyOffset;
    entry.kind = kind;
    entry.u64 = 0;
    entry.count = 0;
    return &entry;
}

PatcherStateInterface& PresetRecorder::subState(std::size_t state, const char* key) noexcept
{
    const char* wanted = key != nullptr ? key : "";
    // An existing sub-state entry with the same parent and key is reused, so repeated
    // getSubState(key) calls reach the same node. Otherwise the next unused Node becomes the
    // child.
    for (std::size_t i = 0; i < entryCount; ++i) {
        const Entry& entry = entries[i];
        if (entry.state == state && entry.kind == Kind::SubState && std::strcmp(text(entry.key), wanted) == 0)
            return *states[entry.child];
    }
    // With every node in use, or no room for the entry, writes go to sink and are lost.
    if (stateCount == states.size()) {
        overflowed = true;
        return sink;
    }
    Entry* entry = add(state, wanted, Kind::SubState);
    if (entry == nullptr)
        return sink;
    entry->child = stateCount++;
    return *states[entry->child];
}

void PresetRecorder::copyTo(PatcherState& state)
{
    // targets maps record indices to real states, and index 0 is the given state. A SubState entry
    // is always recorded before any write into its child, so replaying in order sets
    // targets[child] before it is used.
    std::vector<PatcherStateInterface*> targets(stateCount, nullptr);
    targets[0] = &state;
    for (std::size_t i = 0; i < entryCount; ++i) {
        Entry& entry = entries[i];
        PatcherStateInterface* target = targets[entry.state];
        // Entries whose state has no mapped target are skipped.
        if (target == nullptr)
            continue;
        const char* key = text(entry.key);
        switch (entry.kind) {
        case Kind::SubState:
            targets[entry.child] = &target->getSubState(key);
            break;
        case Kind::Float:
            target->setFloat(key, entry.single);
            break;
        case Kind::Double:
            target->setDouble(key, entry.number);
            break;
        case Kind::UInt32:
            target->setUInt32(key, entry.u32);
            break;
        case Kind::UInt64:
            target->setUInt64(key, entry.u64);
            break;
        case Kind::Bool:
            target->setBool(key, entry.flag);
            break;
        case Kind::String:
            target->setString(key, text(entry.offset));
            break;
        case Kind::List: {
            list values;
            for (std::size_t n = 0; n < entry.count; ++n)
                values.push(numbers[entry.offset + n]);
            target->setList(key, values);
            break;
        }
        case Kind::Pointer:
            target->setPointer(key, entry.pointer);
            break;
        case Kind::ObjectPointer:
            target->setObjectPointer(key, entry.pointer);
            break;
        case Kind::RawBuffer:
            // The recorded pointer is nulled after the hand-over, so a second copyTo passes null
            // here.
            target->setRawBuffer(key, entry.pointer);
            entry.pointer = nullptr; // the state owns it now
            break;
        }
    }
}

} // namespace PRT
