/*
 * Links a ranged parameter to a WebSliderRelay both ways. Parameter changes reach the relay
 * through the attachment's callback; value and drag events from the page become parameter edits
 * inside gestures. ignoreCallbacks keeps our own pushes to the relay from coming back as edits.
 * The relay reference can become null, so each use checks it first.
 */
#include "webview/WebSliderParameterAttachment.h"

namespace velmora::webview
{
namespace
{
// As JUCE's slider attachment asks for the name.
constexpr int maximumNameLength = 100;
} // namespace

WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                            WebSliderRelay& relayIn,
                                                            juce::UndoManager* undoManager)
    : parameter (parameterIn),
      relay (&relayIn),
      attachment (parameterIn, [this] (float newValue) { setRelayValue (newValue); }, undoManager)
{
    relayIn.addListener (this);
    // Range, name and current value go to the page at construction; the page can ask again through
    // initialUpdateRequested.
    sendInitialUpdate();
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    // A drag left open is closed, so the parameter is not left inside a gesture.
    if (gestureOpen)
        attachment.endGesture();

    if (auto* r = relay.get())
        r->removeListener (this);
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    auto* r = relay.get();
    if (r == nullptr)
        return;

    const auto& range = parameter.getNormalisableRange();
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("eventType", "propertiesChanged");
    object->setProperty ("start", range.start);
    object->setProperty ("end", range.end);
    object->setProperty ("skew", range.skew);
    object->setProperty ("name", parameter.getName (maximumNameLength));
    object->setProperty ("label", parameter.getLabel());
    object->setProperty ("numSteps", parameter.getNumSteps());
    object->setProperty ("interval", range.interval);
    object->setProperty ("parameterIndex", parameter.getParameterIndex());
    r->emitEvent (juce::var (object.get()));

    // Set while sending, so the relay's echo of this value is not written back to the parameter.
    const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
    r->sendValue (parameter.convertFrom0to1 (parameter.getValue()));
}

void WebSliderParameterAttachment::setRelayValue (float newValue)
{
    if (auto* r = relay.get())
    {
        const juce::ScopedValueSetter<bool> svs (ignoreCallbacks, true);
        r->setValue (newValue);
    }
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay* source)
{
    if (ignoreCallbacks)
        return;

    const auto& range = parameter.getNormalisableRange();
    // Out-of-range page values are clamped; with a range of 0 to 10, a 12 becomes 10.
    const auto newValue = juce::jlimit (range.start, range.end, source->getValue());

    // During a drag each value joins the open gesture; otherwise each change is its own one-step
    // gesture.
    if (gestureOpen)
        attachment.setValueAsPartOfGesture (newValue);
    else
        attachment.setValueAsCompleteGesture (newValue);

    // The parameter may have snapped or clamped the value, or kept its old one (which sends no change): the
    // page must end up showing what the parameter holds.
    setRelayValue (parameter.convertFrom0to1 (parameter.getValue()));
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay*)
{
    // A repeated drag start does not open a second gesture; a drag end without an open gesture is
    // likewise ignored below.
    if (gestureOpen)
        return;
    gestureOpen = true;
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay*)
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested (WebSliderRelay*)
{
    sendInitialUpdate();
}

} // namespace velmora::webview
