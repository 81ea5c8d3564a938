/*
 * Checks one message text from the page before any other code reads it. It rejects oversized text
 * first, then parses strictly without exceptions, then walks the whole tree with isAcceptable.
 * Finally it takes out a non-empty, bounded eventId string and the payload. Any failure gives
 * nullopt rather than a partial result.
 */
#include "webview/PageMessageParser.h"

#include <cmath>

namespace velmora::webview::protocol
{
namespace
{
using Json = nlohmann::json;

// The root is depth 0 and each array element or object member is one deeper, so with
// maxNestingDepth 16 a value at depth 17 fails the whole message.
bool isAcceptable (const Json& json, int depth)
{
    if (depth > maxNestingDepth)
        return false;

    switch (json.type())
    {
        // Only floats can be non-finite; integer and unsigned values fall through to the default
        // case.
        case Json::value_t::number_float:
            return std::isfinite (json.get<double>());
        case Json::value_t::array:
            for (const auto& item : json)
                if (! isAcceptable (item, depth + 1))
                    return false;
            return true;
        case Json::value_t::object:
            // Any empty key anywhere in the tree rejects the message, not just at the root.
            for (const auto& [key, item] : json.items())
                if (key.empty() || ! isAcceptable (item, depth + 1))
                    return false;
            return true;
        case Json::value_t::binary:
        case Json::value_t::discarded:
            return false;
        // Null, boolean, string and integer values need no further check.
        default:
            return true;
    }
}
} // namespace

std::optional<CheckedMessage> checkPageMessage (std::string_view text)
{
    // The size is checked before parsing, so oversized text is never parsed; exactly 65536 bytes
    // still passes.
    if (text.size() > maxMessageBytes)
        return std::nullopt;

    // Strict: no comments, no trailing text, valid UTF-8; failures give a discarded value, never an exception.
    auto json = Json::parse (text.begin(), text.end(), nullptr, false);
    if (json.is_discarded() || ! json.is_object() || ! isAcceptable (json, 0))
        return std::nullopt;

    const auto id = json.find ("eventId");
    const auto payload = json.find ("payload");
    // The payload may be any JSON, even null, but the key must be present.
    if (id == json.end() || ! id->is_string() || payload == json.end())
        return std::nullopt;

    auto eventId = id->get<std::string>();
    // The size is counted in UTF-8 bytes, so a 100-character id of 3-byte characters (300 bytes)
    // fails.
    if (eventId.empty() || eventId.size() > maxEventIdBytes)
        return std::nullopt;

    return CheckedMessage { std::move (eventId), std::move (*payload) };
}

} // namespace velmora::webview::protocol
