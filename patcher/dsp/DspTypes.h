// Scalar types and constants shared by the signal-processing classes of the generated patcher. They match the
// runtime's own aliases (a sample count is an unsigned 64-bit integer), so either spelling can be passed.
#pragma once

#include <cstdint>

namespace PRT::dsp {

using SampleIndex = std::uint64_t;
using MillisecondTime = double;

// 2π as the nearest double; every angular frequency of the chain is built from this one constant.
inline constexpr double kTwoPi = 6.283185307179586;

// The sample rate (Hz) that the chain and the patchers assume until they are prepared.
inline constexpr double kDefaultSampleRate = 44100.0;

// A sample rate is usable only when it is a finite, positive number.
inline bool isUsableSampleRate(double sampleRate) noexcept
{
    return sampleRate > 0.0 && sampleRate <= 1.7976931348623157e308;
}

} // namespace PRT::dsp
