/*
 * Tests for the JSON form of PatcherState, written by patcherStateToJSONString and
 * patcherStateToJSON and read by patcherStateFromJSONString and patcherStateFromJSON, and for
 * copyPatcherState. They fix the exact canonical text of each value kind and show which kinds are
 * dropped on writing or on reading. Buffers carry their bytes as base64 together with a type
 * object. Each kind of malformed input must raise one specific exception type, nesting is capped
 * at kMaxPresetStateDepth on both reading and writing, and reading or copying into a filled target
 * keeps the entries already there. Most reading rules are stated through reread, which parses a
 * text and writes it back, so each pair of texts is one rule.
 */
#include "runtime/Base64.h"
#include "runtime/PresetJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

using PRT::Json;
using PRT::PatcherState;
using PRT::ValueKind;

// Reads text and writes the result again: the canonical form of what was read.
std::string reread(const std::string& text)
{
    // Dereferences the result without a check, so reread is used only on texts expected to parse;
    // any exception reaches the test.
    return PRT::patcherStateToJSONString(*PRT::patcherStateFromJSONString(text));
}

PRT::TypedBuffer makeBuffer(std::initializer_list<std::uint8_t> bytes, PRT::DataType type)
{
    PRT::TypedBuffer b;
    b.type = type;
    b.sizeInBytes = bytes.size();
    // Zero bytes skip the malloc, so data keeps its default.
    if (bytes.size() != 0) {
        b.data = std::malloc(bytes.size());
        std::memcpy(b.data, std::data(bytes), bytes.size());
    }
    return b;
}

TEST(PresetJson, EmptyStateIsNullAndNullLikeTextsReadEmpty)
{
    EXPECT_EQ(PRT::patcherStateToJSONString(PatcherState()), "null");
    EXPECT_TRUE(PRT::patcherStateToJSON(PatcherState()).is_null());
    // Null, an empty object and an empty array all read as an empty state, with or without
    // whitespace around them.
    for (const char* text : { "null", "{}", "[]", " \n{ } " })
        EXPECT_TRUE(PRT::patcherStateFromJSONString(text)->isEmpty()) << text;
}

// One entry under key "k", written as compact text.
TEST(PresetJson, WrittenFormOfEachKind)
{
    // name labels a failure, fill builds the state, and text is the exact compact output expected
    // from it.
    struct Case {
        const char* name;
        std::function<void(PatcherState&)> fill;
        const char* text;
    };
    // Floats and UInt32 print as plain numbers and strings are escaped; empty containers, or
    // containers holding only kinds that are never written, collapse to null, and a state with
    // nothing written is null as a whole.
    const Case cases[] = {
        { "Float", [](PatcherState& s) { s.setFloat("k", 0.5f); }, R"({"k":0.5})" },
        { "Double", [](PatcherState& s) { s.setDouble("k", -1.25); }, R"({"k":-1.25})" },
        { "UInt32", [](PatcherState& s) { s.setUInt32("k", 7u); }, R"({"k":7})" },
        { "UInt64", [](PatcherState& s) { s.setUInt64("k", 18446744073709551615ull); },
          R"({"k":18446744073709551615})" },
        { "String", [](PatcherState& s) { s.setString("k", "pr\xC3\xA9t \"q\""); }, "{\"k\":\"pr\xC3\xA9t \\\"q\\\"\"}" },
        { "empty SubState", [](PatcherState& s) { s.getSubState("k"); }, R"({"k":null})" },
        { "SubState with only a Bool", [](PatcherState& s) { s.getSubState("k").setBool("b", true); },
          R"({"k":null})" },
        { "SubState", [](PatcherState& s) { s.getSubState("k").setDouble("v", 2); }, R"({"k":{"v":2.0}})" },
        { "SubStateList", [](PatcherState& s) {
             s.getSubStateAt("k", 0).setDouble("v", 1);
             // Element 1 is created empty, so it is written as null inside the array.
             s.getSubStateAt("k", 1);
         },
          R"({"k":[{"v":1.0},null]})" },
        { "empty SubStateList", [](PatcherState& s) {
             s.getSubStateAt("k", 0);
             // After the reset the list has no elements, so the key writes nothing and the whole
             // state becomes null.
             s.find("k")->resetSubStateList();
         },
          "null" },
        { "empty List", [](PatcherState& s) { s.setList("k", PRT::list()); }, R"({"k":null})" },
        { "List", [](PatcherState& s) {
             PRT::list l;
             PRT::listPush(l, 1);
             // The integer 1 is pushed as a double and written as 1.0.
             PRT::listPush(l, 2.5);
             s.setList("k", l);
         },
          R"({"k":[1.0,2.5]})" },
        { "Float32 Buffer", [](PatcherState& s) {
             // The three bytes are written as base64, with channels and samplerate inside the type
             // object.
             auto b = makeBuffer({ 1, 2, 3 }, { PRT::DataType::Float32AudioBuffer, 2, 44100.0 });
             s.setBuffer("k", b);
         },
          R"({"k":{"binary":true,"data":"AQID","type":{"channels":2,"samplerate":44100.0,"type":"Float32AudioBuffer"}}})" },
        { "Untyped Buffer", [](PatcherState& s) {
             // For Untyped, channels 9 and samplerate 1.0 are dropped; only the type name is
             // written.
             auto b = makeBuffer({}, { PRT::DataType::Untyped, 9, 1.0 });
             s.setBuffer("k", b);
         },
          R"({"k":{"binary":true,"data":"","type":{"type":"Untyped"}}})" },
        { "Buffer of kind 3", [](PatcherState& s) {
             // A type code the writer has no name for writes the type as null while the data is
             // still written.
             auto b = makeBuffer({ 0xFF }, { static_cast<PRT::DataType::Type>(3), 0, 0.0 });
             s.setBuffer("k", b);
         },
          R"({"k":{"binary":true,"data":"/w==","type":null}})" },
        { "kinds left out", [](PatcherState& s) {
             s.setBool("b", true);
             s.setPointer("p", &s);
             s.setObjectPointer("o", &s);
             // Bools, pointers, raw buffers, data blocks, data records and owned objects are never
             // written, so this state writes as null.
             s.setRawBuffer("r", std::malloc(1));
             PRT::DataBlock block;
             s.setDataBlock("db", block);
             PRT::DataRecord record;
             s.setDataRecord("dr", record);
             s.setOwnedObject("obj", std::make_unique<PRT::StateObject>());
             // A read of an absent key leaves a None entry, and that is not written either.
             EXPECT_THROW(s.getDouble("none"), std::bad_variant_access);
         },
          "null" },
    };
    for (const auto& c : cases) {
        PatcherState s;
        c.fill(s);
        EXPECT_EQ(PRT::patcherStateToJSONString(s), c.text) << c.name;
    }
}

TEST(PresetJson, FloatAndUIntReadBackAsDouble)
{
    PatcherState s;
    s.setFloat("a", 0.5f);
    s.setUInt32("b", 7u);
    const std::string text = PRT::patcherStateToJSONString(s);
    // Float and UInt32 both print as bare numbers, so the reader can give them back only as
    // doubles.
    EXPECT_EQ(text, R"({"a":0.5,"b":7})");
    auto back = PRT::patcherStateFromJSONString(text);
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(back->getDouble("a"), 0.5);
    EXPECT_EQ(back->getDouble("b"), 7.0);
}

// Input text and what reading it keeps, written back in canonical form.
TEST(PresetJson, ReadingRules)
{
    // Integers read as doubles, and a UInt64 too large for a double loses precision; null, true
    // and false are dropped; an object whose binary member is not true is a plain sub-state; lists
    // of numbers or of sub-states are kept, while lists of strings, arrays or booleans are
    // dropped.
    const std::pair<const char*, const char*> cases[] = {
        { R"({"a":1,"b":-3,"c":0.25})", R"({"a":1.0,"b":-3.0,"c":0.25})" },
        { R"({"u":18446744073709551615})", R"({"u":1.8446744073709552e+19})" },
        { R"({"s":"x"})", R"({"s":"x"})" },
        { R"({"n":null,"t":true,"f":false})", "null" },
        { R"({"o":{}})", R"({"o":null})" },
        { R"({"o":{"binary":false,"v":2}})", R"({"o":{"v":2.0}})" },
        { R"({"o":{"binary":1,"v":2}})", R"({"o":{"binary":1.0,"v":2.0}})" },
        { R"({"l":[]})", "null" },
        { R"({"l":[1,2]})", R"({"l":[1.0,2.0]})" },
        { R"({"l":["a","b"]})", "null" },
        { R"({"l":[[1],[2]]})", "null" },
        { R"({"l":[true]})", "null" },
        { R"({"l":[{"x":1},null,{"y":2}]})", R"({"l":[{"x":1.0},null,{"y":2.0}]})" },
        { R"({"l":[{"x":1},[]]})", R"({"l":[{"x":1.0},null]})" },
        { R"({"o":{"p":{"q":[1]}}})", R"({"o":{"p":{"q":[1.0]}}})" },
        // buffers
        { R"({"b":{"binary":true}})", R"({"b":{"binary":true,"data":"","type":{"type":"Untyped"}}})" },
        { R"({"b":{"binary":true,"data":5,"type":"Float32AudioBuffer"}})",
          R"({"b":{"binary":true,"data":"","type":{"type":"Untyped"}}})" },
        { R"({"b":{"binary":true,"data":"AQID","type":{"type":"TypedArray","channels":5}}})",
          R"({"b":{"binary":true,"data":"AQID","type":{"type":"TypedArray"}}})" },
        { R"({"b":{"binary":true,"type":{"type":"float32audiobuffer"}}})",
          R"({"b":{"binary":true,"data":"","type":{"type":"Untyped"}}})" },
        { R"({"b":{"binary":true,"type":null}})", R"({"b":{"binary":true,"data":"","type":{"type":"Untyped"}}})" },
        { R"({"b":{"binary":true,"type":{"type":"Float64AudioBuffer","channels":2.0,"samplerate":48000}}})",
          R"({"b":{"binary":true,"data":"","type":{"channels":2,"samplerate":48000.0,"type":"Float64AudioBuffer"}}})" },
    };
    // For buffers, missing or non-string data gives empty bytes; a type that is not an object, or
    // that names no known type in the exact case, gives Untyped; channels is dropped for
    // TypedArray; a whole double such as 2.0 is accepted as channels.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(reread(in), out) << in;
}

// What this writer writes, its reader takes back unchanged.
TEST(PresetJson, WriterOutputReadsBackUnchanged)
{
    // Writer output must be a fixed point of reread: reading and writing it again yields the same
    // text.
    const char* cases[] = {
        // a list of sub-states whose first (or only) elements are empty
        R"({"l":[null,{"y":2.0}]})",
        R"({"l":[null,null]})",
        R"({"l":[null]})",
        // non-finite numbers in a number list are written as null
        R"({"l":[1.0,null,2.0]})",
        R"({"l":[null,1.0]})",
        R"({"__presetid":"prt","__sps":{"HPF":{"v":1.0},"LPF":null},"Dry":{"value":0.5}})",
    };
    for (const char* text : cases) {
        const std::string once = reread(text);
        EXPECT_EQ(reread(once), once) << text;
    }
    // These two must also come back exactly as given, not merely stable after one pass.
    EXPECT_EQ(reread(R"({"l":[null,{"y":2.0}]})"), R"({"l":[null,{"y":2.0}]})");
    EXPECT_EQ(reread(R"({"l":[1.0,null,2.0]})"), R"({"l":[1.0,null,2.0]})");
}

TEST(PresetJson, EmptyFirstSubStateSurvivesARoundTrip)
{
    PatcherState s;
    // Element 0 is empty, so the text starts the array with null; the reader must still build a
    // list of two whose first element is empty.
    s.getSubStateAt("voices", 0);
    s.getSubStateAt("voices", 1).setDouble("gain", 0.5);
    auto back = PRT::patcherStateFromJSONString(PRT::patcherStateToJSONString(s));
    ASSERT_EQ(back->find("voices")->getSubStateListSize(), 2u);
    EXPECT_TRUE(back->getExistingSubStateAt("voices", 0).isEmpty());
    EXPECT_EQ(back->getExistingSubStateAt("voices", 1).getDouble("gain"), 0.5);
}

TEST(PresetJson, NaNInANumberListSurvivesARoundTrip)
{
    PatcherState s;
    PRT::list l;
    PRT::listPush(l, 1.0);
    // NaN is written as null in a number list, and reading that null gives NaN back.
    PRT::listPush(l, std::nan(""));
    PRT::listPush(l, 3.0);
    s.setList("l", l);
    auto back = PRT::patcherStateFromJSONString(PRT::patcherStateToJSONString(s));
    const PRT::list got = back->getList("l");
    ASSERT_EQ(got.length, 3u);
    EXPECT_EQ(got[0], 1.0);
    EXPECT_TRUE(std::isnan(got[1]));
    EXPECT_EQ(got[2], 3.0);
}

TEST(PresetJson, BufferRoundTripKeepsBytesAndType)
{
    const PRT::DataType types[] = {
        { PRT::DataType::Untyped, 0, 0.0 },
        { PRT::DataType::Float32AudioBuffer, 2, 44100.0 },
        { PRT::DataType::Float64AudioBuffer, 8, 96000.5 },
        { PRT::DataType::TypedArray, 0, 0.0 },
    };
    for (const auto& type : types) {
        for (auto bytes : { std::initializer_list<std::uint8_t> {}, { 0 }, { 1, 2 }, { 0xFF, 0x00, 0x80, 0x7F } }) {
            PatcherState s;
            auto b = makeBuffer(bytes, type);
            s.setBuffer("b", b);
            auto back = PRT::patcherStateFromJSONString(PRT::patcherStateToJSONString(s));
            const PRT::TypedBuffer& got = back->getBuffer("b");
            EXPECT_EQ(got.type.type, type.type);
            EXPECT_EQ(got.type.channels, type.channels);
            EXPECT_EQ(got.type.samplerate, type.samplerate);
            ASSERT_EQ(got.sizeInBytes, bytes.size());
            // memcmp is skipped for zero bytes, where data need not point to anything.
            if (bytes.size() != 0) {
                EXPECT_EQ(std::memcmp(got.data, std::data(bytes), bytes.size()), 0);
            }
        }
    }
}

TEST(PresetJson, KindThreeReadsBackAsUntyped)
{
    // A null type reads as Untyped, so a type code that was written as null does not survive a
    // round trip.
    EXPECT_EQ(PRT::patcherStateFromJSONString(R"({"b":{"binary":true,"data":"","type":null}})")
                  ->getBuffer("b")
                  .type.type,
              PRT::DataType::Untyped);
}

template <typename E>
bool throwsExactly(const std::string& input)
{
    // Long inputs are cut to 80 characters plus an ellipsis so failure messages stay readable.
    const std::string text = input.size() > 80 ? input.substr(0, 80) + "..." : input;
    try {
        // Passes only when E or a type derived from it is thrown; any other std::exception is
        // reported with its dynamic type, and a parse without an exception is reported as
        // acceptance.
        PRT::patcherStateFromJSONString(input);
    } catch (const E&) {
        return true;
    } catch (const std::exception& e) {
        ADD_FAILURE() << text << " threw " << typeid(e).name() << ": " << e.what();
        return false;
    }
    ADD_FAILURE() << text << " was accepted";
    return false;
}

TEST(PresetJson, ParseErrors)
{
    // Empty or unterminated text, trailing text, comments, a trailing comma, a truncated literal
    // and a string with an invalid UTF-8 byte are all rejected by the parser itself.
    for (const char* text : { "", "{", "{} x", "/* c */ {}", "{} // c", R"({"a":1,})", "nul", "{\"a\":\"\xFF\"}" })
        EXPECT_TRUE(throwsExactly<Json::parse_error>(text)) << text;
}

TEST(PresetJson, ValuesThatAreNoStateFailWithInvalidIterator)
{
    // Valid JSON that cannot form a state raises invalid_iterator: a top-level scalar or non-empty
    // array, or a list that starts with sub-states and later holds a number, string or array.
    for (const char* text : { "1", "\"s\"", "true", "[1]", "[{}]", R"({"l":[{},1]})", R"({"l":[{},"s"]})",
                              R"({"l":[null,{},[1]]})" })
        EXPECT_TRUE(throwsExactly<Json::invalid_iterator>(text)) << text;
}

TEST(PresetJson, WronglyTypedMembersFailWithTypeError)
{
    // type_error comes from a list taken as a number list by its first elements that then holds
    // something else, from a buffer type object with no string type name, or from an audio buffer
    // type missing a numeric samplerate or channels.
    for (const char* text : {
             R"({"l":[1,"a"]})",
             R"({"l":[null,1,{}]})",
             R"({"b":{"binary":true,"type":{}}})",
             R"({"b":{"binary":true,"type":{"type":3}}})",
             R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","channels":2}}})",
             R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer","samplerate":"x","channels":2}}})",
             R"({"b":{"binary":true,"type":{"type":"Float64AudioBuffer","samplerate":1}}})",
             R"({"b":{"binary":true,"type":{"type":"Float64AudioBuffer","samplerate":1,"channels":true}}})",
         })
        EXPECT_TRUE(throwsExactly<Json::type_error>(text)) << text;
}

TEST(PresetJson, OutOfRangeValuesFail)
{
    // A number beyond double range already fails in the parser.
    EXPECT_TRUE(throwsExactly<Json::out_of_range>(R"({"a":1e999})"));
    // channels must be a whole, non-negative number that is not too large; a negative, fractional
    // or oversized value raises PresetFormatError rather than a JSON exception.
    for (const char* channels : { "-1", "1e300", "-0.5", "18446744073709551616.0" }) {
        const std::string text = std::string(R"({"b":{"binary":true,"type":{"type":"Float32AudioBuffer",)")
            + R"("samplerate":1,"channels":)" + channels + "}}}";
        EXPECT_TRUE(throwsExactly<PRT::PresetFormatError>(text)) << text;
    }
}

TEST(PresetJson, MalformedBase64Fails)
{
    // Each data text is malformed base64 and must raise Base64Error, not a JSON error.
    for (const char* data : { "Zg", "Zm 9", "Z===", "Zh==" })
        EXPECT_TRUE(throwsExactly<PRT::Base64Error>(std::string(R"({"b":{"binary":true,"data":")") + data + "\"}}"));
}

// Builds levels nested objects with a number at the innermost one: levels 3 gives
// {"a":{"a":{"v":1}}}.
std::string nestedObjects(int levels)
{
    std::string text;
    for (int i = 0; i < levels - 1; ++i)
        text += R"({"a":)";
    text += R"({"v":1})";
    text.append(static_cast<std::size_t>(levels - 1), '}');
    return text;
}

TEST(PresetJson, NestingIsCapped)
{
    // Exactly kMaxPresetStateDepth levels read; one more is refused.
    EXPECT_NO_THROW(PRT::patcherStateFromJSONString(nestedObjects(PRT::kMaxPresetStateDepth)));
    EXPECT_TRUE(throwsExactly<PRT::PresetFormatError>(nestedObjects(PRT::kMaxPresetStateDepth + 1)));
    // Deep arrays, closed or not, are refused by the parse itself, before anything walks them.
    EXPECT_TRUE(throwsExactly<PRT::PresetFormatError>(std::string(1000, '[') + std::string(1000, ']')));
    // An unterminated run of a million brackets gets the depth error, not the error for the
    // missing end.
    EXPECT_TRUE(throwsExactly<PRT::PresetFormatError>(std::string(1000000, '[')));
    std::string unclosed;
    for (int i = 0; i < 100000; ++i)
        unclosed += R"({"a":)";
    // Unclosed nested objects likewise report the depth error rather than parse_error.
    EXPECT_TRUE(throwsExactly<PRT::PresetFormatError>(unclosed));

    // A JSON value built by a caller is capped as well.
    Json deep = Json::object();
    // Wraps the empty object 200 times, giving 201 levels, to show patcherStateFromJSON enforces
    // the cap without any text parse.
    for (int i = 0; i < 200; ++i)
        deep = Json { { "a", std::move(deep) } };
    PatcherState target;
    EXPECT_THROW(PRT::patcherStateFromJSON(deep, target), PRT::PresetFormatError);
}

// The deepest state the reader builds (through lists of sub-states, with a buffer at the bottom) writes text that
// the parse accepts; one level deeper is refused by the writer instead of producing text that cannot be read.
TEST(PresetJson, DeepestReadableStateRoundTrips)
{
    // Each step goes one level down through element 0 of list l, so levels counts states from the
    // top one to the one holding the buffer.
    auto build = [](int levels) {
        auto top = std::make_unique<PatcherState>();
        PatcherState* s = top.get();
        for (int i = 1; i < levels; ++i)
            s = &s->getSubStateAt("l", 0);
        auto b = makeBuffer({ 1 }, { PRT::DataType::Float32AudioBuffer, 1, 1.0 });
        s->setBuffer("b", b);
        return top;
    };
    const auto deepest = build(PRT::kMaxPresetStateDepth);
    const std::string text = PRT::patcherStateToJSONString(*deepest);
    // The deepest readable state must come back identical after a write and a read.
    EXPECT_EQ(PRT::patcherStateToJSONString(*PRT::patcherStateFromJSONString(text)), text);

    const auto tooDeep = build(PRT::kMaxPresetStateDepth + 1);
    // One level more is refused by the writer and by copyPatcherState, each with
    // PresetFormatError.
    EXPECT_THROW(PRT::patcherStateToJSONString(*tooDeep), PRT::PresetFormatError);
    PatcherState copy;
    EXPECT_THROW(PRT::copyPatcherState(*tooDeep, copy), PRT::PresetFormatError);
}

TEST(PresetJson, WriterErrors)
{
    PatcherState sparse;
    sparse.getSubStateAt("l", 3);
    // Only element 3 exists, so the list cannot be written as an array and writing throws
    // out_of_range.
    EXPECT_THROW(PRT::patcherStateToJSONString(sparse), std::out_of_range);

    PatcherState badText;
    badText.setString("s", "\xFF");
    // A string that is not valid UTF-8 is stored without complaint but fails when written.
    EXPECT_THROW(PRT::patcherStateToJSONString(badText), Json::type_error);
}

TEST(PresetJson, ReadingIntoAFilledTargetKeepsItsEntries)
{
    PatcherState target;
    target.setDouble("a", 1.0);
    target.setString("s", "old");
    // Reading follows the setters: a and s keep their old values and only b is added.
    PRT::patcherStateFromJSON(Json::parse(R"({"a":2,"s":"new","b":3})"), target);
    EXPECT_EQ(target.getDouble("a"), 1.0);
    EXPECT_STREQ(target.getString("s"), "old");
    EXPECT_EQ(target.getDouble("b"), 3.0);
}

TEST(PresetJson, LongNumberListReadsInOneAllocation)
{
    // 100000 numbers, so that the final capacity shows whether the list was allocated once for its
    // full length.
    std::string text = R"({"l":[)";
    for (int i = 0; i < 100000; ++i)
        text += (i ? ",1" : "1");
    text += "]}";
    const PRT::list l = PRT::patcherStateFromJSONString(text)->getList("l");
    EXPECT_EQ(l.length, 100000u);
    // allocated must equal listCapacityFor(100000), the capacity for the final length, rather than
    // a size reached by growing step by step.
    EXPECT_EQ(l.allocated, PRT::detail::listCapacityFor(100000));
}

// ---- copy ----

TEST(CopyPatcherState, CopiesNumbersNestingListsAndBuffersOnly)
{
    // source holds one entry of almost every kind the writer handles, plus a String and a Bool
    // that copying leaves out.
    PatcherState source;
    source.setFloat("f", 0.5f);
    source.setDouble("d", 2.0);
    source.setUInt32("u32", 3u);
    source.setUInt64("u64", 4u);
    source.setString("__presetid", "prt");
    source.setBool("bool", true);
    source.getSubState("sub").setDouble("v", 5.0);
    source.getSubStateAt("list", 0);
    source.getSubStateAt("list", 1).setDouble("w", 6.0);
    PRT::list numbers;
    PRT::listPush(numbers, 7.0);
    source.setList("numbers", numbers);
    auto b = makeBuffer({ 9, 8, 7 }, { PRT::DataType::Float64AudioBuffer, 1, 48000.0 });
    source.setBuffer("buf", b);

    PatcherState copy;
    // Unlike a JSON round trip, the copy keeps Float, UInt32 and UInt64 as their own kinds, drops
    // strings and Bools, and gives sub-states and buffers their own storage.
    PRT::copyPatcherState(source, copy);
    EXPECT_FALSE(copy.containsValue("__presetid"));
    EXPECT_FALSE(copy.containsValue("bool"));
    EXPECT_EQ(copy.getFloat("f"), 0.5f);
    EXPECT_EQ(copy.getDouble("d"), 2.0);
    EXPECT_EQ(copy.getUInt32("u32"), 3u);
    EXPECT_EQ(copy.getUInt64("u64"), 4u);
    EXPECT_NE(&copy.getSubState("sub"), &source.getSubState("sub"));
    EXPECT_EQ(copy.getSubState("sub").getDouble("v"), 5.0);
    EXPECT_EQ(copy.find("list")->getSubStateListSize(), 2u);
    EXPECT_EQ(copy.getExistingSubStateAt("list", 1).getDouble("w"), 6.0);
    EXPECT_EQ(copy.getList("numbers")[0], 7.0);
    const PRT::TypedBuffer& got = copy.getBuffer("buf");
    // The copied buffer owns separate bytes, not the source's pointer.
    EXPECT_NE(got.data, source.getBuffer("buf").data);
    ASSERT_EQ(got.sizeInBytes, 3u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(got.data)[2], 7);
    EXPECT_EQ(got.type.samplerate, 48000.0);
}

TEST(CopyPatcherState, KeepsTheTargetsValuesAndRefusesSparseLists)
{
    PatcherState source;
    source.setDouble("a", 1.0);
    PatcherState target;
    target.setDouble("a", 9.0);
    // Copying follows the setters too, so the a already in the target keeps 9.0.
    PRT::copyPatcherState(source, target);
    EXPECT_EQ(target.getDouble("a"), 9.0);

    PatcherState sparse;
    sparse.getSubStateAt("l", 2);
    PatcherState into;
    // A list with only element 2 throws out_of_range, as it does in the writer.
    EXPECT_THROW(PRT::copyPatcherState(sparse, into), std::out_of_range);
}

} // namespace
