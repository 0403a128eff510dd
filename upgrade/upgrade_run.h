// SPDX-License-Identifier: GPL-2.0-or-later
// The default run mode: examine and flash every adapter in turn.
#pragma once

// Returns the exit status: 0, 1, 2 or 3 (3 also when an interrupt arrived
// during a burn: the burn is let finish and the run ends after it).
int fwupg();
