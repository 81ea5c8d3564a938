/*
 * Tests for PatcherState, a keyed store whose entries are ValueHolder objects holding one of
 * several value kinds. The table built by setterCases drives most tests: each case stores one kind
 * under a given key. The tests check that a setter adds only when the key is absent and still
 * releases a refused value, that getters throw std::bad_variant_access on the wrong kind, and that
 * sub-states and sparse sub-state lists are created on first access. Tracked and mallocBytes make
 * leaks and wrong frees visible, through a live count and to AddressSanitizer. PatcherStateDummy,
 * DummyPreset and the move of TypedBuffer are checked at the end.
 */
#include "runtime/PatcherState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

using PRT::PatcherState;
using PRT::ValueHolder;
using PRT::ValueKind;
using PRT::ValueType;

// Counts live instances, to see that offered objects are destroyed and kept ones are not.
struct Tracked : PRT::StateObject {
    // Raised in the constructor and lowered in the destructor; zero after a test means every
    // Tracked built was also destroyed.
    static inline int alive = 0;
    Tracked() { ++alive; }
    ~Tracked() override { --alive; }
};

void* mallocBytes(std::size_t n)
{
    // The block comes from malloc, matching the std::free the tests use on a raw buffer they take
    // back.
    void* p = std::malloc(n);
    std::memset(p, 0xAB, n);
    return p;
}

// One setter per kind, each storing a recognisable value under key.
struct SetterCase {
    const char* name;
    ValueKind kind;
    // type is the code getType reports, which need not match kind: the ObjectPointer case expects
    // ValueType::Bool.
    ValueType type;
    // Called with a state and a key; stores this case's value under that key.
    std::function<void(PatcherState&, const char*)> set;
};

std::vector<SetterCase> setterCases()
{
    return {
        { "Float", ValueKind::Float, ValueType::Float, [](PatcherState& s, const char* k) { s.setFloat(k, 0.5f); } },
        { "Double", ValueKind::Double, ValueType::Double, [](PatcherState& s, const char* k) { s.setDouble(k, 2.0); } },
        { "Pointer", ValueKind::Pointer, ValueType::Pointer,
          [](PatcherState& s, const char* k) { s.setPointer(k, &s); } },
        { "UInt32", ValueKind::UInt32, ValueType::UInt32, [](PatcherState& s, const char* k) { s.setUInt32(k, 7u); } },
        { "Bool", ValueKind::Bool, ValueType::Bool, [](PatcherState& s, const char* k) { s.setBool(k, true); } },
        { "OwnedObject", ValueKind::OwnedObject, ValueType::OwnedObject,
          [](PatcherState& s, const char* k) { s.setOwnedObject(k, std::make_unique<Tracked>()); } },
        { "ObjectPointer", ValueKind::ObjectPointer, ValueType::Bool,
          [](PatcherState& s, const char* k) { s.setObjectPointer(k, &s); } },
        { "List", ValueKind::List, ValueType::List,
          [](PatcherState& s, const char* k) {
              PRT::list l;
              PRT::listPush(l, 1.0);
              s.setList(k, l);
          } },
        { "DataRecord", ValueKind::DataRecord, ValueType::DataRecord,
          [](PatcherState& s, const char* k) {
              PRT::DataRecord r;
              r.data = mallocBytes(4);
              // ownsData marks the malloc block as the holder's to free, so it is released
              // together with the state.
              r.ownsData = true;
              s.setDataRecord(k, r);
          } },
        { "DataBlock", ValueKind::DataBlock, ValueType::DataBlock,
          [](PatcherState& s, const char* k) {
              PRT::DataBlock b;
              b.data = mallocBytes(4);
              s.setDataBlock(k, b);
          } },
        { "RawBuffer", ValueKind::RawBuffer, ValueType::RawBuffer,
          [](PatcherState& s, const char* k) { s.setRawBuffer(k, mallocBytes(4)); } },
        { "String", ValueKind::String, ValueType::String, [](PatcherState& s, const char* k) { s.setString(k, "x"); } },
        { "UInt64", ValueKind::UInt64, ValueType::UInt64,
          [](PatcherState& s, const char* k) { s.setUInt64(k, 1ull << 40); } },
        { "Buffer", ValueKind::Buffer, ValueType::Buffer,
          [](PatcherState& s, const char* k) {
              PRT::TypedBuffer b;
              b.data = mallocBytes(4);
              b.sizeInBytes = 4;
              s.setBuffer(k, b);
          } },
    };
}

TEST(PatcherState, EachSetterStoresItsKindAndTypeCode)
{
    // A fresh state for each case, so every setter writes to an absent key.
    for (const auto& c : setterCases()) {
        SCOPED_TRACE(c.name);
        PatcherState s;
        c.set(s, "k");
        const ValueHolder* h = s.find("k");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->getKind(), c.kind);
        EXPECT_EQ(h->getType(), c.type);
    }
    // The Tracked stored by the OwnedObject case must be gone once its state is destroyed.
    EXPECT_EQ(Tracked::alive, 0);
}

// A setter never replaces: whatever was there stays, and the offered value is released (ASan sees leaks).
TEST(PatcherState, SettersNeverReplace)
{
    // Every ordered pair of the fourteen kinds, 196 in all, including each kind followed by
    // itself.
    for (const auto& first : setterCases()) {
        for (const auto& second : setterCases()) {
            SCOPED_TRACE(std::string(first.name) + " then " + second.name);
            PatcherState s;
            first.set(s, "k");
            // Taken after the first set, so a stored OwnedObject is already counted; a leaked
            // second one would leave alive at aliveBefore + 1.
            const int aliveBefore = Tracked::alive;
            second.set(s, "k");
            EXPECT_EQ(s.size(), 1u);
            EXPECT_EQ(s.find("k")->getKind(), first.kind);
            EXPECT_EQ(Tracked::alive, aliveBefore);
        }
    }
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(PatcherState, SetterKeepsFirstValue)
{
    PatcherState s;
    s.setDouble("k", 1.0);
    // The second set is ignored, so the value stays 1.0.
    s.setDouble("k", 2.0);
    EXPECT_EQ(s.getDouble("k"), 1.0);

    s.setString("t", "text");
    s.setDouble("t", 3.0);
    EXPECT_STREQ(s.getString("t"), "text");
    // The entry is still a String, so reading it as a double throws.
    EXPECT_THROW(s.getDouble("t"), std::bad_variant_access);
}

TEST(PatcherState, MovingSettersEmptyTheCallersValueEvenWhenKeyIsPresent)
{
    PatcherState s;
    s.setDouble("k", 1.0);
    PRT::TypedBuffer b;
    b.data = mallocBytes(8);
    b.sizeInBytes = 8;
    b.type.type = PRT::DataType::TypedArray;
    // Even though k already holds a double and the buffer is refused, setBuffer empties b, leaving
    // null data, zero size and Untyped; the refused bytes are no longer the caller's to free.
    s.setBuffer("k", b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.sizeInBytes, 0u);
    EXPECT_EQ(b.type.type, PRT::DataType::Untyped);

    auto object = std::make_unique<Tracked>();
    // The refused Tracked is destroyed at once, so none is left alive.
    s.setOwnedObject("k", std::move(object));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(PatcherState, GettersReturnStoredValues)
{
    PatcherState s;
    // Each case's name doubles as its key, so all fourteen entries share one state.
    for (const auto& c : setterCases())
        c.set(s, c.name);
    EXPECT_EQ(s.getFloat("Float"), 0.5f);
    EXPECT_EQ(s.getDouble("Double"), 2.0);
    EXPECT_EQ(s.getPointer("Pointer"), &s);
    EXPECT_EQ(s.getUInt32("UInt32"), 7u);
    EXPECT_TRUE(s.getBool("Bool"));
    EXPECT_EQ(s.getObjectPointer("ObjectPointer"), &s);
    EXPECT_EQ(s.getList("List")[0], 1.0);
    EXPECT_TRUE(s.getDataRecord("DataRecord").ownsData);
    EXPECT_NE(s.getDataBlock("DataBlock").data, nullptr);
    EXPECT_STREQ(s.getString("String"), "x");
    EXPECT_EQ(s.getUInt64("UInt64"), 1ull << 40);
    EXPECT_EQ(s.getBuffer("Buffer").sizeInBytes, 4u);

    // Taking moves the object out but keeps the entry, still of kind OwnedObject, now empty; a
    // second take gives nullptr.
    auto object = s.takeOwnedObject("OwnedObject");
    EXPECT_NE(object, nullptr);
    EXPECT_EQ(s.takeOwnedObject("OwnedObject"), nullptr);
    EXPECT_EQ(s.find("OwnedObject")->getKind(), ValueKind::OwnedObject);

    // Ownership passes to the caller, who frees the block with std::free; afterwards the entry
    // yields nullptr.
    void* raw = s.takeRawBuffer("RawBuffer");
    EXPECT_NE(raw, nullptr);
    EXPECT_EQ(s.takeRawBuffer("RawBuffer"), nullptr);
    std::free(raw);
}

TEST(PatcherState, GetterOfWrongKindThrowsAndAbsentKeyStays)
{
    PatcherState s;
    s.setFloat("f", 1.0f);
    EXPECT_THROW(s.getDouble("f"), std::bad_variant_access);
    EXPECT_THROW(s.getUInt32("f"), std::bad_variant_access);

    // A getter on an absent key throws, yet it leaves behind an entry of kind None, which
    // containsValue then finds.
    EXPECT_THROW(s.getDouble("absent"), std::bad_variant_access);
    EXPECT_TRUE(s.containsValue("absent"));
    EXPECT_EQ(s.find("absent")->getKind(), ValueKind::None);
    EXPECT_FALSE(s.isEmpty());
    // A None entry blocks nothing: setters add only when absent, and it is present.
    s.setDouble("absent", 1.0);
    EXPECT_EQ(s.find("absent")->getKind(), ValueKind::None);
}

TEST(PatcherState, ContainsValueAddsNothing)
{
    PatcherState s;
    EXPECT_TRUE(s.isEmpty());
    // containsValue only looks, so the state stays empty.
    EXPECT_FALSE(s.containsValue("k"));
    EXPECT_TRUE(s.isEmpty());
}

TEST(PatcherState, SubStatesAreCreatedOnDemandAndShared)
{
    PatcherState s;
    PatcherState& a = s.getSubState("sub");
    // Repeated lookups return the same object, so references into a sub-state stay shared.
    EXPECT_EQ(&s.getSubState("sub"), &a);
    EXPECT_EQ(&s.getExistingSubState("sub"), &a);

    s.setDouble("d", 1.0);
    // Unlike the setters, getSubState replaces an entry of another kind, here a double, with a new
    // empty sub-state.
    PatcherState& replaced = s.getSubState("d");
    EXPECT_TRUE(replaced.isEmpty());
    EXPECT_EQ(s.find("d")->getKind(), ValueKind::SubState);

    // The existing-only form never creates: an absent key throws std::out_of_range and adds no
    // entry, and a key of another kind throws bad_variant_access.
    EXPECT_THROW(s.getExistingSubState("absent"), std::out_of_range);
    EXPECT_FALSE(s.containsValue("absent"));
    s.setFloat("f", 1.0f);
    EXPECT_THROW(s.getExistingSubState("f"), std::bad_variant_access);
}

TEST(PatcherState, SubStateListsAreSparseAndCreatedOnDemand)
{
    PatcherState s;
    // Asking for index 3 creates only that element: the size counts the one present element, not
    // four slots.
    PatcherState& third = s.getSubStateAt("l", 3);
    EXPECT_EQ(s.find("l")->getSubStateListSize(), 1u);
    EXPECT_EQ(&s.getSubStateAt("l", 3), &third);
    EXPECT_EQ(&s.getExistingSubStateAt("l", 3), &third);
    // Element 0 was never created, so the existing-only lookup throws.
    EXPECT_THROW(s.getExistingSubStateAt("l", 0), std::out_of_range);
    EXPECT_THROW(s.getExistingSubStateAt("absent", 0), std::out_of_range);

    s.setDouble("d", 1.0);
    EXPECT_THROW(s.getExistingSubStateAt("d", 0), std::bad_variant_access);
    // The creating form turns a double entry into a sub-state list, as getSubState does for a
    // single sub-state.
    s.getSubStateAt("d", 0);
    EXPECT_EQ(s.find("d")->getKind(), ValueKind::SubStateList);
    EXPECT_EQ(s.find("d")->getSubStateListSize(), 1u);
    EXPECT_EQ(s.find("l")->getKind(), ValueKind::SubStateList);
}

TEST(PatcherState, KeysThatShareATagStayDistinct)
{
    // The static_assert proves that these two keys share a tag, so the store must compare whole
    // keys to keep all four entries, concatenations included, apart.
    static_assert(PRT::tagOf("bbb0") == PRT::tagOf("AaAo"));
    PatcherState s;
    s.setDouble("bbb0", 1.0);
    s.setDouble("AaAo", 2.0);
    s.setDouble("bbb0AaAo", 3.0);
    s.setDouble("AaAobbb0", 4.0);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s.getDouble("bbb0"), 1.0);
    EXPECT_EQ(s.getDouble("AaAo"), 2.0);
    EXPECT_EQ(s.getDouble("bbb0AaAo"), 3.0);
    EXPECT_EQ(s.getDouble("AaAobbb0"), 4.0);
}

TEST(ValueHolder, CreatingAccessReplacesAnyKindAndReleasesIt)
{
    // h starts with a 16-byte raw buffer; getSubState replaces it with an empty sub-state, and the
    // buffer must be released for AddressSanitizer to see no leak.
    ValueHolder h(std::in_place_index<ValueHolder::kIndex<ValueKind::RawBuffer>>, PRT::RawBufferPtr(mallocBytes(16)));
    PatcherState& sub = h.getSubState();
    EXPECT_TRUE(sub.isEmpty());
    EXPECT_EQ(h.getSubStateListSize(), 0u);

    // Only element 5 is created, so the list size is one.
    h.getSubStateAt(5).setDouble("x", 1.0);
    EXPECT_EQ(h.getSubStateListSize(), 1u);
    EXPECT_EQ(h.getExistingSubStateAt(5).getDouble("x"), 1.0);
    h.resetSubStateList();
    EXPECT_EQ(h.getSubStateListSize(), 0u);

    h.getSubState().setDouble("y", 1.0);
    // resetSubState leaves an empty sub-state in place rather than removing it.
    h.resetSubState();
    EXPECT_TRUE(h.getSubState().isEmpty());
}

TEST(ValueHolder, ElementOfAnotherKindBecomesAnEmptySubState)
{
    ValueHolder h;
    h.getSubStateAt(0);
    auto& element = h.getSubStateList().at(0);
    // Overwrites element 0's shared pointer with a holder of a double; the existing-only lookup
    // then makes that element an empty sub-state instead of throwing.
    element = std::make_shared<ValueHolder>(2.0);
    EXPECT_TRUE(h.getExistingSubStateAt(0).isEmpty());
    EXPECT_EQ(element->getKind(), ValueKind::SubState);
}

TEST(ValueHolder, DefaultIsNoneAndAccessAsAnyKindThrows)
{
    ValueHolder h;
    EXPECT_EQ(h.getKind(), ValueKind::None);
    EXPECT_EQ(h.getType(), ValueType::None);
    // A None holder throws on every typed access, including the ones that take ownership.
    EXPECT_THROW(h.getFloat(), std::bad_variant_access);
    EXPECT_THROW(h.getString(), std::bad_variant_access);
    EXPECT_THROW(h.getBuffer(), std::bad_variant_access);
    EXPECT_THROW(h.takeRawBuffer(), std::bad_variant_access);
}

TEST(ValueHolder, DataRecordFreesOnlyWhatItOwns)
{
    char stackBytes[4] = {};
    PRT::DataRecord borrowed;
    borrowed.data = stackBytes; // freeing this would crash
    borrowed.index = 3;
    // Constructing from a DataRecord moves from it, so the source ends with null data and index
    // -1; with ownsData unset, the holder must not free the stack bytes.
    ValueHolder h(borrowed);
    EXPECT_EQ(borrowed.data, nullptr);
    EXPECT_EQ(borrowed.index, -1);
    EXPECT_EQ(h.getDataRecord().index, 3);
}

TEST(DummyPreset, AnswersIsDummy)
{
    PRT::DummyPreset dummy;
    EXPECT_TRUE(dummy.isEmpty());
    // isDummyPreset tells a DummyPreset from a plain state, though both are empty here.
    EXPECT_TRUE(dummy.isDummyPreset());
    EXPECT_FALSE(PatcherState().isDummyPreset());
}

TEST(PatcherStateDummy, SwallowsWritesAndReadsDefaults)
{
    PRT::PatcherStateDummy dummy;
    // Every sub-state lookup on the dummy returns the dummy itself, however deep the path.
    PRT::PatcherStateInterface& nested = dummy.getSubState("a").getSubStateAt("b", 7);
    EXPECT_EQ(&nested, &dummy);
    EXPECT_EQ(&dummy.getExistingSubStateAt("x", 0), &dummy);

    dummy.setDouble("k", 1.0);
    // Writes are dropped; reads give zero, empty text, an empty list or nullptr.
    EXPECT_EQ(dummy.getDouble("k"), 0.0);
    EXPECT_FALSE(dummy.containsValue("k"));
    EXPECT_TRUE(dummy.isEmpty());
    EXPECT_STREQ(dummy.getString("k"), "");
    EXPECT_EQ(dummy.getList("k").length, 0u);
    EXPECT_EQ(dummy.takeOwnedObject("k"), nullptr);

    // Moved-in values stay with the caller.
    std::unique_ptr<PRT::StateObject> object = std::make_unique<Tracked>();
    dummy.setOwnedObject("o", std::move(object));
    EXPECT_NE(object, nullptr);
    PRT::TypedBuffer b;
    b.sizeInBytes = 3;
    // b keeps its size: the dummy's setBuffer leaves it untouched, unlike PatcherState's, which
    // empties it.
    dummy.setBuffer("b", b);
    EXPECT_EQ(b.sizeInBytes, 3u);
}

TEST(TypedBuffer, MoveLeavesEveryFieldZero)
{
    PRT::TypedBuffer a;
    a.type = { PRT::DataType::Float32AudioBuffer, 2, 44100.0 };
    a.sizeInBytes = 4;
    a.data = mallocBytes(4);
    // Moving resets every field of the source, channels and samplerate included, so the one malloc
    // block has a single owner.
    PRT::TypedBuffer b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.sizeInBytes, 0u);
    EXPECT_EQ(a.type.type, PRT::DataType::Untyped);
    EXPECT_EQ(a.type.channels, 0u);
    EXPECT_EQ(a.type.samplerate, 0.0);
    EXPECT_EQ(b.type.channels, 2u);
}

} // namespace
