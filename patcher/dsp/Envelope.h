// The level envelope of the tracking path: the rectified level times two gains follows a straight line to each new
// value over 100 samples and is clipped; the sub oscillators are scaled by twice the clipped value. On audio, whose
// level changes at every sample, the line restarts every sample and acts as the one-pole smoother
// y += (x - y) / 100.
// The product runs tick, sample by sample, inside TopSignalChain::process. Audio thread only; no allocation.
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cmath>

namespace PRT::dsp {

class Envelope {
public:
    // Start-up messages set all three, before the first block.
    struct Settings {
        double gainA = 0.0; // linear factor on the rectified level, >= 0
        double gainB = 0.0; // a second linear factor, >= 0; the two multiply
        double clip = 0.0; // ceiling of the envelope, 0..1; the sub's gain peaks at twice this
    };

    static constexpr double kRampSteps = 100.0;
    static constexpr double kRampStepsAfterFirst = 99.0;

    double rampValue = 0.0;
    double rampRemaining = 0.0;
    double rampStep = 0.0;
    double rampLastInput = 0.0;

    // One sample: returns the clipped envelope c; the gain that scales the sub is c + c.
    double tick(double level, const Settings& settings) noexcept
    {
        const double x = (std::fabs(level) * settings.gainA) * settings.gainB;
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
        return rampValue < settings.clip ? rampValue : settings.clip;
    }

    // What a prepare with a change of rate or size resets.
    void resetLastInput() noexcept { rampLastInput = 0.0; }
    void reset() noexcept { *this = Envelope {}; }
};

} // namespace PRT::dsp
