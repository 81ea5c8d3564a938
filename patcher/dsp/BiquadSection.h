// One second-order filter section: its settings, its coefficient calculator and its direct-form-I state.
// The product filters it with biquadTick inside TopSignalChain::process, a run of constant coefficients at a time;
// a subpatcher driven on its own (patcher/Subpatchers.cpp) does so over the calculator's per-sample form.
// Audio thread only; no allocation.
// Reference: J. O. Smith, "Introduction to Digital Filters with Audio Applications", the direct-form-I structure.
#pragma once

#include "patcher/dsp/BiquadCalculator.h"
#include "patcher/dsp/DspTypes.h"

namespace PRT::dsp {

struct BiquadState {
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
};

// One direct-form-I step. The order of the additions fixes the rounding; keep it.
inline double biquadTick(const BiquadCoefficients& c, BiquadState& s, double x) noexcept
{
    const double y = ((c.b1 * s.x1 + c.b0 * x) + c.b2 * s.x2) - (c.a2 * s.y2 + c.a1 * s.y1);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

class BiquadSection {
public:
    // Gain and Q come from the owning subpatcher's start-up messages; the cutoff comes per block from the chain.
    using Settings = BiquadSettings;

    explicit BiquadSection(BiquadMode mode = BiquadMode::LowPass) noexcept : settings { .mode = mode } {}

    Settings settings;
    BiquadCalculator calculator;
    BiquadState state;

    // Steps of the owning filter's prepare.
    void setUpdateInterval(SampleIndex blockLength) noexcept { calculator.updateInterval = static_cast<std::int64_t>(blockLength); }
    void clearState() noexcept { state = BiquadState {}; }

    // Signal state and calculator back to new; settings stay.
    void reset() noexcept
    {
        calculator.reset();
        clearState();
    }
};

} // namespace PRT::dsp
