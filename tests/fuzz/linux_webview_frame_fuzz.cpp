// The frames the plug-in reads from its web view helper (which carries text from web pages): whatever the
// bytes, the reader refuses or decodes them without reading out of bounds, and what it decodes encodes back to
// a frame that decodes to the same message.

#include "webview/linux/HelperProtocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace wire = velmora::webview::wire;
    if (size == 0)
        return 0;

    // The first byte picks how the stream is split into reads, as a socket might deliver it.
    const std::size_t chunk = 1 + data[0] % 64;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t count = size - 1;

    wire::FrameReader reader;
    for (std::size_t pos = 0; pos < count; pos += chunk) {
        reader.append(bytes + pos, std::min(chunk, count - pos));
        while (auto message = reader.next()) {
            const auto frame = wire::encodeFrame(*message);
            if (!frame)
                std::abort();
            const auto again = wire::decodeBody(frame->data() + wire::frameHeaderBytes, frame->size() - wire::frameHeaderBytes);
            if (!again || !(*again == *message))
                std::abort();
        }
    }
    (void)wire::decodeBody(bytes, count);
    return 0;
}
