#pragma once
// Shows a window of another process (the web view helper's GtkPlug) inside a JUCE component, as the embedder of
// the XEmbed protocol. Why not JUCE 7's XEmbedComponent: it sends requests about the foreign window through the
// host's Xlib display without checking them, so once that window is gone (its process died) the next request
// fails with BadWindow, and the host's X error handler (Xlib's default, GTK's) ends the host.
//
// This class talks to the X server over a connection of its own (xcb). A request about a window that vanished
// comes back as an error on that connection, which is read and dropped here: no X error handler of the process
// ever sees it, so the foreign window may disappear between any two requests. The embedding window (the
// "socket") is ours; the client is moved into it and sized with it, and is given the keyboard focus while this
// component has it.
//
// Message thread only. A thread of its own waits for the connection's X events and hands each to the message
// thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

struct xcb_connection_t;

namespace velmora::webview
{

class XEmbedHost final : public juce::Component
{
public:
    XEmbedHost();
    ~XEmbedHost() override;

    // Connects to the X display named by DISPLAY and creates the socket; false (and nothing held) when that fails.
    bool open();
    bool isOpen() const noexcept { return connection != nullptr; }

    // Moves the client window into the socket and shows it there; false when the client is already gone (or the
    // host is not open). Replaces any earlier client without another request about it.
    bool embed (std::uint32_t clientWindow);
    bool hasClient() const noexcept { return client != 0; }

    // Destroys the socket and closes the connection; the client, if still alive, goes with the socket. Issues no
    // request about the client. Idempotent; the component stays, empty.
    void close();

    // Called once the client window was destroyed or left the socket (its process died, or the socket itself was
    // destroyed with the window it lived in). Nothing is sent about the client afterwards.
    std::function<void()> onClientGone;

    // The socket (for tests and diagnostics); 0 when closed.
    std::uint32_t getSocketWindow() const noexcept { return socket; }

    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

private:
    struct PlacementWatcher final : juce::ComponentMovementWatcher
    {
        explicit PlacementWatcher (XEmbedHost& hostIn) : juce::ComponentMovementWatcher (&hostIn), host (hostIn) {}
        void componentMovedOrResized (bool, bool) override { host.updatePlacement(); }
        void componentPeerChanged() override { host.updatePlacement(); }
        void componentVisibilityChanged() override { host.updatePlacement(); }
        XEmbedHost& host;
    };

    void updatePlacement();
    juce::Rectangle<int> boundsInPeer (juce::ComponentPeer& peer) const;
    void sizeClient();
    void sendToClient (long message, long detail = 0, long data1 = 0, long data2 = 0);
    void startEventThread();
    void connectionLost();
    // Handles one xcb event (an xcb_generic_event_t); true when it means the client is gone.
    bool handleEvent (const void* event);

    struct Library;

    PlacementWatcher watcher { *this };
    const Library* xcb = nullptr;
    xcb_connection_t* connection = nullptr;
    int connectionFd = -1;
    std::thread eventThread;
    // Events queued for the message thread check this: none reaches a closed connection or a destroyed host.
    std::shared_ptr<std::atomic<bool>> sessionAlive = std::make_shared<std::atomic<bool>> (false);
    std::uint32_t root = 0;
    std::uint32_t socket = 0;
    std::uint32_t socketParent = 0;
    std::uint32_t client = 0;
    std::uint32_t xembedAtom = 0;
    bool socketMapped = false;
    juce::Rectangle<int> socketBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XEmbedHost)
};

} // namespace velmora::webview
