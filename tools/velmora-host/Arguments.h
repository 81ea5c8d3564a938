#pragma once
// Parses velmora-host's command line: a command, positional arguments and --option VALUE pairs (--set repeats).
// Throws UsageError for anything it does not know.

#include <juce_core/juce_core.h>

#include <map>
#include <utility>
#include <vector>

namespace velmora_host {

struct Arguments {
    juce::String command;
    juce::StringArray positional;
    std::map<juce::String, juce::String> options; // the last value of each single option
    std::vector<std::pair<juce::String, double>> parameterSets; // --set NAME=NORMALISED, in order

    // `allowed` lists the options (without "--") the command takes; "set" is one of them when --set is allowed.
    static Arguments parse(const juce::StringArray& argv, const juce::StringArray& allowed);

    double number(const juce::String& option, double fallback, double minimum, double maximum) const;
    bool has(const juce::String& option) const { return options.count(option) != 0; }
};

// Usage text for the whole tool, one command per line.
const char* usageText();

} // namespace velmora_host
