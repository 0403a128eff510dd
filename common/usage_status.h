// SPDX-License-Identifier: GPL-2.0-or-later
// The exit status of a command line that cannot be used.
#pragma once

// runpak-catalog, runpak-fleet and runpak-activate end with it for a command
// line they cannot use (an unknown command or option, a missing or surplus
// operand, a bad option value): sysexits' EX_USAGE, apart from every status
// that tells a result. runpak's own command line errors end with 1.
inline constexpr int EXIT_USAGE = 64;
