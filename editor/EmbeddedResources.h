#pragma once
// The editor's page ("index.html") and script ("index.js"), compiled into the module, and the resource provider
// through which the browser fetches them. Stateless; any thread.

#include "editor/WebBrowser.h"

#include <optional>

// The browser's resource provider: path is below the provider root ("/" or "" for the page itself). Answers a
// copy of the resource's bytes with its MIME type, or nothing for an unknown path.
std::optional<web::WebBrowserComponent::Resource> serveEmbeddedResource (const juce::String& path);

// MIME type of a lower-case file extension ("application/octet-stream" for an unknown one).
const char* mimeTypeForExtension (const juce::String& extension);

// The embedded bytes of a resource name ("index_html", "index_js"), found by the name's hash; null (and a size of
// 0) when there is none.
const char* lookupEmbeddedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
