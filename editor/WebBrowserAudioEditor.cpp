#include "editor/WebBrowserAudioEditor.h"

#include "editor/EmbeddedResources.h"

#if JUCE_LINUX
 #include "webview/linux/LinuxWebViewBackend.h"
#endif

#include <stdexcept>

const juce::String devServerAddress { "http://127.0.0.1:3000/" };

namespace
{
// JUCE's limit for a parameter name asked of the processor.
constexpr int maximumParameterNameLength = 128;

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
    return newURL.startsWith (devServerAddress) || newURL == getResourceProviderRoot();
}

void WebBrowserAudioEditor::SinglePageBrowser::pageFinishedLoading (const juce::String&)
{
    setVisible (true);
}

bool WebBrowserAudioEditor::SinglePageBrowser::pageLoadHadNetworkError (const juce::String&)
{
    if (usedEmbeddedFallback)
        return true;

    // No development server (the normal case for a user): the page built into the module, without an error page.
    usedEmbeddedFallback = true;
    goToURL (getResourceProviderRoot());
    return false;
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
    browser.goToURL (devServerAddress);
    setSize (editorWidth, editorHeight);
}

WebBrowserAudioEditor::~WebBrowserAudioEditor()
{
    // Never added here, but a host or a later change may have: harmless when absent.
    editedProcessor.removeListener (this);
}

void WebBrowserAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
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
