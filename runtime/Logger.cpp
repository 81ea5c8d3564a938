/*
 * Implements the process logger: `log` hands level and message to an installed callback, else
 * prints one prefixed line; `printLine` writes to standard output and `checkOrThrow` turns a false
 * condition into `std::runtime_error`.
 */
#include "runtime/Logger.h"

#include "runtime/String.h"

#include <cstdio>
#include <stdexcept>

namespace PRT {

namespace {

const char* prefixOf(LogLevel level) noexcept
{
    switch (level) {
    case LogLevel::Info:
        return "[INFO]";
    case LogLevel::Warning:
        return "[WARNING]";
    case LogLevel::Error:
        return "[ERROR]";
    }
    // Reached only for a value outside the three enumerators, such as an integer cast to
    // `LogLevel`.
    return "[?]";
}

constinit LoggerImpl processLogger;

} // namespace

void LoggerImpl::log(LogLevel level, const char* message)
{
    // Acquire pairs with the release store in `setLoggerCallback`, so a callback installed on
    // another thread is seen here.
    if (LoggerCallback cb = callback.load(std::memory_order_acquire)) {
        cb(level, message);
        return;
    }
    // One string and one print, so lines from different threads do not interleave within a line.
    String line(prefixOf(level));
    line.append("\t");
    line.append(message);
    line.append("\n");
    printLine(line.c_str());
}

void LoggerImpl::setLoggerCallback(LoggerCallback cb)
{
    callback.store(cb, std::memory_order_release);
}

Logger& getLogger() noexcept
{
    return processLogger;
}

void printLine(const char* text) noexcept
{
    std::printf("%s\n", text != nullptr ? text : "");
}

void checkOrThrow(bool condition, const char* message)
{
    if (!condition)
        throw std::runtime_error(message != nullptr ? message : "");
}

} // namespace PRT
