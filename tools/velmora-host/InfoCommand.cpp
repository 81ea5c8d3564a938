// `info BUNDLE`: what a host sees of the plug-in: identity, buses, parameters, programs.

#include "Commands.h"
#include "Errors.h"
#include "HostedPlugin.h"

#include <cstdio>
#include <iostream>

namespace velmora_host {

namespace {

// The instance is prepared at this rate and block size only to be inspected, and latency and tail
// are reported as the plug-in gives them at these settings.
constexpr double infoSampleRate = 48000.0;
constexpr int infoBlockSize = 512;

// Wraps the text in double quotes as it is, without escaping.
juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

// Six significant digits, so 0.5 prints as 0.5 and 0.123456789 prints as 0.123457.
juce::String normalisedText(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

// Prints one line per bus of the chosen direction with its name, channel count, layout and enabled
// state, or a single none line when there are no buses.
void printBuses(juce::AudioPluginInstance& plugin, bool isInput)
{
    const auto count = plugin.getBusCount(isInput);
    for (int i = 0; i < count; ++i) {
        const auto* bus = plugin.getBus(isInput, i);
        const auto layout = bus->getCurrentLayout();
        std::cout << (isInput ? "input" : "output") << " bus " << i << ": " << quoted(bus->getName()) << ", "
                  << layout.size() << " channels (" << layout.getDescription() << "), "
                  << (bus->isEnabled() ? "enabled" : "disabled") << "\n";
    }
    if (count == 0)
        std::cout << (isInput ? "input" : "output") << " buses: none\n";
}

} // namespace

// Takes exactly one BUNDLE and prints one field per line: identity, buses, MIDI, latency and tail,
// then each visible parameter, then the programs. It returns 0 when it finishes, and failures
// leave by exception.
int runInfo(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError("info takes exactly one BUNDLE");
    HostedPlugin hosted(args.positional[0], infoSampleRate, infoBlockSize);
    auto& plugin = hosted.instance();
    const auto& desc = hosted.description();

    std::cout << "name: " << desc.name << "\n"
              << "vendor: " << desc.manufacturerName << "\n"
              << "version: " << desc.version << "\n"
              << "category: " << desc.category << "\n"
              << "format: " << desc.pluginFormatName << "\n"
              << "uid: " << juce::String::toHexString(desc.uniqueId).paddedLeft('0', 8) << "\n";
    printBuses(plugin, true);
    printBuses(plugin, false);
    std::cout << "midi input: " << (plugin.acceptsMidi() ? "yes" : "no") << "\n"
              << "midi output: " << (plugin.producesMidi() ? "yes" : "no") << "\n"
              << "latency: " << plugin.getLatencySamples() << " samples\n"
              << "tail: " << plugin.getTailLengthSeconds() << " s\n";

    const auto parameters = hosted.visibleParameters();
    std::cout << "parameters: " << parameters.size() << " (plus " << hosted.hiddenMidiControllerParameterCount()
              << " hidden MIDI controller parameters)\n";
    for (auto* parameter : parameters) {
        // Only parameters of the hosted kind carry an ID, and any other parameter prints ?
        // instead.
        const auto* hostedParameter = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter);
        const auto steps = parameter->getNumSteps();
        const auto defaultValue = parameter->getDefaultValue();
        std::cout << "parameter " << parameter->getParameterIndex() << ": " << quoted(parameter->getName(1024))
                  << " id " << (hostedParameter != nullptr ? hostedParameter->getParameterID() : juce::String("?"))
                  << " range " << quoted(parameter->getText(0.0f, 1024)) << ".."
                  << quoted(parameter->getText(1.0f, 1024)) << " steps "
                  << (steps == juce::AudioProcessor::getDefaultNumParameterSteps() ? juce::String("continuous")
                                                                                   : juce::String(steps))
                  << " default " << normalisedText(defaultValue) << " " << quoted(parameter->getText(defaultValue, 1024));
        if (parameter->getLabel().isNotEmpty())
            std::cout << " unit " << quoted(parameter->getLabel());
        std::cout << (parameter->isAutomatable() ? " automatable" : "")
                  << (parameter == plugin.getBypassParameter() ? " bypass" : "") << "\n";
    }

    const auto programs = plugin.getNumPrograms();
    std::cout << "programs: " << programs << "\n";
    for (int i = 0; i < programs; ++i)
        std::cout << "program " << i << ": " << quoted(plugin.getProgramName(i)) << "\n";
    std::cout << "current program: " << plugin.getCurrentProgram() << "\n";
    return 0;
}

} // namespace velmora_host
