// `editor BUNDLE [--seconds N] [--screenshot FILE] [--set NAME=NORMALISED]... [--set-at S] [--reopen-at S]`:
// shows the plug-in's editor in a window for a while and optionally captures the window (with ImageMagick's
// `import`, since the editor is a foreign native window). For scripted checks it reports, one line each, where
// the editor sits on the screen and every change and gesture the plug-in makes on a parameter; it can set
// parameters as a host would (each in a gesture) S seconds after opening, and close the editor and open a new
// one S seconds after opening.
// JUCE's X11 windows need a window manager: on a bare X server (Xvfb alone) Xlib aborts the process when JUCE
// asks for window-manager properties, so run a light one (openbox) there.

#include "Commands.h"
#include "Errors.h"
#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <mutex>
#include <vector>

namespace velmora_host {

namespace {

constexpr double editorSampleRate = 48000.0;
constexpr int editorBlockSize = 512;
constexpr double defaultSeconds = 3.0;
constexpr double maximumSeconds = 3600.0;
constexpr int captureTimeoutMs = 30000;

class EditorWindow final : public juce::DocumentWindow
{
public:
    explicit EditorWindow(const juce::String& title)
        : juce::DocumentWindow(title, juce::Colours::black, juce::DocumentWindow::closeButton)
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
    if (!import.start(juce::StringArray{"import", "-window", windowId, file.getFullPathName()}))
        throw CheckFailed("cannot run ImageMagick's import to capture the window");
    if (!import.waitForProcessToFinish(captureTimeoutMs) || import.getExitCode() != 0 || !file.existsAsFile())
        throw CheckFailed("capturing the window into " + file.getFullPathName().toStdString() + " failed: "
                          + import.readAllProcessOutput().trim().toStdString());
}

// Prints what the plug-in does to its parameters, as a host's automation would record it.
class ParameterReport final : private juce::AudioProcessorParameter::Listener
{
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
    // VST3 hosting reports on whichever thread the plug-in calls from; lines stay whole.
    void print(const juce::String& line)
    {
        const std::scoped_lock lock(mutex);
        std::cout << line << std::endl;
    }

    void parameterValueChanged(int index, float normalised) override
    {
        print("parameter " + nameOf(index) + " " + juce::String(normalised, 3));
    }

    void parameterGestureChanged(int index, bool starting) override
    {
        print("parameter " + nameOf(index) + (starting ? " begin" : " end"));
    }

    juce::String nameOf(int index) const
    {
        for (auto* parameter : watched)
            if (parameter->getParameterIndex() == index)
                return parameter->getName(128);
        return juce::String(index);
    }

    std::vector<juce::AudioProcessorParameter*> watched;
    std::mutex mutex;
};

std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& plugin, EditorWindow& window)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw CheckFailed("the plug-in did not create its editor");
    window.setContentNonOwned(editor.get(), true);
    if (!window.isVisible())
    {
        window.centreWithSize(window.getWidth(), window.getHeight());
        window.setVisible(true);
        window.toFront(true);
    }
    const auto at = editor->getScreenPosition();
    std::cout << "editor open at " << at.x << "," << at.y << " size " << editor->getWidth() << "x"
              << editor->getHeight() << std::endl;
    return editor;
}

void closeEditor(EditorWindow& window, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    window.clearContentComponent();
    editor.reset(); // the editor goes before the instance it shows
    std::cout << "editor closed" << std::endl;
}

} // namespace

int runEditor(const Arguments& args)
{
    if (args.positional.size() != 1)
        throw UsageError("editor takes exactly one BUNDLE");
    const auto seconds = args.number("seconds", defaultSeconds, 0.0, maximumSeconds);
    juce::File screenshot;
    if (args.has("screenshot"))
    {
        screenshot = juce::File::getCurrentWorkingDirectory().getChildFile(args.options.at("screenshot"));
        if (!screenshot.getParentDirectory().isDirectory())
            throw UsageError("no directory for the screenshot: " + args.options.at("screenshot").toStdString());
    }
    const auto setAt = args.number("set-at", 0.0, 0.0, seconds);
    const auto reopenAt = args.number("reopen-at", seconds, 0.0, seconds);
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

    // The scripted steps run from the message loop. JUCE's runDispatchLoopUntil polls every millisecond on
    // Linux; the blocking loop below leaves the process idle, as a host's own loop does.
    if (!args.parameterSets.empty())
        juce::Timer::callAfterDelay(juce::roundToInt(setAt * 1000.0), [&] {
            std::cout << "host sets parameters" << std::endl;
            hosted.applySets(args.parameterSets);
        });
    if (args.has("reopen-at"))
        juce::Timer::callAfterDelay(juce::roundToInt(reopenAt * 1000.0), [&] {
            closeEditor(window, editor);
            editor = openEditor(plugin, window);
        });
    juce::Timer::callAfterDelay(juce::roundToInt(seconds * 1000.0),
                                [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    if (screenshot != juce::File())
        capture(window, screenshot);

    std::cout << "editor: " << width << "x" << height << " shown for " << seconds << " s"
              << (screenshot != juce::File() ? ", screenshot " + screenshot.getFullPathName() : juce::String()) << "\n";
    closeEditor(window, editor);
    return 0;
}

} // namespace velmora_host
