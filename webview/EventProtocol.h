#pragma once
// The wire format between the page and the native side, as JUCE 8's web integration speaks it:
//   page to native  window.__JUCE__.postMessage(JSON.stringify({ eventId, payload }))
//   native to page  window.__JUCE__.backend.emitByBackend(eventId, jsonText)
// plus the document-start script that sets up window.__JUCE__ before the page's own scripts run.
// Everything the page sends is untrusted: parsePageMessage accepts only small, well-formed, finite JSON.
// Pure functions; any thread.

#include "webview/PageMessageParser.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora::webview::protocol
{

struct PageMessage
{
    juce::String eventId;
    juce::var payload;
};

// Parses one message posted by the page: checkPageMessage, then the payload as a juce::var.
std::optional<PageMessage> parsePageMessage (const juce::String& text);

// Compact JSON of a var, pure ASCII (so it is also a safe JavaScript literal); non-finite numbers, methods and
// binary data become null.
juce::String toJson (const juce::var& value);

// The JavaScript statement that delivers an event to the page's listeners of eventId.
juce::String emitByBackendScript (const juce::String& eventId, const juce::var& payload);

// The script every top-level document runs first: defines window.__JUCE__ with postMessage (built on the
// backend's postMessageStatement, which expects a string `message` in scope), initialisationData (an object of
// arrays) and a backend object compatible with JUCE's front-end library.
juce::String documentStartScript (const juce::String& postMessageStatement, const juce::var& initialisationData);

} // namespace velmora::webview::protocol
