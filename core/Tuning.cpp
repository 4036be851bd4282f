// The program's own tuning: the defaults, alone in this file so that a test can link its own.
#include "core/Tuning.h"

namespace bytefold {

const Tuning& ProgramTuning() {
    static const Tuning tuning;
    return tuning;
}

}  // namespace bytefold
