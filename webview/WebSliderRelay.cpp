/*
 * The native end of one web slider. buildOptions hands the browser options an event listener for
 * this relay's event id, the slider name as initialisation data under "__juce__sliders", and the
 * relay itself as a lifetime listener. Page events arrive through that listener at handleEvent,
 * which checks them and passes them on to the registered listeners. Values go back to the page
 * through setValue or sendValue, then emitEvent, and only while webViewConstructed has recorded a
 * browser. A drag still open when the page changes or the browser goes is ended, so listeners
 * always see starts and ends in pairs.
 */
#include "webview/WebSliderRelay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::webview
{
namespace
{
constexpr auto slidersInitialisationKey = "__juce__sliders";
constexpr auto eventTypeKey = "eventType";
constexpr auto valueKey = "value";

constexpr auto valueChangedType = "valueChanged";
constexpr auto dragStartedType = "sliderDragStarted";
constexpr auto dragEndedType = "sliderDragEnded";
constexpr auto initialUpdateType = "requestInitialUpdate";
} // namespace

WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : name (nameIn), eventId (juce::String (eventIdPrefix) + name)
{
}

// Clearing *self first turns the lambda captured in buildOptions into a no-op, because the
// browser's options may keep that lambda after the relay is gone.
WebSliderRelay::~WebSliderRelay()
{
    *self = nullptr;
    if (browser != nullptr)
        browser->removeWebViewLifetimeListener (this);
}

void WebSliderRelay::addListener (Listener* listener)
{
    // Null and duplicate listeners are ignored, so each listener is called at most once per event.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void WebSliderRelay::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

// A plain list: JUCE 7's ListenerList trips GCC 12's dangling-pointer warning in our code. A listener removed
// during the call is skipped; one added during it waits for the next event.
template <typename Callback>
void WebSliderRelay::callListeners (Callback&& callback)
{
    // Iterating a copy lets a callback add or remove listeners. The find check skips any listener
    // removed earlier in this same loop, so it is never called after removal.
    const auto snapshot = listeners;
    for (auto* listener : snapshot)
        if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
            callback (*listener);
}

void WebSliderRelay::setValue (float newValue)
{
    // This is what stops an echo. For example, the page sends 0.5, handleEvent stores 0.5, and the
    // attachment's setValue (0.5) then sends nothing back.
    if (! juce::approximatelyEqual (value, newValue))
        sendValue (newValue);
}

void WebSliderRelay::sendValue (float newValue)
{
    value = newValue;

    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty (eventTypeKey, valueChangedType);
    object->setProperty (valueKey, value);
    emitEvent (juce::var (object.get()));
}

WebBrowserComponent::Options WebSliderRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    // The lambda holds only a weak copy. After the destructor the pointer inside is null, so late
    // events are dropped.
    std::weak_ptr<WebSliderRelay*> weak = self;
    return initialOptions.withEventListener (eventId,
                                             [weak] (juce::var event)
                                             {
                                                 if (auto relay = weak.lock(); relay != nullptr && *relay != nullptr)
                                                     (*relay)->handleEvent (event);
                                             })
        .withInitialisationData (slidersInitialisationKey, name)
        .withWebViewLifetimeListener (this);
}

void WebSliderRelay::emitEvent (const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    // Payloads that are not objects, such as bare strings or numbers, are ignored.
    if (event.getDynamicObject() == nullptr)
        return;

    const auto type = event.getProperty (eventTypeKey, {});
    if (! type.isString())
        return;

    const auto eventType = type.toString();

    if (eventType == valueChangedType)
    {
        const auto newValue = event.getProperty (valueKey, {});
        // Only numbers pass; a string such as "0.5" or a bool is rejected.
        if (! (newValue.isDouble() || newValue.isInt() || newValue.isInt64()))
            return;
        const auto v = static_cast<double> (newValue);
        // A value like 1e39 is a finite double but would become infinity when cast to float, so it
        // is dropped.
        if (! std::isfinite (v) || std::abs (v) > std::numeric_limits<float>::max())
            return;
        // The value is stored before the listeners run, so getValue inside their callbacks already
        // returns it.
        value = static_cast<float> (v);
        callListeners ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (eventType == dragStartedType)
    {
        // A second start without an end in between is dropped, which keeps starts and ends
        // balanced.
        if (dragging)
            return;
        dragging = true;
        callListeners ([this] (Listener& l) { l.sliderDragStarted (this); });
    }
    else if (eventType == dragEndedType)
    {
        endDragIfOpen();
    }
    else if (eventType == initialUpdateType)
    {
        callListeners ([this] (Listener& l) { l.initialUpdateRequested (this); });
    }
}

void WebSliderRelay::endDragIfOpen()
{
    if (! dragging)
        return;
    dragging = false;
    callListeners ([this] (Listener& l) { l.sliderDragEnded (this); });
}

void WebSliderRelay::webViewConstructed (WebBrowserComponent* newBrowser)
{
    browser = newBrowser;
}

void WebSliderRelay::webViewDestructed (WebBrowserComponent* oldBrowser)
{
    // Destruction of some other browser leaves this relay's binding untouched.
    if (browser != oldBrowser)
        return;
    endDragIfOpen();
    browser = nullptr;
}

// A new page cannot send the old drag's end, so the drag is closed here.
void WebSliderRelay::webViewPageChanging (WebBrowserComponent* changingBrowser)
{
    if (browser == changingBrowser)
        endDragIfOpen();
}

} // namespace velmora::webview
