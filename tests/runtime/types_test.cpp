/*
 * These tests check that tagOf and hashString with seed 0 give the same tag for a table of names,
 * including bytes above 0x7F, and for every possible first byte. The static_asserts prove that
 * tagOf can be evaluated at compile time.
 */
#include "runtime/Types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using PRT::hashString;
using PRT::MessageTag;
using PRT::tagOf;

// Tags are usable where only constants are: the generated patcher names its tags as compile-time constants.
static_assert(tagOf("startupbang") == 0xF18A7415u);
static_assert(tagOf(nullptr) == 0u);

struct TagCase {
    std::string name;
    MessageTag tag;
};

TEST(HashString, KnownTags)
{
    const TagCase cases[] = {
        { "", 0u },
        { "a", 97u },
        { "abc", 0x3025F862u },
        { "Dry", 0x21EE3ACBu },
        { "setup", 401812605u },
        { "startupbang", 0xF18A7415u },
        { "loadmess_obj-25", 0x85C7F49Au },
        { "\xFF", 0xFFFFFFFFu }, // the byte counts as -1
        { "\xC3\xA9", 0xFFC2F0A6u },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hashString(c.name.c_str(), 0), c.tag);
        EXPECT_EQ(tagOf(c.name.c_str()), c.tag);
    }
    // This tag has its high bit set, so read as a signed 32-bit value it is negative.
    EXPECT_EQ(static_cast<std::int32_t>(tagOf("loadmess_obj-25")), -2050493286);
}

TEST(HashString, SeedFormEqualsWholeNameForEveryFirstByte)
{
    // The first byte starts at 1 because a zero byte would end the C string. Bytes above 0x7F are
    // covered, and so are the high bytes in the rest strings.
    for (int first = 1; first < 256; ++first) {
        for (const char* rest : { "", "x", "\x80\xFF", "bc-25" }) {
            std::string name(1, static_cast<char>(first));
            name += rest;
            ASSERT_EQ(tagOf(name.c_str()), hashString(name.c_str(), 0)) << "first byte " << first;
        }
    }
}

} // namespace
