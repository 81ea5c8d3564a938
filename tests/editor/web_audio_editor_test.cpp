// The product's web page editor on a fake web view: where it may navigate, how a development build falls back to
// the built-in page, when the browser shows, what shows while the page loads and once the web view dies, how it
// finds its parameters, that a page slider moves the host parameter, and that the page follows values the
// processor changed in place and reported from any thread. Built twice: for a user's build and for a development
// build (VELMORA_DEV_SERVER), whose editor tries the development server first.
#include "editor/WebBrowserAudioEditor.h"
#include "tests/support/FakeWebViewBackend.h"
#include "tests/support/InertProcessor.h"
#include "webview/linux/LinuxWebViewBackend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

// JUCE's own step of its message loop (the editor tests' JUCE build has no modal loops to call instead).
namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

using ::testing::ElementsAre;
using velmora::test::decodeEmittedEvents;
using velmora::test::FakeWebViewBackend;

namespace {
constexpr auto providerRoot = "juce://juce.backend/";
constexpr bool developmentBuild = VELMORA_DEV_SERVER != 0;
// A function, not a constant: the development address is another file's static.
juce::String openingAddress() { return WebBrowserAudioEditor::startAddress(); }

// Counts the gestures the editor starts and ends on one parameter.
struct GestureCount final : juce::AudioProcessorParameter::Listener {
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begun : ended); }
    int begun = 0, ended = 0;
};

void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

// The last value each slider was sent ("valueChanged"), by slider name, from the scripts the page received.
std::map<std::string, double> sentSliderValues(const std::vector<juce::String>& scripts)
{
    const std::string prefix = "__juce__slider";
    std::map<std::string, double> values;
    for (const auto& event : decodeEmittedEvents(scripts))
        if (event.eventId.rfind(prefix, 0) == 0 && event.payload.value("eventType", "") == "valueChanged")
            values[event.eventId.substr(prefix.size())] = event.payload.value("value", -1.0);
    return values;
}

// The processor's report of values it changed in place, as the plug-in sends it after a restored state or a
// program the host chose.
const auto valuesChangedInPlace = juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged(true);

// Whether any pixel of the editor's middle row differs from the fill (a line of text is drawn there).
bool noteDrawn(WebBrowserAudioEditor& editor)
{
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g(image);
        editor.paint(g);
    }
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt(x, image.getHeight() / 2).getARGB() != 0xff16161eu)
            return true;
    return false;
}

// A processor carrying the product's nine parameter names (or all but one), plus one of another kind.
class NamedParameterProcessor final : public velmora::test::InertProcessor {
public:
    explicit NamedParameterProcessor(const juce::String& leaveOut = {})
    {
        for (const auto* name : WebBrowserAudioEditor::parameterNames)
            if (leaveOut != name)
                addParameter(new juce::AudioParameterFloat(juce::String(name) + "Id", name, 0.0f, 1.0f, 0.25f));
        addParameter(new juce::AudioParameterBool("byps", "Bypass", false));
    }

    juce::AudioParameterFloat& parameter(const juce::String& name)
    {
        for (auto* p : getParameters())
            if (p->getName(128) == name)
                return dynamic_cast<juce::AudioParameterFloat&>(*p);
        throw std::logic_error("no test parameter " + name.toStdString());
    }

    bool hasEditor() const override { return true; }
};

class WebAudioEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto r = record;
        WebBrowserAudioEditor::setWebViewFactory([r] { return std::make_unique<FakeWebViewBackend>(r); });
    }

    void TearDown() override { WebBrowserAudioEditor::setWebViewFactory({}); }

    std::unique_ptr<WebBrowserAudioEditor> openEditor()
    {
        return std::make_unique<WebBrowserAudioEditor>(processor);
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    NamedParameterProcessor processor;
    std::shared_ptr<FakeWebViewBackend::Record> record = std::make_shared<FakeWebViewBackend::Record>();
};
} // namespace

#if VELMORA_DEV_SERVER
TEST(DevServerAddress, IsLoopbackPort3000RootWithTrailingSlashAndWhereTheEditorStarts)
{
    EXPECT_EQ(devServerAddress, "http://127.0.0.1:3000/");
    EXPECT_EQ(openingAddress(), devServerAddress);
}
#else
TEST(StartAddress, IsTheBuiltInPageInAUsersBuild)
{
    EXPECT_EQ(openingAddress(), providerRoot);
}
#endif

TEST_F(WebAudioEditorTest, OpensHiddenOnItsStartAddressAt600By600)
{
    auto editor = openEditor();

    EXPECT_THAT(record->navigations, ElementsAre(openingAddress()));
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getHeight(), 600);
    EXPECT_FALSE(editor->isResizable());
    auto& browser = editor->getBrowser();
    EXPECT_EQ(browser.getParentComponent(), editor.get());
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(browser.getBounds(), editor->getLocalBounds());
    EXPECT_EQ(browser.hasUsedEmbeddedFallback(), !developmentBuild);

    // The page learns the nine slider names in the relays' order.
    const auto script = record->documentStartScript;
    auto previous = -1;
    for (const auto* name : WebBrowserAudioEditor::parameterNames) {
        const auto at = script.indexOf("\"" + juce::String(name) + "\"");
        ASSERT_GT(at, previous) << name;
        previous = at;
    }
}

TEST_F(WebAudioEditorTest, PaintsTheFillColourWhileTheBrowserIsHidden)
{
    auto editor = openEditor();
    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g(image);
        editor->paint(g);
    }
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 300, 200 }, { 599, 599 } })
        EXPECT_EQ(image.getPixelAt(x, y).getARGB(), 0xff16161eu) << x << "," << y;
}

// Never a bare window: until a page has finished loading the fill says that one is on its way; a page that shows
// covers it; the next navigation hides the page and brings the note back; a dead web view has its own note.
TEST_F(WebAudioEditorTest, TheFillSaysThePageIsLoadingUntilItShows)
{
    auto editor = openEditor();
    auto& callbacks = record->callbacks;
    const juce::String loading = WebBrowserAudioEditor::pageLoadingNote;
    const juce::String ended = WebBrowserAudioEditor::webViewEndedNote;
    EXPECT_TRUE(loading.startsWith("Loading"));

    struct Step {
        const char* what;
        std::function<void()> action;
        const juce::String* note; // nullptr: none
    };
    const Step steps[] = {
        { "opened", [] {}, &loading },
        { "navigation allowed", [&] { callbacks.pageAboutToLoad(openingAddress()); }, &loading },
        { "page finished", [&] { callbacks.pageFinishedLoading(openingAddress()); }, nullptr },
        { "next navigation", [&] { callbacks.pageAboutToLoad(openingAddress()); }, &loading },
        { "page finished again", [&] { callbacks.pageFinishedLoading(openingAddress()); }, nullptr },
        { "web view ended", [&] { callbacks.webViewEnded("web view helper ended"); }, &ended },
    };
    for (const auto& step : steps) {
        step.action();
        const auto* note = editor->getFillNote();
        if (step.note == nullptr) {
            EXPECT_EQ(note, nullptr) << step.what;
            EXPECT_TRUE(editor->getBrowser().isVisible()) << step.what;
        } else {
            ASSERT_NE(note, nullptr) << step.what;
            EXPECT_EQ(juce::String(note), *step.note) << step.what;
            EXPECT_FALSE(editor->getBrowser().isVisible()) << step.what;
            EXPECT_TRUE(noteDrawn(*editor)) << step.what;
        }
    }
}

TEST_F(WebAudioEditorTest, NavigationPolicy)
{
    struct Case {
        const char* address;
        bool allowedInDevelopment;
        bool allowedForUsers; // a user's build knows no development server: whatever listens there is refused
    };
    const Case cases[] = {
        { "http://127.0.0.1:3000/", true, false },
        { "http://127.0.0.1:3000/index.html?x=1", true, false },
        { "http://127.0.0.1:3000/sub/page", true, false },
        { providerRoot, true, true },
        { "http://127.0.0.1:3000", false, false }, // no trailing slash: not under the address
        { "http://127.0.0.1:3000.example.com/", false, false }, // the host name only starts like it
        { "http://127.0.0.1:30000/", false, false },
        { "HTTP://127.0.0.1:3000/", false, false }, // the prefix is compared case-sensitively
        { "https://127.0.0.1:3000/", false, false },
        { "http://localhost:3000/", false, false },
        { "juce://juce.backend/index.html", false, false }, // the root only, exactly
        { "juce://juce.backend", false, false },
        { "https://example.com/", false, false },
        { "about:blank", false, false },
        { "file:///etc/passwd", false, false },
        { "", false, false },
    };

    auto editor = openEditor();
    auto& browser = editor->getBrowser();
    for (const auto& c : cases) {
        browser.setVisible(true);
        EXPECT_EQ(browser.pageAboutToLoad(c.address), developmentBuild ? c.allowedInDevelopment : c.allowedForUsers)
            << c.address;
        EXPECT_FALSE(browser.isVisible()) << "hidden by any navigation: " << c.address;
    }
}

TEST_F(WebAudioEditorTest, ARefusedNavigationLeavesTheBrowserHiddenUntilAPageFinishes)
{
    auto editor = openEditor();
    auto& callbacks = record->callbacks;
    callbacks.pageAboutToLoad(openingAddress());
    callbacks.pageFinishedLoading(openingAddress());
    EXPECT_TRUE(editor->getBrowser().isVisible());

    EXPECT_FALSE(callbacks.pageAboutToLoad("https://example.com/"));
    EXPECT_FALSE(editor->getBrowser().isVisible());
    callbacks.pageFinishedLoading(openingAddress());
    EXPECT_TRUE(editor->getBrowser().isVisible());
}

#if VELMORA_DEV_SERVER
TEST_F(WebAudioEditorTest, FirstNetworkErrorFallsBackToTheBuiltInPageSecondShowsTheErrorPage)
{
    auto editor = openEditor();
    auto& callbacks = record->callbacks;

    EXPECT_TRUE(callbacks.pageAboutToLoad(devServerAddress));
    EXPECT_FALSE(callbacks.pageLoadHadNetworkError("Connection refused"));
    EXPECT_TRUE(editor->getBrowser().hasUsedEmbeddedFallback());
    EXPECT_THAT(record->navigations, ElementsAre(devServerAddress, providerRoot));
    EXPECT_FALSE(editor->getBrowser().isVisible());

    // The built-in page is served from the module.
    const auto page = callbacks.resourceRequested("/");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mimeType, "text/html");
    EXPECT_TRUE(callbacks.pageAboutToLoad(providerRoot));
    callbacks.pageFinishedLoading(providerRoot);
    EXPECT_TRUE(editor->getBrowser().isVisible());

    // A second error in the same editor: the web view's own error page, no further fallback.
    EXPECT_TRUE(callbacks.pageLoadHadNetworkError("Connection refused"));
    EXPECT_TRUE(callbacks.pageLoadHadNetworkError("Connection refused"));
    EXPECT_EQ(record->navigations.size(), 2u);
}

TEST_F(WebAudioEditorTest, ReopeningStartsAgainFromTheDevelopmentServer)
{
    {
        auto editor = openEditor();
        record->callbacks.pageLoadHadNetworkError("Connection refused");
    }
    EXPECT_TRUE(record->destroyed);

    record = std::make_shared<FakeWebViewBackend::Record>();
    SetUp();
    auto editor = openEditor();
    EXPECT_THAT(record->navigations, ElementsAre(devServerAddress));
    EXPECT_FALSE(editor->getBrowser().hasUsedEmbeddedFallback());
    EXPECT_FALSE(record->callbacks.pageLoadHadNetworkError("Connection refused"));
}
#else
TEST_F(WebAudioEditorTest, ANetworkErrorOnTheBuiltInPageShowsTheErrorPageWithoutAnotherNavigation)
{
    auto editor = openEditor();
    auto& callbacks = record->callbacks;

    EXPECT_TRUE(callbacks.pageAboutToLoad(providerRoot));
    EXPECT_TRUE(callbacks.pageLoadHadNetworkError("Connection refused"));
    EXPECT_THAT(record->navigations, ElementsAre(providerRoot));
}
#endif

TEST_F(WebAudioEditorTest, WhenTheWebViewDiesTheFillAndANoteShowAndADragThePageLeftOpenEnds)
{
    auto editor = openEditor();
    auto& callbacks = record->callbacks;
    auto& browser = editor->getBrowser();
    callbacks.pageAboutToLoad(openingAddress());
    callbacks.pageFinishedLoading(openingAddress());
    ASSERT_TRUE(browser.isVisible());

    GestureCount gestures;
    auto& dry = processor.parameter("Dry");
    dry.addListener(&gestures);
    callbacks.messageFromPage(R"({"eventId":"__juce__sliderDry","payload":{"eventType":"sliderDragStarted"}})");
    callbacks.messageFromPage(R"({"eventId":"__juce__sliderDry","payload":{"eventType":"valueChanged","value":0.8}})");
    ASSERT_EQ(gestures.begun, 1);
    ASSERT_EQ(gestures.ended, 0);

    callbacks.webViewEnded("web view helper ended");
    EXPECT_TRUE(browser.hasWebViewEnded());
    EXPECT_FALSE(browser.isVisible());
    EXPECT_EQ(gestures.ended, 1) << "the host saw the drag begin and never end";
    dry.removeListener(&gestures);

    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g(image);
        editor->paint(g);
    }
    EXPECT_EQ(image.getPixelAt(300, 590).getARGB(), 0xff16161eu);
    bool noteDrawn = false;
    for (int x = 0; x < image.getWidth() && !noteDrawn; ++x)
        noteDrawn = image.getPixelAt(x, image.getHeight() / 2).getARGB() != 0xff16161eu;
    EXPECT_TRUE(noteDrawn) << "a line across the middle tells what happened";
}

TEST_F(WebAudioEditorTest, WithoutAWebViewTheEditorStillOpensOnItsFill)
{
    WebBrowserAudioEditor::setWebViewFactory([]() -> std::unique_ptr<velmora::webview::WebViewBackend> { throw std::runtime_error("no display"); });
    auto editor = openEditor();
    EXPECT_FALSE(editor->getBrowser().hasBackend());
    EXPECT_FALSE(editor->getBrowser().isVisible());
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getFillNote(), nullptr) << "no page is on its way";
}

// The real Linux web view where it cannot run: the editor opens on its fill and the process goes on (a helper
// that never started must not take it down with SIGPIPE on the first message). A web view that failed before the
// browser listened still reports its end, so the editor does not promise a page for ever.
TEST_F(WebAudioEditorTest, LinuxWebViewWithoutDisplayOrHelperLeavesTheFill)
{
    using velmora::webview::LinuxWebViewBackend;
    const juce::String savedDisplay(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");

    const juce::File missingHelper("/nonexistent/velmora-webview");
    for (const auto* display : { "", ":99" }) {
        if (*display == '\0')
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", display, 1);
        WebBrowserAudioEditor::setWebViewFactory([missingHelper] { return std::make_unique<LinuxWebViewBackend>(missingHelper); });
        auto editor = openEditor();
        auto& browser = editor->getBrowser();
        EXPECT_TRUE(browser.hasBackend()) << display;
        EXPECT_FALSE(browser.isVisible()) << display;
        browser.goToURL(openingAddress());
        browser.evaluateJavascript("1");
        dispatchPendingMessages();
        EXPECT_TRUE(browser.hasWebViewEnded()) << display;
        EXPECT_FALSE(browser.isVisible()) << display;
        EXPECT_EQ(juce::String(editor->getFillNote()), WebBrowserAudioEditor::webViewEndedNote) << display;

        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        {
            juce::Graphics g(image);
            editor->paint(g);
        }
        EXPECT_EQ(image.getPixelAt(300, 590).getARGB(), 0xff16161eu) << display;
    }

    if (savedDisplay.isEmpty())
        ::unsetenv("DISPLAY");
    else
        ::setenv("DISPLAY", savedDisplay.toRawUTF8(), 1);
}

TEST_F(WebAudioEditorTest, FindParameterByNameIsExactAndThrowsWithTheName)
{
    auto editor = openEditor();
    EXPECT_EQ(&editor->findParameterByName("SubMix"), &processor.parameter("SubMix"));
    EXPECT_EQ(&editor->findParameterByName("Sub-2"), &processor.parameter("Sub-2"));

    for (const auto* missing : { "submix", "SubMix ", "Sub", "", "Nope" }) {
        try {
            editor->findParameterByName(missing);
            ADD_FAILURE() << "found " << missing;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Parameter not found: ") + missing);
        }
    }
}

TEST_F(WebAudioEditorTest, AProcessorWithoutOneOfTheNineParametersGetsNoEditor)
{
    NamedParameterProcessor incomplete("Wave");
    try {
        WebBrowserAudioEditor editor(incomplete);
        ADD_FAILURE() << "an editor was built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parameter not found: Wave");
    }
    EXPECT_TRUE(record->destroyed) << "the browser built before the failure is gone";
}

TEST_F(WebAudioEditorTest, PageSliderAndHostMoveTheSameParameter)
{
    auto editor = openEditor();
    auto& subMix = processor.parameter("SubMix");
    auto& callbacks = record->callbacks;
    const auto send = [&](const char* payload) { callbacks.messageFromPage(juce::String(R"({"eventId":"__juce__sliderSubMix","payload":)") + payload + "}"); };

    send(R"({"eventType":"sliderDragStarted"})");
    send(R"({"eventType":"valueChanged","value":0.75})");
    send(R"({"eventType":"sliderDragEnded"})");
    EXPECT_FLOAT_EQ(subMix.get(), 0.75f);

    record->scripts.clear();
    subMix.setValueNotifyingHost(0.5f);
    bool sawValue = false;
    for (const auto& event : decodeEmittedEvents(record->scripts))
        if (event.eventId == "__juce__sliderSubMix" && event.payload.value("eventType", "") == "valueChanged")
            sawValue = event.payload.value("value", -1.0) == 0.5;
    EXPECT_TRUE(sawValue);
}

// A restored state or a program the host chose changes the parameters in place, without listener calls, and the
// processor reports it once, from whichever thread it ran on. Every slider of the page then gets its parameter's
// value, on the message thread; the report itself only asks for that.
TEST_F(WebAudioEditorTest, ValuesChangedInPlaceReachThePageAfterTheProcessorsReportFromAnyThread)
{
    struct Case {
        const char* thread;
        bool fromAnotherThread;
    };
    for (const auto& c : { Case { "another thread", true }, Case { "the message thread", false } }) {
        SCOPED_TRACE(c.thread);
        auto editor = openEditor();
        record->callbacks.pageAboutToLoad(openingAddress());
        record->callbacks.pageFinishedLoading(openingAddress());
        dispatchPendingMessages();
        record->scripts.clear();

        GestureCount listenerCalls;
        // Through the base class, whose setValue is the plain, silent setter.
        juce::AudioProcessorParameter& subMix = processor.parameter("SubMix");
        juce::AudioProcessorParameter& wave = processor.parameter("Wave");
        subMix.addListener(&listenerCalls);
        const auto report = [&] {
            // setValue, not setValueNotifyingHost: no listener hears of it.
            subMix.setValue(0.6f);
            wave.setValue(0.9f);
            processor.updateHostDisplay(valuesChangedInPlace);
        };
        if (c.fromAnotherThread)
            std::thread(report).join();
        else
            report();
        subMix.removeListener(&listenerCalls);
        EXPECT_EQ(listenerCalls.begun + listenerCalls.ended, 0);
        EXPECT_TRUE(record->scripts.empty()) << "the report itself only asks the message thread";

        dispatchPendingMessages();
        const auto sent = sentSliderValues(record->scripts);
        EXPECT_EQ(sent.size(), WebBrowserAudioEditor::parameterNames.size()) << "every slider is refreshed";
        ASSERT_TRUE(sent.count("SubMix") && sent.count("Wave") && sent.count("Dry"));
        EXPECT_NEAR(sent.at("SubMix"), 0.6, 1e-6);
        EXPECT_NEAR(sent.at("Wave"), 0.9, 1e-6);
        EXPECT_NEAR(sent.at("Dry"), 0.25, 1e-6);

        subMix.setValue(0.25f);
        wave.setValue(0.25f);
    }
}

// Several reports before the message thread runs make one refresh; the parameter listener path stays as it was.
TEST_F(WebAudioEditorTest, ReportsCoalesceAndParameterChangesStillReachThePageDirectly)
{
    auto editor = openEditor();
    dispatchPendingMessages();
    record->scripts.clear();
    std::thread([this] {
        for (int i = 0; i < 5; ++i)
            processor.updateHostDisplay(valuesChangedInPlace);
    }).join();
    dispatchPendingMessages();
    int subMixValues = 0;
    for (const auto& event : decodeEmittedEvents(record->scripts))
        subMixValues += event.eventId == "__juce__sliderSubMix" && event.payload.value("eventType", "") == "valueChanged";
    EXPECT_EQ(subMixValues, 1);

    record->scripts.clear();
    processor.parameter("Range").setValueNotifyingHost(0.7f);
    const auto sent = sentSliderValues(record->scripts);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent.count("Range") ? sent.at("Range") : -1.0, 0.7, 1e-6);
}

// An editor closed after a report but before the message thread ran its refresh: the refresh is dropped with it,
// and later reports reach nothing (the address sanitizer run checks that nothing touches the freed editor).
TEST_F(WebAudioEditorTest, AnEditorClosedBeforeItsRefreshRunsIsSafe)
{
    auto editor = openEditor();
    dispatchPendingMessages();
    std::thread([this] { processor.updateHostDisplay(valuesChangedInPlace); }).join();
    editor.reset();
    ASSERT_TRUE(record->destroyed);
    record->scripts.clear();

    dispatchPendingMessages();
    std::thread([this] { processor.updateHostDisplay(valuesChangedInPlace); }).join();
    processor.updateHostDisplay(valuesChangedInPlace);
    dispatchPendingMessages();
    EXPECT_TRUE(record->scripts.empty());

    // A new editor registers anew.
    editor = openEditor();
    dispatchPendingMessages();
    record->scripts.clear();
    processor.updateHostDisplay(valuesChangedInPlace);
    dispatchPendingMessages();
    EXPECT_EQ(sentSliderValues(record->scripts).size(), WebBrowserAudioEditor::parameterNames.size());
}
