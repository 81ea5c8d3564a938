// velmora-host: a small command-line VST3 host on JUCE's own VST3 hosting, for checking the built module.
// Exit status: 0 success, 1 a failed check or operation, 2 bad arguments. Errors go to standard error, one line.

#include "Arguments.h"
#include "Commands.h"
#include "Errors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <exception>
#include <iostream>

namespace {

constexpr int exitCheckFailed = 1;
constexpr int exitUsage = 2;

int fail(int status, const std::string& message)
{
    auto line = juce::String(message).replaceCharacters("\r\n", "  ");
    std::cerr << "velmora-host: " << line << std::endl;
    return status;
}

int run(const juce::StringArray& argv)
{
    using namespace velmora_host;
    if (argv.isEmpty())
        throw UsageError("no command (info, render, state or editor); --help shows the usage");
    const auto command = argv[0];
    const juce::StringArray rest(argv.begin() + 1, argv.size() - 1);
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usageText();
        return 0;
    }
    if (command == "info")
        return runInfo(Arguments::parse(rest, {}));
    if (command == "render")
        return runRender(Arguments::parse(rest, { "rate", "block", "set" }));
    if (command == "state")
        return runState(Arguments::parse(rest, { "blocks", "set" }));
    if (command == "editor")
        return runEditor(Arguments::parse(rest, { "seconds", "screenshot", "set", "set-at", "reopen-at", "audio", "commands" }));
    throw UsageError("unknown command " + command.toStdString() + "; --help shows the usage");
}

} // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe on stdout must not kill the tool mid-way
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));
    try {
        return run(arguments);
    } catch (const velmora_host::UsageError& error) {
        return fail(exitUsage, error.what());
    } catch (const velmora_host::CheckFailed& error) {
        return fail(exitCheckFailed, error.what());
    } catch (const std::exception& error) {
        return fail(exitCheckFailed, error.what());
    }
}
