#include "LinuxWebViewBackend.h"
#include "HelperLink.h"

#include <cstdlib>
#include <dlfcn.h>
#include <limits>

namespace velmora::webview
{

LinuxWebViewBackend::LinuxWebViewBackend (const juce::File& helperExecutable)
{
    view.onResized = [this] { embedding.setBounds (view.getLocalBounds()); };
    // X tells of the helper's window going as soon as the helper dies, often before its socket closes.
    embedding.onClientGone = [this] { fail ("the web view helper's window is gone"); };
    startHelper (helperExecutable == juce::File() ? defaultHelperExecutable() : helperExecutable);
}

LinuxWebViewBackend::~LinuxWebViewBackend()
{
    alive->store (false);
    shutDownHelper();
}

juce::File LinuxWebViewBackend::defaultHelperExecutable()
{
    // The object file that holds this function: Velmora.so inside the bundle, not the host's executable.
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&LinuxWebViewBackend::defaultHelperExecutable), &info) == 0
        || info.dli_fname == nullptr)
        return {};
    const auto module = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (info.dli_fname));
    return module.getSiblingFile (helperExecutableName);
}

int LinuxWebViewBackend::getHelperProcessId() const noexcept
{
    return link != nullptr ? static_cast<int> (link->pid()) : -1;
}

void LinuxWebViewBackend::startHelper (const juce::File& executable)
{
    // Checked here so that a host without a display never even starts the helper.
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
    {
        fail ("no X11 display (DISPLAY is not set)");
        return;
    }

    HelperLink::Handlers handlers;
    handlers.onMessage = [this, flag = alive] (wire::Message message)
    {
        juce::MessageManager::callAsync ([this, flag, message = std::move (message)]
        {
            if (flag->load())
                handleMessage (message);
        });
    };
    handlers.onEnd = [this, flag = alive] (std::string reason)
    {
        juce::MessageManager::callAsync ([this, flag, reason = std::move (reason)]
        {
            if (flag->load())
                fail (juce::String::fromUTF8 (reason.c_str()));
        });
    };

    link = std::make_unique<HelperLink> (std::move (handlers));
    std::string error;
    if (! link->start (executable.getFullPathName().toStdString(), error))
    {
        link.reset();
        fail (juce::String::fromUTF8 (error.c_str()));
    }
    // No deadline for the helper's window: on a loaded machine a healthy helper can take far longer than usual,
    // and ending it would lose the page for good. Meanwhile the editor says the page is loading; a helper that
    // dies is reported through its socket.
}

void LinuxWebViewBackend::shutDownHelper()
{
    // The helper goes first: it quits on its socket's end, and its window with it, while still embedded. Nothing
    // here sends an X request about that window, so it may already be gone, or go at any point.
    if (link != nullptr)
    {
        link->close();
        link.reset();
    }
    // Uncovers the editor beneath (its fill), instead of leaving the last picture of the page on the screen.
    embedding.close();
    view.removeChildComponent (&embedding);
    queuedUntilReady.clear();
}

void LinuxWebViewBackend::setState (State newState)
{
    if (state == newState)
        return;
    state = newState;
    if (onStateChanged)
        onStateChanged (state);
}

void LinuxWebViewBackend::fail (const juce::String& reason)
{
    if (state == State::failed)
        return;
    failureReason = reason;
    shutDownHelper();
    setState (State::failed);
    if (callbacks.webViewEnded)
        callbacks.webViewEnded (reason);
}

void LinuxWebViewBackend::embedHelperWindow (std::uint64_t windowId)
{
    if (embedding.hasClient() || windowId == 0 || windowId > std::numeric_limits<std::uint32_t>::max())
    {
        fail ("web view helper announced its window twice or without a valid id");
        return;
    }
    // A child of the view only while it holds the helper's window: otherwise the view is an empty component.
    embedding.setBounds (view.getLocalBounds());
    view.addAndMakeVisible (embedding);
    if (! embedding.open())
    {
        fail ("cannot connect to the X11 display");
        return;
    }
    if (! embedding.embed (static_cast<std::uint32_t> (windowId)))
    {
        fail ("the web view helper's window is gone");
        return;
    }

    setState (State::running);
    auto queued = std::move (queuedUntilReady);
    queuedUntilReady.clear();
    for (auto& message : queued)
        sendToHelper (std::move (message));
}

void LinuxWebViewBackend::handleMessage (const wire::Message& message)
{
    using T = wire::MessageType;
    if (state == State::failed)
        return; // queued before the helper's end was noticed
    const auto text = juce::String::fromUTF8 (message.text.data(), static_cast<int> (message.text.size()));

    switch (message.type)
    {
        case T::ready:
            embedHelperWindow (message.number);
            return;

        case T::navigationRequest:
        {
            wire::Message answer { T::navigationDecision };
            answer.id = message.id;
            answer.flag = callbacks.pageAboutToLoad ? callbacks.pageAboutToLoad (text) : true;
            sendToHelper (std::move (answer));
            return;
        }

        case T::resourceRequest:
        {
            wire::Message answer { T::resourceResponse };
            answer.id = message.id;
            if (callbacks.resourceRequested)
            {
                if (auto resource = callbacks.resourceRequested (text))
                {
                    answer.flag = true;
                    answer.text = resource->mimeType.toStdString();
                    answer.data.assign (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
                }
            }
            if (! wire::encodeFrame (answer))
            {
                // Larger than a frame may be: the page sees a failed request rather than the helper a broken stream.
                answer = wire::Message { T::resourceResponse };
                answer.id = message.id;
            }
            sendToHelper (std::move (answer));
            return;
        }

        case T::loadFinished:
            if (callbacks.pageFinishedLoading)
                callbacks.pageFinishedLoading (text);
            return;

        case T::loadFailed:
        {
            wire::Message answer { T::errorPageDecision };
            answer.id = message.id;
            answer.flag = callbacks.pageLoadHadNetworkError ? callbacks.pageLoadHadNetworkError (text) : true;
            sendToHelper (std::move (answer));
            return;
        }

        case T::scriptMessage:
            if (callbacks.messageFromPage)
                callbacks.messageFromPage (text);
            return;

        default:
            fail ("web view helper sent a message it may not send");
            return;
    }
}

void LinuxWebViewBackend::sendToHelper (wire::Message message)
{
    if (state == State::failed || link == nullptr)
        return;
    if (state == State::starting)
    {
        queuedUntilReady.push_back (std::move (message));
        return;
    }
    // A failed send means the helper is gone; its end is reported through the reader thread.
    link->send (message);
}

void LinuxWebViewBackend::sendText (wire::MessageType type, const juce::String& text)
{
    wire::Message message { type };
    message.text = text.toStdString();
    sendToHelper (std::move (message));
}

void LinuxWebViewBackend::setCallbacks (Callbacks newCallbacks)
{
    callbacks = std::move (newCallbacks);

    // Failed in the constructor, before anyone listened: told now, or the caller would wait for a page for ever.
    if (state == State::failed)
        juce::MessageManager::callAsync ([this, flag = alive]
        {
            if (flag->load() && callbacks.webViewEnded)
                callbacks.webViewEnded (failureReason);
        });
}

void LinuxWebViewBackend::setDocumentStartScript (const juce::String& script)
{
    sendText (wire::MessageType::setDocumentStartScript, script);
}

juce::String LinuxWebViewBackend::postMessageStatement() const
{
    return "window.webkit.messageHandlers.__JUCE__.postMessage(message);";
}

void LinuxWebViewBackend::goToURL (const juce::String& url)
{
    sendText (wire::MessageType::goToUrl, url);
}

void LinuxWebViewBackend::evaluateJavascript (const juce::String& script)
{
    sendText (wire::MessageType::evaluateJavascript, script);
}

void LinuxWebViewBackend::stop()
{
    sendToHelper (wire::Message { wire::MessageType::stop });
}

void LinuxWebViewBackend::refresh()
{
    sendToHelper (wire::Message { wire::MessageType::refresh });
}

} // namespace velmora::webview
