// The runtime's few diagnostics: a three-level logger whose output can be redirected to a callback, a routine
// that prints one line on standard output, and the consistency check that turns a broken invariant into an
// exception. None of it is for the audio thread's hot paths: logging without a callback allocates.
#pragma once

#include <atomic>
#include <cstdint>

namespace PRT {

enum class LogLevel : std::int32_t {
    Info = 0,
    Warning = 1,
    Error = 2,
};

using LoggerCallback = void (*)(LogLevel level, const char* message);

class Logger {
public:
    constexpr Logger() noexcept = default;
    virtual ~Logger() = default;
    virtual void log(LogLevel level, const char* message) = 0;
    virtual void setLoggerCallback(LoggerCallback /*callback*/) {}

protected:
    Logger(const Logger&) = default;
    Logger& operator=(const Logger&) = default;
};

// Prints "[PREFIX]", a TAB, the message and a line feed through printLine, or hands (level, message) to the
// installed callback instead. May be called from any thread; install a callback before logging starts.
class LoggerImpl final : public Logger {
public:
    constexpr LoggerImpl() noexcept = default;
    void log(LogLevel level, const char* message) override;
    // Replaces any earlier callback; none switches back to printing.
    void setLoggerCallback(LoggerCallback callback) override;

private:
    std::atomic<LoggerCallback> callback { nullptr };
};

// The process-wide logger. It is constant-initialised, so it is usable from any static initialiser.
Logger& getLogger() noexcept;

// Prints text and one line feed on standard output ("%s\n"); printing errors are ignored.
void printLine(const char* text) noexcept;

// Throws std::runtime_error with message as its text when condition is false.
void checkOrThrow(bool condition, const char* message);

} // namespace PRT
