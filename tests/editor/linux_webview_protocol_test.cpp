// The framing between the plug-in and its web view helper: every message survives the trip however the bytes
// are split, and a stream that is oversized or not ours is refused before anything is stored.

#include "HelperProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wire = velmora::webview::wire;
using wire::FrameReader;
using wire::Message;
using wire::MessageType;

namespace {
// Fields a message type does not use stay at their defaults, which is what the equality check
// after decoding expects.
Message make(MessageType type, std::uint32_t id = 0, std::uint64_t number = 0, bool flag = false,
             std::string text = {}, std::string data = {})
{
    Message message { type };
    message.id = id;
    message.number = number;
    message.flag = flag;
    message.text = std::move(text);
    message.data = std::move(data);
    return message;
}

// Covers each message type with edge values: the largest 32-bit id, a number using all 64 bits,
// empty and 100000-byte text, UTF-8, flags true and false, and an empty response.
std::vector<Message> everyKind()
{
    std::string binary;
    // All 256 byte values, zero and those above 0x7f included, so the data field must be carried
    // as raw bytes rather than as a C string.
    for (int i = 0; i < 256; ++i)
        binary.push_back(static_cast<char>(i));
    return {
        make(MessageType::ready, 0, 0x0123456789abcdefull),
        make(MessageType::navigationRequest, 7, 0, false, "https://example.invalid/a?b=c#d"),
        make(MessageType::resourceRequest, 0xffffffffu, 0, false, "/"),
        make(MessageType::loadFinished, 0, 0, false, "juce://juce.backend/"),
        make(MessageType::loadFailed, 3, 0, false, "Could not connect: Connection refused"),
        make(MessageType::scriptMessage, 0, 0, false, "{\"eventId\":\"x\",\"payload\":\"\xc3\xa9\"}"),
        make(MessageType::scriptMessage, 0, 0, false, ""),
        make(MessageType::setDocumentStartScript, 0, 0, false, std::string(100000, 'x')),
        make(MessageType::goToUrl, 0, 0, false, "juce://juce.backend/"),
        make(MessageType::evaluateJavascript, 0, 0, false, "window.x = 1;"),
        make(MessageType::stop),
        make(MessageType::refresh),
        make(MessageType::navigationDecision, 9, 0, true),
        make(MessageType::navigationDecision, 10, 0, false),
        make(MessageType::resourceResponse, 11, 0, true, "text/html", binary),
        make(MessageType::resourceResponse, 12, 0, false),
        make(MessageType::errorPageDecision, 13, 0, true),
    };
}

// The 4-byte length prefix, least significant byte first; for example header(258), which is 0x102,
// gives the bytes 02 01 00 00.
std::string header(std::uint32_t bodySize)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((bodySize >> (8 * i)) & 0xffu));
    return bytes;
}
} // namespace

TEST(LinuxWebViewProtocol, EveryMessageRoundTripsWhetherFedWholeOrByteByByte)
{
    const auto messages = everyKind();
    std::string stream;
    for (const auto& message : messages) {
        const auto frame = wire::encodeFrame(message);
        ASSERT_TRUE(frame.has_value());
        stream += *frame;
    }

    // Chunk sizes: the whole stream at once, single bytes, 7 bytes so the cuts fall at varying
    // points within headers, and 4096 bytes, which splits the 100000-byte text over many appends.
    for (const std::size_t chunk : { stream.size(), std::size_t { 1 }, std::size_t { 7 }, std::size_t { 4096 } }) {
        FrameReader reader;
        std::vector<Message> decoded;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            // The last chunk takes only what is left, so no read runs past the stream.
            reader.append(stream.data() + pos, std::min(chunk, stream.size() - pos));
            // Drained after every append, since one chunk can finish several frames or none.
            while (auto message = reader.next())
                decoded.push_back(std::move(*message));
        }
        EXPECT_EQ(reader.error(), FrameReader::Error::none);
        EXPECT_EQ(decoded, messages) << "chunk size " << chunk;
    }
}

TEST(LinuxWebViewProtocol, IncompleteFrameWaitsForTheRest)
{
    const auto frame = *wire::encodeFrame(make(MessageType::goToUrl, 0, 0, false, "juce://juce.backend/"));
    FrameReader reader;
    // Everything except the final byte: the reader holds it, returns nothing and reports no error.
    reader.append(frame.data(), frame.size() - 1);
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(reader.error(), FrameReader::Error::none);
    reader.append(frame.data() + frame.size() - 1, 1);
    EXPECT_TRUE(reader.next().has_value());
}

TEST(LinuxWebViewProtocol, OversizedFrameIsRefusedFromItsHeaderAlone)
{
    FrameReader reader;
    // Only the header arrives: the size alone must condemn the stream, without waiting for (or storing) a body.
    const auto bytes = header(wire::maxFrameBodyBytes + 1) + std::string(1, static_cast<char>(MessageType::scriptMessage));
    reader.append(bytes.data(), bytes.size());
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(reader.error(), FrameReader::Error::frameTooLarge);

    // A broken stream stays broken, even if valid frames follow.
    const auto valid = *wire::encodeFrame(make(MessageType::stop));
    reader.append(valid.data(), valid.size());
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(reader.error(), FrameReader::Error::frameTooLarge);

    // The largest header value is refused too.
    FrameReader huge;
    // Four header bytes and nothing after them: the size alone must be enough to refuse the frame.
    const auto all = header(0xffffffffu);
    huge.append(all.data(), all.size());
    EXPECT_FALSE(huge.next().has_value());
    EXPECT_EQ(huge.error(), FrameReader::Error::frameTooLarge);
}

TEST(LinuxWebViewProtocol, EncoderRefusesWhatTheReaderWouldRefuse)
{
    // The data alone fills the whole body limit, and the type byte, id, flag and text push the
    // body past it, so the encoder returns nothing.
    EXPECT_FALSE(wire::encodeFrame(make(MessageType::resourceResponse, 1, 0, true, "application/octet-stream",
                                        std::string(wire::maxFrameBodyBytes, 'x')))
                     .has_value());
    // 200 is not a known type, so there is nothing it may encode.
    EXPECT_FALSE(wire::encodeFrame(make(static_cast<MessageType>(200))).has_value());
}

TEST(LinuxWebViewProtocol, MalformedBodiesAreRefused)
{
    // These frames supply bodies for the cases below; substr(4) drops the length header.
    const auto stopFrame = *wire::encodeFrame(make(MessageType::stop));
    const auto decision = *wire::encodeFrame(make(MessageType::navigationDecision, 5, 0, true));
    const auto text = *wire::encodeFrame(make(MessageType::goToUrl, 0, 0, false, "abc"));

    struct Case {
        const char* name;
        std::string body;
    };
    // substr(4, size - 5) drops the header and the body's last byte: for the decision that is its
    // flag, for goToUrl the last text byte. The last case is a type byte followed by a claimed
    // text length of 0xfffffff0 and no text at all.
    const std::vector<Case> cases {
        { "empty body", "" },
        { "unknown type", std::string(1, '\x00') },
        { "type from the unused range", std::string(1, '\x30') },
        { "trailing byte", stopFrame.substr(4) + "x" },
        { "flag neither 0 nor 1", decision.substr(4, decision.size() - 5) + std::string(1, '\x02') },
        { "missing flag", decision.substr(4, decision.size() - 5) },
        { "text shorter than its length", text.substr(4, text.size() - 5) },
        { "text length beyond the body", std::string(1, static_cast<char>(MessageType::goToUrl)) + header(0xfffffff0u) },
    };
    for (const auto& c : cases) {
        // Each body must fail both when decoded directly and when it arrives through a
        // FrameReader.
        EXPECT_FALSE(wire::decodeBody(c.body.data(), c.body.size()).has_value()) << c.name;

        FrameReader reader;
        // The header states the true body size, including 0 for the empty body, so the reader must
        // blame the body (malformed) and not the size.
        const auto bytes = header(static_cast<std::uint32_t>(c.body.size())) + c.body;
        reader.append(bytes.data(), bytes.size());
        EXPECT_FALSE(reader.next().has_value()) << c.name;
        EXPECT_EQ(reader.error(), FrameReader::Error::malformed) << c.name;
    }
}
