// Stands in for core/Tuning.cpp in test programs: the tuning the tests set, defaults until they do.
#include "tests/support/TestTuning.h"

namespace bytefold {

namespace testutil {
Tuning& TestTuning() {
    static Tuning tuning;
    return tuning;
}
}  // namespace testutil

const Tuning& ProgramTuning() { return testutil::TestTuning(); }

}  // namespace bytefold
