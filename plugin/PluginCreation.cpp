// The hook through which JUCE's VST3 factory makes each new instance.

#include "plugin/CustomAudioProcessor.h"
#include "plugin/EmbeddedConfiguration.h"
#include "plugin/PrtBinaryData.h"

CustomAudioProcessor* createCustomAudioProcessor()
{
    // Copies, so that no instance can disturb the process-wide values or another instance.
    const nlohmann::json description = patcherDescription;
    const nlohmann::json presets = patcherPresets;
    const PRT::BinaryDataImpl::Map entries; // this product embeds no data files
    PRT::BinaryDataImpl binaryData(entries);
    return new CustomAudioProcessor(description, presets, binaryData);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return createCustomAudioProcessor();
}
