#pragma once
// The product's editor window: a 600 by 600 web page (editor/web) whose nine sliders are bound to the host
// parameters of the same names through web slider relays and parameter attachments, both ways. The page is the
// copy built into the module. A development build (CMake option VELMORA_DEV_SERVER) first tries a development
// server on this machine and falls back to the built-in copy; a user's build never makes a network request.
// Until a page has finished loading, and when the web view's process dies, the editor shows its fill and a one-line
// note; the host goes on. The sliders follow their parameters' listener calls and also the processor's change
// reports (audioProcessorChanged), which the processor sends, from any thread, after changing values in place (a
// restored state, a program the host chose) without parameter listener calls.
// Created, used and destroyed on the message thread only; the host (through JUCE) owns it. audioProcessorChanged
// may come on any thread: it only asks the message thread for a refresh.

#include "editor/WebBrowser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <utility>

namespace PRT
{
class CoreObject;
}

#ifndef VELMORA_DEV_SERVER
 #define VELMORA_DEV_SERVER 0
#endif

#if VELMORA_DEV_SERVER
// Where a development build looks first: a web development server on the loopback interface. Loopback only, so
// nothing off this machine can stand in for it; the trailing "/" keeps "http://127.0.0.1:3000.evil/" from passing
// the prefix test. A user's build has no such address: any local program could listen there.
extern const juce::String devServerAddress;
#endif

class WebBrowserAudioEditor : public juce::AudioProcessorEditor,
                              public juce::AudioProcessorListener
{
public:
    // The browser of this editor: one page at a time, only from the module (or, in a development build, the
    // development server), hidden while a page is on its way and once the web view has died.
    class SinglePageBrowser : public web::WebBrowserComponent
    {
    public:
        explicit SinglePageBrowser (const Options& options) : web::WebBrowserComponent (options) {}

        bool pageAboutToLoad (const juce::String& newURL) override;
        void pageFinishedLoading (const juce::String& url) override;
        bool pageLoadHadNetworkError (const juce::String& errorInfo) override;
        void webViewEnded (const juce::String& reason) override;

        // True once the browser is on the built-in page: from the start in a user's build, after the first
        // network error in a development build.
        bool hasUsedEmbeddedFallback() const noexcept { return usedEmbeddedFallback; }

    private:
        bool usedEmbeddedFallback = ! VELMORA_DEV_SERVER;
    };

    // The address a new editor opens first.
    static juce::String startAddress();
    // The line the editor shows in its fill once the web view has died.
    static constexpr const char* webViewEndedNote =
        "The editor's page stopped. Close and reopen the editor to show it again.";
    // The line the editor shows in its fill while its page is on its way (the web view starting, the page loading).
    static constexpr const char* pageLoadingNote = "Loading the editor's page...";

    // The relays' names: the page's slider names and the host parameters' names, in the order they are built.
    static constexpr std::array<const char*, 9> parameterNames { "Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave",
                                                                 "LowPassFilter", "HighPassFilter",
                                                                 "InstrumentRange" };
    static constexpr int editorWidth = 600;
    static constexpr int editorHeight = 600;
    static constexpr juce::uint32 backgroundColour = 0xff16161e;
    static constexpr juce::uint32 noteColour = 0xff9a9aa8;

    // Throws std::runtime_error ("Parameter not found: " + name) when the processor lacks one of the nine
    // parameters. The core object is the runtime's; this editor reaches everything through the host parameters.
    WebBrowserAudioEditor (juce::AudioProcessor& processor, PRT::CoreObject& coreObject);
    explicit WebBrowserAudioEditor (juce::AudioProcessor& processor);
    ~WebBrowserAudioEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The attachments follow each parameter's own listener calls.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Any thread: asks the message thread to bring every slider of the page to its parameter's value.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

    // The note painted over the fill now (one of the two above), or nullptr when none is.
    const char* getFillNote() const noexcept;

    // The processor's first host parameter whose name is exactly `name`; throws std::runtime_error
    // ("Parameter not found: " + name) when there is none.
    juce::RangedAudioParameter& findParameterByName (const juce::String& name) const;

    SinglePageBrowser& getBrowser() noexcept { return browser; }

    // The platform web view that editors built from now on use; the Linux web view (the velmora-webview helper
    // next to the module) unless changed. Tests and tools put their own here.
    static void setWebViewFactory (web::WebBrowserComponent::BackendFactory factory);

private:
    using Relays = std::array<web::WebSliderRelay, parameterNames.size()>;
    using Attachments = std::array<web::WebSliderParameterAttachment, parameterNames.size()>;

    template <std::size_t... index>
    static Relays makeRelays (std::index_sequence<index...>);
    template <std::size_t... index>
    Attachments makeAttachments (std::index_sequence<index...>);
    web::WebBrowserComponent::Options makeBrowserOptions();

    // The base's `processor` member names the same object; this one is ours, as the editor's first member.
    juce::AudioProcessor& editedProcessor;
    Relays relays;
    SinglePageBrowser browser;
    Attachments attachments;

    // Runs the refresh that audioProcessorChanged asks for; a request still pending when the editor goes is
    // dropped with it.
    struct HostChangeRefresh final : juce::AsyncUpdater
    {
        explicit HostChangeRefresh (Attachments& a) : attachments (a) {}
        void handleAsyncUpdate() override;
        Attachments& attachments;
    };
    HostChangeRefresh hostChangeRefresh { attachments };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserAudioEditor)
};
