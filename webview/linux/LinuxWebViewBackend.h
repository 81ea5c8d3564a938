#pragma once
// The Linux web view behind our WebBrowserComponent stand-in: WebKitGTK running in a helper process
// (velmora-webview, shipped next to the plug-in's shared object), shown inside the editor through XEmbed.
// GTK never runs in the host; the two talk over a private socket pair only, so the plug-in opens no listener.
//
// When the helper cannot run or dies at any moment (no display, helper or WebKit missing, helper crashed or
// killed), the backend reports State::failed and Callbacks::webViewEnded, its view becomes an empty component and
// every call a no-op: the host keeps running. The helper's window is shown through XEmbedHost, whose X requests
// about it cannot reach the host's X error handler, so the window may vanish at any time.
//
// Message thread only, like the WebViewBackend it implements; all callbacks arrive on the message thread.

#include "../WebViewBackend.h"
#include "HelperProtocol.h"
#include "XEmbedHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace velmora::webview
{

class HelperLink;

class LinuxWebViewBackend final : public WebViewBackend
{
public:
    // The file name of the helper executable that the plug-in bundle carries next to its shared object.
    static constexpr const char* helperExecutableName = "velmora-webview";
    // Pages served through Callbacks::resourceRequested live below this address.
    static constexpr const char* resourceProviderRoot = "juce://juce.backend/";

    enum class State { starting, running, failed };

    // Starts the helper at once, so the page is ready sooner; what the caller asks before the helper's window
    // exists is kept and sent, in order, once it does. A helper is never given up for being slow to open its window
    // (well under 1 s when idle, tens of seconds on a starved machine): only its end or a broken protocol fails the
    // backend. An empty helperExecutable means defaultHelperExecutable(); tests and tools pass the path of the
    // helper they built.
    explicit LinuxWebViewBackend (const juce::File& helperExecutable = {});
    ~LinuxWebViewBackend() override;

    // velmora-webview in the folder of the shared object (or executable) that contains this code.
    static juce::File defaultHelperExecutable();

    State getState() const noexcept { return state; }
    // Why the backend failed; empty unless getState() is State::failed.
    juce::String getFailureReason() const { return failureReason; }
    // Called on the message thread when the state changes (to running, or to failed).
    std::function<void (State)> onStateChanged;

    // The helper's process id while it runs, else -1 (for diagnostics and tests).
    int getHelperProcessId() const noexcept;

    // A backend that already failed (no display, no helper) reports webViewEnded once the callbacks are in, on the
    // message thread, as it would a later failure.
    void setCallbacks (Callbacks callbacks) override;
    void setDocumentStartScript (const juce::String& script) override;
    juce::String postMessageStatement() const override;

    void goToURL (const juce::String& url) override;
    void evaluateJavascript (const juce::String& script) override;
    void stop() override;
    void refresh() override;

    juce::Component& getViewComponent() override { return view; }

private:
    void startHelper (const juce::File& executable);
    void handleMessage (const wire::Message& message);
    void embedHelperWindow (std::uint64_t windowId);
    void sendToHelper (wire::Message message);
    void sendText (wire::MessageType type, const juce::String& text);
    void fail (const juce::String& reason);
    void shutDownHelper();
    void setState (State newState);

    struct ViewComponent : juce::Component
    {
        std::function<void()> onResized;
        void resized() override { if (onResized) onResized(); }
    };

    Callbacks callbacks;
    ViewComponent view;
    // Shows the helper's window; it is never given to JUCE's XEmbedComponent (see XEmbedHost.h).
    XEmbedHost embedding;
    // Frames queued by the reader thread check this on the message thread: none reaches a destroyed backend.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<HelperLink> link;
    // What the plug-in says before the helper's window exists; sent, in order, once it does.
    std::vector<wire::Message> queuedUntilReady;
    State state = State::starting;
    juce::String failureReason;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinuxWebViewBackend)
};

} // namespace velmora::webview
