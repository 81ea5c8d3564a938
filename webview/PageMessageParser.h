#pragma once
// Checks one message the page posted (untrusted text) before anything of ours looks inside it. Accepts only a
// JSON object {"eventId": non-empty string, "payload": any JSON} below a size cap, with bounded nesting, finite
// numbers and non-empty object keys. No JUCE here, so the check can be fuzzed on its own. Any thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::webview::protocol
{

// A control message is a few hundred bytes; anything near this is not from our page.
inline constexpr std::size_t maxMessageBytes = 64 * 1024;
// Deep enough for any payload our controls send, shallow enough that walking it cannot exhaust the stack.
inline constexpr int maxNestingDepth = 16;
inline constexpr std::size_t maxEventIdBytes = 256;

struct CheckedMessage
{
    std::string eventId;
    nlohmann::json payload;
};

std::optional<CheckedMessage> checkPageMessage (std::string_view text);

} // namespace velmora::webview::protocol
