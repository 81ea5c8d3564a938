/*
 * Runs a web view through a pluggable WebViewBackend. Options is an immutable builder: each with*
 * copies the options and changes one field. The constructor picks a backend factory, wires backend
 * callbacks guarded by a shared alive flag, installs the document-start script and tells lifetime
 * listeners. Page messages are parsed, then go either to a native function, which answers with a
 * completion event, or to matching event listeners. Hiding the component swaps the page for
 * about:blank and showing it reloads lastURL; blankingForHide keeps that blank page's load hidden
 * from subclasses.
 */
#include "webview/WebBrowserComponent.h"

#include "webview/EventProtocol.h"

#include <algorithm>

namespace velmora::webview
{
namespace
{
constexpr auto blankURL = "about:blank";
constexpr auto invokeEventId = "__juce__invoke";
constexpr auto completeEventId = "__juce__complete";

// This is a function-local static shared by every browser in the process; it is empty until
// setDefaultBackendFactory fills it.
WebBrowserComponent::BackendFactory& defaultBackendFactory()
{
    static WebBrowserComponent::BackendFactory factory;
    return factory;
}

const char* platformName()
{
   #if JUCE_LINUX
    return "linux";
   #elif JUCE_MAC
    return "macos";
   #elif JUCE_WINDOWS
    return "windows";
   #else
    // On other platforms the page still gets a __juce__platform array, holding one empty string.
    return "";
   #endif
}

juce::var stringArray (const std::initializer_list<juce::String>& items)
{
    juce::Array<juce::var> array;
    for (const auto& item : items)
        array.add (item);
    return array;
}
} // namespace

//==============================================================================
using Options = WebBrowserComponent::Options;

Options Options::withBackend (Backend newBackend) const
{
    // Every with* works on a copy, so the caller must use the returned Options.
    auto copy = *this;
    copy.backend = newBackend;
    return copy;
}

Options Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepPageLoaded = true;
    return copy;
}

Options Options::withUserAgent (juce::String newUserAgent) const
{
    auto copy = *this;
    copy.userAgent = std::move (newUserAgent);
    return copy;
}

Options Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

Options Options::withResourceProvider (ResourceProvider provider, std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    // Replaces both provider and origin, so a second call keeps only the last pair.
    copy.allowedOrigin = std::move (origin);
    return copy;
}

Options Options::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    // Appended rather than replaced: if a name is given twice, invokeNativeFunction only ever
    // calls the first one.
    copy.nativeFunctions.emplace_back (name, std::move (function));
    return copy;
}

Options Options::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

Options Options::withUserScript (juce::StringRef script) const
{
    auto copy = *this;
    copy.userScripts.add (script);
    return copy;
}

Options Options::withInitialisationData (juce::StringRef name, const juce::var& value) const
{
    auto copy = *this;
    const juce::Identifier key { juce::String (name) };
    // A missing name reads as a void var with no array, so the list starts empty; calling with
    // "x", 1 and then "x", 2 gives [1, 2].
    auto existing = copy.initialisationData[key];
    juce::Array<juce::var> array;
    if (const auto* items = existing.getArray())
        array = *items;
    array.add (value);
    copy.initialisationData.set (key, std::move (array));
    return copy;
}

Options Options::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto copy = *this;
    // A null listener is dropped here, so the loops that notify listeners never see null.
    if (listener != nullptr)
        copy.lifetimeListeners.push_back (listener);
    return copy;
}

Options Options::withBackendFactory (BackendFactory factory) const
{
    auto copy = *this;
    copy.backendFactory = std::move (factory);
    return copy;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& optionsIn)
    : options (optionsIn)
{
    // A factory in the options wins over the process default; if both are empty there is no
    // backend.
    const auto& factory = options.backendFactory ? options.backendFactory : defaultBackendFactory();
    if (factory)
    {
        try
        {
            // A factory returning null is handled exactly like a missing one by the checks below.
            backend = factory();
        }
        catch (...)
        {
            // A web view that cannot start leaves an empty component; the editor must still open.
            backend = nullptr;
        }
    }

    if (backend != nullptr)
    {
        // Each callback holds its own copy of the shared flag, which outlives this component; the
        // destructor clears it first, so late callbacks return at once.
        auto flag = alive;
        WebViewBackend::Callbacks callbacks;

        callbacks.pageAboutToLoad = [this, flag] (const juce::String& url)
        {
            if (! *flag)
                return false;
            // The blank page used for hiding is let through without asking the subclass or telling
            // listeners; visibilityChanged has already told them.
            if (blankingForHide && url == blankURL)
                return true;
            // A subclass veto cancels the load before listeners hear of any page change.
            if (! pageAboutToLoad (url))
                return false;
            notifyPageChanging();
            return true;
        };
        callbacks.pageFinishedLoading = [this, flag] (const juce::String& url)
        {
            if (! *flag)
                return;
            // Clearing the flag once the blank page finishes means a later about:blank takes the
            // normal path.
            if (blankingForHide && url == blankURL)
            {
                blankingForHide = false;
                return;
            }
            pageFinishedLoading (url);
        };
        callbacks.pageLoadHadNetworkError = [this, flag] (const juce::String& errorInfo)
        {
            return *flag ? pageLoadHadNetworkError (errorInfo) : false;
        };
        callbacks.messageFromPage = [this, flag] (const juce::String& message)
        {
            if (*flag)
                handleMessageFromPage (message);
        };
        callbacks.resourceRequested = [this, flag] (const juce::String& path) -> std::optional<Resource>
        {
            if (! *flag)
                return std::nullopt;
            return serveResource (path);
        };

        callbacks.webViewEnded = [this, flag] (const juce::String& reason)
        {
            // webViewEndedFlag makes this run once; listeners hear of the page change before the
            // subclass's webViewEnded.
            if (! *flag || webViewEndedFlag)
                return;
            webViewEndedFlag = true;
            notifyPageChanging();
            webViewEnded (reason);
        };

        backend->setCallbacks (std::move (callbacks));

        juce::String script;
        if (options.nativeIntegration)
        {
            auto data = juce::DynamicObject::Ptr (new juce::DynamicObject());
            // Reserved keys are set first, so an initialisationData entry with the same name, set
            // in the loop below, replaces them.
            data->setProperty ("__juce__platform", stringArray ({ platformName() }));
            juce::Array<juce::var> functionNames;
            for (const auto& [name, function] : options.nativeFunctions)
                functionNames.add (name.toString());
            data->setProperty ("__juce__functions", functionNames);
            // These start as empty arrays, so every expected key exists even when nothing has
            // registered.
            for (auto key : { "__juce__registeredGlobalEventIds", "__juce__sliders", "__juce__toggles",
                              "__juce__comboBoxes" })
                data->setProperty (key, juce::Array<juce::var>());
            for (const auto& [name, value] : options.initialisationData)
                data->setProperty (name, value);

            script << protocol::documentStartScript (backend->postMessageStatement(), juce::var (data.get()));
        }
        for (const auto& userScript : options.userScripts)
            script << "\n" << userScript;

        // With integration off and no user scripts, no document-start script is installed.
        if (script.isNotEmpty())
            backend->setDocumentStartScript (script);

        addAndMakeVisible (backend->getViewComponent());
    }

    // Listeners are told even when no backend started.
    for (auto* listener : options.lifetimeListeners)
        listener->webViewConstructed (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    *alive = false;

    // Copy: a listener may sign off while being told.
    const auto listeners = options.lifetimeListeners;
    for (auto* listener : listeners)
        listener->webViewDestructed (this);

    if (backend != nullptr)
    {
        // The view is detached before the backend that owns it is destroyed.
        removeChildComponent (&backend->getViewComponent());
        backend.reset();
    }
}

void WebBrowserComponent::setDefaultBackendFactory (BackendFactory factory)
{
    defaultBackendFactory() = std::move (factory);
}

void WebBrowserComponent::removeWebViewLifetimeListener (WebViewLifetimeListener* listener)
{
    auto& listeners = options.lifetimeListeners;
    // Removes every copy of the pointer; the destructor and notifyPageChanging loop over copies,
    // so removal while they notify is allowed.
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return "juce://juce.backend/";
}

//==============================================================================
void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    // An explicit navigation clears any hide state: the URL loads now, and showing the browser
    // later will not reload it.
    lastURL = url;
    blankPageShown = false;
    blankingForHide = false;
    if (backend != nullptr)
        backend->goToURL (url);
}

void WebBrowserComponent::stop()
{
    if (backend != nullptr)
        backend->stop();
}

void WebBrowserComponent::refresh()
{
    if (backend != nullptr)
        backend->refresh();
}

void WebBrowserComponent::evaluateJavascript (const juce::String& script)
{
    if (backend != nullptr)
        backend->evaluateJavascript (script);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // Only the blank page for hiding blocks events; with keepPageLoaded set, events still go to a
    // hidden browser.
    if (backend != nullptr && ! blankPageShown)
        backend->evaluateJavascript (protocol::emitByBackendScript (eventId.toString(), object));
}

//==============================================================================
bool WebBrowserComponent::pageAboutToLoad (const juce::String&) { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
// The default lets the error proceed; the dead-component path in the constructor returns false
// instead.
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&) { return true; }
void WebBrowserComponent::windowCloseRequest() {}
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}
void WebBrowserComponent::webViewEnded (const juce::String&) {}

void WebBrowserComponent::resized()
{
    if (backend != nullptr)
        backend->getViewComponent().setBounds (getLocalBounds());
}

void WebBrowserComponent::visibilityChanged()
{
    // When keepPageLoaded is set, hiding and showing never touch the page.
    if (backend == nullptr || options.keepPageLoaded)
        return;

    // As JUCE does: a hidden browser does not keep its page unless asked to; it comes back when shown.
    if (! isVisible() && ! blankPageShown && lastURL.isNotEmpty())
    {
        blankPageShown = true;
        blankingForHide = true;
        // Listeners are told before the blank page starts loading, so relays can close gestures
        // the old page left open.
        notifyPageChanging();
        backend->goToURL (blankURL);
    }
    else if (isVisible() && blankPageShown)
    {
        blankPageShown = false;
        blankingForHide = false;
        // The reload goes through pageAboutToLoad like any other load and tells listeners again.
        backend->goToURL (lastURL);
    }
}

//==============================================================================
void WebBrowserComponent::notifyPageChanging()
{
    const auto listeners = options.lifetimeListeners;
    for (auto* listener : listeners)
        listener->webViewPageChanging (this);
}

std::optional<Resource> WebBrowserComponent::serveResource (const juce::String& path)
{
    if (! options.resourceProvider)
        return std::nullopt;

    try
    {
        // The provider's nullopt also means a failed request.
        return options.resourceProvider (path);
    }
    catch (...)
    {
        // A throwing provider must not take the browser down: the page sees a failed request.
        return std::nullopt;
    }
}

void WebBrowserComponent::handleMessageFromPage (const juce::String& text)
{
    // Text that fails parsing is dropped silently; the page gets no reply.
    auto message = protocol::parsePageMessage (text);
    if (! message)
        return;

    // The invoke id is reserved: it never reaches event listeners, even one registered under that
    // name.
    if (message->eventId == invokeEventId)
    {
        invokeNativeFunction (message->payload);
        return;
    }

    // Compared as text: the page's ids are not turned into pooled identifiers unless we listen for them.
    std::vector<NativeEventListener> matching;
    for (const auto& [eventId, listener] : options.eventListeners)
        if (eventId.toString() == message->eventId)
            matching.push_back (listener);

    // Each listener registered for the id runs, in registration order; an id with no listener is
    // ignored.
    for (auto& listener : matching)
        listener (message->payload);
}

void WebBrowserComponent::invokeNativeFunction (const juce::var& payload)
{
    const auto name = payload.getProperty ("name", {});
    const auto params = payload.getProperty ("params", {});
    const auto resultId = payload.getProperty ("resultId", {});
    // The payload must look like {"name":"f","params":[1],"resultId":3}; anything else is dropped
    // without sending a completion.
    if (! name.isString() || ! params.isArray() || ! (resultId.isInt() || resultId.isInt64()))
        return;

    // Only the first function with a matching name runs; an unknown name sends no completion.
    for (const auto& [functionName, function] : options.nativeFunctions)
    {
        if (functionName.toString() != name.toString())
            continue;

        auto flag = alive;
        // The completion may come later; the copied flag stops it after destruction. It emits
        // {"promiseId":3,"result":...} as __juce__complete, which is dropped while the blank page
        // is shown.
        function (*params.getArray(), [this, flag, resultId] (juce::var result)
        {
            if (! *flag)
                return;
            auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
            object->setProperty ("promiseId", resultId);
            object->setProperty ("result", std::move (result));
            emitEventIfBrowserIsVisible (completeEventId, juce::var (object.get()));
        });
        return;
    }
}

} // namespace velmora::webview
