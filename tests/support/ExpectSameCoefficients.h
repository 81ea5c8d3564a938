// Compares two filter designs coefficient by coefficient, bit for bit, so that a failure names the coefficient
// that differs. For the filter tests; any thread.
#pragma once

#include "patcher/dsp/BiquadCalculator.h"

#include <gtest/gtest.h>

namespace velmora::test {

inline void expectSame(const PRT::dsp::BiquadCoefficients& a, const PRT::dsp::BiquadCoefficients& b)
{
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

} // namespace velmora::test
