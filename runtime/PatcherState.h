// The state tree of a patcher: presets, saved plug-in state, programs and the state carried from an old patcher
// to a new one. A PatcherState maps key texts to typed values (ValueHolder); nested states and lists of nested
// states give the tree its depth and are shared through atomically counted pointers.
//
// A state has no lock and is used by one thread at a time; it crosses threads only by hand-over (inside a preset
// event, or as the engine's answer to a preset request). Setters never replace an existing entry; getters look the
// key up with insertion and throw std::bad_variant_access when the entry is not of their kind.
#pragma once

#include "runtime/List.h"
#include "runtime/String.h"
#include "runtime/Types.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <variant>

namespace PRT {

class PatcherState;
class ValueHolder;

// Base of the objects a state can own (kind OwnedObject); deleted through the virtual destructor.
class StateObject {
public:
    virtual ~StateObject() = default;
};

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Memory obtained with malloc, owned and released with free.
using RawBufferPtr = std::unique_ptr<void, FreeDeleter>;

// Typed data held by value in a state: sizeInBytes bytes from malloc, released with free. Moving leaves the
// source with every field zero.
struct TypedBuffer {
    DataType type {};
    std::uint64_t sizeInBytes = 0;
    void* data = nullptr;

    TypedBuffer() noexcept = default;
    TypedBuffer(TypedBuffer&& other) noexcept;
    TypedBuffer& operator=(TypedBuffer&& other) noexcept;
    TypedBuffer(const TypedBuffer&) = delete;
    TypedBuffer& operator=(const TypedBuffer&) = delete;
    ~TypedBuffer();
};

// A data record held by value. Its data is released with free only when ownsData is set. Moving leaves the
// source with null pointers, zero counts, ownsData cleared and index -1.
struct DataRecord {
    DataType type {};
    void* data = nullptr;
    std::uint64_t sizeInBytes = 0;
    bool ownsData = false;
    std::int64_t index = -1;

    DataRecord() noexcept = default;
    DataRecord(DataRecord&& other) noexcept;
    DataRecord& operator=(DataRecord&& other) noexcept;
    DataRecord(const DataRecord&) = delete;
    DataRecord& operator=(const DataRecord&) = delete;
    ~DataRecord();
};

// Four 64-bit words, one of them memory from malloc owned by the block. Moving leaves the source's data null.
struct DataBlock {
    std::uint64_t id = 0;
    std::uint64_t sizeInBytes = 0;
    void* data = nullptr;
    std::uint64_t flags = 0;

    DataBlock() noexcept = default;
    DataBlock(DataBlock&& other) noexcept;
    DataBlock& operator=(DataBlock&& other) noexcept;
    DataBlock(const DataBlock&) = delete;
    DataBlock& operator=(const DataBlock&) = delete;
    ~DataBlock();
};

// The alternatives of a ValueHolder, numbered by their position.
enum class ValueKind : int {
    None = 0,
    Float = 1,
    Double = 2,
    Pointer = 3,
    UInt32 = 4,
    Bool = 5,
    OwnedObject = 6,
    SubState = 7,
    ObjectPointer = 8,
    SubStateList = 9,
    List = 10,
    DataRecord = 11,
    DataBlock = 12,
    RawBuffer = 13,
    String = 14,
    UInt64 = 15,
    Buffer = 16,
};

// The type code each kind reports: a numbering of its own (6 is unused; Bool and ObjectPointer both give 13).
enum class ValueType : int {
    None = 0,
    Float = 1,
    Double = 2,
    OwnedObject = 3,
    SubState = 4,
    SubStateList = 5,
    List = 7,
    DataRecord = 8,
    DataBlock = 9,
    RawBuffer = 10,
    String = 11,
    UInt32 = 12,
    Bool = 13,
    Pointer = 14,
    UInt64 = 15,
    Buffer = 16,
};

// Elements of a list of sub-states by index; indices need not be dense.
using SubStateList = std::unordered_map<Index, std::shared_ptr<ValueHolder>>;

// One typed value of a state. Never copied or moved: built in place in an entry or a list element.
class ValueHolder {
public:
    using Storage = std::variant<std::monostate, // None
                                 float, // Float
                                 double, // Double
                                 void*, // Pointer (not owned)
                                 std::uint32_t, // UInt32
                                 bool, // Bool
                                 std::unique_ptr<StateObject>, // OwnedObject
                                 std::shared_ptr<PatcherState>, // SubState
                                 void*, // ObjectPointer (not owned)
                                 std::shared_ptr<SubStateList>, // SubStateList
                                 list, // List
                                 DataRecord, // DataRecord
                                 DataBlock, // DataBlock
                                 RawBufferPtr, // RawBuffer
                                 String, // String
                                 std::uint64_t, // UInt64
                                 TypedBuffer>; // Buffer

    template <ValueKind K>
    static constexpr std::size_t kIndex = static_cast<std::size_t>(K);

    ValueHolder() noexcept = default;
    explicit ValueHolder(float v) noexcept;
    explicit ValueHolder(double v) noexcept;
    explicit ValueHolder(std::uint32_t v) noexcept;
    explicit ValueHolder(bool v) noexcept;
    explicit ValueHolder(std::uint64_t v) noexcept;
    explicit ValueHolder(const char* text);
    // Pointers are ambiguous (Pointer, ObjectPointer, RawBuffer): name the kind with std::in_place_index.
    explicit ValueHolder(void*) = delete;
    explicit ValueHolder(const list& numbers);
    // The moving constructors empty their argument.
    explicit ValueHolder(std::unique_ptr<StateObject>&& object) noexcept;
    explicit ValueHolder(DataRecord& record) noexcept;
    explicit ValueHolder(DataBlock& block) noexcept;
    explicit ValueHolder(TypedBuffer& buffer) noexcept;
    // Any kind by its position, e.g. ValueHolder(std::in_place_index<ValueHolder::kIndex<ValueKind::Pointer>>, p).
    template <std::size_t I, typename... Args>
    explicit ValueHolder(std::in_place_index_t<I> kind, Args&&... args)
        : _value(kind, std::forward<Args>(args)...)
    {
    }

    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    ~ValueHolder() = default;

    ValueKind getKind() const noexcept;
    ValueType getType() const noexcept;

    // Accessors that verify the kind first and throw std::bad_variant_access otherwise.
    float getFloat() const;
    double getDouble() const;
    void* getPointer() const;
    std::uint32_t getUInt32() const;
    bool getBool() const;
    // Moves the object out; the holder keeps its kind with no object.
    std::unique_ptr<StateObject> takeOwnedObject();
    PatcherState& getExistingSubState() const;
    void* getObjectPointer() const;
    SubStateList& getSubStateList() const;
    list& getList();
    const list& getList() const;
    DataRecord& getDataRecord();
    DataBlock& getDataBlock();
    // Ownership passes to the caller; the holder keeps its kind with null.
    void* takeRawBuffer();
    const char* getString() const;
    std::uint64_t getUInt64() const;
    TypedBuffer& getBuffer();
    const TypedBuffer& getBuffer() const;

    // Creating access: the value is replaced by a new empty sub-state unless it is one.
    PatcherState& getSubState();
    // Creating access: the value is replaced by a new empty list unless it is one; an absent index gets a new
    // element, which becomes a sub-state unless it is one.
    PatcherState& getSubStateAt(Index index);
    // The holder must be a list of sub-states (else bad_variant_access) holding index (else std::out_of_range).
    PatcherState& getExistingSubStateAt(Index index);
    // Number of elements when the holder is a list of sub-states, else 0.
    std::uint64_t getSubStateListSize() const noexcept;
    void resetSubState();
    void resetSubStateList();

    const Storage& storage() const noexcept { return _value; }

private:
    Storage _value;
};

// The interface through which a patcher writes and reads its state. Keys are zero-terminated texts.
class PatcherStateInterface {
public:
    virtual ~PatcherStateInterface() = default;

    virtual PatcherStateInterface& getExistingSubState(const char* key) = 0;
    virtual PatcherStateInterface& getSubState(const char* key) = 0;
    virtual PatcherStateInterface& getExistingSubStateAt(const char* key, Index index) = 0;
    virtual PatcherStateInterface& getSubStateAt(const char* key, Index index) = 0;
    virtual bool isEmpty() const = 0;

    virtual void setBuffer(const char* key, TypedBuffer& buffer) = 0;
    virtual void setString(const char* key, const char* text) = 0;
    // Takes ownership of memory obtained with malloc.
    virtual void setRawBuffer(const char* key, void* buffer) = 0;
    virtual void setDataBlock(const char* key, DataBlock& block) = 0;
    virtual void setDataRecord(const char* key, DataRecord& record) = 0;
    virtual void setList(const char* key, const list& numbers) = 0;
    virtual void setObjectPointer(const char* key, void* pointer) = 0;
    virtual void setOwnedObject(const char* key, std::unique_ptr<StateObject>&& object) = 0;
    virtual void setBool(const char* key, bool value) = 0;
    virtual void setUInt64(const char* key, std::uint64_t value) = 0;
    virtual void setUInt32(const char* key, std::uint32_t value) = 0;
    virtual void setPointer(const char* key, void* pointer) = 0;
    virtual void setDouble(const char* key, double value) = 0;
    virtual void setFloat(const char* key, float value) = 0;

    virtual float getFloat(const char* key) = 0;
    virtual double getDouble(const char* key) = 0;
    virtual void* getPointer(const char* key) = 0;
    virtual std::uint32_t getUInt32(const char* key) = 0;
    virtual std::uint64_t getUInt64(const char* key) = 0;
    virtual bool getBool(const char* key) = 0;
    virtual std::unique_ptr<StateObject> takeOwnedObject(const char* key) = 0;
    virtual void* getObjectPointer(const char* key) = 0;
    virtual list getList(const char* key) = 0;
    virtual DataRecord& getDataRecord(const char* key) = 0;
    virtual DataBlock& getDataBlock(const char* key) = 0;
    virtual void* takeRawBuffer(const char* key) = 0;
    // The stored characters, valid while the entry lives.
    virtual const char* getString(const char* key) = 0;
    virtual TypedBuffer& getBuffer(const char* key) = 0;
    virtual bool containsValue(const char* key) const = 0;

protected:
    PatcherStateInterface() = default;
    PatcherStateInterface(const PatcherStateInterface&) = default;
    PatcherStateInterface& operator=(const PatcherStateInterface&) = default;
};

class PatcherState : public PatcherStateInterface {
public:
    // Ordered by key bytes rather than hashed with the tag hash: states are read from host-stored bytes, and keys
    // that collide under the tag hash are easy to make (a megabyte of them took seconds to insert into a hash
    // map). A tree bounds every lookup at log n comparisons; no operation depends on the order.
    using Map = std::map<String, ValueHolder, StringKeyLess>;

    PatcherState();
    PatcherState(const PatcherState&) = delete;
    PatcherState& operator=(const PatcherState&) = delete;
    ~PatcherState() override;

    // Entry must exist (else std::out_of_range) and be a sub-state (else std::bad_variant_access).
    PatcherState& getExistingSubState(const char* key) override;
    PatcherState& getSubState(const char* key) override;
    PatcherState& getExistingSubStateAt(const char* key, Index index) override;
    PatcherState& getSubStateAt(const char* key, Index index) override;
    bool isEmpty() const override;

    void setBuffer(const char* key, TypedBuffer& buffer) override;
    void setString(const char* key, const char* text) override;
    void setRawBuffer(const char* key, void* buffer) override;
    void setDataBlock(const char* key, DataBlock& block) override;
    void setDataRecord(const char* key, DataRecord& record) override;
    void setList(const char* key, const list& numbers) override;
    void setObjectPointer(const char* key, void* pointer) override;
    void setOwnedObject(const char* key, std::unique_ptr<StateObject>&& object) override;
    void setBool(const char* key, bool value) override;
    void setUInt64(const char* key, std::uint64_t value) override;
    void setUInt32(const char* key, std::uint32_t value) override;
    void setPointer(const char* key, void* pointer) override;
    void setDouble(const char* key, double value) override;
    void setFloat(const char* key, float value) override;

    float getFloat(const char* key) override;
    double getDouble(const char* key) override;
    void* getPointer(const char* key) override;
    std::uint32_t getUInt32(const char* key) override;
    std::uint64_t getUInt64(const char* key) override;
    bool getBool(const char* key) override;
    std::unique_ptr<StateObject> takeOwnedObject(const char* key) override;
    void* getObjectPointer(const char* key) override;
    list getList(const char* key) override;
    DataRecord& getDataRecord(const char* key) override;
    DataBlock& getDataBlock(const char* key) override;
    void* takeRawBuffer(const char* key) override;
    const char* getString(const char* key) override;
    TypedBuffer& getBuffer(const char* key) override;
    bool containsValue(const char* key) const override;

    virtual bool isDummyPreset() const { return false; }

    // Read-only walk over the entries (no order is promised) and lookup that inserts nothing.
    Map::const_iterator begin() const noexcept { return _entries.begin(); }
    Map::const_iterator end() const noexcept { return _entries.end(); }
    std::size_t size() const noexcept { return _entries.size(); }
    const ValueHolder* find(const char* key) const;
    ValueHolder* find(const char* key);

private:
    // Lookup with insertion: an absent key gets an entry of kind None.
    ValueHolder& entry(const char* key);
    template <typename... Args>
    void addIfAbsent(const char* key, Args&&... args);

    Map _entries;
};

// The empty state the engine hands out while a patcher swap is pending.
class DummyPreset final : public PatcherState {
public:
    bool isDummyPreset() const override { return true; }
};

// A null state: writes vanish, reads return defaults, every nested state is the dummy itself.
class PatcherStateDummy : public PatcherStateInterface {
public:
    PatcherStateDummy() = default;

    PatcherStateInterface& getExistingSubState(const char*) override { return *this; }
    PatcherStateInterface& getSubState(const char*) override { return *this; }
    PatcherStateInterface& getExistingSubStateAt(const char*, Index) override { return *this; }
    PatcherStateInterface& getSubStateAt(const char*, Index) override { return *this; }
    bool isEmpty() const override { return true; }

    void setBuffer(const char*, TypedBuffer&) override {}
    void setString(const char*, const char*) override {}
    // Keeps nothing: the caller keeps ownership of the buffer.
    void setRawBuffer(const char*, void*) override {}
    void setDataBlock(const char*, DataBlock&) override {}
    void setDataRecord(const char*, DataRecord&) override {}
    void setList(const char*, const list&) override {}
    void setObjectPointer(const char*, void*) override {}
    void setOwnedObject(const char*, std::unique_ptr<StateObject>&&) override {}
    void setBool(const char*, bool) override {}
    void setUInt64(const char*, std::uint64_t) override {}
    void setUInt32(const char*, std::uint32_t) override {}
    void setPointer(const char*, void*) override {}
    void setDouble(const char*, double) override {}
    void setFloat(const char*, float) override {}

    float getFloat(const char*) override { return 0.0f; }
    double getDouble(const char*) override { return 0.0; }
    void* getPointer(const char*) override { return nullptr; }
    std::uint32_t getUInt32(const char*) override { return 0; }
    std::uint64_t getUInt64(const char*) override { return 0; }
    bool getBool(const char*) override { return false; }
    std::unique_ptr<StateObject> takeOwnedObject(const char*) override { return {}; }
    void* getObjectPointer(const char*) override { return nullptr; }
    list getList(const char*) override { return _list; }
    DataRecord& getDataRecord(const char*) override { return _record; }
    DataBlock& getDataBlock(const char*) override { return _block; }
    void* takeRawBuffer(const char*) override { return nullptr; }
    const char* getString(const char*) override { return ""; }
    TypedBuffer& getBuffer(const char*) override { return _buffer; }
    bool containsValue(const char*) const override { return false; }

private:
    list _list;
    DataRecord _record;
    DataBlock _block;
    TypedBuffer _buffer;
};

// Gives `state` a sub-state under every key where `shape` has one, at every depth, exactly as a reader's creating
// access (`getSubState`) would: an absent key gets an empty sub-state, and so does a key holding another kind.
// A preset completed against the shape its patcher writes is read by that patcher without a single insertion,
// so it can be applied where nothing may allocate (the audio thread) and applied again unchanged.
void addMissingSubStates(const PatcherState& shape, PatcherState& state);

using PresetPtr = std::shared_ptr<PatcherState>;
using UniquePresetPtr = std::unique_ptr<PatcherState>;

} // namespace PRT
