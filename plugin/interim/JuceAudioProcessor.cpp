/*
 * Builds host parameters from the description's "parameters" array and a program list: program 0
 * holds the parameters' defaults, and presets follow it. A program chosen by the host travels from
 * setCurrentProgram through chosenProgram to processBlock, then through dueProgram and an async
 * update to handleAsyncUpdate on the message thread, which applies it. The state chunk is a JSON
 * object mapping each parameter name to {"value": real value}; setStateInformation parses it and
 * applies it through applyValues. Audio on the input channels passes through unchanged, extra
 * output channels are cleared and MIDI is dropped.
 */
#include "plugin/interim/JuceAudioProcessor.h"

#include <exception>
#include <iostream>

namespace PRT {

namespace {

// Name of program 0. The host only sees it once presets exist, because getProgramName returns
// empty while there is a single program.
constexpr const char* initialProgramName = "inital";

// The runtime's parameter text: the real value with two decimals.
juce::String twoDecimals(float value, int)
{
    // The length limit is ignored; the value is rounded to two decimal places, so 0.4567 shows as
    // 0.46.
    return juce::String(value, 2);
}

} // namespace

// Parameters are added one by one, so a throw keeps those already added. For example, an enum
// entry third in the list without "enumValues" makes at() throw: parameters one and two exist and
// the rest are skipped.
JuceAudioProcessor::JuceAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets, BinaryData&)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // Bad content in the embedded texts is reported on one line and construction goes on without that part.
    try
    {
        if (description.contains("parameters") && description["parameters"].is_array())
        {
            for (const auto& entry : description["parameters"])
            {
                const juce::String name(entry.value("name", std::string()));
                const auto minimum = entry.value("minimum", 0.0);
                const auto maximum = entry.value("maximum", 1.0);
                const auto initial = entry.value("initialValue", 0.0);
                juce::RangedAudioParameter* parameter = nullptr;
                // For a choice parameter, initialValue is rounded to an index into enumValues, so
                // 1.6 selects the third name.
                if (entry.value("isEnum", false))
                {
                    juce::StringArray names;
                    for (const auto& enumName : entry.at("enumValues"))
                        names.add(juce::String(enumName.get<std::string>()));
                    parameter = new juce::AudioParameterChoice(juce::ParameterID(name, 1), name, names,
                                                               juce::roundToInt(initial));
                }
                else
                {
                    parameter = new juce::AudioParameterFloat(
                        juce::ParameterID(name, 1), name,
                        juce::NormalisableRange<float>(static_cast<float>(minimum), static_cast<float>(maximum)),
                        static_cast<float>(initial),
                        juce::AudioParameterFloatAttributes().withStringFromValueFunction(twoDecimals));
                }
                addParameter(parameter);
                parameters.push_back(parameter);
            }
        }
    }
    catch (const std::exception& error)
    {
        std::cerr << "exception reading parameters json " << error.what() << std::endl;
    }

    // Keys come from getName(1024), the same call used by handleAsyncUpdate, currentValues and
    // applyValues, so all four match on the same string.
    Program initialProgram{initialProgramName, {}};
    for (auto* parameter : parameters)
        initialProgram.values[parameter->getName(1024).toStdString()] =
            parameter->convertFrom0to1(parameter->getDefaultValue());
    programs.push_back(initialProgram);

    try
    {
        if (presets.is_array())
        {
            for (const auto& entry : presets)
            {
                Program program{juce::String(entry.value("name", std::string())), {}};
                // Entries that are not objects with a numeric "value" are skipped without error.
                for (const auto& [key, value] : entry.at("preset").items())
                    if (value.is_object() && value.contains("value") && value["value"].is_number())
                        program.values[key] = value["value"].get<double>();
                programs.push_back(program);
            }
        }
    }
    catch (const std::exception& error)
    {
        // Keeps only program 0. One bad preset, such as one without a "preset" key, drops every
        // preset read so far.
        programs.resize(1);
        std::cerr << "exception reading presets json " << error.what() << std::endl;
    }
}

JuceAudioProcessor::~JuceAudioProcessor() = default;

const juce::String JuceAudioProcessor::getName() const { return "Velmora"; }

void JuceAudioProcessor::prepareToPlay(double, int) {}

void JuceAudioProcessor::releaseResources() {}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // exchange consumes the request, so each choice is forwarded once, and only the latest of
    // several choices made between blocks is forwarded. Nothing is applied while no blocks are
    // processed.
    if (const auto program = chosenProgram.exchange(-1); program >= 0)
    {
        dueProgram = program;
        triggerAsyncUpdate();
    }
    // Outputs beyond the inputs carry nothing.
    for (auto channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
    midi.clear(); // MIDI is consumed, not passed on
}

double JuceAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool JuceAudioProcessor::acceptsMidi() const { return true; }
bool JuceAudioProcessor::producesMidi() const { return false; }
bool JuceAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* JuceAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

bool JuceAudioProcessor::hasEditor() const { return true; }

// Includes program 0, so the count is 1 when there are no presets.
int JuceAudioProcessor::getNumPrograms() { return static_cast<int>(programs.size()); }
int JuceAudioProcessor::getCurrentProgram() { return currentProgram; }

void JuceAudioProcessor::setCurrentProgram(int index)
{
    // With only program 0, program changes are ignored.
    if (programs.size() < 2)
        return;
    currentProgram = index;
    if (index < 0 || index >= static_cast<int>(programs.size()))
        return;
    chosenProgram = index;
}

void JuceAudioProcessor::handleAsyncUpdate()
{
    // Taking and clearing the index means several async triggers for one choice apply it only
    // once.
    const auto index = dueProgram.exchange(-1);
    if (index < 0)
        return;
    for (auto* parameter : parameters)
    {
        // Parameters that the program does not list keep their current value.
        const auto found = programs[static_cast<std::size_t>(index)].values.find(parameter->getName(1024).toStdString());
        if (found != programs[static_cast<std::size_t>(index)].values.end())
        {
            // The gesture lets the host record each parameter's jump as one edit.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost(parameter->convertTo0to1(static_cast<float>(found->second)));
            parameter->endChangeGesture();
        }
    }
}

const juce::String JuceAudioProcessor::getProgramName(int index)
{
    if (programs.size() < 2 || index < 0 || index >= static_cast<int>(programs.size()))
        return {};
    return programs[static_cast<std::size_t>(index)].name;
}

void JuceAudioProcessor::changeProgramName(int, const juce::String&) {}

nlohmann::json JuceAudioProcessor::currentValues() const
{
    nlohmann::json state = nlohmann::json::object();
    for (auto* parameter : parameters)
        state[parameter->getName(1024).toStdString()] = {{"value", parameter->convertFrom0to1(parameter->getValue())}};
    return state;
}

void JuceAudioProcessor::applyValues(const nlohmann::json& values)
{
    for (auto* parameter : parameters)
    {
        const auto key = parameter->getName(1024).toStdString();
        if (values.contains(key) && values[key].is_object() && values[key].contains("value")
            && values[key]["value"].is_number())
            parameter->setValueNotifyingHost(parameter->convertTo0to1(values[key]["value"].get<float>()));
    }
}

void JuceAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    const auto text = currentValues().dump();
    destination.replaceAll(text.c_str(), text.size() + 1); // the terminating NUL belongs to the chunk
}

void JuceAudioProcessor::setStateInformation(const void* data, int size)
{
    const auto text = juce::String::createStringFromData(data, size).toStdString();
    // Parsing from c_str() stops at the first NUL, so the stored terminator is never seen. With
    // exceptions off, bad JSON comes back discarded instead of throwing.
    const auto values = nlohmann::json::parse(text.c_str(), nullptr, false);
    if (values.is_discarded() || !values.is_object())
        return; // an unreadable chunk leaves the current state as it is
    // Parameters missing from the chunk keep their current values.
    applyValues(values);
}

bool JuceAudioProcessor::isBusesLayoutSupported(const BusesLayout&) const { return true; }

} // namespace PRT
