// Tuning: the values by which loads, a writer's copy and pastes pace themselves, read in one place.
// The program's own are the defaults below, returned by core/Tuning.cpp, which holds nothing else
// so that a test program can link its own ProgramTuning() in its place (tests/support/TestTuning.cpp)
// to copy every file, slow a load, make a copy not fit or a paste stall sooner: the shipped program
// holds no switch that only tests throw.
#pragma once

#include <atomic>

#include "core/Position.h"

namespace bytefold {

struct Tuning {
    // A leased file on a local filesystem is mapped where it lies; false: every file is copied.
    std::atomic<bool> mapFiles{true};
    // How long a load waits after each 8 MiB it reads, so that a test can watch a slow one.
    std::atomic<int> loadDelayMicroseconds{0};
    // The most memory a writer's copy may take; negative: what the machine and cgroup allow.
    std::atomic<Pos> copyLimit{-1};
    // How long a writer's copy may take; negative: two thirds of the kernel's lease-break time.
    std::atomic<int> copyTimeMilliseconds{-1};
    // How long a paste waits for an owner that sends nothing; negative: the program's 10 s.
    std::atomic<int> pasteStallMilliseconds{-1};
};

const Tuning& ProgramTuning();

}  // namespace bytefold
