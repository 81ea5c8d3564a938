// The level envelope of the tracking path: the rectified level, amplified 25-fold, follows a 100-sample ramp
// (a one-pole smoother on audio) and is clipped; the sub oscillators are scaled by twice the clipped value.
// The product runs tick, sample by sample, inside TopSignalChain::process. Audio thread only; no allocation.
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cmath>

namespace PRT::dsp {

class Envelope {
public:
    static constexpr double kRampSteps = 100.0;
    static constexpr double kRampStepsAfterFirst = 99.0;

    double rampValue = 0.0;
    double rampRemaining = 0.0;
    double rampStep = 0.0;
    double rampLastInput = 0.0;

    // One sample: returns the clipped envelope c; the gain that scales the sub is c + c.
    double tick(double level, double gainA, double gainB, double clip) noexcept
    {
        const double x = (std::fabs(level) * gainA) * gainB;
        const bool changed = !(x - rampLastInput == 0.0);
        rampLastInput = x;
        if (changed && (x > rampValue || x < rampValue)) {
            rampStep = (x - rampValue) / kRampSteps;
            rampRemaining = kRampStepsAfterFirst;
            rampValue = rampValue + rampStep;
        } else if (rampRemaining > 0.0) {
            rampValue = rampValue + rampStep;
            rampRemaining = rampRemaining - 1.0;
        } else {
            rampValue = x;
        }
        return rampValue < clip ? rampValue : clip;
    }

    // What a prepare with a change of rate or size resets.
    void resetLastInput() noexcept { rampLastInput = 0.0; }
    void reset() noexcept { *this = Envelope{}; }
};

} // namespace PRT::dsp
