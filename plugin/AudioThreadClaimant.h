// What our copy of JUCE's VST3 wrapper (cmake/JuceVst3WrapperFixes.cmake) tells a processor at the start of every
// process call, before it hands over the block's parameter changes: the calling thread is the audio thread from
// then on. The changes then already travel the audio thread's reserved path, so even a new audio thread's first
// process call allocates nothing for them.
// Threads: the audio thread; implementations neither allocate, lock nor wait.
#pragma once

namespace PRT {

class AudioThreadClaimant {
public:
    virtual void audioCallbackStarting() noexcept = 0;

protected:
    ~AudioThreadClaimant() = default;
};

} // namespace PRT
