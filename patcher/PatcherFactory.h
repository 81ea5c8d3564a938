#pragma once
// The patcher factory: the only way the runtime obtains a Velmora patcher. createPatcher makes one top patcher
// with its four subpatchers in a single allocation; the caller owns it until it hands it to the engine, which
// initialises it and later deletes it through destroy. Called on the thread that constructs the plug-in instance
// or swaps the patcher, never on the audio thread.

#include "runtime/PatcherInterface.h"

namespace PRT {

using PatcherFactoryFunctionPtr = UniquePatcherPtr (*)();

// A new, uninitialised top patcher: every list empty, every buffer absent. Allocation failure throws and leaves
// nothing behind.
UniquePatcherPtr createPatcher();

// createPatcher itself, for callers that keep the factory as a function pointer.
PatcherFactoryFunctionPtr patcherFactoryAddress();

} // namespace PRT
