// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet lock: one rollout at a time per reports directory.
#pragma once

#include <string>
#include <sys/types.h>

// Takes the lock REPORTS_DIR/.rollout.lock and leaves it to a child that
// holds it until process holder has ended (the ansible-playbook of the
// rollout), so that no later step has to remember to let go. 0 when taken;
// 1 when another rollout holds it (its holder named on standard error);
// 2 when the lock cannot be made.
int run_lock(const std::string &dir, pid_t holder);
