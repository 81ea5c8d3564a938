// The Linux web view backend in a real window under Xvfb: the velmora-webview helper embedded through XEmbed,
// a page served through resourceRequested, messages both ways, navigation decisions, load errors, failure
// without a display or helper, the helper's end when the view closes, and the helper dying (SIGKILL) at any
// moment without one X error reaching this process (a host's X error handler would end the host).

#include "HelperLink.h"
#include "LinuxWebViewBackend.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce {
// JUCE's own blocking wait for the next event on Linux (what its message loop calls), not in its headers.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using velmora::webview::LinuxWebViewBackend;
using velmora::webview::Resource;
namespace wire = velmora::webview::wire;

namespace {
const juce::String root { LinuxWebViewBackend::resourceProviderRoot };
const juce::File helperPath { VELMORA_WEBVIEW_HELPER_PATH };

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Wakes the message loop at a steady rate so that the waits below can look at the clock; the loop itself
// sleeps in between, as a host's does (JUCE's runDispatchLoopUntil polls every millisecond instead).
struct Heartbeat final : juce::Timer {
    void timerCallback() override {}
};
Heartbeat* heartbeat = nullptr;

// Runs the message loop until done() holds or the timeout passes.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 15000)
{
    const auto deadline = nowMs() + timeoutMs;
    while (!done()) {
        if (nowMs() > deadline)
            return false;
        juce::dispatchNextMessageOnSystemQueue(false);
    }
    return true;
}

void runFor(int ms)
{
    runUntil([] { return false; }, ms);
}

Resource textResource(const juce::String& text, const juce::String& mimeType)
{
    Resource resource;
    const auto utf8 = text.toStdString();
    resource.data.resize(utf8.size());
    std::memcpy(resource.data.data(), utf8.data(), utf8.size());
    resource.mimeType = mimeType;
    return resource;
}

const char* const pageHtml = "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Velmora web view test</title>"
                             "<script type=\"module\" crossorigin src=\"/app.js\"></script></head>"
                             "<body style=\"margin:0;background:#1e6b52;color:#fff;font:40px sans-serif\">"
                             "<h1 style=\"padding:40px\">Served by the plug-in</h1></body></html>";

// A module script from the same origin only loads if the scheme is treated as secure and CORS-enabled.
const char* const appJs = "window.__JUCE__.postMessage('module loaded, secure: ' + window.isSecureContext);";

bool contains(const std::vector<juce::String>& list, const juce::String& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A loopback port with nothing listening.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Processor time (user + system) of a process in clock ticks; 0 once it is gone.
long long cpuTicks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto afterName = content.rfind(')');
    if (afterName == std::string::npos)
        return 0;
    std::istringstream fields(content.substr(afterName + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

std::vector<int> childrenOf(int parent)
{
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto afterName = content.rfind(')');
        if (afterName == std::string::npos)
            continue;
        std::istringstream fields(content.substr(afterName + 2));
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent)
            children.push_back(std::stoi(name));
    }
    return children;
}

std::vector<int> descendantsOf(int pid)
{
    std::vector<int> all;
    for (auto child : childrenOf(pid)) {
        all.push_back(child);
        for (auto grandChild : descendantsOf(child))
            all.push_back(grandChild);
    }
    return all;
}

// Gone, or a zombie nobody reaps (its parent ended): either way it no longer runs.
bool processGone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto afterName = content.rfind(')');
    return afterName == std::string::npos || content.size() < afterName + 3 || content[afterName + 2] == 'Z'
        || content[afterName + 2] == 'X';
}

juce::File outputFolder()
{
    const auto* dir = std::getenv("VELMORA_E2E_OUTPUT_DIR");
    return dir != nullptr ? juce::File(dir) : juce::File::getSpecialLocation(juce::File::tempDirectory);
}

// Captures the whole screen with ImageMagick's import.
juce::Image screenshot(const juce::File& file)
{
    file.deleteFile();
    juce::ChildProcess import;
    if (!import.start(juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
        return {};
    import.waitForProcessToFinish(20000);
    return juce::ImageFileFormat::loadFrom(file);
}

const juce::Colour pageColour { 0xff1e6b52 };

bool showsPage(const juce::Image& image, int x, int y)
{
    return image.isValid() && image.getPixelAt(x, y).withAlpha(1.0f) == pageColour;
}

// Counts the X errors that reach this process's Xlib error handler: what a host's handler (Xlib's default, GTK's)
// would turn into the end of the host. Installed once in main(), over JUCE's Xlib.
struct XErrors {
    static inline std::atomic<int> count { 0 };

    static bool install()
    {
        using Handler = int (*)(void*, void*);
        auto* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (xlib == nullptr)
            xlib = ::dlopen("libX11.so.6", RTLD_LAZY);
        auto* setHandler = xlib != nullptr ? reinterpret_cast<Handler (*)(Handler)>(::dlsym(xlib, "XSetErrorHandler"))
                                           : nullptr;
        if (setHandler == nullptr)
            return false;
        setHandler([](void*, void*) { ++count; return 0; });
        return true;
    }
};

struct Recorder {
    std::vector<juce::String> asked, finished, errors, messages, resources, ended;
    bool allowErrorPage = false;
    bool fallBackToRoot = false;
};

class WebViewInWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        createdAt = nowMs();
        backend = std::make_unique<LinuxWebViewBackend>(helperPath);
        helperStarted();
        backend->onStateChanged = [this](LinuxWebViewBackend::State state) {
            if (state == LinuxWebViewBackend::State::running)
                runningAt = nowMs();
        };

        LinuxWebViewBackend::Callbacks callbacks;
        callbacks.pageAboutToLoad = [this](const juce::String& url) {
            record.asked.push_back(url);
            return url.startsWith(root) || url.startsWith("http://127.0.0.1:");
        };
        callbacks.pageFinishedLoading = [this](const juce::String& url) {
            if (finishedAt == 0)
                finishedAt = nowMs();
            record.finished.push_back(url);
        };
        callbacks.pageLoadHadNetworkError = [this](const juce::String& error) {
            record.errors.push_back(error);
            // The editor's way: on the first error, go to the built-in page from inside the callback.
            if (record.fallBackToRoot && record.errors.size() == 1)
                backend->goToURL(root);
            return record.allowErrorPage;
        };
        callbacks.messageFromPage = [this](const juce::String& message) { record.messages.push_back(message); };
        callbacks.webViewEnded = [this](const juce::String& reason) { record.ended.push_back(reason); };
        callbacks.resourceRequested = [this](const juce::String& path) -> std::optional<Resource> {
            record.resources.push_back(path);
            if (path == "/")
                return textResource(pageHtml, "text/html");
            if (path == "/app.js")
                return textResource(appJs, "text/javascript");
            return std::nullopt;
        };
        backend->setCallbacks(std::move(callbacks));
        backend->setDocumentStartScript("window.__JUCE__ = { postMessage: function (message) { "
                                        + backend->postMessageStatement() + " } };");

        // On the desktop only at its final size: a window put there first has a size of its own (128 by 128),
        // which a busy window manager can apply after the real one.
        window = std::make_unique<juce::DocumentWindow>("Velmora web view test", juce::Colours::black, 0, false);
        window->setUsingNativeTitleBar(false);
        window->setTitleBarHeight(0);
        window->setContentNonOwned(&backend->getViewComponent(), false);
        window->setBounds(0, 0, 640, 480);
        window->addToDesktop();
        window->setVisible(true);
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        backend.reset();
    }

    void loadPage()
    {
        backend->goToURL(root);
        ASSERT_TRUE(runUntil([this] { return contains(record.finished, root); }))
            << "state " << static_cast<int>(backend->getState()) << ": " << backend->getFailureReason();
    }

    void evaluateAndAwait(const juce::String& script, const juce::String& expected)
    {
        const auto before = record.messages.size();
        backend->evaluateJavascript(script);
        ASSERT_TRUE(runUntil([&] { return record.messages.size() > before && contains(record.messages, expected); }))
            << "last message: " << (record.messages.empty() ? juce::String() : record.messages.back());
    }

    // Called right after the backend has started its helper, before anything else runs.
    virtual void helperStarted() {}

    std::unique_ptr<LinuxWebViewBackend> backend;
    std::unique_ptr<juce::DocumentWindow> window;
    Recorder record;
    double createdAt = 0, runningAt = 0, finishedAt = 0;
};
} // namespace

TEST_F(WebViewInWindow, ServesThePageCarriesMessagesBothWaysAndStaysIdle)
{
    loadPage();
    EXPECT_EQ(backend->getState(), LinuxWebViewBackend::State::running);
    EXPECT_TRUE(contains(record.asked, root));
    EXPECT_TRUE(contains(record.resources, "/"));
    EXPECT_EQ(backend->getViewComponent().getNumChildComponents(), 1);
    std::printf("start-up: helper window after %.0f ms, page loaded after %.0f ms\n",
                runningAt - createdAt, finishedAt - createdAt);

    ASSERT_TRUE(runUntil([this] { return contains(record.messages, "module loaded, secure: true"); }));
    evaluateAndAwait("window.__JUCE__.postMessage('title: ' + document.title)", "title: Velmora web view test");

    // Painted some time after it loaded: long after on a loaded machine.
    const auto file = outputFolder().getChildFile("linux_webview_e2e.png");
    EXPECT_TRUE(runUntil([&] { return showsPage(screenshot(file), 320, 400); }))
        << "the page's background fills the window";
    std::printf("screenshot: %s\n", file.getFullPathName().toRawUTF8());

    // Idle: this program (in the host's place) and the helper with its WebKit processes, over a few seconds of
    // message loop with the page open and nothing happening.
    const int self = static_cast<int>(::getpid());
    const int helper = backend->getHelperProcessId();
    auto helperTicks = [&] {
        long long total = cpuTicks(helper);
        for (auto pid : descendantsOf(helper))
            total += cpuTicks(pid);
        return total;
    };
    heartbeat->startTimer(250);
    runFor(500);
    const auto hostBefore = cpuTicks(self);
    const auto helperBefore = helperTicks();
    const auto start = nowMs();
    runFor(5000);
    const auto ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK)) * (nowMs() - start) / 1000.0;
    const auto hostPercent = 100.0 * static_cast<double>(cpuTicks(self) - hostBefore) / ticksPerSecond;
    const auto helperPercent = 100.0 * static_cast<double>(helperTicks() - helperBefore) / ticksPerSecond;
    heartbeat->startTimer(10);
    std::printf("idle CPU (%% of one core): host %.1f, helper and WebKit %.1f, together %.1f\n",
                hostPercent, helperPercent, hostPercent + helperPercent);
    RecordProperty("idle_cpu_percent", juce::String(hostPercent + helperPercent, 1).toStdString());
    // A spinning loop anywhere would show as a whole core.
    EXPECT_LT(hostPercent + helperPercent, 50.0);
}

TEST_F(WebViewInWindow, PageShowsOnlyWhileTheViewIsShowingAndFollowsItsSize)
{
    // As the editor does: the view stays hidden until the page has loaded.
    backend->getViewComponent().setVisible(false);
    loadPage();
    runFor(500);
    const auto file = outputFolder().getChildFile("linux_webview_e2e_hidden.png");
    EXPECT_FALSE(showsPage(screenshot(file), 320, 400)) << "a hidden view shows nothing of the page";

    backend->getViewComponent().setVisible(true);
    EXPECT_TRUE(runUntil([&] { return showsPage(screenshot(file), 320, 400); }));

    window->setSize(500, 400);
    runFor(500);
    const auto& view = backend->getViewComponent();
    ASSERT_LT(view.getWidth(), 640);
    evaluateAndAwait("window.__JUCE__.postMessage('size ' + window.innerWidth + 'x' + window.innerHeight)",
                     "size " + juce::String(view.getWidth()) + "x" + juce::String(view.getHeight()));
    // Repainted at the new size some time after the page saw it: long after on a loaded machine.
    EXPECT_TRUE(runUntil([&] {
        const auto image = screenshot(file);
        return showsPage(image, 450, 350) && !showsPage(image, 550, 350);
    }));
}

TEST_F(WebViewInWindow, RefusedNavigationLeavesThePageInPlace)
{
    loadPage();
    const auto finishedBefore = record.finished.size();
    backend->evaluateJavascript("location.href = 'https://refused.invalid/elsewhere';");
    ASSERT_TRUE(runUntil([this] { return contains(record.asked, "https://refused.invalid/elsewhere"); }));
    runFor(500);
    EXPECT_EQ(record.finished.size(), finishedBefore);
    EXPECT_TRUE(record.errors.empty());
    evaluateAndAwait("window.__JUCE__.postMessage('still at ' + location.href)", "still at " + root);
}

TEST_F(WebViewInWindow, ClosedPortIsANetworkErrorAndTheErrorPageIsTheCallersChoice)
{
    const auto url = "http://127.0.0.1:" + juce::String(closedPort()) + "/";

    // First load fails; the callback navigates to the built-in page and refuses the error page.
    record.fallBackToRoot = true;
    backend->goToURL(url);
    ASSERT_TRUE(runUntil([this] { return contains(record.finished, root); }));
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_TRUE(record.errors.front().contains(url)) << record.errors.front();
    EXPECT_TRUE(contains(record.asked, url));
    runFor(500);
    EXPECT_FALSE(contains(record.finished, url));
    EXPECT_EQ(record.errors.size(), 1u);

    // Allowed: WebKit shows its own error page, which then counts as loaded.
    record.allowErrorPage = true;
    backend->goToURL(url);
    ASSERT_TRUE(runUntil([this] { return record.errors.size() == 2; }));
    ASSERT_TRUE(runUntil([&] { return contains(record.finished, url); }));
    std::printf("network error text: %s\n", record.errors.back().toRawUTF8());
    runFor(500);
    EXPECT_FALSE(showsPage(screenshot(outputFolder().getChildFile("linux_webview_e2e_error.png")), 320, 400));
}

TEST_F(WebViewInWindow, ReplacedLoadIsNotANetworkError)
{
    loadPage();

    // A loopback server that accepts connections but never answers keeps the first load pending.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const auto pending = "http://127.0.0.1:" + juce::String(ntohs(address.sin_port)) + "/never";

    backend->goToURL(pending);
    ASSERT_TRUE(runUntil([&] { return contains(record.asked, pending); }));
    runFor(300);
    const auto finishedBefore = record.finished.size();
    backend->goToURL(root);
    ASSERT_TRUE(runUntil([&] { return record.finished.size() > finishedBefore; }));
    EXPECT_EQ(record.finished.back(), root);
    runFor(500);
    EXPECT_TRUE(record.errors.empty()) << record.errors.front();
    ::close(listener);
}

TEST_F(WebViewInWindow, ClosingEndsTheHelperAndItsWebKitProcessesPromptly)
{
    loadPage();
    const int helper = backend->getHelperProcessId();
    ASSERT_GT(helper, 0);
    const auto webkitProcesses = descendantsOf(helper);
    EXPECT_FALSE(webkitProcesses.empty());

    const auto start = nowMs();
    window->clearContentComponent();
    backend.reset();
    const auto closeMs = nowMs() - start;
    std::printf("close: helper ended and reaped after %.0f ms\n", closeMs);
    EXPECT_TRUE(processGone(helper));
    EXPECT_LT(closeMs, 1000.0) << "the helper had to be killed: it did not quit on end-of-file";

    EXPECT_TRUE(runUntil([&] {
        return std::all_of(webkitProcesses.begin(), webkitProcesses.end(), processGone);
    },
                         5000))
        << "WebKit processes outlived the helper";
}

// A helper that is slow to open its window (a starved machine, or a desktop whose services make GTK wait) is
// waited for: the page it loads in the end shows, however long it took.
namespace {
class SlowHelper : public WebViewInWindow {
protected:
    void helperStarted() override
    {
        helper = backend->getHelperProcessId();
        ASSERT_GT(helper, 0);
        ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    }

    void TearDown() override
    {
        if (helper > 0)
            ::kill(helper, SIGCONT);
        WebViewInWindow::TearDown();
    }

    int helper = -1;
};
} // namespace

TEST_F(SlowHelper, IsWaitedForAndItsPageShows)
{
    backend->goToURL(root);
    // Far longer than the helper takes on an idle machine (well under a second).
    runFor(20000);
    EXPECT_EQ(backend->getState(), LinuxWebViewBackend::State::starting) << backend->getFailureReason();
    EXPECT_TRUE(record.ended.empty()) << record.ended.front();

    ASSERT_EQ(::kill(helper, SIGCONT), 0);
    ASSERT_TRUE(runUntil([this] { return contains(record.finished, root); }))
        << "state " << static_cast<int>(backend->getState()) << ": " << backend->getFailureReason();
    EXPECT_TRUE(record.ended.empty());
}

// ---- The helper killed at every moment: the backend ends cleanly, nothing X reports reaches this process, the
// helper is reaped and its WebKit processes end, and everything asked of the backend afterwards is a no-op.
namespace {
class HelperKilled : public WebViewInWindow {
protected:
    void SetUp() override
    {
        WebViewInWindow::SetUp();
        errorsBefore = XErrors::count.load();
    }

    // Kills the helper (and remembers what it had started) without letting the message loop run.
    void killHelper()
    {
        helper = backend->getHelperProcessId();
        ASSERT_GT(helper, 0);
        webkitProcesses = descendantsOf(helper);
        ASSERT_EQ(::kill(helper, SIGKILL), 0);
        killedAt = nowMs();
    }

    void expectCleanEnd()
    {
        ASSERT_TRUE(runUntil([this] { return backend->getState() == LinuxWebViewBackend::State::failed; }))
            << "the backend never noticed its helper's death";
        std::printf("backend ended %.0f ms after the kill: %s\n", nowMs() - killedAt,
                    backend->getFailureReason().toRawUTF8());
        EXPECT_EQ(record.ended.size(), 1u);
        EXPECT_EQ(backend->getViewComponent().getNumChildComponents(), 0) << "the dead helper's window is still shown";
        EXPECT_EQ(backend->getHelperProcessId(), -1);
        EXPECT_TRUE(runUntil([this] { return processGone(helper) && !std::filesystem::exists("/proc/" + std::to_string(helper)); }))
            << "the helper was not reaped";
        EXPECT_TRUE(runUntil([this] { return std::all_of(webkitProcesses.begin(), webkitProcesses.end(), processGone); }))
            << "WebKit processes outlived the helper";

        backend->goToURL(root);
        backend->evaluateJavascript("1");
        window->setSize(500, 400);
        backend->getViewComponent().setVisible(false);
        backend->getViewComponent().setVisible(true);
        runFor(300);
        EXPECT_EQ(XErrors::count.load(), errorsBefore) << "an X error reached the process's error handler";
    }

    int helper = -1;
    std::vector<int> webkitProcesses;
    int errorsBefore = 0;
    double killedAt = 0;
};
} // namespace

TEST_F(HelperKilled, BeforeItsWindowExists)
{
    killHelper();
    expectCleanEnd();
}

TEST_F(HelperKilled, OnceItsWindowIsEmbeddedBeforeAnyPage)
{
    ASSERT_TRUE(runUntil([this] { return backend->getState() == LinuxWebViewBackend::State::running; }));
    killHelper();
    expectCleanEnd();
}

TEST_F(HelperKilled, WhileThePageShowsAndTheFocusIsInIt)
{
    loadPage();
    backend->getViewComponent().getChildComponent(0)->grabKeyboardFocus();
    runFor(300);
    killHelper();
    expectCleanEnd();
    runFor(500);
    EXPECT_FALSE(showsPage(screenshot(outputFolder().getChildFile("linux_webview_e2e_killed.png")), 320, 400))
        << "the dead page's last picture stays on the screen";
}

TEST_F(HelperKilled, WhileTheViewIsHidden)
{
    loadPage();
    backend->getViewComponent().setVisible(false);
    runFor(300);
    killHelper();
    expectCleanEnd();
}

TEST_F(HelperKilled, JustBeforeTheViewClosesWithoutTheDeathNoticed)
{
    loadPage();
    killHelper();
    // Closed at once: the backend still holds the dead helper's window and link; what the helper's end queued for
    // the message thread arrives after the backend is gone. The kernel's tearing down of the killed process (slow
    // on a loaded machine) is waited for without the message loop, so that the close's own time is what counts.
    const auto deadline = nowMs() + 15000;
    while (!processGone(helper) && nowMs() < deadline)
        ::usleep(1000);
    const auto start = nowMs();
    window->clearContentComponent();
    backend.reset();
    const auto closeMs = nowMs() - start;
    runFor(500);
    EXPECT_TRUE(processGone(helper));
    EXPECT_LT(closeMs, static_cast<double>(velmora::webview::HelperLink::exitGrace.count()))
        << "the close waited for a helper that was already dead";
    EXPECT_EQ(XErrors::count.load(), errorsBefore);
    std::printf("close right after the helper died: %.0f ms\n", closeMs);
}

TEST_F(HelperKilled, NeverWhenItOnlyHangsTheCloseEndsItAfterTheGrace)
{
    loadPage();
    helper = backend->getHelperProcessId();
    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    const auto start = nowMs();
    window->clearContentComponent();
    backend.reset();
    const auto closeMs = nowMs() - start;
    EXPECT_TRUE(processGone(helper)) << "the hung helper outlived its view";
    EXPECT_GE(closeMs, static_cast<double>(velmora::webview::HelperLink::exitGrace.count()) * 0.9);
    EXPECT_EQ(XErrors::count.load(), errorsBefore);
    std::printf("close with a hung helper: %.0f ms\n", closeMs);
}

TEST(LinuxWebViewHelper, QuitsOnEndOfFileOnceItsWindowExists)
{
    std::promise<std::uint64_t> windowId;
    velmora::webview::HelperLink link({ [&](wire::Message message) {
                                           if (message.type == wire::MessageType::ready)
                                               windowId.set_value(message.number);
                                       },
                                        {} });
    std::string error;
    ASSERT_TRUE(link.start(helperPath.getFullPathName().toStdString(), error)) << error;
    auto ready = windowId.get_future();
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_NE(ready.get(), 0u);

    link.close();
    ASSERT_TRUE(link.exitStatus().has_value());
    EXPECT_TRUE(WIFEXITED(*link.exitStatus()) && WEXITSTATUS(*link.exitStatus()) == 0);
}

TEST(LinuxWebViewHelper, EndsWhenItsHostIsKilled)
{
    // A second copy of this program holds a helper (see holdHelper below) and is killed without warning.
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string mode = "--hold-helper";
    char* const argv[] = { self.data(), mode.data(), nullptr };
    const pid_t host = ::fork();
    if (host == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::execv(self.c_str(), argv);
        ::_exit(127);
    }
    ::close(output[1]);
    ASSERT_GT(host, 0);

    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && ::read(output[0], &c, 1) == 1)
        line += c;
    ::close(output[0]);
    const auto helper = juce::String(line).fromFirstOccurrenceOf("helper ", false, false).getIntValue();
    ASSERT_GT(helper, 0) << line;
    ASSERT_FALSE(processGone(helper));

    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    const auto killedAt = nowMs();
    ASSERT_TRUE(runUntil([&] { return processGone(helper); }, 5000)) << "the helper outlived its host";
    std::printf("helper ended %.0f ms after its host was killed\n", nowMs() - killedAt);
}

TEST(LinuxWebViewWithoutDisplay, FailsCleanlyAndStaysEmpty)
{
    const juce::String savedDisplay(std::getenv("DISPLAY"));
    struct RestoreDisplay {
        juce::String value;
        ~RestoreDisplay() { ::setenv("DISPLAY", value.toRawUTF8(), 1); }
    } restore { savedDisplay };

    // No display at all: the helper is not even started.
    ::unsetenv("DISPLAY");
    {
        LinuxWebViewBackend backend(helperPath);
        EXPECT_EQ(backend.getState(), LinuxWebViewBackend::State::failed);
        EXPECT_TRUE(backend.getFailureReason().contains("display")) << backend.getFailureReason();
        EXPECT_EQ(backend.getHelperProcessId(), -1);
        backend.goToURL(root);
        backend.evaluateJavascript("1");
        EXPECT_EQ(backend.getViewComponent().getNumChildComponents(), 0);
    }

    // A display that cannot be opened: the helper starts, fails in gtk_init_check and ends; so does the backend.
    ::setenv("DISPLAY", ":5987", 1);
    {
        LinuxWebViewBackend backend(helperPath);
        backend.setDocumentStartScript("window.x = 1;");
        backend.goToURL(root);
        ASSERT_TRUE(runUntil([&] { return backend.getState() == LinuxWebViewBackend::State::failed; }));
        EXPECT_EQ(backend.getHelperProcessId(), -1);
        EXPECT_EQ(backend.getViewComponent().getNumChildComponents(), 0);
        backend.refresh();
    }
}

TEST(LinuxWebViewWithoutHelper, FailsCleanlyAndStaysEmpty)
{
    LinuxWebViewBackend backend(juce::File("/nonexistent/velmora-webview"));
    EXPECT_EQ(backend.getState(), LinuxWebViewBackend::State::failed);
    EXPECT_FALSE(backend.getFailureReason().isEmpty());
    backend.goToURL(root);
    EXPECT_EQ(backend.getViewComponent().getNumChildComponents(), 0);
}

TEST(LinuxWebViewHelperPath, DefaultsToTheFolderOfTheContainingModule)
{
    // Linked statically into this test program, the containing module is the program itself; the build copies
    // the helper next to it, as it does into the plug-in's bundle.
    const auto expected = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                              .getSiblingFile(LinuxWebViewBackend::helperExecutableName);
    EXPECT_EQ(LinuxWebViewBackend::defaultHelperExecutable(), expected);
    ASSERT_TRUE(expected.existsAsFile());

    LinuxWebViewBackend backend;
    ASSERT_TRUE(runUntil([&] { return backend.getState() != LinuxWebViewBackend::State::starting; }));
    EXPECT_EQ(backend.getState(), LinuxWebViewBackend::State::running) << backend.getFailureReason();
}

TEST(LinuxWebViewIdleBaseline, EmptyJuceWindowForComparison)
{
    // What a JUCE window costs on its own here (its repaint timer), to set against the figure with the page open.
    juce::Component empty;
    juce::DocumentWindow window("Velmora idle baseline", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar(false);
    window.setTitleBarHeight(0);
    window.setContentNonOwned(&empty, false);
    window.setBounds(0, 0, 640, 480);
    window.setVisible(true);

    heartbeat->startTimer(250);
    runFor(500);
    const auto before = cpuTicks(static_cast<int>(::getpid()));
    const auto start = nowMs();
    runFor(5000);
    const auto ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK)) * (nowMs() - start) / 1000.0;
    heartbeat->startTimer(10);
    const auto percent = 100.0 * static_cast<double>(cpuTicks(static_cast<int>(::getpid())) - before) / ticksPerSecond;
    std::printf("idle CPU of an empty JUCE window (%% of one core): %.1f\n", percent);
    window.clearContentComponent();
}

namespace {
// The host side of EndsWhenItsHostIsKilled: starts a helper, reports its process id once its window exists,
// then waits to be killed.
int holdHelper()
{
    std::promise<void> ready;
    velmora::webview::HelperLink link({ [&](wire::Message message) {
                                           if (message.type == wire::MessageType::ready)
                                               ready.set_value();
                                       },
                                        {} });
    std::string error;
    if (!link.start(helperPath.getFullPathName().toStdString(), error))
        return 1;
    if (ready.get_future().wait_for(std::chrono::seconds(15)) != std::future_status::ready)
        return 1;
    std::printf("helper %d\n", static_cast<int>(link.pid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--hold-helper")
        return holdHelper();

    ::testing::InitGoogleTest(&argc, argv);
    // As a host would be: SIGPIPE left at its default, so a write to a dead helper would end this program.
    std::signal(SIGPIPE, SIG_DFL);
    juce::ScopedJuceInitialiser_GUI juce;
    if (!XErrors::install()) {
        std::fprintf(stderr, "cannot install an X error handler\n");
        return 1;
    }
    Heartbeat beat;
    heartbeat = &beat;
    beat.startTimer(10);
    const auto result = RUN_ALL_TESTS();
    beat.stopTimer();
    return result;
}
