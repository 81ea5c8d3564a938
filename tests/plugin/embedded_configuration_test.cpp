// The patcher description and preset list that the module embeds (patcher/*.json), checked against the product's
// configuration, and the binary-data table that instance creation hands to the processor.

#include "plugin/PrtBinaryData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The root comes from VELMORA_SOURCE_DIR, or else the current directory. Binary mode keeps line
// endings as stored, which the layout test checks. An unreadable file yields an empty string,
// which the parse in the fixture rejects with an exception.
std::string readSourceFile(const std::string& relative)
{
    const char* root = std::getenv("VELMORA_SOURCE_DIR");
    std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ordered_json keeps insertion order, so keys come back in file order; every key-order expectation
// depends on this.
std::vector<std::string> keysOf(const ordered_json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

class EmbeddedConfiguration : public ::testing::Test {
protected:
    // Texts are declared before the parsed objects that read them, so they are filled first.
    const std::string descriptionText = readSourceFile("patcher/description.json");
    const std::string presetsText = readSourceFile("patcher/presets.json");
    const ordered_json description = ordered_json::parse(descriptionText);
    const ordered_json presets = ordered_json::parse(presetsText);
};

TEST_F(EmbeddedConfiguration, DescriptionHasTheTopLevelKeysInOrder)
{
    // The exact list and order of top-level keys; an added, missing or moved key fails.
    EXPECT_THAT(keysOf(description),
                ::testing::ElementsAre("parameters", "numParameters", "numSignalInParameters", "numSignalOutParameters",
                                       "numInputChannels", "numOutputChannels", "numMidiInputPorts",
                                       "numMidiOutputPorts", "transportUsed", "externalDataRefs", "patcherSerial",
                                       "inports", "outports", "inlets", "outlets", "presetid", "meta"));
    // Matches the nine rows the parameter test checks.
    EXPECT_EQ(description["numParameters"], 9);
    EXPECT_EQ(description["numSignalInParameters"], 0);
    EXPECT_EQ(description["numSignalOutParameters"], 0);
    EXPECT_EQ(description["numInputChannels"], 2);
    EXPECT_EQ(description["numOutputChannels"], 2);
    EXPECT_EQ(description["numMidiInputPorts"], 1);
    EXPECT_EQ(description["numMidiOutputPorts"], 0);
    EXPECT_EQ(description["transportUsed"], true);
    EXPECT_EQ(description["externalDataRefs"], json::array());
    EXPECT_EQ(description["patcherSerial"], 0);
    EXPECT_EQ(description["inports"], json::array());
    EXPECT_EQ(description["outports"], json::array());
    EXPECT_EQ(description["presetid"], "prt");
    // The whole meta object is compared, so every field in it must match.
    EXPECT_EQ(description["meta"], ordered_json::parse(R"({"architecture": "x64", "filename": "Velmora Demo.vpatch",
        "prtobjname": "prtmatic", "editorversion": "9.2.0", "prtversion": "1.4.5", "name": "Velmora"})"));
}

TEST_F(EmbeddedConfiguration, NineParametersWithTheProductsRangesDefaultsAndEnumerations)
{
    // Only the fields that differ between parameters. Each also gets the same fixed minimum,
    // exponent, type and flags checked below.
    struct Row {
        const char* name;
        double maximum;
        int steps;
        double initialValue;
        std::vector<std::string> enumValues;
    };
    // Nine parameters, two of them enumerations. Wave has two values over 0..1 with steps 2, and
    // InstrumentRange has three values over 0..2 with steps 3.
    const std::vector<Row> rows = {
        { "Dry", 1, 0, 0.5, {} },
        { "SubMix", 1, 0, 0.5, {} },
        { "Range", 1, 0, 0.32, {} },
        { "Sub-1", 1, 0, 0.5, {} },
        { "Sub-2", 1, 0, 0, {} },
        { "Wave", 1, 2, 0, { "Half", "Full" } },
        { "LowPassFilter", 1, 0, 0, {} },
        { "HighPassFilter", 1, 0, 0.1, {} },
        { "InstrumentRange", 2, 3, 0, { "Standard", "Low", "High" } },
    };
    const auto& parameters = description["parameters"];
    ASSERT_EQ(parameters.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const auto& p = parameters[i];
        // Every parameter must carry exactly these keys in this order; a meta key is checked
        // separately to be absent.
        EXPECT_THAT(keysOf(p), ::testing::ElementsAre("type", "index", "name", "paramId", "minimum", "maximum", "exponent", "steps", "initialValue", "isEnum", "enumValues", "displayName", "unit", "order", "displayorder", "debug", "visible", "signalIndex", "ioType"));
        EXPECT_EQ(p["type"], "ParameterTypeNumber");
        // index is the zero-based position in the array.
        EXPECT_EQ(p["index"], i);
        EXPECT_EQ(p["name"], rows[i].name);
        EXPECT_EQ(p["paramId"], rows[i].name);
        EXPECT_EQ(p["minimum"], 0);
        EXPECT_EQ(p["maximum"], rows[i].maximum);
        EXPECT_EQ(p["exponent"], 1);
        EXPECT_EQ(p["steps"], rows[i].steps);
        EXPECT_EQ(p["initialValue"], rows[i].initialValue);
        EXPECT_EQ(p["isEnum"], !rows[i].enumValues.empty());
        EXPECT_EQ(p["enumValues"].get<std::vector<std::string>>(), rows[i].enumValues);
        EXPECT_EQ(p["displayName"], "");
        EXPECT_EQ(p["unit"], "");
        EXPECT_EQ(p["order"], 0);
        // displayorder is a string and one-based: the first parameter has "1".
        EXPECT_EQ(p["displayorder"], std::to_string(i + 1));
        EXPECT_EQ(p["debug"], false);
        EXPECT_EQ(p["visible"], true);
        // signalIndex must be present with a null value, which differs from being absent.
        EXPECT_TRUE(p["signalIndex"].is_null());
        EXPECT_EQ(p["ioType"], "IOTypeUndefined");
        EXPECT_FALSE(p.contains("meta"));
    }
}

TEST_F(EmbeddedConfiguration, TwoSignalInletsAndAMidiInletTwoSignalOutlets)
{
    // Signal inlets and outlets are numbered from 1; the MIDI inlet carries only its type.
    EXPECT_EQ(description["inlets"], ordered_json::parse(R"([
        {"type": "signal", "index": 1, "tag": "in1", "meta": ""},
        {"type": "signal", "index": 2, "tag": "in2", "meta": ""},
        {"type": "midi"}])"));
    EXPECT_EQ(description["outlets"], ordered_json::parse(R"([
        {"type": "signal", "index": 1, "tag": "out1", "meta": ""},
        {"type": "signal", "index": 2, "tag": "out2", "meta": ""}])"));
}

TEST_F(EmbeddedConfiguration, OnePresetVelmoraDifferingFromTheInitialValuesOnlyInDry)
{
    ASSERT_TRUE(presets.is_array());
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_THAT(keysOf(presets[0]), ::testing::ElementsAre("name", "preset"));
    EXPECT_EQ(presets[0]["name"], "Velmora");
    const auto& preset = presets[0]["preset"];
    // The preset keys are in byte order, which puts __sps after the capitalised names.
    EXPECT_THAT(keysOf(preset), ::testing::ElementsAre("Dry", "HighPassFilter", "InstrumentRange", "LowPassFilter", "Range", "Sub-1", "Sub-2", "SubMix", "Wave", "__sps"));
    EXPECT_EQ(preset["__sps"], ordered_json::parse(R"({"HPF": {}, "LPF": {}, "instrument_tracking_filter": {}, "tracking_filters": {}})"));
    for (const auto& parameter : description["parameters"]) {
        const auto name = parameter["name"].get<std::string>();
        SCOPED_TRACE(name);
        ASSERT_TRUE(preset.contains(name));
        EXPECT_THAT(keysOf(preset[name]), ::testing::ElementsAre("value"));
        // Dry is stored as 1.0 against an initial value of 0.5; every other parameter equals its
        // initialValue.
        const auto expected = name == "Dry" ? 1.0 : parameter["initialValue"].get<double>();
        EXPECT_EQ(preset[name]["value"].get<double>(), expected);
    }
}

TEST_F(EmbeddedConfiguration, TextsAreTwoBlankIndentedJsonWithLineFeeds)
{
    for (const auto* text : { &descriptionText, &presetsText }) {
        EXPECT_EQ(text->find('\r'), std::string::npos);
        EXPECT_EQ(text->find('\t'), std::string::npos);
        const auto reparsed = ordered_json::parse(*text);
        // Each file must be exactly nlohmann's two-space dump plus one trailing line feed, so
        // spacing, number formatting and key order all have to match.
        EXPECT_EQ(reparsed.dump(2) + "\n", *text) << "not in the two-blank layout";
    }
}

TEST(BinaryDataTable, AnEmptyTableFindsNothingNotEvenTheEmptyName)
{
    const PRT::BinaryDataImpl::Map entries;
    const PRT::BinaryDataImpl table(entries);
    // The entry is zero-initialised; failed lookups must leave it that way.
    PRT::BinaryDataEntry entry {};
    for (const char* name : { "", "index.html", "Velmora", "patcher.json" }) {
        EXPECT_FALSE(table.getEntry(name, entry)) << name;
        EXPECT_EQ(entry.data, nullptr);
        EXPECT_EQ(entry.size, 0u);
    }
    // A null name is refused rather than looked up.
    EXPECT_FALSE(table.getEntry(nullptr, entry));
}

TEST(BinaryDataTable, LooksUpExactlyAndCaseSensitivelyWithoutOwningTheEntries)
{
    static const char bytes[] = { 1, 2, 3 };
    PRT::BinaryDataImpl::Map entries { { "drums.wav", { bytes, sizeof(bytes) } } };
    const PRT::BinaryDataImpl table(entries);
    PRT::BinaryDataEntry entry {};
    EXPECT_TRUE(table.getEntry("drums.wav", entry));
    // The entry points at the caller's bytes themselves, not at a copy.
    EXPECT_EQ(entry.data, bytes);
    EXPECT_EQ(entry.size, sizeof(bytes));
    // Lookup is exact: a different case or a prefix of a stored name does not match.
    EXPECT_FALSE(table.getEntry("Drums.wav", entry));
    EXPECT_FALSE(table.getEntry("drums.wa", entry));
    // The table sees a later insert into the map, so the map must outlive the table.
    entries["late.wav"] = { bytes, 1 }; // the table refers to its creator's map
    EXPECT_TRUE(table.getEntry("late.wav", entry));
    EXPECT_EQ(entry.size, 1u);
}

} // namespace
