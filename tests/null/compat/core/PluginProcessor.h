#pragma once
// The null renderer is compiled both here and against the pinned reference
// commit, where the processor's header still lay in core/. Its source stays
// the same for both (the reference is rebuilt whenever it changes), so this
// tree forwards that include to the header's home in plugin/.
#include "plugin/PluginProcessor.h"
