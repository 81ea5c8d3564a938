/*
 * Checks the editor's embedded web resources: the name hash that keys the resource table, lookup
 * by name, serving of URL paths with a MIME type, and the extension-to-MIME table. A successful
 * lookup returns the bytes and their size, and a failed one returns null and zero. Helpers turn
 * lookups and served resources into strings so they can be compared with each other and with the
 * page's source file. That file is found under VELMORA_SOURCE_DIR, or under the working directory
 * if the variable is unset.
 */
#include "editor/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {
// Recomputes the table's key. Each character is sign-extended to 32 bits, then h = h * 31 + c,
// wrapping modulo 2^32. For example, "ab" gives 97 * 31 + 98 = 3105.
std::uint32_t resourceNameHash(const char* name)
{
    std::uint32_t h = 0;
    for (; *name != 0; ++name)
        h = h * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*name)));
    return h;
}

std::string bytesOf(const char* resourceName)
{
    int size = 0;
    const auto* data = lookupEmbeddedResource(resourceName, size);
    // A miss gives an empty string, so a missing resource fails the comparisons rather than
    // building a string from a null pointer.
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

std::string asString(const web::WebBrowserComponent::Resource& resource)
{
    return { reinterpret_cast<const char*>(resource.data.data()), resource.data.size() };
}

std::string sourceFile(const std::string& relative)
{
    const auto* root = std::getenv("VELMORA_SOURCE_DIR");
    // If the file cannot be opened, nothing is streamed and the result is an empty string.
    std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

TEST(EmbeddedResources, ResourceNamesHashToTheTableEntries)
{
    EXPECT_EQ(resourceNameHash("index_html"), 0x2c834af8u);
    EXPECT_EQ(resourceNameHash("index_js"), 0x06b4bfd6u);
}

TEST(EmbeddedResources, TableHoldsThePageAndTheBundle)
{
    const auto page = bytesOf("index_html");
    EXPECT_EQ(page, sourceFile("editor/web/index.html"));
    EXPECT_NE(page.find("<title>Velmora</title>"), std::string::npos);

    const auto script = bytesOf("index_js");
    EXPECT_GT(script.size(), 1000u);
    EXPECT_NE(script.find("bindSliderParam"), std::string::npos);
    EXPECT_NE(script.find("__juce__slider"), std::string::npos);
    // ASSERT stops at the first byte at or above 0x80, so at most one failure is reported for the
    // bundle.
    for (const auto c : script)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << "the bundle must be plain ASCII";
}

TEST(EmbeddedResources, LookupMissesGiveNullAndZero)
{
    for (const char* name : { static_cast<const char*>(nullptr), "", "index.html", "INDEX_JS", "index_css" }) {
        // Size starts nonzero so the test shows that a miss writes zero and does not leave the
        // value untouched.
        int size = 123;
        EXPECT_EQ(lookupEmbeddedResource(name, size), nullptr) << (name != nullptr ? name : "null");
        EXPECT_EQ(size, 0);
    }
}

TEST(EmbeddedResources, ServesPathsByTheirResourceName)
{
    struct Case {
        const char* path;
        const char* resourceName; // nullptr: no resource
        const char* mimeType;
    };
    // The MIME type is listed for misses too, but only hits check it. The empty path and "/" both
    // serve the page.
    const Case cases[] = {
        { "/", "index_html", "text/html" },
        { "", "index_html", "text/html" },
        { "/index.html", "index_html", "text/html" },
        { "/index.js", "index_js", "text/javascript" },
        { "/INDEX.JS", nullptr, "text/javascript" }, // extension lower-cased, name is not
        { "index.js", nullptr, "" }, // no "/": empty file name
        { "/sub/index.js", nullptr, "text/javascript" },
        { "/missing.css", nullptr, "text/css" },
        { "/../index.js", nullptr, "text/javascript" },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto resource = serveEmbeddedResource(c.path);
        if (c.resourceName == nullptr) {
            EXPECT_FALSE(resource.has_value());
            continue;
        }
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(resource->mimeType, juce::String(c.mimeType));
        EXPECT_EQ(asString(*resource), bytesOf(c.resourceName));
    }
}

TEST(EmbeddedResources, MimeTypesByExactLowerCaseExtension)
{
    const std::pair<const char*, const char*> table[] = {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "css", "text/css" },
        { "js", "text/javascript" },
        { "json", "application/json" },
        { "svg", "image/svg+xml" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "ico", "image/vnd.microsoft.icon" },
        { "woff2", "font/woff2" },
        { "JS", "application/octet-stream" },
        { "", "application/octet-stream" },
        { "wasm", "application/octet-stream" },
    };
    // Matching is exact, so "JS" in capitals, the empty extension and any unlisted extension all
    // fall back to application/octet-stream.
    for (const auto& [extension, mimeType] : table)
        EXPECT_STREQ(mimeTypeForExtension(extension), mimeType) << extension;
}
