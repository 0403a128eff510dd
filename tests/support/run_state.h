// SPDX-License-Identifier: GPL-2.0-or-later
// The unit tests put the process-wide run state back between tests with the
// program's own reset, the one every run starts with.
#pragma once

#include "runpak_main.h"
