#pragma once
// The web integration the editor builds on. JUCE 7 lacks JUCE 8's WebBrowserComponent options, resource
// provider, slider relays and attachments, so our stand-in provides them under the same names; on JUCE 8 this
// header says `namespace web = juce;` and the stand-in's folder goes.

#include "webview/JuceWebIntegration.h"

namespace web = velmora::webview;
