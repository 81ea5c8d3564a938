// `editor BUNDLE [--seconds N] [--screenshot FILE]`: shows the plug-in's editor in a window for a while and
// optionally captures the window (with ImageMagick's `import`, since the editor is a foreign native window).
// JUCE's X11 windows need a window manager: on a bare X server (Xvfb alone) Xlib aborts the process when JUCE
// asks for window-manager properties, so run a light one (openbox) there.

#include "Commands.h"
#include "Errors.h"
#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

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

    void closeButtonPressed() override { closed = true; }

    bool closed = false;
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
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        throw CheckFailed("no display: the editor needs an X display (DISPLAY is not set; try xvfb-run)");

    HostedPlugin hosted(args.positional[0], editorSampleRate, editorBlockSize);
    auto& plugin = hosted.instance();
    // Asking a hosted VST3 plug-in whether it has an editor creates one, so this waits for the display check.
    if (!plugin.hasEditor())
        throw CheckFailed("the plug-in has no editor");
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw CheckFailed("the plug-in did not create its editor");

    EditorWindow window(hosted.description().name);
    window.setContentNonOwned(editor.get(), true);
    window.centreWithSize(window.getWidth(), window.getHeight());
    window.setVisible(true);
    window.toFront(true);

    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (!window.closed && juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    if (screenshot != juce::File())
        capture(window, screenshot);

    std::cout << "editor: " << editor->getWidth() << "x" << editor->getHeight() << " shown for " << seconds << " s"
              << (screenshot != juce::File() ? ", screenshot " + screenshot.getFullPathName() : juce::String()) << "\n";
    window.clearContentComponent();
    editor.reset(); // the editor goes before the instance it shows
    return 0;
}

} // namespace velmora_host
