/*
 * These tests turn JSON text into a PresetList, either returned by presetListFromText or appended
 * by presetListFromJSONString to a list the caller owns, and read it back through presetCount,
 * presetNameAt and presetAt. namesOf reads the names in index order, so each case compares a
 * single vector. Error cases check the exception type and which entries stay behind in the
 * caller's list.
 */
#include "runtime/PresetJson.h"
#include "runtime/PresetList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PRT::Json;
using PRT::PresetList;

// Reads through the index accessors rather than iterating the entries, so every case also
// exercises presetCount and presetNameAt.
std::vector<std::string> namesOf(const PresetList& list)
{
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < PRT::presetCount(list); ++i)
        names.push_back(PRT::presetNameAt(list, i));
    return names;
}

TEST(PresetList, ReadsEntriesFromTheSupportedShapes)
{
    // Each pair holds the input text and the names expected in order. A root that is neither an
    // array nor an object gives an empty list rather than an error.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        { "[]", {} },
        { "{}", {} },
        { "null", {} },
        { "5", {} },
        { R"([{"name":"a","preset":{"x":1}},{"name":"b","preset":null}])", { "a", "b" } },
        // an object's member values, in member-name order
        { R"({"z":{"name":"last"},"a":{"name":"first"}})", { "first", "last" } },
        // elements that are not objects are skipped
        { R"([1,"s",null,[{"name":"nested"}],{"name":"only","extra":true}])", { "only" } },
        // names need not be unique
        { R"([{"name":"same"},{"name":"same"}])", { "same", "same" } },
    };
    for (const auto& [text, names] : cases) {
        const PresetList list = PRT::presetListFromText(text);
        EXPECT_EQ(namesOf(list), names) << text;
        // Every entry gets a preset object, even "b", whose preset is null.
        for (const auto& entry : list)
            EXPECT_NE(entry->preset, nullptr);
    }
}

TEST(PresetList, MissingPresetGivesAnEmptyState)
{
    const PresetList list = PRT::presetListFromText(R"([{"name":"a"}])");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0]->preset->isEmpty());
}

// A bad element abandons itself and every later one; what came before stays in the caller's list.
TEST(PresetList, BadEntryStopsReading)
{
    struct Case {
        const char* text;
        std::vector<std::string> kept;
    };
    // Each case pairs the text with the names that survive the failure. In the mixed-list case the
    // first element is already bad, so nothing is kept.
    const Case cases[] = {
        { R"([{"name":"a"},{"preset":{}},{"name":"c"}])", { "a" } }, // no name
        { R"([{"name":"a"},{"name":7},{"name":"c"}])", { "a" } }, // name not a string
        { R"([{"name":"a"},{"name":"b","preset":[1]},{"name":"c"}])", { "a" } }, // preset not a state
        { R"([{"name":"a","preset":{"l":[1,"x"]}},{"name":"b"}])", {} }, // mixed number list
        { R"([{"name":"a"},{"name":"b","preset":{"x":{"binary":true,"data":"@"}}}])", { "a" } },
    };
    for (const auto& c : cases) {
        PresetList list;
        // The caller's list fills as elements are read, so after the throw it still holds the
        // entries before the bad one; presetListFromText throws for the same text and returns
        // nothing.
        EXPECT_ANY_THROW(PRT::presetListFromJSONString(c.text, list)) << c.text;
        EXPECT_EQ(namesOf(list), c.kept) << c.text;
        EXPECT_ANY_THROW(PRT::presetListFromText(c.text)) << c.text;
    }
    // A missing name is a Json::type_error, truncated text a Json::parse_error, and 100000 nested
    // brackets a PresetFormatError.
    EXPECT_THROW(PRT::presetListFromText(R"([{"preset":{}}])"), Json::type_error);
    EXPECT_THROW(PRT::presetListFromText("[{"), Json::parse_error);
    EXPECT_THROW(PRT::presetListFromText(std::string(100000, '[')), PRT::PresetFormatError);
}

TEST(PresetList, AppendsToWhatTheCallerHas)
{
    PresetList list = PRT::presetListFromText(R"([{"name":"one"}])");
    PRT::presetListFromJSONString(R"([{"name":"two"}])", list);
    EXPECT_EQ(namesOf(list), (std::vector<std::string> { "one", "two" }));
}

TEST(PresetList, AccessByIndexStaysInsideTheList)
{
    const PresetList list = PRT::presetListFromText(
        R"([{"name":"a","preset":{"v":1}},{"name":"b","preset":{"v":2}},{"name":"c","preset":{"v":3,"id":"x"}}])");
    ASSERT_EQ(PRT::presetCount(list), 3u);
    EXPECT_EQ(PRT::presetNameAt(list, 2), "c");
    // Any index at or past the count, up to the largest 64-bit value, gives an empty name;
    // presetAt gives nullptr.
    EXPECT_EQ(PRT::presetNameAt(list, 3), "");
    EXPECT_EQ(PRT::presetNameAt(list, ~0ull), "");
    EXPECT_EQ(PRT::presetAt(list, 3), nullptr);

    // Each call returns a new object, distinct from every other call's result and from the stored
    // preset, so writing to it leaves the list unchanged.
    auto first = PRT::presetAt(list, 2);
    auto second = PRT::presetAt(list, 2);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first.get(), list[2]->preset.get());
    EXPECT_EQ(first->getDouble("v"), 3.0);
    EXPECT_FALSE(first->containsValue("id")); // copies drop strings

    first->setDouble("new", 1.0);
    EXPECT_FALSE(list[2]->preset->containsValue("new"));
    EXPECT_TRUE(list[2]->preset->containsValue("id"));
}

} // namespace
