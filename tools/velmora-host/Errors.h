#pragma once
// The two ways a velmora-host command fails, each with its exit status: a usage error (2) and a failed check or
// failed operation (1). Thrown on the main (message) thread and caught in main, which prints one line.

#include <stdexcept>
#include <string>

namespace velmora_host {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CheckFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace velmora_host
