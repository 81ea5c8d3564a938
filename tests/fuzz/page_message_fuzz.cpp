// Messages the editor page posts to the native side are untrusted text: the check must never crash, hang or
// leak, and what it accepts must meet its own promises.
#include "webview/PageMessageParser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {
int depthOf(const nlohmann::json& json)
{
    int deepest = 0;
    if (json.is_structured())
        for (const auto& item : json)
            deepest = std::max(deepest, depthOf(item));
    return (json.is_structured() ? 1 : 0) + deepest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace protocol = velmora::webview::protocol;
    const auto message = protocol::checkPageMessage({ reinterpret_cast<const char*>(data), size });
    if (!message)
        return 0;

    if (message->eventId.empty() || message->eventId.size() > protocol::maxEventIdBytes
        || depthOf(message->payload) > protocol::maxNestingDepth)
        std::abort();

    // What was accepted survives a round trip through its own text.
    const auto again = protocol::checkPageMessage(
        nlohmann::json { { "eventId", message->eventId }, { "payload", message->payload } }.dump());
    if (!again || again->payload != message->payload)
        std::abort();
    return 0;
}
