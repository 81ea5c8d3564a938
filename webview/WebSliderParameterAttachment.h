#pragma once
// Stand-in for JUCE 8's juce::WebSliderParameterAttachment: binds a WebSliderRelay to a host parameter through
// JUCE's ParameterAttachment, both ways. The page's drags become change gestures; a value the page sends
// outside a drag (the keyboard, say) is wrapped in a gesture of its own; values are clamped to the parameter's
// range; a gesture still open when the attachment goes is ended. Destroy attachments before their relays.
// Message thread only (parameter changes from other threads reach the page asynchronously).

#include "webview/WebSliderRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora::webview
{

class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& relay,
                                  juce::UndoManager* undoManager = nullptr);
    ~WebSliderParameterAttachment() override;

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

    // Sends the slider's properties ("propertiesChanged") and then its value ("valueChanged") to the page, as the
    // answer to the page's "requestInitialUpdate" (and once at construction).
    void sendInitialUpdate();

private:
    void setRelayValue (float newValue);

    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override;
    void sliderDragEnded (WebSliderRelay*) override;
    void initialUpdateRequested (WebSliderRelay*) override;

    juce::RangedAudioParameter& parameter;
    juce::WeakReference<WebSliderRelay> relay;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE (WebSliderParameterAttachment)
};

} // namespace velmora::webview
