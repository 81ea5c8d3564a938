/*
 * Builds a property-panel editor from what the processor and core object report, and keeps its
 * rows current. The constructor creates one slider row per processor parameter, one row per
 * external data reference and at most one preset row, then sizes the window from their heights.
 * Parameter changes reach the rows only as atomic flags: engine events come through
 * eventsAvailable, then an asynchronous update on the message thread, then the event handlers; the
 * processor's own change reports also set the flags, and each row's timer shows the change. File
 * loads go from a row's button to the file chooser and the load queue, and the loading thread's
 * update messages set the row labels.
 */
#include "editor/generic/PRTAudioProcessorEditor.h"

#include <algorithm>

namespace PRT {

PRTAudioProcessorEditor::PRTAudioProcessorEditor(juce::AudioProcessor& p, CoreObject& core, DataRefHost& refs)
    : juce::AudioProcessorEditor(p),
      processor(p),
      dataRefs(refs),
      coreObject(core),
      parameterInterface(core.createParameterInterface(ParameterInterfaceType::AsyncSingleProducer, this))
{
    setOpaque(true);
    dataRefs.setDataRefListener(this);
    addAndMakeVisible(propertyPanel);

    // Sum of the rows' preferred heights, each 25. For example, 9 parameters plus a preset row
    // give 250, which fits inside 25..400.
    int totalHeight = 0;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i) {
        juce::String name = parameters[i]->getName(kMaxParameterNameLength);
        // A blank name would leave the row with no visible label.
        if (name.trim().isEmpty())
            name = "Unnamed";
        // The row index i is the parameter's index in getParameters(), which the row uses for
        // every later lookup.
        auto* row = new ProcessorParameterPropertyComp(name, processor, i);
        parameterComps.add(row);
        totalHeight += row->getPreferredHeight();
    }
    propertyPanel.addProperties(parameterComps);

    const auto numDataRefs = coreObject.getNumExternalDataRefs();
    for (std::int64_t i = 0; i < numDataRefs; ++i) {
        const juce::String id = juce::String::fromUTF8(coreObject.getExternalDataId(static_cast<std::int32_t>(i)));
        auto* row = new DataRefPropertyComp(id, dataRefs, this);
        // The map lets handleMessage find a row by id. The panel, not the map, owns the row.
        dataRefComps.emplace(id, row);
        propertyPanel.addProperties({row});
        totalHeight += row->getPreferredHeight();
    }

    // Only one preset row is added, and only if some program has a non-empty name. With programs
    // named "", "A" and "B", the row is added at i = 1 and the loop stops.
    for (int i = 0; i < processor.getNumPrograms(); ++i) {
        if (processor.getProgramName(i).isNotEmpty()) {
            auto* row = new PresetPropertyComp(processor);
            propertyPanel.addProperties({row});
            totalHeight += row->getPreferredHeight();
            break;
        }
    }

    // With 20 rows the height is 500, clamped to 400, and the panel scrolls. With no rows the
    // height is 0, raised to 25.
    setSize(kWidth, std::clamp(totalHeight, kMinHeight, kMaxHeight));
    // Last: the rows it marks exist from here on.
    processor.addListener(this);
}

PRTAudioProcessorEditor::~PRTAudioProcessorEditor()
{
    // Removed first so that audioProcessorChanged cannot run into a half-destroyed editor.
    processor.removeListener(this);
    dataRefs.setDataRefListener(nullptr);
    // Deleting the interface detaches this editor as its handler before the engine has dropped it from its list.
    parameterInterface.reset();
    // With this null, an update still queued drains nothing; cancelPendingUpdate then drops it.
    eventInterface = nullptr;
    cancelPendingUpdate();
    dataRefComps.clear();
    // Destroying the chooser cancels its callback, which captures this.
    fileChooser.reset();
}

void PRTAudioProcessorEditor::paint(juce::Graphics& g)
{
    // The editor is opaque, so every pixel must be painted here.
    g.fillAll(juce::Colour(kBackground));
}

void PRTAudioProcessorEditor::resized()
{
    propertyPanel.setBounds(0, 0, getWidth(), getHeight());
}

void PRTAudioProcessorEditor::handleAsyncUpdate()
{
    if (eventInterface != nullptr)
        eventInterface->drainEvents();
}

void PRTAudioProcessorEditor::eventsAvailable()
{
    // Called on the engine's thread. It only schedules handleAsyncUpdate, so the draining happens
    // on the message thread.
    triggerAsyncUpdate();
}

void PRTAudioProcessorEditor::handleParameterEvent(const ParameterEvent&)
{
    // The event's contents are not used. Marking every row costs only one atomic store per row.
    markAllParametersChanged();
}

void PRTAudioProcessorEditor::handlePresetEvent(const PresetEvent& event)
{
    // A state applied outside a block sets this interface's values in place, without parameter events: only its
    // closing SetEnd tells of it.
    if (event.type == PresetEventType::Touched || event.type == PresetEventType::SetEnd)
        markAllParametersChanged();
}

void PRTAudioProcessorEditor::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&)
{
    // The processor reports values it changed in place (no parameter listener call) this way, from any thread.
    markAllParametersChanged();
}

void PRTAudioProcessorEditor::markAllParametersChanged()
{
    // The cast holds because the constructor adds only parameter rows to parameterComps.
    for (auto* row : parameterComps)
        static_cast<ProcessorParameterPropertyComp*>(row)->setRefreshPending();
}

void PRTAudioProcessorEditor::handleMessage(const juce::Message& message)
{
    const auto* update = dynamic_cast<const DataRefUpdatedMessage*>(&message);
    // Any other message type is ignored.
    if (update == nullptr)
        return;
    // An id with no row is ignored.
    if (auto* row = getDataRefComp(update->dataRefId))
        row->setFileName(update->fileName);
}

DataRefPropertyComp* PRTAudioProcessorEditor::getDataRefComp(const juce::String& dataRefId) const
{
    const auto found = dataRefComps.find(dataRefId);
    return found != dataRefComps.end() ? found->second : nullptr;
}

void PRTAudioProcessorEditor::openDataRefFileChooser(const juce::String& dataRefId)
{
    // Replacing the pointer destroys any earlier chooser and cancels its callback.
    fileChooser = std::make_unique<juce::FileChooser>("Select an audio file to load..", juce::File(), juce::String(),
                                                      true);
    // The chooser belongs to this editor: deleting it (with the editor or for a newer one) cancels the callback.
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this, dataRefId](const juce::FileChooser& chooser) {
                                 // dataRefId is captured by value, so it outlives this call.
                                 handleChosenDataRefFile(dataRefId, chooser.getResult());
                             });
}

void PRTAudioProcessorEditor::handleChosenDataRefFile(const juce::String& dataRefId, const juce::File& chosen)
{
    const juce::String path = chosen.getFullPathName();
    // A cancelled dialog gives an empty path, so nothing is queued. Directories and files that no
    // longer exist are skipped too.
    if (path.isNotEmpty() && chosen.existsAsFile())
        dataRefs.queueDataRefLoad(dataRefId, path);
}

} // namespace PRT
