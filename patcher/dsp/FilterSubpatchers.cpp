#include "patcher/dsp/FilterSubpatchers.h"

namespace PRT::dsp {

bool FilterSubpatcher::prepare(double newSampleRate, SampleIndex newMaxBlockSize, bool force) noexcept
{
    if (!isUsableSampleRate(newSampleRate))
        return false;
    const bool rateDiffers = newSampleRate != sampleRate;
    const bool sizeDiffers = newMaxBlockSize != maxBlockSize;
    const bool changed = rateDiffers || sizeDiffers || force;
    if (rateDiffers || sizeDiffers) {
        sampleRate = newSampleRate;
        invSampleRate = 1.0 / newSampleRate;
        maxBlockSize = newMaxBlockSize;
        blockLength = newMaxBlockSize;
    }
    if (changed || !prepared) {
        for (std::size_t i = 0; i < sectionCount(); ++i) {
            BiquadSection& s = section(i);
            s.setUpdateInterval(blockLength);
            s.clearState();
            // Coefficients computed for another rate would put every cutoff in the wrong place.
            if (rateDiffers)
                s.calculator.rateChanged = true;
        }
    }
    prepared = true;
    return true;
}

void FilterSubpatcher::resetSections() noexcept
{
    for (std::size_t i = 0; i < sectionCount(); ++i)
        section(i).reset();
}

void HighPassFilter::process(const double* audio, double cutoff, double* out, SampleIndex n) noexcept
{
    blockLength = n;
    highPass.process(audio, out, n, cutoff, sampleRate);
}

void LowPassFilter::process(const double* audio, double cutoff, double* out, SampleIndex n) noexcept
{
    blockLength = n;
    first.process(audio, out, n, cutoff, sampleRate);
    second.process(out, out, n, cutoff, sampleRate);
}

void TrackingFilters::process(const double* audio, double cutoff, double* out1, double* out2, SampleIndex n) noexcept
{
    blockLength = n;
    // B's output waits in out1 while the pitch branch reads it into out2; the two branches have separate state,
    // so running E and F before C and D gives the same result.
    a.process(audio, out1, n, cutoff, sampleRate);
    b.process(out1, out1, n, cutoff, sampleRate);
    e.process(out1, out2, n, cutoff, sampleRate);
    f.process(out2, out2, n, cutoff, sampleRate);
    c.process(out1, out1, n, c.frequency, sampleRate);
    d.process(out1, out1, n, cutoff, sampleRate);
}

BiquadSection& TrackingFilters::section(std::size_t index) noexcept
{
    BiquadSection* const sections[] = {&a, &b, &c, &d, &e, &f};
    return *sections[index];
}

} // namespace PRT::dsp
