// Prints, as one JSON object, what the native side of the web integration gives a page: the document-start
// script a browser with the editor's nine relays composes (its postMessage records into window.__posted) and a
// few emitByBackend statements. The page test runs these in Chromium, so the bridge is tested against JUCE's
// front-end library rather than against our reading of it.
#include "tests/support/FakeWebViewBackend.h"
#include "webview/EventProtocol.h"
#include "webview/JuceWebIntegration.h"

#include <iostream>

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o.get());
}
} // namespace

int main()
{
    namespace web = velmora::webview;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const char* names[] = { "Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave", "LowPassFilter", "HighPassFilter",
                            "InstrumentRange" };
    std::vector<std::unique_ptr<web::WebSliderRelay>> relays;
    auto options = web::WebBrowserComponent::Options {}.withNativeIntegrationEnabled();
    for (const auto* name : names)
    {
        relays.push_back (std::make_unique<web::WebSliderRelay> (name));
        options = options.withOptionsFrom (*relays.back());
    }

    auto record = std::make_shared<velmora::test::FakeWebViewBackend::Record>();
    {
        web::WebBrowserComponent browser (options.withBackendFactory ([record]
        {
            return std::make_unique<velmora::test::FakeWebViewBackend> (record);
        }));
    }

    // The fake's statement posts to a native object; the page test records into window.__posted instead.
    auto script = record->documentStartScript.replace ("fakeNative.post(message);",
                                                       "window.__posted.push(JSON.parse(message));");
    script = "window.__posted = [];\n" + script;

    const auto result = object ({
        { "documentStartScript", script },
        { "dryQuarter", web::protocol::emitByBackendScript ("__juce__sliderDry",
                                                           object ({ { "eventType", "valueChanged" }, { "value", 0.25 } })) },
        { "rangeProperties", web::protocol::emitByBackendScript ("__juce__sliderRange",
                                                                object ({ { "eventType", "propertiesChanged" },
                                                                          { "start", 20.0 }, { "end", 2020.0 },
                                                                          { "skew", 1.0 }, { "name", juce::String::fromUTF8 ("Range \"</script>\xe2\x80\xa8") },
                                                                          { "label", "Hz" }, { "numSteps", 2001 },
                                                                          { "interval", 0.0 }, { "parameterIndex", 2 } })) },
        { "rangeValue", web::protocol::emitByBackendScript ("__juce__sliderRange",
                                                           object ({ { "eventType", "valueChanged" }, { "value", 520.0 } })) },
        { "unknownEvent", web::protocol::emitByBackendScript ("__juce__sliderNobody", object ({ { "x", 1 } })) },
    });
    std::cout << web::protocol::toJson (result) << std::endl;
    return 0;
}
