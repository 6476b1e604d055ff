// The system's clock: the steady clock, real sleeps, and the time files
// are stamped with.
#pragma once

#include "common/Clock.h"

namespace qm::platform {

const Clock& SystemClock();

} // namespace qm::platform
