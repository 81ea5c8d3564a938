#pragma once
// The seam between our stand-in for JUCE 8's WebBrowserComponent (this folder) and a platform web view.
// The component owns one backend, composes the page-side bridge script and the event protocol; a backend only
// shows pages, runs scripts and reports what the page does. Everything here runs on the JUCE message thread, and
// every callback a backend makes arrives on it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace velmora::webview
{

// A resource served to the page, as JUCE 8's WebBrowserComponent::Resource.
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

class WebViewBackend
{
public:
    struct Callbacks
    {
        // A navigation (top frame) is about to start; answer whether it may proceed.
        std::function<bool (const juce::String& url)> pageAboutToLoad;
        // The top frame finished loading url.
        std::function<void (const juce::String& url)> pageFinishedLoading;
        // The top frame failed to load with a network error (never for a cancelled or replaced load); answer
        // whether the web view may show its own error page.
        std::function<bool (const juce::String& errorInfo)> pageLoadHadNetworkError;
        // A text the page posted through window.__JUCE__.postMessage (untrusted).
        std::function<void (const juce::String& message)> messageFromPage;
        // A request below the resource-provider root; path starts with "/" ("/" for the root itself).
        std::function<std::optional<Resource> (const juce::String& path)> resourceRequested;
        // The web view stopped for good (its process died or broke the protocol; or it could not start, which is
        // reported once the callbacks are installed): the page is gone, the view component stays empty, and the
        // backend ignores further calls.
        std::function<void (const juce::String& reason)> webViewEnded;
    };

    virtual ~WebViewBackend() = default;

    // Installed once, before the first navigation.
    virtual void setCallbacks (Callbacks callbacks) = 0;
    // A script every top-level document runs before its own scripts (sets up window.__JUCE__).
    virtual void setDocumentStartScript (const juce::String& script) = 0;
    // The JavaScript statement, run in the page with a string variable `message` in scope, that delivers
    // `message` to messageFromPage.
    virtual juce::String postMessageStatement() const = 0;

    virtual void goToURL (const juce::String& url) = 0;
    virtual void evaluateJavascript (const juce::String& script) = 0;
    virtual void stop() = 0;
    virtual void refresh() = 0;

    // The component that shows the page; the browser component adds it as a child and sizes it.
    virtual juce::Component& getViewComponent() = 0;
};

} // namespace velmora::webview
