#pragma once
// The plug-in's connection to its web-view helper process: starts velmora-webview with fork + exec, gives it one
// end of a socket pair as fd 3, reads its frames on a thread of its own and sends frames to it.
//
// start(), close() and the destructor belong to one thread (the message thread); send() may be called from any
// thread. The two handlers run on the reader thread: onMessage for each frame, then onEnd exactly once when the
// helper ends, breaks the protocol or cannot be reached (never after close() has begun). No JUCE here.

#include "HelperProtocol.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace velmora::webview
{

class HelperLink
{
public:
    struct Handlers
    {
        std::function<void (wire::Message)> onMessage;
        std::function<void (std::string reason)> onEnd;
    };

    // After closing our end, how long the helper gets to exit before it is killed.
    static constexpr std::chrono::milliseconds exitGrace { 1000 };
    // A send that cannot make progress this long means the helper stopped reading.
    static constexpr std::chrono::milliseconds sendTimeout { 2000 };

    explicit HelperLink (Handlers handlers);
    ~HelperLink();

    HelperLink (const HelperLink&) = delete;
    HelperLink& operator= (const HelperLink&) = delete;

    // Starts the helper; on failure returns false and describes why in error. Call once.
    bool start (const std::string& executable, std::string& error);

    // Sends one frame; false when the helper is gone or the message cannot be framed.
    bool send (const wire::Message& message);

    // Ends the helper: closes the socket (the helper sees end-of-file and quits), stops the reader thread, waits
    // up to exitGrace, then kills and reaps it. Idempotent.
    void close();

    pid_t pid() const noexcept { return pid_; }

    // After close(): how the helper ended (a waitpid status), or nothing when it was never started or could not
    // be reaped here. A helper that had to be killed reports SIGKILL.
    std::optional<int> exitStatus() const noexcept { return exitStatus_; }

private:
    void readLoop();
    void breakConnection();
    void reapHelper();

    Handlers handlers_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    int socketFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread reader_;
    std::mutex sendLock_;
    std::atomic<bool> closing_ { false };
    std::atomic<bool> broken_ { false };
};

} // namespace velmora::webview
