#pragma once
// velmora-host's four commands. Each returns the process exit status on success (0) and throws UsageError or
// CheckFailed otherwise. They run on the message thread.

#include "Arguments.h"

namespace velmora_host {

int runInfo(const Arguments& args);
int runRender(const Arguments& args);
int runState(const Arguments& args);
int runEditor(const Arguments& args);

} // namespace velmora_host
