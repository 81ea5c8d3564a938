#pragma once
// A web view without a browser, for tests of the web integration: it records what the component asks of it
// (document-start script, navigations, scripts) and lets a test play the page's part through the callbacks.
// Message thread only, like a real backend.

#include "webview/WebViewBackend.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

class FakeWebViewBackend final : public webview::WebViewBackend {
public:
    // What the test keeps after the browser has taken ownership of the backend.
    struct Record {
        Callbacks callbacks;
        juce::String documentStartScript;
        std::vector<juce::String> navigations;
        std::vector<juce::String> scripts;
        bool destroyed = false;
        int stops = 0;
        int refreshes = 0;
    };

    explicit FakeWebViewBackend(std::shared_ptr<Record> recordIn) : record(std::move(recordIn)) {}
    ~FakeWebViewBackend() override { record->destroyed = true; }

    void setCallbacks(Callbacks callbacks) override { record->callbacks = std::move(callbacks); }
    void setDocumentStartScript(const juce::String& script) override { record->documentStartScript = script; }
    juce::String postMessageStatement() const override { return "fakeNative.post(message);"; }
    void goToURL(const juce::String& url) override { record->navigations.push_back(url); }
    void evaluateJavascript(const juce::String& script) override { record->scripts.push_back(script); }
    void stop() override { ++record->stops; }
    void refresh() override { ++record->refreshes; }
    juce::Component& getViewComponent() override { return view; }

private:
    std::shared_ptr<Record> record;
    juce::Component view;
};

// One event the native side sent with window.__JUCE__.backend.emitByBackend(eventId, jsonText).
struct EmittedEvent {
    std::string eventId;
    nlohmann::json payload;
};

// Decodes an emitByBackend statement; nullopt for any other script.
inline std::optional<EmittedEvent> decodeEmittedEvent(const juce::String& script)
{
    const juce::String prefix { "window.__JUCE__.backend.emitByBackend(" };
    if (!script.startsWith(prefix) || !script.endsWith(");"))
        return std::nullopt;
    const auto arguments = script.substring(prefix.length(), script.length() - 2);
    const auto array = nlohmann::json::parse(("[" + arguments + "]").toStdString(), nullptr, false);
    if (array.is_discarded() || array.size() != 2 || !array[0].is_string() || !array[1].is_string())
        return std::nullopt;
    auto payload = nlohmann::json::parse(array[1].get<std::string>(), nullptr, false);
    if (payload.is_discarded())
        return std::nullopt;
    return EmittedEvent { array[0].get<std::string>(), std::move(payload) };
}

inline std::vector<EmittedEvent> decodeEmittedEvents(const std::vector<juce::String>& scripts)
{
    std::vector<EmittedEvent> events;
    for (const auto& script : scripts)
        if (auto event = decodeEmittedEvent(script))
            events.push_back(std::move(*event));
    return events;
}

} // namespace velmora::test
