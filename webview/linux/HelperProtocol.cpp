/*
 * Frames plug-in/helper messages and unframes them again. fieldsOf maps each message type to the
 * set of fields it carries. encodeFrame writes the body length, the type byte and those fields,
 * always in the order id, number, flag, text, data, all little-endian. decodeBody reads the fields
 * back through Cursor, which refuses to read past the body, and it rejects any body that does not
 * match the type exactly. FrameReader collects raw socket bytes and hands out one message each
 * time a whole frame is present. Once it sees an oversized or malformed frame it stays broken for
 * good.
 */
#include "HelperProtocol.h"

#include <cstring>

namespace velmora::webview::wire
{
namespace
{
// These are bit flags; the order in which fields are written does not depend on their values.
enum Field : unsigned { hasId = 1, hasNumber = 2, hasFlag = 4, hasText = 8, hasData = 16 };

std::optional<unsigned> fieldsOf (MessageType type)
{
    switch (type)
    {
        case MessageType::ready:                  return hasNumber;
        case MessageType::navigationRequest:      return hasId | hasText;
        case MessageType::resourceRequest:        return hasId | hasText;
        case MessageType::loadFinished:           return hasText;
        case MessageType::loadFailed:             return hasId | hasText;
        case MessageType::scriptMessage:          return hasText;
        case MessageType::setDocumentStartScript: return hasText;
        case MessageType::goToUrl:                return hasText;
        case MessageType::evaluateJavascript:     return hasText;
        case MessageType::stop:                   return 0u;
        case MessageType::refresh:                return 0u;
        case MessageType::navigationDecision:     return hasId | hasFlag;
        case MessageType::resourceResponse:       return hasId | hasFlag | hasText | hasData;
        case MessageType::errorPageDecision:      return hasId | hasFlag;
    }
    // Reached for a type byte outside the enum, so both encodeFrame and decodeBody refuse that
    // message.
    return std::nullopt;
}

// Writes the lowest byte first. For example, putUint (out, 0x0102, 2) appends 0x02 and then 0x01.
void putUint (std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xffu));
}

std::uint64_t getUint (const char* in, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t> (static_cast<unsigned char> (in[i])) << (8 * i);
    return value;
}

struct Cursor
{
    const char* pos;
    std::size_t left;

    bool take (std::size_t count, const char*& start)
    {
        // Comparing against what is left, rather than advancing the pointer first, keeps a huge
        // declared length from moving pos beyond the buffer.
        if (count > left)
            return false;
        start = pos;
        pos += count;
        left -= count;
        return true;
    }

    bool uint (int bytes, std::uint64_t& value)
    {
        const char* start = nullptr;
        if (! take (static_cast<std::size_t> (bytes), start))
            return false;
        value = getUint (start, bytes);
        return true;
    }

    bool string (std::string& value)
    {
        std::uint64_t length = 0;
        const char* start = nullptr;
        // The length is a 4-byte count, and take rejects any count larger than the remaining body.
        if (! uint (4, length) || ! take (static_cast<std::size_t> (length), start))
            return false;
        value.assign (start, static_cast<std::size_t> (length));
        return true;
    }
};
} // namespace

std::optional<std::string> encodeFrame (const Message& message)
{
    const auto fields = fieldsOf (message.type);
    if (! fields)
        return std::nullopt;

    // The 1 is the type byte. For example, a resourceResponse with text "text/html" (9 bytes) and
    // 100 data bytes needs 1 + 4 + 1 + (4 + 9) + (4 + 100) = 123.
    std::uint64_t bodySize = 1;
    if (*fields & hasId)     bodySize += 4;
    if (*fields & hasNumber) bodySize += 8;
    if (*fields & hasFlag)   bodySize += 1;
    if (*fields & hasText)   bodySize += 4 + static_cast<std::uint64_t> (message.text.size());
    if (*fields & hasData)   bodySize += 4 + static_cast<std::uint64_t> (message.data.size());
    // The limit covers the body only; the 4-byte header comes on top of it.
    if (bodySize > maxFrameBodyBytes)
        return std::nullopt;

    std::string frame;
    frame.reserve (frameHeaderBytes + static_cast<std::size_t> (bodySize));
    putUint (frame, bodySize, 4);
    frame.push_back (static_cast<char> (message.type));
    if (*fields & hasId)     putUint (frame, message.id, 4);
    if (*fields & hasNumber) putUint (frame, message.number, 8);
    if (*fields & hasFlag)   frame.push_back (message.flag ? 1 : 0);
    if (*fields & hasText)   { putUint (frame, message.text.size(), 4); frame += message.text; }
    if (*fields & hasData)   { putUint (frame, message.data.size(), 4); frame += message.data; }
    return frame;
}

std::optional<Message> decodeBody (const char* body, std::size_t size)
{
    if (size < 1)
        return std::nullopt;

    Message message;
    // Any byte value can be cast here, so fieldsOf is what rejects unknown types such as 0 or 63.
    message.type = static_cast<MessageType> (static_cast<unsigned char> (body[0]));
    const auto fields = fieldsOf (message.type);
    if (! fields)
        return std::nullopt;

    Cursor in { body + 1, size - 1 };
    std::uint64_t value = 0;
    if (*fields & hasId)
    {
        if (! in.uint (4, value)) return std::nullopt;
        message.id = static_cast<std::uint32_t> (value);
    }
    if (*fields & hasNumber)
    {
        if (! in.uint (8, value)) return std::nullopt;
        message.number = value;
    }
    if (*fields & hasFlag)
    {
        // The flag byte must be exactly 0 or 1; any other byte makes the body malformed.
        if (! in.uint (1, value) || value > 1) return std::nullopt;
        message.flag = value == 1;
    }
    if ((*fields & hasText) && ! in.string (message.text))
        return std::nullopt;
    if ((*fields & hasData) && ! in.string (message.data))
        return std::nullopt;
    // Trailing bytes are refused, so each valid body decodes to exactly one message.
    if (in.left != 0)
        return std::nullopt;
    return message;
}

void FrameReader::append (const char* bytes, std::size_t count)
{
    // After an error, incoming bytes are discarded rather than buffered.
    if (error_ != Error::none)
        return;

    // Drop what was consumed before growing, so the buffer never holds more than one frame plus one read.
    if (readPos_ > 0)
    {
        buffer_.erase (0, readPos_);
        readPos_ = 0;
    }
    buffer_.append (bytes, count);
}

std::optional<Message> FrameReader::next()
{
    if (error_ != Error::none)
        return std::nullopt;

    const auto available = buffer_.size() - readPos_;
    if (available < frameHeaderBytes)
        return std::nullopt;

    // The length is checked as soon as the header is present, so an oversized frame is refused
    // before any of its body is kept.
    const auto bodySize = getUint (buffer_.data() + readPos_, 4);
    if (bodySize > maxFrameBodyBytes)
    {
        error_ = Error::frameTooLarge;
        buffer_.clear();
        readPos_ = 0;
        return std::nullopt;
    }
    // The body is not all here yet, so the buffer is left unchanged until the next append.
    if (available - frameHeaderBytes < bodySize)
        return std::nullopt;

    auto message = decodeBody (buffer_.data() + readPos_ + frameHeaderBytes, static_cast<std::size_t> (bodySize));
    // The reader moves past the frame even when decoding failed, though the failure branch then
    // clears the buffer anyway.
    readPos_ += frameHeaderBytes + static_cast<std::size_t> (bodySize);
    if (! message)
    {
        error_ = Error::malformed;
        buffer_.clear();
        readPos_ = 0;
    }
    return message;
}

} // namespace velmora::webview::wire
