// Paces a thread like a sound card's interrupt: one block of `frames` every frames / sampleRate seconds, each
// started at its deadline (a thread that falls behind catches up at once, as a host does after an overrun). For
// tests where other threads meet the audio thread as they would in a host; never for timing assertions.
// One thread uses a clock.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::test {

class DeviceClock {
public:
    DeviceClock(double sampleRate, int frames)
        : period(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(frames / sampleRate)))
    {
    }

    void waitForNextBlock()
    {
        next += period;
        std::this_thread::sleep_until(next);
    }

private:
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

} // namespace velmora::test
