#pragma once
// Everything of the stand-in for JUCE 8's web integration in one include.

#include "webview/WebBrowserComponent.h"
#include "webview/WebSliderParameterAttachment.h"
#include "webview/WebSliderRelay.h"
#include "webview/WebViewBackend.h"
