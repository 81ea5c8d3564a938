#pragma once
// Stand-in for JUCE 8's juce::WebBrowserComponent with native integration, built on a WebViewBackend.
// Same names and behaviour as JUCE 8 for what this product uses: Options (resource provider, event listeners,
// native functions, initialisation data, user scripts, options taken from relays), the page callbacks,
// goToURL, evaluateJavascript and emitEventIfBrowserIsVisible. Without a backend (none given, or it failed to
// start) the component stays empty and the rest keeps working. Message thread only.
//
// Plugging in a platform web view: Options::withBackendFactory (per browser) or setDefaultBackendFactory (once
// per process, used when the options carry none). A factory returning null or throwing means "no web view".

#include "webview/WebViewBackend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::webview
{

class WebBrowserComponent;

// Something that builds on a browser's options (a relay adds its listener and its name for the page).
template <typename OptionsType>
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    virtual OptionsType buildOptions (const OptionsType& initialOptions) = 0;
};

// Told when a browser built from options carrying it comes and goes, and when that browser's page is replaced
// (the last is our addition: it lets a relay close a gesture the old page left open).
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
    virtual void webViewPageChanging (WebBrowserComponent*) {}
};

class WebBrowserComponent : public juce::Component
{
public:
    using Resource = velmora::webview::Resource;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
    using NativeEventListener = std::function<void (juce::var)>;
    using BackendFactory = std::function<std::unique_ptr<WebViewBackend>()>;

    class Options
    {
    public:
        // JUCE 8's choice of platform engine; there is one per platform here, so it is recorded and ignored.
        enum class Backend { defaultBackend, ie, webview2 };

        [[nodiscard]] Options withBackend (Backend) const;
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;
        [[nodiscard]] Options withUserAgent (juce::String) const;
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const;
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        [[nodiscard]] Options withUserScript (juce::StringRef script) const;
        // Appends value to the array under name in window.__JUCE__.initialisationData.
        [[nodiscard]] Options withInitialisationData (juce::StringRef name, const juce::var& value) const;
        [[nodiscard]] Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;

        template <typename OptionsType>
        [[nodiscard]] Options withOptionsFrom (OptionsType& provider) const
        {
            return provider.buildOptions (*this);
        }

        // Stand-in only: the platform web view this browser uses.
        [[nodiscard]] Options withBackendFactory (BackendFactory factory) const;

        Backend getBackend() const noexcept { return backend; }
        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept { return keepPageLoaded; }
        const juce::String& getUserAgent() const noexcept { return userAgent; }
        bool getNativeIntegrationsEnabled() const noexcept { return nativeIntegration; }
        const ResourceProvider& getResourceProvider() const noexcept { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }
        const juce::StringArray& getUserScripts() const noexcept { return userScripts; }
        const BackendFactory& getBackendFactory() const noexcept { return backendFactory; }

    private:
        friend class WebBrowserComponent;

        Backend backend = Backend::defaultBackend;
        bool keepPageLoaded = false;
        juce::String userAgent;
        bool nativeIntegration = false;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        juce::StringArray userScripts;
        juce::NamedValueSet initialisationData;
        std::vector<WebViewLifetimeListener*> lifetimeListeners;
        BackendFactory backendFactory;
    };

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    void goToURL (const juce::String& url, const juce::StringArray* headers = nullptr,
                  const juce::MemoryBlock* postData = nullptr);
    void stop();
    void refresh();
    void evaluateJavascript (const juce::String& script);
    // Sends an event to the page's listeners of eventId, unless the page was unloaded because the browser was
    // hidden without withKeepPageLoadedWhenBrowserIsHidden.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // Where resources from the options' provider are served: a request for getResourceProviderRoot() + "x"
    // reaches the provider as "/x".
    static juce::String getResourceProviderRoot();

    // Stand-in only: whether a platform web view is running.
    bool hasBackend() const noexcept { return backend != nullptr; }
    // Stand-in only: whether the platform web view stopped for good (its process died); the page is gone.
    bool hasWebViewEnded() const noexcept { return webViewEndedFlag; }
    // Stand-in only: the factory used when the options carry none (empty by default: no web view).
    static void setDefaultBackendFactory (BackendFactory factory);
    // Stand-in only: a lifetime listener going away before this browser (a relay destroyed first) signs off.
    void removeWebViewLifetimeListener (WebViewLifetimeListener* listener);

    virtual bool pageAboutToLoad (const juce::String& newURL);
    virtual void pageFinishedLoading (const juce::String& url);
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);
    virtual void windowCloseRequest();
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);
    // Stand-in only: the platform web view stopped for good (see hasWebViewEnded). Lifetime listeners have been
    // told that the page changed (relays end drags the page left open) before this is called.
    virtual void webViewEnded (const juce::String& reason);

    void resized() override;
    void visibilityChanged() override;

private:
    void handleMessageFromPage (const juce::String& text);
    void invokeNativeFunction (const juce::var& payload);
    std::optional<Resource> serveResource (const juce::String& path);
    void notifyPageChanging();

    Options options;
    std::unique_ptr<WebViewBackend> backend;
    juce::String lastURL;
    bool blankPageShown = false;
    bool blankingForHide = false;
    bool webViewEndedFlag = false;
    // Guards callbacks that a backend might still deliver while this component is being destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace velmora::webview
