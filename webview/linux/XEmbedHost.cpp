#include "XEmbedHost.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <sys/socket.h>

namespace velmora::webview
{
#define VELMORA_XCB_FUNCTIONS(X) \
    X (xcb_connect) \
    X (xcb_connection_has_error) \
    X (xcb_disconnect) \
    X (xcb_get_setup) \
    X (xcb_setup_roots_iterator) \
    X (xcb_screen_next) \
    X (xcb_intern_atom) \
    X (xcb_intern_atom_reply) \
    X (xcb_get_file_descriptor) \
    X (xcb_generate_id) \
    X (xcb_create_window) \
    X (xcb_flush) \
    X (xcb_destroy_window_checked) \
    X (xcb_request_check) \
    X (xcb_reparent_window_checked) \
    X (xcb_reparent_window) \
    X (xcb_map_window) \
    X (xcb_unmap_window) \
    X (xcb_configure_window) \
    X (xcb_send_event) \
    X (xcb_set_input_focus) \
    X (xcb_wait_for_event)

// libxcb, opened when an editor first needs it (the way JUCE opens Xlib): the plug-in itself must still load on
// a machine without X libraries, such as a render server.
struct XEmbedHost::Library
{
   #define VELMORA_XCB_POINTER(name) decltype (&::name) name = nullptr;
    VELMORA_XCB_FUNCTIONS (VELMORA_XCB_POINTER)
   #undef VELMORA_XCB_POINTER

    // Every function, or null when the library or one of them is missing. Loaded once, never unloaded.
    static const Library* get()
    {
        static const Library* const loaded = []() -> const Library*
        {
            auto* handle = ::dlopen ("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
            if (handle == nullptr)
                return nullptr;
            static Library library;
            bool complete = true;
           #define VELMORA_XCB_LOAD(name) \
            library.name = reinterpret_cast<decltype (&::name)> (::dlsym (handle, #name)); \
            complete = complete && library.name != nullptr;
            VELMORA_XCB_FUNCTIONS (VELMORA_XCB_LOAD)
           #undef VELMORA_XCB_LOAD
            return complete ? &library : nullptr;
        }();
        return loaded;
    }
};
#undef VELMORA_XCB_FUNCTIONS

namespace
{

// XEmbed messages and focus details (freedesktop.org XEmbed protocol, version 0).
enum : long
{
    xembedEmbeddedNotify = 0,
    xembedWindowActivate = 1,
    xembedRequestFocus = 3,
    xembedFocusIn = 4,
    xembedFocusOut = 5,
    xembedFocusNext = 6,
    xembedFocusPrev = 7,
};
enum : long
{
    xembedFocusCurrent = 0,
    xembedFocusFirst = 1,
};
constexpr long xembedProtocolVersion = 0;

constexpr std::uint16_t positionAndSize = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                        | XCB_CONFIG_WINDOW_HEIGHT;

// What the socket hears about: its child (the client) coming, changing and going, and itself being destroyed
// with the window it sits in.
constexpr std::uint32_t socketEventMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

struct FreeDeleter
{
    void operator() (void* p) const noexcept { std::free (p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// True when the request was carried out; its error, if any, is read here and dropped.
bool succeeded (decltype (&::xcb_request_check) requestCheck, xcb_connection_t* connection, xcb_void_cookie_t cookie)
{
    return XcbReply<xcb_generic_error_t> (requestCheck (connection, cookie)) == nullptr;
}
} // namespace

XEmbedHost::XEmbedHost()
{
    setWantsKeyboardFocus (true);
}

XEmbedHost::~XEmbedHost()
{
    close();
}

bool XEmbedHost::open()
{
    if (connection != nullptr)
        return true;

    xcb = Library::get();
    if (xcb == nullptr)
        return false;

    int screenNumber = 0;
    auto* candidate = xcb->xcb_connect (nullptr, &screenNumber);
    if (candidate == nullptr || xcb->xcb_connection_has_error (candidate) != 0)
    {
        if (candidate != nullptr)
            xcb->xcb_disconnect (candidate);
        return false;
    }

    auto screens = xcb->xcb_setup_roots_iterator (xcb->xcb_get_setup (candidate));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb->xcb_screen_next (&screens);
    if (screens.rem == 0)
    {
        xcb->xcb_disconnect (candidate);
        return false;
    }

    static constexpr char atomName[] = "_XEMBED";
    const auto atomCookie = xcb->xcb_intern_atom (candidate, 0, sizeof (atomName) - 1, atomName);
    XcbReply<xcb_intern_atom_reply_t> atom (xcb->xcb_intern_atom_reply (candidate, atomCookie, nullptr));
    if (atom == nullptr)
    {
        xcb->xcb_disconnect (candidate);
        return false;
    }

    connection = candidate;
    connectionFd = xcb->xcb_get_file_descriptor (connection);
    root = screens.data->root;
    xembedAtom = atom->atom;

    // Made on the root window, unmapped, and moved into the component's native window once it has one. Override-
    // redirect keeps a window manager away from it while it sits on the root. Without a background of its own,
    // nothing is drawn over the editor before the client paints.
    socket = xcb->xcb_generate_id (connection);
    constexpr std::uint32_t overrideRedirect = 1;
    const std::uint32_t values[] = { XCB_BACK_PIXMAP_NONE, overrideRedirect, socketEventMask };
    xcb->xcb_create_window (connection, XCB_COPY_FROM_PARENT, socket, root, 0, 0, 1, 1, 0,
                            XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                            XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    socketParent = root;
    socketMapped = false;
    socketBounds = {};
    xcb->xcb_flush (connection);

    startEventThread();
    updatePlacement();
    return true;
}

void XEmbedHost::close()
{
    if (connection == nullptr)
        return;

    sessionAlive->store (false);
    client = 0;
    // Checked, so the server has carried it out before the host's own connection asks about the window tree
    // again (X orders requests per connection only).
    if (socket != 0)
        succeeded (xcb->xcb_request_check, connection, xcb->xcb_destroy_window_checked (connection, socket));
    // Ends the event thread's wait: the connection reads end-of-file and reports an error.
    ::shutdown (connectionFd, SHUT_RDWR);
    if (eventThread.joinable())
        eventThread.join();
    xcb->xcb_disconnect (connection);
    connection = nullptr;
    connectionFd = -1;
    socket = 0;
    socketParent = 0;
    socketMapped = false;
}

bool XEmbedHost::embed (std::uint32_t clientWindow)
{
    if (connection == nullptr || socket == 0 || clientWindow == 0)
        return false;

    client = clientWindow;
    // Checked: a client that is already gone is found out here, before anything else is sent about it. The
    // reparenting tells a GtkPlug that it is embedded.
    const auto reparented = xcb->xcb_reparent_window_checked (connection, client, socket, 0, 0);
    if (! succeeded (xcb->xcb_request_check, connection, reparented))
    {
        client = 0;
        return false;
    }
    sizeClient();
    sendToClient (xembedEmbeddedNotify, 0, static_cast<long> (socket), xembedProtocolVersion);
    xcb->xcb_map_window (connection, client);
    sendToClient (xembedWindowActivate);
    if (hasKeyboardFocus (false))
        sendToClient (xembedFocusIn, xembedFocusCurrent);
    xcb->xcb_flush (connection);
    return true;
}

//==============================================================================
juce::Rectangle<int> XEmbedHost::boundsInPeer (juce::ComponentPeer& peer) const
{
    // As JUCE places its own native windows: the area in the peer's component, in physical pixels.
    const auto area = peer.getComponent().getLocalArea (this, getLocalBounds()).toDouble();
    const auto scale = peer.getPlatformScaleFactor() * peer.getComponent().getDesktopScaleFactor();
    return (area * scale).toNearestInt();
}

void XEmbedHost::updatePlacement()
{
    if (connection == nullptr || socket == 0)
        return;

    auto* peer = getPeer();
    const auto peerWindow = peer != nullptr ? reinterpret_cast<std::uintptr_t> (peer->getNativeHandle()) : 0;
    const auto parent = peer != nullptr ? static_cast<std::uint32_t> (peerWindow) : root;
    // Sized with the component even while hidden, so the page is laid out at its size before it shows.
    const auto bounds = peer != nullptr ? boundsInPeer (*peer) : getLocalBounds();
    const bool show = peer != nullptr && isShowing() && ! bounds.isEmpty();

    // Hidden with the component (JUCE's XEmbedComponent would keep it mapped): the page stays loaded meanwhile.
    if (! show && socketMapped)
    {
        xcb->xcb_unmap_window (connection, socket);
        socketMapped = false;
    }
    if (parent != socketParent)
    {
        // Into the component's native window; or out of one that is going away, onto the root, so that the
        // client is not destroyed with it.
        xcb->xcb_reparent_window (connection, socket, parent, static_cast<std::int16_t> (bounds.getX()),
                                  static_cast<std::int16_t> (bounds.getY()));
        socketParent = parent;
        socketBounds = {};
    }
    if (bounds != socketBounds)
    {
        const std::uint32_t values[] = { static_cast<std::uint32_t> (bounds.getX()),
                                         static_cast<std::uint32_t> (bounds.getY()),
                                         static_cast<std::uint32_t> (juce::jmax (1, bounds.getWidth())),
                                         static_cast<std::uint32_t> (juce::jmax (1, bounds.getHeight())) };
        xcb->xcb_configure_window (connection, socket, positionAndSize, values);
        socketBounds = bounds;
        sizeClient();
    }
    if (show && ! socketMapped)
    {
        xcb->xcb_map_window (connection, socket);
        socketMapped = true;
    }
    xcb->xcb_flush (connection);
}

void XEmbedHost::sizeClient()
{
    if (client == 0 || socketBounds.isEmpty())
        return;
    const std::uint32_t values[] = { 0u, 0u, static_cast<std::uint32_t> (socketBounds.getWidth()),
                                     static_cast<std::uint32_t> (socketBounds.getHeight()) };
    xcb->xcb_configure_window (connection, client, positionAndSize, values);
}

void XEmbedHost::sendToClient (long message, long detail, long data1, long data2)
{
    if (client == 0)
        return;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = client;
    event.type = xembedAtom;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = static_cast<std::uint32_t> (message);
    event.data.data32[2] = static_cast<std::uint32_t> (detail);
    event.data.data32[3] = static_cast<std::uint32_t> (data1);
    event.data.data32[4] = static_cast<std::uint32_t> (data2);
    xcb->xcb_send_event (connection, 0, client, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*> (&event));
}

//==============================================================================
void XEmbedHost::focusGained (FocusChangeType cause)
{
    if (connection == nullptr || client == 0)
        return;
    // As JUCE's XEmbedComponent does: the client gets X's keyboard focus, so keys reach it wherever the pointer
    // is. Should it die, X gives the focus back to the socket.
    xcb->xcb_set_input_focus (connection, XCB_INPUT_FOCUS_PARENT, client, XCB_CURRENT_TIME);
    sendToClient (xembedWindowActivate);
    sendToClient (xembedFocusIn, cause == focusChangedByTabKey ? xembedFocusFirst : xembedFocusCurrent);
    xcb->xcb_flush (connection);
}

void XEmbedHost::focusLost (FocusChangeType)
{
    if (connection == nullptr || client == 0)
        return;
    sendToClient (xembedFocusOut);
    xcb->xcb_flush (connection);
}

//==============================================================================
void XEmbedHost::startEventThread()
{
    // A thread of its own rather than a descriptor registered with the host's run loop: some hosts (Steinberg's
    // editor host among them) crash when a plug-in changes its descriptors while their loop dispatches, which is
    // where an editor opens and closes. Each event is handed to the message thread.
    sessionAlive = std::make_shared<std::atomic<bool>> (true);
    eventThread = std::thread ([this, lib = xcb, source = connection, flag = sessionAlive]
    {
        while (auto* received = lib->xcb_wait_for_event (source))
        {
            std::shared_ptr<xcb_generic_event_t> event (received, FreeDeleter {});
            juce::MessageManager::callAsync ([this, flag, event]
            {
                if (flag->load() && handleEvent (event.get()) && onClientGone)
                    onClientGone();
            });
        }
        // The connection broke: by close(), or because the X server went away.
        juce::MessageManager::callAsync ([this, flag]
        {
            if (flag->load())
                connectionLost();
        });
    });
}

void XEmbedHost::connectionLost()
{
    const bool hadClient = client != 0;
    close();
    if (hadClient && onClientGone)
        onClientGone();
}

bool XEmbedHost::handleEvent (const void* received)
{
    const auto& event = *static_cast<const xcb_generic_event_t*> (received);
    const auto forgetClient = [this]
    {
        const bool had = client != 0;
        client = 0;
        return had;
    };

    switch (event.response_type & 0x7f)
    {
        case 0:
        {
            // An error: the window it names vanished before the request reached the server. Dropped, with the
            // client when it was about the client.
            const auto& error = reinterpret_cast<const xcb_generic_error_t&> (event);
            return client != 0 && error.resource_id == client && forgetClient();
        }

        case XCB_DESTROY_NOTIFY:
        {
            const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&> (event);
            if (destroyed.window == socket)
            {
                // Destroyed with the native window it sat in; the client went with it.
                socket = 0;
                socketMapped = false;
                return forgetClient();
            }
            return client != 0 && destroyed.window == client && forgetClient();
        }

        case XCB_REPARENT_NOTIFY:
        {
            const auto& moved = reinterpret_cast<const xcb_reparent_notify_event_t&> (event);
            return client != 0 && moved.window == client && moved.parent != socket && forgetClient();
        }

        case XCB_CONFIGURE_NOTIFY:
        {
            // The client resized itself: the embedder decides its size.
            const auto& configured = reinterpret_cast<const xcb_configure_notify_event_t&> (event);
            if (client != 0 && configured.window == client
                && (configured.width != socketBounds.getWidth() || configured.height != socketBounds.getHeight()))
                sizeClient();
            return false;
        }

        case XCB_CLIENT_MESSAGE:
        {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&> (event);
            if (message.window != socket || message.type != xembedAtom || message.format != 32)
                return false;
            switch (static_cast<long> (message.data.data32[1]))
            {
                case xembedRequestFocus: grabKeyboardFocus(); break;
                case xembedFocusNext:    moveKeyboardFocusToSibling (true); break;
                case xembedFocusPrev:    moveKeyboardFocusToSibling (false); break;
                default: break;
            }
            return false;
        }

        default:
            return false;
    }
}

} // namespace velmora::webview
