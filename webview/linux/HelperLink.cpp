#include "HelperLink.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora::webview
{
namespace
{
void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

std::string errnoText (const char* what)
{
    return std::string (what) + ": " + std::strerror (errno);
}
} // namespace

HelperLink::HelperLink (Handlers handlers) : handlers_ (std::move (handlers)) {}

HelperLink::~HelperLink()
{
    close();
}

bool HelperLink::start (const std::string& executable, std::string& error)
{
    if (pid_ >= 0 || closing_)
    {
        error = "helper already started";
        return false;
    }
    if (executable.empty() || ::access (executable.c_str(), X_OK) != 0)
    {
        error = "web view helper not found or not executable: " + executable;
        return false;
    }

    int sockets[2] = { -1, -1 };
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        error = errnoText ("socketpair");
        return false;
    }
    int wake[2] = { -1, -1 };
    if (::pipe2 (wake, O_CLOEXEC) != 0)
    {
        error = errnoText ("pipe2");
        ::close (sockets[0]);
        ::close (sockets[1]);
        return false;
    }
    socketFd_ = sockets[0];
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];

    // dup2 onto the same number would leave close-on-exec set, so the child's end must not already be fd 3.
    int childFd = sockets[1];
    if (childFd == wire::helperSocketFd)
    {
        childFd = ::fcntl (sockets[1], F_DUPFD_CLOEXEC, wire::helperSocketFd + 1);
        ::close (sockets[1]);
    }
    if (childFd < 0)
    {
        error = errnoText ("fcntl");
        closeFd (socketFd_);
        return false;
    }

    const timeval timeout { static_cast<time_t> (sendTimeout.count() / 1000),
                            static_cast<suseconds_t> ((sendTimeout.count() % 1000) * 1000) };
    ::setsockopt (socketFd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

    // Everything the child needs exists before fork: between fork and exec it may only call async-signal-safe
    // functions (the host has other threads whose locks a forked copy would inherit held).
    std::vector<char> path (executable.begin(), executable.end());
    path.push_back ('\0');
    char* const argv[] = { path.data(), nullptr };

    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::dup2 (childFd, wire::helperSocketFd) == wire::helperSocketFd)
            ::execv (path.data(), argv);
        ::_exit (127);
    }
    ::close (childFd);
    if (child < 0)
    {
        error = errnoText ("fork");
        closeFd (socketFd_);
        return false;
    }
    pid_ = child;

    reader_ = std::thread ([this] { readLoop(); });
    return true;
}

bool HelperLink::send (const wire::Message& message)
{
    const auto frame = wire::encodeFrame (message);
    if (! frame)
        return false;

    std::lock_guard<std::mutex> lock (sendLock_);
    if (socketFd_ < 0 || broken_ || closing_)
        return false;

    std::size_t done = 0;
    while (done < frame->size())
    {
        // MSG_NOSIGNAL: a helper that died gives EPIPE here, never SIGPIPE to the host.
        const auto sent = ::send (socketFd_, frame->data() + done, frame->size() - done, MSG_NOSIGNAL);
        if (sent > 0)
        {
            done += static_cast<std::size_t> (sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // Closed, or stalled past sendTimeout: a half-written frame leaves the stream unusable anyway.
        breakConnection();
        return false;
    }
    return true;
}

void HelperLink::readLoop()
{
    wire::FrameReader reader;
    std::vector<char> buffer (64 * 1024);
    std::string reason;

    pollfd fds[2] = { { socketFd_, POLLIN, 0 }, { wakeRead_, POLLIN, 0 } };
    for (;;)
    {
        // Blocks until the helper writes, ends, or close() wakes us: no polling while idle.
        const int ready = ::poll (fds, 2, -1);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            reason = errnoText ("poll");
            break;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;

        const auto got = ::recv (socketFd_, buffer.data(), buffer.size(), 0);
        if (got > 0)
        {
            reader.append (buffer.data(), static_cast<std::size_t> (got));
            while (auto message = reader.next())
                if (handlers_.onMessage)
                    handlers_.onMessage (std::move (*message));
            if (reader.error() == wire::FrameReader::Error::frameTooLarge)
            {
                reason = "web view helper sent an oversized frame";
                break;
            }
            if (reader.error() == wire::FrameReader::Error::malformed)
            {
                reason = "web view helper sent a malformed frame";
                break;
            }
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        reason = got == 0 ? "web view helper ended" : errnoText ("recv");
        break;
    }

    breakConnection();
    if (! closing_ && handlers_.onEnd)
        handlers_.onEnd (reason);
}

void HelperLink::breakConnection()
{
    // Shut down, not closed: the descriptor number stays ours until close(), so no other file can take it while
    // the other thread still uses it. The helper reads end-of-file and quits.
    if (! broken_.exchange (true) && socketFd_ >= 0)
        ::shutdown (socketFd_, SHUT_RDWR);
}

void HelperLink::close()
{
    if (closing_.exchange (true))
        return;

    breakConnection();
    if (wakeWrite_ >= 0)
    {
        const char wakeByte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite_, &wakeByte, 1);
    }
    if (reader_.joinable())
        reader_.join();

    {
        std::lock_guard<std::mutex> lock (sendLock_);
        closeFd (socketFd_);
    }
    closeFd (wakeRead_);
    closeFd (wakeWrite_);
    reapHelper();
}

void HelperLink::reapHelper()
{
    if (pid_ < 0)
        return;

    bool exited = false;
    const int graceMs = static_cast<int> (exitGrace.count());
    const int pidFd = static_cast<int> (::syscall (SYS_pidfd_open, pid_, 0));
    if (pidFd >= 0)
    {
        pollfd pfd { pidFd, POLLIN, 0 };
        int ready = 0;
        do
            ready = ::poll (&pfd, 1, graceMs);
        while (ready < 0 && errno == EINTR);
        exited = ready > 0;
        ::close (pidFd);
    }
    else
    {
        // Kernels before 5.3 have no process descriptors: look every 5 ms within the grace period.
        for (int waited = 0; waited < graceMs && ! exited; waited += 5)
        {
            int status = 0;
            const auto result = ::waitpid (pid_, &status, WNOHANG);
            if (result == pid_ || (result < 0 && errno == ECHILD))
            {
                if (result == pid_)
                    exitStatus_ = status;
                pid_ = -1;
                return;
            }
            ::usleep (5000);
        }
    }

    if (! exited)
        ::kill (pid_, SIGKILL);

    int status = 0;
    pid_t result = -1;
    do
        result = ::waitpid (pid_, &status, 0);
    while (result < 0 && errno == EINTR);
    if (result == pid_)
        exitStatus_ = status;
    pid_ = -1;
}

} // namespace velmora::webview
