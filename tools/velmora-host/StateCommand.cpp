// `state BUNDLE [--blocks N] [--set NAME=NORMALISED]...`: saves the state of one instance after N silent blocks
// (default 4), restores it into a fresh one, saves that again and checks that both saves are the same bytes and
// every parameter came back.

#include "Commands.h"
#include "Errors.h"
#include "HostedPlugin.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace velmora_host {

namespace {

constexpr double stateSampleRate = 48000.0;
constexpr int stateBlockSize = 512;
constexpr int settleBlocks = 4; // lets parameter changes reach the processor before a save
constexpr int maximumSettleBlocks = 1000;
constexpr const char* programParameterName = "Program"; // the one JUCE's VST3 wrapper adds

// The plug-in's own chunk inside JUCE's host-side state (an XML element holding the VST3 component's stream).
juce::MemoryBlock componentChunk(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize())))
        if (auto* component = xml->getChildByName("IComponent"))
            chunk.fromBase64Encoding(component->getAllSubText());
    return chunk;
}

// JUCE's VST3 wrapper appends its own data (the bypass state) after the plug-in's chunk: eight zero bytes, the
// data, its size as a 64-bit integer and the text "JUCEPrivateData". Returns the plug-in's part alone.
juce::MemoryBlock withoutWrapperTrailer(const juce::MemoryBlock& component)
{
    static constexpr char magic[] = "JUCEPrivateData";
    constexpr auto magicSize = sizeof(magic) - 1;
    constexpr auto sizeField = sizeof(juce::int64);
    const auto total = component.getSize();
    if (total < magicSize + 2 * sizeField
        || std::memcmp(static_cast<const char*>(component.getData()) + total - magicSize, magic, magicSize) != 0)
        return component;
    const auto privateSize = static_cast<std::size_t>(juce::ByteOrder::littleEndianInt64(
        static_cast<const char*>(component.getData()) + total - magicSize - sizeField));
    if (privateSize > total - magicSize - 2 * sizeField)
        return component;
    juce::MemoryBlock chunk(component);
    chunk.setSize(total - magicSize - 2 * sizeField - privateSize);
    return chunk;
}

juce::String chunkText(const juce::MemoryBlock& chunk)
{
    const auto* bytes = static_cast<const char*>(chunk.getData());
    const auto size = chunk.getSize();
    std::size_t length = 0;
    while (length < size && bytes[length] != 0)
        ++length;
    auto text = juce::String::fromUTF8(bytes, static_cast<int>(length));
    return text.containsOnly("\t\n\r") || !juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(length))
        ? juce::String("(binary)")
        : text.replaceCharacters("\r\n", "  ");
}

std::size_t firstDifference(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto shorter = std::min(a.getSize(), b.getSize());
    for (std::size_t i = 0; i < shorter; ++i)
        if (a[i] != b[i])
            return i;
    return shorter;
}

} // namespace

int runState(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError("state takes exactly one BUNDLE");

    const auto blocksValue = args.number("blocks", settleBlocks, 1, maximumSettleBlocks);
    if (blocksValue != std::floor(blocksValue))
        throw UsageError("--blocks wants a whole number of blocks");
    const auto blocks = static_cast<int>(blocksValue);

    HostedPlugin original(args.positional[0], stateSampleRate, stateBlockSize);
    original.applySets(args.parameterSets);
    original.runSilence(blocks);
    juce::MemoryBlock saved;
    original.instance().getStateInformation(saved);

    HostedPlugin restored(args.positional[0], stateSampleRate, stateBlockSize);
    restored.instance().setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    restored.runSilence(settleBlocks);
    juce::MemoryBlock resaved;
    restored.instance().getStateInformation(resaved);

    const auto component = componentChunk(saved);
    const auto chunk = withoutWrapperTrailer(component);
    std::cout << "chunk: " << chunk.getSize() << " bytes (plus " << component.getSize() - chunk.getSize()
              << " bytes of JUCE's wrapper data)"
              << (chunk.getSize() > 0 && chunk[chunk.getSize() - 1] == 0 ? ", ends with NUL" : "") << ": "
              << chunkText(chunk) << "\n";

    juce::StringArray mismatches;
    juce::String values;
    const auto before = original.visibleParameters();
    const auto after = restored.visibleParameters();
    if (before.size() != after.size())
        throw CheckFailed("the fresh instance has " + std::to_string(after.size()) + " parameters, the first "
                          + std::to_string(before.size()));
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto value = before[i]->getValue();
        values << " " << before[i]->getName(1024) << "=" << before[i]->getText(value, 1024);
        // The program choice is not part of a plug-in's state: a restore leaves the fresh instance's program as it is.
        if (before[i]->getName(1024) == programParameterName)
            continue;
        if (after[i]->getValue() != value)
            mismatches.add(before[i]->getName(1024) + " " + juce::String(value) + " came back as "
                           + juce::String(after[i]->getValue()));
    }
    std::cout << "parameters:" << values << "\n";

    if (saved != resaved)
        throw CheckFailed("the restored instance saves different bytes: " + std::to_string(saved.getSize()) + " vs "
                          + std::to_string(resaved.getSize()) + " bytes, first difference at byte "
                          + std::to_string(firstDifference(saved, resaved)));
    if (!mismatches.isEmpty())
        throw CheckFailed("parameters differ after restore: " + mismatches.joinIntoString("; ").toStdString());
    std::cout << "state: " << saved.getSize() << " bytes saved, restored into a fresh instance and saved again: "
              << "identical\n";
    return 0;
}

} // namespace velmora_host
