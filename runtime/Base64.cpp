/*
 * Converts between bytes and padded base64. The encoder turns each three bytes into four symbols
 * and pads a final group of one or two bytes with "=". The decoder looks each symbol up in a
 * 256-entry table built at compile time and rejects non-canonical input.
 */
#include "runtime/Base64.h"

#include <array>

namespace PRT {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::int8_t kInvalid = -1;

// Every byte outside the alphabet maps to kInvalid, "=" included. The decoder checks for "="
// before it looks a symbol up.
constexpr std::array<std::int8_t, 256> makeDecodeTable()
{
    std::array<std::int8_t, 256> table {};
    for (auto& v : table)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

} // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    // Exact output size: 4 bytes give (6 / 3) * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Packs three bytes into 24 bits; each 6-bit slice, from the top down, selects one symbol.
        const std::uint32_t v = (std::uint32_t { data[i] } << 16) | (std::uint32_t { data[i + 1] } << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest != 0) {
        // One leftover byte 0xFF gives v = 0xFF0000, which selects symbols 63 and 48, so the
        // output is "/w==".
        std::uint32_t v = std::uint32_t { data[i] } << 16;
        if (rest == 2)
            v |= std::uint32_t { data[i + 1] } << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : kPad;
        out += kPad;
    }
    return out;
}

std::vector<std::uint8_t> base64Decode(std::string_view text)
{
    using Kind = Base64Error::Kind;
    // Checked first, so every block below has exactly four characters. The empty text skips the
    // loop and returns nothing.
    if (text.size() % 4 != 0)
        throw Base64Error(Kind::InputLength, "base64: length is not a multiple of four");

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t block = 0; block < text.size(); block += 4) {
        const bool last = block + 4 == text.size();
        std::uint32_t v = 0;
        int symbols = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[block + k];
            if (c == kPad) {
                // Padding may appear only in the final block, and never in its first position.
                if (!last || k == 0)
                    throw Base64Error(Kind::Padding, "base64: padding inside the text");
                // Everything after the first "=" must be "=" too.
                for (std::size_t rest = k; rest < 4; ++rest)
                    if (text[block + rest] != kPad)
                        throw Base64Error(Kind::Padding, "base64: symbol after padding");
                break;
            }
            const std::int8_t d = kDecode[static_cast<unsigned char>(c)];
            if (d == kInvalid)
                throw Base64Error(Kind::Symbol, "base64: character outside the alphabet");
            v |= static_cast<std::uint32_t>(d) << (18 - 6 * k);
            ++symbols;
        }
        // A single symbol carries 6 bits, which is less than one byte.
        if (symbols == 1)
            throw Base64Error(Kind::InputLength, "base64: final block of a single symbol");
        const int bytes = symbols - 1; // 4 symbols: 3 bytes, 3: 2, 2: 1
        // A canonical encoder leaves the bits under the padding zero.
        const std::uint32_t unused = bytes == 3 ? 0 : (bytes == 2 ? 0xFFu : 0xFFFFu);
        if ((v & unused) != 0)
            throw Base64Error(Kind::Padding, "base64: non-zero bits under the padding");
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (bytes >= 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (bytes >= 3)
            out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

} // namespace PRT
