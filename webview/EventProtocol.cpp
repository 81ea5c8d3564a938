/*
 * Translates between the JSON the page sends or receives and juce::var, and builds the JavaScript
 * that runs on each side of the bridge. parsePageMessage takes text that checkPageMessage has
 * split into an event ID and a payload, then converts the payload with toVar, which rejects the
 * whole message on any value it cannot hold. In the other direction, toJson turns a var into
 * compact ASCII JSON and replaces what JSON cannot hold with null, and emitByBackendScript wraps
 * it in a call to the page's emitByBackend. documentStartScript installs the window.__JUCE__
 * object that those calls and the page's emitEvent go through.
 */
#include "webview/EventProtocol.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::webview::protocol
{
namespace
{
using Json = nlohmann::json;

// Recursive: one failing item anywhere fails the whole conversion, and so does nesting deeper than
// maxNestingDepth.
std::optional<juce::var> toVar (const Json& json, int depth)
{
    if (depth > maxNestingDepth)
        return std::nullopt;

    switch (json.type())
    {
        case Json::value_t::null:            return juce::var();
        case Json::value_t::boolean:         return juce::var (json.get<bool>());
        case Json::value_t::number_integer:  return juce::var (static_cast<juce::int64> (json.get<std::int64_t>()));
        case Json::value_t::number_unsigned:
        {
            const auto u = json.get<std::uint64_t>();
            // Values above the int64 maximum fall back to double and lose precision: 2^64 - 1
            // becomes 1.8446744073709552e19.
            if (u <= static_cast<std::uint64_t> (std::numeric_limits<juce::int64>::max()))
                return juce::var (static_cast<juce::int64> (u));
            return juce::var (static_cast<double> (u));
        }
        case Json::value_t::number_float:
        {
            const auto d = json.get<double>();
            // A NaN or an infinity rejects the message rather than becoming a var.
            if (! std::isfinite (d))
                return std::nullopt;
            return juce::var (d);
        }
        case Json::value_t::string:
            return juce::var (juce::String::fromUTF8 (json.get_ref<const std::string&>().c_str()));
        case Json::value_t::array:
        {
            juce::Array<juce::var> items;
            for (const auto& item : json)
            {
                auto v = toVar (item, depth + 1);
                if (! v)
                    return std::nullopt;
                items.add (std::move (*v));
            }
            return juce::var (std::move (items));
        }
        case Json::value_t::object:
        {
            auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
            for (const auto& [key, item] : json.items())
            {
                if (key.empty())
                    return std::nullopt; // juce::Identifier cannot hold an empty name
                auto v = toVar (item, depth + 1);
                if (! v)
                    return std::nullopt;
                object->setProperty (juce::Identifier (juce::String::fromUTF8 (key.c_str())), std::move (*v));
            }
            return juce::var (object.get());
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    return std::nullopt;
}

// Never fails: anything past maxNestingDepth, a non-finite double, or a var kind that JSON has no
// form for becomes null.
Json toJsonValue (const juce::var& value, int depth)
{
    if (depth > maxNestingDepth)
        return nullptr;
    if (value.isBool())
        return static_cast<bool> (value);
    if (value.isInt() || value.isInt64())
        return static_cast<std::int64_t> (static_cast<juce::int64> (value));
    if (value.isDouble())
    {
        const auto d = static_cast<double> (value);
        return std::isfinite (d) ? Json (d) : Json (nullptr);
    }
    if (value.isString())
        return value.toString().toStdString();
    if (const auto* array = value.getArray())
    {
        auto result = Json::array();
        for (const auto& item : *array)
            result.push_back (toJsonValue (item, depth + 1));
        return result;
    }
    if (auto* object = value.getDynamicObject())
    {
        auto result = Json::object();
        for (const auto& property : object->getProperties())
            result[property.name.toString().toStdString()] = toJsonValue (property.value, depth + 1);
        return result;
    }
    return nullptr;
}

std::string dumpAscii (const Json& json)
{
    return json.dump (-1, ' ', true, Json::error_handler_t::replace);
}
} // namespace

std::optional<PageMessage> parsePageMessage (const juce::String& text)
{
    auto checked = checkPageMessage (text.toStdString());
    if (! checked)
        return std::nullopt;

    // The payload counts as nesting level 1, while toJson starts at 0.
    auto payload = toVar (checked->payload, 1);
    if (! payload)
        return std::nullopt;

    return PageMessage { juce::String::fromUTF8 (checked->eventId.c_str()), std::move (*payload) };
}

juce::String toJson (const juce::var& value)
{
    return dumpAscii (toJsonValue (value, 0));
}

// The payload is encoded twice so that emitByBackend can JSON.parse it: {a: 1} first becomes the
// text {"a":1}, then the literal "{\"a\":1}".
juce::String emitByBackendScript (const juce::String& eventId, const juce::var& payload)
{
    // Both arguments travel as JSON string literals: nothing in them can end the string or the statement.
    return "window.__JUCE__.backend.emitByBackend(" + juce::String (dumpAscii (Json (eventId.toStdString()))) + ", "
           + juce::String (dumpAscii (Json (toJson (payload).toStdString()))) + ");";
}

// postMessageStatement is spliced raw into the body of post, where the stringified message is in
// scope, and initialisationData goes in as a JSON literal. emitByBackend does nothing for an event
// without listeners and iterates over a copy of them, so a listener may remove itself while it is
// being called.
juce::String documentStartScript (const juce::String& postMessageStatement, const juce::var& initialisationData)
{
    // The backend object has the shape JUCE's front-end library expects (it keeps one that already exists), so
    // the native side can address listeners as soon as the page registers them.
    return juce::String (R"JS((function () {
  "use strict";
  const post = function (message) {
    message = String(message);
    )JS")
           + postMessageStatement + R"JS(
  };
  const listeners = new Map();
  let nextListenerId = 0;
  window.__JUCE__ = {
    postMessage: post,
    initialisationData: )JS"
           + toJson (initialisationData) + R"JS(,
    backend: {
      addEventListener: function (eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, new Map());
        const id = nextListenerId++;
        listeners.get(eventId).set(id, fn);
        return [eventId, id];
      },
      removeEventListener: function (token) {
        if (Array.isArray(token) && listeners.has(token[0])) listeners.get(token[0]).delete(token[1]);
      },
      emitEvent: function (eventId, object) {
        post(JSON.stringify({ eventId: eventId, payload: object }));
      },
      emitByBackend: function (eventId, jsonText) {
        const group = listeners.get(eventId);
        if (group === undefined) return;
        const object = JSON.parse(jsonText);
        for (const fn of Array.from(group.values())) fn(object);
      }
    }
  };
})();
)JS";
}

} // namespace velmora::webview::protocol
