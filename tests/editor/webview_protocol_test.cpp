/*
 * Tests the page-message parser and the emit-script builder directly. A well-formed message yields
 * its event id and a var payload, and non-object, missing, empty or mistyped fields, non-finite
 * numbers, empty keys and trailing data are refused. The limits on id length, nesting depth and
 * total size are probed against the protocol's own constants. The emit script must stay ASCII and
 * its arguments must decode back to the original strings.
 */
#include "webview/EventProtocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace protocol = velmora::webview::protocol;

TEST(EventProtocol, ParsesAWellFormedMessage)
{
    const auto message = protocol::parsePageMessage(
        R"({"eventId":"__juce__sliderDry","payload":{"eventType":"valueChanged","value":0.5,"list":[1,"a",null,true]}})");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->eventId, "__juce__sliderDry");
    EXPECT_EQ(message->payload.getProperty("eventType", {}).toString(), "valueChanged");
    EXPECT_DOUBLE_EQ(static_cast<double>(message->payload.getProperty("value", {})), 0.5);
    EXPECT_EQ(message->payload.getProperty("list", {}).size(), 4);
}

TEST(EventProtocol, RejectsWhatIsNotOurMessage)
{
    const char* bad[] = {
        "",
        "null",
        "1",
        R"("text")",
        "{}",
        R"({"eventId":"a"})",
        R"({"eventId":"","payload":1})",
        R"({"eventId":["a"],"payload":1})",
        R"({"eventId":"a","payload":1e400})",
        R"({"eventId":"a","payload":{"":1}})",
        R"({"eventId":"a","payload":1}{})",
    };
    for (const auto* text : bad)
        EXPECT_FALSE(protocol::parsePageMessage(text).has_value()) << text;

    // One byte over the id limit.
    const auto longId = std::string(protocol::maxEventIdBytes + 1, 'e');
    EXPECT_FALSE(protocol::parsePageMessage(R"({"eventId":")" + longId + R"(","payload":1})").has_value());

    // Nests the payload depth levels of arrays deep. The case one below the limit passes and the
    // case one above fails, so the exact boundary is not pinned.
    auto nested = [](int depth) { return R"({"eventId":"a","payload":)" + std::string(depth, '[') + std::string(depth, ']') + "}"; };
    EXPECT_TRUE(protocol::parsePageMessage(nested(protocol::maxNestingDepth - 1)).has_value());
    EXPECT_FALSE(protocol::parsePageMessage(nested(protocol::maxNestingDepth + 1)).has_value());

    // The message is valid JSON, but the trailing spaces alone reach the size limit, so the whole
    // message exceeds it.
    const auto padding = std::string(protocol::maxMessageBytes, ' ');
    EXPECT_FALSE(protocol::parsePageMessage(R"({"eventId":"a","payload":1})" + padding).has_value());
}

TEST(EventProtocol, EmitScriptQuotesEverythingAsJsonStrings)
{
    auto object = juce::DynamicObject::Ptr(new juce::DynamicObject());
    // Holds a quote, a call, a comment, a U+2028 line separator and a closing script tag, all of
    // which must survive as plain string content.
    object->setProperty("text", juce::String::fromUTF8("\");alert(1);//\xe2\x80\xa8</script>"));
    object->setProperty("nan", std::numeric_limits<double>::quiet_NaN());
    const auto script = protocol::emitByBackendScript("id\"x", juce::var(object.get()));

    ASSERT_TRUE(script.startsWith("window.__JUCE__.backend.emitByBackend("));
    ASSERT_TRUE(script.endsWith(");"));
    // Every character must be below 0x80, so any non-ASCII text has to be escaped.
    for (auto p = script.getCharPointer(); !p.isEmpty(); ++p)
        ASSERT_LT(static_cast<unsigned>(*p), 0x80u);

    // Strips the call wrapper and wraps the two arguments in brackets, so they parse as one JSON
    // array.
    const auto inner = script.fromFirstOccurrenceOf("(", false, false).upToLastOccurrenceOf(")", false, false);
    const auto arguments = nlohmann::json::parse(("[" + inner + "]").toStdString());
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "id\"x");
    // The payload arrives as a JSON string that itself holds JSON, so it is decoded a second time.
    const auto payload = nlohmann::json::parse(arguments[1].get<std::string>());
    EXPECT_EQ(payload["text"], "\");alert(1);//\xe2\x80\xa8</script>");
    EXPECT_TRUE(payload["nan"].is_null());
}
