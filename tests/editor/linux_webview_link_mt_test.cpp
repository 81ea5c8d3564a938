// The plug-in's process link to its web view helper, driven with small shell scripts in the helper's place (no
// display needed): frames both ways, a helper that ends or misbehaves, and closing one that hangs.

#include "HelperLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wire = velmora::webview::wire;
using velmora::webview::HelperLink;

namespace {
// Each test gets a scratch folder for its fake helper scripts and the files they write; SetUp
// makes it and TearDown deletes it again, so tests never see each other's files.
class FakeHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default disposition, so that a SIGPIPE would end this test program rather than pass unnoticed.
        std::signal(SIGPIPE, SIG_DFL);
        // The folder is named after this process's id, so two test programs running at once keep
        // apart, while the tests of one run reuse the same path one after another.
        folder = std::filesystem::temp_directory_path() / ("velmora-link-test-" + std::to_string(::getpid()));
        // create_directories does not fail when the folder is already there, for instance after a
        // run that was killed before TearDown.
        std::filesystem::create_directories(folder);
    }

    void TearDown() override { std::filesystem::remove_all(folder); }

    // Writes an executable shell script and returns its path, which is also "$0" inside the
    // script.
    std::string script(const std::string& name, const std::string& body)
    {
        const auto path = folder / name;
        // The unnamed stream is destroyed at the end of this statement, so the file is complete
        // and closed before its permissions change and before any start runs it.
        std::ofstream(path) << "#!/bin/sh\n"
                            << body << "\n";
        // owner_all sets the owner's read, write and execute bits, so the script can be run; the
        // plain file in the last test stays unexecutable and so fails to start.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    // What the reader thread reports, collected for the test thread.
    struct Events {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<wire::Message> messages;
        std::vector<std::string> ends;

        // True once at least one end is recorded, false on timeout; the predicate also sees an end
        // reported before the wait began.
        bool waitForEnd(std::chrono::milliseconds timeout)
        {
            std::unique_lock<std::mutex> guard(lock);
            return changed.wait_for(guard, timeout, [this] { return !ends.empty(); });
        }
    };

    HelperLink::Handlers handlersFor(Events& events)
    {
        // Captures the Events by reference; each test declares its Events before its HelperLink,
        // and locals are destroyed in reverse order, so the link goes before the Events its
        // handlers write to.
        return { [&events](wire::Message message) {
                    std::lock_guard<std::mutex> guard(events.lock);
                    events.messages.push_back(std::move(message));
                    events.changed.notify_all();
                },
                 [&events](std::string reason) {
                     std::lock_guard<std::mutex> guard(events.lock);
                     events.ends.push_back(std::move(reason));
                     events.changed.notify_all();
                 } };
    }

    std::filesystem::path folder;
};

// An upper bound only: a passing wait returns as soon as its event is recorded.
constexpr auto generous = std::chrono::seconds(10);
} // namespace

TEST_F(FakeHelpers, FramesTravelBothWaysOverDescriptorThree)
{
    // The helper sends "ready" with window id 42, then copies everything it reads to a file until end-of-file.
    const auto helper = script("echo", "printf '\\011\\000\\000\\000\\001\\052\\000\\000\\000\\000\\000\\000\\000' >&3\n"
                                       "exec cat <&3 >\"$0.out\"");
    Events events;
    HelperLink link(handlersFor(events));
    std::string error;
    ASSERT_TRUE(link.start(helper, error)) << error;

    wire::Message goTo { wire::MessageType::goToUrl };
    goTo.text = "juce://juce.backend/";
    ASSERT_TRUE(link.send(goTo));

    {
        std::unique_lock<std::mutex> guard(events.lock);
        ASSERT_TRUE(events.changed.wait_for(guard, generous, [&] { return !events.messages.empty(); }));
        EXPECT_EQ(events.messages.front().type, wire::MessageType::ready);
        EXPECT_EQ(events.messages.front().number, 42u);
    }

    link.close();
    ASSERT_TRUE(link.exitStatus().has_value());
    // It ended by itself on end-of-file, not by the kill after the grace period.
    EXPECT_TRUE(WIFEXITED(*link.exitStatus()));

    // The script's cat wrote everything it read to "$0.out", its own path plus ".out".
    std::ifstream received(helper + ".out", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
    // The file holds exactly one encoded goToUrl frame, so the link sent that frame and nothing
    // else before cat saw end-of-file.
    EXPECT_EQ(bytes, *wire::encodeFrame(goTo));
    EXPECT_TRUE(events.ends.empty()) << "closing is not reported as the helper ending";
}

TEST_F(FakeHelpers, OversizedFrameEndsTheLinkAndTheHelper)
{
    const auto helper = script("oversized", "printf '\\377\\377\\377\\177\\006' >&3\nexec cat <&3 >/dev/null");
    Events events;
    HelperLink link(handlersFor(events));
    std::string error;
    ASSERT_TRUE(link.start(helper, error)) << error;
    // The end comes with no send from this side: reading the header alone makes the link give up.
    ASSERT_TRUE(events.waitForEnd(generous));
    EXPECT_NE(events.ends.front().find("oversized"), std::string::npos) << events.ends.front();
    EXPECT_TRUE(events.messages.empty());
    // Once the link has ended, send reports failure.
    EXPECT_FALSE(link.send(wire::Message { wire::MessageType::stop }));

    link.close();
    ASSERT_TRUE(link.exitStatus().has_value());
    EXPECT_TRUE(WIFEXITED(*link.exitStatus())) << "the helper saw end-of-file once the link broke";
}

TEST_F(FakeHelpers, SendingToAHelperThatDiedFailsWithoutSigpipe)
{
    const auto helper = script("dies", "exit 0");
    Events events;
    HelperLink link(handlersFor(events));
    std::string error;
    ASSERT_TRUE(link.start(helper, error)) << error;
    // Waiting for the end makes sure the helper is gone before the send.
    ASSERT_TRUE(events.waitForEnd(generous));

    wire::Message big { wire::MessageType::evaluateJavascript };
    // 1 << 20 gives 1,048,576 bytes of text; with SIGPIPE at its default, a write that raised it
    // would end this program, so a false return here shows the link avoids the signal.
    big.text.assign(1 << 20, 'x');
    EXPECT_FALSE(link.send(big));
    link.close();
}

TEST_F(FakeHelpers, HungHelperIsKilledAfterTheGracePeriod)
{
    // The shell ignores TERM and HUP, and exec keeps ignored signals ignored in sleep, so only
    // SIGKILL ends it within its 60 seconds.
    const auto helper = script("hangs", "trap '' TERM HUP\nexec sleep 60");
    Events events;
    HelperLink link(handlersFor(events));
    std::string error;
    ASSERT_TRUE(link.start(helper, error)) << error;

    link.close();
    ASSERT_TRUE(link.exitStatus().has_value());
    EXPECT_TRUE(WIFSIGNALED(*link.exitStatus()));
    EXPECT_EQ(WTERMSIG(*link.exitStatus()), SIGKILL);
    // After close the link reports no process, -1.
    EXPECT_EQ(link.pid(), -1);
}

TEST_F(FakeHelpers, MissingOrNonExecutableHelperFailsToStart)
{
    const auto notExecutable = (folder / "plain-file").string();
    std::ofstream(notExecutable) << "not a program";

    // An empty path, a path with no file, and a file without execute permission.
    for (const auto& path : { std::string(), (folder / "absent").string(), notExecutable }) {
        Events events;
        HelperLink link(handlersFor(events));
        std::string error;
        EXPECT_FALSE(link.start(path, error)) << path;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(link.send(wire::Message { wire::MessageType::stop }));
        link.close();
        // No process ran, so there is no exit status either.
        EXPECT_FALSE(link.exitStatus().has_value());
    }
}
