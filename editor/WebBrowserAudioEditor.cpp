#include "editor/WebBrowserAudioEditor.h"

#include "editor/EmbeddedResources.h"

#if JUCE_LINUX
 #include "webview/linux/LinuxWebViewBackend.h"
#endif

#include <stdexcept>

#if VELMORA_DEV_SERVER
const juce::String devServerAddress { "http://127.0.0.1:3000/" };
#endif

namespace
{
// JUCE's limit for a parameter name asked of the processor.
constexpr int maximumParameterNameLength = 128;
constexpr float noteFontHeight = 15.0f;

web::WebBrowserComponent::BackendFactory& webViewFactory()
{
    static web::WebBrowserComponent::BackendFactory factory = []() -> std::unique_ptr<web::WebViewBackend>
    {
       #if JUCE_LINUX
        return std::make_unique<velmora::webview::LinuxWebViewBackend>();
       #else
        return nullptr;
       #endif
    };
    return factory;
}
} // namespace

//==============================================================================
bool WebBrowserAudioEditor::SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    // Hidden whatever the answer: nothing half-loaded is shown, and a refused page stays hidden until a page
    // next finishes loading.
    setVisible (false);
   #if VELMORA_DEV_SERVER
    if (newURL.startsWith (devServerAddress))
        return true;
   #endif
    return newURL == getResourceProviderRoot();
}

void WebBrowserAudioEditor::SinglePageBrowser::pageFinishedLoading (const juce::String&)
{
    setVisible (true);
}

bool WebBrowserAudioEditor::SinglePageBrowser::pageLoadHadNetworkError (const juce::String&)
{
    if (usedEmbeddedFallback)
        return true;

    // No development server: the page built into the module, without an error page.
    usedEmbeddedFallback = true;
    goToURL (getResourceProviderRoot());
    return false;
}

void WebBrowserAudioEditor::SinglePageBrowser::webViewEnded (const juce::String&)
{
    // The page is gone (its relays have ended any drag it left open): the editor's fill and note show instead.
    setVisible (false);
    if (auto* editor = getParentComponent())
        editor->repaint();
}

juce::String WebBrowserAudioEditor::startAddress()
{
   #if VELMORA_DEV_SERVER
    return devServerAddress;
   #else
    return web::WebBrowserComponent::getResourceProviderRoot();
   #endif
}

//==============================================================================
void WebBrowserAudioEditor::setWebViewFactory (web::WebBrowserComponent::BackendFactory factory)
{
    webViewFactory() = std::move (factory);
}

template <std::size_t... index>
WebBrowserAudioEditor::Relays WebBrowserAudioEditor::makeRelays (std::index_sequence<index...>)
{
    return { web::WebSliderRelay { parameterNames[index] }... };
}

template <std::size_t... index>
WebBrowserAudioEditor::Attachments WebBrowserAudioEditor::makeAttachments (std::index_sequence<index...>)
{
    // A braced list is evaluated left to right: the attachments are built in the relays' order.
    return { web::WebSliderParameterAttachment { findParameterByName (parameterNames[index]), relays[index] }... };
}

web::WebBrowserComponent::Options WebBrowserAudioEditor::makeBrowserOptions()
{
    auto options = web::WebBrowserComponent::Options {}
                       .withBackendFactory (webViewFactory())
                       .withNativeIntegrationEnabled();
    for (auto& relay : relays)
        options = options.withOptionsFrom (relay);
    return options.withKeepPageLoadedWhenBrowserIsHidden()
                  .withResourceProvider ([] (const juce::String& path) { return serveEmbeddedResource (path); });
}

WebBrowserAudioEditor::WebBrowserAudioEditor (juce::AudioProcessor& processorIn, PRT::CoreObject&)
    : WebBrowserAudioEditor (processorIn)
{
}

WebBrowserAudioEditor::WebBrowserAudioEditor (juce::AudioProcessor& processorIn)
    : juce::AudioProcessorEditor (processorIn),
      editedProcessor (processorIn),
      relays (makeRelays (std::make_index_sequence<parameterNames.size()> {})),
      browser (makeBrowserOptions()),
      attachments (makeAttachments (std::make_index_sequence<parameterNames.size()> {}))
{
    addChildComponent (browser);
    browser.goToURL (startAddress());
    setSize (editorWidth, editorHeight);
    // Last: from here on another thread may ask for a refresh, and everything it touches exists.
    editedProcessor.addListener (this);
}

WebBrowserAudioEditor::~WebBrowserAudioEditor()
{
    // First, so that no new request can come; then the pending one goes, before anything it would touch.
    editedProcessor.removeListener (this);
    hostChangeRefresh.cancelPendingUpdate();
}

void WebBrowserAudioEditor::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // Whatever changed (parameter values in place, a program, the state), the sliders are refreshed: cheap, and
    // a report does not always say which it was. Lock-free and allocation-free here, on whatever thread calls.
    hostChangeRefresh.triggerAsyncUpdate();
}

void WebBrowserAudioEditor::HostChangeRefresh::handleAsyncUpdate()
{
    // The values changed in place, without listener calls, so the attachments have nothing to compare against:
    // each slider gets its parameter's value (and properties) anew, as a freshly loaded page does.
    for (auto& attachment : attachments)
        attachment.sendInitialUpdate();
}

const char* WebBrowserAudioEditor::getFillNote() const noexcept
{
    if (browser.hasWebViewEnded())
        return webViewEndedNote;
    // Hidden while a page is on its way; without any web view no page will come, so nothing is promised.
    if (browser.hasBackend() && ! browser.isVisible())
        return pageLoadingNote;
    return nullptr;
}

void WebBrowserAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
    if (const auto* note = getFillNote())
    {
        g.setColour (juce::Colour (noteColour));
        g.setFont (noteFontHeight);
        g.drawText (note, getLocalBounds(), juce::Justification::centred, true);
    }
}

void WebBrowserAudioEditor::resized()
{
    browser.setBounds (0, 0, getWidth(), getHeight());
}

juce::RangedAudioParameter& WebBrowserAudioEditor::findParameterByName (const juce::String& name) const
{
    for (auto* parameter : editedProcessor.getParameters())
        if (parameter->getName (maximumParameterNameLength) == name)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                return *ranged;

    throw std::runtime_error ("Parameter not found: " + name.toStdString());
}
