#pragma once
// The small message-side objects of the generated patcher: number boxes, list lookups, loadmess objects and MIDI
// controller mappings. They hold plain state and are driven on the thread on which the engine delivers events.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "runtime/List.h"
#include "runtime/Types.h"

namespace PRT::patcher {

using NumberList = list;

// The tempo and time signature in effect until the host says otherwise.
inline constexpr double defaultTempo = 120.0;
inline constexpr double defaultSignatureNumerator = 4.0;
inline constexpr double defaultSignatureDenominator = 4.0;

// Gives an empty list room for n values up front, so that later writes on the audio thread do not allocate.
template <typename T>
void reserveEmpty(listbase<T, 0>& l, std::uint64_t n)
{
    const std::uint64_t keep = l.length;
    l.length = n;
    l.reserveKeeping(keep);
    l.length = keep;
}

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3), the rounding every parameter conversion uses.
inline double roundHalfAway(double x) { return std::round(x); }

inline double clampValue(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// A number box: stores what it is given, truncated toward zero unless its format is the pass-through one.
struct NumberBox {
    static constexpr int passThroughFormat = 6;

    double value = 0.0;
    int format = passThroughFormat;

    // Stores x as the box's value and returns what the box sends on.
    double receive(double x)
    {
        value = (format == passThroughFormat) ? x : std::trunc(x);
        return value;
    }

    // "format" message: clamped to 0..6 and truncated. A NaN carries no format and is ignored.
    void setFormat(double number)
    {
        if (std::isnan(number))
            return;
        format = static_cast<int>(std::trunc(clampValue(number, 0.0, 6.0)));
    }
};

// A list lookup: maps each element of an input list, rounded to an index, to an entry of a constant table.
// The patcher only ever sends it one-element lists, so it takes the element itself and keeps it as its last
// input in storage reserved at initialisation (no allocation on the audio thread).
struct ListLookup {
    NumberList lastInput;
    NumberList table;

    // Returns true and the table entry when the rounded element indexes the table; false otherwise.
    bool lookup(double element, double& out)
    {
        lastInput.length = 1;
        lastInput.reserveKeeping(0);
        lastInput[0] = element;
        const double i = roundHalfAway(element);
        if (!(i >= 0.0) || i >= static_cast<double>(table.length))
            return false;
        out = table[static_cast<std::size_t>(i)];
        return true;
    }
};

// A loadmess object: a constant one-element message sent at start-up (by its clock event) and again on a
// "startupbang" addressed to it.
struct Loadmess {
    const char* name = "";
    MessageTag tag = 0;
    ClockId clockId = 0;
    NumberList message;

    double firstElement() { return message[0]; }
};

// One MIDI control-change mapping onto a parameter.
struct ControlMapping {
    static constexpr double anyValue = -1.0;
    static constexpr double defaultScale = 0.007874015748; // 1/127 to twelve digits: 127 maps just below 1

    double controller = 0.0;
    double channel = anyValue;
    double lastValue = 0.0;
    double scale = defaultScale;
    double normalizedValue = 0.0;
};

} // namespace PRT::patcher
