/*
 * Splits velmora-host's arguments into positional words, checked --set pairs and other --option
 * values, and reads numeric options within a range. Bad input throws UsageError.
 */
#include "Arguments.h"

#include "Errors.h"

#include <cmath>

namespace velmora_host {

namespace {

// Only digits, signs, dots and exponent letters pass, so words such as "nan" are refused before
// conversion; the finiteness check still catches overflow, e.g. "1e999".
bool parseNumber(const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789+-.eE"))
        return false;
    value = trimmed.getDoubleValue();
    return std::isfinite(value);
}

} // namespace

Arguments Arguments::parse(const juce::StringArray& argv, const juce::StringArray& allowed)
{
    Arguments result;
    for (int i = 0; i < argv.size(); ++i) {
        const auto& arg = argv[i];
        // A word without the leading "--" is positional, including a lone "-".
        if (!arg.startsWith("--")) {
            result.positional.add(arg);
            continue;
        }
        const auto name = arg.substring(2);
        if (!allowed.contains(name))
            throw UsageError("unknown option " + arg.toStdString());
        if (i + 1 >= argv.size())
            throw UsageError("option " + arg.toStdString() + " needs a value");
        // The next word is taken as the value whatever it looks like, so "--rate --block" gives
        // the rate the value "--block".
        const auto value = argv[++i];
        if (name == "set") {
            const auto equals = value.indexOfChar('=');
            double normalised = 0.0;
            // equals <= 0 refuses both a missing '=' (-1) and an empty name ("=0.5" gives 0).
            if (equals <= 0 || !parseNumber(value.substring(equals + 1), normalised))
                throw UsageError("--set wants NAME=NORMALISED, got " + value.toStdString());
            if (normalised < 0.0 || normalised > 1.0)
                throw UsageError("--set " + value.toStdString() + ": a normalised value lies in 0..1");
            result.parameterSets.emplace_back(value.substring(0, equals), normalised);
        } else {
            // A repeated option keeps only its last value.
            result.options[name] = value;
        }
    }
    return result;
}

double Arguments::number(const juce::String& option, double fallback, double minimum, double maximum) const
{
    const auto found = options.find(option);
    // The fallback is returned without the range check that a given value gets.
    if (found == options.end())
        return fallback;
    double value = 0.0;
    if (!parseNumber(found->second, value) || value < minimum || value > maximum)
        throw UsageError("--" + option.toStdString() + " wants a number in " + juce::String(minimum).toStdString()
                         + ".." + juce::String(maximum).toStdString() + ", got " + found->second.toStdString());
    return value;
}

const char* usageText()
{
    return "usage: velmora-host info BUNDLE\n"
           "       velmora-host render BUNDLE IN.wav OUT.wav [--rate R] [--block B] [--set NAME=NORMALISED]...\n"
           "       velmora-host state BUNDLE [--blocks N] [--set NAME=NORMALISED]...\n"
           "       velmora-host editor BUNDLE [--seconds N] [--screenshot FILE] [--set NAME=NORMALISED]... [--set-at S]\n"
           "                           [--reopen-at S] [--audio HZ] [--commands -]\n";
}

} // namespace velmora_host
