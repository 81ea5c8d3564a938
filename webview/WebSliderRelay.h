#pragma once
// Stand-in for JUCE 8's juce::WebSliderRelay: the native end of one slider on the page, exchanging the slider
// events under "__juce__slider" + name. Add it to a browser's options with withOptionsFrom; it may be built
// before the browser and must outlive it (attachments go before relays). Events from the page are untrusted:
// only the four known event types pass, values must be finite numbers, and drag starts and ends reach the
// listeners balanced (a page that vanishes mid-drag still ends the drag). Message thread only.

#include "webview/WebBrowserComponent.h"

#include <memory>
#include <vector>

namespace velmora::webview
{

class WebSliderRelay : public OptionsBuilder<WebBrowserComponent::Options>,
                       private WebViewLifetimeListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) = 0;
        virtual void sliderDragStarted (WebSliderRelay*) = 0;
        virtual void sliderDragEnded (WebSliderRelay*) = 0;
        virtual void initialUpdateRequested (WebSliderRelay*) = 0;
    };

    static constexpr auto eventIdPrefix = "__juce__slider";

    explicit WebSliderRelay (juce::StringRef name);
    ~WebSliderRelay() override;

    // Stores the value and, when it changed, sends it to the page ("valueChanged"). A value the page itself
    // just sent is not echoed back, so a late echo cannot pull the slider back under the user's pointer.
    void setValue (float newValue);
    // Stand-in only: stores the value and sends it whether or not it changed (answering the page's request for
    // its initial state, which a reloaded page needs even when nothing changed).
    void sendValue (float newValue);
    float getValue() const noexcept { return value; }
    // True between a drag start and its end from the page.
    bool isDragging() const noexcept { return dragging; }

    const juce::String& getName() const noexcept { return name; }
    juce::Identifier getEventId() const { return eventId; }

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;

    // Sends a payload object to the page's state for this slider.
    void emitEvent (const juce::var& payload);

    // What the page sent (already parsed): dispatches the known slider events, ignores everything else.
    void handleEvent (const juce::var& event);

private:
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;
    void webViewPageChanging (WebBrowserComponent*) override;
    void endDragIfOpen();
    template <typename Callback>
    void callListeners (Callback&& callback);

    juce::String name;
    juce::Identifier eventId;
    float value = 0.0f;
    bool dragging = false;
    WebBrowserComponent* browser = nullptr;
    std::vector<Listener*> listeners;
    // The listener added to the options may outlive this relay inside a browser's options.
    std::shared_ptr<WebSliderRelay*> self = std::make_shared<WebSliderRelay*> (this);

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebSliderRelay)
    JUCE_DECLARE_NON_COPYABLE (WebSliderRelay)
};

} // namespace velmora::webview
