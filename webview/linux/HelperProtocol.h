#pragma once
// The messages the plug-in and its web-view helper process (velmora-webview) exchange over their socket, and their
// framing: a 4-byte little-endian body length, then the body (one type byte, then the fields of that type).
// Plain C++ without JUCE or GTK, so both sides share it. Not thread-safe: each side keeps one FrameReader per
// socket on the thread that reads it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::webview::wire
{

// Anything longer is refused before a byte of it is stored: a broken or hostile peer cannot make the other side
// allocate without bound. Large enough for any page resource or script we serve.
inline constexpr std::uint32_t maxFrameBodyBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t frameHeaderBytes = 4;

// The fd number on which the helper finds its end of the socket.
inline constexpr int helperSocketFd = 3;

enum class MessageType : std::uint8_t
{
    // Helper to plug-in.
    ready = 1,             // number: the X11 window id of the helper's GtkPlug
    navigationRequest,     // id, text: url; answered by navigationDecision
    resourceRequest,       // id, text: path below the resource root; answered by resourceResponse
    loadFinished,          // text: url
    loadFailed,            // id, text: error description; answered by errorPageDecision
    scriptMessage,         // text: what the page posted

    // Plug-in to helper.
    setDocumentStartScript = 64, // text: the script
    goToUrl,                     // text: url
    evaluateJavascript,          // text: script
    stop,
    refresh,
    navigationDecision,          // id, flag: allow
    resourceResponse,            // id, flag: found, text: MIME type, data: bytes
    errorPageDecision,           // id, flag: show WebKit's error page
};

// One message; which fields are meaningful depends on type (see above), the others stay empty.
struct Message
{
    Message() = default;
    explicit Message (MessageType messageType) : type (messageType) {}

    MessageType type {};
    std::uint32_t id = 0;
    std::uint64_t number = 0;
    bool flag = false;
    std::string text;
    std::string data;

    bool operator== (const Message&) const = default;
};

// The whole frame (header and body), or nothing when the body would exceed maxFrameBodyBytes.
std::optional<std::string> encodeFrame (const Message& message);

// Decodes one frame body; nothing when the type is unknown or the fields do not match it exactly.
std::optional<Message> decodeBody (const char* body, std::size_t size);

// Collects bytes as they arrive from the socket and hands out whole messages.
class FrameReader
{
public:
    // Named Error, not Status: X11's headers define Status as a macro.
    enum class Error { none, frameTooLarge, malformed };

    void append (const char* bytes, std::size_t count);

    // The next complete message, or nothing when more bytes are needed or the stream is broken (see error()).
    std::optional<Message> next();

    Error error() const noexcept { return error_; }

private:
    std::string buffer_;
    std::size_t readPos_ = 0;
    Error error_ = Error::none;
};

} // namespace velmora::webview::wire
