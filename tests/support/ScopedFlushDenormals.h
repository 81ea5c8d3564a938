// Flushes subnormal results and inputs to zero on the calling thread while alive, as the plug-in's audio callback
// does (juce::ScopedNoDenormals), so that renders and benchmarks run the signal chain as a host runs it. Without it
// the filter tails of a rest decay through subnormal numbers: other output bits, and much slower on x86.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VELMORA_HAVE_MXCSR 1
#endif

namespace velmora::test {

class ScopedFlushDenormals {
public:
#if VELMORA_HAVE_MXCSR
    // MXCSR bits: FTZ (flush-to-zero, bit 15) and DAZ (denormals-are-zero, bit 6).
    static constexpr unsigned kFlushBits = 0x8040u;
    ScopedFlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | kFlushBits); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved); }

private:
    unsigned saved;
#else
    ScopedFlushDenormals() = default;
#endif

public:
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

} // namespace velmora::test
