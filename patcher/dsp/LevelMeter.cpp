#include "patcher/dsp/LevelMeter.h"

#include <cmath>

namespace PRT::dsp {

namespace {
constexpr double kSilentDecibels = -999.0;
constexpr double kFloorLevel = 1e-10;
constexpr double kCurveFloorDecibels = -40.0;
constexpr double kCurveSlope = 0.75;
} // namespace

double LevelMeter::curve(double level) noexcept
{
    const double decibels = level <= 0.0 ? kSilentDecibels : 20.0 * std::log10(level > kFloorLevel ? level : kFloorLevel);
    double u = kCurveFloorDecibels - decibels;
    u = u * kCurveSlope;
    u = u > 0.0 ? 0.0 : u;
    u = 0.0 + u;
    const double p = std::pow(10.0, u * 0.05);
    return (p - 1.0) * -1.0;
}

void LevelMeter::post(double level, double step, MillisecondTime postTime, MeterPostSink* sink) noexcept
{
    // The curve only matters where a value is posted, so it is evaluated only there.
    const double value = curve(level);
    if (sink != nullptr)
        sink->postMeterValue(postTime, value);
    meterNextPost = meterNextPost + step;
}

} // namespace PRT::dsp
