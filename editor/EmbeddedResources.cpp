/*
 * Serves the editor's built-in web files to the browser. A request path becomes a file name, the
 * file name becomes a resource name, and that name is looked up in the generated resource table.
 * The file's extension separately picks the MIME type from a fixed table. Nothing is kept between
 * calls.
 */
#include "editor/EmbeddedResources.h"

#include <VelmoraWebResources.h>

namespace
{
const juce::String rootPage { "index.html" };

// "/index.js" gives "index.js"; a non-empty path without any '/' gives an empty name, which finds
// no resource.
juce::String fileNameForPath (const juce::String& path)
{
    if (path.isEmpty() || path == "/")
        return rootPage;
    // Everything after the first "/": sub-folders stay part of the name, so only top-level files are found.
    return path.containsChar ('/') ? path.fromFirstOccurrenceOf ("/", false, false) : juce::String();
}

juce::String resourceNameForFile (const juce::String& fileName)
{
    // Each character that is not a letter or digit becomes '_': "index.html" gives "index_html",
    // the form of name the lookup is asked for.
    juce::String name;
    for (auto p = fileName.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        name += juce::CharacterFunctions::isLetterOrDigit (c) ? c : static_cast<juce::juce_wchar> ('_');
    }
    return name;
}
} // namespace

const char* mimeTypeForExtension (const juce::String& extension)
{
    struct Entry
    {
        const char* extension;
        const char* mimeType;
    };
    static constexpr Entry table[] = {
        { "html", "text/html" },       { "htm", "text/html" },           { "css", "text/css" },
        { "js", "text/javascript" },   { "json", "application/json" },   { "svg", "image/svg+xml" },
        { "png", "image/png" },        { "jpg", "image/jpeg" },          { "jpeg", "image/jpeg" },
        { "ico", "image/vnd.microsoft.icon" }, { "woff2", "font/woff2" },
    };

    // Exact, case-sensitive match, so the caller lowercases the extension first.
    for (const auto& entry : table)
        if (extension == entry.extension)
            return entry.mimeType;
    return "application/octet-stream";
}

const char* lookupEmbeddedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    // Zeroed before the early return, so a null or empty name answers nullptr with a size of 0.
    dataSizeInBytes = 0;
    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0)
        return nullptr;
    // The generated table's lookup: a 31-multiplier hash over the name's (signed) bytes, compared as integers.
    return VelmoraWebResources::getNamedResource (resourceNameUTF8, dataSizeInBytes);
}

std::optional<web::WebBrowserComponent::Resource> serveEmbeddedResource (const juce::String& path)
{
    const auto fileName = fileNameForPath (path);
    // A name without '.' is its own extension: "README" gives "readme", which matches no entry and
    // falls back to "application/octet-stream".
    const auto extension = (fileName.containsChar ('.') ? fileName.fromLastOccurrenceOf (".", false, false)
                                                        : fileName).toLowerCase();
    const auto* mimeType = mimeTypeForExtension (extension);

    int size = 0;
    const auto* data = lookupEmbeddedResource (resourceNameForFile (fileName).toRawUTF8(), size);
    // An unknown file gives the browser no resource at all, not an empty one.
    if (data == nullptr)
        return std::nullopt;

    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    return web::WebBrowserComponent::Resource { { bytes, bytes + size }, mimeType };
}
