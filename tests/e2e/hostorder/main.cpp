// The host-order test's entry point: GoogleTest's flags first, then ours, then JUCE with this thread as its
// message thread (the host's UI thread) for every test.
//
//   e2e_hostorder [--bundle PATH] [--sequences N] [--first-seed S] [--steps K] [--seed S] [--mode M]
//                 [--shown-failures N] [--ignore-edits] [GoogleTest flags]
//
// --seed replays one sequence (in every mode, or in the one --mode names: loop/host, loop/device, noloop/host,
// noloop/device). --ignore-edits checks the values alone, not what the host hears. Exit status 2 for bad arguments.
#include "tests/e2e/hostorder/Host.h"
#include "tests/e2e/hostorder/Sequence.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

bool parseCount(const char* text, std::uint64_t& out)
{
    char* end = nullptr;
    errno = 0;
    const auto value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        return false;
    out = value;
    return true;
}

// Empty on success, else what was wrong.
std::string parseOptions(int argc, char** argv, hostorder::Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--ignore-edits") {
            options.ignoreEdits = true;
            continue;
        }
        if (i + 1 >= argc)
            return "missing value after " + flag;
        const char* value = argv[++i];
        std::uint64_t number = 0;
        if (flag == "--bundle") {
            options.bundle = juce::String::fromUTF8(value);
        } else if (flag == "--mode") {
            if (!hostorder::Mode::parse(value))
                return std::string("unknown mode ") + value;
            options.mode = juce::String(value);
        } else if (!parseCount(value, number)) {
            return "not a count: " + flag + " " + value;
        } else if (flag == "--sequences" && number > 0 && number < 10000000) {
            options.sequences = static_cast<int>(number);
        } else if (flag == "--first-seed") {
            options.firstSeed = number;
        } else if (flag == "--steps" && number > 0 && number < 100000) {
            options.steps = static_cast<int>(number);
        } else if (flag == "--seed") {
            options.seed = number;
        } else if (flag == "--shown-failures" && number < 1000000) {
            options.shownFailures = static_cast<int>(number);
        } else {
            return "unknown or out of range: " + flag + " " + value;
        }
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    auto& options = hostorder::options();
    options.bundle = VELMORA_HOSTORDER_BUNDLE;
    if (const auto problem = parseOptions(argc, argv, options); !problem.empty()) {
        std::cerr << "e2e_hostorder: " << problem << "\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
