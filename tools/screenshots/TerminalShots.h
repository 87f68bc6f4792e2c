#pragma once

// The writer's serial terminal page with coloured output from a device, and
// its port settings dialog.

#include "ReaderShots.h"

void CaptureTerminal(const TShotSink& sink);
