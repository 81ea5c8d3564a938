// velmora-webview: the process that runs WebKitGTK for the plug-in's editor on Linux.
//
// GTK must never run inside the host (hosts have their own toolkits and event loops, and may have no display), so
// the plug-in starts this executable and embeds its GtkPlug through XEmbed. The plug-in is the only peer: it hands
// us one end of a socket pair as fd 3 and we read nothing else. Every page event goes to the plug-in over that
// socket; the plug-in answers navigation, resource and error-page questions. End-of-file on the socket means the
// plug-in is gone (closed or crashed): we quit, so no helper outlives its host.
//
// Single-threaded: everything runs on the GTK main loop.

#include "HelperProtocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
namespace wire = velmora::webview::wire;

constexpr const char* schemeName = "juce";
constexpr const char* resourceHost = "juce.backend";
constexpr const char* messageHandlerName = "__JUCE__";
// How long a failed load waits for the plug-in to say whether WebKit may show its error page.
constexpr int errorPageAnswerTimeoutMs = 2000;
// A write that cannot make progress this long means the plug-in stopped reading: give up.
constexpr int writeStallTimeoutMs = 5000;

struct Helper
{
    int socketFd = wire::helperSocketFd;
    wire::FrameReader reader;
    std::deque<wire::Message> pending;
    bool drainScheduled = false;
    bool quitting = false;

    WebKitWebView* view = nullptr;
    WebKitUserContentManager* contentManager = nullptr;

    std::uint32_t nextId = 1;
    std::map<std::uint32_t, WebKitPolicyDecision*> decisions;
    std::map<std::uint32_t, WebKitURISchemeRequest*> resourceRequests;

    // A load that failed must not also be reported as finished; a new load clears this.
    bool currentLoadFailed = false;
};

Helper helper;

void quit()
{
    if (! helper.quitting)
    {
        helper.quitting = true;
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }
}

bool writeAll (const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const auto sent = send (helper.socketFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0)
        {
            done += static_cast<std::size_t> (sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd pfd { helper.socketFd, POLLOUT, 0 };
            if (poll (&pfd, 1, writeStallTimeoutMs) > 0)
                continue;
        }
        return false;
    }
    return true;
}

void sendToPlugin (const wire::Message& message)
{
    if (helper.quitting)
        return;
    const auto frame = wire::encodeFrame (message);
    if (! frame)
    {
        // Too large to send (a page posting tens of megabytes): dropped, like any message nobody could take.
        g_warning ("velmora-webview: message of type %d too large, dropped", static_cast<int> (message.type));
        return;
    }
    if (! writeAll (*frame))
        quit();
}

// Reads what the socket holds now into the frame reader; false on end-of-file, error or a broken stream.
bool readAvailable()
{
    char buffer[65536];
    for (;;)
    {
        const auto got = recv (helper.socketFd, buffer, sizeof (buffer), 0);
        if (got > 0)
        {
            helper.reader.append (buffer, static_cast<std::size_t> (got));
            if (static_cast<std::size_t> (got) < sizeof (buffer))
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    return helper.reader.error() == wire::FrameReader::Error::none;
}

bool collectMessages()
{
    const bool alive = readAvailable();
    while (auto message = helper.reader.next())
        helper.pending.push_back (std::move (*message));
    return alive && helper.reader.error() == wire::FrameReader::Error::none;
}

void finishResource (const wire::Message& message)
{
    const auto found = helper.resourceRequests.find (message.id);
    if (found == helper.resourceRequests.end())
        return;
    auto* request = found->second;
    helper.resourceRequests.erase (found);

    if (message.flag)
    {
        auto* bytes = g_bytes_new (message.data.data(), message.data.size());
        auto* stream = g_memory_input_stream_new_from_bytes (bytes);
        auto* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (message.data.size()));
        webkit_uri_scheme_response_set_content_type (response, message.text.empty() ? "application/octet-stream"
                                                                                     : message.text.c_str());
        webkit_uri_scheme_request_finish_with_response (request, response);
        g_object_unref (response);
        g_object_unref (stream);
        g_bytes_unref (bytes);
    }
    else
    {
        auto* error = g_error_new (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No resource at %s",
                                   webkit_uri_scheme_request_get_uri (request));
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
    }
    g_object_unref (request);
}

void decideNavigation (const wire::Message& message)
{
    const auto found = helper.decisions.find (message.id);
    if (found == helper.decisions.end())
        return;
    auto* decision = found->second;
    helper.decisions.erase (found);
    if (message.flag)
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);
    g_object_unref (decision);
}

void setDocumentStartScript (const std::string& script)
{
    webkit_user_content_manager_remove_all_scripts (helper.contentManager);
    if (script.empty())
        return;
    auto* userScript = webkit_user_script_new (script.c_str(),
                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               nullptr, nullptr);
    webkit_user_content_manager_add_script (helper.contentManager, userScript);
    webkit_user_script_unref (userScript);
}

void handle (const wire::Message& message)
{
    using T = wire::MessageType;
    switch (message.type)
    {
        case T::setDocumentStartScript: setDocumentStartScript (message.text); break;
        case T::goToUrl:                webkit_web_view_load_uri (helper.view, message.text.c_str()); break;
        case T::evaluateJavascript:
            webkit_web_view_evaluate_javascript (helper.view, message.text.data(),
                                                 static_cast<gssize> (message.text.size()),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
            break;
        case T::stop:                   webkit_web_view_stop_loading (helper.view); break;
        case T::refresh:                webkit_web_view_reload (helper.view); break;
        case T::navigationDecision:     decideNavigation (message); break;
        case T::resourceResponse:       finishResource (message); break;
        case T::errorPageDecision:      break; // late: its load-failed handler timed out already
        default:
            // The plug-in never sends helper-to-plug-in messages; one here means the stream is not ours.
            g_warning ("velmora-webview: unexpected message type %d", static_cast<int> (message.type));
            quit();
            break;
    }
}

void drainPending()
{
    // Popped before handling: a handler may re-enter (load_uri can emit load-failed) and queue more.
    while (! helper.pending.empty() && ! helper.quitting)
    {
        auto message = std::move (helper.pending.front());
        helper.pending.pop_front();
        handle (message);
    }
}

gboolean drainIdle (gpointer)
{
    helper.drainScheduled = false;
    drainPending();
    return G_SOURCE_REMOVE;
}

void scheduleDrain()
{
    if (! helper.drainScheduled && ! helper.pending.empty())
    {
        helper.drainScheduled = true;
        g_idle_add (drainIdle, nullptr);
    }
}

gboolean onSocketReadable (gint, GIOCondition, gpointer)
{
    const bool alive = collectMessages();
    drainPending();
    if (! alive)
    {
        quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Waits for the plug-in's answer to one question, keeping everything else it sends for later, in order.
std::optional<wire::Message> awaitAnswer (wire::MessageType type, std::uint32_t id, int timeoutMs)
{
    const auto deadline = g_get_monotonic_time() + static_cast<gint64> (timeoutMs) * 1000;
    std::optional<wire::Message> answer;
    auto takeAnswer = [&]
    {
        for (auto it = helper.pending.begin(); it != helper.pending.end(); ++it)
            if (it->type == type && it->id == id)
            {
                answer = std::move (*it);
                helper.pending.erase (it);
                return true;
            }
        return false;
    };

    while (! helper.quitting && ! takeAnswer())
    {
        const auto left = (deadline - g_get_monotonic_time()) / 1000;
        if (left <= 0)
            break;
        pollfd pfd { helper.socketFd, POLLIN, 0 };
        const auto ready = poll (&pfd, 1, static_cast<int> (left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || ! collectMessages())
        {
            if (ready != 0)
                quit();
            break;
        }
    }
    scheduleDrain();
    return answer;
}

// ---- WebKit signal handlers ----

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        {
            // WebKitGTK's 4.x API cannot tell a frame's navigation from the top document's, so the plug-in decides
            // every navigation: an address it would refuse at the top is refused inside a frame as well.
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
            const auto id = helper.nextId++;
            helper.decisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
            wire::Message request { wire::MessageType::navigationRequest };
            request.id = id;
            request.text = uri != nullptr ? uri : "";
            sendToPlugin (request);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The editor is one page: pop-ups are not opened.
            webkit_policy_decision_ignore (decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // Something the view cannot show would otherwise become a download into the user's folders.
            if (! webkit_response_policy_decision_is_mime_type_supported (WEBKIT_RESPONSE_POLICY_DECISION (decision)))
            {
                webkit_policy_decision_ignore (decision);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_STARTED)
        helper.currentLoadFailed = false;
    else if (event == WEBKIT_LOAD_FINISHED && ! helper.currentLoadFailed)
    {
        wire::Message message { wire::MessageType::loadFinished };
        const auto* uri = webkit_web_view_get_uri (view);
        message.text = uri != nullptr ? uri : "";
        sendToPlugin (message);
    }
}

bool isNetworkError (const GError* error)
{
    // A load replaced by another one, or stopped, is cancelled; a load turned into something else by a policy
    // decision was interrupted. Neither means the page could not be reached.
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        return false;
    if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        return false;
    return true;
}

gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer)
{
    helper.currentLoadFailed = true;
    if (error == nullptr || ! isNetworkError (error))
        return FALSE;

    wire::Message message { wire::MessageType::loadFailed };
    message.id = helper.nextId++;
    message.text = std::string (error->message != nullptr ? error->message : "Load failed")
                 + " (" + (failingUri != nullptr ? failingUri : "") + ")";
    sendToPlugin (message);

    // WebKit decides here, synchronously, whether its error page follows; without an answer it shows it.
    const auto answer = awaitAnswer (wire::MessageType::errorPageDecision, message.id, errorPageAnswerTimeoutMs);
    const bool showErrorPage = ! answer || answer->flag;
    return showErrorPage ? FALSE : TRUE;
}

void onResourceRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto* uri = webkit_uri_scheme_request_get_uri (request);
    auto* parsed = g_uri_parse (uri, G_URI_FLAGS_NONE, nullptr);
    const bool ours = parsed != nullptr && g_strcmp0 (g_uri_get_host (parsed), resourceHost) == 0;
    std::string path = parsed != nullptr ? g_uri_get_path (parsed) : "";
    if (parsed != nullptr)
        g_uri_unref (parsed);

    if (! ours)
    {
        auto* error = g_error_new (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No resource at %s", uri);
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto id = helper.nextId++;
    helper.resourceRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    wire::Message message { wire::MessageType::resourceRequest };
    message.id = id;
    message.text = path.empty() ? "/" : path;
    sendToPlugin (message);
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    gchar* text = jsc_value_is_string (value) ? jsc_value_to_string (value) : jsc_value_to_json (value, 0);
    wire::Message message { wire::MessageType::scriptMessage };
    message.text = text != nullptr ? text : "";
    g_free (text);
    sendToPlugin (message);
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    // The plug-in's next navigation starts a new web process; this view stays usable.
    g_warning ("velmora-webview: web process ended (%d)", static_cast<int> (reason));
}

void prepareProcess()
{
    // Whatever the host had set: a child-signal disposition of "ignore" would break GLib's reaping of WebKit's
    // processes, and blocked signals would keep us from being stopped.
    signal (SIGCHLD, SIG_DFL);
    signal (SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
    // The host's descriptors (audio devices, its own pipes) are not ours to keep open.
    syscall (SYS_close_range, wire::helperSocketFd + 1, ~0u, 0u);
}

} // namespace

int main (int argc, char** argv)
{
    prepareProcess();

    struct stat info {};
    if (fstat (helper.socketFd, &info) != 0 || ! S_ISSOCK (info.st_mode))
    {
        std::fprintf (stderr, "velmora-webview: started without its socket; it is run by the Velmora plug-in\n");
        return 2;
    }
    g_unix_set_fd_nonblocking (helper.socketFd, TRUE, nullptr);

    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (&argc, &argv))
    {
        std::fprintf (stderr, "velmora-webview: no X11 display\n");
        return 3;
    }

    auto* dataManager = webkit_website_data_manager_new_ephemeral();
    auto* context = webkit_web_context_new_with_website_data_manager (dataManager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (context, schemeName, onResourceRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, schemeName);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, schemeName);

    helper.contentManager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler (helper.contentManager, messageHandlerName);
    g_signal_connect (helper.contentManager, "script-message-received::__JUCE__", G_CALLBACK (onScriptMessage), nullptr);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                 "web-context", context,
                                                 "user-content-manager", helper.contentManager,
                                                 nullptr));
    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (onLoadFailed), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);

    auto* plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (helper.view));
    g_signal_connect (plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { quit(); }), nullptr);
    gtk_widget_show_all (plug);

    g_unix_fd_add (helper.socketFd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocketReadable, nullptr);

    wire::Message ready { wire::MessageType::ready };
    ready.number = static_cast<std::uint64_t> (gtk_plug_get_id (GTK_PLUG (plug)));
    sendToPlugin (ready);

    if (! helper.quitting)
        gtk_main();

    // Unanswered questions are dropped with the process; WebKit's own processes end when their parent does.
    return 0;
}
