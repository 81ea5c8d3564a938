/*
 * Tests the runtime logger. With no callback set, a message prints to stdout as a level prefix, a
 * tab, the message and an empty line. A callback, once set, replaces printing until it is set back
 * to null. printLine adds one line feed, and checkOrThrow throws runtime_error carrying its
 * message when the condition is false.
 */
#include "runtime/Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using PRT::LogLevel;

struct Logged {
    int level;
    std::string message;
};
// Global store for the callback, which is a plain function pointer and so cannot capture.
std::vector<Logged> logged;

void recordLog(LogLevel level, const char* message)
{
    // The level is stored as an int, so the test checks its numeric value.
    logged.push_back({ static_cast<int>(level), message });
}

// fflush sends any buffered output to the capture before it is read.
std::string logAndCapture(LogLevel level, const char* message)
{
    testing::internal::CaptureStdout();
    PRT::getLogger().log(level, message);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Logger, PrintsPrefixTabMessageAndAnEmptyLine)
{
    const std::pair<LogLevel, std::string> cases[] = {
        { LogLevel::Info, "[INFO]\tm\n\n" },
        { LogLevel::Warning, "[WARNING]\tm\n\n" },
        { LogLevel::Error, "[ERROR]\tm\n\n" },
    };
    for (const auto& [level, expected] : cases)
        EXPECT_EQ(logAndCapture(level, "m"), expected);
    // An empty message still gets the prefix, the tab and both line feeds.
    EXPECT_EQ(logAndCapture(LogLevel::Error, ""), "[ERROR]\t\n\n");
}

TEST(Logger, CallbackReplacesPrintingUntilRemoved)
{
    logged.clear();
    PRT::getLogger().setLoggerCallback(recordLog);
    EXPECT_EQ(logAndCapture(LogLevel::Warning, "m"), "");
    ASSERT_EQ(logged.size(), 1u);
    // Warning arrives as 1.
    EXPECT_EQ(logged[0].level, 1);
    EXPECT_EQ(logged[0].message, "m");

    PRT::getLogger().setLoggerCallback(nullptr);
    EXPECT_EQ(logAndCapture(LogLevel::Warning, "m"), "[WARNING]\tm\n\n");
    // After the callback is removed, nothing more is recorded.
    EXPECT_EQ(logged.size(), 1u);
}

TEST(Logger, PrintLineAddsOneLineFeed)
{
    testing::internal::CaptureStdout();
    PRT::printLine("list index out of range");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "list index out of range\n");
}

TEST(Logger, CheckOrThrow)
{
    EXPECT_NO_THROW(PRT::checkOrThrow(true, "m"));
    try {
        // The exception's what() must equal the message passed in.
        PRT::checkOrThrow(false, "_dataRef must be non null");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "_dataRef must be non null");
    }
}

} // namespace
