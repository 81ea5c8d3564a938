// Host parameters: texts and numbers through the patcher's conversions, values that hosts or editors must not be
// able to push into the engine, and what the description's "meta" changes.
#include "tests/support/ProcessorFixture.h"

#include "patcher/PatcherFactory.h"
#include "plugin/JuceAudioParameters.h"
#include "runtime/CoreObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::test {
namespace {

using ProcessorParameters = ProcessorTest;

// One row per check: a host parameter, a normalised value, and the text getText must give for it.
struct TextCase {
    const char* name;
    float normalised;
    const char* text;
};

TEST_F(ProcessorParameters, TextsOfValues)
{
    // Wave gives "Half" at both 0 and 0.25, so a named step's text covers a span of normalised
    // values and not only the exact step. InstrumentRange has three named steps, at 0, 0.5 and 1.
    const TextCase cases[] = {
        { "Dry", 0.5f, "0.50" },
        { "Dry", 1.0f, "1.00" },
        { "Dry", 0.0f, "0.00" },
        { "Wave", 0.0f, "Half" },
        { "Wave", 0.25f, "Half" },
        { "Wave", 1.0f, "Full" },
        { "InstrumentRange", 0.0f, "Standard" },
        { "InstrumentRange", 0.5f, "Low" },
        { "InstrumentRange", 1.0f, "High" },
    };
    for (const auto& c : cases) {
        // The trace names the row on failure, since every row fails on the same line.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.normalised));
        EXPECT_EQ(parameterNamed(*processor, c.name).getText(c.normalised, 1024), c.text);
    }
    // With a limit of 2 characters, "High" comes back cut to "Hi", so named steps honour the
    // length limit too.
    EXPECT_EQ(parameterNamed(*processor, "InstrumentRange").getText(1.0f, 2), "Hi");
}

TEST_F(ProcessorParameters, ValuesOfTexts)
{
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValueForText("0.25"), 0.25f);
    // Leading spaces and a trailing unit are ignored when the number is read. A text with no
    // number, like "loud" below, gives 0.
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValueForText("  0.75 dB"), 0.75f);
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValueForText("loud"), 0.0f);
    // The text is read in the parameter's own units, not as a normalised value: for
    // InstrumentRange, 1.00 gives normalised 0.5.
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "InstrumentRange").getValueForText("1.00"), 0.5f);
    // Out of range texts give the end of the range, never a normalised value outside 0..1.
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValueForText("7"), 1.0f);
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValueForText("-3"), 0.0f);
}

TEST_F(ProcessorParameters, SetValueReachesThePatcherAtTheNextBlock)
{
    auto& dry = parameterNamed(*processor, "Dry");
    // The host-side value changes at once, but the engine sees it only after a block runs.
    // Settling the message thread afterwards must not push an older value back into the host
    // parameter.
    dry.setValueNotifyingHost(0.25f);
    EXPECT_FLOAT_EQ(dry.getValue(), 0.25f);
    runBlock();
    settleMessageThread();
    EXPECT_NEAR(processor->getCoreObject().getEngine().EngineCore::getParameterValue(0), 0.25, 1e-6);
    EXPECT_FLOAT_EQ(dry.getValue(), 0.25f);
}

TEST_F(ProcessorParameters, NotANumberIsIgnoredAndOutOfRangeIsClamped)
{
    auto& dry = parameterNamed(*processor, "Dry");
    // NaN is dropped and Dry keeps 0.5, its value before the call. Infinity clamps to 1 and -4 to
    // 0, and only the clamped 0 reaches the engine at the next block.
    dry.setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(dry.getValue(), 0.5f);
    dry.setValue(std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(dry.getValue(), 1.0f);
    dry.setValue(-4.0f);
    EXPECT_FLOAT_EQ(dry.getValue(), 0.0f);
    runBlock();
    EXPECT_EQ(processor->getCoreObject().getEngine().EngineCore::getParameterValue(0), 0.0);
}

// ---- The factory and the description's "meta"

class ParameterFactory : public ::testing::Test {
protected:
    PRT::CoreObject core { nullptr, [] { return PRT::createPatcher(); } };
};

TEST_F(ParameterFactory, MetaSetsAutomationAndVersionHint)
{
    // Entries 1 to 4 are each malformed: "automate" is not a bool, the index is missing, "meta" is
    // not an object, or the index is out of reach. Parameters 1 to 3 must keep the defaults,
    // automatable with version hint 1. For parameter 2 this shows that an entry without an index
    // is not matched by its position in the list.
    const auto description = nlohmann::json::parse(R"({"parameters":[
        {"index":0,"meta":{"automate":false,"versionhint":2}},
        {"index":1,"meta":{"automate":"no"}},
        {"meta":{"automate":false}},
        {"index":3,"meta":"automate"},
        {"index":1e300,"meta":{"automate":false}}]})");
    PRT::JuceAudioParameterFactory factory(description);
    auto dry = factory.createParameter(core, 0);
    ASSERT_NE(dry, nullptr);
    EXPECT_FALSE(dry->isAutomatable());
    EXPECT_EQ(dry->getHashedParameterID().getVersionHint(), 2);
    // The ID is the patcher's parameter name, which the description does not supply.
    EXPECT_EQ(dry->paramID, "Dry");
    for (PRT::ParameterIndex index : { 1, 2, 3 }) {
        auto parameter = factory.createParameter(core, index);
        ASSERT_NE(parameter, nullptr);
        EXPECT_TRUE(parameter->isAutomatable()) << index;
        EXPECT_EQ(parameter->getHashedParameterID().getVersionHint(), 1);
    }
}

TEST_F(ParameterFactory, EnumerationsOnlyForSteppedNamedParameters)
{
    PRT::JuceAudioParameterFactory factory(nlohmann::json::object());
    // With an empty description, only indices 5 and 8 of the nine parameters come out as
    // EnumParameter.
    for (PRT::ParameterIndex index = 0; index < 9; ++index) {
        auto parameter = factory.createParameter(core, index);
        ASSERT_NE(parameter, nullptr);
        const bool isEnum = dynamic_cast<PRT::EnumParameter*>(parameter.get()) != nullptr;
        EXPECT_EQ(isEnum, index == 5 || index == 8) << index;
    }
}

TEST(ParameterId, HashOfTheEmptyIdentifierIsZero)
{
    // The hash the identifier text is made of; an empty identifier gives eight zero digits.
    EXPECT_EQ(PRT::hashString(""), 0u);
    EXPECT_EQ(PRT::hashString("Dry"), 0x21ee3acbu);
}

} // namespace
} // namespace velmora::test
