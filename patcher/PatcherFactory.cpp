/*
 * Creates the top patcher for the runtime, handing ownership over in an owning pointer.
 */
#include "patcher/PatcherFactory.h"

#include "patcher/Prtmatic.h"

namespace PRT {

UniquePatcherPtr createPatcher() { return UniquePatcherPtr(new prtmatic<EXTERNALENGINE>()); }

PatcherFactoryFunctionPtr patcherFactoryAddress() { return &createPatcher; }

} // namespace PRT
