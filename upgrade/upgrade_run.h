// The default run mode: examine and flash every adapter in turn.
#pragma once

// Returns the exit status: 0, 1, 2 or 3.
int fwupg();
