// MemoryBudget: how much more memory the program may take before the machine, or the memory
// cgroup it runs in (a systemd slice, a container, a sandbox), has none left to give.
#pragma once

#include <string>

#include "core/Position.h"

namespace bytefold {

// The bytes the program may still take, read afresh at each call (a few small files under /proc
// and /sys): the least of what the machine has available and, for the process's own memory
// cgroup and each one above it that has a limit, that limit less what the group uses. Each is
// taken less a margin for the rest of the program: 256 MiB, or an eighth of the memory it is out
// of (the machine's, the group's limit) where that is less. Cache the kernel may drop at once
// (the group's inactive file pages) counts as free. Cgroup v2 (memory.max, memory.current) and v1
// (memory.limit_in_bytes, memory.usage_in_bytes) alike, found through /proc/self/mountinfo. What
// cannot be read sets no bound; with none at all, the largest Pos. Never negative.
//
// `root` is put before every path read, so that a test can stand a tree of its own in for /proc and
// /sys; empty, this machine's own.
Pos MemoryBudget(const std::string& root = {});

// Whether an allocation of `bytes` more fits MemoryBudget() now: asked before every allocation
// that grows with a file or a paste, so that one that does not fit ends in the program's memory
// error instead of the kernel's out-of-memory killer. False when even the asking fails for memory.
bool MemoryFits(Pos bytes) noexcept;

}  // namespace bytefold
