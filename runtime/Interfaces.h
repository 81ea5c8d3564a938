#pragma once
// Every abstract interface of the runtime in one include: parameters, processing, patchers and their event
// targets, the engine's services to patchers, event handlers and parameter-event interfaces.

#include "runtime/EngineInterface.h"
#include "runtime/EventHandler.h"
#include "runtime/EventTarget.h"
#include "runtime/ParameterEventInterface.h"
#include "runtime/ParameterInterface.h"
#include "runtime/PatcherInterface.h"
#include "runtime/ProcessInterface.h"
