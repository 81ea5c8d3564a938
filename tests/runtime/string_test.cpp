/*
 * These tests pin down PRT::String: a default string owns no buffer, capacity grows by a fixed
 * rule, copies own their text, a moved-from string is left empty, and the key hash matches the
 * message tag of the same text.
 */
#include "runtime/String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PRT::String;

TEST(String, EmptyOwnsNothing)
{
    const String s;
    EXPECT_EQ(s.data(), nullptr);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_STREQ(s.c_str(), "");
}

// Appending texts of these lengths one after the other, from empty: resulting length and capacity.
TEST(String, GrowthRule)
{
    struct Step {
        std::size_t appendLength;
        std::uint64_t length;
        std::uint64_t capacity;
    };
    // The cases fit a rule where capacity is the smallest power of two, at least 16, that holds
    // the length plus the terminating zero. For example, 9 then 7 characters give length 16, which
    // needs 17 bytes, so capacity becomes 32; 100 then 28 reach 128, which needs 129 bytes, so
    // capacity becomes 256.
    const std::vector<std::vector<Step>> sequences = {
        { { 0, 0, 16 } }, // "" still allocates the 16-byte array
        { { 15, 15, 16 } }, // the terminating zero still fits
        { { 16, 16, 32 } }, // it no longer does
        { { 9, 9, 16 }, { 7, 16, 32 } }, // "[WARNING]" then seven more
        { { 9, 9, 16 }, { 6, 15, 16 }, { 0, 15, 16 } }, // no growth while it fits
        { { 100, 100, 128 }, { 28, 128, 256 } },
    };
    for (const auto& seq : sequences) {
        String s;
        std::string expected;
        for (const auto& step : seq) {
            const std::string text(step.appendLength, 'x');
            s.append(text.c_str());
            expected += text;
            EXPECT_EQ(s.length(), step.length);
            EXPECT_EQ(s.capacity(), step.capacity);
            ASSERT_NE(s.data(), nullptr);
            EXPECT_EQ(s.data()[s.length()], '\0');
            EXPECT_EQ(std::string(s.data()), expected);
        }
    }
}

TEST(String, ConstructFromTextAppends)
{
    const String empty("");
    EXPECT_EQ(empty.capacity(), 16u);
    EXPECT_EQ(empty.length(), 0u);
    const String word("[WARNING]");
    EXPECT_EQ(word.view(), "[WARNING]");
}

TEST(String, AppendOfItselfSurvivesGrowth)
{
    String s("0123456789abcde"); // length 15, capacity 16
    // Growing to length 30 needs 31 bytes, so the buffer is replaced while the argument still
    // points into the old one; the expected text proves the old bytes are read before they are
    // freed.
    s.append(s.data());
    EXPECT_EQ(s.view(), "0123456789abcde0123456789abcde");
}

TEST(String, CopiesOwnTheirTextAndMovesEmptyTheSource)
{
    String a("key");
    String b(a);
    EXPECT_NE(a.data(), b.data());
    EXPECT_TRUE(a == b);
    b.append("2");
    EXPECT_FALSE(a == b);
    String c(std::move(b));
    // After the move, b looks like a default string with a null buffer.
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(c.view(), "key2");
    a = c;
    EXPECT_EQ(a.view(), "key2");
}

TEST(String, KeyHashIsTheTagOfTheText)
{
    // The expected value equals tagOf("abc") in the tag tests, and the empty string hashes to 0,
    // as "" does there. StringKeyEqual compares a plain C string with a String by their text.
    EXPECT_EQ(PRT::StringKeyHash {}(String("abc")), 0x3025F862u);
    EXPECT_EQ(PRT::StringKeyHash {}(String()), 0u);
    EXPECT_TRUE(PRT::StringKeyEqual {}("abc", String("abc")));
}

} // namespace
