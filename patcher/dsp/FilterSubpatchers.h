// The filters of the four filter subpatchers: a one-section high-pass (instrument tracking filter and sub
// high-pass), a two-section low-pass (sub low-pass) and the six-section tracking filters, each with its timing
// fields and its prepare rule. Each runs on the audio and a cutoff in Hz that is constant within the block (0 or
// less computes as 1 Hz). The product prepares them in TopSignalChain::prepare and filters their sections inside
// TopSignalChain::process; a subpatcher driven on its own (patcher/Subpatchers.cpp) wires the same sections itself.
// Prepared on the thread that prepares the engine, filtered on the audio thread, never both at once; no
// allocation, lock or exception.
#pragma once

#include "patcher/dsp/BiquadSection.h"
#include "patcher/dsp/DspTypes.h"

#include <cstddef>

namespace PRT::dsp {

// Timing fields and the prepare rule shared by the three arrangements.
class FilterSubpatcher {
public:
    double sampleRate = kDefaultSampleRate;
    double invSampleRate = 1.0 / kDefaultSampleRate;
    SampleIndex maxBlockSize = 0;
    // Frame count of the block being (or last) processed; prepare sets it to the new size on a change.
    SampleIndex blockLength = 0;

    // Refused (false, nothing changes) unless sampleRate is finite and positive.
    bool prepare(double newSampleRate, SampleIndex newMaxBlockSize, bool force = false) noexcept;
    void setBlockLength(SampleIndex frames) noexcept { blockLength = frames; }
    // Every section's signal state and calculator back to new; settings and timing stay.
    void reset() noexcept;

protected:
    FilterSubpatcher() = default;
    ~FilterSubpatcher() = default;
    // The sections in signal order.
    virtual std::size_t sectionCount() const noexcept = 0;
    virtual BiquadSection& section(std::size_t index) noexcept = 0;

private:
    bool prepared = false;
};

// One high-pass section.
class HighPassFilter final : public FilterSubpatcher {
public:
    BiquadSection highPass { BiquadMode::HighPass };

protected:
    std::size_t sectionCount() const noexcept override { return 1; }
    BiquadSection& section(std::size_t) noexcept override { return highPass; }
};

// Fourth-order low-pass of two sections.
class LowPassFilter final : public FilterSubpatcher {
public:
    BiquadSection first { BiquadMode::LowPass };
    BiquadSection second { BiquadMode::LowPass };

protected:
    std::size_t sectionCount() const noexcept override { return 2; }
    BiquadSection& section(std::size_t index) noexcept override { return index == 0 ? first : second; }
};

// Six low-pass sections: audio -> A -> B; B -> C -> D -> output 1 (the level path: C holds at its fixed
// frequency whatever the cutoff); B -> E -> F -> output 2 (the pitch path).
class TrackingFilters final : public FilterSubpatcher {
public:
    static constexpr double kFixedFrequency = 1000.0; // Hz, section C's cutoff

    BiquadSection a { BiquadMode::LowPass };
    BiquadSection b { BiquadMode::LowPass };
    BiquadSection c { BiquadMode::LowPass };
    BiquadSection d { BiquadMode::LowPass };
    BiquadSection e { BiquadMode::LowPass };
    BiquadSection f { BiquadMode::LowPass };

protected:
    std::size_t sectionCount() const noexcept override { return 6; }
    BiquadSection& section(std::size_t index) noexcept override;
};

} // namespace PRT::dsp
