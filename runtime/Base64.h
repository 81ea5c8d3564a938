// Standard base64 of RFC 4648 ("=" padding), used for binary data inside preset JSON. Written by hand because no
// packaged codec is available here; decoding is strict because its input comes from stored host state.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace PRT {

class Base64Error : public std::runtime_error {
public:
    enum class Kind {
        Symbol, // a character outside the alphabet (white space and line breaks included)
        Padding, // "=" where it does not belong, or non-zero bits under the padding
        InputLength, // a length that is not a multiple of four, or a final block of a single symbol
    };

    Base64Error(Kind kind, const char* what)
        : std::runtime_error(what), _kind(kind)
    {
    }

    Kind kind() const noexcept { return _kind; }

private:
    Kind _kind;
};

// Exactly 4 * ceil(size / 3) characters.
std::string base64Encode(const std::uint8_t* data, std::size_t size);

// Throws Base64Error on anything but canonical padded base64; the empty text decodes to nothing.
std::vector<std::uint8_t> base64Decode(std::string_view text);

} // namespace PRT
