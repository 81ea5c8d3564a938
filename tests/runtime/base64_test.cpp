/*
 * Checks the base64 encoder and decoder: fixed plain/encoded pairs must match in both directions,
 * prefixes of all byte values must round-trip at the padded length, and each malformed text must
 * make the decoder throw a Base64Error whose kind tells length, symbol and padding faults apart.
 */
#include "runtime/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PRT::Base64Error;

std::vector<std::uint8_t> bytesOf(const std::string& s)
{
    // Each char becomes one byte, so plain strings compare directly with decoder output.
    return { s.begin(), s.end() };
}

TEST(Base64, Rfc4648TestVectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const auto& [plain, encoded] : vectors) {
        const auto bytes = bytesOf(plain);
        EXPECT_EQ(PRT::base64Encode(bytes.data(), bytes.size()), encoded);
        EXPECT_EQ(PRT::base64Decode(encoded), bytes) << encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    // Sizes cover empty input and every remainder modulo 3 twice (1, 2, 3 and 254, 255, 256), so
    // every padding form is produced.
    for (std::size_t n : { 0u, 1u, 2u, 3u, 254u, 255u, 256u }) {
        const std::vector<std::uint8_t> part(all.begin(), all.begin() + n);
        const std::string text = PRT::base64Encode(part.data(), part.size());
        // Four symbols per started group of three bytes: n = 254 gives 256 / 3 = 85 groups, 340
        // symbols.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(PRT::base64Decode(text), part);
    }
}

TEST(Base64, RejectsMalformedInput)
{
    using Kind = Base64Error::Kind;
    const std::pair<std::string, Kind> cases[] = {
        { "Zg", Kind::InputLength }, // padding is required
        { "Zm9vY", Kind::InputLength },
        { "Z===", Kind::InputLength }, // final block of a single symbol
        { "Zm9v\n", Kind::InputLength },
        { "Zm 9", Kind::Symbol }, // white space
        { "Zm9\n", Kind::Symbol }, // line break
        { "Zm-_", Kind::Symbol }, // the URL-safe alphabet is not accepted
        { "Zm\xC3\xA9", Kind::Symbol },
        { "====", Kind::Padding },
        { "Zg==Zg==", Kind::Padding }, // padding before the end
        { "Zg=a", Kind::Padding }, // a symbol after padding
        { "Zh==", Kind::Padding }, // non-zero bits under the padding
        { "Zm9=", Kind::Padding },
    };
    for (const auto& [text, kind] : cases) {
        try {
            PRT::base64Decode(text);
            // Reached only when decoding returns instead of throwing.
            ADD_FAILURE() << "accepted " << text;
        } catch (const Base64Error& e) {
            EXPECT_EQ(e.kind(), kind) << text << ": " << e.what();
        }
    }
}

} // namespace
