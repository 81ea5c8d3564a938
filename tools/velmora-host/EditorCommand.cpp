// `editor BUNDLE [--seconds N] [--screenshot FILE] [--set NAME=NORMALISED]... [--set-at S] [--reopen-at S]
//  [--audio HZ] [--commands -]`:
// shows the plug-in's editor in a window for a while and optionally captures the window (with ImageMagick's
// `import`, since the editor is a foreign native window). For scripted checks it reports, one line each, where
// the editor sits on the screen and every change and gesture the plug-in makes on a parameter; it can set
// parameters as a host would (each in a gesture) S seconds after opening, and close the editor and open a new
// one S seconds after opening. --audio plays a tone of HZ through the plug-in in real time on a thread of its own,
// as a host's audio thread would, for as long as the command runs. --commands - takes commands from standard
// input, one a line, and answers each on standard output: `close` (the editor; the window stays), `open` (a new
// editor), `where` (the editor's native window and its offset in it), `audio` (blocks processed so far), `quit`
// (also at the end of the input); the command then runs until `quit` or --seconds (an hour when not given).
// JUCE's X11 windows need a window manager: on a bare X server (Xvfb alone) Xlib aborts the process when JUCE
// asks for window-manager properties, so run a light one (openbox) there.

#include "Commands.h"
#include "Errors.h"
#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora_host {

namespace {

constexpr double editorSampleRate = 48000.0;
constexpr int editorBlockSize = 512;
constexpr double defaultSeconds = 3.0;
constexpr double maximumSeconds = 3600.0;
constexpr int captureTimeoutMs = 30000;
constexpr double maximumToneHz = 20000.0;
constexpr float toneLevel = 0.25f;
// An audio thread this far behind (a machine busy with other work) starts afresh instead of catching up.
constexpr std::chrono::milliseconds audioResyncAfter { 500 };

// Output lines from several threads (the message thread, VST3 callbacks, the audio thread) stay whole.
std::mutex outputLock;
void printLine(const juce::String& line)
{
    const std::scoped_lock lock(outputLock);
    std::cout << line << std::endl;
}

// Put on the desktop only once it has its content, at its final size and place (openEditor). A window on the desktop
// from the start has a first size of its own (DocumentWindow's minimum, 128 by 128, at 0,0): when a busy window
// manager applies the final size late, JUCE takes the size X reports meanwhile for the window's own and can keep it,
// leaving a 128 by 128 window at the screen's corner.
class EditorWindow final : public juce::DocumentWindow {
public:
    explicit EditorWindow(const juce::String& title)
        : juce::DocumentWindow(title, juce::Colours::black, juce::DocumentWindow::closeButton, false)
    {
        setUsingNativeTitleBar(true);
    }

    void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
};

void capture(juce::Component& window, const juce::File& file)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        throw CheckFailed("the editor window has no native window to capture");
    const auto windowId = "0x" + juce::String::toHexString(reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle()));
    juce::ChildProcess import;
    if (!import.start(juce::StringArray { "import", "-window", windowId, file.getFullPathName() }))
        throw CheckFailed("cannot run ImageMagick's import to capture the window");
    if (!import.waitForProcessToFinish(captureTimeoutMs) || import.getExitCode() != 0 || !file.existsAsFile())
        throw CheckFailed("capturing the window into " + file.getFullPathName().toStdString() + " failed: "
                          + import.readAllProcessOutput().trim().toStdString());
}

// Prints what the plug-in does to its parameters, as a host's automation would record it.
class ParameterReport final : private juce::AudioProcessorParameter::Listener {
public:
    explicit ParameterReport(std::vector<juce::AudioProcessorParameter*> watchedIn) : watched(std::move(watchedIn))
    {
        for (auto* parameter : watched)
            parameter->addListener(this);
    }

    ~ParameterReport() override
    {
        for (auto* parameter : watched)
            parameter->removeListener(this);
    }

private:
    // VST3 hosting reports on whichever thread the plug-in calls from.
    void parameterValueChanged(int index, float normalised) override
    {
        printLine("parameter " + nameOf(index) + " " + juce::String(normalised, 3));
    }

    void parameterGestureChanged(int index, bool starting) override
    {
        printLine("parameter " + nameOf(index) + (starting ? " begin" : " end"));
    }

    juce::String nameOf(int index) const
    {
        for (auto* parameter : watched)
            if (parameter->getParameterIndex() == index)
                return parameter->getName(128);
        return juce::String(index);
    }

    std::vector<juce::AudioProcessorParameter*> watched;
};

// Plays a steady tone through the plug-in, one block per block period, on a thread of its own, as a host's audio
// callback does while the editor is open; counts the blocks so a check can see that audio keeps running.
class AudioThread {
public:
    AudioThread(HostedPlugin& hostedIn, double toneHz) : hosted(hostedIn), hz(toneHz)
    {
        thread = std::thread([this] { run(); });
    }

    ~AudioThread()
    {
        stopping = true;
        thread.join();
    }

    long long blocks() const { return processed.load(); }
    float peak() const { return lastPeak.load(); }

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(editorBlockSize / editorSampleRate));
        juce::AudioBuffer<float> block(juce::jmax(1, hosted.channelCount()), editorBlockSize);
        double phase = 0.0;
        const double step = juce::MathConstants<double>::twoPi * hz / editorSampleRate;
        auto next = clock::now();
        while (!stopping) {
            for (int i = 0; i < editorBlockSize; ++i) {
                const auto sample = toneLevel * static_cast<float>(std::sin(phase));
                phase = std::fmod(phase + step, juce::MathConstants<double>::twoPi);
                for (int channel = 0; channel < block.getNumChannels(); ++channel)
                    block.setSample(channel, i, sample);
            }
            hosted.process(block, editorBlockSize);
            lastPeak = block.getMagnitude(0, editorBlockSize);
            ++processed;

            next += period;
            const auto now = clock::now();
            if (now - next > audioResyncAfter)
                next = now;
            std::this_thread::sleep_until(next);
        }
    }

    HostedPlugin& hosted;
    double hz;
    std::thread thread;
    std::atomic<bool> stopping { false };
    std::atomic<long long> processed { 0 };
    std::atomic<float> lastPeak { 0.0f };
};

std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& plugin, EditorWindow& window)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw CheckFailed("the plug-in did not create its editor");
    window.setContentNonOwned(editor.get(), true);
    if (!window.isOnDesktop()) {
        window.centreWithSize(window.getWidth(), window.getHeight());
        window.addToDesktop();
    }
    if (!window.isVisible()) {
        window.setVisible(true);
        window.toFront(true);
    }
    const auto at = editor->getScreenPosition();
    printLine("editor open at " + juce::String(at.x) + "," + juce::String(at.y) + " size "
              + juce::String(editor->getWidth()) + "x" + juce::String(editor->getHeight()));
    return editor;
}

void closeEditor(EditorWindow& window, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    printLine("editor closing");
    window.clearContentComponent();
    editor.reset(); // the editor goes before the instance it shows
    printLine("editor closed");
}

// Where the editor is: its native window and its offset in it, which X itself can turn into a screen position,
// and JUCE's own idea of that position (which lags behind a window manager that has just placed the window).
juce::String placement(juce::Component& editor)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return "editor hidden";
    const auto offset = peer->getComponent().getLocalPoint(&editor, juce::Point<int>());
    const auto window = reinterpret_cast<juce::pointer_sized_int>(peer->getNativeHandle());
    return "editor at " + juce::String(editor.getScreenX()) + "," + juce::String(editor.getScreenY()) + " window 0x"
        + juce::String::toHexString(window) + " offset " + juce::String(offset.x) + "," + juce::String(offset.y);
}

// Commands from standard input, read as they arrive on the message thread.
class CommandReader {
public:
    explicit CommandReader(std::function<void(const juce::String&)> handlerIn) : handler(std::move(handlerIn))
    {
        juce::LinuxEventLoop::registerFdCallback(STDIN_FILENO, [this](int) { readAvailable(); });
    }

    ~CommandReader()
    {
        if (!ended)
            juce::LinuxEventLoop::unregisterFdCallback(STDIN_FILENO);
    }

private:
    void readAvailable()
    {
        char bytes[256];
        const auto got = ::read(STDIN_FILENO, bytes, sizeof(bytes));
        if (got > 0) {
            pending.append(bytes, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const auto line = juce::String::fromUTF8(pending.data(), static_cast<int>(end)).trim();
                pending.erase(0, end + 1);
                if (line.isNotEmpty())
                    handler(line);
            }
            return;
        }
        if (got < 0 && errno == EINTR)
            return;
        // The end of the input (or an unreadable one) is a quit: a harness that dies leaves no host behind.
        juce::LinuxEventLoop::unregisterFdCallback(STDIN_FILENO);
        ended = true;
        handler("quit");
    }

    std::function<void(const juce::String&)> handler;
    std::string pending;
    bool ended = false;
};

} // namespace

int runEditor(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError("editor takes exactly one BUNDLE");
    const auto seconds = args.number("seconds", defaultSeconds, 0.0, maximumSeconds);
    juce::File screenshot;
    if (args.has("screenshot")) {
        screenshot = juce::File::getCurrentWorkingDirectory().getChildFile(args.options.at("screenshot"));
        if (!screenshot.getParentDirectory().isDirectory())
            throw UsageError("no directory for the screenshot: " + args.options.at("screenshot").toStdString());
    }
    const bool takesCommands = args.has("commands");
    if (takesCommands && args.options.at("commands") != "-")
        throw UsageError("--commands takes - (standard input)");
    const auto runSeconds = takesCommands && !args.has("seconds") ? maximumSeconds : seconds;
    const auto setAt = args.number("set-at", 0.0, 0.0, runSeconds);
    const auto reopenAt = args.number("reopen-at", runSeconds, 0.0, runSeconds);
    const auto toneHz = args.number("audio", 0.0, 1.0, maximumToneHz);
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        throw CheckFailed("no display: the editor needs an X display (DISPLAY is not set; try xvfb-run)");

    HostedPlugin hosted(args.positional[0], editorSampleRate, editorBlockSize);
    auto& plugin = hosted.instance();
    // Asking a hosted VST3 plug-in whether it has an editor creates one, so this waits for the display check.
    if (!plugin.hasEditor())
        throw CheckFailed("the plug-in has no editor");
    for (const auto& [name, value] : args.parameterSets)
        hosted.parameter(name); // unknown names are refused before anything opens
    ParameterReport report(hosted.visibleParameters());

    EditorWindow window(hosted.description().name);
    auto editor = openEditor(plugin, window);
    const auto width = editor->getWidth();
    const auto height = editor->getHeight();
    std::unique_ptr<AudioThread> audio;
    if (args.has("audio"))
        audio = std::make_unique<AudioThread>(hosted, toneHz);
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();

    // The scripted steps run from the message loop. JUCE's runDispatchLoopUntil polls every millisecond on
    // Linux; the blocking loop below leaves the process idle, as a host's own loop does.
    if (!args.parameterSets.empty())
        juce::Timer::callAfterDelay(juce::roundToInt(setAt * 1000.0), [&] {
            std::cout << "host sets parameters" << std::endl;
            hosted.applySets(args.parameterSets);
        });
    if (args.has("reopen-at"))
        juce::Timer::callAfterDelay(juce::roundToInt(reopenAt * 1000.0), [&] {
            if (editor != nullptr)
                closeEditor(window, editor);
            editor = openEditor(plugin, window);
        });
    std::unique_ptr<CommandReader> commands;
    if (takesCommands)
        commands = std::make_unique<CommandReader>([&](const juce::String& command) {
            if (command == "close" && editor != nullptr)
                closeEditor(window, editor);
            else if (command == "open" && editor == nullptr)
                editor = openEditor(plugin, window);
            else if (command == "where")
                printLine(editor == nullptr ? juce::String("editor none") : placement(*editor));
            else if (command == "audio")
                printLine(audio == nullptr ? juce::String("audio off")
                                           : "audio blocks " + juce::String(audio->blocks()) + " peak "
                                  + juce::String(audio->peak(), 3));
            else if (command == "quit")
                juce::MessageManager::getInstance()->stopDispatchLoop();
            else if (command != "close" && command != "open")
                std::cerr << "velmora-host: unknown editor command " << command << std::endl;
        });
    juce::Timer::callAfterDelay(juce::roundToInt(runSeconds * 1000.0),
                                [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();
    commands.reset();
    const auto shownSeconds = takesCommands ? (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0 : seconds;

    if (screenshot != juce::File())
        capture(window, screenshot);

    std::ostringstream summary;
    summary << "editor: " << width << "x" << height << " shown for " << std::setprecision(3) << shownSeconds << " s";
    if (screenshot != juce::File())
        summary << ", screenshot " << screenshot.getFullPathName();
    printLine(summary.str());
    if (editor != nullptr)
        closeEditor(window, editor);
    audio.reset();
    return 0;
}

} // namespace velmora_host
