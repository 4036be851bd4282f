// What a test sets of the program's tuning (core/Tuning.h): TestTuning.cpp, linked into a test
// program, stands in for the program's own ProgramTuning() and returns this.
#pragma once

#include "core/Tuning.h"

namespace bytefold::testutil {

Tuning& TestTuning();

}  // namespace bytefold::testutil
