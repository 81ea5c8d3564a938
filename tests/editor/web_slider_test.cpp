// The slider relay and its parameter attachment, driven through a browser whose web view is a fake: the test
// plays the page by posting the messages JUCE's front-end library would post.
#include "tests/support/FakeWebViewBackend.h"
#include "tests/support/InertProcessor.h"
#include "webview/JuceWebIntegration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace web = velmora::webview;
using ::testing::ElementsAre;
using velmora::test::decodeEmittedEvents;
using velmora::test::EmittedEvent;
using velmora::test::FakeWebViewBackend;

namespace {
// Three float parameters, added in the order Dry, Range, Wave, so their parameter indices are 0, 1
// and 2. Dry is linear over 0..1. Range runs from 20 to 2000 with skew 0.5 and starts at 100. Wave
// has interval 1, so only 0 and 1 can be stored.
class TestProcessor final : public velmora::test::InertProcessor {
public:
    TestProcessor()
    {
        addParameter(dry = new juce::AudioParameterFloat("Dry", "Dry", 0.0f, 1.0f, 0.0f));
        // Interval 0 means Range is continuous. The skew of 0.5 is what the properties answer must
        // report back to the page.
        addParameter(range = new juce::AudioParameterFloat("Range", "Range",
                                                           juce::NormalisableRange<float>(20.0f, 2000.0f, 0.0f, 0.5f),
                                                           100.0f));
        // With step 1.0 over 0..1, a value of 0.4 snaps to 0 and 0.6 snaps to 1, which the
        // snapping test relies on.
        addParameter(wave = new juce::AudioParameterFloat("Wave", "Wave",
                                                          juce::NormalisableRange<float>(0.0f, 1.0f, 1.0f), 0.0f));
    }

    // The processor owns these parameters once they are added, so the pointers stay valid for as
    // long as the fixture's processor lives.
    juce::AudioParameterFloat* dry = nullptr;
    juce::AudioParameterFloat* range = nullptr;
    juce::AudioParameterFloat* wave = nullptr;
};

// What the host would see of a parameter: gesture begins and ends and the values in between.
class HostLog final : private juce::AudioProcessorParameter::Listener {
public:
    // Registers in the constructor and unregisters in the destructor, so a log must not outlive
    // its parameter. Each test declares its log locally, which keeps it inside the fixture's
    // lifetime.
    explicit HostLog(juce::RangedAudioParameter& p) : parameter(p) { parameter.addListener(this); }
    ~HostLog() override { parameter.removeListener(this); }

    std::vector<std::string> entries;

private:
    void parameterValueChanged(int, float normalised) override
    {
        // The listener receives a normalised value, which is converted back to real units and kept
        // to three decimals. A Dry value of 0.5 is logged as "value 0.500". For Dry the real and
        // normalised values are equal.
        entries.push_back("value " + juce::String(parameter.convertFrom0to1(normalised), 3).toStdString());
    }
    // Gesture edges land in the same vector as values, so the vector shows the exact order:
    // "begin", values, "end".
    void parameterGestureChanged(int, bool starting) override { entries.push_back(starting ? "begin" : "end"); }

    juce::RangedAudioParameter& parameter;
};

// The payload text is pasted in verbatim, so a test can send malformed payloads as well as valid
// ones. For example, sliderMessage("Dry", "{}") gives
// {"eventId":"__juce__sliderDry","payload":{}}. The name is case-sensitive against the relay
// names.
std::string sliderMessage(const std::string& name, const std::string& payloadJson)
{
    return R"({"eventId":"__juce__slider)" + name + R"(","payload":)" + payloadJson + "}";
}

class WebSliderTest : public ::testing::Test {
protected:
    // Every test starts with the fixture's browser and three attachments in place.
    void SetUp() override { openBrowser(); }

    // Attachments go first, then the browser. All of this happens before the relays, record and
    // processor they point at are destroyed with the fixture.
    void TearDown() override
    {
        waveAttachment.reset();
        rangeAttachment.reset();
        dryAttachment.reset();
        browser.reset();
    }

    web::WebBrowserComponent::Options options()
    {
        // The factory captures a copy of the shared pointer rather than the fixture, so every fake
        // backend it builds writes into the record the tests inspect.
        auto r = record;
        // Native integration lets page messages reach the relays. Keeping the page loaded means
        // hiding this browser does not navigate, as the last test checks. Relays are registered as
        // Dry, Range, Wave, the order the start script lists them in.
        return web::WebBrowserComponent::Options {}
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withOptionsFrom(dryRelay)
            .withOptionsFrom(rangeRelay)
            .withOptionsFrom(waveRelay)
            .withBackendFactory([r] { return std::make_unique<FakeWebViewBackend>(r); });
    }

    void openBrowser()
    {
        // The browser is built from the relays first, and the attachments then bind each parameter
        // to its relay.
        browser = std::make_unique<web::WebBrowserComponent>(options());
        dryAttachment = std::make_unique<web::WebSliderParameterAttachment>(*processor.dry, dryRelay);
        rangeAttachment = std::make_unique<web::WebSliderParameterAttachment>(*processor.range, rangeRelay);
        waveAttachment = std::make_unique<web::WebSliderParameterAttachment>(*processor.wave, waveRelay);
        // Any scripts recorded during setup are dropped, so each test sees only what its own
        // actions emit.
        record->scripts.clear();
    }

    // Plays the page by invoking the callback the browser gave the fake backend, passing the text
    // as UTF-8.
    void pageSends(const std::string& text) { record->callbacks.messageFromPage(juce::String::fromUTF8(text.c_str())); }
    void dryPageSends(const std::string& payloadJson) { pageSends(sliderMessage("Dry", payloadJson)); }

    // Decoding then clearing means each call returns only the events emitted since the previous
    // call.
    std::vector<EmittedEvent> takeEmitted()
    {
        auto events = decodeEmittedEvents(record->scripts);
        record->scripts.clear();
        return events;
    }

    // Declared first, so JUCE is initialised before every other member and shut down after all of
    // them.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TestProcessor processor;
    // Shared with each fake backend. It collects callbacks, emitted scripts, navigations, the
    // document-start script and the destroyed flag.
    std::shared_ptr<FakeWebViewBackend::Record> record = std::make_shared<FakeWebViewBackend::Record>();
    // The relay name is the suffix of its event id, for example "__juce__sliderDry".
    web::WebSliderRelay dryRelay { "Dry" };
    web::WebSliderRelay rangeRelay { "Range" };
    web::WebSliderRelay waveRelay { "Wave" };
    std::unique_ptr<web::WebBrowserComponent> browser;
    std::unique_ptr<web::WebSliderParameterAttachment> dryAttachment;
    std::unique_ptr<web::WebSliderParameterAttachment> rangeAttachment;
    std::unique_ptr<web::WebSliderParameterAttachment> waveAttachment;
};
} // namespace

// A page that asks for an initial update gets the parameter's properties first and then its
// current value. Asking a second time gets both again.
TEST_F(WebSliderTest, InitialUpdateAnswersPropertiesThenValue)
{
    // 500 is converted to the skewed normalised space, so the value reported later, back in real
    // units, is compared with a 1e-3 tolerance.
    processor.range->setValueNotifyingHost(processor.range->convertTo0to1(500.0f));
    // Discards the valueChanged event caused by the host change above, so only the answers to the
    // requests are counted.
    takeEmitted();

    // A reloaded page asks again and gets the full answer again, though nothing changed in between.
    pageSends(sliderMessage("Range", R"({"eventType":"requestInitialUpdate"})"));
    // The first request also yields exactly two events, which the second request must repeat.
    EXPECT_EQ(takeEmitted().size(), 2u);
    pageSends(sliderMessage("Range", R"({"eventType":"requestInitialUpdate"})"));

    const auto events = takeEmitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventId, "__juce__sliderRange");
    const auto& properties = events[0].payload;
    EXPECT_EQ(properties["eventType"], "propertiesChanged");
    EXPECT_DOUBLE_EQ(properties["start"].get<double>(), 20.0);
    EXPECT_DOUBLE_EQ(properties["end"].get<double>(), 2000.0);
    EXPECT_DOUBLE_EQ(properties["skew"].get<double>(), 0.5);
    EXPECT_EQ(properties["name"], "Range");
    EXPECT_EQ(properties["label"], "");
    EXPECT_DOUBLE_EQ(properties["interval"].get<double>(), 0.0);
    // Range was the second parameter added, so its index is 1.
    EXPECT_EQ(properties["parameterIndex"], 1);
    EXPECT_TRUE(properties.contains("numSteps"));

    EXPECT_EQ(events[1].eventId, "__juce__sliderRange");
    EXPECT_EQ(events[1].payload["eventType"], "valueChanged");
    // The value is reported in real units, 500, not as a normalised fraction.
    EXPECT_NEAR(events[1].payload["value"].get<double>(), 500.0, 1e-3);
}

// Drag start, two values and drag end arrive at the host as one begin, the two values in order,
// and one end.
TEST_F(WebSliderTest, DragBecomesOneGesture)
{
    HostLog host(*processor.dry);

    dryPageSends(R"({"eventType":"sliderDragStarted"})");
    dryPageSends(R"({"eventType":"valueChanged","value":0.5})");
    dryPageSends(R"({"eventType":"valueChanged","value":0.75})");
    dryPageSends(R"({"eventType":"sliderDragEnded"})");

    EXPECT_THAT(host.entries, ElementsAre("begin", "value 0.500", "value 0.750", "end"));
    // The last value of the drag is the one that stays.
    EXPECT_FLOAT_EQ(processor.dry->get(), 0.75f);
    // The page already shows what it sent: no echo that could arrive late and pull the slider back.
    EXPECT_TRUE(takeEmitted().empty());
}

// When the parameter snaps a value from the page, the snapped value is sent back to the page. Here
// 0.4 becomes 0 and 0.6 becomes 1, and both are echoed.
TEST_F(WebSliderTest, ValueTheParameterSnapsIsSentBack)
{
    pageSends(sliderMessage("Wave", R"({"eventType":"valueChanged","value":0.4})"));
    EXPECT_FLOAT_EQ(processor.wave->get(), 0.0f);
    pageSends(sliderMessage("Wave", R"({"eventType":"valueChanged","value":0.6})"));
    EXPECT_FLOAT_EQ(processor.wave->get(), 1.0f);

    const auto events = takeEmitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventId, "__juce__sliderWave");
    EXPECT_DOUBLE_EQ(events[0].payload["value"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(events[1].payload["value"].get<double>(), 1.0);
}

// A value sent outside a drag is wrapped in its own begin and end.
TEST_F(WebSliderTest, ValueWithoutDragIsAGestureOfItsOwn)
{
    HostLog host(*processor.dry);
    dryPageSends(R"({"eventType":"valueChanged","value":0.25})");
    EXPECT_THAT(host.entries, ElementsAre("begin", "value 0.250", "end"));
}

// A change made on the host side produces exactly one valueChanged event. For Dry the real value
// 0.8 equals the normalised one.
TEST_F(WebSliderTest, HostChangeReachesThePage)
{
    processor.dry->setValueNotifyingHost(0.8f);

    const auto events = takeEmitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, "__juce__sliderDry");
    EXPECT_EQ(events[0].payload["eventType"], "valueChanged");
    EXPECT_NEAR(events[0].payload["value"].get<double>(), 0.8, 1e-6);
}

// 50000 is stored as the top of the range, 2000, and because this differs from what the page sent
// it is echoed. -3.5 becomes the bottom, 20.
TEST_F(WebSliderTest, ValuesAreClampedToTheRange)
{
    pageSends(sliderMessage("Range", R"({"eventType":"valueChanged","value":50000})"));
    EXPECT_FLOAT_EQ(processor.range->get(), 2000.0f);
    const auto events = takeEmitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_DOUBLE_EQ(events[0].payload["value"].get<double>(), 2000.0); // the page learns the clamped value
    pageSends(sliderMessage("Range", R"({"eventType":"valueChanged","value":-3.5})"));
    EXPECT_FLOAT_EQ(processor.range->get(), 20.0f);
}

// Each malformed message must leave no trace: no host entries, Dry still at 0, and nothing emitted
// back. A valid message afterwards must still work.
TEST_F(WebSliderTest, UntrustedMessagesAreRejected)
{
    // 100 nested arrays, used as the value of an extra field in an otherwise valid message.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // A valid Dry message padded past 70 KiB with an extra string field.
    const std::string huge = sliderMessage("Dry", R"({"eventType":"valueChanged","value":0.9,"pad":")" + std::string(70 * 1024, 'x') + "\"}");
    // The cases cover non-JSON text, trailing text or a leading comment, and missing or wrongly
    // typed id or payload. They also include a wrong-case or unknown relay name, an unknown
    // eventType, non-numeric or non-finite values, a value beyond float, deep nesting and excess
    // size.
    const std::vector<std::string> messages = {
        "",
        "not json",
        "{\"eventId\":\"__juce__sliderDry\"", // truncated
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":0.9})") + " trailing",
        "/*c*/" + sliderMessage("Dry", R"({"eventType":"valueChanged","value":0.9})"),
        R"({"eventId":"__juce__sliderDry"})", // no payload
        R"({"payload":{"eventType":"valueChanged","value":0.9}})", // no event id
        R"({"eventId":7,"payload":{"eventType":"valueChanged","value":0.9}})",
        R"([{"eventId":"__juce__sliderDry","payload":{"eventType":"valueChanged","value":0.9}}])",
        R"({"eventId":"","payload":{}})",
        R"({"eventId":"__juce__sliderdry","payload":{"eventType":"valueChanged","value":0.9}})",
        R"({"eventId":"__juce__sliderNope","payload":{"eventType":"valueChanged","value":0.9}})",
        sliderMessage("Dry", R"("valueChanged")"),
        sliderMessage("Dry", R"([0.9])"),
        sliderMessage("Dry", R"({"eventType":"setValue","value":0.9})"),
        sliderMessage("Dry", R"({"eventType":7,"value":0.9})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged"})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":"0.9"})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":true})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":null})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":[0.9]})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":NaN})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":Infinity})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":1e999})"),
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":1e39})"), // beyond float
        sliderMessage("Dry", R"({"eventType":"valueChanged","value":0.9,"x":)" + deep + "}"),
        huge,
    };

    HostLog host(*processor.dry);
    for (const auto& message : messages)
        pageSends(message);

    // None of the messages reached the host.
    EXPECT_TRUE(host.entries.empty());
    EXPECT_FLOAT_EQ(processor.dry->get(), 0.0f);
    EXPECT_TRUE(takeEmitted().empty());

    // Rejecting bad input must not disable the relay.
    dryPageSends(R"({"eventType":"valueChanged","value":0.9})");
    EXPECT_FLOAT_EQ(processor.dry->get(), 0.9f);
}

// An end with no open drag is ignored, a second start during a drag is ignored, and a second end
// is ignored. Only one begin and one end reach the host.
TEST_F(WebSliderTest, DragStartsAndEndsStayBalanced)
{
    HostLog host(*processor.dry);
    dryPageSends(R"({"eventType":"sliderDragEnded"})");
    dryPageSends(R"({"eventType":"sliderDragStarted"})");
    dryPageSends(R"({"eventType":"sliderDragStarted"})");
    dryPageSends(R"({"eventType":"sliderDragEnded"})");
    dryPageSends(R"({"eventType":"sliderDragEnded"})");
    EXPECT_THAT(host.entries, ElementsAre("begin", "end"));
}

// Starting a page load while a drag is open closes the gesture and clears the relay's dragging
// state. The load of the backend URL is itself allowed.
TEST_F(WebSliderTest, GestureLeftOpenEndsWhenThePageChanges)
{
    HostLog host(*processor.dry);
    dryPageSends(R"({"eventType":"sliderDragStarted"})");
    ASSERT_TRUE(record->callbacks.pageAboutToLoad("juce://juce.backend/"));
    EXPECT_THAT(host.entries, ElementsAre("begin", "end"));
    EXPECT_FALSE(dryRelay.isDragging());
}

// Destroying the browser destroys its fake backend and closes the open gesture. After that, the
// host's changes still update the relay's stored value.
TEST_F(WebSliderTest, GestureLeftOpenEndsWhenTheBrowserGoesAndRelaysOutliveIt)
{
    HostLog host(*processor.dry);
    dryPageSends(R"({"eventType":"sliderDragStarted"})");
    browser.reset();
    EXPECT_TRUE(record->destroyed);
    EXPECT_THAT(host.entries, ElementsAre("begin", "end"));

    // Attachments and relays still work without a browser; nothing is sent anywhere.
    processor.dry->setValueNotifyingHost(0.3f);
    EXPECT_FLOAT_EQ(dryRelay.getValue(), 0.3f);
}

// Destroying the attachment mid-drag sends the missing end to the host.
TEST_F(WebSliderTest, GestureLeftOpenEndsWhenTheAttachmentGoes)
{
    HostLog host(*processor.dry);
    dryPageSends(R"({"eventType":"sliderDragStarted"})");
    dryAttachment.reset();
    EXPECT_THAT(host.entries, ElementsAre("begin", "end"));
}

// A relay is destroyed while a browser built from it and an attachment to it still exist. The test
// then checks that later messages, host changes and teardown leave Dry untouched.
TEST_F(WebSliderTest, RelayDestroyedBeforeItsBrowserOrAttachmentIsHarmless)
{
    auto relay = std::make_unique<web::WebSliderRelay>("Wave");
    auto r = record;
    auto other = std::make_unique<web::WebBrowserComponent>(
        web::WebBrowserComponent::Options {}.withNativeIntegrationEnabled().withOptionsFrom(*relay).withBackendFactory(
            [r] { return std::make_unique<FakeWebViewBackend>(r); }));
    // This binds Dry to a relay named Wave. A Wave message could only move Dry through this relay.
    auto attachment = std::make_unique<web::WebSliderParameterAttachment>(*processor.dry, *relay);

    relay.reset();
    pageSends(sliderMessage("Wave", R"({"eventType":"valueChanged","value":0.4})"));
    EXPECT_FLOAT_EQ(processor.dry->get(), 0.0f);
    processor.dry->setValueNotifyingHost(0.6f);
    attachment.reset();
    other.reset();
}

// The start script must contain the fake's bridge call, the relay names in registration order, the
// platform entry and the emit function the backend calls.
TEST_F(WebSliderTest, DocumentStartScriptCarriesTheBridgeAndTheRelayNames)
{
    const auto& script = record->documentStartScript;
    EXPECT_TRUE(script.contains("fakeNative.post(message);"));
    EXPECT_TRUE(script.contains(R"("__juce__sliders":["Dry","Range","Wave"])"));
    EXPECT_TRUE(script.contains(R"("__juce__platform":["linux"])"));
    EXPECT_TRUE(script.contains("emitByBackend"));
}

// The fixture gave no provider, so every resource request comes back empty.
TEST_F(WebSliderTest, ResourceRequestsGoToTheProvider)
{
    EXPECT_FALSE(record->callbacks.resourceRequested("/index.html").has_value()); // no provider given

    auto r = std::make_shared<FakeWebViewBackend::Record>();
    // Serves two bytes as text/plain for /a.txt and nothing for other paths. For /throw it throws,
    // and the browser must turn that into an empty answer.
    auto provider = [](const juce::String& path) -> std::optional<web::Resource> {
        if (path == "/throw")
            throw std::runtime_error("provider failed");
        if (path != "/a.txt")
            return std::nullopt;
        return web::Resource { { std::byte { 'h' }, std::byte { 'i' } }, "text/plain" };
    };
    web::WebBrowserComponent other(web::WebBrowserComponent::Options {}
                                       .withResourceProvider(provider)
                                       .withBackendFactory([r] { return std::make_unique<FakeWebViewBackend>(r); }));

    const auto served = r->callbacks.resourceRequested("/a.txt");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->mimeType, "text/plain");
    EXPECT_EQ(served->data.size(), 2u);
    EXPECT_FALSE(r->callbacks.resourceRequested("/b.txt").has_value());
    EXPECT_FALSE(r->callbacks.resourceRequested("/throw").has_value());
    // Without native integration no start script is installed.
    EXPECT_TRUE(r->documentStartScript.isEmpty()); // no native integration asked for
    EXPECT_EQ(web::WebBrowserComponent::getResourceProviderRoot(), "juce://juce.backend/");
}

// Only a well-formed call to a registered function is answered. The answer is a __juce__complete
// event whose promiseId is the call's resultId.
TEST_F(WebSliderTest, NativeFunctionsAnswerThroughCompletion)
{
    auto r = std::make_shared<FakeWebViewBackend::Record>();
    web::WebBrowserComponent other(
        web::WebBrowserComponent::Options {}
            .withNativeIntegrationEnabled()
            .withNativeFunction("add",
                                [](const juce::Array<juce::var>& args, auto complete) { complete(static_cast<double>(args[0]) + static_cast<double>(args[1])); })
            .withBackendFactory([r] { return std::make_unique<FakeWebViewBackend>(r); }));

    EXPECT_TRUE(r->documentStartScript.contains(R"("__juce__functions":["add"])"));
    // This is the valid call, the only one expected to produce an event.
    r->callbacks.messageFromPage(R"({"eventId":"__juce__invoke","payload":{"name":"add","params":[2,3],"resultId":4}})");
    // "sub" is not registered, and the next call's params are a string rather than an array.
    // Neither may emit anything.
    r->callbacks.messageFromPage(R"({"eventId":"__juce__invoke","payload":{"name":"sub","params":[2,3],"resultId":5}})");
    r->callbacks.messageFromPage(R"({"eventId":"__juce__invoke","payload":{"name":"add","params":"x","resultId":6}})");

    const auto events = decodeEmittedEvents(r->scripts);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventId, "__juce__complete");
    EXPECT_EQ(events[0].payload["promiseId"], 4);
    EXPECT_DOUBLE_EQ(events[0].payload["result"].get<double>(), 5.0);
}

namespace {
class PolicyBrowser final : public web::WebBrowserComponent {
public:
    using WebBrowserComponent::WebBrowserComponent;
    bool pageAboutToLoad(const juce::String& url) override
    {
        calls.push_back("about " + url.toStdString());
        return url.startsWith("juce://");
    }
    void pageFinishedLoading(const juce::String& url) override { calls.push_back("finished " + url.toStdString()); }
    bool pageLoadHadNetworkError(const juce::String& info) override
    {
        calls.push_back("error " + info.toStdString());
        return false;
    }
    std::vector<std::string> calls;
};
} // namespace

// goToURL is forwarded to the backend. Each callback from the fake reaches the override in order
// and returns the override's result.
TEST_F(WebSliderTest, PageCallbacksReachTheOverrides)
{
    auto r = std::make_shared<FakeWebViewBackend::Record>();
    PolicyBrowser other(web::WebBrowserComponent::Options {}.withBackendFactory(
        [r] { return std::make_unique<FakeWebViewBackend>(r); }));

    other.goToURL("http://localhost:3000/");
    EXPECT_EQ(r->navigations, std::vector<juce::String> { "http://localhost:3000/" });
    EXPECT_FALSE(r->callbacks.pageAboutToLoad("https://example.invalid/"));
    EXPECT_TRUE(r->callbacks.pageAboutToLoad("juce://juce.backend/"));
    r->callbacks.pageFinishedLoading("juce://juce.backend/");
    EXPECT_FALSE(r->callbacks.pageLoadHadNetworkError("refused"));
    EXPECT_THAT(other.calls, ElementsAre("about https://example.invalid/", "about juce://juce.backend/", "finished juce://juce.backend/", "error refused"));
    // With a backend present the browser holds exactly one child component, in contrast to the
    // zero of the next test.
    EXPECT_EQ(other.getNumChildComponents(), 1);
}

TEST_F(WebSliderTest, WithoutABackendTheBrowserIsEmptyAndEverythingElseWorks)
{
    // A null factory, a factory that returns null and a factory that throws must each leave the
    // browser without a backend.
    const std::vector<web::WebBrowserComponent::BackendFactory> factories = {
        nullptr,
        [] { return std::unique_ptr<web::WebViewBackend>(); },
        []() -> std::unique_ptr<web::WebViewBackend> { throw std::runtime_error("no display"); },
    };

    for (const auto& factory : factories) {
        web::WebSliderRelay relay("Dry");
        web::WebBrowserComponent empty(
            web::WebBrowserComponent::Options {}.withNativeIntegrationEnabled().withOptionsFrom(relay).withBackendFactory(factory));
        // The attachment still carries host changes into the relay without any page.
        web::WebSliderParameterAttachment attachment(*processor.dry, relay);

        EXPECT_FALSE(empty.hasBackend());
        EXPECT_EQ(empty.getNumChildComponents(), 0);
        // Navigation, script evaluation and resizing must all be harmless without a backend.
        empty.goToURL("juce://juce.backend/");
        empty.evaluateJavascript("1");
        empty.setBounds(0, 0, 600, 600);
        processor.dry->setValueNotifyingHost(0.4f);
        EXPECT_FLOAT_EQ(relay.getValue(), 0.4f);
    }
}

// A browser created without the keep option navigates to about:blank when hidden and stops sending
// scripts. When shown again it returns to its last URL and resumes sending.
TEST_F(WebSliderTest, HiddenBrowserUnloadsItsPageUnlessAskedToKeepIt)
{
    auto r = std::make_shared<FakeWebViewBackend::Record>();
    web::WebSliderRelay relay("Dry");
    web::WebBrowserComponent other(web::WebBrowserComponent::Options {}
                                       .withNativeIntegrationEnabled()
                                       .withOptionsFrom(relay)
                                       .withBackendFactory([r] { return std::make_unique<FakeWebViewBackend>(r); }));
    other.setVisible(true);
    other.goToURL("juce://juce.backend/");

    other.setVisible(false);
    // The relay's change while hidden must produce no script.
    EXPECT_EQ(r->navigations.back(), "about:blank");
    relay.setValue(0.5f);
    EXPECT_TRUE(r->scripts.empty());
    // The browser must allow its own blank navigation.
    EXPECT_TRUE(r->callbacks.pageAboutToLoad("about:blank"));

    other.setVisible(true);
    EXPECT_EQ(r->navigations.back(), "juce://juce.backend/");
    relay.setValue(0.6f);
    // Exactly one script, for the change made after the page came back.
    EXPECT_EQ(r->scripts.size(), 1u);

    // The kept page of the fixture's browser survives hiding.
    browser->setVisible(true);
    browser->setVisible(false);
    // The fixture browser keeps its page, so hiding it caused no navigation at all.
    EXPECT_TRUE(record->navigations.empty());
}
